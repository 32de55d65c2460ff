/*
 * Puts the decode queue, the workers, the read lanes and the stamp checks behind one mutex and one
 * condition, `wake`. A job comes in through schedule(), which ranks it and, unless it is a Task,
 * ties it to the read lane of its folder; only then are running decodes asked to make way and
 * reads started. Jobs that are not running can be erased on the spot, while a running one is only
 * flagged and stays queued until its worker is through. Stamp checks take a path of their own and
 * never enter the decode queue.
 */
#include "pipeline/DecodePipeline.h"

#include "pipeline/DecodeQueue.h"
#include "pipeline/DecodeWorkers.h"
#include "pipeline/PipelineCore.h"
#include "pipeline/ReadLanes.h"
#include "pipeline/StampChecks.h"

#include "concurrency/HelperPool.h"
#include "concurrency/UsableCpus.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace kepo {

namespace {

using Clock = PipelineClock;

using Entry = DecodeQueue::Entry;
using State = DecodeQueue::State;
constexpr qint64 kNothing = DecodeQueue::kNothing;

// A positive KEPO_DECODE_THREADS wins, up to 256. Otherwise 8 usable CPUs give 7 workers, and a
// single CPU still gives 1.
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

} // namespace

struct DecodePipeline::Shared : PipelineCore
{
    explicit Shared(const Options &options) : queue(options.inFlightBudget)
    {
        reading.set_stand_in_reader(options.standIn);
        reading.set_read_hook(options.readHook);
    }

    DecodeQueue queue;
    StampChecks checks{*this};
    Stats stats;
    // The callback uses `reading`, which is built after `workers` because it asks them for their
    // thread count. It must not be called before Shared is complete, so the threads are started by
    // DecodePipeline's constructor and not here.
    DecodeWorkers workers{*this, queue, stats, thread_count(), [this] { reading.start_reads(); }};
    ReadLanes reading{*this, queue, checks, stats, workers.threads(), workers.made()};

    std::vector<Entry>::iterator find(const DecodeJob *job) { return queue.find(job); }

    void make_way() { workers.make_way(); }

    // For an entry that is not running, with the lock held. The read lanes let go of the entry
    // while it still exists; after the erase, `it` and the iterators behind it are invalid.
    void drop(std::vector<Entry>::iterator it)
    {
        reading.let_go(*it);
        queue.erase(it);
        ++stats.dropped;
    }

    // At the end of a test program (the program itself ends before its
    // application object goes): stop everything and let the running decodes
    // give up, which they do within a few milliseconds, before Qt's image
    // plugins are unloaded under them.
    void close()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // From here on schedule() hands new jobs straight back as dropped, so the queue can only
        // shrink.
        closed = true;
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->state == State::Queued || it->state == State::Reading) {
                reading.let_go(*it);
                it = queue.erase(it);
            } else {
                // A worker may still be using this entry, so it is told to give up and left in
                // place.
                it->job->stop.store(true);
                ++it;
            }
        }
        // A read ends within a piece; one that hangs is not waited for.
        const auto end = Clock::now() + std::chrono::seconds(5);
        // Looked at again at least every 20 ms, even if nobody notifies, and given up on after
        // five seconds.
        auto settled = [this] { return reading.settled() && queue.running() == 0 && queue.probing() == 0; };
        while (!settled() && Clock::now() < end)
            wake.wait_for(lock, std::chrono::milliseconds(20));
    }
};

namespace {
// A Qt post routine takes no arguments, so close_pipeline() finds the pipeline through this
// pointer.
DecodePipeline::Shared *g_shared = nullptr;
void close_pipeline()
{
    if (g_shared)
        g_shared->close();
}
} // namespace

DecodePipeline &DecodePipeline::instance()
{
    static DecodePipeline *p = new DecodePipeline(Options());
    return *p;
}

DecodePipeline::DecodePipeline(const Options &options) : d(new Shared(options))
{
    g_shared = d;
    if (QCoreApplication::instance())
        qAddPostRoutine(close_pipeline);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->workers.start();
}

int DecodePipeline::threads() const { return d->workers.threads(); }

// All ranks are set under one lock before anything is stopped or read, so those decisions see the
// whole new order and not half of it.
std::vector<std::shared_ptr<DecodeJob>>
DecodePipeline::schedule(const std::vector<std::pair<std::shared_ptr<DecodeJob>, int>> &ranked)
{
    std::vector<std::shared_ptr<DecodeJob>> dropped;
    std::lock_guard<std::mutex> lock(d->mutex);
    // Without a single worker the queued jobs would never run, so starting them is tried again
    // here.
    if (d->workers.made() == 0)
        d->workers.start();
    for (const auto &[job, rank] : ranked) {
        auto it = d->find(job.get());
        if (it != d->queue.end()) {
            // A running job cannot be taken from its worker. It takes the unwanted rank below
            // instead, which makes it the first to be stopped when room is needed.
            if (rank == kUnwanted && it->state != State::Running) {
                dropped.push_back(job);
                d->drop(it);
            } else {
                it->rank = rank;
            }
        } else if (!job->handed) {
            // Marked even if the job is given back at once. A dropped job scheduled again is then
            // ignored, so asking for the same image again takes a new DecodeJob.
            job->handed = true;
            if (rank == kUnwanted || d->closed) {
                dropped.push_back(job); // never queued at all
                continue;
            }
            // A Task has no file to read, so it gets -1 in place of a lane.
            const bool task = job->kind == DecodeJob::Kind::Task;
            d->queue.add(job, rank, task ? -1 : d->reading.lane_for(folder_of(job->path)));
        }
        // A job handed before and found no more has finished; its result is on its way.
    }
    d->make_way();
    d->reading.start_reads();
    d->wake.notify_all();
    return dropped;
}

void DecodePipeline::stop_all(const DecodeMailbox *mailbox)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    for (auto it = d->queue.begin(); it != d->queue.end();) {
        if (it->job->mailbox.get() != mailbox) {
            ++it;
        } else if (it->state == State::Running) {
            // Only flagged: this call does not wait for the decode to end, so the job can outlive
            // the receiver that asked for it.
            it->job->stop.store(true);
            ++it;
        } else {
            d->reading.let_go(*it);
            it = d->queue.erase(it);
            ++d->stats.dropped;
        }
    }
    // The erased entries may have been the last thing wait_idle() was waiting for.
    d->wake.notify_all();
}

void DecodePipeline::check(const std::shared_ptr<DecodeJob> &job)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->checks.ask(d->reading.lane_for(folder_of(job->path)), job);
}

// A missing closing slash is added, as in lane_of(): "/pics" is looked up as "/pics/".
void DecodePipeline::find_lane(const QByteArray &folder)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Found afresh: a share may have been mounted over the folder since.
    d->reading.find_again(folder.endsWith('/') ? folder : folder + '/');
}

bool DecodePipeline::wait_checked(const DecodeJob &job, int waitMs)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    // A negative index means there is no lane to ask; the folder then counts as not remote, and
    // remote() is not called with that index.
    const int lane = d->reading.lane_index(folder_of(job.path));
    return d->checks.wait(lock, job, lane, lane >= 0 && d->reading.remote(lane), waitMs);
}

void DecodePipeline::set_stand_in_reader(StandInReader reader)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->reading.set_stand_in_reader(std::move(reader));
}

void DecodePipeline::set_read_hook(ReadHook hook)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->reading.set_read_hook(std::move(hook));
}

DecodePipeline::Lane DecodePipeline::lane_of(const QByteArray &folder) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->reading.lane_of(folder.endsWith('/') ? folder : folder + '/');
}

DecodePipeline::Stats DecodePipeline::stats() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    Stats s = d->stats;
    s.running = d->queue.running();
    // Entries whose file is still being read count as queued too: 5 entries with 2 running give 3.
    s.queued = d->queue.size() - d->queue.running();
    s.inFlightBytes = d->queue.in_flight();
    s.peakInFlightBytes = d->queue.peak();
    return s;
}

void DecodePipeline::wait_idle()
{
    std::unique_lock<std::mutex> lock(d->mutex);
    // An empty queue is not enough: a result may still be on its way to its mailbox, or a dropped
    // read may still have its file open. There is no time limit, so a read that hangs holds the
    // caller.
    d->wake.wait(lock, [this] {
        return d->queue.empty() && d->queue.running() == 0 && d->queue.probing() == 0 && d->posting == 0
               && d->reading.all_closed();
    });
}

void DecodePipeline::reset_peak()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->queue.reset_peak();
}

void DecodePipeline::set_in_flight_budget(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->queue.set_budget(bytes);
    // A larger budget may have room for a decode that was waiting for memory.
    d->wake.notify_all();
}

qint64 DecodePipeline::in_flight_budget() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->queue.budget();
}

double DecodePipeline::preview_ms() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->workers.preview_ms();
}

} // namespace kepo
