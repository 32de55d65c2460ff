#pragma once
#include "decode/EmbeddedPreview.h"
#include "pipeline/DecodeJob.h"

#include <QByteArray>
#include <QImage>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace kepo {

// The workers that decode previews and full-size images off the GUI thread.
// Jobs are taken by rank, lowest first; a decode starts only when the memory
// it will hold fits the budget for decodes in flight, or when no other decode
// runs. A stopped decode's bytes count until its decoder has freed them,
// which it does within a millisecond or so of the stop (every read and every
// JPEG row checks the stop flag): the next decode never starts on memory still held.
// Workers only make QImages and never touch a widget. The pipeline is
// never destroyed: a worker can still be finishing a decode that nobody
// waits for when its owner is gone, and quitting never waits for one.
class DecodePipeline
{
public:
    // Bytes all decodes in flight may hold together (pixels and file data, as
    // told from the headers before starting).
    static constexpr qint64 kInFlightBudget = 1024LL * 1024 * 1024;

    // A small image embedded in a file's first bytes (an EXIF thumbnail),
    // shown stretched while the preview's file takes longer than
    // kStandInAfterMs to read; null when there is none.
    using StandInReader = std::function<QImage(const QByteArray &head, qint64 fileSize)>;
    // Called on the reader thread before every read of a file, with its
    // path, the offset and the length (0 for the open); it may sleep or
    // block, as a slow or hung medium does (tests).
    using ReadHook = std::function<void(const QByteArray &path, qint64 offset, qint64 length)>;

    // What the pipeline is built with; the process's takes the defaults.
    struct Options
    {
        // A camera's EXIF thumbnail stands in while a slow medium reads the file.
        StandInReader standIn = stand_in_from_head;
        qint64 inFlightBudget = kInFlightBudget;
        ReadHook readHook; // none
    };

    static DecodePipeline &instance();

    // The rank of a job nobody wants any more; it is the first to be stopped.
    static constexpr int kUnwanted = INT_MAX;

    // max(1, usable CPUs - 1) unless KEPO_DECODE_THREADS gives the number;
    // fixed at the first use.
    int threads() const;

    // The jobs of `mailbox`, each with its rank: new ones are queued, queued
    // and running ones get the new rank. Queued jobs ranked kUnwanted are
    // dropped and given back; running ones go on unless they must make way.
    // When the job of rank 0 is queued and cannot start (every worker busy,
    // or its memory does not fit), running decodes ranked above it are
    // stopped, farthest first, until it can: the last key wins.
    std::vector<std::shared_ptr<DecodeJob>>
    schedule(const std::vector<std::pair<std::shared_ptr<DecodeJob>, int>> &ranked);

    // Drops every queued job of `mailbox` and stops its running ones.
    void stop_all(const DecodeMailbox *mailbox);

    struct Stats
    {
        int queued = 0, running = 0;
        qint64 inFlightBytes = 0, peakInFlightBytes = 0;
        long finished = 0; // decodes that ran to the end
        long stopped = 0;  // decodes that gave up part way
        long dropped = 0;  // queued jobs dropped before they ran
        long reads = 0;    // files read whole by the reading stage
        long setAside = 0; // reads pre-empted by a more wanted one
        int reading = 0;   // reads under way now
    };
    Stats stats() const;
    // Blocks until nothing is queued or running, every result has been
    // posted to its mailbox and the files of dropped reads are closed (tests
    // and the benchmark; the program never waits).
    void wait_idle();

    // Decodes in flight from now on are measured against a fresh peak.
    void reset_peak();

    // Another budget for decodes in flight (tests and the benchmark).
    void set_in_flight_budget(qint64 bytes);
    qint64 in_flight_budget() const;

    // Average time of a preview decode lately, 0 until one has run.
    double preview_ms() const;

    // The reading stage. Image files are read whole into memory before
    // their decode, by one read queue per storage device (that of the file's
    // folder), in the order of the jobs' ranks: a read queue reads one file at a
    // time, piece by piece (two where its reads go faster than 200 MB/s: an
    // SSD, the page cache), and a more wanted read takes over between two
    // pieces; the pre-empted read goes on later from where it stopped. The
    // most wanted read (rank 0 or less) never waits for a queue's reader: a read
    // that hangs holds only its own thread. No file is read by two threads
    // at once (a share's hung read keeps its pages locked), but for a share's
    // file once opened: its pieces are asked for by several reader threads at
    // once (Lane::remote), its head's with those after it, none sharing a
    // page, and come back in any order. A dropped read leaves no file open,
    // once the last of its pieces is back. Files above 256 MB are read by their decoder as it goes.
    //
    // Stats the file of a ready preview, on the read queue of its device: the
    // answer (`job->now`) is posted to the job's mailbox, and can be waited
    // for, up to `waitMs` (not at all while an earlier stat on that device
    // has been waited for longer, nor on a network or FUSE file system
    // whose stats take longer than a local disk's): true when it came. A
    // queue stats one file at a time, in the order asked; a stat whose
    // `stop` was set before its turn is dropped unanswered, and one that
    // does not come back for a second holds only its own thread.
    void check(const std::shared_ptr<DecodeJob> &job);
    // Finds the read queue of `folder`'s device afresh, ahead of its reads
    // and stats (a folder about to be listed), on a thread of its own. A
    // queue is a mount's: a share mounted over a folder, or on a device
    // number an unmount freed, gets a queue of its own.
    void find_lane(const QByteArray &folder);
    bool wait_checked(const DecodeJob &job, int waitMs);

    // Another reader of the placeholder thumbnail (tests).
    void set_stand_in_reader(StandInReader reader);
    static constexpr double kStandInAfterMs = 150.0;
    // What is read first of a file, enough for its header and placeholder thumbnail.
    static constexpr qint64 kHeadBytes = 256 * 1024;

    // Another read hook (tests).
    void set_read_hook(ReadHook hook);

    struct Lane
    {
        double bytesPerMs = 0.0; // whole-file reads lately, 0 until one was measured
        int width = 1;           // reads at once
        bool remote = false;     // a network or FUSE file system
        long reads = 0, setAside = 0;
    };
    // The read queue (`Lane`) of the device `folder` is on (nothing until a read was
    // asked for there, nor while its device is being found).
    Lane lane_of(const QByteArray &folder) const;

    struct Shared;

private:
    explicit DecodePipeline(const Options &options);
    Shared *d; // held by the workers too; never freed
};

} // namespace kepo
