#pragma once
#include "concurrency/QueuedCall.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kepo {

struct DecodeJob;

// Where finished decodes wait for the GUI thread. A worker leaves the job
// here and wakes the receiver with a queued call of one of its functions
// that carries no data (QueuedCall), once until the receiver takes the jobs
// on its own thread. Both sides go through the one std::mutex, which is what
// orders the worker's writes before the GUI thread's reads.
class DecodeMailbox
{
public:
    // The receiver's thread. `deliver` is a member function of `receiver`
    // taking no arguments.
    template <class Receiver>
    DecodeMailbox(Receiver *receiver, void (Receiver::*deliver)())
        : m_receiver(receiver), m_wake(new QueuedCall(receiver, deliver))
    {}

    // Any thread. Dropped silently once the receiver is detached.
    void post(std::shared_ptr<DecodeJob> job);
    // The receiver's thread: everything posted so far.
    std::vector<std::shared_ptr<DecodeJob>> take();
    // The receiver's thread, before the receiver goes: no wake-up reaches it
    // after this returns.
    void detach();

private:
    std::mutex m_mutex;
    QObject *m_receiver;
    QueuedCall *m_wake;   // the receiver's child
    bool m_woken = false; // a wake-up is on its way and has not been taken yet
    std::vector<std::shared_ptr<DecodeJob>> m_jobs;
};

} // namespace kepo
