#include "imaging/DecodePipeline.h"

#include "imaging/DecodeMailbox.h"

#include "colour/HelperPool.h"
#include "colour/UsableCpus.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace kepo {

namespace {

constexpr qint64 kUnknown = -2; // header not read yet
constexpr qint64 kNothing = -1; // no readable image: the result is empty at once

enum class State { Queued, Probing, Running };

struct Entry
{
    std::shared_ptr<DecodeJob> job;
    int rank = 0;
    long order = 0; // arrival, so that equal ranks keep it
    qint64 bytes = kUnknown;
    State state = State::Queued;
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

} // namespace

struct DecodePipeline::Shared
{
    mutable std::mutex mutex;
    std::condition_variable wake; // work, a worker or memory became free
    std::vector<Entry> entries;   // queued, being probed or running
    int threads = 1;              // wanted
    int made = 0;                 // running
    int running = 0, probing = 0;
    int posting = 0; // finished jobs on their way to a mailbox
    qint64 inFlight = 0;
    qint64 budget = kInFlightBudget;
    long seq = 0;
    bool closed = false; // the application is going: nothing new starts
    Stats stats;
    double previewMs = 0.0;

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
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error &) {
                break;
            }
            ++made;
        }
    }

    void drop(std::vector<Entry>::iterator it)
    {
        entries.erase(it);
        ++stats.dropped;
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            bool probe = false;
            Entry *e = nullptr;
            while (!(e = pick(&probe)))
                wake.wait(lock);
            std::shared_ptr<DecodeJob> job = e->job;

            if (probe) {
                e->state = State::Probing;
                ++probing;
                lock.unlock();
                const qint64 bytes = job->kind == DecodeJob::Kind::Preview
                                         ? preview_decode_bytes(job->path, job->dpr, job->height)
                                         : full_decode_bytes(job->path);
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

            const auto t0 = std::chrono::steady_clock::now();
            if (!nothing && !job->stop.load()) {
                const HelperPool::Occupied decoding; // its CPU is not lent to another decode's colours
                if (job->kind == DecodeJob::Kind::Preview)
                    job->preview = decode_preview(job->path, job->dpr, job->height, &job->stop);
                else if (job->kind == DecodeJob::Kind::Full)
                    job->full = decode_full(job->path, &job->stop);
                else
                    job->full = job->work(&job->stop);
            }
            // Whatever the work held goes now, not on the GUI thread.
            job->work = nullptr;
            job->decodeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            job->stopped = job->stop.load();
            if (job->stopped) {
                job->preview = PreviewImage();
                job->full = QImage();
            } else if (job->kind != DecodeJob::Kind::Task) {
                job->changed = FileStamp::of(job->path) != job->stamp;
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
            std::shared_ptr<DecodeMailbox> mailbox = job->mailbox;
            ++posting;
            lock.unlock();
            // Outside the pipeline's lock: the mailbox takes its own.
            if (mailbox)
                mailbox->post(std::move(job));
            mailbox.reset();
            lock.lock();
            --posting;
            wake.notify_all();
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
            if (it->state == State::Queued) {
                it = entries.erase(it);
            } else {
                it->job->stop.store(true);
                ++it;
            }
        }
        wake.wait_for(lock, std::chrono::seconds(5), [this] { return running == 0 && probing == 0; });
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
            if (job->kind == DecodeJob::Kind::Task)
                e.bytes = std::max<qint64>(0, job->workBytes); // no header to read
            d->entries.push_back(std::move(e));
        }
        // A job handed before and found no more has finished; its result is on its way.
    }
    d->make_way();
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
            it = d->entries.erase(it);
            ++d->stats.dropped;
        }
    }
    d->wake.notify_all();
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
    d->wake.wait(lock, [this] { return d->entries.empty() && d->running == 0 && d->probing == 0 && d->posting == 0; });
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
