// The one helper that builds the program's boxes, run for real.
#include "support/KepoTest.h"
#include "widgets/NoticeBox.h"
#include "widgets/Styles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

// Opening a box blocks until it is answered, so each test first hands on_next_modal a callback
// that acts on the box once it is up. The callback closes the box, after copying any properties
// under test into locals captured by reference; the checks on those copies run once the call has
// returned.
class TestNoticeBox : public QObject
{
    Q_OBJECT
private slots:
    void looks_and_position()
    {
        QString title, style, text;
        QPoint pos;
        bool visible = false;
        kepotest::on_next_modal([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            title = box->windowTitle();
            style = box->styleSheet();
            text = box->text();
            pos = box->pos();
            visible = box->isVisible();
            // The click ends the blocking call and makes Yes its result.
            box->button(QMessageBox::Yes)->click();
        });
        const auto answer = kepo::notice_box(QMessageBox::Warning, "Sicuro di voler uscire?",
                                             QMessageBox::Yes | QMessageBox::No, QPoint(80, 240));
        QCOMPARE(answer, QMessageBox::Yes);
        QVERIFY(visible);
        QCOMPARE(title, QString("KEPO Message!"));
        QCOMPARE(style, QString::fromLatin1(kepo::kNoticeLabelStyle));
        QCOMPARE(text, QString("Sicuro di voler uscire?"));
        QCOMPARE(pos, QPoint(80, 240));
    }

    // Escape and closing the window must give the same answer: No wherever it is offered, even
    // beside Ok or Open, and Ok where it is the only button.
    void escape_and_close_data()
    {
        QTest::addColumn<QMessageBox::StandardButtons>("buttons");
        QTest::addColumn<bool>("useClose");
        QTest::addColumn<QMessageBox::StandardButton>("expected");
        const QMessageBox::StandardButtons noOk = QMessageBox::No | QMessageBox::Ok;
        const QMessageBox::StandardButtons yesNo = QMessageBox::Yes | QMessageBox::No;
        const QMessageBox::StandardButtons openNoYes = QMessageBox::Open | QMessageBox::No | QMessageBox::Yes;
        QTest::newRow("No|Ok escape") << noOk << false << QMessageBox::No;
        QTest::newRow("No|Ok close") << noOk << true << QMessageBox::No;
        QTest::newRow("Yes|No escape") << yesNo << false << QMessageBox::No;
        QTest::newRow("Open|No|Yes escape") << openNoYes << false << QMessageBox::No;
        QTest::newRow("Open|No|Yes close") << openNoYes << true << QMessageBox::No;
        // A bare Ok is a StandardButton, while the column holds the flags type; QtTest rejects a
        // value whose type differs from its column's, hence the conversion.
        QTest::newRow("Ok escape") << QMessageBox::StandardButtons(QMessageBox::Ok) << false << QMessageBox::Ok;
        QTest::newRow("Ok close") << QMessageBox::StandardButtons(QMessageBox::Ok) << true << QMessageBox::Ok;
    }
    void escape_and_close()
    {
        QFETCH(QMessageBox::StandardButtons, buttons);
        QFETCH(bool, useClose);
        QFETCH(QMessageBox::StandardButton, expected);
        kepotest::on_next_modal([&](QWidget *w) {
            if (useClose)
                w->close();
            else
                QTest::keyClick(w, Qt::Key_Escape);
        });
        QCOMPARE(kepo::notice_box(QMessageBox::Warning, "<p>x</p>", buttons), expected);
    }

    void unmoved_box_keeps_default_place()
    {
        // Starts true, so the test fails if the callback never ran.
        bool moved = true;
        kepotest::on_next_modal([&](QWidget *w) {
            // Qt sets WA_Moved on an explicit move, so with no point passed it must stay clear.
            moved = w->testAttribute(Qt::WA_Moved);
            QTest::keyClick(w, Qt::Key_Escape);
        });
        kepo::notice_box(QMessageBox::Warning, "x", QMessageBox::Ok);
        QVERIFY(!moved);
    }

    void plain_box_shows_markup_as_text()
    {
        QString text, informative, style;
        // Starts as something other than the expected format, so a value never read cannot pass.
        Qt::TextFormat format = Qt::RichText;
        QPoint pos;
        kepotest::on_next_modal([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            text = box->text();
            informative = box->informativeText();
            style = box->styleSheet();
            format = box->textFormat();
            pos = box->pos();
            QTest::keyClick(w, Qt::Key_Escape);
        });
        QCOMPARE(kepo::plain_info_box("/tmp/<b>x</b>/", "Directory Selezionata", QPoint(37, 410)), QMessageBox::Ok);
        QCOMPARE(text, QString("/tmp/<b>x</b>/"));
        // text() returns the raw string in either format, so this is the check that tells literal
        // tags from bold type.
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(informative, QString("Directory Selezionata"));
        QVERIFY(style.isEmpty());
        QCOMPARE(pos, QPoint(37, 410));
    }
};

KEPO_TEST_MAIN(TestNoticeBox)
#include "test_noticebox.moc"
