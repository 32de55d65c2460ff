#include "concurrency/OffThread.h"

#include "concurrency/QueuedCall.h"
#include "concurrency/StartThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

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
    bool holdInput = false;
    std::function<void()> then; // of start(), until it has run
};

namespace {

// Wakes the waits of the calling thread once their work is done. A thread that
// finishes posts `call`, which carries nothing across: what the work wrote is
// seen through `done`, the only thing both threads touch.
class OffThreadWaker : public QObject
{
public:
    std::vector<OffThread::State *> waiting;
    std::vector<std::shared_ptr<OffThread::State>> continuing; // of start()
    QueuedCall *const call = new QueuedCall(this, [this] { wake(); });

private:
    void wake()
    {
        for (OffThread::State *state : waiting) {
            if (state->done && state->loop)
                state->loop->quit();
        }
        // One at a time: a continuation may start or end others.
        for (auto it = continuing.begin(); it != continuing.end(); ++it) {
            if ((*it)->done) {
                const std::function<void()> then = std::move((*it)->then);
                continuing.erase(it);
                then();
                call->post();
                return;
            }
        }
    }
};

// Made on the first wait and kept for the run; reachable, so no leak.
OffThreadWaker *waker()
{
    static OffThreadWaker *w = new OffThreadWaker;
    return w;
}

// Whether the work is done within the time a quick medium takes.
bool quick_answer(OffThread::State &state)
{
    std::unique_lock<std::mutex> lock(state.mutex);
    return state.finished.wait_for(lock, kQuickAnswer, [&] { return state.done.load(); });
}

// Runs `work` on a thread of its own, or here when no thread can be had
// (false: it is done).
bool run_off_thread(const std::shared_ptr<OffThread::State> &state, std::function<void()> &&moved)
{
    auto work = std::make_shared<std::function<void()>>(std::move(moved));
    OffThreadWaker *const wakeUp = waker();
    QueuedCall *const wakeCall = wakeUp->call;
    const bool started = start_thread([state, work, wakeCall]() mutable {
        (*work)();
        // What the work holds goes on the calling thread, which holds it
        // too until it has seen the work done (unless it stopped waiting).
        work.reset();
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
        }
        state->finished.notify_all();
        if (QCoreApplication::instance())
            wakeCall->post();
    });
    if (!started) {
        // No thread to be had (a tight process limit): the work runs here.
        (*work)();
        return false;
    }
    return true;
}

} // namespace

OffThread::OffThread(std::function<void()> work) : m_state(std::make_shared<State>()), m_work(std::move(work)) {}

OffThread::~OffThread()
{
    if (m_state->then)
        cancel();
}

bool OffThread::wait(const Options &options)
{
    const std::shared_ptr<State> state = m_state;
    if (!run_off_thread(state, std::move(m_work)))
        return true;
    OffThreadWaker *const wakeUp = waker();

    if (quick_answer(*state))
        return true;

    state->holdInput = options.holdInput;
    QEventLoop loop;
    QTimer slow;
    slow.setSingleShot(true);
    if (options.onSlow && options.slowAfterMs >= 0) {
        const int left = options.slowAfterMs - int(kQuickAnswer.count());
        if (left <= 0) {
            options.onSlow();
        } else {
            QObject::connect(&slow, &QTimer::timeout, &loop, options.onSlow);
            slow.start(left);
        }
    }
    state->loop = &loop;
    wakeUp->waiting.push_back(state.get());
    const auto flags = [&] { return state->holdInput ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents; };
    // -1: the application is ending and no event loop runs any more.
    while (!state->done && !state->cancelled && loop.exec(flags()) >= 0) {
    }
    state->loop = nullptr;
    wakeUp->waiting.erase(std::find(wakeUp->waiting.begin(), wakeUp->waiting.end(), state.get()));
    return state->done && !state->cancelled;
}

bool OffThread::start(std::function<void()> then)
{
    const std::shared_ptr<State> state = m_state;
    if (!run_off_thread(state, std::move(m_work)) || quick_answer(*state)) {
        then();
        return true;
    }
    // The work's wake comes later, from the event loop.
    state->then = std::move(then);
    waker()->continuing.push_back(state);
    return false;
}

void OffThread::cancel()
{
    m_state->cancelled = true;
    if (m_state->loop)
        m_state->loop->quit();
    if (m_state->then) {
        m_state->then = nullptr;
        std::vector<std::shared_ptr<State>> &continuing = waker()->continuing;
        continuing.erase(std::find(continuing.begin(), continuing.end(), m_state));
    }
}

void OffThread::letInputThrough()
{
    m_state->holdInput = false;
    // The loop runs again with the new flags.
    if (m_state->loop)
        m_state->loop->quit();
}

} // namespace kepo
