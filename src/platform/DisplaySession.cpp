/*
 * Tells the kind of display session from Qt's platform name and, on X11, from signs that the X
 * server is XWayland. Separately, it asks the compositor over a connection of its own which
 * protocols it offers. displaySession() relies on a running application object, while
 * compositorOffers() makes no use of one.
 */
#include "platform/DisplaySession.h"

#include "platform/wayland/DataControlClipboard.h"
#include "platform/wayland/ForeignToplevels.h"
#include "platform/wayland/VirtualKeyboard.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// XWayland names its outputs XWAYLAND0, XWAYLAND1, ...; newer versions also
// offer an extension of that name.
bool xserverIsXWayland()
{
    // Either sign is enough. The screen names are tried first because they need no question to the
    // server.
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        if (screen->name().startsWith(QLatin1String("XWAYLAND")))
            return true;
    }
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    static const char name[] = "XWAYLAND";
    // The length passed is 8, without the terminating zero. The reply is null when the query
    // fails, which counts as not present; otherwise it is ours to free, after `present` has been
    // read.
    xcb_query_extension_reply_t *reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    return present;
}

} // namespace

DisplaySession displaySession()
{
    const QString platform = QGuiApplication::platformName();
    // Compares the beginning only, so that names such as "wayland-egl" count too.
    if (platform.startsWith(QLatin1String("wayland")))
        return DisplaySession::Wayland;
    if (platform == QLatin1String("xcb"))
        return xserverIsXWayland() ? DisplaySession::XWayland : DisplaySession::X11;
    return DisplaySession::None;
}

bool waylandCompositorNamed()
{
    // A variable that is set but empty counts as unset.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

CompositorOffers compositorOffers()
{
    QList<WaylandConnection::Wanted> wanted = ForeignToplevels::wanted();
    wanted << VirtualKeyboard::wanted() << DataControlClipboard::wanted();
    // The connection lives only until the function returns; the result holds plain flags and
    // nothing that depends on it.
    const std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(wanted);
    CompositorOffers offers;
    if (connection) {
        offers.foreignToplevels = connection->offers(zwlr_foreign_toplevel_manager_v1_interface);
        offers.virtualKeyboard = connection->offers(zwp_virtual_keyboard_manager_v1_interface);
        offers.dataControl = connection->offers(zwlr_data_control_manager_v1_interface);
    }
    return offers;
}
