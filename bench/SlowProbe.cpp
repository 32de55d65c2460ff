// The "slow medium" section's child processes: the runs themselves, in a
// fresh process each.
#include "KeyPoster.h"
#include "ProgramPaths.h"
#include "ProgramSlow.h"

#include "slowfs/SlowFsMount.h"

#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "viewers/QImageViewer2.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sys/stat.h>

namespace bench {

namespace {

// A key press that knows which one it is.
class NumberedKey : public QKeyEvent
{
public:
    explicit NumberedKey(int n) : QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true), number(n)
    {}
    int number;
};

// The presses handled by the list, each preview's first paint with its
// pixels, and a 1 ms timer's ticks (the GUI thread is busy between two).
class Watch : public QObject
{
public:
    QObject *list = nullptr;
    int handled = 0;
    std::map<QString, Clock::time_point> painted;
    std::vector<Clock::time_point> ticks;

    // The longest stretch without a tick from `from` to the first tick at or after `to`.
    double longest_stall(Clock::time_point from, Clock::time_point to) const
    {
        double longest = 0;
        Clock::time_point prev = from;
        for (const Clock::time_point &t : ticks) {
            if (t <= from)
                continue;
            longest = std::max(longest, ms_between(prev, t));
            prev = t;
            if (t >= to)
                break;
        }
        return longest;
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress && o == list) {
            if (dynamic_cast<NumberedKey *>(e))
                ++handled;
        } else if (e->type() == QEvent::Paint) {
            if (auto *label = qobject_cast<QLabel *>(o)) {
                auto *v = qobject_cast<QImageViewer2 *>(label->window());
                if (v && v->imageLabel == label && !label->pixmap(Qt::ReturnByValue).isNull()
                    && !painted.count(v->fileName))
                    painted.emplace(v->fileName, Clock::now());
            }
        }
        return QObject::eventFilter(o, e);
    }
};

// Handles events until `done` or `deadline`; whether done.
template <typename Done> bool wait_for(Done done, Clock::time_point deadline)
{
    while (!done() && Clock::now() < deadline)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

} // namespace

int slow_probe(const QString &dir, int intervalMs, int pressCount, int pauseMs)
{
    MainWindow mw;
    ui *u = mw.ui_widget;
    QListWidget *list = u->listwidget;
    show_list_window(mw);

    Watch watch;
    watch.list = list;
    watch.ticks.reserve(200000);
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] { watch.ticks.push_back(Clock::now()); });
    qApp->installEventFilter(&watch);
    probe.start();
    QApplication::processEvents();

    // The folder chosen and listed, its first entry shown: as the user opens it.
    const auto listed0 = Clock::now();
    path = dir + "/";
    if (!list_folder(u, path) || list->count() < 2)
        return 1;
    list->setFocus();
    list->setCurrentRow(0);
    const QString firstFile = path + list->item(0)->text();
    if (!wait_for([&] { return watch.painted.count(firstFile) > 0; }, listed0 + std::chrono::seconds(120)))
        return 1;
    const Clock::time_point firstAt = watch.painted[firstFile];

    // Then, after the pause a user makes on the first picture, the presses
    // at fixed times, from a thread of their own, whatever the GUI thread is doing.
    const int presses = pressCount > 0 ? std::min(pressCount, list->count() - 1) : list->count() - 1;
    const auto t0 = Clock::now() + std::chrono::milliseconds(pauseMs);
    KeyPoster driver(list, presses, t0, intervalMs, [](int i, Clock::time_point) { return new NumberedKey(i); });
    const QString lastFile = path + list->item(presses)->text();
    const bool finished = wait_for([&] { return watch.handled >= presses && watch.painted.count(lastFile) > 0; },
                                   t0 + std::chrono::milliseconds(presses * intervalMs + 120000));
    driver.join();
    const std::vector<Clock::time_point> &posted = driver.posted();
    const auto end = Clock::now();
    // The first tick after the final paint ends its stretch.
    wait_for([&] { return !watch.ticks.empty() && watch.ticks.back() >= end; }, end + std::chrono::seconds(5));
    probe.stop();
    qApp->removeEventFilter(&watch);
    if (!finished)
        return 1;

    int painted = 0;
    QByteArray next;
    for (int row = 1; row <= presses; ++row) {
        const auto it = watch.painted.find(path + list->item(row)->text());
        if (it != watch.painted.end()) {
            ++painted;
            next += QByteArray::number(ms_between(posted[size_t(row - 1)], it->second), 'f', 2);
        } else {
            next += "-";
        }
        next += row < presses ? "," : "";
    }
    const Clock::time_point finalAt = watch.painted[lastFile];
    std::printf("%lld %d %d %.2f %.2f %.2f %.2f %s %s\n", kepotest::SlowFsMount::thread_id(), presses, painted,
                ms_between(posted.back(), finalAt), watch.longest_stall(listed0, firstAt),
                watch.longest_stall(t0, finalAt), ms_between(listed0, firstAt), next.constData(),
                list->item(presses)->text().toUtf8().constData());
    std::fflush(stdout);
    // Nothing of the run needs tearing down.
    std::_Exit(0);
}

int looks_probe(const QString &source, int intervalMs)
{
    // The previews made ready with no delay, then the share slowed down.
    kepotest::SlowFsMount::Options o;
    o.attrTimeout = 0;
    kepotest::SlowFsMount fs(source, o);
    if (!fs.mounted())
        return 1;
    MainWindow mw;
    ui *u = mw.ui_widget;
    QListWidget *list = u->listwidget;
    show_list_window(mw);
    Watch watch;
    watch.list = list;
    qApp->installEventFilter(&watch);
    path = fs.path() + "/";
    if (!list_folder(u, path) || list->count() < 2)
        return 1;
    list->setFocus();
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    const int moves = list->count() - 1;
    for (int row = moves; row >= 0; --row) {
        list->setCurrentRow(row);
        if (!wait_for([&] { return watch.painted.count(path + list->item(row)->text()) > 0; }, deadline))
            return 1;
    }
    if (!u->previews.wait_idle(60000) || u->previews.size() < list->count())
        return 1;
    // Five looks: the calls one makes (the folder's attributes, the name,
    // the file's attributes), then how long one takes once slowed down.
    std::vector<double> looks;
    auto look_five = [&] {
        looks.clear();
        for (int i = 0; i < 5; ++i) {
            const auto t0 = Clock::now();
            struct stat st;
            if (::stat(QFile::encodeName(path + list->item(i)->text()).constData(), &st) != 0)
                return false;
            looks.push_back(ms_since(t0));
        }
        std::sort(looks.begin(), looks.end());
        return true;
    };
    const kepotest::SlowFsMount::Stats before = fs.stats();
    if (!look_five())
        return 1;
    const kepotest::SlowFsMount::Stats after = fs.stats();
    const double calls = double(after.calls - before.calls) / 5;
    if (!before.ok || !after.ok || calls < 1 || !fs.setDelay(kLookRoundTripMs / calls) || !look_five())
        return 1;

    // The moves from a thread of their own, whatever the GUI thread is doing.
    watch.painted.clear();
    const auto t0 = Clock::now();
    KeyPoster driver(list, moves, t0, intervalMs, [](int i, Clock::time_point) { return new NumberedKey(i); });
    const QString lastFile = path + list->item(moves)->text();
    const bool finished = wait_for([&] { return watch.handled >= moves && watch.painted.count(lastFile) > 0; },
                                   t0 + std::chrono::milliseconds(moves * intervalMs + 120000));
    driver.join();
    qApp->removeEventFilter(&watch);
    if (!finished)
        return 1;
    std::printf("%.2f %.2f\n", looks[2], ms_between(driver.posted().back(), watch.painted[lastFile]));
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace bench
