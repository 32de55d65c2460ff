// The web page window's plugin as the control window finds and loads it,
// without the web engine: where it is looked for, that nothing of it is
// loaded before the window is asked for, and the box when it cannot be had.
#include "control/Example.h"
#include "control/WebWindowPlugin.h"
#include "support/KepoTest.h"
#include "widgets/WebWindowFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QPluginLoader>
#include <QPushButton>

namespace {

// The libraries mapped into this process whose file name contains `name`.
QStringList mapped(const QString &name)
{
    // A library has one line for each of its mapped segments, so a path already found is not added
    // again.
    QStringList found;
    QFile maps(QStringLiteral("/proc/self/maps"));
    // An unreadable map gives a list that is not empty, so a test expecting nothing to be mapped
    // fails instead of passing without having looked.
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no /proc/self/maps)")};
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // The path starts at the first slash of the line. Lines for unnamed memory have none; the
        // test below drops them.
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        // The whole path is searched, so a full file path serves as name just as well as part of a
        // library's name.
        if (line.contains('/') && path.contains(name, Qt::CaseInsensitive) && !found.contains(path))
            found << path;
    }
    return found;
}

// A real Qt plugin that is not the web page window's.
QString other_qt_plugin()
{
    // Qt searches these folders for its plugins; the first one holding the JPEG image plugin is
    // used.
    for (const QString &dir : QCoreApplication::libraryPaths()) {
        const QString f = dir + QStringLiteral("/imageformats/libqjpeg.so");
        if (QFile::exists(f))
            return f;
    }
    // An empty result means none was found, and the caller skips its row.
    return {};
}

} // namespace

// One window serves all the tests, and what is loaded into the process is shared too. Each test
// therefore has to leave the browser closed, and press_without_plugin() puts the usual plugin
// folders back after each press.
class TestWebWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<Example> m_example;
    // Each case makes its own subfolder here, named "empty" or after its data row, so a plugin
    // file placed for one case is not found by another.
    QTemporaryDir m_dir;

    // Presses "Apri Browser" with the plugin looked for in `dir` only; gives
    // the box that came.
    kepotest::BoxRecord press_without_plugin(const QString &dir)
    {
        // The folders must be set before the click, since the press is what starts the search.
        kepo::set_web_window_plugin_dirs({dir});
        kepotest::BoxScript boxes;
        QTest::mouseClick(m_example->btn_browser_on, Qt::LeftButton);
        // Put back before the count is checked, so the early return below cannot leave the changed
        // folders to later tests.
        kepotest::use_built_web_window_plugin();
        if (boxes.boxes.size() != 1) {
            qWarning("%d boxes", int(boxes.boxes.size()));
            // QVERIFY cannot be used in a function that returns a value, so a wrong count gives an
            // empty record, whose title and text then fail the caller's comparisons.
            return {};
        }
        return boxes.boxes.first();
    }

    void expect_buttons_as_at_start()
    {
        // No window object may remain after a failed opening, and the opening button must still
        // show so that the user can try again.
        QVERIFY(!m_example->brows);
        QVERIFY(m_example->btn_browser_on->isVisible());
        QVERIFY(!m_example->btn_browser_off->isVisible());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Built once here; the tests below press the buttons of this same window.
        m_example = std::make_unique<Example>();
    }

    // Destroys the window when the last test has run instead of leaving it to the test object's
    // destructor.
    void cleanupTestCase() { m_example.reset(); }

    void looks_next_to_the_program_then_in_the_install_folder_data()
    {
        QTest::addColumn<QString>("appDir");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("install");
        QTest::addColumn<QStringList>("dirs");
        // The relative folder is joined to the program's and cleaned: /src/kepo/build with
        // ../lib/kepo gives /src/kepo/lib/kepo.
        QTest::newRow("build tree") << "/src/kepo/build"
                                    << "../lib/kepo"
                                    << "/usr/local/lib/kepo"
                                    << QStringList{"/src/kepo/build", "/src/kepo/lib/kepo", "/usr/local/lib/kepo"};
        QTest::newRow("package under /usr, built for /usr/local")
            << "/usr/bin"
            << "../lib/kepo"
            << "/usr/local/lib/kepo" << QStringList{"/usr/bin", "/usr/lib/kepo", "/usr/local/lib/kepo"};
        // The trailing slash is dropped, and the relative folder comes out as /usr/local/lib/kepo,
        // the same as the install folder, so it is listed once: two entries, not three.
        QTest::newRow("installed where it was built for")
            << "/usr/local/bin/"
            << "../lib/kepo"
            << "/usr/local/lib/kepo" << QStringList{"/usr/local/bin", "/usr/local/lib/kepo"};
        QTest::newRow("multiarch lib folder")
            << "/usr/bin"
            << "../lib/x86_64-linux-gnu/kepo"
            << "/usr/lib/x86_64-linux-gnu/kepo" << QStringList{"/usr/bin", "/usr/lib/x86_64-linux-gnu/kepo"};
        // Without a program folder the relative one has nothing to start from, so both are left
        // out and only the install folder remains.
        QTest::newRow("program folder unknown") << ""
                                                << "../lib/kepo"
                                                << "/usr/local/lib/kepo" << QStringList{"/usr/local/lib/kepo"};
    }
    void looks_next_to_the_program_then_in_the_install_folder()
    {
        QFETCH(QString, appDir);
        QFETCH(QString, relative);
        QFETCH(QString, install);
        QFETCH(QStringList, dirs);
        // The lists are compared entry by entry, so the order of the search counts as well as its
        // folders.
        QCOMPARE(kepo::web_window_plugin_dirs(appDir, relative, install), dirs);
    }

    void nothing_of_the_web_engine_is_loaded_before_the_window_is_asked_for()
    {
        QVERIFY(m_example->isVisible());
        // This holds only while nothing earlier in the process has loaded the engine, so a test
        // that opens the real browser window must not come before it.
        QCOMPARE(mapped(QStringLiteral("WebEngine")), QStringList());
        QCOMPARE(mapped(kepo::web_window_plugin_file()), QStringList());
    }

    void a_missing_plugin_gives_a_box_and_the_program_goes_on()
    {
        const QString empty = m_dir.path() + QStringLiteral("/empty");
        QVERIFY(QDir().mkpath(empty));
        // The second press shows that a failed attempt leaves nothing behind that changes the next
        // one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const kepotest::BoxRecord r = press_without_plugin(empty);
            QCOMPARE(r.title, QStringLiteral("KEPO Message!"));
            QCOMPARE(r.icon, QMessageBox::Warning);
            QCOMPARE(r.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QVERIFY2(r.text.contains(QStringLiteral("Impossibile aprire il Browser")), qPrintable(r.text));
            QVERIFY2(r.text.contains(QStringLiteral("non è installato")), qPrintable(r.text));
            // The box names the folder searched, so the user can see where the plugin was
            // expected.
            QVERIFY2(r.text.contains(empty), qPrintable(r.text));
            QVERIFY(r.text.contains(QStringLiteral("Le altre funzioni del programma restano disponibili")));
            expect_buttons_as_at_start();
        }
        QCOMPARE(mapped(QStringLiteral("WebEngine")), QStringList());
    }

    void a_plugin_that_cannot_be_loaded_gives_a_box_with_the_reason_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: another Qt plugin
        // The literal is split because a hex escape takes in every hex digit that follows: joined,
        // the E of ELF would become part of the escape. The file then starts like a library but
        // holds nothing that can be loaded.
        QTest::newRow("not a library") << QByteArray("\x7f"
                                                     "ELF, cut short");
        QTest::newRow("a Qt plugin of another kind") << QByteArray();
    }
    void a_plugin_that_cannot_be_loaded_gives_a_box_with_the_reason()
    {
        QFETCH(QByteArray, content);
        // The folder is named after the data row, so the copy below finds no file in its way;
        // QFile::copy() does not overwrite.
        const QString dir = m_dir.path() + QStringLiteral("/") + QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(dir));
        const QString file = dir + QStringLiteral("/") + kepo::web_window_plugin_file();
        if (content.isEmpty()) {
            const QString other = other_qt_plugin();
            if (other.isEmpty())
                QSKIP("no Qt image format plugin found");
            // A real library under the expected file name: the refusal has to come from what the
            // plugin is, not from a damaged file.
            QVERIFY(QFile::copy(other, file));
        } else {
            QVERIFY(kepotest::write_file(file, content));
        }
        const kepotest::BoxRecord r = press_without_plugin(dir);
        QCOMPARE(r.title, QStringLiteral("KEPO Message!"));
        // The wording differs from that for a missing plugin, so the user can tell a file that is
        // absent from one that does not load.
        QVERIFY2(r.text.contains(QStringLiteral("non può essere caricato")), qPrintable(r.text));
        QVERIFY2(r.text.contains(file), qPrintable(r.text));
        expect_buttons_as_at_start();
    }

    // A plugin of another build with this build's interface id but another
    // interface: a call into it would run whatever its table holds there. It
    // is refused before it is loaded, with the box, and the program goes on.
    void a_plugin_of_another_build_is_refused_unloaded_data()
    {
        QTest::addColumn<QString>("plugin");
        // Both macros give the path of a plugin file, copied below under the name the program
        // looks for.
        QTest::newRow("another build identity") << QStringLiteral(KEPO_TEST_WEB_PLUGIN_OTHER_BUILD);
        QTest::newRow("no build identity") << QStringLiteral(KEPO_TEST_WEB_PLUGIN_NO_BUILD);
    }
    void a_plugin_of_another_build_is_refused_unloaded()
    {
        QFETCH(QString, plugin);
        // metaData() reads the interface id without loading the library. The id must equal this
        // build's, or the plugin could be refused for its id and the build check would go
        // untested.
        QCOMPARE(QPluginLoader(plugin).metaData().value(QStringLiteral("IID")).toString(),
                 QStringLiteral(KEPO_WEB_WINDOW_FACTORY_IID));
        const QString dir = m_dir.path() + QStringLiteral("/") + QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(dir));
        const QString file = dir + QStringLiteral("/") + kepo::web_window_plugin_file();
        QVERIFY(QFile::copy(plugin, file));
        for (int attempt = 0; attempt < 2; ++attempt) {
            const kepotest::BoxRecord r = press_without_plugin(dir);
            QCOMPARE(r.title, QStringLiteral("KEPO Message!"));
            QCOMPARE(r.icon, QMessageBox::Warning);
            QVERIFY2(r.text.contains(QStringLiteral("non può essere caricato")), qPrintable(r.text));
            // The file is named together with the reason, which sets this refusal apart from a
            // general loading failure.
            QVERIFY2(r.text.contains(
                         file + QStringLiteral(": non è il modulo del browser di questa versione del programma")),
                     qPrintable(r.text));
            QVERIFY(r.text.contains(QStringLiteral("Le altre funzioni del programma restano disponibili")));
            expect_buttons_as_at_start();
            // Searched by the full path of this copy, so no other plugin file can match: none of
            // it is mapped once the box has come.
            QCOMPARE(mapped(file), QStringList());
        }
        QVERIFY(m_example->isVisible());
    }
};

KEPO_TEST_MAIN(TestWebWindow)

#include "test_webwindow.moc"
