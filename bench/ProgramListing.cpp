// The program's listing and the naive one, each in a fresh shown list window.
#include "Measure.h"
#include "ProgramPaths.h"

#include "Baselines.h"
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>

#include <unistd.h>

#include <memory>

namespace bench {

namespace {

// Times filling the list window from a folder, once through the program's own listing and once
// through the naive one. Both timings build a new window first, untimed, and end after the same
// forced paint, so they differ only in how the list is filled.
std::unique_ptr<MainWindow> shown_list_window()
{
    auto mw = std::make_unique<MainWindow>();
    mw->resize(400, 600);
    mw->show();
    QApplication::processEvents();
    return mw;
}

// The list's first screen painted, its layout included.
void paint_list(QListWidget *list)
{
    // repaint() draws at once, where update() would only queue a paint, so the drawing falls
    // inside the timing.
    list->viewport()->repaint();
    QApplication::processEvents();
}

} // namespace

bool list_folder(ui *u, const QString &dir)
{
    if (!u->image_dir_select(dir))
        return false;
    // The override cursor stands for a listing still under way; events must be handled meanwhile
    // for it to finish.
    while (QApplication::overrideCursor())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return true;
}

double program_listing(const QString &dir, int *count)
{
    auto mw = shown_list_window();
    QListWidget *list = mw->ui_widget->listwidget;
    const auto t0 = Clock::now();
    path = dir + "/";
    list_folder(mw->ui_widget, path);
    paint_list(list);
    const double ms = ms_since(t0);
    *count = list->count();
    return ms;
}

double naive_listing_shown(const QString &dir, int *count)
{
    auto mw = shown_list_window();
    QListWidget *list = mw->ui_widget->listwidget;
    const auto t0 = Clock::now();
    naive_listing(dir, list);
    paint_list(list);
    const double ms = ms_since(t0);
    *count = list->count();
    return ms;
}

qint64 resident_bytes()
{
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    // The second field counts resident pages: 1000 pages of 4096 bytes give 4096000.
    return fields[1].toLongLong() * sysconf(_SC_PAGESIZE);
}

void show_list_window(MainWindow &mw)
{
    mw.setGeometry(10, 10, 400, 600);
    mw.show();
    QApplication::processEvents();
}

} // namespace bench
