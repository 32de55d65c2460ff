#pragma once
#include "imaging/FileStamp.h"
#include "imaging/ImageDecode.h"

#include <QByteArray>
#include <QImage>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kepo {

class DecodeMailbox;

// One image to decode on the pipeline's workers.
struct DecodeJob
{
    // Task: other image work (a scaled copy, say) that makes a QImage; it
    // runs on the same workers and comes back through the same mailbox.
    enum class Kind { Preview, Full, Task };
    using Work = std::function<QImage(const std::atomic<bool> *stop)>;

    // Set before the job is handed to the pipeline, then only read.
    Kind kind = Kind::Preview;
    Work work;            // Kind::Task
    qint64 workBytes = 0; // Kind::Task: what it will hold while it runs
    QByteArray path;      // native bytes
    qreal dpr = 1.0;
    double height = kPreviewHeight;
    FileStamp stamp; // the file when the decode was asked for
    std::shared_ptr<DecodeMailbox> mailbox;

    // Set by anyone to make a running decode give up.
    std::atomic<bool> stop{false};
    // Guarded by the pipeline's lock: the job was given to it once (a job
    // runs at most once).
    bool handed = false;

    // Written by the worker before it posts the job, read by the receiver
    // after taking it from the mailbox.
    PreviewImage preview; // Kind::Preview
    QImage full;          // Kind::Full and Kind::Task
    bool stopped = false; // gave up on `stop`: the pixels are incomplete
    bool changed = false; // the file was not the same after the decode
    double decodeMs = 0.0;

    bool same_request(const QByteArray &p, qreal d, double h) const { return path == p && dpr == d && height == h; }
};

// The workers that decode previews and full-size images off the GUI thread.
// Jobs are taken by rank, lowest first; a decode starts only when the memory
// it will hold fits the budget for decodes in flight, or when no other decode
// runs. A stopped decode's bytes count until its decoder has let go of them,
// which it does within a millisecond or so of the stop (every read and every
// JPEG row looks at it): the next decode never starts on memory still held.
// Workers only make QImages and never touch a widget. The pipeline is
// never destroyed: a worker can still be finishing a decode that nobody
// waits for when its owner is gone, and quitting never waits for one.
class DecodePipeline
{
public:
    static DecodePipeline &instance();

    // Bytes all decodes in flight may hold together (pixels and file data, as
    // told from the headers before starting).
    static constexpr qint64 kInFlightBudget = 1024LL * 1024 * 1024;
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
    };
    Stats stats() const;
    // Blocks until nothing is queued or running and every result has been
    // posted to its mailbox (tests and the benchmark; the program never waits).
    void wait_idle();

    // Decodes in flight from now on are measured against a fresh peak.
    void reset_peak();

    // Another budget for decodes in flight (tests and the benchmark).
    void set_in_flight_budget(qint64 bytes);
    qint64 in_flight_budget() const;

    // Average time of a preview decode lately, 0 until one has run.
    double preview_ms() const;

    struct Shared;

private:
    DecodePipeline();
    Shared *d; // held by the workers too; never freed
};

} // namespace kepo
