/*
 * Posts events to a target from a thread of its own at times fixed in advance, so a busy receiver
 * does not hold up the next press. The time of each post is written by that thread, which is why
 * the list may be read only after join().
 */
#include "KeyPoster.h"

#include <QCoreApplication>

namespace bench {

KeyPoster::KeyPoster(QObject *target, int presses, Clock::time_point start, int intervalMs,
                     std::function<QEvent *(int, Clock::time_point)> press, std::function<void()> meanwhile)
    : m_posted(static_cast<size_t>(presses))
{
    m_thread = std::thread([=] {
        for (int i = 0; i < presses; ++i) {
            // Counted from `start`, not from the last post, so lateness does not add up: at 30 ms,
            // press 2 is due at 90 ms.
            const auto at = start + std::chrono::milliseconds((i + 1) * intervalMs);
            if (meanwhile) {
                while (Clock::now() < at) {
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                    meanwhile();
                }
            } else {
                std::this_thread::sleep_until(at);
            }
            const auto now = Clock::now();
            m_posted[size_t(i)] = now;
            QCoreApplication::postEvent(target, press(i, now));
        }
        while (meanwhile && !m_done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            meanwhile();
        }
    });
}

KeyPoster::~KeyPoster() { join(); }

void KeyPoster::join()
{
    m_done = true;
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace bench
