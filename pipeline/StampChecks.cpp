#include "pipeline/StampChecks.h"

#include "concurrency/StartThread.h"
#include "files/FileStamp.h"

namespace kepo {

namespace {

using Clock = PipelineClock;

// A stat on a local disk takes well under this; on a share a round trip.
// Only a network or FUSE file system's stats are taken for slow ones: a
// loaded machine can make a local stat slow now and then, and there the
// move still waits for its answer.
constexpr double kLocalCheckMs = 2.0;
// Threads a device may have for its stats, hung ones included: one stats at
// a time, another takes over from one that has not come back for kStuck.
constexpr int kLaneCheckers = 4;

} // namespace

StampChecks::Lane &StampChecks::lane(int i)
{
    while (int(m_lanes.size()) <= i)
        m_lanes.push_back(std::make_unique<Lane>());
    return *m_lanes[size_t(i)];
}

void StampChecks::drop_given_up(Lane &l)
{
    for (auto c = l.checks.begin(); c != l.checks.end();) {
        if ((*c)->stop.load()) {
            l.asked.erase((*c)->askedAt);
            c = l.checks.erase(c);
        } else {
            ++c;
        }
    }
}

void StampChecks::ask(int laneIndex, const std::shared_ptr<DecodeJob> &job)
{
    if (laneIndex < 0) {
        m_unrouted.push_back(job);
        return;
    }
    Lane &l = lane(laneIndex);
    drop_given_up(l);
    l.checks.push_back(job);
    job->askedAt = l.asked.insert(Clock::now());
    // A thread waits by every stat under way, to take over should it hang.
    if (l.checkers == int(l.looking.size()) && l.checkers < kLaneCheckers) {
        // Refused (a process limit): the stat waits for a stamp checker thread of the device, or the next one asked for.
        if (start_thread([this, laneIndex] { check_lane(laneIndex); }))
            ++l.checkers;
    }
    m_wake.notify_all();
}

void StampChecks::routed(const QByteArray &folder, int laneIndex)
{
    for (auto c = m_unrouted.begin(); c != m_unrouted.end();) {
        if (folder_of((*c)->path) == folder) {
            const std::shared_ptr<DecodeJob> job = *c;
            c = m_unrouted.erase(c);
            ask(laneIndex, job);
        } else {
            ++c;
        }
    }
}

bool StampChecks::wait(std::unique_lock<std::mutex> &lock, const DecodeJob &job, int laneIndex, bool remote, int waitMs)
{
    // While an earlier stat on the same device has not come back for as
    // long (a share that stopped answering), nothing is waited for; nor
    // where stats take longer than a local disk's (a share's round trip):
    // the GUI thread goes on, and the answer comes through the mailbox.
    if (laneIndex >= 0 && !job.checked) {
        const Lane &l = lane(laneIndex);
        if (remote && (l.checkMs == 0.0 || l.checkMs > kLocalCheckMs))
            return false;
        if (!l.asked.empty() && Clock::now() - *l.asked.begin() > std::chrono::milliseconds(waitMs))
            return false;
    }
    return m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), [&job] { return job.checked; });
}

void StampChecks::check_lane(int laneIndex)
{
    std::unique_lock<std::mutex> lock(m_core.mutex);
    for (;;) {
        Lane &l = lane(laneIndex);
        drop_given_up(l);
        if (l.checks.empty()) {
            m_wake.wait(lock);
            continue;
        }
        if (!l.looking.empty() && Clock::now() - *l.looking.rbegin() < kStuck) {
            m_wake.wait_until(lock, *l.looking.rbegin() + kStuck);
            continue;
        }
        std::shared_ptr<DecodeJob> job = l.checks.front();
        l.checks.erase(l.checks.begin());
        const auto mark = l.looking.insert(Clock::now());
        ++m_core.posting;
        lock.unlock();
        const auto t0 = Clock::now();
        const FileStamp now = FileStamp::of(job->path);
        const double ms = ms_between(t0, Clock::now());
        lock.lock();
        l.looking.erase(mark);
        // A slow stat counts at once and long: a share's kernel cache
        // answers most stats at once and the others take a round trip.
        l.checkMs = std::max(ms, 0.9 * l.checkMs);
        l.asked.erase(job->askedAt);
        job->now = now;
        job->checked = true;
        m_wake.notify_all();
        m_core.post(lock, std::move(job));
    }
}

} // namespace kepo
