/*
 * Gives the tests control over what surrounds the program: its environment, message boxes, process
 * end, full decodes, modal windows and printed output. The scoped objects install a hook or change
 * variables in their constructor and undo it in their destructor, so each must live as long as the
 * code it serves. The hooks are process-wide, so two objects of one such kind should not overlap.
 * DecodeGate and printed_by also work with other threads and guard their shared state with
 * mutexes. The remaining functions wait for program states, make image files or patch JPEG bytes.
 */
#include "support/KepoTest.h"

#include "app/ProcessEnd.h"
#include "concurrency/StartThread.h"
#include "control/WebWindowPlugin.h"
#include "decode/ImageDecode.h"
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "pipeline/DecodeMailbox.h"
#include "pipeline/DecodePipeline.h"
#include "pipeline/FullDecode.h"
#include "widgets/NoticeBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kepotest {

TempHome::TempHome(bool withDesktop)
{
    const QByteArray home = QFile::encodeName(m_dir.path());
    const std::pair<const char *, QByteArray> values[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_STATE_HOME", home + "/.local/state"},
        {"XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path())}, // made 0700, as Qt wants it
    };
    for (const auto &[name, value] : values) {
        // The old value is saved before it is overwritten, together with whether it was set at
        // all: qgetenv gives an empty array both for an unset and for an empty variable.
        m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qputenv(name, value);
    }
    if (withDesktop)
        QDir(m_dir.path()).mkdir(QStringLiteral("Desktop"));
}

TempHome::~TempHome()
{
    // Make every file removable again before the temporary folder goes.
    QDir(m_dir.path()).removeRecursively();
    for (const Saved &s : m_saved) {
        if (s.set)
            qputenv(s.name, s.value);
        else
            qunsetenv(s.name);
    }
}

BoxScript::BoxScript(QVector<QMessageBox::StandardButton> a) : answers(std::move(a))
{
    // The runner keeps `this`, so the object must stay where it is until its destructor clears the
    // runner. The record is made before `onBox` runs and so shows the box as the program set it
    // up. `onBox` may still change `answers`, since they are looked at afterwards. With answers
    // Yes and No, the third box falls through to its escape button.
    kepo::set_box_runner([this](QMessageBox &box) {
        BoxRecord r;
        r.title = box.windowTitle();
        r.text = box.text();
        r.informative = box.informativeText();
        r.styleSheet = box.styleSheet();
        r.icon = box.icon();
        r.buttons = box.standardButtons();
        r.escape = box.escapeButton() ? box.standardButton(box.escapeButton()) : QMessageBox::NoButton;
        r.format = box.textFormat();
        r.pos = box.pos();
        r.moved = box.testAttribute(Qt::WA_Moved);
        boxes.push_back(r);
        if (onBox)
            onBox(box);
        if (!answers.isEmpty())
            return answers.takeFirst();
        if (r.escape != QMessageBox::NoButton)
            return r.escape;
        const auto bs = box.buttons();
        // Without an escape button a lone button is the only possible answer; among several none
        // is picked.
        return bs.size() == 1 ? box.standardButton(bs.first()) : QMessageBox::NoButton;
    });
}

BoxScript::~BoxScript() { kepo::set_box_runner({}); }

ExitRecorder::ExitRecorder()
{
    kepo::set_process_end_handler([this](int s) { statuses.push_back(s); });
}

ExitRecorder::~ExitRecorder() { kepo::set_process_end_handler({}); }

// Shared by the gate, the installed runner and every started run. `open` and `calls` are guarded
// by `mutex`; `decode` is set before the runner is installed and only read after that.
struct DecodeGate::State
{
    mutable std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int calls = 0;
    std::function<QImage(const QByteArray &)> decode;
};

namespace {

// The gate's decodes run on threads of their own, so that they never hold a
// pipeline worker, and hand their results back through the reply's mailbox
// like every decode. Never destroyed: such a thread may still finish while
// the process ends.
struct GateRuns
{
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

GateRuns &gate_runs()
{
    static GateRuns *r = new GateRuns;
    return *r;
}

void wait_gate_runs()
{
    // Blocks without running the event loop. A run held at a closed gate never finishes, so the
    // gate must be released before this is called.
    std::unique_lock<std::mutex> lock(gate_runs().mutex);
    gate_runs().idle.wait(lock, [] { return gate_runs().running == 0; });
}

} // namespace

DecodeGate::DecodeGate(std::function<QImage(const QByteArray &)> decode) : m_state(std::make_shared<State>())
{
    m_state->decode = std::move(decode);
    kepo::set_full_runner([state = m_state](std::shared_ptr<kepo::DecodeJob> job) {
        {
            std::lock_guard<std::mutex> lock(gate_runs().mutex);
            // Counted before the thread starts, so that a wait begun right after the request
            // cannot miss a run that has not got going yet.
            ++gate_runs().running;
        }
        const std::function<void()> run = [state, job = std::move(job)]() mutable {
            {
                std::unique_lock<std::mutex> lock(state->mutex);
                // Counted before the wait, so calls() also includes decodes that are still held.
                ++state->calls;
                state->opened.wait(lock, [&] { return state->open; });
            }
            // Decodes outside the lock, so released runs can work side by side and calls() does
            // not wait for them.
            job->full = state->decode ? state->decode(job->path) : kepo::decode_full(job->path);
            // The mailbox is reached through the job, which is moved away in the next call, so a
            // reference of its own keeps it alive during post(). That reference is dropped before
            // the run is counted as finished, so a waiter does not find it still held.
            std::shared_ptr<kepo::DecodeMailbox> mailbox = job->mailbox;
            mailbox->post(std::move(job));
            mailbox.reset();
            {
                std::lock_guard<std::mutex> lock(gate_runs().mutex);
                --gate_runs().running;
            }
            gate_runs().idle.notify_all();
        };
        // No thread to be had (a process limit): the decode runs here.
        if (!kepo::start_thread(run))
            run();
    });
}

DecodeGate::~DecodeGate()
{
    // The gate opens first, or the wait for held runs would never end. The runner is cleared only
    // after both waits, and the last step handles events that the finished jobs left for this
    // thread.
    release();
    wait_gate_runs();
    kepo::wait_image_jobs();
    kepo::set_full_runner({});
    QCoreApplication::processEvents();
}

void DecodeGate::release()
{
    {
        // `open` changes under the mutex, so a run cannot check it, miss the notification and then
        // sleep for good. It is never closed again: later decodes pass straight through.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->open = true;
    }
    m_state->opened.notify_all();
}

int DecodeGate::calls() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->calls;
}

void DecodeGate::deliver()
{
    // Needs release() first if a decode is held. Both waits come before the events are processed,
    // so results posted by those runs are already queued by then.
    wait_gate_runs();
    kepo::wait_image_jobs();
    QCoreApplication::processEvents();
}

// Returns at once, so it is called before the code that opens the window. The timer then fires
// inside the modal window's own event loop, while the caller is blocked there.
void on_next_modal(std::function<void(QWidget *)> act, int timeoutMs)
{
    auto *timer = new QTimer;
    auto *elapsed = new QElapsedTimer;
    elapsed->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, elapsed, act, timeoutMs] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w)
            w = QApplication::activePopupWidget();
        if (w && w->isVisible()) {
            // The timer stops before `act` runs, because `act` may run an event loop of its own,
            // in which a live timer would call it a second time.
            timer->stop();
            timer->deleteLater();
            delete elapsed;
            act(w);
            return;
        }
        // On timeout `act` is dropped without failing the test, so a caller that depends on it has
        // to check for its effect.
        if (elapsed->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            delete elapsed;
        }
    });
    timer->start();
}

namespace {

// Long enough for a sanitized build on a busy machine; the waits end as soon as the state is there.
constexpr int kChooserWaitMs = 30000;

QAbstractButton *accept_button(const QFileDialog *chooser)
{
    const auto *box = chooser->findChild<QDialogButtonBox *>();
    if (!box)
        return nullptr;
    // Found by role rather than by text, so the button's label and language do not matter.
    for (QAbstractButton *b : box->buttons())
        if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
            return b;
    return nullptr;
}

bool names_folder(const QFileDialog *chooser, const QString &folder)
{
    const QStringList chosen = chooser->selectedFiles();
    // Both paths are cleaned, so /tmp/a/ and /tmp/a count as the same folder.
    return chosen.size() == 1 && QDir::cleanPath(chosen.first()) == QDir::cleanPath(folder);
}

// While its file name field has the keyboard the chooser leaves the field's
// text alone (selectFile() included) and names the folder it shows; so the
// path is typed into the field once the chooser is active, as a user would.
bool choose_folder(QFileDialog *chooser, const QString &folder)
{
    // This is the object name inside Qt's own dialog. A native chooser has no such child, which
    // ends in false here.
    auto *field = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QAbstractButton *accept = accept_button(chooser);
    if (!field || !accept || !QTest::qWaitForWindowActive(chooser, kChooserWaitMs))
        return false;
    field->setFocus();
    field->setText(folder);
    // The chooser takes in the typed text on its own time, so the click waits until it reports the
    // folder and has enabled the button.
    if (!QTest::qWaitFor([&] { return names_folder(chooser, folder) && accept->isEnabled(); }, kChooserWaitMs))
        return false;
    QTest::mouseClick(accept, Qt::LeftButton);
    // An accepted chooser hides itself; one still visible did not take the click.
    return !chooser->isVisible();
}

} // namespace

void answer_folder_chooser(const QString &folder, QString *caption)
{
    // `caption` is written later, from the event loop, so the string must still exist when the
    // chooser opens.
    on_next_modal(
        [folder, caption](QWidget *w) {
            auto *chooser = qobject_cast<QFileDialog *>(w);
            if (!chooser) {
                // Closed before QFAIL, which returns from this function; a window left open would
                // keep the program in its modal loop.
                w->close();
                QFAIL("the next modal window is no folder chooser");
            }
            if (caption)
                *caption = chooser->windowTitle();
            if (folder.isEmpty()) {
                chooser->reject();
                return;
            }
            const bool chosen = choose_folder(chooser, folder);
            // Also done before the check below, which returns on failure.
            if (!chosen)
                chooser->reject();
            QVERIFY2(chosen,
                     qPrintable(QStringLiteral("the folder chooser never named ") + folder
                                + QStringLiteral(", it names ") + chooser->selectedFiles().join(QLatin1Char(' '))));
        },
        kChooserWaitMs);
}

bool make_image(const QString &path, int w, int h, const char *format, int quality)
{
    QImage img(w, h, QImage::Format_RGB32);
    // The seed comes from the size alone, so the same width and height give the same pixels on
    // every run.
    QRandomGenerator rng(uint(w * 7919 + h));
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Brightness grows from 0 at the top left to 255 at the bottom right, and the noise
            // adds -20 to 19 before the clamp: 255 + 10 stays 255. max() avoids a division by zero
            // for an image one pixel wide or high.
            const int base = (x * 255 / std::max(1, w - 1) + y * 255 / std::max(1, h - 1)) / 2;
            const int n = int(rng.bounded(40)) - 20;
            const int v = std::clamp(base + n, 0, 255);
            line[x] = qRgb(v, 255 - v, (v * 3) & 255);
        }
    }
    return img.save(path, format, quality);
}

namespace {
// A Qt message handler is a plain function pointer and cannot capture, so its target is a global.
// The mutex is needed because messages may come from any thread.
std::mutex g_printedMutex;
QByteArray *g_printed = nullptr;
} // namespace

QByteArray printed_by(const std::function<void()> &run)
{
    QByteArray got;
    {
        std::lock_guard<std::mutex> lock(g_printedMutex);
        g_printed = &got;
    }
    const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
        std::lock_guard<std::mutex> lock(g_printedMutex);
        if (g_printed)
            *g_printed += m.toUtf8() + '\n';
    });
    QTemporaryFile err;
    if (!err.open())
        return "cannot capture stderr";
    // Text buffered earlier goes to the old stderr first. The flush after `run` likewise puts its
    // text in the file before descriptor 2 is switched back.
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(err.handle(), 2);
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    qInstallMessageHandler(before);
    // A message on another thread may still be inside the handler, so the target is cleared under
    // the lock before `got` goes away.
    std::lock_guard<std::mutex> lock(g_printedMutex);
    g_printed = nullptr;
    // Descriptor 2 shared its file position with `err`, so the position is at the end of what was
    // written. The result holds all Qt messages first and then the raw output, not their true
    // order in time.
    err.seek(0);
    return got + err.readAll();
}

void wait_reading_stage_idle()
{
    kepo::DecodePipeline &pipeline = kepo::DecodePipeline::instance();
    // The limit applies to reads under way. If one hangs, the function fails the test and returns
    // before wait_idle(), which is given no limit here.
    if (!QTest::qWaitFor([&] { return pipeline.stats().reading == 0; }, 20000)) {
        QTest::qFail("a read of the reading stage never came back", __FILE__, __LINE__);
        return;
    }
    pipeline.wait_idle();
}

QStringList descriptors_under(const QString &folder)
{
    // With the closing slash /tmp/a matches /tmp/a/x but neither /tmp/ab/x nor the folder itself.
    // The kernel reports resolved paths, so a `folder` reached through a symbolic link would match
    // nothing.
    const QString inside = QDir::cleanPath(folder) + QLatin1Char('/');
    QStringList open;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System also lists links whose target does not exist, such as descriptors on files
    // already deleted.
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.startsWith(inside))
            open << target;
    }
    return open;
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool write_file(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

bool show_listing(MainWindow &mw, const QString &folder)
{
    mw.setGeometry(10, 10, 400, 500);
    mw.show();
    mw.activateWindow();
    if (!QTest::qWaitForWindowActive(&mw))
        return false;
    path = folder;
    if (!list_folder(*mw.ui_widget, folder))
        return false;
    mw.ui_widget->listwidget->setFocus();
    return true;
}

bool wait_for_listing()
{
    return QTest::qWaitFor([] { return !QApplication::overrideCursor(); }, 30000);
}

bool list_folder(ui &u, const QString &folder)
{
    // The wait also succeeds when the listing ended in a notice, so the current path decides. It
    // is compared as text, so `folder` must be spelled as get_path() returns it.
    return u.image_dir_select(folder) && wait_for_listing() && get_path() == folder;
}

void leave_the_desktop()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Read again after the default was set, so it covers both a chosen and a defaulted offscreen
    // platform. Another choice, such as xcb, keeps the display and bus it needs.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            qunsetenv(v);
    for (const char *v : {"QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE"})
        qunsetenv(v);
}

void use_built_web_window_plugin() { kepo::set_web_window_plugin_dirs({QStringLiteral(KEPO_TEST_WEB_PLUGIN_DIR)}); }

QByteArray jpeg_claiming(QByteArray jpeg, quint16 w, quint16 h)
{
    // Looks for the baseline frame marker, so a progressive JPEG normally gives an empty result.
    // After the marker come two length bytes and one of precision, then the height and the width.
    // A width of 60000 is written as EA 60. The image data stays as it was and no longer fits the
    // claimed size.
    const int sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    if (sof < 0)
        return {};
    jpeg[sof + 5] = char(h >> 8);
    jpeg[sof + 6] = char(h & 0xff);
    jpeg[sof + 7] = char(w >> 8);
    jpeg[sof + 8] = char(w & 0xff);
    return jpeg;
}

QByteArray with_exif_orientation(const QByteArray &jpeg, int orientation)
{
    // A header of 8 bytes and an IFD with one entry. The 16-bit value lies at 18 and 19, so the
    // orientation goes into its low byte at 19.
    QByteArray tiff("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\0\0\0\0\0\0\0", 26);
    tiff[19] = char(orientation);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xFF\xE1");
    app1 += char((payload.size() + 2) >> 8);
    // The payload is 6 + 26 bytes and the length field counts itself, which gives 34.
    app1 += char((payload.size() + 2) & 0xFF);
    return jpeg.left(2) + app1 + payload + jpeg.mid(2);
}

} // namespace kepotest
