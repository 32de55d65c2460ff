#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace kepo {

// Threads lent to image work that splits a picture into parts (a colour
// conversion's strips, the rows of a JPEG converted while it decodes). One
// pool serves every decoding worker, so that image work does not take more
// threads than the process has CPUs: a helper is lent only while the helpers
// lent and the decoding workers that say so (Occupied) are fewer than the
// CPUs but one, the GUI thread keeping one of its own (a decode that starts
// later does not wait for the helpers to come back). The caller always takes
// part in its own work, and does all of it when no helper is free or no
// thread can be made.
// Threads are made when first needed, up to that number, and kept; an idle
// one waits on a condition variable and never keeps the process from ending.
class HelperPool
{
public:
    // Starts a detached thread running `run`; false when none can be made.
    using StartThread = std::function<bool(std::function<void()> run)>;

    // A pool for `cpus` CPUs (at least 1); its threads come from `start`
    // (start_thread when empty). Destroyed only when nothing runs on it.
    explicit HelperPool(int cpus, StartThread start = {});
    ~HelperPool();
    HelperPool(const HelperPool &) = delete;
    HelperPool &operator=(const HelperPool &) = delete;

    // The pool that image work on the calling thread borrows from: the one a
    // Use names on this thread, on a helper the pool it belongs to, otherwise
    // the process's own (sized from usable_cpus(), never destroyed).
    static HelperPool &instance();

    // Image work on the calling thread, and on the helpers lent to it,
    // borrows from `pool` for as long as this lives; other threads' work
    // does not.
    class Use
    {
    public:
        explicit Use(HelperPool &pool);
        ~Use();
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;

    private:
        HelperPool *m_former;
    };

    // Runs `meanwhile` (if any) and then `work` on the calling thread, with up
    // to `helpers` threads lent to `work` from the start, each calling it once:
    // `work` takes its parts itself (from a shared counter, say) and returns
    // once none is left, also when it is called after the end. Returns when
    // every thread that took part has returned from `work`.
    void run(int helpers, const std::function<void()> &work, const std::function<void()> &meanwhile = {});

    // The calling thread does image work outside the pool (a decode) for as
    // long as this lives: one helper fewer is lent meanwhile by the pool it
    // borrows from.
    class Occupied
    {
    public:
        Occupied();
        ~Occupied();
        Occupied(const Occupied &) = delete;
        Occupied &operator=(const Occupied &) = delete;

    private:
        HelperPool *m_pool;
    };

    struct Stats
    {
        int cpus = 1;
        int threads = 0;     // made so far
        int peakThreads = 0; // helpers at work and occupied threads at once, at most
        long lent = 0;       // helpers lent so far
        long refused = 0;    // threads that could not be made
    };
    Stats stats() const;

private:
    struct Task;
    void lend(Task &task, int helpers);
    void join(Task &task);
    void serve();

    const int m_cpus;
    const StartThread m_start;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // a part was lent, or the pool closes
    std::condition_variable m_finished; // a helper is done with its part, or has ended
    std::deque<Task *> m_queue;         // parts lent and not yet taken, one per helper
    int m_lent = 0;                     // helpers lent: queued or at work
    int m_occupied = 0;
    bool m_closing = false;
    Stats m_stats;
};

} // namespace kepo
