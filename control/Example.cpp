/*
 * Builds the control window and answers its buttons. The constructor creates the buttons and the
 * information panel, nests them in splitters around the list window and shows the result. From
 * then on the buttons drive the slots: one shows what get_path() gives in a box, one asks before
 * handing the end of the run to a RunEnd. The other four form two pairs, for the web page window
 * held in `brows` and for the information panel; in each pair the button used is hidden and its
 * partner shown.
 */
#include "control/Example.h"

#include "control/RunEnd.h"
#include "control/ScrollLabel.h"
#include "control/WebWindowPlugin.h"
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "widgets/NoticeBox.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QStyleFactory>

// Rich text in UTF-8, hence fromUtf8 where it is set. A const at namespace scope has internal
// linkage by default; the extern declaration in the header is what lets other files link to it.
const char *const kInfoText =
    "<center>INFO</center><br>il programma permette di visualizzare velocemente le immagini/foto contenute in una cartella, individuando in essa solo file jpg/jpeg/png (anche in maiuscolo) e mostrandone i nomi in una lista; scorrendo la lista (click mouse o freccia su o giù) si visualizzeranno le anteprime. Il programma può inoltre creare raccolte di immagini/foto  dalle cartelle selezionate, permettendo di esaminarle ed eventualmente salvarle in una cartella temporanea sul Desktop (che si crea all'inizio della sessione). La cartella temporanea con le immagini selezionate, potrà essere eventualmente rinominata o rimossa a fine sessione<br><center>ISTRUZIONI</center><ul><li style='margin-left:-22px;'>File -> Seleziona Directory -> apre finestra di dialogo -> seleziona Cartella (non files) -> appare la lista delle immagini contenute in essa</li>"
    "<li style='margin-left:-22px;'>File -> Vedi Img Salvate -> appare la lista delle immagin salvate nella cartella temporanea</li>"
    "<li style='margin-left:-22px;'>File -> Reset -> torna allo stato iniziale</li>"
    "<li style='margin-left:-22px;'>Edit -> Esamina/Salva (anche Menu tasto destro mouse, anche doppio click) -> visualizza con zoom e permette di salvare il file nella cartella temporanea creata all'inizio</li>"
    "<li style='margin-left:-22px;'>Edit -> Rinomina (anche Menu tasto destro mouse) -> rinomina il file</li>"
    "<li style='margin-left:-22px;'>Edit -> Rimuovi (anche Menu tasto destro mouse) -> cancella il file dalla lista</li>"
    "<li style='margin-left:-22px;'>Edit -> Evidenzia (anche Menu tasto destro mouse)-> evidenzia il nome dell'immagine</li>"
    "</ul><br> ";

Example::Example(QWidget *parent) : QWidget(parent) { initUI(); }

// Defined here because unique_ptr needs the complete RunEnd to delete it, and the header only
// declares that class.
Example::~Example() = default;

void Example::initUI()
{
    auto *hbox = new QHBoxLayout(this);

    btn_path = new QPushButton(QStringLiteral("Vedi\n Directory"), this);
    btn_path->setStyleSheet(QString::fromLatin1(kWhiteButtonStyle));
    connect(btn_path, &QPushButton::clicked, this, &Example::getpath);
    btn_path->setFixedSize(80, 40);

    btn_browser_on = new QPushButton(QStringLiteral(" Apri\n Browser"), this);
    btn_browser_on->setStyleSheet(QString::fromLatin1(kWhiteButtonStyle));
    connect(btn_browser_on, &QPushButton::clicked, this, &Example::getbrow);
    btn_browser_on->setFixedSize(80, 40);

    btn_browser_off = new QPushButton(QStringLiteral("Chiudi\n Browser"), this);
    btn_browser_off->setStyleSheet(QString::fromLatin1(kWhiteButtonStyle));
    connect(btn_browser_off, &QPushButton::clicked, this, &Example::closebrow);
    btn_browser_off->setFixedSize(80, 40);
    // getbrow() shows it in place of the open button, and closebrow() swaps them back.
    btn_browser_off->hide();

    btn = new QPushButton(QStringLiteral("Chiudi"), this);
    btn->setStyleSheet(QString::fromLatin1(kRedButtonStyle));
    // Connected to pressed, not clicked: the question opens while the mouse button is still down,
    // which is why stop_process() has to release the button when the run goes on.
    connect(btn, &QPushButton::pressed, this, &Example::stop_process);
    btn->setFixedSize(90, 40);

    // The information panel and its two wide buttons.
    btn_info_open = new QPushButton(QStringLiteral("APRI INFORMAZIONI / ISTRUZIONI"), this);
    btn_info_open->setFixedSize(350, 30);
    btn_info_close = new QPushButton(QStringLiteral("CHIUDI INFORMAZIONI / ISTRUZIONI"), this);
    btn_info_close->setFixedSize(350, 30);
    btn_info_close->hide();
    label = new ScrollLabel(this);
    label->setText(QString::fromUtf8(kInfoText));
    label->hide();
    connect(btn_info_open, &QPushButton::clicked, this, &Example::info_open);
    btn_info_open->setStyleSheet(QString::fromLatin1(kInfoOpenStyle));
    connect(btn_info_close, &QPushButton::clicked, this, &Example::info_close);
    btn_info_close->setStyleSheet(QString::fromLatin1(kInfoCloseStyle));
    // The sheet's QLabel selector reaches the label inside the scroll area, because a style sheet
    // also applies to a widget's descendants.
    label->setStyleSheet(QString::fromLatin1(kInfoPanelStyle));

    // A click on a button leaves the keyboard with the list; Tab still reaches them.
    for (QPushButton *b : {btn_path, btn_browser_on, btn_browser_off, btn, btn_info_open, btn_info_close})
        b->setFocusPolicy(Qt::TabFocus);

    // An empty frame of fixed size that keeps the quit button apart from the others in the row.
    frame_1 = new QFrame(this);
    frame_1->setFixedSize(90, 30);

    // The splitters start without a parent. addWidget() reparents what it is given, so each
    // splitter passes to the next one out, and the layout gives the outermost to this window,
    // which thus owns the whole tree. The buttons, made as direct children, move into the
    // splitters the same way.
    auto *splitter01 = new QSplitter(Qt::Horizontal);
    splitter01->addWidget(btn);
    splitter01->addWidget(frame_1);
    splitter01->addWidget(btn_path);
    splitter01->addWidget(btn_browser_on);
    splitter01->addWidget(btn_browser_off);

    auto *splitter02 = new QSplitter(Qt::Horizontal);
    splitter02->addWidget(splitter01);

    auto *splitter012 = new QSplitter(Qt::Vertical);
    splitter012->addWidget(splitter02);

    auto *splitter1 = new QSplitter(Qt::Vertical);
    splitter1->addWidget(splitter012);
    splitter1->addWidget(new MainWindow());
    // QSplitter shares out the height it really has in proportion to these numbers: 200 and 480
    // give the list window about 70 percent, as far as the widgets' own size limits allow.
    splitter1->setSizes({200, 480});

    auto *splitter12 = new QSplitter(Qt::Vertical);
    splitter12->addWidget(splitter1);
    splitter12->setSizes({200, 10});

    auto *splitter2 = new QSplitter(Qt::Vertical);
    splitter2->addWidget(splitter12);
    splitter2->addWidget(btn_info_open);
    splitter2->setSizes({200, 10});

    auto *splitter3 = new QSplitter(Qt::Vertical);
    splitter3->addWidget(splitter2);
    splitter3->addWidget(label);
    splitter3->addWidget(btn_info_close);

    hbox->addWidget(splitter3);

    // Sets the style of the whole application, not just of this window; QApplication takes
    // ownership of the object.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    setGeometry(50, 100, 380, 480);
    setWindowTitle(QString::fromLatin1(kWindowTitle));
    // The window is visible as soon as it is constructed, without a show() by its creator.
    show();
}

void Example::getpath() { kepo::plain_info_box(get_path(), QStringLiteral("Directory Selezionata"), QPoint(37, 410)); }

void Example::stop_process()
{
    const auto answer = kepo::notice_box(QMessageBox::Warning, QStringLiteral("Sicuro di voler uscire?"),
                                         QMessageBox::Yes | QMessageBox::No, QPoint(80, 240));
    if (answer == QMessageBox::Yes) {
        // Held in a member so that the RunEnd outlives this call; a later Yes replaces it. make()
        // gives null until a factory is set, and the Yes then has no effect.
        out = RunEnd::make();
        if (out)
            out->output_dialog();
        return;
    }
    // The press that opened the question may still hold the button down;
    // disabling it releases it.
    btn->setEnabled(false);
    btn->setEnabled(true);
}

// The web page window: each opening makes a new one at the start page.
void Example::getbrow()
{
    QString why;
    // `why` is filled when the plugin cannot be loaded, and goes into the box below as rich text.
    std::unique_ptr<QWidget> window = kepo::make_web_window(&why);
    if (!window) {
        // Everything else goes on without it; the button stays for another try.
        kepo::notice_box(QMessageBox::Warning,
                         QStringLiteral("<center><p style='color:red;'>Impossibile aprire il Browser</p></center>")
                             + why + QStringLiteral("<br>Le altre funzioni del programma restano disponibili."),
                         QMessageBox::Ok);
        return;
    }
    // The buttons change only after a window has been made, so a failed try leaves the open button
    // in place.
    brows = std::move(window);
    btn_browser_on->hide();
    btn_browser_off->show();
}

void Example::closebrow()
{
    // close() comes first because deleting a QWidget sends it no close event. reset() then
    // destroys the window even if it ignored that event.
    if (brows)
        brows->close();
    brows.reset();
    btn_browser_on->show();
    btn_browser_off->hide();
}

void Example::info_open()
{
    label->show();
    btn_info_close->show();
    btn_info_open->hide();
}

void Example::info_close()
{
    // Undoes info_open(). A splitter gives hidden widgets no room, so the height goes back to the
    // parts above.
    label->hide();
    btn_info_open->show();
    btn_info_close->hide();
}
