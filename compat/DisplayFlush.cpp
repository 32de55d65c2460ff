/*
 * Sends the requests buffered on Qt's X11 connection with xcb_flush, or falls back to
 * QGuiApplication::sync() when there is no such connection.
 */
#include "compat/DisplayFlush.h"

#include <QGuiApplication>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QX11Info>
#endif

#include <xcb/xcb.h>

namespace kepo {

void flush_display()
{
    // A plain QCoreApplication fails this cast as well, as does a null instance.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    xcb_connection_t *c = nullptr;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        c = QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
#else
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        c = x11 ? x11->connection() : nullptr;
#endif
    }
    if (c)
        xcb_flush(c);
    else
        QGuiApplication::sync();
}

} // namespace kepo
