#include "pipeline/DecodeWorkers.h"

#include "concurrency/HelperPool.h"
#include "concurrency/StartThread.h"
#include "decode/ImageDecode.h"
#include "files/FileStamp.h"

namespace kepo {

namespace {
using Clock = PipelineClock;
using Entry = DecodeQueue::Entry;
constexpr qint64 kNothing = DecodeQueue::kNothing;
} // namespace

void DecodeWorkers::start()
{
    while (m_made < m_threads) {
        if (!start_thread([this] { work(); }))
            break;
        ++m_made;
    }
}

namespace {

// `in` with the plan of the job's file, where one was made.
ImageInput planned(ImageInput in, const DecodeJob &job)
{
    if (job.read.plan.made)
        in.with_plan(job.read.plan);
    return in;
}

} // namespace

void DecodeWorkers::work()
{
    std::unique_lock<std::mutex> lock(m_core.mutex);
    for (;;) {
        bool probe = false;
        Entry *e = nullptr;
        while (!(e = m_core.closed ? nullptr : m_queue.pick(&probe)))
            m_core.wake.wait(lock);
        std::shared_ptr<DecodeJob> job = e->job;
        const bool inMemory = job->bytesIn.load();

        if (probe) {
            m_queue.probing(*e);
            lock.unlock();
            // The plan made here (or by the read of the parts) serves the
            // decode too, which then parses the head no more.
            if (inMemory && !job->read.plan.made)
                job->read.plan = plan_decode(ImageInput::bytes(job->read.bytes));
            const ImageInput in = inMemory ? planned(ImageInput::bytes(job->read.bytes), *job) : ImageInput(job->path);
            qint64 bytes;
            if (job->kind == DecodeJob::Kind::Preview)
                bytes = preview_decode_bytes(in, job->dpr, job->height);
            else
                bytes = full_decode_bytes(in);
            lock.lock();
            m_queue.probed(job.get(), bytes);
            make_way();
            m_core.wake.notify_all();
            continue;
        }

        const bool nothing = e->bytes == kNothing;
        const qint64 bytes = m_queue.running(*e);
        lock.unlock();

        const auto t0 = Clock::now();
        if (!nothing && !job->stop.load()) {
            const HelperPool::Occupied decoding; // its CPU is not lent to another decode's colours
            if (job->kind == DecodeJob::Kind::Preview && job->read.parts) {
                job->preview = decode_preview(planned(ImageInput::parts(job->read.bytes), *job), job->dpr, job->height,
                                              &job->stop);
                // An embedded preview that lied: the whole file, as any other.
                if (job->preview.image.isNull() && !job->stop.load())
                    job->preview = decode_preview(job->path, job->dpr, job->height, &job->stop);
            } else if (job->kind == DecodeJob::Kind::Preview)
                job->preview =
                    decode_preview(inMemory ? planned(ImageInput::bytes(job->read.bytes), *job) : ImageInput(job->path),
                                   job->dpr, job->height, &job->stop);
            else if (job->kind == DecodeJob::Kind::Full)
                job->full = decode_full(
                    inMemory ? planned(ImageInput::bytes(job->read.bytes), *job) : ImageInput(job->path), &job->stop);
            else
                job->full = job->work(&job->stop);
        }
        // Whatever the work held goes now, not on the GUI thread.
        job->work = nullptr;
        job->read.bytes = QByteArray();
        job->read.plan = DecodePlan();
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
        m_queue.finished(job.get(), bytes);
        if (job->stopped) {
            ++m_stats.stopped;
        } else {
            ++m_stats.finished;
            if (job->kind == DecodeJob::Kind::Preview && !nothing)
                m_previewMs = m_previewMs == 0.0 ? job->decodeMs : 0.7 * m_previewMs + 0.3 * job->decodeMs;
        }
        m_core.wake.notify_all();
        m_roomFreed(); // the files read ahead may have room again
        ++m_core.posting;
        m_core.post(lock, std::move(job));
    }
}

} // namespace kepo
