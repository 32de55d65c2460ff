/*
 * Hands finished jobs to their mailboxes and supplies small path and time helpers.
 */
#include "pipeline/PipelineCore.h"

#include "pipeline/DecodeMailbox.h"

namespace kepo {

void PipelineCore::post(std::unique_lock<std::mutex> &lock, std::shared_ptr<DecodeJob> job)
{
    std::shared_ptr<DecodeMailbox> mailbox = job->mailbox;
    lock.unlock();
    if (mailbox)
        mailbox->post(std::move(job));
    mailbox.reset();
    lock.lock();
    // Lowered only after the mailbox has the job, so a waiter never sees zero too early.
    --posting;
    wake.notify_all();
}

QByteArray folder_of(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    // "a/b.jpg" gives "a/".
    return slash < 0 ? QByteArray("./") : path.left(slash + 1);
}

double ms_between(PipelineClock::time_point a, PipelineClock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace kepo
