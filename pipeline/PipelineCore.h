#pragma once
#include "pipeline/DecodeJob.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kepo {

using PipelineClock = std::chrono::steady_clock;

// A read or a stat that has not come back for this long holds no place in
// its device's queue: the next one goes on another thread.
constexpr auto kStuck = std::chrono::seconds(1);

// What the pipeline's parts (the queue, the per-device read queues, the
// stats of ready previews' files, the workers) share: one lock, held by
// each of them while it changes its own state, and the results on their
// way to a mailbox.
struct PipelineCore
{
    std::mutex mutex;
    std::condition_variable wake; // work, a worker or memory became free; a result was posted
    int posting = 0;              // finished jobs on their way to a mailbox
    bool closed = false;          // the application is going: nothing new starts

    // Hands a finished job (counted in `posting`) to its mailbox, outside
    // the lock: the mailbox takes its own.
    void post(std::unique_lock<std::mutex> &lock, std::shared_ptr<DecodeJob> job);
};

// The folder of a native path, with its slash ("./" for a bare name).
QByteArray folder_of(const QByteArray &path);

double ms_between(PipelineClock::time_point a, PipelineClock::time_point b);

} // namespace kepo
