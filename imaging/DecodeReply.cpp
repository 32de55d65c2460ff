/*
 * Each request becomes an object that lives until its answer is handed over: it schedules one full
 * decode at a time, gets the finished job back through its mailbox, and starts again with a fresh
 * stamp when the file changed meanwhile. The third decode's outcome is final, so a file that
 * changed during all three gives a null image.
 */
#include "imaging/DecodeReply.h"

#include "imaging/DecodeMailbox.h"
#include "imaging/DecodePipeline.h"

namespace kepo {

namespace {
// Before the preview being looked at (rank 0).
constexpr int kFullRank = -1;
// A file that keeps changing while it is read is given up on.
constexpr int kAttempts = 3;
} // namespace

void decode_full_on_workers(const QByteArray &nativePath, QObject *receiver, std::function<void(QImage)> done)
{
    new DecodeReply(nativePath, receiver, std::move(done));
}

DecodeReply::DecodeReply(const QByteArray &nativePath, QObject *receiver, std::function<void(QImage)> done)
    : QObject(receiver), m_path(nativePath), m_done(std::move(done)),
      m_mailbox(std::make_shared<DecodeMailbox>(this, "deliver"))
{
    start();
}

DecodeReply::~DecodeReply()
{
    // Detached before the stop, so that a job finishing meanwhile is dropped and does not wake an
    // object that is going.
    m_mailbox->detach();
    DecodePipeline::instance().stop_all(m_mailbox.get());
}

void DecodeReply::start()
{
    ++m_attempts;
    m_job = std::make_shared<DecodeJob>();
    m_job->kind = DecodeJob::Kind::Full;
    m_job->path = m_path;
    m_job->stamp = FileStamp::of(m_path);
    m_job->mailbox = m_mailbox;
    DecodePipeline::instance().schedule({{m_job, kFullRank}});
}

void DecodeReply::deliver()
{
    for (const std::shared_ptr<DecodeJob> &job : m_mailbox->take()) {
        if (job != m_job)
            continue;
        if (job->changed && m_attempts < kAttempts) {
            start();
            return;
        }
        const QImage image = job->changed || job->stopped ? QImage() : job->full;
        m_job.reset();
        // Moved out because `done` may destroy the receiver and this object with it; no member is
        // touched after the call.
        auto done = std::move(m_done);
        deleteLater();
        if (done)
            done(image);
        return;
    }
}

} // namespace kepo
