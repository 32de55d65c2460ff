/*
 * Turns the exception of a refused std::thread into a value the caller can test: a non-joinable
 * thread, or false.
 */
#include "concurrency/StartThread.h"

#include <system_error>

namespace kepo {

std::thread start_joinable_thread(std::function<void()> run)
{
    try {
        return std::thread(std::move(run));
    } catch (const std::system_error &) {
        return std::thread();
    }
}

bool start_thread(std::function<void()> run)
{
    std::thread thread = start_joinable_thread(std::move(run));
    if (!thread.joinable())
        return false;
    // A std::thread destroyed while still joinable ends the program, so it is detached before it
    // goes out of scope.
    thread.detach();
    return true;
}

} // namespace kepo
