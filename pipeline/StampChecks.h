#pragma once
#include "pipeline/PipelineCore.h"

#include <QByteArray>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace kepo {

// Stats of the files of ready previews (a ready preview is served only while
// its file is as it was), made on threads of each device's own, apart from
// its reads: a stat comes back at once where a read may take a while. One
// stat at a time a device, the next once it is back, in the order asked; one
// given up on before its turn (a move passed by) is never made, so a key held
// over a share leaves no round trips behind it, and one that has not come
// back for kStuck (a share that stopped answering) holds only its own
// thread. The answer (`job->now`) goes to the job's mailbox. Every call is
// made with the core's lock held.
class StampChecks
{
public:
    explicit StampChecks(PipelineCore &core) : m_core(core) {}

    // A stat of `job->path` on the device queue `lane`; -1 while its
    // folder's device is being found (routed() then asks for it).
    void ask(int lane, const std::shared_ptr<DecodeJob> &job);
    // The device of `folder` was found: its stats asked for meanwhile go.
    void routed(const QByteArray &folder, int lane);
    // Waits up to `waitMs` for the answer to `job` (on `lane`, a network or
    // FUSE file system where `remote`): not at all while an earlier stat
    // there has been waited for longer, nor where stats take longer than a
    // local disk's. True when it came.
    bool wait(std::unique_lock<std::mutex> &lock, const DecodeJob &job, int lane, bool remote, int waitMs);

private:
    struct Lane
    {
        std::vector<std::shared_ptr<DecodeJob>> checks;
        std::multiset<PipelineClock::time_point> asked;   // stats not answered yet
        std::multiset<PipelineClock::time_point> looking; // when each stat under way began
        int checkers = 0;
        double checkMs = 0.0; // the slowest stat lately, fading; 0 until one was made
    };
    Lane &lane(int i);
    static void drop_given_up(Lane &l);
    void check_lane(int lane); // a stamp checker thread of the device's

    PipelineCore &m_core;
    std::condition_variable m_wake; // a stat was asked for or answered
    std::vector<std::unique_ptr<Lane>> m_lanes;
    std::vector<std::shared_ptr<DecodeJob>> m_unrouted;
};

} // namespace kepo
