// The baseline of the start: a bare Qt Widgets program showing the same box
// as the program's start question (title, style sheet, icon, text, buttons),
// so that the two differ only in what the program does before it.
#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("KEPO Message!"));
    box.setStyleSheet(QStringLiteral("QLabel {color: rgb(100, 0, 0); font-family: Arial; font-size:18px;}"));
    box.setIcon(QMessageBox::Warning);
    box.setText(QStringLiteral(
        "<center><p style='color:red;'>ATTENZIONE!!</p></center>All'inizio della sessione verrà creata sul "
        "Desktop la cartella temporanea <center><p style='color:red;'>KEPO_Temp</p></center>Tale cartella sarà "
        "utilizzata dal programma per salvare le immagini scelte e potrà eventualmente essere rinominata o rimossa "
        "alla fine della sessione.<p style='color:red;'>Vuoi iniziare?</p>"));
    box.setStandardButtons(QMessageBox::No | QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::No);
    return box.exec();
}
