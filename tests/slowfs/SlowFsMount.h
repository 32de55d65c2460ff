#pragma once
// A folder seen through kepo_slowfs, the tests' own slow medium: a delay on
// every call, one link of a set bandwidth shared by every read, reads that
// can be held until released, counts of calls and bytes. The file system
// process is started and waited for by the constructor and ended, with its
// mount, by the destructor; a file still open on it then (the mount busy, as
// `fusermount -u` finds it) is reported to `busyAtEnd`. Qt Core only: the
// tests' support (support/SlowFs) and the benchmark both use it.
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kepotest {

class SlowFsMount
{
public:
    struct Options
    {
        double delayMs = 0;        // every call waits this long (a round trip)
        double bytesPerSecond = 0; // the link shared by every read and write; 0: unlimited
        double attrTimeout = 1.0;  // seconds the kernel keeps names and attributes
        bool directIo = false;     // reads reach the medium as the caller asks them (no readahead)
        bool writable = false;     // otherwise mounted read-only
        QString mountpoint;        // an existing folder to mount over; empty: one of its own
    };
    struct FileCount
    {
        qint64 reads = 0, bytes = 0;
        qint64 end = 0; // the farthest byte read, + 1
        qint64 opens = 0;
        int mostInFlight = 0; // the most requests to read it under way at once, held ones included
    };
    struct CallerCount
    {
        qint64 calls = 0;
        double ms = 0; // time spent inside them, delays and holds included
    };
    struct Stats
    {
        bool ok = false;
        qint64 calls = 0;
        int blocked = 0; // calls held right now
        QMap<QString, qint64> ops;
        QMap<QString, FileCount> files;    // by name relative to the mount
        QMap<qint64, CallerCount> callers; // by thread id (thread_id())
    };

    // Serves `source` at path(), cold, once the file system answers.
    // `busyAtEnd`, if set, gets error() when the destructor finds the mount busy.
    explicit SlowFsMount(const QString &source, std::function<void(const QString &)> busyAtEnd = {});
    SlowFsMount(const QString &source, const Options &options, std::function<void(const QString &)> busyAtEnd = {});
    ~SlowFsMount();
    SlowFsMount(const SlowFsMount &) = delete;
    SlowFsMount &operator=(const SlowFsMount &) = delete;

    bool mounted() const { return m_mounted; }
    // Why FUSE cannot be used here (the program not built, no usable
    // /dev/fuse, mounting refused); empty otherwise: a test skips then.
    QString skipReason() const { return m_skip; }
    // Why it failed otherwise.
    QString error() const { return m_error; }
    QString path() const { return m_mountpoint; }
    QString file(const QString &name) const { return m_mountpoint + QLatin1Char('/') + name; }
    qint64 pid() const; // of the file system process, 0 when none runs

    bool setDelay(double ms);
    bool setBandwidth(double bytesPerSecond);
    bool setDirectIo(bool on); // for files opened from now on
    // Holds reads of `name` (relative to the mount; "*": every file) until released.
    bool hang(const QString &name = QStringLiteral("*"));
    bool release(const QString &name = QStringLiteral("*"));
    // Holds every call at its start, as a share that stops answering.
    bool stall(bool on);
    // Waits until at least `count` calls are held.
    bool waitBlocked(int count, int timeoutMs = 10000);
    // Counts back to zero.
    bool reset();
    Stats stats();
    // One command of the control protocol (see kepo_slowfs.cpp); the lines
    // before its "ok" go to `lines`.
    bool command(const QString &line, QStringList *lines = nullptr);

    // Lets every held call go (they fail), unmounts, ends the process and
    // removes the mount point; true when nothing is left of either and the
    // mount was not busy (no file left open on it: error() says so). The
    // destructor does it too.
    bool unmount();

    // The kepo_slowfs program; empty where it was not built.
    static QString program();
    // The calling thread's id, as the file system counts callers.
    static qint64 thread_id();

private:
    struct Process;
    std::unique_ptr<Process> m_process;
    std::function<void(const QString &)> m_busyAtEnd;
    QString m_dir, m_mountpoint, m_socket, m_skip, m_error;
    bool m_mounted = false;
    bool m_busy = false;
    bool m_ownMountpoint = true;
};

} // namespace kepotest
