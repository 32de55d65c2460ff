#include "app/ProcessEnd.h"

#include "compat/DisplayFlush.h"

#include <QGuiApplication>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

namespace kepo {

namespace {
ProcessEndHandler &handler()
{
    static ProcessEndHandler h;
    return h;
}

// A thread the kernel cannot stop (one waiting on a network share that
// stopped answering) keeps the process, and so its display connection, alive after
// _exit: the windows would stay on screen. They are destroyed first, and
// the display has seen it before the process goes.
void take_windows_off_screen()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        window->destroy();
    flush_display();
}
} // namespace

void set_process_end_handler(ProcessEndHandler h) { handler() = std::move(h); }

void end_process(int status)
{
    if (handler()) {
        handler()(status);
        return;
    }
    take_windows_off_screen();
    // _exit rather than exit: no static destructor runs while the widgets
    // are still alive.
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace kepo
