#pragma once
#include "compat/QtCompat.h"

#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

// Dragging of the frameless windows: a press stores the global cursor
// position, each move with a button held moves the window by the difference.
namespace kepo {

inline void drag_press(QPoint &oldPos, const QMouseEvent *event) { oldPos = global_pos(event); }

inline void drag_move(QWidget *window, QPoint &oldPos, const QMouseEvent *event)
{
    if (event->buttons() == Qt::NoButton)
        return;
    const QPoint delta = global_pos(event) - oldPos;
    window->move(window->x() + delta.x(), window->y() + delta.y());
    oldPos = global_pos(event);
}

} // namespace kepo
