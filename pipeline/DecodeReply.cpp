/*
 * Runs one job and hands its image to one callback: start() sends off a fresh copy of the request,
 * and deliver() takes the result from the mailbox and either starts again, when the file changed
 * meanwhile, or calls back and has the reply deleted.
 */
#include "pipeline/DecodeReply.h"

#include "pipeline/DecodeMailbox.h"
#include "pipeline/DecodePipeline.h"

namespace kepo {

namespace {
// A file that keeps changing while it is read is given up on.
constexpr int kAttempts = 3;
} // namespace

void decode_full_on_workers(const QByteArray &nativePath, QObject *receiver, std::function<void(QImage)> done)
{
    auto job = std::make_shared<DecodeJob>();
    job->kind = DecodeJob::Kind::Full;
    job->path = nativePath;
    new DecodeReply(std::move(job), DecodeReply::kFullRank, receiver, std::move(done));
}

DecodeReply::DecodeReply(std::shared_ptr<DecodeJob> job, int rank, QObject *receiver, std::function<void(QImage)> done,
                         Runner runner)
    : QObject(receiver), m_request(std::move(job)), m_rank(rank), m_runner(std::move(runner)), m_done(std::move(done)),
      m_mailbox(std::make_shared<DecodeMailbox>(this, &DecodeReply::deliver))
{
    start();
}

DecodeReply::~DecodeReply()
{
    m_mailbox->detach();
    DecodePipeline::instance().stop_all(m_mailbox.get());
    if (m_job)
        m_job->stop.store(true); // a runner's job, not in the pipeline
}

void DecodeReply::start()
{
    ++m_attempts;
    // A new job for each attempt starts with clean flags, and lets deliver() tell a late result of
    // an earlier one by its pointer.
    m_job = std::make_shared<DecodeJob>();
    m_job->kind = m_request->kind;
    m_job->path = m_request->path;
    m_job->work = std::move(m_request->work); // a task runs once: it is never retried
    m_job->workBytes = m_request->workBytes;
    m_job->mailbox = m_mailbox;
    if (m_runner)
        m_runner(m_job);
    else
        DecodePipeline::instance().schedule({{m_job, m_rank}});
}

void DecodeReply::deliver()
{
    for (const std::shared_ptr<DecodeJob> &job : m_mailbox->take()) {
        if (job != m_job)
            continue;
        // Attempts one and two are retried; a change seen on the third gives a null image.
        if (job->changed && m_attempts < kAttempts) {
            start();
            return;
        }
        const QImage image = job->changed || job->stopped ? QImage() : job->full;
        m_job.reset();
        m_request.reset();
        // Moved out first, as the callback may destroy the receiver and this reply with it; no
        // member is touched after the call.
        auto done = std::move(m_done);
        deleteLater();
        if (done)
            done(image);
        return;
    }
}

} // namespace kepo
