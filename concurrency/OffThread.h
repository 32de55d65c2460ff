#pragma once
#include <functional>
#include <memory>

namespace kepo {

// File work that may meet a slow medium (a memory card, a network share)
// runs on a thread of its own while the calling (GUI) thread's event loop
// goes on, so no window freezes while the medium answers.
class OffThread
{
public:
    struct Options
    {
        // User input waits until the work is done (it is delivered then),
        // while windows still paint.
        bool holdInput = false;
        // Once the work has taken this long, `onSlow` runs, once, on the
        // calling thread (a cursor, a bar).
        int slowAfterMs = -1;
        std::function<void()> onSlow;
    };

    // `work` must own what it touches: once cancelled it ends unwatched.
    explicit OffThread(std::function<void()> work);
    ~OffThread();
    OffThread(const OffThread &) = delete;
    OffThread &operator=(const OffThread &) = delete;

    // Runs the work and returns once it is done (true) or cancelled (false).
    // A quick medium answers before any event is handled; where no thread can
    // be made, the work runs here.
    bool wait(const Options &options);
    // Runs the work without waiting for it: `then` runs on the calling thread
    // once it is done, from its event loop, unless cancel() or the end of this
    // object came first. A quick medium answers at once: `then` has run when
    // this returns true.
    bool start(std::function<void()> then);
    // From a handler that runs while `wait` waits: stop waiting. After
    // start(): `then` will not run.
    void cancel();
    // From a handler that runs while `wait` waits (`onSlow`): user input held
    // so far, and from now on, is delivered while the work goes on; a modal
    // window shown first keeps it from the others.
    void letInputThrough();

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::function<void()> m_work;
};

} // namespace kepo
