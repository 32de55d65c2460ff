#include "pipeline/DecodeMailbox.h"

namespace kepo {

void DecodeMailbox::post(std::shared_ptr<DecodeJob> job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_receiver)
        return;
    m_jobs.push_back(std::move(job));
    if (!m_woken) {
        m_woken = true;
        // Under the lock, so that the receiver cannot be destroyed meanwhile;
        // a posted call to a destroyed object is removed by Qt with it.
        m_wake->post();
    }
}

std::vector<std::shared_ptr<DecodeJob>> DecodeMailbox::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_woken = false;
    std::vector<std::shared_ptr<DecodeJob>> out;
    out.swap(m_jobs);
    return out;
}

void DecodeMailbox::detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receiver = nullptr;
    m_jobs.clear();
}

} // namespace kepo
