/*
 * Runs the read on a short-lived thread with its own descriptor table and waits for it; if that
 * cannot be set up, the read runs on the calling thread.
 */
#include "imaging/QuietStop.h"

#include "imaging/StoppableDevice.h"

#include <fcntl.h>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kepo {

QImage read_quietly_when_stopped(const std::function<QImage()> &read, StoppableDevice *in)
{
    QImage image;
    bool ran = false;
#ifdef __linux__
    const auto quiet = [&] {
        if (::unshare(CLONE_FILES) != 0)
            return;
        // Set only once the table is unshared: with a shared one, the dup2 would silence stderr
        // for the whole process.
        in->set_on_stop([] {
            const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (devnull >= 0) {
                ::dup2(devnull, STDERR_FILENO);
                ::close(devnull);
            }
        });
        image = read();
        in->set_on_stop({});
        ran = true;
    };
    // A thread refused (a process or cgroup limit) costs only the quiet stop.
    try {
        std::thread(quiet).join();
    } catch (const std::system_error &) {
    }
#endif
    // Still false only if the thread or its table was refused, both before `read` was called, so
    // the read never runs twice.
    if (!ran)
        image = read();
    return image;
}

} // namespace kepo
