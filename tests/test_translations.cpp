// Qt's own texts follow the system locale once the program has loaded Qt's
// translations; the locale is read from the environment at start, so each
// case runs this program again as a child under its own LANG.
#include "common/Translations.h"
#include "support/KepoTest.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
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
                                 << "Apri" << "Annulla";
        QTest::newRow("C") << "C" << "&Yes" << "&No" << "Open" << "Cancel";
        QTest::newRow("English") << "en_US.UTF-8" << "&Yes" << "&No" << "Open" << "Cancel";
    }
    void buttons_follow_locale()
    {
        QFETCH(QString, lang);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            env.remove(QString::fromLatin1(v));
        env.insert(QStringLiteral("LANG"), lang);
        env.insert(QString::fromLatin1(kProbeVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("probe")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 out + child.readAllStandardError());

        QMap<QString, QString> seen;
        for (const QByteArray &line : out.split('\n')) {
            if (!line.startsWith("PROBE "))
                continue;
            const QString kv = QString::fromUtf8(line.mid(6));
            const int eq = kv.indexOf(QLatin1Char('='));
            seen.insert(kv.left(eq), kv.mid(eq + 1));
        }
        QVERIFY2(seen.contains(QStringLiteral("yes")), out);
        QTEST(seen.value(QStringLiteral("yes")), "yes");
        QTEST(seen.value(QStringLiteral("no")), "no");
        QTEST(seen.value(QStringLiteral("open")), "open");
        QTEST(seen.value(QStringLiteral("cancel")), "cancel");
    }

    // The child's side of buttons_follow_locale: loads the translations as the
    // program does and reports the texts of a box's and a dialog's buttons.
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
    }
};

KEPO_TEST_MAIN(TestTranslations)
#include "test_translations.moc"
