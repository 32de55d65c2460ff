// The order a read queue reads in: which file next, how many of a share's pieces
// at once, and when a file read ahead may start.
#include "pipeline/ReadLanes.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kepo {

namespace {
using Clock = PipelineClock;
using Entry = ReadLanes::Entry;
using State = ReadLanes::State;
constexpr qint64 kUnknown = DecodeQueue::kUnknown;
constexpr qint64 kNothing = DecodeQueue::kNothing;
} // namespace

int ReadLanes::live_reads(const LaneState &l, Clock::time_point now) const
{
    int n = 0;
    for (const Clock::time_point &t : l.active)
        n += now - t < kStuck ? 1 : 0;
    return n;
}

// The next read of `lane`: the most wanted file not read yet. The
// most wanted one (rank 0 or less) always starts; one ahead only while the
// queue has room and the files read ahead wait for no more than the
// workers will soon take.
Entry *ReadLanes::pick_read(int lane)
{
    if (core.closed)
        return nullptr;
    Entry *best = nullptr, *queued = nullptr;
    int busy = INT_MAX; // the most wanted read under way with nothing more to ask for now
    const auto before = [](const Entry *a, const Entry *b) {
        return !b || a->rank < b->rank || (a->rank == b->rank && a->order < b->order);
    };
    for (Entry &e : queue) {
        if (e.lane != lane || e.read)
            continue;
        // A share's file under way takes more of its pieces while it may have more in flight.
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
        // under way: the link is the most wanted file's (files ahead may be
        // opened meanwhile).
        if (busy < best->rank)
            return open_ahead(lane);
        // Near the end of a file read ahead, the next file's open goes
        // out first, so that it comes back while its last pieces do;
        // the most wanted file has the link to itself.
        return best->rank > 0 && queued && in_tail(lane, *best->job) && may_start(lane) ? queued : best;
    }
    if (!best || best->rank <= 0)
        return best;
    return may_start(lane) ? best : open_ahead(lane);
}

// On a share, while a more wanted file has the link, the next file
// ahead is opened meanwhile (round trips, no bytes): once its turn
// comes (the user moves on to it, say) its pieces go out at once. At
// most kOpenAhead files wait opened so, within the budget of files read
// ahead; one dropped is closed as any pre-empted read.
Entry *ReadLanes::open_ahead(int lane)
{
    const LaneState &l = *lanes[size_t(lane)];
    if (!l.remote || l.pub.width != 1 || !room_ahead(lane))
        return nullptr;
    Entry *first = nullptr;
    int opened = 0;
    for (Entry &e : queue) {
        if (e.lane != lane || e.read || e.rank <= 0)
            continue;
        if (e.state == State::Queued && e.job->read.fd >= 0 && e.job->read.askedTo == 0)
            ++opened;
        else if (e.state == State::Reading && !e.job->read.window)
            ++opened; // being opened
        else if (e.state == State::Queued && e.job->read.fd < 0 && inRead.count(e.job->path) == 0
                 && (!first || e.rank < first->rank || (e.rank == first->rank && e.order < first->order)))
            first = &e;
    }
    return opened < kOpenAhead ? first : nullptr;
}

// A share's file down to its last pieces: no more left to ask for than
// the link carries while a file is opened.
bool ReadLanes::in_tail(int lane, const DecodeJob &j) const
{
    return j.read.window
           && double(j.read.bytes.size() - j.read.askedTo) <= j.read.headMs * lanes[size_t(lane)]->windowBytesPerMs;
}

// Whether a read ahead may start: the queue has room (a file down to its
// last pieces leaves it), and the files read ahead wait for no more than the
// workers will soon take.
bool ReadLanes::may_start(int lane) const
{
    const LaneState &l = *lanes[size_t(lane)];
    int tails = 0;
    for (const Entry &e : queue) {
        if (e.lane == lane && e.state == State::Reading && in_tail(lane, *e.job))
            tails += e.job->read.requests;
    }
    if (live_reads(l, Clock::now()) - tails >= l.pub.width)
        return false;
    return room_ahead(lane);
}

// Whether the files read ahead wait for no more than the workers will
// soon take.
bool ReadLanes::room_ahead(int lane) const
{
    const LaneState &l = *lanes[size_t(lane)];
    int waiting = 0;
    qint64 held = 0;
    for (const Entry &e : queue) {
        // A read under way is its thread's alone; it counts once done.
        if (e.state == State::Running || e.state == State::Reading)
            continue;
        if (e.read && e.job->bytesIn.load())
            ++waiting;
        held += e.job->read.bytes.size();
    }
    // From a fast medium a read takes a few milliseconds: two files
    // waiting keep the workers fed. From a slow one each free worker
    // should find a file read.
    const int most = l.pub.width > 1 ? 2 : std::max(2, workers);
    return waiting < most && held <= kReadAheadBytes;
}

// Pieces of a share's file asked for at once: its round trip's worth of
// the link's bytes and one more, within the bounds.
int ReadLanes::in_flight(const LaneState &l) const
{
    if (l.pieceMs <= 0.0 || l.windowBytesPerMs <= 0.0)
        return kMostInFlight;
    // Two more: one coming in while another is asked for, and the link's
    // speed measured with the pieces out is at most what it could give.
    const double trip = l.pieceMs * l.windowBytesPerMs / double(kSharePiece);
    return std::clamp(int(std::ceil(trip)) + 2, 2, kMostInFlight);
}

// Whether a share's file under way may have another piece asked for.
// Where previews in the file's folder came from embedded images lately (or
// none was read there yet), a preview's file is asked for no more than its
// head until the head tells where its embedded image lies: the pieces after
// the head would be read for nothing.
bool ReadLanes::more_pieces(int lane, const DecodeJob &job) const
{
    const LaneState &l = *lanes[size_t(lane)];
    // Until the head has told it (while it is examined too), nothing past it.
    const bool headFirst =
        job.read.headFirst && job.kind == DecodeJob::Kind::Preview && (!job.read.headSeen || job.read.headExamining);
    return job.read.window && !job.stop.load() && !job.read.broken && !job.read.partsWanted && !job.read.parts
           && job.read.askedTo < job.read.bytes.size() && (!headFirst || job.read.askedTo < kHeadBytes)
           && job.read.requests < in_flight(l);
}

bool ReadLanes::settled() const
{
    const auto now = Clock::now();
    for (const auto &l : lanes) {
        if (live_reads(*l, now) > 0)
            return false;
    }
    return true;
}

} // namespace kepo
