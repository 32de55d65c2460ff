// The program's preview viewer and arrow-key browsing, driven as a user does.
#include "Measure.h"
#include "ProgramPaths.h"

#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "viewers/QImageViewer2.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace bench {

// Label sizes are device-independent, so each side is multiplied by the pixel ratio and rounded
// before the comparison: a label 501 wide at 1.5 gives 751.5, so the pixmap must be 752 wide. An
// empty pixmap never matches.
bool PixmapSeen::at_shown_size() const
{
    return !pixmap.isEmpty()
           && pixmap == QSize(int(std::lround(label.width() * dpr)), int(std::lround(label.height() * dpr)));
}

// Times one preview in a new viewer, whose construction counts too. With a positive dpr the decode
// is called here and its result handed to the viewer; otherwise the viewer opens the file by
// itself. On failure the result is -1 and `seen` keeps its old values.
double program_preview(const QString &file, PixmapSeen *seen, qreal dpr)
{
    const auto t0 = Clock::now();
    auto viewer = std::make_unique<QImageViewer2>();
    if (dpr > 0)
        viewer->open(file, kepo::decode_preview(file, dpr, viewer->hh));
    else
        viewer->open(file);
    const double ms = ms_since(t0);
    const QPixmap pm = viewer->imageLabel->pixmap(Qt::ReturnByValue);
    if (pm.isNull())
        return -1.0;
    seen->pixmap = pm.size();
    seen->label = viewer->imageLabel->size();
    seen->dpr = dpr > 0 ? dpr : viewer->devicePixelRatioF();
    return ms;
}

struct Browser::Impl
{
    MainWindow mw;
    ui *u = nullptr;
    QListWidget *list = nullptr;
};

Browser::Browser(const QString &dir) : d(new Impl)
{
    d->u = d->mw.ui_widget;
    d->list = d->u->listwidget;
    d->mw.resize(400, 600);
    d->mw.show();
    path = dir + "/";
    m_ok = list_folder(d->u, path) && d->list->count() >= 3;
    QApplication::processEvents();
}

Browser::~Browser() { delete d; }

double Browser::move_down(bool warm)
{
    ui *u = d->u;
    // Cold: the program as it would be with no look-ahead at all.
    u->previews.set_enabled(warm);
    // Dropped in both modes, so that a warm run holds only what is prepared after this point.
    u->previews.clear();
    d->list->setFocus();
    d->list->setCurrentRow(0);
    // Background work must end before the key press, or it would be timed with it.
    if (!u->previews.wait_idle())
        m_ok = false;
    QApplication::processEvents();

    const QString expected = path + d->list->item(1)->text();
    // The file name is compared as well, since the viewer may still hold the picture of row 0.
    auto shown = [&] {
        QImageViewer2 *v = u->view2.get();
        return v && v->fileName == expected && v->isVisible() && !v->imageLabel->pixmap(Qt::ReturnByValue).isNull();
    };
    // The decode's result wakes the event loop; the timer only bounds the wait.
    QTimer tick;
    // WaitForMoreEvents blocks until something arrives; without a tick every 20 ms the 60 s limit
    // might never be tested.
    tick.start(20);
    const auto t0 = Clock::now();
    QTest::keyClick(d->list, Qt::Key_Down);
    while (!shown() && ms_since(t0) < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents(); // painted
    const double ms = ms_since(t0);

    if (!shown())
        m_ok = false;
    u->previews.set_enabled(true);
    return ms;
}

qint64 probe_memory(const QString &what, const QString &file, const QString &warmup)
{
    // Everything a first preview loads once (plugins, fonts, window
    // machinery) is loaded before the baseline.
    {
        QImageViewer2 first;
        first.open(warmup);
        QApplication::processEvents();
        const QImage small(warmup);
    }
    QApplication::processEvents();
    const qint64 before = resident_bytes();
    std::unique_ptr<QImageViewer2> viewer;
    QImage full;
    if (what == "preview") {
        viewer = std::make_unique<QImageViewer2>();
        viewer->open(file);
        QApplication::processEvents();
        if (viewer->imageLabel->pixmap(Qt::ReturnByValue).isNull())
            return -1;
    } else {
        // Any `what` other than "preview" measures the full image.
        full = QImage(file);
        if (full.isNull())
            return -1;
    }
    const qint64 after = resident_bytes();
    // Resident memory can shrink between the two readings; that counts as 0, as -1 means failure.
    return std::max<qint64>(0, after - before);
}

} // namespace bench
