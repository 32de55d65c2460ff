#pragma once
#include "pipeline/DecodeJob.h"

#include <QtGlobal>

#include <memory>
#include <vector>

namespace kepo {

// The pipeline's jobs in the order they are served: by rank, lowest first,
// equal ranks in their order of arrival; a decode starts only when the
// memory it will hold fits the budget for decodes in flight, or when no
// other decode runs, and the most wanted job pre-empts running decodes
// ranked after it (the last key wins). No threads and no lock of its own:
// the pipeline's lock guards it.
class DecodeQueue
{
public:
    static constexpr qint64 kUnknown = -2; // header not read yet
    static constexpr qint64 kNothing = -1; // no readable image: the result is empty at once

    enum class State { Queued, Reading, Probing, Running };

    struct Entry
    {
        std::shared_ptr<DecodeJob> job;
        int rank = 0;
        long order = 0; // arrival, so that equal ranks keep it
        qint64 bytes = kUnknown;
        State state = State::Queued;
        bool read = true; // its file is read (or it needs no reading): it may be decoded
        int lane = -1;    // read queue; -1 while its folder's device is being found
    };
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    explicit DecodeQueue(qint64 budget) : m_budget(budget) {}

    // A new job of `rank`: other image work (no header to read) may be
    // decoded at once, a file's once the reading stage has read it.
    Entry &add(std::shared_ptr<DecodeJob> job, int rank, int lane);
    iterator find(const DecodeJob *job);
    iterator erase(iterator it) { return m_entries.erase(it); }
    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }
    bool empty() const { return m_entries.empty(); }
    int size() const { return int(m_entries.size()); }

    // Queued entries in the order they are served.
    std::vector<Entry *> queued_in_order();

    // The next thing for a free worker: a header to read (`*probe`), or a
    // decode that fits. A decode that does not fit holds back every one
    // ranked after it, so that the most wanted one gets the memory as soon as it
    // is free.
    Entry *pick(bool *probe);

    // Stops running decodes ranked after the most wanted queued jobs (rank
    // 0 or less) until these can start, farthest first: while every one of
    // `workers` is busy decoding, or the memory does not fit.
    void make_way(int workers);

    // A worker took `e`: its header is read, or it is decoded (its bytes
    // held until finished()).
    void probing(Entry &e);
    void probed(const DecodeJob *job, qint64 bytes);
    qint64 running(Entry &e);
    void finished(const DecodeJob *job, qint64 bytes);

    int running() const { return m_running; }
    int probing() const { return m_probing; }
    qint64 in_flight() const { return m_inFlight; }
    qint64 peak() const { return m_peak; }
    void reset_peak() { m_peak = m_inFlight; }
    qint64 budget() const { return m_budget; }
    void set_budget(qint64 bytes) { m_budget = bytes; }

private:
    bool fits(qint64 bytes, int decodes, qint64 held) const;

    std::vector<Entry> m_entries; // queued, being read, having its memory estimated, or running
    qint64 m_budget;
    qint64 m_inFlight = 0, m_peak = 0;
    int m_running = 0, m_probing = 0;
    long m_seq = 0;
};

} // namespace kepo
