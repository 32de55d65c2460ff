/*
 * Runs work on a detached thread while the caller waits. A short blocking wait catches quick work;
 * after that a local event loop runs until the worker's queued quit or cancel() ends it. Both
 * sides hold State through a shared_ptr, so the worker can safely outlive a cancelled wait.
 */
#include "files/OffThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace kepo {

namespace {
// Long enough for a local folder or a small copy, short against a frame.
constexpr std::chrono::milliseconds kQuickAnswer{8};
} // namespace

struct OffThread::State
{
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<bool> done{false};
    // Calling thread only.
    QEventLoop *loop = nullptr;
    bool cancelled = false;
};

OffThread::OffThread(std::function<void()> work) : m_state(std::make_shared<State>()), m_work(std::move(work)) {}

OffThread::~OffThread() = default;

bool OffThread::wait(const Options &options)
{
    const std::shared_ptr<State> state = m_state;
    // The work is moved out of the object, so wait() is good for one call.
    auto work = std::make_shared<std::function<void()>>(std::move(m_work));
    try {
        std::thread([state, work] {
            (*work)();
            {
                // Setting done under the mutex keeps the notify from falling between the waiter's
                // check and its sleep.
                std::lock_guard<std::mutex> lock(state->mutex);
                state->done = true;
            }
            state->finished.notify_all();
            if (QCoreApplication *app = QCoreApplication::instance()) {
                // A call that arrives after wait() has returned finds loop null and does nothing.
                QMetaObject::invokeMethod(
                    app,
                    [state] {
                        if (state->loop)
                            state->loop->quit();
                    },
                    Qt::QueuedConnection);
            }
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had (a tight process limit): as before, here.
        (*work)();
        return true;
    }

    {
        std::unique_lock<std::mutex> lock(state->mutex);
        if (state->finished.wait_for(lock, kQuickAnswer, [&] { return state->done.load(); }))
            return true;
    }

    QEventLoop loop;
    QTimer slow;
    slow.setSingleShot(true);
    if (options.onSlow && options.slowAfterMs >= 0) {
        // The quick wait counts towards the delay: slowAfterMs of 100 leaves 92 ms on the timer,
        // and 8 or less calls onSlow at once.
        const int left = options.slowAfterMs - int(kQuickAnswer.count());
        if (left <= 0) {
            options.onSlow();
        } else {
            QObject::connect(&slow, &QTimer::timeout, &loop, options.onSlow);
            slow.start(left);
        }
    }
    state->loop = &loop;
    const QEventLoop::ProcessEventsFlags flags =
        options.holdInput ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents;
    // -1: the application is ending and no event loop runs any more.
    while (!state->done && !state->cancelled && loop.exec(flags) >= 0) {
    }
    state->loop = nullptr;
    // A cancel wins even if the work has finished meanwhile.
    return state->done && !state->cancelled;
}

void OffThread::cancel()
{
    m_state->cancelled = true;
    if (m_state->loop)
        m_state->loop->quit();
}

} // namespace kepo
