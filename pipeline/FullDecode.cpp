#include "pipeline/FullDecode.h"

#include "concurrency/StartThread.h"
#include "decode/ImageDecode.h"
#include "pipeline/DecodeMailbox.h"
#include "pipeline/DecodePipeline.h"
#include "pipeline/DecodeReply.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kepo {

namespace {

FullDecoder &installed_decoder()
{
    static FullDecoder d;
    return d;
}

// A test's own decoder blocks until the test says so; it runs on a thread of
// its own so that it never holds a pipeline worker, and hands its result
// back through the reply's mailbox like every decode. Never destroyed: such a
// thread may still finish while the process ends.
struct TestRuns
{
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

TestRuns &test_runs()
{
    static TestRuns *r = new TestRuns;
    return *r;
}

void run_installed(FullDecoder decoder, std::shared_ptr<DecodeJob> job)
{
    {
        std::lock_guard<std::mutex> lock(test_runs().mutex);
        ++test_runs().running;
    }
    const std::function<void()> run = [decoder = std::move(decoder), job = std::move(job)]() mutable {
        job->full = decoder(job->path);
        std::shared_ptr<DecodeMailbox> mailbox = job->mailbox;
        mailbox->post(std::move(job));
        mailbox.reset();
        {
            std::lock_guard<std::mutex> lock(test_runs().mutex);
            --test_runs().running;
        }
        test_runs().idle.notify_all();
    };
    // No thread to be had (a process limit): the decode runs here.
    if (!start_thread(run))
        run();
}

} // namespace

void run_image_job(std::function<QImage()> work, qint64 bytes, QObject *receiver, std::function<void(QImage)> done)
{
    auto job = std::make_shared<DecodeJob>();
    job->kind = DecodeJob::Kind::Task;
    job->work = [work = std::move(work)](const std::atomic<bool> *) { return work(); };
    job->workBytes = bytes;
    new DecodeReply(std::move(job), DecodeReply::kFullRank, receiver, std::move(done));
}

void decode_full_async(const QByteArray &nativePath, QObject *receiver, std::function<void(QImage)> done)
{
    FullDecoder decoder = installed_decoder();
    if (!decoder) {
        decode_full_on_workers(nativePath, receiver, std::move(done));
        return;
    }
    auto job = std::make_shared<DecodeJob>();
    job->kind = DecodeJob::Kind::Full;
    job->path = nativePath;
    new DecodeReply(
        std::move(job), DecodeReply::kFullRank, receiver, std::move(done),
        [decoder = std::move(decoder)](std::shared_ptr<DecodeJob> j) { run_installed(decoder, std::move(j)); });
}

void wait_image_jobs()
{
    {
        std::unique_lock<std::mutex> lock(test_runs().mutex);
        test_runs().idle.wait(lock, [] { return test_runs().running == 0; });
    }
    DecodePipeline::instance().wait_idle();
}

void set_full_decoder(FullDecoder decoder) { installed_decoder() = std::move(decoder); }

} // namespace kepo
