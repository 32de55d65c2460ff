#pragma once
#include <QByteArray>

#include <memory>
#include <mutex>
#include <vector>

class QObject;

namespace kepo {

struct DecodeJob;

// Where finished decodes wait for the GUI thread. A worker leaves the job
// here and wakes the receiver with a queued call of one of its slots that
// carries no data; the receiver then takes the jobs on its own thread. Both
// sides go through the one std::mutex, which is what orders the worker's
// writes before the GUI thread's reads.
class DecodeMailbox
{
public:
    // `slot` is the name of a slot of `receiver` taking no arguments.
    DecodeMailbox(QObject *receiver, const char *slot);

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
    QByteArray m_slot;
    bool m_woken = false; // a wake-up is on its way and has not been taken yet
    std::vector<std::shared_ptr<DecodeJob>> m_jobs;
};

} // namespace kepo
