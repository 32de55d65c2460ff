/*
 * Starts a slow FUSE file system as a child process over a source folder, steers it through a Unix
 * socket, and takes it all down again. The constructor makes a temporary folder for the socket,
 * starts the program, waits for its ready line, and ends with a command exchange and a look at the
 * mount itself. Every setting, hold and count goes through command(), which opens a new connection
 * each time. Teardown sits in unmount(), which the destructor also runs, so it has to cope with a
 * constructor that stopped halfway. The mount table decides whether a mount exists, so a stuck
 * file system cannot block the answer.
 */
#include "slowfs/SlowFsMount.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace kepotest {

namespace {

// Whether something is mounted at `path`, read from the mount table, never
// from the mount itself (which may be holding every call).
bool mounted_at(const QString &path)
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The match is byte for byte, so the path must be absolute and free of a trailing slash, as
    // the table writes it.
    const QByteArray want = QFile::encodeName(path);
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        // Blanks and the like are written as octal escapes.
        QByteArray at = fields[4];
        // The backslash has to come last. A folder literally named a\040b is listed as a\134040b;
        // decoding \134 first would give a\040b, and the next step would turn that into a blank.
        at.replace("\\040", " ").replace("\\011", "\t").replace("\\012", "\n").replace("\\134", "\\");
        if (at == want)
            return true;
    }
    return false;
}

// Removes the mount the process left behind, lazily: a caller may still hold
// a file open on it.
void detach(const QString &mountpoint)
{
    if (!mounted_at(mountpoint))
        return;
    // Root can make the system call itself; other users need the fusermount3 helper.
    if (::geteuid() == 0)
        ::umount2(QFile::encodeName(mountpoint).constData(), MNT_DETACH);
    else
        QProcess::execute(QStringLiteral("fusermount3"), {"-u", "-z", "-q", mountpoint});
}

// Unmounts `mountpoint` as `fusermount -u` does: refused (busy) while a
// file on it is open.
bool unmount_now(const QString &mountpoint)
{
    // Without MNT_DETACH the kernel refuses while a file is open, and that refusal is what
    // unmount() reads as busy.
    if (::geteuid() == 0)
        return ::umount2(QFile::encodeName(mountpoint).constData(), 0) == 0;
    return QProcess::execute(QStringLiteral("fusermount3"), {"-u", "-q", mountpoint}) == 0;
}

} // namespace

// Defined here so that the header needs no QProcess.
struct SlowFsMount::Process
{
    QProcess process;
};

QString SlowFsMount::program()
{
    // The environment wins over the path set at build time; with neither, the result is empty and
    // the constructor skips.
    const QString fromEnv = qEnvironmentVariable("KEPO_SLOWFS");
    if (!fromEnv.isEmpty())
        return fromEnv;
#ifdef KEPO_SLOWFS_PROGRAM
    return QStringLiteral(KEPO_SLOWFS_PROGRAM);
#else
    return QString();
#endif
}

qint64 SlowFsMount::thread_id() { return qint64(::gettid()); }

SlowFsMount::SlowFsMount(const QString &source, std::function<void(const QString &)> busyAtEnd)
    : SlowFsMount(source, Options(), std::move(busyAtEnd))
{}

// Each early return leaves mounted() false with either the skip reason or the error set. Whatever
// was already made stays for unmount() to remove.
SlowFsMount::SlowFsMount(const QString &source, const Options &options, std::function<void(const QString &)> busyAtEnd)
    : m_busyAtEnd(std::move(busyAtEnd))
{
    const QString exe = program();
    if (exe.isEmpty() || !QFileInfo(exe).isExecutable()) {
        m_skip = QStringLiteral("kepo_slowfs was not built (libfuse3 missing)");
        return;
    }
    // mkdtemp writes the chosen name over the X's, so it needs this writable buffer, which is read
    // back afterwards.
    QByteArray tmpl = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kepo_slowfs.XXXXXX"));
    if (!::mkdtemp(tmpl.data())) {
        m_error = QStringLiteral("cannot make a temporary folder: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // Set only once the folder exists: unmount() takes a non-empty m_dir as the sign that there is
    // something to clean up.
    m_dir = QFile::decodeName(tmpl);
    m_ownMountpoint = options.mountpoint.isEmpty();
    m_mountpoint = m_ownMountpoint ? m_dir + QStringLiteral("/mnt")
                                   : QDir::cleanPath(QFileInfo(options.mountpoint).absoluteFilePath());
    m_socket = m_dir + QStringLiteral("/control");
    if (m_ownMountpoint ? !QDir().mkdir(m_mountpoint) : !QFileInfo(m_mountpoint).isDir()) {
        m_error = QStringLiteral("cannot make the mount point");
        return;
    }

    QStringList args{"--control",      m_socket,
                     "--delay-ms",     QString::number(options.delayMs),
                     "--bps",          QString::number(options.bytesPerSecond, 'f', 0),
                     "--attr-timeout", QString::number(options.attrTimeout),
                     "--parent",       QString::number(QCoreApplication::applicationPid())};
    if (options.directIo)
        args << "--direct-io";
    if (options.writable)
        args << "--writable";
    args << QFileInfo(source).absoluteFilePath() << m_mountpoint;

    m_process = std::make_unique<Process>();
    QProcess &p = m_process->process;
    // Standard output must carry only the ready line, and standard error is kept apart to explain
    // a failed start.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(exe, args);
    if (!p.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start ") + exe + QStringLiteral(": ") + p.errorString();
        return;
    }
    QElapsedTimer t;
    t.start();
    QByteArray out;
    // Output may arrive in pieces, so it is gathered before each test. The 100 ms slices let the
    // loop notice an early exit or the 30 s limit.
    while (!out.contains("ready\n") && p.state() == QProcess::Running && t.elapsed() < 30000) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    if (!out.contains("ready\n")) {
        if (p.state() == QProcess::Running) {
            m_error = QStringLiteral("kepo_slowfs did not get ready");
            return;
        }
        p.waitForFinished(5000);
        // Its first line says why (libfuse's own, where it has one).
        const QString said =
            QString::fromLocal8Bit(p.readAllStandardError()).trimmed().section(QLatin1Char('\n'), 0, 0);
        // Only a normal exit with code 77 counts as a skip; a crash or any other code is an error.
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 77)
            m_skip = QStringLiteral("FUSE cannot be used here: ") + said;
        else
            m_error = QStringLiteral("kepo_slowfs failed (status %1): %2").arg(p.exitCode()).arg(said);
        return;
    }
    // The first call on the mount is answered once the file system has
    // taken the kernel's greeting; the counts start after it.
    if (!command(QStringLiteral("ping")) || !mounted_at(m_mountpoint) || !QFileInfo(m_mountpoint).isDir() || !reset()) {
        // The checks stop at the first failure. reset() comes last so that the isDir() call on the
        // mount is not left in the counts.
        m_error = QStringLiteral("kepo_slowfs did not answer");
        return;
    }
    m_mounted = true;
}

SlowFsMount::~SlowFsMount()
{
    // A file left open on the medium is the caller's failure: the program
    // must let a card or a share be unmounted.
    const bool running = m_process && m_process->process.state() != QProcess::NotRunning;
    // `running` is read before unmount(), which ends the process. If the caller already unmounted
    // and found it busy, the process is gone by now and the callback is not called again.
    if (!unmount() && running && m_busy && m_busyAtEnd)
        m_busyAtEnd(m_error);
}

qint64 SlowFsMount::pid() const { return m_process ? qint64(m_process->process.processId()) : 0; }

// Works in three stages: an ordinary unmount that shows whether a file is open, the end of the
// process, then removal of the leftovers. The later stages run even when the first finds the mount
// busy.
bool SlowFsMount::unmount()
{
    m_mounted = false;
    if (m_process && m_process->process.state() != QProcess::NotRunning && mounted_at(m_mountpoint)) {
        // Every held call fails; the callers that met one close their files
        // as they see it, which takes them a moment.
        m_busy = false;
        // Must precede the unmount attempts: a caller stuck in a held call cannot close its file,
        // and the mount would stay busy.
        command(QStringLiteral("fail-held"));
        QElapsedTimer t;
        t.start();
        bool unmounted = unmount_now(m_mountpoint);
        while (!unmounted && t.elapsed() < 5000) {
            QThread::msleep(20);
            unmounted = unmount_now(m_mountpoint);
        }
        if (!unmounted) {
            // Remembered so that the result is false even after the mount has been detached by
            // force further down.
            m_busy = true;
            m_error = QStringLiteral("the medium could not be unmounted: busy, a file on it is still open");
        }
    }
    if (m_process) {
        QProcess &p = m_process->process;
        if (p.state() != QProcess::NotRunning) {
            // It lets every held call go, unmounts and ends.
            p.terminate();
            if (!p.waitForFinished(15000)) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    }
    if (!m_dir.isEmpty()) {
        detach(m_mountpoint);
        // Gives the mount up to 100 times 50 ms, about 5 s, to leave the table.
        for (int i = 0; i < 100 && mounted_at(m_mountpoint); ++i)
            QThread::msleep(50);
        if (mounted_at(m_mountpoint))
            return false;
        if (m_busy)
            return false;
        // Never a recursive removal: whatever is still seen there is the source.
        QFile::remove(m_socket);
        // A folder supplied by the caller is left in place. rmdir takes only empty folders, so the
        // mount point has to go before m_dir, its parent.
        if (m_ownMountpoint)
            QDir().rmdir(m_mountpoint);
        QDir().rmdir(m_dir);
    }
    return !m_process || m_process->process.state() == QProcess::NotRunning;
}

// Sends one line and reads until a last line of "ok" or one starting with "error". Only "ok" gives
// true. If the exchange itself fails, `lines` is left untouched.
bool SlowFsMount::command(const QString &line, QStringList *lines)
{
    if (m_socket.isEmpty())
        return false;
    sockaddr_un addr{};
    const QByteArray path = QFile::encodeName(m_socket);
    // One byte is kept for the terminating null, which the copy below includes.
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()) + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Long enough for the longest wait a command asks for.
    timeval tv{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    QByteArray reply;
    bool sent = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    const QByteArray request = line.toUtf8() + '\n';
    for (qsizetype at = 0; sent && at < request.size();) {
        // A send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, request.constData() + at, size_t(request.size() - at), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        sent = n > 0;
        at += n;
    }
    bool done = false;
    while (sent && !done) {
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // The receive timeout, an error and a connection closed early all end here, with `done`
        // still false.
        if (n <= 0)
            break;
        reply.append(chunk, int(n));
        if (!reply.endsWith('\n'))
            continue;
        // Searching from size - 2 skips the final newline. For "calls 3\nok\n", 11 bytes, it finds
        // the newline at 7, so the tail is "ok\n"; for "ok\n" alone it finds -1 and the tail is
        // the whole reply.
        const int last = reply.lastIndexOf('\n', reply.size() - 2);
        const QByteArray tail = reply.mid(last + 1);
        done = tail == "ok\n" || tail.startsWith("error");
    }
    ::close(fd);
    if (!done)
        return false;
    QList<QByteArray> got = reply.split('\n');
    got.removeLast(); // after the final newline
    const bool ok = got.last() == "ok";
    got.removeLast();
    if (lines) {
        lines->clear();
        for (const QByteArray &l : got)
            lines->append(QString::fromUtf8(l));
    }
    return ok;
}

bool SlowFsMount::setDelay(double ms) { return command(QStringLiteral("delay ") + QString::number(ms)); }

bool SlowFsMount::setBandwidth(double bytesPerSecond)
{
    // Fixed notation keeps large values in plain digits: 12500000 is sent as such, not as
    // 1.25e+07.
    return command(QStringLiteral("bps ") + QString::number(bytesPerSecond, 'f', 0));
}

bool SlowFsMount::setDirectIo(bool on)
{
    return command(on ? QStringLiteral("directio on") : QStringLiteral("directio off"));
}

bool SlowFsMount::hang(const QString &name) { return command(QStringLiteral("hang ") + name); }

bool SlowFsMount::release(const QString &name) { return command(QStringLiteral("release ") + name); }

bool SlowFsMount::stall(bool on) { return command(on ? QStringLiteral("stall on") : QStringLiteral("stall off")); }

bool SlowFsMount::waitBlocked(int count, int timeoutMs)
{
    // The wait happens in the file system process while command() blocks for the reply, so
    // timeoutMs must stay below the 120 s receive timeout there.
    return command(QStringLiteral("wait-blocked %1 %2").arg(count).arg(timeoutMs));
}

bool SlowFsMount::reset() { return command(QStringLiteral("reset")); }

// Lines of an unknown kind or word count are passed over. A failed command returns zeros with `ok`
// false, which tells it from a medium nobody has called.
SlowFsMount::Stats SlowFsMount::stats()
{
    Stats s;
    QStringList lines;
    if (!command(QStringLiteral("stats"), &lines))
        return s;
    for (const QString &l : lines) {
        const QStringList w = l.split(QLatin1Char(' '));
        if (w.size() == 2 && w[0] == QLatin1String("calls")) {
            s.calls = w[1].toLongLong();
        } else if (w.size() == 2 && w[0] == QLatin1String("blocked")) {
            s.blocked = w[1].toInt();
        } else if (w.size() == 3 && w[0] == QLatin1String("op")) {
            s.ops[w[1]] = w[2].toLongLong();
        } else if (w.size() >= 7 && w[0] == QLatin1String("file")) {
            // For "file 3 8192 8192 1 2 my clip.mkv", reads is 3, bytes and end are 8192, opens is
            // 1, mostInFlight is 2, and the name from word 6 on is "my clip.mkv".
            FileCount f;
            f.reads = w[1].toLongLong();
            f.bytes = w[2].toLongLong();
            f.end = w[3].toLongLong();
            f.opens = w[4].toLongLong();
            f.mostInFlight = w[5].toInt();
            // The name is the rest of the line, blanks included.
            s.files[l.section(QLatin1Char(' '), 6)] = f;
        } else if (w.size() == 4 && w[0] == QLatin1String("caller")) {
            // "caller 4211 12 35.5" gives thread 4211 twelve calls and 35.5 ms.
            s.callers[w[1].toLongLong()] = {w[2].toLongLong(), w[3].toDouble()};
        }
    }
    s.ok = true;
    return s;
}

} // namespace kepotest
