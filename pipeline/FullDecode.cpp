/*
 * Wraps image work in a DecodeJob and gives it to a DecodeReply at full rank, along with the
 * receiver and its callback. Full decodes go to the pipeline's workers unless a runner is
 * installed, which then travels with the job.
 */
#include "pipeline/FullDecode.h"

#include "decode/ImageDecode.h"
#include "pipeline/DecodeMailbox.h"
#include "pipeline/DecodePipeline.h"
#include "pipeline/DecodeReply.h"

#include <memory>

namespace kepo {

namespace {

FullRunner &installed_runner()
{
    static FullRunner r;
    return r;
}

} // namespace

void run_image_job(std::function<QImage()> work, qint64 bytes, QObject *receiver, std::function<void(QImage)> done)
{
    auto job = std::make_shared<DecodeJob>();
    job->kind = DecodeJob::Kind::Task;
    // The flag passed in is ignored, so it cannot cut the work short.
    job->work = [work = std::move(work)](const std::atomic<bool> *) { return work(); };
    job->workBytes = bytes;
    new DecodeReply(std::move(job), DecodeReply::kFullRank, receiver, std::move(done));
}

void decode_full_async(const QByteArray &nativePath, QObject *receiver, std::function<void(QImage)> done)
{
    // A copy, because the move into the reply below would otherwise empty the installed runner.
    FullRunner runner = installed_runner();
    if (!runner) {
        decode_full_on_workers(nativePath, receiver, std::move(done));
        return;
    }
    auto job = std::make_shared<DecodeJob>();
    job->kind = DecodeJob::Kind::Full;
    job->path = nativePath;
    new DecodeReply(std::move(job), DecodeReply::kFullRank, receiver, std::move(done), std::move(runner));
}

void wait_image_jobs() { DecodePipeline::instance().wait_idle(); }

void set_full_runner(FullRunner runner) { installed_runner() = std::move(runner); }

} // namespace kepo
