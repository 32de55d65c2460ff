#include "widgets/BoxWait.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

BoxWait::BoxWait(QObject *parent) : QObject(parent) {}

bool BoxWait::must_wait() { return QApplication::activePopupWidget() || QApplication::activeModalWidget(); }

void BoxWait::wait()
{
    if (m_waiting)
        return;
    m_waiting = true;
    // A popup menu stands over any box it was opened from.
    QWidget *top = QApplication::activePopupWidget();
    if (!top)
        top = QApplication::activeModalWidget();
    if (!top) {
        QMetaObject::invokeMethod(this, &BoxWait::window_gone, Qt::QueuedConnection);
        return;
    }
    // Queued: the box's or menu's own closing (a box's event loop, a menu's
    // chosen action, the window it gives the keyboard back to) runs to its
    // end first.
    QWindow *window = top->windowHandle();
    if (!window) { // not shown on screen: only its end tells
        m_destroyed = connect(top, &QObject::destroyed, this, &BoxWait::window_gone, Qt::QueuedConnection);
        return;
    }
    m_hidden = connect(
        window, &QWindow::visibleChanged, this,
        [this](bool visible) {
            if (!visible)
                window_gone();
        },
        Qt::QueuedConnection);
    m_destroyed = connect(window, &QObject::destroyed, this, &BoxWait::window_gone, Qt::QueuedConnection);
}

void BoxWait::window_gone()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    disconnect(m_hidden);
    disconnect(m_destroyed);
    emit closed();
}
