#include "concurrency/HelperPool.h"

#include "concurrency/StartThread.h"
#include "concurrency/UsableCpus.h"

#include <algorithm>

namespace kepo {

namespace {

// Named by a Use on this thread, or the pool this helper belongs to.
thread_local HelperPool *t_pool = nullptr;

} // namespace

struct HelperPool::Task
{
    const std::function<void()> *work;
    int waiting = 0; // lent, not taken yet
    int running = 0;
};

HelperPool::HelperPool(int cpus, StartThread start)
    : m_cpus(std::max(1, cpus)), m_start(start ? std::move(start) : StartThread(start_thread))
{
    m_stats.cpus = m_cpus;
}

HelperPool::~HelperPool()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closing = true;
    m_wake.notify_all();
    m_finished.wait(lock, [this] { return m_stats.threads == 0; });
}

HelperPool &HelperPool::instance()
{
    if (t_pool)
        return *t_pool;
    // Helpers may still wait on it while the process ends.
    static HelperPool *own = new HelperPool(usable_cpus());
    return *own;
}

HelperPool::Use::Use(HelperPool &pool) : m_former(t_pool) { t_pool = &pool; }

HelperPool::Use::~Use() { t_pool = m_former; }

void HelperPool::run(int helpers, const std::function<void()> &work, const std::function<void()> &meanwhile)
{
    Task task{&work};
    if (helpers > 0)
        lend(task, helpers);
    struct Join
    {
        HelperPool *pool;
        Task *task;
        ~Join() { pool->join(*task); }
    } join{this, &task};
    if (meanwhile)
        meanwhile();
    work();
}

void HelperPool::lend(Task &task, int helpers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int free = m_cpus - 1 - m_occupied - m_lent;
    for (int i = 0; i < std::min(helpers, free); ++i) {
        // Threads not lent wait for a part; one more is made only when none does.
        if (m_lent >= m_stats.threads) {
            if (!m_start([this] { serve(); })) {
                ++m_stats.refused;
                break;
            }
            ++m_stats.threads;
        }
        m_queue.push_back(&task);
        ++task.waiting;
        ++m_lent;
        ++m_stats.lent;
        m_wake.notify_one();
    }
}

void HelperPool::join(Task &task)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (task.waiting > 0) {
        // The work is done: helpers that have not started need not.
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), &task), m_queue.end());
        m_lent -= task.waiting;
        task.waiting = 0;
    }
    m_finished.wait(lock, [&task] { return task.running == 0; });
}

void HelperPool::serve()
{
    // A part's own image work (a conversion within a row's) borrows from here too.
    t_pool = this;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_closing || !m_queue.empty(); });
        if (m_queue.empty())
            break; // closing
        Task *task = m_queue.front();
        m_queue.pop_front();
        --task->waiting;
        ++task->running;
        m_stats.peakThreads = std::max(m_stats.peakThreads, m_occupied + m_lent);
        lock.unlock();
        (*task->work)();
        lock.lock();
        --task->running;
        --m_lent;
        if (task->running == 0)
            m_finished.notify_all();
    }
    --m_stats.threads;
    m_finished.notify_all();
}

HelperPool::Occupied::Occupied() : m_pool(&HelperPool::instance())
{
    std::lock_guard<std::mutex> lock(m_pool->m_mutex);
    ++m_pool->m_occupied;
    m_pool->m_stats.peakThreads = std::max(m_pool->m_stats.peakThreads, m_pool->m_occupied + m_pool->m_lent);
}

HelperPool::Occupied::~Occupied()
{
    std::lock_guard<std::mutex> lock(m_pool->m_mutex);
    --m_pool->m_occupied;
}

HelperPool::Stats HelperPool::stats() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stats;
}

} // namespace kepo
