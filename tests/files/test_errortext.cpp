// System error reasons: one set of Italian words, the same in every box.
#include "app/Start.h"
#include "files/ErrorText.h"
#include "files/FileOps.h"
#include "files/FileRename.h"
#include "files/ImageNames.h"
#include "files/TempFolder.h"
#include "support/KepoTest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstring>

// Checks that a system error number becomes one reason text, and that the operations which fail
// with it show that same text. Two tests look at error_text itself, over a list of known numbers
// and over one unknown number. The table-driven test then provokes real failures in copying,
// renaming, removing, listing and starting, and builds the expected message from error_text, so it
// judges which reason is shown and not its wording. Its rows share one temporary folder that lives
// as long as the test object.
class TestErrorText : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString at(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }

private slots:
    // Qt Test calls this before each test function and each data row, so a name_folder set in one
    // does not carry into the next.
    void init() { name_folder.clear(); }

    // The errors a copy, rename, removal, listing or the start can meet each
    // have words of their own, not the system's English and not the
    // numbered fallback; two errors share words only where they mean the same.
    void file_errors_have_italian_words()
    {
        // EMFILE must stand before ENFILE: the two share words, and only ENFILE is let off the
        // duplicate check below.
        const int errors[] = {ENOENT, EEXIST, ENOTEMPTY, EACCES,       EPERM,  EROFS,  ENOSPC, EDQUOT,
                              EISDIR, EINVAL, ENOTDIR,   ENAMETOOLONG, ELOOP,  EIO,    EBUSY,  ETXTBSY,
                              EXDEV,  EMLINK, EFBIG,     EMFILE,       ENFILE, ENOMEM, ESTALE};
        QSet<QString> seen;
        for (int err : errors) {
            const QString t = kepo::error_text(err);
            // A reason is set after a prefix such as "lettura dell'originale: " and may be
            // followed by a full stop, so it brings no stop, outer spaces or capital of its own.
            QVERIFY2(!t.isEmpty() && t == t.trimmed() && !t.endsWith(QLatin1Char('.')), qPrintable(t));
            QVERIFY2(!t.startsWith(QStringLiteral("errore di sistema")), qPrintable(t));
            QVERIFY2(t != QString::fromLocal8Bit(std::strerror(err)), qPrintable(t));
            QVERIFY2(!t.at(0).isUpper(), qPrintable(t));
            if (err != ENFILE)
                QVERIFY2(!seen.contains(t), qPrintable(t));
            seen.insert(t);
        }
        QCOMPARE(kepo::error_text(ENFILE), kepo::error_text(EMFILE));
    }

    void unknown_error_gives_its_number()
    {
        const QString t = kepo::error_text(4242);
        QVERIFY2(t.startsWith(QStringLiteral("errore di sistema 4242 (")), qPrintable(t));
        // The opening checked above is 24 characters and the closing bracket one more, so a size
        // above 26 means at least two characters between the brackets.
        QVERIFY2(t.endsWith(QLatin1Char(')')) && t.size() > 26, qPrintable(t));
    }

    // Every place that shows a reason shows the table's words for the error
    // it met.
    void every_operation_shows_the_tables_words_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("err");
        QTest::newRow("copy, missing original") << "copy missing" << ENOENT;
        // b.jpg is a plain file, so a path that goes on through it fails with ENOTDIR, not ENOENT.
        QTest::newRow("copy, folder path through a file") << "copy notdir" << ENOTDIR;
        QTest::newRow("copy, name too long") << "copy long" << ENAMETOOLONG;
        QTest::newRow("rename, vanished file") << "rename missing" << ENOENT;
        QTest::newRow("rename, taken name") << "rename taken" << EEXIST;
        QTest::newRow("rename by link, taken name") << "link taken" << EEXIST;
        QTest::newRow("rename, name too long") << "rename long" << ENAMETOOLONG;
        QTest::newRow("removal, folder gone") << "remove missing" << ENOENT;
        QTest::newRow("removal, plain file") << "remove file" << ENOTDIR;
        QTest::newRow("listing, missing folder") << "list missing" << ENOENT;
        QTest::newRow("listing, a file") << "list file" << ENOTDIR;
        QTest::newRow("start, folder cannot be made") << "start" << ENOENT;
    }
    void every_operation_shows_the_tables_words()
    {
        QFETCH(QString, operation);
        QFETCH(int, err);
        const QString reason = kepo::error_text(err);
        // 304 bytes, above the 255 that common Linux file systems allow for one name.
        const QString longName = QString(300, QLatin1Char('n')) + QStringLiteral(".jpg");
        // Written again for each row, so each starts with both files whatever the row before did
        // to them.
        QVERIFY(kepotest::write_file(at("a.jpg"), "A"));
        QVERIFY(kepotest::write_file(at("b.jpg"), "B"));

        QString shown, expected;
        if (operation == "copy missing") {
            shown = kepo::copy_replacing(at("gone.jpg"), at("c.jpg")).error;
            expected = QStringLiteral("lettura dell'originale: ") + reason;
        } else if (operation == "copy notdir") {
            shown = kepo::copy_replacing(at("a.jpg"), at("b.jpg/c.jpg")).error;
            expected = QStringLiteral("creazione della copia: ") + reason;
        } else if (operation == "copy long") {
            // The long name is on the source side, so the failure belongs to the reading stage and
            // takes its prefix.
            shown = kepo::copy_replacing(at(longName), at("c.jpg")).error;
            expected = QStringLiteral("lettura dell'originale: ") + reason;
        } else if (operation == "rename missing") {
            shown = kepo::rename_no_replace(at("gone.jpg"), at("c.jpg")).error;
            expected = reason;
        } else if (operation == "rename taken") {
            shown = kepo::rename_no_replace(at("a.jpg"), at("b.jpg")).error;
            expected = reason;
        } else if (operation == "link taken") {
            shown = kepo::rename_by_link(at("a.jpg"), at("b.jpg")).error;
            expected = reason;
        } else if (operation == "rename long") {
            shown = kepo::rename_no_replace(at("a.jpg"), at(longName)).error;
            expected = reason;
        } else if (operation == "remove missing") {
            shown = kepo::remove_tree(at("gone/KEPO_Temp")).error;
            expected = at("gone/KEPO_Temp: ") + reason;
        } else if (operation == "remove file") {
            shown = kepo::remove_tree(at("a.jpg")).error;
            expected = at("a.jpg: ") + reason;
        } else if (operation == "list missing" || operation == "list file") {
            QStringList names;
            QVERIFY(!kepo::list_image_names(at(operation == "list file" ? "a.jpg/" : "gone/"), &names, &shown));
            expected = reason;
        } else if (operation == "start") {
            kepotest::TempHome home(false);
            // QFile::link fails on a name that exists, so the desktop folder must not be there
            // yet. procfs refuses new folders with ENOENT, even to root.
            QVERIFY(QFile::link("/proc/self", home.desktop())); // no folder can be made there
            kepotest::ExitRecorder exits;
            kepotest::BoxScript boxes({QMessageBox::Ok});
            // Constructing Init runs the start, so the home, the exit recorder and the box script
            // must already stand.
            Init init;
            QCOMPARE(boxes.boxes.size(), 2);
            shown = boxes.boxes[1].text;
            QVERIFY2(shown.contains(QStringLiteral(" non può essere creata: ") + reason.toHtmlEscaped()
                                    + QStringLiteral(".<br>")),
                     qPrintable(shown));
            // The box holds more than the reason, so it is searched above and skips the exact
            // comparison below.
            return;
        }
        QCOMPARE(shown, expected);
    }
};

KEPO_TEST_MAIN(TestErrorText)
#include "test_errortext.moc"
