/*
 * Holds the jobs in one vector and moves each entry through its states: add() queues it, pick()
 * offers it to a worker, probing() and probed() bracket its header read, running() and finished()
 * its decode. Each opening call needs its closing one, or the counts that pick() and make_way()
 * judge by stay too high.
 */
#include "pipeline/DecodeQueue.h"

#include <algorithm>

namespace kepo {

DecodeQueue::Entry &DecodeQueue::add(std::shared_ptr<DecodeJob> job, int rank, int lane)
{
    Entry e;
    e.rank = rank;
    e.order = ++m_seq;
    if (job->kind == DecodeJob::Kind::Task) {
        e.bytes = std::max<qint64>(0, job->workBytes); // no header to read
    } else {
        e.read = false;
        e.lane = lane;
    }
    e.job = std::move(job);
    m_entries.push_back(std::move(e));
    // Good only until the next add or erase moves the vector's elements.
    return m_entries.back();
}

DecodeQueue::iterator DecodeQueue::find(const DecodeJob *job)
{
    return std::find_if(m_entries.begin(), m_entries.end(), [job](const Entry &e) { return e.job.get() == job; });
}

std::vector<DecodeQueue::Entry *> DecodeQueue::queued_in_order()
{
    std::vector<Entry *> q;
    for (Entry &e : m_entries) {
        if (e.state == State::Queued)
            q.push_back(&e);
    }
    std::sort(q.begin(), q.end(), [](const Entry *a, const Entry *b) {
        return a->rank != b->rank ? a->rank < b->rank : a->order < b->order;
    });
    return q;
}

bool DecodeQueue::fits(qint64 bytes, int decodes, qint64 held) const
{
    // With a budget of 100 and 60 held, 50 more must wait (110), but when no decode runs even 500
    // starts, so a job larger than the budget is not stuck.
    return bytes < 0 || decodes == 0 || held + bytes <= m_budget;
}

DecodeQueue::Entry *DecodeQueue::pick(bool *probe)
{
    bool blocked = false;
    for (Entry *e : queued_in_order()) {
        if (!e->read)
            continue;
        // Tested before `blocked`: a header read holds no budget, so it goes on behind a decode
        // waiting for memory.
        if (e->bytes == kUnknown) {
            *probe = true;
            return e;
        }
        if (blocked)
            continue;
        if (fits(e->bytes, m_running, m_inFlight)) {
            *probe = false;
            return e;
        }
        blocked = true;
    }
    return nullptr;
}

void DecodeQueue::make_way(int workers)
{
    for (Entry *q : queued_in_order()) {
        if (q->rank > 0)
            break;
        if (!q->read)
            continue; // nothing to decode yet
        for (;;) {
            int decodes = 0;
            qint64 held = 0;
            Entry *victim = nullptr;
            for (Entry &e : m_entries) {
                // A decode already told to stop counts as gone, so each round has one candidate
                // fewer and the loop ends.
                if (e.state != State::Running || e.job->stop.load())
                    continue;
                ++decodes;
                held += std::max<qint64>(0, e.bytes);
                if (e.rank > q->rank && (!victim || e.rank > victim->rank))
                    victim = &e;
            }
            // A header read ends within a millisecond or so; it is worth no stop.
            const bool workerFree = workers - decodes > 0 || m_probing > 0;
            if ((workerFree && fits(q->bytes == kUnknown ? kNothing : q->bytes, decodes, held)) || !victim)
                break;
            victim->job->stop.store(true);
        }
    }
}

void DecodeQueue::probing(Entry &e)
{
    e.state = State::Probing;
    ++m_probing;
}

void DecodeQueue::probed(const DecodeJob *job, qint64 bytes)
{
    --m_probing;
    auto it = find(job);
    if (it != m_entries.end()) { // not dropped meanwhile
        // Left at kUnknown, the entry would be picked for a header read again and again.
        it->bytes = bytes < 0 ? kNothing : bytes;
        it->state = State::Queued;
    }
}

qint64 DecodeQueue::running(Entry &e)
{
    e.state = State::Running;
    const qint64 bytes = std::max<qint64>(0, e.bytes);
    ++m_running;
    m_inFlight += bytes;
    m_peak = std::max(m_peak, m_inFlight);
    // The caller hands this same amount to finished(), which subtracts it even if the entry was
    // erased meanwhile.
    return bytes;
}

void DecodeQueue::finished(const DecodeJob *job, qint64 bytes)
{
    --m_running;
    m_inFlight -= bytes;
    auto it = find(job);
    if (it != m_entries.end())
        m_entries.erase(it);
}

} // namespace kepo
