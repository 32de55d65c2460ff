/*
 * Opens a list window on a folder and times one examine from the request to the sharp image. The
 * request runs nested: while it blocks in the question box the 1 ms probe keeps ticking, and a
 * tick answers the box once the event filter has seen the first view painted. The same ticks, kept
 * with the thread's CPU time, later yield the longest stall. Runs must not overlap, since each one
 * clears the shared ticks and flags.
 */
#include "ExamineList.h"

#include "ProgramPaths.h"
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"
#include "viewers/ZoomLabel.h"
#include "widgets/NoticeBox.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <tuple>

namespace bench {

namespace {

constexpr int kTimeoutMs = 60000;

// Null when the list holds no item of exactly this name; of several, the first is taken.
QListWidgetItem *entry(ui *u, const QString &name)
{
    const QList<QListWidgetItem *> found = u->listwidget->findItems(name, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

double thread_cpu_ms()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

} // namespace

ExamineList::ExamineList(const QString &folder) : m_window(std::make_unique<MainWindow>())
{
    m_window->setGeometry(10, 10, 400, 500);
    m_window->show();
    QApplication::processEvents();
    // preview_on_screen joins this with a bare file name, so it has to end in a slash.
    path = folder.endsWith('/') ? folder : folder + '/';
    m_ok = list_folder(m_window->ui_widget, path);

    m_probe.setTimerType(Qt::PreciseTimer);
    m_probe.setInterval(1);
    connect(&m_probe, &QTimer::timeout, this, &ExamineList::tick);
    // exec() blocks in an event loop of its own, in which tick() can reach the box through m_box.
    // The pointer is set only for that time, and the result is Open however the box was closed.
    kepo::set_box_runner([this](QMessageBox &box) {
        m_box = &box;
        box.exec();
        m_box = nullptr;
        m_answered = true;
        return QMessageBox::Open;
    });
}

ExamineList::~ExamineList()
{
    // The runner captures `this`, so it must be taken out before the object goes. The window is
    // destroyed while the other members still live.
    kepo::set_box_runner({});
    m_window.reset();
}

QImageViewer1 *ExamineList::viewer() const { return m_window->ui_widget->view.get(); }

bool ExamineList::preview_on_screen(const QString &name)
{
    ui *u = m_window->ui_widget;
    QListWidgetItem *item = entry(u, name);
    if (!item)
        return false;
    u->Clicked_(item);
    const QString file = path + name;
    const auto t0 = Clock::now();
    while (!(u->view2 && u->view2->fileName == file) && ms_since(t0) < kTimeoutMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return u->view2 && u->view2->fileName == file && QTest::qWaitForWindowExposed(u->view2.get())
           && u->previews.wait_idle(kTimeoutMs);
}

void ExamineList::forget_previews() { m_window->ui_widget->previews.clear(); }

void ExamineList::tick()
{
    m_ticks.push_back(Clock::now());
    m_tickCpu.push_back(thread_cpu_ms());
    if (m_painted && m_box && m_box->isVisible())
        m_box->done(QMessageBox::Open);
}

bool ExamineList::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_painted && event->type() == QEvent::Paint) {
        QImageViewer1 *z = viewer();
        // The filter sits on the application because the viewer may not exist yet when the request
        // is made. It runs before the label handles the event, so the time kept is the start of
        // the first paint that has a pixmap.
        if (z && watched == z->imageLabel && !z->imageLabel->pixmap(Qt::ReturnByValue).isNull()) {
            m_painted = true;
            m_paintedAt = Clock::now();
        }
    }
    return QObject::eventFilter(watched, event);
}

// The GUI thread is busy from the request until the first tick, and between
// two ticks; the stretch that holds `to` counts whole.
std::pair<double, double> ExamineList::longest_stall(Clock::time_point from, double fromCpu, Clock::time_point to) const
{
    // With `from` at 0, ticks at 1, 2, 12 and 13 and `to` at 11, the stretches are 1, 1 and 10;
    // the loop stops at 12 and gives 10. The two maxima may come from different stretches.
    double longest = 0.0, mostCpu = 0.0;
    Clock::time_point prev = from;
    double prevCpu = fromCpu;
    for (size_t i = 0; i < m_ticks.size(); ++i) {
        if (m_ticks[i] <= from)
            continue;
        longest = std::max(longest, ms_between(prev, m_ticks[i]));
        mostCpu = std::max(mostCpu, m_tickCpu[i] - prevCpu);
        prev = m_ticks[i];
        prevCpu = m_tickCpu[i];
        if (prev >= to)
            break;
    }
    return {longest, mostCpu};
}

ExamineList::Examined ExamineList::examine(const QString &name)
{
    Examined r;
    ui *u = m_window->ui_widget;
    QListWidgetItem *item = entry(u, name);
    if (!item)
        return r;
    m_ticks.clear();
    m_tickCpu.clear();
    m_painted = m_answered = false;
    qApp->installEventFilter(this);
    m_probe.start();
    const auto t0 = Clock::now();
    const double cpu0 = thread_cpu_ms();
    u->Clicked(item); // returns once the box is answered, or at once while the first view is decoded
    // All waits share one deadline counted from t0, and the running probe wakes the loop about
    // every millisecond so that it is checked.
    auto wait_for = [&](auto done) {
        while (!done() && ms_since(t0) < kTimeoutMs)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return done();
    };
    const bool painted = wait_for([&] { return m_painted && m_answered; });
    qApp->removeEventFilter(this);
    if (painted) {
        r.painted = ms_between(t0, m_paintedAt);
        QImageViewer1 *z = viewer();
        auto *label = static_cast<ZoomLabel *>(z->imageLabel);
        if (wait_for([&] { return z->has_full_image(); })) {
            // Whatever the arrival asked to repaint is painted by the next pass.
            QApplication::processEvents();
            r.full = ms_since(t0);
            if (wait_for([&] { return !label->settling(); })) {
                QApplication::processEvents();
                r.sharp = ms_since(t0);
            }
        }
    }
    // The first tick after the last event measured ends its stretch.
    const auto end = Clock::now();
    // Without a tick at or after `end`, the stretch still open there would be missing from
    // longest_stall.
    wait_for([&] { return !m_ticks.empty() && m_ticks.back() >= end; });
    m_probe.stop();
    if (r.painted >= 0)
        std::tie(r.stallToPainted, r.cpuToPainted) = longest_stall(t0, cpu0, m_paintedAt);
    if (r.sharp >= 0)
        r.stallToSharp = longest_stall(t0, cpu0, end).first;
    return r;
}

} // namespace bench
