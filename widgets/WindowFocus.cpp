#include "widgets/WindowFocus.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

namespace kepo {

void never_take_keyboard(QWidget *window)
{
    window->setWindowFlags(window->windowFlags() | Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setFocusPolicy(Qt::NoFocus);
    // A scroll area takes the focus by default, and with it the arrow keys.
    for (QWidget *child : window->findChildren<QWidget *>())
        child->setFocusPolicy(Qt::NoFocus);
}

bool program_is_active() { return QGuiApplication::focusWindow() != nullptr; }

void activate_for_user(QWidget *window)
{
    if (!window || !program_is_active() || QApplication::activeModalWidget())
        return;
    window->activateWindow();
}

} // namespace kepo
