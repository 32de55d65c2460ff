#include "imaging/QuietStop.h"

#include "imaging/StoppableDevice.h"

#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace kepo {

QImage read_quietly_when_stopped(const std::function<QImage()> &read, StoppableDevice *in)
{
    QImage image;
    bool ran = false;
#ifdef __linux__
    std::thread([&] {
        if (::unshare(CLONE_FILES) != 0)
            return;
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
    }).join();
#endif
    if (!ran)
        image = read();
    return image;
}

} // namespace kepo
