#include "pipeline/DecodePipeline.h"

#include "decode/EmbeddedPreview.h"
#include "files/RegularFile.h"
#include "pipeline/DecodeMailbox.h"

#include "concurrency/HelperPool.h"
#include "concurrency/StartThread.h"
#include "concurrency/UsableCpus.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace kepo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 kUnknown = -2; // header not read yet
constexpr qint64 kNothing = -1; // no readable image: the result is empty at once

// Above this a file is not held in memory: its decoder reads it as it goes.
constexpr qint64 kMaxFileInMemory = 256LL * 1024 * 1024;
// A lane whose reads go faster than this (an SSD, the page cache) reads two
// files at once and in larger pieces: there reading is not what the user
// waits for, and two readers keep the decoders fed.
constexpr double kFastBytesPerMs = 200.0 * 1000;
// Between two pieces a more wanted read can take over the lane; a slow
// medium's piece is small, so that the entry the user is on waits for at
// most one piece of another file.
constexpr qint64 kSlowPiece = 256 * 1024;
constexpr qint64 kFastPiece = 4 * 1024 * 1024;
// On a share past the head, pieces of the size of a FUSE share's request
// (128 KB), read from several lane threads at once: requests in flight
// keep the link busy where each takes a round trip. At most this many of a
// file at once (1 MB: 20 ms a call at 50 MB/s), at least two.
constexpr qint64 kSharePiece = 128 * 1024;
constexpr int kMostInFlight = 8;
// Files read ahead whose decode has not started: at most this much.
constexpr qint64 kReadAheadBytes = 128LL * 1024 * 1024;
// A read that has not come back for this long holds no place in its lane.
constexpr auto kStuck = std::chrono::seconds(1);
// A look at a file's stamp on a local disk takes well under this; on a
// share a round trip. Only a network or FUSE file system's looks are taken
// for slow ones: a loaded machine can make a local look slow now and then,
// and there the move still waits for its answer.
constexpr double kLocalCheckMs = 2.0;
// Threads a lane may have for its looks, hung ones included: one looks at a
// time, another takes over from a look that has not come back for kStuck.
constexpr int kLaneCheckers = 4;
// Threads a lane may have besides those held by reads that hang; the wanted
// read gets one in any case.
constexpr int kLaneThreads = 8;

enum class State { Queued, Reading, Probing, Running };

struct Entry
{
    std::shared_ptr<DecodeJob> job;
    int rank = 0;
    long order = 0; // arrival, so that equal ranks keep it
    qint64 bytes = kUnknown;
    State state = State::Queued;
    bool read = true; // its file is read (or it needs no reading): it may be decoded
    int lane = -1;    // reading lane; -1 while its folder's device is being found
};

int thread_count()
{
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("KEPO_DECODE_THREADS", &ok);
    if (ok && wanted > 0)
        return std::min(wanted, 256);
    // The GUI thread keeps a CPU of its own: those the process may use, not
    // the machine's (QThread::idealThreadCount counts these on Qt 5).
    return std::max(1, usable_cpus() - 1);
}

QByteArray folder_of(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray("./") : path.left(slash + 1);
}

FileStamp fstamp(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? FileStamp::of(st) : FileStamp();
}

double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// What the kernel reads ahead on the device, in KiB; large when unknown.
qint64 read_ahead_kib(dev_t dev)
{
    QFile f(QStringLiteral("/sys/class/bdi/%1:%2/read_ahead_kb").arg(major(dev)).arg(minor(dev)));
    if (!f.open(QIODevice::ReadOnly))
        return LLONG_MAX;
    bool ok = false;
    const qint64 kib = f.readAll().trimmed().toLongLong(&ok);
    return ok ? kib : LLONG_MAX;
}

// The mount `folder` is on: its device and the kernel's id of the mount (0
// where the kernel tells none). Ids that are never given again where the
// kernel has them (Linux 6.8), else those of the mounts there are now.
struct Mount
{
    dev_t dev = 0;
    quint64 id = 0;
};
Mount mount_of(const QByteArray &folder)
{
#ifndef STATX_MNT_ID_UNIQUE
    constexpr unsigned STATX_MNT_ID_UNIQUE = 0x4000U;
#endif
    struct statx sx;
    if (::statx(AT_FDCWD, folder.constData(), 0, STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &sx) != 0)
        return Mount();
    Mount m;
    m.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    if (sx.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE))
        m.id = quint64(sx.stx_mnt_id);
    return m;
}

// A network or FUSE file system (a share, sshfs, a desktop's mounts), where
// a look at a file may take a round trip; a local one answers from memory.
bool remote_file_system(const QByteArray &folder)
{
    struct statfs fs;
    if (::statfs(folder.constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case FUSE_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case V9FS_MAGIC:
    case AFS_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC: return true;
    default: return false;
    }
}

bool is_png_file(int fd)
{
    static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    char head[8];
    const qint64 got = ByteSource::pread_at(fd, head, sizeof head, 0);
    return got == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0;
}

// What one step of a read came to.
enum class Step { Piece, Done, Nothing, Large, Changed };

} // namespace

struct DecodePipeline::Shared
{
    struct LaneState
    {
        Lane pub;
        // The kernel reads ahead more than a piece on this device (a disk's
        // megabytes; a share's FUSE link keeps it small).
        bool bigReadAhead = true;
        bool remote = false;           // a network or FUSE file system
        double pieceMs = 0.0;          // a share's piece alone, the fastest lately: a round trip and its bytes
        double windowBytesPerMs = 0.0; // a share's pieces while some were out, mostly the latest
        int threads = 0, idle = 0;
        std::multiset<Clock::time_point> active; // when each read under way began its piece
        std::vector<std::shared_ptr<DecodeJob>> checks;
        std::multiset<Clock::time_point> asked;   // looks not answered yet
        std::multiset<Clock::time_point> looking; // when each look under way began
        int checkers = 0;
        double checkMs = 0.0; // the slowest look lately, fading; 0 until one was made
    };

    mutable std::mutex mutex;
    std::condition_variable wake;      // work, a worker or memory became free
    std::condition_variable readWake;  // a read may start
    std::condition_variable checkWake; // a check was asked for or answered
    std::vector<Entry> entries;        // queued, being read, probed or running
    int threads = 1;                   // wanted
    int made = 0;                      // running
    int running = 0, probing = 0;
    int posting = 0; // finished jobs on their way to a mailbox
    qint64 inFlight = 0;
    qint64 budget = kInFlightBudget;
    long seq = 0;
    bool closed = false; // the application is going: nothing new starts
    Stats stats;
    double previewMs = 0.0;

    std::vector<std::unique_ptr<LaneState>> lanes;
    // A lane is a mount's: a device number freed by an unmount is given to
    // the next mount, which is another medium.
    std::map<std::pair<dev_t, quint64>, int> laneOfMount;
    std::map<QByteArray, int> laneOfFolder;
    std::set<QByteArray> finding; // folders whose device is being found
    std::vector<std::shared_ptr<DecodeJob>> unroutedChecks;
    std::vector<QByteArray> garbage; // files read and dropped, freed by a lane thread
    std::vector<int> unclosed;       // descriptors of reads set aside and dropped, closed by a lane thread
    int closing = 0;                 // lane threads closing them now
    // Files a lane thread is reading now, outside the lock. Another read of
    // one waits for it: on a share, a read that hangs holds the file's pages
    // locked in the kernel, and a second reader there could never be killed,
    // nor the process end.
    std::multiset<QByteArray> inRead;
    StandInReader standIn;
    ReadHook readHook;

    std::vector<Entry>::iterator find(const DecodeJob *job)
    {
        return std::find_if(entries.begin(), entries.end(), [job](const Entry &e) { return e.job.get() == job; });
    }

    // Queued entries in the order they are served.
    std::vector<Entry *> queued_in_order()
    {
        std::vector<Entry *> q;
        for (Entry &e : entries) {
            if (e.state == State::Queued)
                q.push_back(&e);
        }
        std::sort(q.begin(), q.end(), [](const Entry *a, const Entry *b) {
            return a->rank != b->rank ? a->rank < b->rank : a->order < b->order;
        });
        return q;
    }

    bool fits(qint64 bytes, int decodes, qint64 held) const
    {
        return bytes < 0 || decodes == 0 || held + bytes <= budget;
    }

    // The next thing for a free worker: a header to read, or a decode that
    // fits. A decode that does not fit holds back every one ranked after it,
    // so that the wanted one gets the memory as soon as it is free.
    Entry *pick(bool *probe)
    {
        if (closed)
            return nullptr;
        bool blocked = false;
        for (Entry *e : queued_in_order()) {
            if (!e->read)
                continue;
            if (e->bytes == kUnknown) {
                *probe = true;
                return e;
            }
            if (blocked)
                continue;
            if (fits(e->bytes, running, inFlight)) {
                *probe = false;
                return e;
            }
            blocked = true;
        }
        return nullptr;
    }

    // Stops running decodes ranked after the most wanted queued jobs until
    // these can start.
    void make_way()
    {
        for (Entry *q : queued_in_order()) {
            if (q->rank > 0)
                break;
            if (!q->read)
                continue; // nothing to decode yet
            for (;;) {
                int decodes = 0;
                qint64 held = 0;
                Entry *victim = nullptr;
                for (Entry &e : entries) {
                    if (e.state != State::Running || e.job->stop.load())
                        continue;
                    ++decodes;
                    held += std::max<qint64>(0, e.bytes);
                    if (e.rank > q->rank && (!victim || e.rank > victim->rank))
                        victim = &e;
                }
                // A header read ends within a millisecond or so; it is worth no stop.
                const bool workerFree = made - decodes > 0 || probing > 0;
                if ((workerFree && fits(q->bytes == kUnknown ? kNothing : q->bytes, decodes, held)) || !victim)
                    break;
                victim->job->stop.store(true);
            }
        }
    }

    // Makes the workers not made yet. A refused thread (a process or cgroup
    // limit) leaves fewer; with none at all the next schedule tries again.
    void start_workers()
    {
        while (made < threads) {
            if (!start_thread([this] { work(); }))
                break;
            ++made;
        }
    }

    void drop(std::vector<Entry>::iterator it)
    {
        let_go(*it);
        entries.erase(it);
        ++stats.dropped;
    }

    // A file read ahead and no longer wanted is let go of by a lane
    // thread: megabytes freed on the GUI thread would hold up its move, and
    // so would the close of a share's file (a round trip). A read set aside
    // holds its descriptor, which would keep the medium from being unmounted.
    void let_go(Entry &e)
    {
        // A read or a look at the header under way has the bytes in use.
        if (e.state == State::Reading || e.state == State::Probing)
            return;
        if (e.job->fd < 0 && e.job->bytes.isEmpty())
            return;
        if (e.job->fd >= 0)
            unclosed.push_back(e.job->fd);
        e.job->fd = -1;
        if (!e.job->bytes.isEmpty())
            garbage.push_back(std::move(e.job->bytes));
        e.job->bytes = QByteArray();
        readWake.notify_all();
    }

    // ---- The reading stage ----

    // The lane of `folder`'s device; -1 while it is being found, on a
    // thread of its own (a share that does not answer holds only that one).
    int lane_for(const QByteArray &folder)
    {
        auto it = laneOfFolder.find(folder);
        if (it != laneOfFolder.end())
            return it->second;
        if (finding.insert(folder).second) {
            const bool started = start_thread([this, folder] {
                const Mount mount = mount_of(folder);
                const bool big = read_ahead_kib(mount.dev) > 2 * kSlowPiece / 1024;
                const bool remote = remote_file_system(folder);
                std::lock_guard<std::mutex> lock(mutex);
                routed(folder, mount, big, remote);
            });
            if (!started) {
                // No thread to be had (a process limit): the lane of no known device.
                routed(folder, Mount(), true, false);
                return laneOfFolder[folder];
            }
        }
        return -1;
    }

    void routed(const QByteArray &folder, const Mount &mount, bool bigReadAhead, bool remote)
    {
        auto d = laneOfMount.find({mount.dev, mount.id});
        int lane;
        if (d != laneOfMount.end()) {
            lane = d->second;
        } else {
            lane = int(lanes.size());
            lanes.push_back(std::make_unique<LaneState>());
            lanes.back()->bigReadAhead = bigReadAhead;
            lanes.back()->remote = remote;
            lanes.back()->pub.remote = remote;
            laneOfMount[{mount.dev, mount.id}] = lane;
        }
        laneOfFolder[folder] = lane;
        finding.erase(folder);
        for (Entry &e : entries) {
            if (!e.read && e.lane < 0 && folder_of(e.job->path) == folder)
                e.lane = lane;
        }
        for (auto c = unroutedChecks.begin(); c != unroutedChecks.end();) {
            if (folder_of((*c)->path) == folder) {
                ask_check(lane, *c);
                c = unroutedChecks.erase(c);
            } else {
                ++c;
            }
        }
        start_reads();
    }

    int live_reads(const LaneState &l, Clock::time_point now) const
    {
        int n = 0;
        for (const Clock::time_point &t : l.active)
            n += now - t < kStuck ? 1 : 0;
        return n;
    }

    // The next read of `lane`: the most wanted file not read yet. The
    // wanted one (rank 0 or less) always starts; one ahead only while the
    // lane has room and the files read ahead wait for no more than the
    // workers will soon take.
    Entry *pick_read(int lane)
    {
        if (closed)
            return nullptr;
        Entry *best = nullptr, *queued = nullptr;
        int busy = INT_MAX; // the most wanted read under way with nothing more to ask for now
        const auto before = [](const Entry *a, const Entry *b) {
            return !b || a->rank < b->rank || (a->rank == b->rank && a->order < b->order);
        };
        for (Entry &e : entries) {
            if (e.lane != lane || e.read)
                continue;
            // A share's file under way takes more of its pieces while its window has room.
            const bool more = e.state == State::Reading && more_pieces(lane, *e.job);
            if (e.state == State::Reading && !more)
                busy = std::min(busy, e.rank);
            if (!more && (e.state != State::Queued || inRead.count(e.job->path) > 0))
                continue;
            if (before(&e, best))
                best = &e;
            if (!more && before(&e, queued))
                queued = &e;
        }
        if (best && best->state == State::Reading) {
            // Nothing of a file is asked for while a more wanted one is
            // under way: the link is the wanted file's.
            if (busy < best->rank)
                return nullptr;
            // Near the end of a file read ahead, the next file's open and
            // head go out first, so that they come back while its last
            // pieces do; the wanted file has the link to itself.
            return best->rank > 0 && queued && in_tail(lane, *best->job) && may_start(lane) ? queued : best;
        }
        if (!best || best->rank <= 0)
            return best;
        return may_start(lane) ? best : nullptr;
    }

    // A share's file left with no more to ask for than the link carries
    // while a file is opened and its head read.
    bool in_tail(int lane, const DecodeJob &j) const
    {
        return j.window && double(j.bytes.size() - j.askedTo) <= j.headMs * lanes[size_t(lane)]->windowBytesPerMs;
    }

    // Whether a read ahead may start: the lane has room (a file in its
    // tail leaves it), and the files read ahead wait for no more than the
    // workers will soon take.
    bool may_start(int lane) const
    {
        const LaneState &l = *lanes[size_t(lane)];
        int tails = 0;
        for (const Entry &e : entries) {
            if (e.lane == lane && e.state == State::Reading && in_tail(lane, *e.job))
                tails += e.job->requests;
        }
        if (live_reads(l, Clock::now()) - tails >= l.pub.width)
            return false;
        int waiting = 0;
        qint64 held = 0;
        for (const Entry &e : entries) {
            // A read under way is its thread's alone; it counts once done.
            if (e.state == State::Running || e.state == State::Reading)
                continue;
            if (e.read && e.job->bytesIn.load())
                ++waiting;
            held += e.job->bytes.size();
        }
        // From a fast medium a read takes a few milliseconds: two files
        // waiting keep the workers fed. From a slow one each free worker
        // should find a file read.
        const int most = l.pub.width > 1 ? 2 : std::max(2, threads);
        return waiting < most && held <= kReadAheadBytes;
    }

    // Pieces of a share's file asked for at once: its round trip's worth of
    // the link's bytes and one more, within the bounds.
    int in_flight(const LaneState &l) const
    {
        if (l.pieceMs <= 0.0 || l.windowBytesPerMs <= 0.0)
            return kMostInFlight;
        // Two more: one coming in while another is asked for, and the link's
        // speed measured with the pieces out is at most what it could give.
        const double trip = l.pieceMs * l.windowBytesPerMs / double(kSharePiece);
        return std::clamp(int(std::ceil(trip)) + 2, 2, kMostInFlight);
    }

    // Whether a share's file under way may have another piece asked for.
    bool more_pieces(int lane, const DecodeJob &job) const
    {
        return job.window && !job.stop.load() && !job.broken && job.askedTo < job.bytes.size()
               && job.requests < in_flight(*lanes[size_t(lane)]);
    }

    // Wakes the lanes, with threads more where reads may start and every
    // thread of its lane is busy (maybe hung on a share that stopped
    // answering): a hung read holds only its own thread. A share's file
    // under way has as many as its pieces in flight.
    void start_reads()
    {
        const auto now = Clock::now();
        for (size_t i = 0; i < lanes.size(); ++i) {
            LaneState &l = *lanes[i];
            const Entry *next = pick_read(int(i));
            if (!next)
                continue;
            const int wanted = next->job->window ? in_flight(l) - next->job->requests : 1;
            const int hung = int(l.active.size()) - live_reads(l, now);
            for (int made = 0; made < wanted - l.idle; ++made) {
                if (l.threads - hung >= kLaneThreads && (next->rank > 0 || made > 0))
                    break;
                // Refused (a process limit): the lane's threads there are go on, or the next wake tries again.
                if (!start_thread([this, i] { read_lane(int(i)); }))
                    break;
                ++l.threads;
            }
        }
        readWake.notify_all();
    }

    // One piece of a share's file, outside the lock, into its place in the
    // file's bytes: pieces come back in any order.
    static bool read_piece(int fd, char *to, const QByteArray &path, qint64 at, qint64 n, const ReadHook &hook)
    {
        if (hook)
            hook(path, at, n);
        for (qint64 done = 0; done < n;) {
            const qint64 got = ByteSource::pread_at(fd, to + done, n - done, at + done);
            if (got <= 0)
                return false;
            done += got;
        }
        return true;
    }

    // A piece of a share's file whose window has room: asked for by this
    // thread while others are out. The last one back settles the read: done,
    // failed, or set aside with the window open, to go on from where it is.
    void read_window_piece(std::unique_lock<std::mutex> &lock, int lane, Entry *e)
    {
        LaneState &l = *lanes[size_t(lane)];
        std::shared_ptr<DecodeJob> job = e->job;
        const qint64 at = job->askedTo;
        const qint64 n = std::min(kSharePiece, qint64(job->bytes.size()) - at);
        job->askedTo += n;
        if (job->requests++ == 0) {
            job->windowSince = Clock::now();
            job->windowFrom = at;
        }
        e->state = State::Reading;
        const auto mark = l.active.insert(Clock::now());
        const auto reading = inRead.insert(job->path);
        ++stats.reading;
        const ReadHook hook = readHook;
        const int fd = job->fd;
        char *to = job->base + at;
        lock.unlock();

        const auto t0 = Clock::now();
        const bool ok = read_piece(fd, to, job->path, at, n, hook);
        const double ms = ms_between(t0, Clock::now());

        lock.lock();
        l.active.erase(mark);
        inRead.erase(reading);
        --stats.reading;
        --job->requests;
        if (ok) {
            l.pieceMs = l.pieceMs == 0.0 ? ms : std::min(ms, 0.9 * l.pieceMs + 0.1 * ms);
            job->readBytes += n;
            job->early[at] = n;
            while (!job->early.empty() && job->early.begin()->first == job->readAt) {
                job->readAt += job->early.begin()->second;
                job->early.erase(job->early.begin());
            }
        } else {
            job->broken = true;
        }
        wake.notify_all();
        if (job->requests > 0) {
            start_reads();
            return; // the others are still out; the last one back settles it
        }
        const double outMs = ms_between(job->windowSince, Clock::now());
        job->readMs += outMs;
        if (outMs > 0 && job->askedTo - job->windowFrom >= 4 * kSharePiece) {
            const double rate = double(job->askedTo - job->windowFrom) / outMs;
            l.windowBytesPerMs = l.windowBytesPerMs == 0.0 ? rate : 0.3 * l.windowBytesPerMs + 0.7 * rate;
        }
        auto it = find(job.get());
        const bool gone = it == entries.end() || job->stop.load();
        const bool whole = job->readAt == job->bytes.size();
        Step step = Step::Piece;
        if (!gone && (job->broken || whole)) {
            // The file as it is now, looked at outside the lock; nobody
            // else touches the read meanwhile (nothing more to ask for).
            lock.unlock();
            const bool same = fstamp(fd) == job->stamp;
            lock.lock();
            step = !same ? Step::Changed : job->broken ? Step::Nothing : Step::Done;
            it = find(job.get());
        }
        settle(lane, it, job, step);
    }

    // One step of a read, outside the lock: the open (and the first piece,
    // the head), or the next piece. Only the lane thread holding the read
    // touches the job's descriptor and bytes meanwhile.
    Step read_step(DecodeJob &job, qint64 piece, bool ownReadAhead, bool share, double bytesPerMs, const ReadHook &hook,
                   const StandInReader &standInReader, QImage *standIn, QSize *standInSize)
    {
        const auto t0 = Clock::now();
        if (job.fd < 0) {
            if (hook)
                hook(job.path, 0, 0);
            job.fd = open_regular_file(job.path);
            if (job.fd < 0)
                return Step::Nothing;
            const FileStamp stamp = fstamp(job.fd);
            if (job.stamp.ok && stamp != job.stamp)
                return Step::Changed;
            job.stamp = stamp;
            if (stamp.size > kMaxFileInMemory)
                return Step::Large;
            // From a fast medium a PNG is read by its decoder as it goes,
            // which then holds its rows, never the whole file.
            if (bytesPerMs >= kFastBytesPerMs && is_png_file(job.fd))
                return Step::Large;
            // On a slow disk the kernel's read-ahead (megabytes) would go
            // on filling the link with a file set aside or passed by, ahead
            // of the file now wanted: the lane reads what it asks for.
            if (ownReadAhead || share)
                ::posix_fadvise(job.fd, 0, 0, POSIX_FADV_RANDOM);
            job.bytes = QByteArray(int(stamp.size), Qt::Uninitialized);
            job.readAt = 0;
            piece = kHeadBytes;
        }
        const qint64 size = job.bytes.size();
        const qint64 n = std::min(piece, size - job.readAt);
        if (n > 0) {
            if (hook)
                hook(job.path, job.readAt, n);
            // The next piece is asked for meanwhile (a slow link's round
            // trips overlap), never more: a file set aside or passed by
            // leaves at most that on the link.
            if (ownReadAhead && job.readAt + n < size)
                ::posix_fadvise(job.fd, off_t(job.readAt + n), off_t(std::min(piece, size - job.readAt - n)),
                                POSIX_FADV_WILLNEED);
            const qint64 got = ByteSource::pread_at(job.fd, job.bytes.data() + job.readAt, n, job.readAt);
            if (got <= 0)
                return fstamp(job.fd) != job.stamp ? Step::Changed : Step::Nothing;
            job.readAt += got;
            job.readBytes += got;
        }
        // A camera's JPEG whose embedded preview serves: that image's bytes
        // are all the preview needs of the rest.
        if (job.readAt == std::min(size, kHeadBytes) && job.readAt < size && job.kind == DecodeJob::Kind::Preview
            && read_parts(job, hook)) {
            job.readMs += ms_between(t0, Clock::now());
            job.parts = true;
            job.readAt = size;
            return fstamp(job.fd) != job.stamp ? Step::Changed : Step::Done;
        }
        job.readMs += ms_between(t0, Clock::now());
        // A file that will take long to read shows its embedded image meanwhile.
        if (job.readAt == std::min(size, kHeadBytes) && standInReader && job.kind == DecodeJob::Kind::Preview
            && bytesPerMs > 0 && double(size - job.readAt) / bytesPerMs > kStandInAfterMs) {
            const QByteArray head(job.bytes.constData(), int(job.readAt));
            *standIn = standInReader(head, size);
            if (!standIn->isNull())
                *standInSize = header_size(ImageInput::head(head));
        }
        if (job.readAt < size)
            return Step::Piece;
        return fstamp(job.fd) != job.stamp ? Step::Changed : Step::Done;
    }

    // Reads the parts of a JPEG its embedded preview needs, past the head
    // in `job.bytes`; each part once.
    static bool read_parts(DecodeJob &job, const ReadHook &hook)
    {
        std::vector<std::pair<qint64, qint64>> in{{0, job.readAt}};
        const auto fill = [&](qint64 offset, qint64 length) {
            for (const auto &[at, n] : in) {
                if (offset >= at && offset + length <= at + n)
                    return true;
            }
            if (hook)
                hook(job.path, offset, length);
            for (qint64 done = 0; done < length;) {
                const qint64 got =
                    ByteSource::pread_at(job.fd, job.bytes.data() + offset + done, length - done, offset + done);
                if (got <= 0)
                    return false;
                done += got;
                job.readBytes += got;
            }
            in.emplace_back(offset, length);
            return true;
        };
        return job.bytes.startsWith("\xFF\xD8")
               && read_preview_parts(&job.bytes, job.readAt, fill, job.dpr, job.height, &job.stop);
    }

    void read_lane(int lane)
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (!garbage.empty() || !unclosed.empty()) {
                std::vector<QByteArray> freed;
                freed.swap(garbage);
                std::vector<int> fds;
                fds.swap(unclosed);
                ++closing;
                lock.unlock();
                freed.clear();
                for (const int fd : fds)
                    ::close(fd);
                lock.lock();
                --closing;
                wake.notify_all();
                continue;
            }
            Entry *e = pick_read(lane);
            if (!e) {
                ++lanes[size_t(lane)]->idle;
                readWake.wait(lock);
                --lanes[size_t(lane)]->idle;
                continue;
            }
            if (e->job->window) {
                read_window_piece(lock, lane, e);
                continue;
            }
            LaneState &l = *lanes[size_t(lane)];
            std::shared_ptr<DecodeJob> job = e->job;
            e->state = State::Reading;
            const auto began = Clock::now();
            const auto mark = l.active.insert(began);
            const auto reading = inRead.insert(job->path);
            ++stats.reading;
            const ReadHook hook = readHook;
            const StandInReader reader = standIn;
            const double bytesPerMs = l.pub.bytesPerMs;
            const qint64 piece = l.pub.width > 1 ? kFastPiece : kSlowPiece;
            lock.unlock();

            QImage standInImage;
            QSize standInSize;
            const bool ownReadAhead = piece == kSlowPiece && l.bigReadAhead;
            // A share's pieces are asked for by several threads: the kernel reads ahead of none.
            const bool share = l.remote && piece == kSlowPiece;
            const Step step =
                read_step(*job, piece, ownReadAhead, share, bytesPerMs, hook, reader, &standInImage, &standInSize);
            if (!standInImage.isNull() && job->mailbox) {
                auto shown = std::make_shared<DecodeJob>();
                shown->kind = DecodeJob::Kind::StandIn;
                shown->path = job->path;
                shown->dpr = job->dpr;
                shown->height = job->height;
                shown->preview.image = standInImage;
                shown->preview.fullSize = standInSize.isEmpty() ? standInImage.size() : standInSize;
                job->mailbox->post(std::move(shown));
            }

            lock.lock();
            l.active.erase(mark);
            inRead.erase(reading);
            --stats.reading;
            wake.notify_all();
            settle(lane, find(job.get()), job, step);
        }
    }

    // The read of `job` after a step (or a window's last piece): its file
    // closed once read, failed or dropped; read, it may be decoded.
    void settle(int lane, std::vector<Entry>::iterator it, const std::shared_ptr<DecodeJob> &job, Step step)
    {
        LaneState &l = *lanes[size_t(lane)];
        {
            // Closed by a lane thread outside the lock: on a share a close is a round trip.
            const bool finished = step != Step::Piece;
            if (finished && job->fd >= 0) {
                unclosed.push_back(job->fd);
                job->fd = -1;
            }
            if (it == entries.end() || job->stop.load()) {
                // Dropped or stopped meanwhile: the bytes go, and a stopped
                // job is handed on as it is.
                if (job->fd >= 0) {
                    unclosed.push_back(job->fd);
                    job->fd = -1;
                }
                job->bytes = QByteArray();
                job->base = nullptr;
                if (it != entries.end()) {
                    it->state = State::Queued;
                    it->read = true;
                    it->bytes = kNothing;
                    wake.notify_all();
                }
                start_reads();
                return;
            }
            switch (step) {
            case Step::Piece:
                it->state = State::Queued;
                // On a share the rest comes in pieces asked for together.
                if (l.remote && l.pub.width == 1 && !job->window) {
                    job->window = true;
                    job->headMs = job->readMs;
                    job->askedTo = job->readAt;
                    job->base = job->bytes.data();
                }
                break;
            case Step::Done:
                ++l.pub.reads;
                ++stats.reads;
                if (job->readBytes >= kHeadBytes && job->readMs > 0) {
                    const double rate = double(job->readBytes) / job->readMs;
                    // Mostly the latest: the page cache makes a device
                    // fast for one file and slow for the next.
                    l.pub.bytesPerMs = l.pub.bytesPerMs == 0.0 ? rate : 0.3 * l.pub.bytesPerMs + 0.7 * rate;
                    l.pub.width = l.pub.bytesPerMs >= kFastBytesPerMs ? 2 : 1;
                }
                it->state = State::Queued;
                it->read = true;
                job->bytesIn.store(true);
                break;
            case Step::Large: // its decoder reads it
                it->state = State::Queued;
                it->read = true;
                break;
            case Step::Changed: job->changed = true; [[fallthrough]];
            case Step::Nothing:
                job->bytes = QByteArray();
                job->base = nullptr;
                if (!job->changed)
                    job->stamp = FileStamp();
                it->state = State::Queued;
                it->read = true;
                it->bytes = kNothing;
                job->bytesIn.store(true);
                break;
            }
            if (step == Step::Piece) {
                const int rank = it->rank;
                const bool moreWanted = std::any_of(entries.begin(), entries.end(), [&](const Entry &o) {
                    return o.lane == lane && !o.read && o.job != job && o.rank < rank;
                });
                if (moreWanted) {
                    ++l.pub.setAside;
                    ++stats.setAside;
                }
            } else {
                make_way();
                wake.notify_all();
            }
            start_reads();
        }
    }

    // Looks given up on before they were made (a move passed by) go
    // unmade: a held key over a share leaves no round trips behind it.
    static void drop_given_up(LaneState &l)
    {
        for (auto c = l.checks.begin(); c != l.checks.end();) {
            if ((*c)->stop.load()) {
                l.asked.erase((*c)->askedAt);
                c = l.checks.erase(c);
            } else {
                ++c;
            }
        }
    }

    void ask_check(int lane, const std::shared_ptr<DecodeJob> &job)
    {
        LaneState &l = *lanes[size_t(lane)];
        drop_given_up(l);
        l.checks.push_back(job);
        job->askedAt = l.asked.insert(Clock::now());
        // A thread waits by every one looking, to take over should its look hang.
        if (l.checkers == int(l.looking.size()) && l.checkers < kLaneCheckers) {
            // Refused (a process limit): the look waits for a thread of the lane, or the next one asked for.
            if (start_thread([this, lane] { check_lane(lane); }))
                ++l.checkers;
        }
        checkWake.notify_all();
    }

    // Looks at the files of ready previews, apart from the reads: a stat
    // comes back at once where a read may take a while. One look at a time,
    // the next once it is back; a look that has not come back for kStuck (a
    // share that stopped answering) holds only its own thread.
    void check_lane(int lane)
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            LaneState &l = *lanes[size_t(lane)];
            drop_given_up(l);
            if (l.checks.empty()) {
                checkWake.wait(lock);
                continue;
            }
            if (!l.looking.empty() && Clock::now() - *l.looking.rbegin() < kStuck) {
                checkWake.wait_until(lock, *l.looking.rbegin() + kStuck);
                continue;
            }
            std::shared_ptr<DecodeJob> job = l.checks.front();
            l.checks.erase(l.checks.begin());
            const auto mark = l.looking.insert(Clock::now());
            ++posting;
            lock.unlock();
            const auto t0 = Clock::now();
            const FileStamp now = FileStamp::of(job->path);
            const double ms = ms_between(t0, Clock::now());
            lock.lock();
            l.looking.erase(mark);
            // A slow look counts at once and long: a share's kernel cache
            // answers most looks at once and the others take a round trip.
            l.checkMs = std::max(ms, 0.9 * l.checkMs);
            l.asked.erase(job->askedAt);
            job->now = now;
            job->checked = true;
            checkWake.notify_all();
            post(lock, std::move(job));
        }
    }

    // Hands a finished job (counted in `posting`) to its mailbox, outside
    // the pipeline's lock: the mailbox takes its own.
    void post(std::unique_lock<std::mutex> &lock, std::shared_ptr<DecodeJob> job)
    {
        std::shared_ptr<DecodeMailbox> mailbox = job->mailbox;
        lock.unlock();
        if (mailbox)
            mailbox->post(std::move(job));
        mailbox.reset();
        lock.lock();
        --posting;
        wake.notify_all();
    }

    // ---- The workers ----

    void work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            bool probe = false;
            Entry *e = nullptr;
            while (!(e = pick(&probe)))
                wake.wait(lock);
            std::shared_ptr<DecodeJob> job = e->job;
            const bool inMemory = job->bytesIn.load();

            if (probe) {
                e->state = State::Probing;
                ++probing;
                lock.unlock();
                qint64 bytes;
                if (job->kind == DecodeJob::Kind::Preview)
                    bytes = preview_decode_bytes(inMemory ? ImageInput::bytes(job->bytes) : ImageInput(job->path),
                                                 job->dpr, job->height);
                else
                    bytes = full_decode_bytes(inMemory ? ImageInput::bytes(job->bytes) : ImageInput(job->path));
                lock.lock();
                --probing;
                auto it = find(job.get());
                if (it != entries.end()) { // not dropped meanwhile
                    it->bytes = bytes < 0 ? kNothing : bytes;
                    it->state = State::Queued;
                }
                make_way();
                wake.notify_all();
                continue;
            }

            e->state = State::Running;
            const qint64 bytes = std::max<qint64>(0, e->bytes);
            const bool nothing = e->bytes == kNothing;
            ++running;
            inFlight += bytes;
            stats.peakInFlightBytes = std::max(stats.peakInFlightBytes, inFlight);
            lock.unlock();

            const auto t0 = Clock::now();
            if (!nothing && !job->stop.load()) {
                const HelperPool::Occupied decoding; // its CPU is not lent to another decode's colours
                if (job->kind == DecodeJob::Kind::Preview && job->parts) {
                    job->preview = decode_preview(ImageInput::parts(job->bytes), job->dpr, job->height, &job->stop);
                    // An embedded preview that lied: the whole file, as any other.
                    if (job->preview.image.isNull() && !job->stop.load())
                        job->preview = decode_preview(job->path, job->dpr, job->height, &job->stop);
                } else if (job->kind == DecodeJob::Kind::Preview)
                    job->preview = decode_preview(inMemory ? ImageInput::bytes(job->bytes) : ImageInput(job->path),
                                                  job->dpr, job->height, &job->stop);
                else if (job->kind == DecodeJob::Kind::Full)
                    job->full =
                        decode_full(inMemory ? ImageInput::bytes(job->bytes) : ImageInput(job->path), &job->stop);
                else
                    job->full = job->work(&job->stop);
            }
            // Whatever the work held goes now, not on the GUI thread.
            job->work = nullptr;
            job->bytes = QByteArray();
            job->decodeMs = ms_between(t0, Clock::now());
            job->stopped = job->stop.load();
            if (job->stopped) {
                job->preview = PreviewImage();
                job->full = QImage();
            } else if (job->kind != DecodeJob::Kind::Task && !nothing) {
                // The file may have changed since it was read.
                job->changed = job->changed || FileStamp::of(job->path) != job->stamp;
            }

            lock.lock();
            --running;
            inFlight -= bytes;
            auto it = find(job.get());
            if (it != entries.end())
                entries.erase(it);
            if (job->stopped) {
                ++stats.stopped;
            } else {
                ++stats.finished;
                if (job->kind == DecodeJob::Kind::Preview && !nothing)
                    previewMs = previewMs == 0.0 ? job->decodeMs : 0.7 * previewMs + 0.3 * job->decodeMs;
            }
            wake.notify_all();
            start_reads(); // the files read ahead may have room again
            ++posting;
            post(lock, std::move(job));
        }
    }

    // At the end of a test program (the program itself ends before its
    // application object goes): stop everything and let the running decodes
    // give up, which they do within a few milliseconds, before Qt's image
    // plugins are unloaded under them.
    void close()
    {
        std::unique_lock<std::mutex> lock(mutex);
        closed = true;
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->state == State::Queued || it->state == State::Reading) {
                let_go(*it);
                it = entries.erase(it);
            } else {
                it->job->stop.store(true);
                ++it;
            }
        }
        // A read ends within a piece; one that hangs is not waited for.
        const auto end = Clock::now() + std::chrono::seconds(5);
        auto settled = [this] {
            const auto now = Clock::now();
            for (const auto &l : lanes) {
                if (live_reads(*l, now) > 0)
                    return false;
            }
            return running == 0 && probing == 0;
        };
        while (!settled() && Clock::now() < end)
            wake.wait_for(lock, std::chrono::milliseconds(20));
    }
};

namespace {
DecodePipeline::Shared *g_shared = nullptr;
void close_pipeline()
{
    if (g_shared)
        g_shared->close();
}
} // namespace

DecodePipeline &DecodePipeline::instance()
{
    static DecodePipeline *p = new DecodePipeline;
    return *p;
}

DecodePipeline::DecodePipeline() : d(new Shared)
{
    d->threads = thread_count();
    // A camera's EXIF thumbnail stands in while a slow medium reads the file.
    d->standIn = stand_in_from_head;
    g_shared = d;
    if (QCoreApplication::instance())
        qAddPostRoutine(close_pipeline);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->start_workers();
}

int DecodePipeline::threads() const { return d->threads; }

std::vector<std::shared_ptr<DecodeJob>>
DecodePipeline::schedule(const std::vector<std::pair<std::shared_ptr<DecodeJob>, int>> &ranked)
{
    std::vector<std::shared_ptr<DecodeJob>> dropped;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->made == 0)
        d->start_workers();
    for (const auto &[job, rank] : ranked) {
        auto it = d->find(job.get());
        if (it != d->entries.end()) {
            if (rank == kUnwanted && it->state != State::Running) {
                dropped.push_back(job);
                d->drop(it);
            } else {
                it->rank = rank;
            }
        } else if (!job->handed) {
            job->handed = true;
            if (rank == kUnwanted || d->closed) {
                dropped.push_back(job); // never queued at all
                continue;
            }
            Entry e;
            e.job = job;
            e.rank = rank;
            e.order = ++d->seq;
            if (job->kind == DecodeJob::Kind::Task) {
                e.bytes = std::max<qint64>(0, job->workBytes); // no header to read
            } else {
                e.read = false;
                e.lane = d->lane_for(folder_of(job->path));
            }
            d->entries.push_back(std::move(e));
        }
        // A job handed before and found no more has finished; its result is on its way.
    }
    d->make_way();
    d->start_reads();
    d->wake.notify_all();
    return dropped;
}

void DecodePipeline::stop_all(const DecodeMailbox *mailbox)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    for (auto it = d->entries.begin(); it != d->entries.end();) {
        if (it->job->mailbox.get() != mailbox) {
            ++it;
        } else if (it->state == State::Running) {
            it->job->stop.store(true);
            ++it;
        } else {
            d->let_go(*it);
            it = d->entries.erase(it);
            ++d->stats.dropped;
        }
    }
    d->wake.notify_all();
}

void DecodePipeline::check(const std::shared_ptr<DecodeJob> &job)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const int lane = d->lane_for(folder_of(job->path));
    if (lane < 0)
        d->unroutedChecks.push_back(job);
    else
        d->ask_check(lane, job);
}

void DecodePipeline::find_lane(const QByteArray &folder)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Found afresh: a share may have been mounted over the folder since.
    const QByteArray dir = folder.endsWith('/') ? folder : folder + '/';
    d->laneOfFolder.erase(dir);
    d->lane_for(dir);
}

bool DecodePipeline::wait_checked(const DecodeJob &job, int waitMs)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    // While an earlier look on the same device has not come back for as
    // long (a share that stopped answering), nothing is waited for; nor
    // where looks take longer than a local disk's (a share's round trip):
    // the GUI thread goes on, and the answer comes through the mailbox.
    auto lane = d->laneOfFolder.find(folder_of(job.path));
    if (lane != d->laneOfFolder.end() && !job.checked) {
        const Shared::LaneState &l = *d->lanes[size_t(lane->second)];
        if (l.remote && (l.checkMs == 0.0 || l.checkMs > kLocalCheckMs))
            return false;
        if (!l.asked.empty() && Clock::now() - *l.asked.begin() > std::chrono::milliseconds(waitMs))
            return false;
    }
    return d->checkWake.wait_for(lock, std::chrono::milliseconds(waitMs), [&job] { return job.checked; });
}

void DecodePipeline::set_stand_in_reader(StandInReader reader)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->standIn = std::move(reader);
}

void DecodePipeline::set_read_hook(ReadHook hook)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->readHook = std::move(hook);
}

DecodePipeline::Lane DecodePipeline::lane_of(const QByteArray &folder) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto it = d->laneOfFolder.find(folder.endsWith('/') ? folder : folder + '/');
    return it == d->laneOfFolder.end() ? Lane() : d->lanes[size_t(it->second)]->pub;
}

DecodePipeline::Stats DecodePipeline::stats() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    Stats s = d->stats;
    s.running = d->running;
    s.queued = int(d->entries.size()) - d->running;
    s.inFlightBytes = d->inFlight;
    return s;
}

void DecodePipeline::wait_idle()
{
    std::unique_lock<std::mutex> lock(d->mutex);
    d->wake.wait(lock, [this] {
        return d->entries.empty() && d->running == 0 && d->probing == 0 && d->posting == 0 && d->unclosed.empty()
               && d->closing == 0;
    });
}

void DecodePipeline::reset_peak()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->stats.peakInFlightBytes = d->inFlight;
}

void DecodePipeline::set_in_flight_budget(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->budget = bytes;
    d->wake.notify_all();
}

qint64 DecodePipeline::in_flight_budget() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->budget;
}

double DecodePipeline::preview_ms() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->previewMs;
}

} // namespace kepo
