#include "widgets/WindowDrag.h"

#include "compat/QtCompat.h"

#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace kepo {

namespace {
// The window whose drag the window system is doing; there is one pointer,
// so one drag at a time.
QPointer<QWidget> &moved_by_system()
{
    static QPointer<QWidget> window;
    return window;
}
} // namespace

void drag_press(QWidget *window, QPoint &oldPos, const QMouseEvent *event)
{
    oldPos = global_pos(event);
    QWindow *handle = window->windowHandle();
    // False where nothing moves windows for the program (X11 without a
    // window manager): then it moves itself.
    const bool bySystem = event->button() == Qt::LeftButton && handle && handle->startSystemMove();
    moved_by_system() = bySystem ? window : nullptr;
}

void drag_move(QWidget *window, QPoint &oldPos, const QMouseEvent *event)
{
    if (event->buttons() == Qt::NoButton || moved_by_system() == window)
        return;
    const QPoint delta = global_pos(event) - oldPos;
    window->move(window->x() + delta.x(), window->y() + delta.y());
    oldPos = global_pos(event);
}

} // namespace kepo
