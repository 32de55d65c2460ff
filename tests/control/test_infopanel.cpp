// The information panel of the control window.
#include "control/Example.h"
#include "control/ScrollLabel.h"
#include "files/TempFolder.h"
#include "support/KepoTest.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>

namespace {

// Checks the information panel: its texts and styles, its place among the splitters, the scrolling
// label by itself, and how two buttons swap the panel in and out. The expected text is written out
// here and compared whole, so any change to the panel's wording or markup has to be made here too.
// For the opening and closing test, the visibility of the panel and its buttons is gathered into
// one small value and compared after each click. Each test builds its own widgets, so they do not
// depend on each other's order.
const char *const kExpectedInfo =
    "<center>INFO</center><br>il programma permette di visualizzare velocemente le immagini/foto contenute in una cartella, individuando in essa solo file jpg/jpeg/png (anche in maiuscolo) e mostrandone i nomi in una lista; scorrendo la lista (click mouse o freccia su o giù) si visualizzeranno le anteprime. Il programma può inoltre creare raccolte di immagini/foto  dalle cartelle selezionate, permettendo di esaminarle ed eventualmente salvarle in una cartella temporanea sul Desktop (che si crea all'inizio della sessione). La cartella temporanea con le immagini selezionate, potrà essere eventualmente rinominata o rimossa a fine sessione<br><center>ISTRUZIONI</center><ul><li style='margin-left:-22px;'>File -> Seleziona Directory -> apre finestra di dialogo -> seleziona Cartella (non files) -> appare la lista delle immagini contenute in essa</li>"
    "<li style='margin-left:-22px;'>File -> Vedi Img Salvate -> appare la lista delle immagin salvate nella cartella temporanea</li>"
    "<li style='margin-left:-22px;'>File -> Reset -> torna allo stato iniziale</li>"
    "<li style='margin-left:-22px;'>Edit -> Esamina/Salva (anche Menu tasto destro mouse, anche doppio click) -> visualizza con zoom e permette di salvare il file nella cartella temporanea creata all'inizio</li>"
    "<li style='margin-left:-22px;'>Edit -> Rinomina (anche Menu tasto destro mouse) -> rinomina il file</li>"
    "<li style='margin-left:-22px;'>Edit -> Rimuovi (anche Menu tasto destro mouse) -> cancella il file dalla lista</li>"
    "<li style='margin-left:-22px;'>Edit -> Evidenzia (anche Menu tasto destro mouse)-> evidenzia il nome dell'immagine</li>"
    "</ul><br> ";

// What shows at one moment. Two combinations are expected: closed is {true, false, false} and open
// is {false, true, true}. The braces fill the fields in the order declared, so reordering them
// would change what the checks mean.
struct PanelState
{
    bool open, panel, close;
};

// isVisible() is true only when the parents are shown as well, so the result tells open from
// closed only while the window itself is on screen.
PanelState state(const Example &ex)
{
    return {ex.btn_info_open->isVisible(), ex.label->isVisible(), ex.btn_info_close->isVisible()};
}

} // namespace

class TestInfoPanel : public QObject
{
    Q_OBJECT
private slots:
    void items()
    {
        Example ex;
        QCOMPARE(ex.btn_info_open->text(), QStringLiteral("APRI INFORMAZIONI / ISTRUZIONI"));
        QCOMPARE(ex.btn_info_close->text(), QStringLiteral("CHIUDI INFORMAZIONI / ISTRUZIONI"));
        QCOMPARE(ex.btn_info_open->minimumSize(), QSize(350, 30));
        QCOMPARE(ex.btn_info_open->maximumSize(), QSize(350, 30));
        QCOMPARE(ex.btn_info_close->minimumSize(), QSize(350, 30));
        QCOMPARE(ex.btn_info_close->maximumSize(), QSize(350, 30));
        // The style sheets are spelt out instead of taken from a constant, so even a changed space
        // in the program's string fails here. The two buttons differ only in their grey: 255 for
        // opening, 180 for closing.
        QCOMPARE(ex.btn_info_open->styleSheet(),
                 QStringLiteral("QPushButton{background-color: rgb(255, 255,255);font-size: 12px;font-weight: bold;"
                                "color: rgb(0, 0, 0);border-radius: 10px;}"));
        QCOMPARE(ex.btn_info_close->styleSheet(),
                 QStringLiteral("QPushButton{background-color: rgb(180, 180,180);font-size: 12px;font-weight: bold;"
                                "color: rgb(0, 0, 0);border-radius: 10px;}"));
        QCOMPARE(ex.label->styleSheet(),
                 QStringLiteral(
                     "QLabel{spacing: 3px;padding: 2px 10px;background-color: rgb(20,20,20);color: rgb(255,255,255);"
                     "border-radius: 5px;}"));
        // The literal holds accented letters as UTF-8 bytes, hence fromUtf8().
        QCOMPARE(ex.label->text(), QString::fromUtf8(kExpectedInfo));
        // The inner label is what the user sees, so it must hold the same text that the outer
        // widget reports.
        QCOMPARE(ex.label->label->text(), QString::fromUtf8(kExpectedInfo));

        // Places: the opening button under the list window, panel and closing button at the bottom.
        auto *s2 = qobject_cast<QSplitter *>(ex.btn_info_open->parentWidget());
        QVERIFY(s2);
        QCOMPARE(s2->count(), 2);
        QCOMPARE(s2->indexOf(ex.btn_info_open), 1);
        auto *s3 = qobject_cast<QSplitter *>(ex.label->parentWidget());
        QVERIFY(s3);
        QCOMPARE(s3->orientation(), Qt::Vertical);
        // The panel and its closing button are counted while still hidden: they sit in the
        // splitter from the start, and opening changes only what shows.
        QCOMPARE(s3->count(), 3);
        // Everything above the panel is one child, so the opened panel takes its place below all
        // of it.
        QCOMPARE(s3->widget(0), s2);
        QCOMPARE(s3->indexOf(ex.label), 1);
        QCOMPARE(s3->indexOf(ex.btn_info_close), 2);
    }

    void scroll_label()
    {
        ScrollLabel sl;
        // A resizable widget follows the viewport's width, which lets the word wrap break lines at
        // the panel's edge.
        QVERIFY(sl.widgetResizable());
        QVERIFY(sl.widget());
        QCOMPARE(sl.label->parentWidget(), sl.widget());
        QVERIFY(sl.label->wordWrap());
        QCOMPARE(sl.label->alignment(), Qt::AlignLeft | Qt::AlignTop);
        // With AutoText Qt decides from the string whether it is rich text, so the markup is
        // rendered without a format being set.
        QCOMPARE(sl.label->textFormat(), Qt::AutoText);
        QCOMPARE(sl.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(sl.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        sl.setText(QStringLiteral("<b>x</b>"));
        // text() gives back the source with its tags, not the rendered words.
        QCOMPARE(sl.text(), QStringLiteral("<b>x</b>"));
    }

    void open_and_close()
    {
        Example ex;
        // The widths and scroll ranges read further down depend on a window that is really laid
        // out and on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&ex));
        // A failed QCOMPARE returns from this lambda only: the failure is recorded and the test
        // goes on with the next click.
        auto check = [&](PanelState want) {
            const PanelState s = state(ex);
            QCOMPARE(s.open, want.open);
            QCOMPARE(s.panel, want.panel);
            QCOMPARE(s.close, want.close);
        };
        check({true, false, false});
        QTest::mouseClick(ex.btn_info_open, Qt::LeftButton);
        check({false, true, true});

        // White text on the dark ground; wrapped to the panel's width and
        // scrolling, since the panel is shorter than the text.
        QLabel *inner = ex.label->label;
        // The colour is set by a QLabel rule on the outer widget's style sheet; the inner label's
        // palette shows that the rule reached it.
        QCOMPARE(inner->palette().color(inner->foregroundRole()), QColor(255, 255, 255));
        QVERIFY(inner->width() <= ex.label->viewport()->width());
        // A maximum of 0 leaves nothing to scroll sideways.
        QCOMPARE(ex.label->horizontalScrollBar()->maximum(), 0);
        // heightForWidth() gives the height the wrapped text needs at this width, whatever height
        // the label has now.
        QVERIFY(ex.label->viewport()->height() < inner->heightForWidth(ex.label->viewport()->width()));
        QVERIFY(ex.label->verticalScrollBar()->maximum() > 0);

        QTest::mouseClick(ex.btn_info_close, Qt::LeftButton);
        check({true, false, false});
        // Opening a second time shows that closing left the panel ready for use.
        QTest::mouseClick(ex.btn_info_open, Qt::LeftButton);
        check({false, true, true});
    }
};

KEPO_TEST_MAIN(TestInfoPanel)
#include "test_infopanel.moc"
