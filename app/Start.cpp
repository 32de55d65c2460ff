/*
 * Walks the user into and out of a run through modal questions. Init installs the factory and
 * calls pre_start, which on consent goes on to open_input_dialog; that makes or accepts the folder
 * and brings up the first window. output_dialog is the other end: it offers to remove name_folder,
 * then ends the process. After a call to end_process the methods return at once, because an
 * installed handler may come back.
 */
#include "app/Start.h"

#include "app/Msg.h"

#include "app/ProcessEnd.h"
#include "control/Example.h"
#include "files/ErrorText.h"
#include "files/FileOps.h"
#include "files/TempFolder.h"
#include "widgets/NoticeBox.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {

const char *const kStartQuestion =
    "<center><p style='color:red;'>ATTENZIONE!!</p></center>All'inizio della sessione verrà creata sul "
    "Desktop la cartella temporanea <center><p style='color:red;'>KEPO_Temp</p></center>Tale cartella sarà "
    "utilizzata dal programma per salvare le immagini scelte e potrà eventualmente essere rinominata o rimossa "
    "alla fine della sessione.<p style='color:red;'>Vuoi iniziare?</p>";

const char *const kFolderExists =
    "<center><p style='color:red;'>Cartella KEPO_Temp Esistente</p></center>le immagini scelte verranno "
    "aggiunte a quelle eventualmente presenti";

// Without the folder the program cannot do its job: say why, then end the run.
void fail_folder(const QString &why)
{
    // `why` is joined in as HTML, so callers escape paths and system messages before passing them.
    kepo::notice_box(QMessageBox::Critical,
                     QStringLiteral("<center><p style='color:red;'>Impossibile preparare la cartella KEPO_Temp</p>"
                                    "</center>")
                         + why + QStringLiteral("<br>Il programma verrà chiuso."),
                     QMessageBox::Ok);
    kepo::end_process(1);
}

} // namespace

Start::Start(QWidget *parent) : RunEnd(parent) {}

Start::~Start() = default;

void Start::pre_start()
{
    const auto answer =
        kepo::notice_box(QMessageBox::Warning, QString::fromUtf8(kStartQuestion), QMessageBox::No | QMessageBox::Ok);
    // Declining is not a failure, hence status 0; nothing has been created at this point.
    if (answer != QMessageBox::Ok) {
        kepo::end_process(0);
        return;
    }
    open_input_dialog();
}

void Start::open_input_dialog()
{
    const QString desktop = kepo::desktop_dir();
    const QString folder = desktop + QStringLiteral("/KEPO_Temp");
    // QFileInfo follows links, so exists() is false for a dangling one and isSymLink() has to be
    // asked as well.
    const QFileInfo info(folder);

    // Any kind of entry counts as existing, a dangling link included.
    if (!info.exists() && !info.isSymLink()) {
        // Checked ahead of mkdir so that a missing Desktop gets its own message.
        if (!QFileInfo(desktop).isDir()) {
            fail_folder(QStringLiteral("La cartella Desktop ") + desktop.toHtmlEscaped()
                        + QStringLiteral(" non esiste."));
            return;
        }
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0) {
            // errno is read straight after mkdir, before the string building below can overwrite
            // it.
            const QString reason = kepo::error_text(errno);
            fail_folder(QStringLiteral("La cartella ") + folder.toHtmlEscaped()
                        + QStringLiteral(" non può essere creata: ") + reason.toHtmlEscaped() + QStringLiteral("."));
            return;
        }
        // Set only once the folder is there, since output_dialog hands this path to remove_tree.
        name_folder = folder;
        // The notice brings up the control window beneath itself.
        msg_folder = std::make_unique<Msg>();
        msg_folder->show();
        return;
    }

    // A link to a directory passes this test; a plain file or a dangling link ends the run here.
    if (!info.isDir()) {
        fail_folder(QStringLiteral("Esiste già ") + folder.toHtmlEscaped()
                    + QStringLiteral(", ma non è una cartella."));
        return;
    }
    kepo::notice_box(QMessageBox::Warning, QString::fromUtf8(kFolderExists), QMessageBox::Ok);
    name_folder = folder;
    // No notice is shown for an existing folder, so Start owns the control window itself;
    // otherwise Msg owns it.
    example = std::make_unique<Example>();
    example->show();
}

void Start::output_dialog()
{
    const auto answer = kepo::notice_box(QMessageBox::Warning, QStringLiteral("Vuoi rimuovere la Cartella KEPO_Temp?"),
                                         QMessageBox::Yes | QMessageBox::No, QPoint(30, 240));
    if (answer == QMessageBox::Yes) {
        const kepo::FileOpResult removed = kepo::remove_tree(name_folder);
        // The error text is escaped before its newlines become <br>; the other order would escape
        // those tags too.
        if (!removed.ok) {
            // The user asked for the folder to go and it did not: say what is
            // left, and end with a failure status.
            kepo::notice_box(QMessageBox::Critical,
                             QStringLiteral("<center><p style='color:red;'>Cartella KEPO_Temp non rimossa</p></center>"
                                            "Non è stato possibile rimuovere la cartella ")
                                 + name_folder.toHtmlEscaped() + QStringLiteral(" o parte del suo contenuto:<br>")
                                 + removed.error.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))
                                 + QStringLiteral("<br>Il programma verrà chiuso."),
                             QMessageBox::Ok);
            kepo::end_process(1);
            return;
        }
    }
    kepo::end_process(0);
}

void install_run_end()
{
    RunEnd::set_factory([] { return std::make_unique<Start>(); });
}

Init::Init()
{
    // The factory must be in place before pre_start, which can already bring up the control window
    // whose quit relies on it.
    install_run_end();
    inizio.pre_start();
}
