#pragma once
// Shared helpers of the test programs.
#include <QByteArray>
#include <QImage>
#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QTemporaryDir>
#include <QVector>
#include <QtTest>
#include <functional>
#include <memory>

class MainWindow;
class ui;

Q_DECLARE_METATYPE(QMessageBox::StandardButtons)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace kepotest {

// A temporary HOME with its own Desktop and its own XDG folders: the
// configuration, data, cache and state folders inside HOME (where Qt and the
// web engine would put them), the runtime folder beside it. Nothing the
// machine's own settings or an earlier test left there is seen. The previous
// variables come back on destruction.
class TempHome
{
public:
    explicit TempHome(bool withDesktop = true);
    ~TempHome();
    QString home() const { return m_dir.path(); }
    QString desktop() const { return m_dir.path() + QStringLiteral("/Desktop"); }
    QString tempFolder() const { return desktop() + QStringLiteral("/KEPO_Temp"); }

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
    struct Saved
    {
        const char *name;
        bool set;
        QByteArray value;
    };
    QVector<Saved> m_saved;
};

// What a box looked like when it was run.
struct BoxRecord
{
    QString title, text, informative, styleSheet;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton escape = QMessageBox::NoButton;
    Qt::TextFormat format = Qt::AutoText;
    QPoint pos;
    bool moved = false;
};

// Answers the program's boxes in order from `answers`; when they run out a
// box is answered as Escape would. Every box is recorded. `onBox`, if set,
// runs with the live box before it is answered.
class BoxScript
{
public:
    explicit BoxScript(QVector<QMessageBox::StandardButton> answers = {});
    ~BoxScript();
    QVector<BoxRecord> boxes;
    QVector<QMessageBox::StandardButton> answers;
    std::function<void(QMessageBox &)> onBox;
};

// Records the statuses the program tried to end the process with.
class ExitRecorder
{
public:
    ExitRecorder();
    ~ExitRecorder();
    QVector<int> statuses;
};

// Holds every background full decode (kepo::decode_full_async) until
// release(); then each decodes as `decode` says (decode_full by default).
// Destruction releases, waits for the running jobs and restores the decoder.
class DecodeGate
{
public:
    explicit DecodeGate(std::function<QImage(const QByteArray &)> decode = {});
    ~DecodeGate();
    void release();
    int calls() const; // decodes asked for so far
    // Waits for the released jobs and delivers their results.
    static void deliver();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Runs `act` on the first active modal widget that appears within `timeoutMs`.
void on_next_modal(std::function<void(QWidget *)> act, int timeoutMs = 5000);

// Answers the next folder chooser as a user does: once it has the keyboard,
// the full path of `folder` goes into its file name field and, once the
// chooser names that folder, its accept button is clicked. An empty `folder`
// cancels it. Wherever the chooser opens does not matter. `caption`, if set,
// receives its title. A chooser that never gets there fails the test and is
// cancelled, so the program goes on.
void answer_folder_chooser(const QString &folder, QString *caption = nullptr);

// Writes a photo-like (noisy) image of w x h; format "JPG" or "PNG".
bool make_image(const QString &path, int w, int h, const char *format = "PNG", int quality = 90);

// What `run` prints, from any thread: on stderr (fd 2, where libpng writes;
// a thread started meanwhile with a descriptor table of its own writes to
// the same place) and as Qt messages (where libjpeg's are sent).
QByteArray printed_by(const std::function<void()> &run);

// Waits until the reading stage has no read under way and nothing queued
// or decoding (a read that hangs must have been let go first); fails the
// test after 20 s.
void wait_reading_stage_idle();

// The files inside `folder` that this process holds a descriptor on (from
// /proc/self/fd); a reader that let go of every file leaves none.
QStringList descriptors_under(const QString &folder);

// Reads a whole file.
QByteArray read_file(const QString &path);
bool write_file(const QString &path, const QByteArray &data);
// `mw` at 10,10 400 x 500, shown and active, listing `folder` (which becomes
// the current folder), with the keyboard on its list.
bool show_listing(MainWindow &mw, const QString &folder);
// Waits until no listing is under way: its names are in the list, or its
// notice has been shown (the listing's wait cursor is gone); false after 30 s.
bool wait_for_listing();
// ui::image_dir_select of `folder`, waited for; false when it could not be read.
bool list_folder(ui &u, const QString &folder);
// A JPEG whose frame header is rewritten to claim w x h.
QByteArray jpeg_claiming(QByteArray jpeg, quint16 w, quint16 h);
// `jpeg` with an EXIF orientation (1 to 8) right after SOI.
QByteArray with_exif_orientation(const QByteArray &jpeg, int orientation);

// Before the application exists: the offscreen platform unless another is
// asked for. A test on the offscreen platform reaches no desktop: without the
// display, the session bus and the look settings of the user's session
// nothing can talk to it, nor autolaunch a bus through its X server.
void leave_the_desktop();

// The web page window comes from the plugin of the build tree.
void use_built_web_window_plugin();

} // namespace kepotest

// In a test function: fails when a descriptor is still open inside `folder`.
#define KEPO_VERIFY_NO_DESCRIPTOR_UNDER(folder)                                                                        \
    do {                                                                                                               \
        const QStringList kepoOpen = kepotest::descriptors_under(folder);                                              \
        QVERIFY2(kepoOpen.isEmpty(), qPrintable(QStringLiteral("still open: ") + kepoOpen.join(QLatin1Char(' '))));    \
    } while (false)

// Sets up the headless platform and a temporary HOME for the whole program
// before the application exists.
#define KEPO_TEST_MAIN(TestObject)                                                                                     \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        kepotest::leave_the_desktop();                                                                                 \
        kepotest::use_built_web_window_plugin();                                                                       \
        kepotest::TempHome processHome;                                                                                \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
