// The web page window against a real https page served on 127.0.0.1.
#include "browser/WebHost.h"
#include "control/Example.h"
#include "control/WebWindowPlugin.h"
#include "support/KepoTest.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>

namespace {

// Stores a value, reads it back and shows both the earlier and the new one
// in the title, so a title proves that JavaScript and local storage work.
const char *const kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>no script</title></head>
<body><p>KEPO</p>
<script>
try {
  var before = localStorage.getItem('kepo');
  localStorage.setItem('kepo', 'v' + 42);
  document.title = 'before:' + before + ';stored:' + localStorage.getItem('kepo');
} catch (e) {
  document.title = 'error:' + e;
}
</script></body></html>
)";

// Warnings of the web engine about a profile released while its page lives.
QStringList g_releaseWarnings;
// The handler that was active before initTestCase installed record_messages. record_messages calls
// it without a null check, so it must be filled in from the installation's return value.
QtMessageHandler g_previousHandler = nullptr;

// Keeps a copy of the matching warnings for later checks and passes every message on, matching or
// not, so the test log still shows them. The match depends on the engine's exact wording.
void record_messages(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (msg.contains(QLatin1String("Release of profile requested")))
        g_releaseWarnings << msg;
    g_previousHandler(type, ctx, msg);
}

// Whether a library whose file name contains `name` is mapped in this process.
bool mapped(const QString &name)
{
    // Linux lists the path of each mapped file here, so searching the whole text for the file name
    // is enough. If the list cannot be opened the answer is false.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && QString::fromUtf8(maps.readAll()).contains(name);
}

// The web page window's parts, which only the plugin knows by their class.
QWebEngineView *view_of(QWidget *window) { return window ? window->findChild<QWebEngineView *>() : nullptr; }

// The title after a first load with empty storage: getItem gives null for a missing key, and 'v' +
// 42 makes "v42". A second load on the same storage would give "before:v42;stored:v42" instead, so
// this title also proves that nothing was carried over.
const QString kFreshTitle = QStringLiteral("before:null;stored:v42");
// An upper limit, not a delay: the wait ends as soon as the title or address fits.
constexpr int kLoadTimeoutMs = 90000;

// Every path under `dir` but the user's shared certificate store ~/.pki/nssdb,
// which the web engine's network layer opens (and creates, empty) for any
// https use; it holds no page data.
QStringList files_under(const QString &dir)
{
    QStringList out;
    // Hidden and System bring in dot files, broken links and special files, which a plain listing
    // would leave out.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Cuts off the directory but keeps the slash: with dir "/tmp/h", the path
        // "/tmp/h/.pki/nssdb/x" becomes "/.pki/nssdb/x" and is skipped, while "/.pki/other" stays
        // in the list.
        const QString p = it.next().mid(dir.size());
        if (p != QLatin1String("/.pki") && !p.startsWith(QLatin1String("/.pki/nssdb")))
            out << p;
    }
    // Directory order is not fixed, and the lists taken before and after the run are compared with
    // ==.
    out.sort();
    return out;
}

// Makes the asynchronous runJavaScript look synchronous: the callback arrives through the event
// loop, which qWaitFor keeps running for up to 30 seconds. Without an answer the result is an
// invalid QVariant, whose toString() is empty, so a comparison with the expected text fails.
QVariant run_js(QWebEngineView *view, const QString &script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 30000))
        qWarning("script gave no result in time: %s", qPrintable(script));
    return result;
}

} // namespace

// The test functions share one server and one Example and depend on their order. The first opens
// the window, the next three work on that same window, and
// close_destroys_the_window_and_swaps_back closes it. The later ones open and close their own
// windows, and the last one looks at what the whole run left behind.
class TestBrowser : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch; // certificate, key, page; not under HOME
    // Its standard output carries first a line with the port, read in initTestCase, and then the
    // request lines that requests() collects.
    QProcess m_server;
    QString m_host;
    // The paths under HOME before Example exists; the last test expects exactly the same list.
    QStringList m_homeBefore;
    // Created in initTestCase, after the server is up, and destroyed in cleanupTestCase, while the
    // QApplication in main still exists.
    std::unique_ptr<Example> m_example;

    QUrl startUrl() const { return kepo::start_page_url(m_host); }

    // Opens the window as a user would, with the button. The result is null if no window came up
    // or if it is no QMainWindow, so callers check it before use. Example keeps the ownership.
    QMainWindow *open()
    {
        QTest::mouseClick(m_example->btn_browser_on, Qt::LeftButton);
        return qobject_cast<QMainWindow *>(m_example->brows.get());
    }

    QMainWindow *current() const { return qobject_cast<QMainWindow *>(m_example->brows.get()); }

    // Keeps the event loop running while the page loads. The page's static title is "no script",
    // so a title set by the script shows that the script ran. b must not be null.
    bool waitForTitle(QMainWindow *b, const QString &title)
    {
        return QTest::qWaitFor([&] { return view_of(b)->title() == title; }, kLoadTimeoutMs);
    }

    // Reading empties the buffer: a request line is returned once, and a second call gives just
    // what has arrived since.
    QStringList requests()
    {
        return QString::fromUtf8(m_server.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        g_previousHandler = qInstallMessageHandler(record_messages); // in front of the test log
        QVERIFY(m_scratch.isValid());
        const QString d = m_scratch.path();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), d); // the helpers write nothing into the watched HOME

        QProcess openssl;
        openssl.setProcessEnvironment(env);
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        // Makes key and self-signed certificate in one step. -nodes leaves the key without a
        // passphrase, so the server can load it without anybody typing one.
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       d + "/key.pem", "-out", d + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1"});
        // The exit code is looked at only after the process has finished. The merged channels put
        // openssl's error output into the failure message.
        QVERIFY2(openssl.waitForFinished(60000) && openssl.exitCode() == 0, openssl.readAll().constData());
        QVERIFY(kepotest::write_file(d + "/page.html", kPage));

        const QString script = QFINDTESTDATA("../support/https_server.py");
        QVERIFY(!script.isEmpty());
        QString python = QStringLiteral("/usr/bin/python3");
        if (!QFile::exists(python))
            python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        QVERIFY(!python.isEmpty());
        m_server.setProcessEnvironment(env);
        // Server errors go straight to this program's error output, so standard output stays
        // reserved for the port and the requests.
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The server ends by itself after ten minutes should this program die.
        m_server.start(python,
                       {script, d + "/cert.pem", d + "/key.pem", kepo::kStartPagePath, d + "/page.html", "600"});
        QVERIFY(m_server.waitForStarted(30000));
        // Waits for a complete line, because readLine could otherwise return part of the port
        // number.
        QVERIFY(QTest::qWaitFor([&] { return m_server.canReadLine(); }, 30000));
        const int port = m_server.readLine().trimmed().toInt();
        QVERIFY(port > 0);
        m_host = QStringLiteral("127.0.0.1:%1").arg(port);
        qputenv(kepo::kWebHostVariable, m_host.toLatin1());

        // Taken before Example is built, so anything written from its construction on shows up as
        // a difference.
        m_homeBefore = files_under(QDir::homePath());
        m_example = std::make_unique<Example>();
    }

    void cleanupTestCase()
    {
        // Example goes first, while record_messages is still installed; then the earlier handler
        // returns.
        m_example.reset();
        qInstallMessageHandler(g_previousHandler);
        // Asks the server to end, and kills it if it is still running after ten seconds. The last
        // wait collects the killed process before m_server is destroyed.
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(10000)) {
                m_server.kill();
                m_server.waitForFinished(10000);
            }
        }
    }

    void opens_the_start_page_over_https_with_script_and_storage()
    {
        const QString plugin = kepo::web_window_plugin_file();
        // Holds only as long as no earlier test has opened the window, so this test must stay the
        // first one.
        QVERIFY2(!mapped(plugin), "the web page window's plugin was loaded before the window was asked for");
        QMainWindow *b = open();
        QVERIFY(b);
        QVERIFY(mapped(plugin));
        // The class is compared by its name, since this program knows the window just as a
        // QMainWindow.
        QCOMPARE(b->metaObject()->className(), "Browser");
        QVERIFY(view_of(b));
        QVERIFY(!m_example->btn_browser_on->isVisible());
        QVERIFY(m_example->btn_browser_off->isVisible());
        QCOMPARE(m_example->btn_browser_off->text(), QStringLiteral("Chiudi\n Browser"));

        QVERIFY(b->isVisible());
        QCOMPARE(b->geometry(), QRect(434, 72, 1400, 800));
        QVERIFY(b->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(view_of(b)->url(), startUrl());

        QVERIFY2(waitForTitle(b, kFreshTitle), qPrintable(view_of(b)->title()));
        // Joins both answers into one string: "https:" and true become "https:|true".
        QCOMPARE(run_js(view_of(b), "location.protocol + '|' + window.isSecureContext").toString(),
                 QStringLiteral("https:|true"));
        QCOMPARE(run_js(view_of(b), "localStorage.getItem('kepo')").toString(), QStringLiteral("v42"));
        // Looks for one line among the requests, as the browser may ask for more than the page.
        QVERIFY(requests().contains(QStringLiteral("GET /software/kepo/kepo_prg.php")));

        QWebEngineSettings *s = view_of(b)->settings();
        QVERIFY(s->testAttribute(QWebEngineSettings::LocalStorageEnabled));
        QVERIFY(s->testAttribute(QWebEngineSettings::PluginsEnabled));
        QVERIFY(s->testAttribute(QWebEngineSettings::JavascriptEnabled));
        // An off-the-record profile keeps its data in memory, which is why storage can work and
        // still leave no files under HOME.
        QVERIFY(view_of(b)->page()->profile()->isOffTheRecord());
    }

    void every_show_switches_the_settings_on()
    {
        QMainWindow *b = current();
        QVERIFY(b);
        QWebEngineSettings *s = view_of(b)->settings();
        const QList<QWebEngineSettings::WebAttribute> attrs{QWebEngineSettings::LocalStorageEnabled,
                                                            QWebEngineSettings::PluginsEnabled,
                                                            QWebEngineSettings::JavascriptEnabled};
        // The window has to be hidden first: show() on a visible window triggers no new show
        // event, and the attributes switched off here would stay off.
        b->hide();
        for (auto a : attrs)
            s->setAttribute(a, false);
        b->show();
        for (auto a : attrs)
            QVERIFY(s->testAttribute(a));
    }

    void window_layout()
    {
        QMainWindow *b = current();
        QVERIFY(b);
        const auto statusBars = b->findChildren<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(statusBars.size(), 1);
        // statusBar() creates a bar when there is none, so the children are counted before it is
        // called.
        QCOMPARE(b->statusBar(), statusBars.first());
        const auto bars = b->findChildren<QToolBar *>();
        QCOMPARE(bars.size(), 1);
        QToolBar *bar = bars.first();
        QCOMPARE(bar->windowTitle(), QStringLiteral("Navigation"));
        QCOMPARE(bar->actions().size(), 1);
        QVERIFY(bar->actions().first()->isSeparator());
        // A strip inside the central widget, above the page, not in the toolbar area.
        QCOMPARE(bar->parentWidget(), b->centralWidget());
        QCOMPARE(view_of(b)->parentWidget(), b->centralWidget());
        // Both geometries are relative to the central widget, so they can be compared directly.
        // QRect::bottom() is the last row inside: a bar at y 0 with height 10 has bottom 9 and may
        // touch a page starting at 10.
        QVERIFY(bar->geometry().bottom() < view_of(b)->geometry().top());
    }

    void drags_from_outside_the_page()
    {
        QMainWindow *b = current();
        QVERIFY(b);
        const QPoint start = b->pos();
        // The events go to a child widget, yet the window itself must move.
        QWidget *grip = b->statusBar();
        const QPoint local(5, 5);
        // Computed once before the drag, because the same local point has another global position
        // after the window has moved.
        const QPoint g = grip->mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, local, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grip, &press);
        // For a move event the changed button is NoButton, while the held buttons still contain
        // the left one.
        QMouseEvent move(QEvent::MouseMove, local + QPoint(30, 20), g + QPoint(30, 20), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(grip, &move);
        QCOMPARE(b->pos(), start + QPoint(30, 20));
        // The stored position follows the pointer, so the next move is measured from here and not
        // from the press.
        QCOMPARE(b->property("oldPos").toPoint(), g + QPoint(30, 20));
        QMouseEvent release(QEvent::MouseButtonRelease, local, g + QPoint(30, 20), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(grip, &release);
        // With no button held, the pointer goes another 60 to the right and 70 down from the last
        // drag position; the window must stay where it is.
        QMouseEvent hover(QEvent::MouseMove, local, g + QPoint(90, 90), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grip, &hover);
        QCOMPARE(b->pos(), start + QPoint(30, 20));
    }

    void close_destroys_the_window_and_swaps_back()
    {
        // QPointer becomes null when the window is destroyed, which a plain pointer could not
        // show.
        QPointer<QMainWindow> b = current();
        QVERIFY(b);
        QTest::mouseClick(m_example->btn_browser_off, Qt::LeftButton);
        QVERIFY(b.isNull());
        QVERIFY(!m_example->brows);
        QVERIFY2(g_releaseWarnings.isEmpty(), qPrintable(g_releaseWarnings.join('\n')));
        QVERIFY(m_example->btn_browser_on->isVisible());
        QVERIFY(!m_example->btn_browser_off->isVisible());
        QCOMPARE(m_example->btn_browser_on->text(), QStringLiteral(" Apri\n Browser"));
    }

    void reopening_gives_a_fresh_window_with_empty_storage()
    {
        // The first load must already find empty storage, although the window closed before it had
        // stored v42.
        QMainWindow *b = open();
        QVERIFY(b);
        QVERIFY2(waitForTitle(b, kFreshTitle), qPrintable(view_of(b)->title()));
        // Move it away and leave the start page.
        b->move(600, 300);
        view_of(b)->setUrl(QUrl(QStringLiteral("https://%1/elsewhere").arg(m_host)));
        // Makes sure the view has really left the start page; otherwise the address check after
        // reopening would prove nothing.
        QVERIFY(QTest::qWaitFor([&] { return view_of(b)->url().path() == "/elsewhere"; }, kLoadTimeoutMs));
        QTest::mouseClick(m_example->btn_browser_off, Qt::LeftButton);

        // The earlier pointer is dead after the click, so b has to be taken anew.
        b = open();
        QVERIFY(b);
        QCOMPARE(b->geometry(), QRect(434, 72, 1400, 800));
        QCOMPARE(view_of(b)->url(), startUrl());
        // The earlier window's stored value is gone: storage lived with it.
        QVERIFY2(waitForTitle(b, kFreshTitle), qPrintable(view_of(b)->title()));
        QTest::mouseClick(m_example->btn_browser_off, Qt::LeftButton);
        QVERIFY(!m_example->brows);
    }

    void closing_a_window_no_longer_visible_only_swaps_the_buttons()
    {
        QMainWindow *b = open();
        QVERIFY(b);
        // close() hides the window but leaves it alive and still held by brows, so the button is
        // what has to release it.
        b->close(); // as the window system's close would
        QVERIFY(!b->isVisible());
        QVERIFY(m_example->btn_browser_off->isVisible());
        QTest::mouseClick(m_example->btn_browser_off, Qt::LeftButton);
        QVERIFY(!m_example->brows);
        QVERIFY(m_example->btn_browser_on->isVisible());
        QVERIFY(!m_example->btn_browser_off->isVisible());
    }

    void invalid_host_setting_gives_a_notice_and_the_built_in_host_data()
    {
        QTest::addColumn<QString>("value");
        // Two rows contain the running server's own host, so it is the form of the value that gets
        // them refused, not an unreachable address.
        QTest::newRow("scheme and path") << QStringLiteral("http://%1/x").arg(m_host);
        QTest::newRow("user info") << QStringLiteral("me@%1").arg(m_host);
        QTest::newRow("blank") << QStringLiteral("127.0.0.1 :1");
    }
    void invalid_host_setting_gives_a_notice_and_the_built_in_host()
    {
        QFETCH(QString, value);
        // The bad value stays set just while the window opens.
        qputenv(kepo::kWebHostVariable, value.toUtf8());
        kepotest::BoxScript boxes;
        QMainWindow *b = open();
        // Restored before the first check: a failing QVERIFY returns at once and would otherwise
        // leave the bad value to the following tests.
        qputenv(kepo::kWebHostVariable, m_host.toLatin1());
        QVERIFY(b);
        QCOMPARE(boxes.boxes.size(), 1);
        const kepotest::BoxRecord &r = boxes.boxes.first();
        QCOMPARE(r.title, QStringLiteral("KEPO Message!"));
        QCOMPARE(r.icon, QMessageBox::Warning);
        QCOMPARE(r.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY2(r.text.contains(QStringLiteral("KEPO_WEB_HOST non è valida")), qPrintable(r.text));
        QVERIFY(r.text.contains(kepo::built_in_web_host()));
        QCOMPARE(view_of(b)->url(), kepo::start_page_url(kepo::built_in_web_host()));
        QTest::mouseClick(m_example->btn_browser_off, Qt::LeftButton);
        QVERIFY(!m_example->brows);
    }

    void nothing_is_written_under_home_and_pages_go_before_profiles()
    {
        // Gives late writes half a second to reach the disk. This test stays last so that it
        // covers every window opened before, including their release warnings.
        QTest::qWait(500);
        const QStringList now = files_under(QDir::homePath());
        QVERIFY2(now == m_homeBefore, qPrintable(now.join(' ')));
        QVERIFY2(g_releaseWarnings.isEmpty(), qPrintable(g_releaseWarnings.join('\n')));
    }
};

// The order matters: the environment variables and the temporary HOME must be in place before
// QApplication and the web engine start and read them.
int main(int argc, char *argv[])
{
    kepotest::leave_the_desktop();
    kepotest::use_built_web_window_plugin();
    // Without OpenGL on the offscreen platform the web view needs the software scene graph.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Chromium refuses to run as root inside its sandbox; only this test turns it off.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Accept the test's own certificate, and let no name but 127.0.0.1 resolve.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--ignore-certificate-errors --disable-gpu --disable-background-networking "
                                          "--host-resolver-rules=\"MAP * ~NOTFOUND, EXCLUDE 127.0.0.1\"");
    // The GL driver's shader cache (on an X display) belongs to the driver, not to the program.
    qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    // Its XDG folders lie inside it: whatever the web view would store lands where it is seen.
    kepotest::TempHome processHome;
    // Declared after processHome and before tc, so on return the test object is destroyed first,
    // then the application, and the temporary home last.
    QApplication app(argc, argv);
    // Fonts are then sized for 96 dots per inch whatever the screen reports, which keeps the
    // layout the same on different displays.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestBrowser tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_browser.moc"
