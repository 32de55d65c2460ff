/*
 * Fetches the screen's ICC profile over the connection Qt already holds, in two blocking round
 * trips: one for the property's atom, one for its bytes. Without an X11 connection, or when either
 * reply fails, the result is empty.
 */
#include "compat/DisplayProfile.h"

#include <QGuiApplication>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QX11Info>
#endif

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace kepo {

namespace {

// The platform's own connection, and the root window of its default screen.
xcb_connection_t *x11_connection(xcb_window_t *root)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    if (!QX11Info::isPlatformX11())
        return nullptr;
    *root = xcb_window_t(QX11Info::appRootWindow());
    return QX11Info::connection();
#else
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return nullptr;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (!screens.rem)
        return nullptr;
    *root = screens.data->root;
    // The connection stays Qt's own, so callers must not disconnect it.
    return c;
#endif
}

} // namespace

QByteArray x11_display_profile()
{
    xcb_window_t root = 0;
    xcb_connection_t *c = x11_connection(&root);
    if (!c)
        return {};
    const char name[] = "_ICC_PROFILE";
    // The 1 means only-if-exists: an unknown name yields XCB_ATOM_NONE instead of a new atom. The
    // length leaves out the terminating zero.
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!atom)
        return {};
    const xcb_atom_t property = atom->atom;
    std::free(atom);
    if (property == XCB_ATOM_NONE)
        return {}; // no client ever named it, so no window has it
    // The length is counted in 4-byte units, hence the division: 2097152 units ask for 8 MiB.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxDisplayProfileBytes / 4), nullptr);
    if (!reply)
        return {};
    QByteArray icc;
    const int length = xcb_get_property_value_length(reply);
    // Bytes left over mean a property above the limit; a truncated profile is dropped whole. The
    // bytes are copied because the reply is freed next.
    if (reply->format == 8 && reply->bytes_after == 0 && length > 0)
        icc = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), length);
    std::free(reply);
    return icc;
}

} // namespace kepo
