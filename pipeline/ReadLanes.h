#pragma once
#include "files/DeviceFacts.h"
#include "pipeline/DecodeQueue.h"
#include "pipeline/FileRead.h"
#include "pipeline/PipelineCore.h"
#include "pipeline/StampChecks.h"

#include <QByteArray>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace kepo {

// The reading stage: one read queue (`Lane`) per storage device, which
// reads the queue's files into memory ahead of their decode in the order of
// their ranks, on threads of its own (see DecodePipeline::check and the
// README's "Reading from a slow medium"). Every call is made with the core's
// lock held.
class ReadLanes
{
public:
    using Entry = DecodeQueue::Entry;
    using State = DecodeQueue::State;

    // `workers`: the decoding threads wanted, `made`: those running.
    ReadLanes(PipelineCore &core, DecodeQueue &queue, StampChecks &checks, DecodePipeline::Stats &stats,
              const int &workers, const int &made)
        : core(core), queue(queue), checks(checks), stats(stats), workers(workers), made(made)
    {}

    // A file read ahead and no longer wanted is freed on a reader
    // thread: megabytes freed on the GUI thread would hold up its move, and
    // so would the close of a share's file (a round trip). A pre-empted read
    // holds its descriptor, which would keep the medium from being unmounted.
    void let_go(Entry &e);

    // The read queue of `folder`'s device; -1 while it is being found, on a
    // thread of its own (a share that does not answer holds only that one).
    int lane_for(const QByteArray &folder);

    // Wakes the read queues, with threads more where reads may start and every
    // thread of its queue is busy (maybe hung on a share that stopped
    // answering): a hung read holds only its own thread. A share's file
    // under way has as many as its pieces in flight.
    void start_reads();

    // Finds the read queue of `folder` afresh (a share may have been mounted over it).
    void find_again(const QByteArray &folder);
    // The read queue `folder` is known to be on, -1 for none yet.
    int lane_index(const QByteArray &folder) const;
    bool remote(int lane) const { return lanes[size_t(lane)]->remote; }
    DecodePipeline::Lane lane_of(const QByteArray &folder) const;
    // No read under way that has come back within kStuck.
    bool settled() const;
    // Every file of a dropped read is closed.
    bool all_closed() const { return unclosed.empty() && closing == 0; }
    void set_stand_in_reader(StandInReader reader) { standIn = std::move(reader); }
    void set_read_hook(ReadHook hook) { readHook = std::move(hook); }

private:
    struct LaneState
    {
        DecodePipeline::Lane pub;
        // The kernel reads ahead more than a piece on this device (a disk's
        // megabytes; a share's FUSE link keeps it small).
        bool bigReadAhead = true;
        bool remote = false;           // a network or FUSE file system
        double pieceMs = 0.0;          // a share's piece alone, the fastest lately: a round trip and its bytes
        double windowBytesPerMs = 0.0; // a share's pieces while several were in flight, mostly the latest
        int threads = 0, idle = 0;
        std::multiset<PipelineClock::time_point> active; // when each read under way began its piece
    };

    void routed(const QByteArray &folder, const Mount &mount, bool bigReadAhead, bool remote);

    int live_reads(const LaneState &l, PipelineClock::time_point now) const;

    // The next read of `lane`: the most wanted file not read yet. The
    // most wanted one (rank 0 or less) always starts; one ahead only while the
    // queue has room and the files read ahead wait for no more than the
    // workers will soon take.
    Entry *pick_read(int lane);

    // On a share, while a more wanted file has the link, the next file
    // ahead is opened meanwhile (round trips, no bytes): once its turn
    // comes (the user moves on to it, say) its pieces go out at once. At
    // most kOpenAhead files wait opened so, within the budget of files read
    // ahead; one dropped is closed as any pre-empted read.
    Entry *open_ahead(int lane);

    // A share's file down to its last pieces: no more left to ask for than
    // the link carries while a file is opened.
    bool in_tail(int lane, const DecodeJob &j) const;

    // Whether a read ahead may start: the queue has room (a file down to its
    // last pieces leaves it), and the files read ahead wait for no more than the
    // workers will soon take.
    bool may_start(int lane) const;

    // Whether the files read ahead wait for no more than the workers will
    // soon take.
    bool room_ahead(int lane) const;

    // Pieces of a share's file asked for at once: its round trip's worth of
    // the link's bytes and one more, within the bounds.
    int in_flight(const LaneState &l) const;

    // Whether a share's file under way may have another piece asked for
    // (a preview's file asked for its head alone first, nothing more until
    // the head is in).
    bool more_pieces(int lane, const DecodeJob &job) const;

    // A piece of a share's file with room for more pieces in flight: asked for by this
    // thread while others are out. The last one back settles the read: done,
    // failed, or pre-empted, to go on from where it is with pieces in flight.
    void read_window_piece(std::unique_lock<std::mutex> &lock, int lane, Entry *e);

    void read_lane(int lane);

    // The read of `job` after a step (or the last of its pieces in flight): its file
    // closed once read, failed or dropped; read, it may be decoded.
    void settle(int lane, std::vector<Entry>::iterator it, const std::shared_ptr<DecodeJob> &job, ReadStep step);

    PipelineCore &core;
    DecodeQueue &queue;
    StampChecks &checks;
    DecodePipeline::Stats &stats;
    const int &workers;
    const int &made;
    std::condition_variable readWake; // a read may start
    std::vector<std::unique_ptr<LaneState>> lanes;
    // A read queue is a mount's: a device number freed by an unmount is given to
    // the next mount, which is another medium.
    std::map<std::pair<dev_t, quint64>, int> laneOfMount;
    std::map<QByteArray, int> laneOfFolder;
    std::set<QByteArray> finding; // folders whose device is being found
    // Folders whose latest preview read came from an embedded image (a
    // camera's folder); a folder not here has had none read yet.
    std::map<QByteArray, bool> partsInFolder;
    std::vector<QByteArray> garbage; // files read and dropped, freed on a reader thread
    std::vector<int> unclosed;       // descriptors of pre-empted reads that were dropped, closed by a reader thread
    int closing = 0;                 // reader threads closing them now
    // Files a reader thread is reading now, outside the lock. Another read of
    // one waits for it: on a share, a read that hangs holds the file's pages
    // locked in the kernel, and a second reader there could never be killed,
    // nor the process end.
    std::multiset<QByteArray> inRead;
    StandInReader standIn;
    ReadHook readHook;
};

} // namespace kepo
