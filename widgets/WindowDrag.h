#pragma once
#include <QPoint>

class QMouseEvent;
class QWidget;

// Dragging of the frameless windows. Where the window system moves windows
// itself (an X11 window manager, a Wayland compositor, where a program cannot
// place its own windows at all) a press with the left button hands the drag
// to it. Otherwise a press stores the global cursor position in `oldPos` and
// each move with a button held moves the window by the difference.
namespace kepo {

void drag_press(QWidget *window, QPoint &oldPos, const QMouseEvent *event);
void drag_move(QWidget *window, QPoint &oldPos, const QMouseEvent *event);

} // namespace kepo
