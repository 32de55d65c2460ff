#pragma once
#include <functional>
#include <thread>

namespace kepo {

// Every thread of the program is started here. The system may refuse a
// thread (EAGAIN: a process, pids or cgroup limit); that is no reason to end,
// so the caller is told and does without it or does the work itself. A
// refused `run` is never called.

// A detached thread running `run`; false when none can be made.
bool start_thread(std::function<void()> run);

// A thread running `run` that the caller joins; not joinable when none can
// be made.
std::thread start_joinable_thread(std::function<void()> run);

} // namespace kepo
