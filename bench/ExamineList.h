#pragma once
// The examine step driven through the real list window, as a double click
// drives it.
#include "Measure.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

class MainWindow;
class QImageViewer1;
class QMessageBox;

namespace bench {

// A shown list window on one folder. Every question box the examine step
// asks is the real box, run modally, and is answered Open as soon as the
// zoom viewer has painted its first view, so that the viewer stays open.
// While an examine is timed, a 1 ms timer on the GUI thread tells how long
// the thread was busy at a time.
class ExamineList : public QObject
{
public:
    explicit ExamineList(const QString &folder);
    ~ExamineList() override;
    bool ok() const { return m_ok; }

    // Previews `name` as a click does and waits until the preview is painted
    // and the decodes it started are done.
    bool preview_on_screen(const QString &name);
    // Forgets every ready preview: the next examine decodes its first view.
    void forget_previews();

    // Times from the request, in ms; -1 where it never came.
    struct Examined
    {
        double painted = -1.0;        // the zoom viewer's first view painted
        double full = -1.0;           // the full image in place
        double sharp = -1.0;          // the image drawn from the full image painted
        double stallToPainted = -1.0; // longest stretch the GUI thread was busy up to `painted`
        double stallToSharp = -1.0;   // ... up to `sharp`
        double cpuToPainted = -1.0;   // the most CPU time the GUI thread used in one such stretch
    };
    // Examines `name` (ui::Clicked, as a double click runs it) until the
    // image drawn from the full one has been painted.
    Examined examine(const QString &name);
    QImageViewer1 *viewer() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void tick();
    // The longest stretch between ticks from `from` to `to` and the most CPU
    // time the GUI thread used in one (which leaves out the time other
    // processes had the core).
    std::pair<double, double> longest_stall(Clock::time_point from, double fromCpu, Clock::time_point to) const;

    std::unique_ptr<MainWindow> m_window;
    bool m_ok = false;
    QTimer m_probe;
    std::vector<Clock::time_point> m_ticks;
    std::vector<double> m_tickCpu; // the GUI thread's CPU time at each tick, ms
    bool m_armed = false;
    bool m_painted = false;
    Clock::time_point m_paintedAt{};
    QMessageBox *m_box = nullptr;
    bool m_answered = false;
};

} // namespace bench
