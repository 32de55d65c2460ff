#include "pipeline/ReadLanes.h"

#include "concurrency/StartThread.h"
#include "decode/EmbeddedPreview.h"
#include "pipeline/DecodeMailbox.h"

#include <algorithm>
#include <unistd.h>

namespace kepo {

namespace {
using Clock = PipelineClock;
using Entry = ReadLanes::Entry;
using State = ReadLanes::State;
constexpr qint64 kUnknown = DecodeQueue::kUnknown;
constexpr qint64 kNothing = DecodeQueue::kNothing;
} // namespace

// A file read ahead and no longer wanted is freed on a reader
// thread: megabytes freed on the GUI thread would hold up its move, and
// so would the close of a share's file (a round trip). A pre-empted read
// holds its descriptor, which would keep the medium from being unmounted.
void ReadLanes::let_go(Entry &e)
{
    // A read or a memory estimate from the header under way has the bytes in use.
    if (e.state == State::Reading || e.state == State::Probing)
        return;
    if (e.job->read.fd < 0 && e.job->read.bytes.isEmpty())
        return;
    if (e.job->read.fd >= 0)
        unclosed.push_back(e.job->read.fd);
    e.job->read.fd = -1;
    if (!e.job->read.bytes.isEmpty())
        garbage.push_back(std::move(e.job->read.bytes));
    e.job->read.bytes = QByteArray();
    readWake.notify_all();
}

// The read queue of `folder`'s device; -1 while it is being found, on a
// thread of its own (a share that does not answer holds only that one).
int ReadLanes::lane_for(const QByteArray &folder)
{
    auto it = laneOfFolder.find(folder);
    if (it != laneOfFolder.end())
        return it->second;
    if (finding.insert(folder).second) {
        const bool started = start_thread([this, folder] {
            const Mount mount = mount_of(folder);
            const bool big = read_ahead_kib(mount.dev) > 2 * kSlowPiece / 1024;
            const bool remote = remote_file_system(folder);
            std::lock_guard<std::mutex> lock(core.mutex);
            routed(folder, mount, big, remote);
        });
        if (!started) {
            // No thread to be had (a process limit): the read queue of no known device.
            routed(folder, Mount(), true, false);
            return laneOfFolder[folder];
        }
    }
    return -1;
}

void ReadLanes::routed(const QByteArray &folder, const Mount &mount, bool bigReadAhead, bool remote)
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
    for (Entry &e : queue) {
        if (!e.read && e.lane < 0 && folder_of(e.job->path) == folder)
            e.lane = lane;
    }
    checks.routed(folder, lane);
    start_reads();
}

// Wakes the read queues, with threads more where reads may start and every
// thread of its queue is busy (maybe hung on a share that stopped
// answering): a hung read holds only its own thread. A share's file
// under way has as many as its pieces in flight.
void ReadLanes::start_reads()
{
    const auto now = Clock::now();
    for (size_t i = 0; i < lanes.size(); ++i) {
        LaneState &l = *lanes[i];
        const Entry *next = pick_read(int(i));
        if (!next)
            continue;
        const int wanted = next->job->read.window ? in_flight(l) - next->job->read.requests : 1;
        const int hung = int(l.active.size()) - live_reads(l, now);
        for (int made = 0; made < wanted - l.idle; ++made) {
            if (l.threads - hung >= kLaneThreads && (next->rank > 0 || made > 0))
                break;
            // Refused (a process limit): the queue's threads there are go on, or the next wake tries again.
            if (!start_thread([this, i] { read_lane(int(i)); }))
                break;
            ++l.threads;
        }
    }
    readWake.notify_all();
}

// A piece of a share's file with room for more pieces in flight: asked for by this
// thread while others are out. The last one back settles the read: done,
// failed, or pre-empted, to go on from where it is with pieces in flight.
void ReadLanes::read_window_piece(std::unique_lock<std::mutex> &lock, int lane, Entry *e)
{
    LaneState &l = *lanes[size_t(lane)];
    std::shared_ptr<DecodeJob> job = e->job;
    const qint64 at = job->read.askedTo;
    const qint64 n = std::min(kSharePiece, qint64(job->read.bytes.size()) - at);
    job->read.askedTo += n;
    if (job->read.requests++ == 0) {
        job->read.windowSince = Clock::now();
        job->read.windowFrom = at;
    }
    e->state = State::Reading;
    const auto mark = l.active.insert(Clock::now());
    const auto reading = inRead.insert(job->path);
    ++stats.reading;
    const ReadHook hook = readHook;
    const StandInReader reader = standIn;
    const double bytesPerMs = l.pub.bytesPerMs;
    const int fd = job->read.fd;
    char *to = job->read.base + at;
    lock.unlock();

    const auto t0 = Clock::now();
    const bool ok = read_piece(fd, to, job->path, at, n, hook);
    const double ms = ms_between(t0, Clock::now());

    lock.lock();
    l.active.erase(mark);
    inRead.erase(reading);
    --stats.reading;
    --job->read.requests;
    if (ok) {
        l.pieceMs = l.pieceMs == 0.0 ? ms : std::min(ms, 0.9 * l.pieceMs + 0.1 * ms);
        job->read.readBytes += n;
        job->read.early[at] = n;
        while (!job->read.early.empty() && job->read.early.begin()->first == job->read.readAt) {
            job->read.readAt += job->read.early.begin()->second;
            job->read.early.erase(job->read.early.begin());
        }
    } else {
        job->read.broken = true;
    }
    core.wake.notify_all();
    if (ok && !job->read.headSeen && !job->stop.load()
        && job->read.readAt >= std::min<qint64>(job->read.bytes.size(), kHeadBytes)) {
        // The head is in: its placeholder thumbnail is shown and the embedded preview
        // it names looked for, outside the lock. This thread still counts
        // as a request out, so the read stays as it is meanwhile; nobody
        // writes into the head any more.
        job->read.headSeen = true;
        job->read.headExamining = true;
        ++job->read.requests;
        lock.unlock();
        bool parts = false;
        const bool wanted = head_arrived(*job, bytesPerMs, reader, &parts);
        lock.lock();
        job->read.headExamining = false;
        --job->read.requests;
        job->read.parts = parts;
        job->read.partsWanted = wanted;
    }
    if (job->read.requests > 0) {
        start_reads();
        return; // the others are still out; the last one back settles it
    }
    const double outMs = ms_between(job->read.windowSince, Clock::now());
    job->read.readMs += outMs;
    if (outMs > 0 && job->read.askedTo - job->read.windowFrom >= 4 * kSharePiece) {
        const double rate = double(job->read.askedTo - job->read.windowFrom) / outMs;
        l.windowBytesPerMs = l.windowBytesPerMs == 0.0 ? rate : 0.3 * l.windowBytesPerMs + 0.7 * rate;
    }
    auto it = queue.find(job.get());
    const bool gone = it == queue.end() || job->stop.load();
    if (!gone && !job->read.broken && job->read.partsWanted) {
        // Every piece out is back: the embedded preview's bytes are read
        // past them, by this thread alone (nothing more is asked for).
        lock.unlock();
        const auto t0 = Clock::now();
        const bool served = read_parts(*job, hook);
        const double partsMs = ms_between(t0, Clock::now());
        lock.lock();
        job->read.readMs += partsMs;
        job->read.partsWanted = false;
        if (served) {
            job->read.parts = true;
            job->read.readAt = job->read.bytes.size();
        }
        it = queue.find(job.get());
    } else if (!gone && !job->read.broken && job->read.parts) {
        job->read.readAt = job->read.bytes.size(); // the head held all the embedded preview needs
    }
    const bool whole = job->read.readAt == job->read.bytes.size();
    ReadStep step = ReadStep::Piece;
    if (!gone && (job->read.broken || whole)) {
        // The file as it is now, stat'ed outside the lock; nobody
        // else touches the read meanwhile (nothing more to ask for).
        lock.unlock();
        const bool same = fstamp(fd) == job->stamp;
        lock.lock();
        step = !same ? ReadStep::Changed : job->read.broken ? ReadStep::Nothing : ReadStep::Done;
        it = queue.find(job.get());
    }
    settle(lane, it, job, step);
}

void ReadLanes::read_lane(int lane)
{
    std::unique_lock<std::mutex> lock(core.mutex);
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
            core.wake.notify_all();
            continue;
        }
        Entry *e = pick_read(lane);
        if (!e) {
            ++lanes[size_t(lane)]->idle;
            readWake.wait(lock);
            --lanes[size_t(lane)]->idle;
            continue;
        }
        if (e->job->read.window) {
            read_window_piece(lock, lane, e);
            continue;
        }
        LaneState &l = *lanes[size_t(lane)];
        std::shared_ptr<DecodeJob> job = e->job;
        e->state = State::Reading;
        if (job->read.fd < 0) {
            auto parts = partsInFolder.find(folder_of(job->path));
            job->read.headFirst = parts == partsInFolder.end() || parts->second;
        }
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
        const ReadStep step =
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
        core.wake.notify_all();
        settle(lane, queue.find(job.get()), job, step);
    }
}

// The read of `job` after a step (or the last of its pieces in flight): its file
// closed once read, failed or dropped; read, it may be decoded.
void ReadLanes::settle(int lane, std::vector<Entry>::iterator it, const std::shared_ptr<DecodeJob> &job, ReadStep step)
{
    LaneState &l = *lanes[size_t(lane)];
    {
        // Closed by a reader thread outside the lock: on a share a close is a round trip.
        const bool finished = step != ReadStep::Piece;
        if (finished && job->read.fd >= 0) {
            unclosed.push_back(job->read.fd);
            job->read.fd = -1;
        }
        if (it == queue.end() || job->stop.load()) {
            // Dropped or stopped meanwhile: the bytes go, and a stopped
            // job is handed on as it is.
            if (job->read.fd >= 0) {
                unclosed.push_back(job->read.fd);
                job->read.fd = -1;
            }
            job->read.bytes = QByteArray();
            job->read.base = nullptr;
            if (it != queue.end()) {
                it->state = State::Queued;
                it->read = true;
                it->bytes = kNothing;
                core.wake.notify_all();
            }
            start_reads();
            return;
        }
        switch (step) {
        case ReadStep::Piece:
            it->state = State::Queued;
            // On a share the rest comes in pieces asked for together.
            if (l.remote && l.pub.width == 1 && !job->read.window) {
                job->read.window = true;
                job->read.headMs = job->read.readMs;
                job->read.askedTo = job->read.readAt;
                job->read.base = job->read.bytes.data();
            }
            break;
        case ReadStep::Done:
            if (job->kind == DecodeJob::Kind::Preview)
                partsInFolder[folder_of(job->path)] = job->read.parts;
            ++l.pub.reads;
            ++stats.reads;
            if (job->read.readBytes >= kHeadBytes && job->read.readMs > 0) {
                const double rate = double(job->read.readBytes) / job->read.readMs;
                // Mostly the latest: the page cache makes a device
                // fast for one file and slow for the next.
                l.pub.bytesPerMs = l.pub.bytesPerMs == 0.0 ? rate : 0.3 * l.pub.bytesPerMs + 0.7 * rate;
                l.pub.width = l.pub.bytesPerMs >= kFastBytesPerMs ? 2 : 1;
            }
            it->state = State::Queued;
            it->read = true;
            job->bytesIn.store(true);
            break;
        case ReadStep::Large: // its decoder reads it
            it->state = State::Queued;
            it->read = true;
            break;
        case ReadStep::Changed: job->changed = true; [[fallthrough]];
        case ReadStep::Nothing:
            job->read.bytes = QByteArray();
            job->read.base = nullptr;
            if (!job->changed)
                job->stamp = FileStamp();
            it->state = State::Queued;
            it->read = true;
            it->bytes = kNothing;
            job->bytesIn.store(true);
            break;
        }
        if (step == ReadStep::Piece) {
            const int rank = it->rank;
            const bool moreWanted = std::any_of(queue.begin(), queue.end(), [&](const Entry &o) {
                return o.lane == lane && !o.read && o.job != job && o.rank < rank;
            });
            if (moreWanted) {
                ++l.pub.setAside;
                ++stats.setAside;
            }
        } else {
            queue.make_way(made);
            core.wake.notify_all();
        }
        start_reads();
    }
}

void ReadLanes::find_again(const QByteArray &folder)
{
    laneOfFolder.erase(folder);
    lane_for(folder);
}

int ReadLanes::lane_index(const QByteArray &folder) const
{
    auto it = laneOfFolder.find(folder);
    return it == laneOfFolder.end() ? -1 : it->second;
}

DecodePipeline::Lane ReadLanes::lane_of(const QByteArray &folder) const
{
    const int i = lane_index(folder);
    return i < 0 ? DecodePipeline::Lane() : lanes[size_t(i)]->pub;
}

} // namespace kepo
