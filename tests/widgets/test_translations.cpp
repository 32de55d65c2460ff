// Qt's own texts follow the system locale once the program has loaded Qt's
// translations; the locale is read from the environment at start, so each
// case runs this program again as a child under its own LANG.
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "support/KepoTest.h"
#include "widgets/NoticeBox.h"
#include "widgets/Translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QListWidget>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include <cstdio>

namespace {

const char *const kProbeVariable = "KEPO_TRANSLATION_PROBE";

void report(const char *key, const QString &value)
{
    const QByteArray line = QByteArray("PROBE ") + key + '=' + value.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, line.size(), stdout);
}

// Runs this program's probe as a child under LANG=`lang` and gives what it reported.
QMap<QString, QString> run_probe(const QString &lang)
{
    QMap<QString, QString> seen;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("LANG"), lang);
    env.insert(QString::fromLatin1(kProbeVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("probe")});
    [&] {
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 out + child.readAllStandardError());
        for (const QByteArray &line : out.split('\n')) {
            if (!line.startsWith("PROBE "))
                continue;
            const QString kv = QString::fromUtf8(line.mid(6));
            const int eq = kv.indexOf(QLatin1Char('='));
            seen.insert(kv.left(eq), kv.mid(eq + 1));
        }
        QVERIFY2(seen.contains(QStringLiteral("yes")), out);
    }();
    return seen;
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT
private slots:
    void buttons_follow_locale_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("yes");
        QTest::addColumn<QString>("no");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("cancel");
        // The texts as Qt holds them: "&" marks the underlined shortcut letter.
        QTest::newRow("Italian") << "it_IT.UTF-8" << QString::fromUtf8("&S\u00ec") << "&No"
                                 << "Apri"
                                 << "Annulla";
        QTest::newRow("C") << "C"
                           << "&Yes"
                           << "&No"
                           << "Open"
                           << "Cancel";
        QTest::newRow("English") << "en_US.UTF-8"
                                 << "&Yes"
                                 << "&No"
                                 << "Open"
                                 << "Cancel";
    }
    void buttons_follow_locale()
    {
        QFETCH(QString, lang);
        const QMap<QString, QString> seen = run_probe(lang);
        if (QTest::currentTestFailed())
            return;
        QTEST(seen.value(QStringLiteral("yes")), "yes");
        QTEST(seen.value(QStringLiteral("no")), "no");
        QTEST(seen.value(QStringLiteral("open")), "open");
        QTEST(seen.value(QStringLiteral("cancel")), "cancel");
    }

    // The save question's last line names its Open button as the box shows
    // it, with or without Qt's translations.
    void open_hint_names_the_shown_button_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("yesLabel"); // a button text with its shortcut marker removed
        QTest::newRow("Italian") << "it_IT.UTF-8"
                                 << "Apri"
                                 << "<p style='color:red;'>Apri per accedere a Menu Vista</p>"
                                 << QString::fromUtf8("S\u00ec");
        QTest::newRow("C") << "C"
                           << "Open"
                           << "<p style='color:red;'>Open per accedere a Menu Vista</p>"
                           << "Yes";
    }
    void open_hint_names_the_shown_button()
    {
        QFETCH(QString, lang);
        const QMap<QString, QString> seen = run_probe(lang);
        if (QTest::currentTestFailed())
            return;
        QTEST(seen.value(QStringLiteral("questionOpen")), "button");
        QFETCH(QString, hint);
        const QString question = seen.value(QStringLiteral("question"));
        QVERIFY2(question.endsWith(QStringLiteral("creata sul Desktop?<br>") + hint), qPrintable(question));
        QTEST(seen.value(QStringLiteral("yesLabel")), "yesLabel");
    }

    // The child's side of buttons_follow_locale and open_hint_names_the_shown_button:
    // loads the translations as the program does and reports the texts of a
    // box's and a dialog's buttons, and of the save question as it is asked.
    void probe()
    {
        if (qEnvironmentVariableIsEmpty(kProbeVariable))
            QSKIP("runs only as the child of buttons_follow_locale");
        kepo::install_qt_translations(*qApp);
        report("locale", QLocale::system().name());

        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Open);
        report("yes", box.button(QMessageBox::Yes)->text());
        report("no", box.button(QMessageBox::No)->text());
        report("open", box.button(QMessageBox::Open)->text());

        QInputDialog input;
        input.setLabelText(QStringLiteral("x"));
        input.show();
        auto *buttons = input.findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        report("cancel", buttons->button(QDialogButtonBox::Cancel)->text());
        input.hide();
        report("yesLabel", kepo::button_label(QMessageBox::Yes));

        QTemporaryDir dir;
        QVERIFY(kepotest::make_image(dir.path() + "/a.jpg", 60, 40, "JPG"));
        MainWindow mw;
        path = dir.path() + "/";
        QVERIFY(kepotest::list_folder(*mw.ui_widget, path));
        mw.ui_widget->listwidget->setCurrentRow(0);
        kepotest::BoxScript boxes({QMessageBox::No});
        boxes.onBox = [](QMessageBox &b) {
            report("question", b.text());
            report("questionOpen", b.button(QMessageBox::Open)->text());
        };
        mw.esamina();
        QTRY_COMPARE(boxes.boxes.size(), 1);
        mw.ui_widget->img_hide();
    }
};

KEPO_TEST_MAIN(TestTranslations)
#include "test_translations.moc"
