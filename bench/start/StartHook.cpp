// Preloaded (LD_PRELOAD) by kepo_bench into a program it starts: prints the
// monotonic clock, in nanoseconds, when the program's first window is
// exposed, then ends the process at once. The program itself is unchanged.
#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

class FirstExpose : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && watched->isWindowType()
            && static_cast<QWindow *>(watched)->isExposed()) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            _exit(0);
        }
        return false;
    }
};

void watch_for_the_first_window() { QCoreApplication::instance()->installEventFilter(new FirstExpose); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watch_for_the_first_window)
