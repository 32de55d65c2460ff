#pragma once
// Key presses posted at fixed times from a thread of their own, whatever the
// GUI thread is doing: press i (from 0) at `start` + (i + 1) x `intervalMs`.
#include "Measure.h"

#include <QEvent>
#include <QObject>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace bench {

class KeyPoster
{
public:
    // `press(i, now)` makes the i-th event, posted to `target` at `now`.
    // `meanwhile`, if set, runs about every 0.5 ms while a press is due and
    // every 2 ms after the last one until join().
    KeyPoster(QObject *target, int presses, Clock::time_point start, int intervalMs,
              std::function<QEvent *(int i, Clock::time_point now)> press, std::function<void()> meanwhile = {});
    ~KeyPoster();
    KeyPoster(const KeyPoster &) = delete;
    KeyPoster &operator=(const KeyPoster &) = delete;

    // Waits for every press to be posted (and `meanwhile` to stop).
    void join();
    // When each press was posted; whole once join() has returned.
    const std::vector<Clock::time_point> &posted() const { return m_posted; }

private:
    std::vector<Clock::time_point> m_posted;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace bench
