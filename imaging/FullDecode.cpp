#include "imaging/FullDecode.h"

#include "imaging/DecodePipeline.h"
#include "imaging/DecodeReply.h"
#include "imaging/ImageDecode.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kepo {

namespace {

struct Job
{
    std::function<QImage()> work;     // run once on the worker
    QPointer<QObject> receiver;       // GUI thread only
    std::function<void(QImage)> done; // GUI thread only
    QImage result;                    // set by the worker before the job is handed back
};

// Never destroyed: a worker may still finish while the process ends.
struct Handoff
{
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<std::shared_ptr<Job>> finished;
    int running = 0;
};

Handoff &handoff()
{
    static Handoff *h = new Handoff;
    return *h;
}

// Lives on the GUI thread. A worker wakes it by writing to an eventfd, so
// that nothing of Qt's own is touched off the GUI thread; the socket notifier
// fires in whatever event loop runs there, and each wake-up delivers every
// finished job.
class Waker : public QObject
{
public:
    Waker() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        if (m_fd < 0)
            qFatal("eventfd: %s", std::strerror(errno));
        auto *notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &Waker::deliver);
    }
    void wake() const
    {
        const std::uint64_t one = 1;
        while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

private:
    void deliver()
    {
        std::uint64_t count;
        while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        std::vector<std::shared_ptr<Job>> ready;
        {
            std::lock_guard<std::mutex> lock(handoff().mutex);
            ready.swap(handoff().finished);
        }
        for (const std::shared_ptr<Job> &job : ready) {
            if (job->receiver)
                job->done(std::move(job->result));
        }
    }
    const int m_fd; // never closed: a worker may still write to it at the end
};

Waker *waker()
{
    static Waker *w = [] {
        auto *x = new Waker; // never destroyed, like the hand-off
        if (QCoreApplication *app = QCoreApplication::instance())
            x->moveToThread(app->thread());
        return x;
    }();
    return w;
}

FullDecoder &installed_decoder()
{
    static FullDecoder d;
    return d;
}

} // namespace

void run_image_job(std::function<QImage()> work, QObject *receiver, std::function<void(QImage)> done)
{
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->receiver = receiver;
    job->done = std::move(done);
    Waker *w = waker();
    {
        std::lock_guard<std::mutex> lock(handoff().mutex);
        ++handoff().running;
    }
    std::thread([job = std::move(job), w]() mutable {
        QImage image = job->work();
        job->work = nullptr; // whatever the work held goes now, not on the GUI thread
        {
            std::lock_guard<std::mutex> lock(handoff().mutex);
            job->result = std::move(image);
            handoff().finished.push_back(std::move(job));
            // Before the count drops, so that whoever waited for the jobs
            // finds the wake-up pending.
            w->wake();
            --handoff().running;
        }
        handoff().idle.notify_all();
    }).detach();
}

void decode_full_async(const QByteArray &nativePath, QObject *receiver, std::function<void(QImage)> done)
{
    // The pipeline's workers, within its memory budget; a test's own decoder
    // on a thread of its own.
    if (FullDecoder decoder = installed_decoder()) {
        run_image_job([nativePath, decoder = std::move(decoder)] { return decoder(nativePath); }, receiver,
                      std::move(done));
        return;
    }
    decode_full_on_workers(nativePath, receiver, std::move(done));
}

void wait_image_jobs()
{
    {
        std::unique_lock<std::mutex> lock(handoff().mutex);
        handoff().idle.wait(lock, [] { return handoff().running == 0; });
    }
    DecodePipeline::instance().wait_idle();
}

void set_full_decoder(FullDecoder decoder) { installed_decoder() = std::move(decoder); }

} // namespace kepo
