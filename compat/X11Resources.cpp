/*
 * Reads the X resource text over a short-lived connection that needs no Qt application, and picks
 * the Xft.dpi number out of such text. The two functions share no state: the caller passes the
 * bytes of one to the other.
 */
#include "compat/X11Resources.h"

#include <QList>

#include <xcb/xcb.h>

#include <cstdlib>

namespace kepo {

QByteArray x11_resources(const QByteArray &display)
{
    if (display.isEmpty())
        return {};
    int screen = 0;
    xcb_connection_t *c = xcb_connect(display.constData(), &screen);
    QByteArray resources;
    // xcb_connect returns a connection object even on failure, so the error is asked for here and
    // xcb_disconnect below runs in both cases.
    if (!xcb_connection_has_error(c)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // Steps to the screen named in the display string: ":0.1" gives 1, so one step.
        for (int i = 0; i < screen && it.rem; ++i)
            xcb_screen_next(&it);
        if (it.rem) {
            // A desktop's resources are a few KB; xrdb's limit is far above.
            xcb_get_property_reply_t *reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, it.data->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1024 * 1024),
                nullptr);
            if (reply) {
                const int length = xcb_get_property_value_length(reply);
                if (reply->format == 8 && length > 0)
                    resources = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), length);
                std::free(reply);
            }
        }
    }
    xcb_disconnect(c);
    return resources;
}

int xft_dpi(const QByteArray &resources)
{
    int dpi = 0;
    for (const QByteArray &line : resources.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "Xft.dpi")
            continue;
        // A whole number, as Qt's X11 platform reads it; the last one set counts.
        bool ok = false;
        // "Xft.dpi:\t120" gives 120; "96.5" fails to parse and leaves an earlier value standing.
        const int value = line.mid(colon + 1).trimmed().toInt(&ok);
        if (ok && value > 0)
            dpi = value;
    }
    return dpi;
}

} // namespace kepo
