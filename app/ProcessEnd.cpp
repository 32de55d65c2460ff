#include "app/ProcessEnd.h"

#include <cstdio>
#include <unistd.h>

namespace kepo {

namespace {
ProcessEndHandler &handler()
{
    static ProcessEndHandler h;
    return h;
}
} // namespace

void set_process_end_handler(ProcessEndHandler h) { handler() = std::move(h); }

void end_process(int status)
{
    if (handler()) {
        handler()(status);
        return;
    }
    // _exit rather than exit: open windows simply vanish and no static
    // destructor runs while the widgets are still alive.
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace kepo
