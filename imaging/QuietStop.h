#pragma once
#include <QImage>

#include <functional>

namespace kepo {

class StoppableDevice;

// Runs `read`, a Qt reader's read through `in`, so that a stop prints
// nothing. Qt's PNG reader gives libpng no error function of its own, and
// libpng prints "libpng error: ..." on stderr for any read that fails, a
// stop's included, before it unwinds. So `read` runs on a thread of its own
// with a file descriptor table of its own (copied from the process's when it
// starts), whose stderr points nowhere from the moment `in` sees the stop;
// real errors still print, and no other thread's stderr is touched. The
// thread ends with the read, so it holds no descriptor longer than that.
// Where the system gives no table or no thread of its own, `read` runs here
// as it is.
QImage read_quietly_when_stopped(const std::function<QImage()> &read, StoppableDevice *in);

} // namespace kepo
