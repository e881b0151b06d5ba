// XWayland's X server, through a connection of our own. The compositor
// gives an XWayland window the X input focus over its own X connection,
// and the X server may deliver keys that reached it through Wayland before
// it serves that request: to the window that had the focus before. Keys
// for an XWayland window therefore wait until the X focus is there, which
// the X server's focus events for that window tell as it happens.
#pragma once

#include "platform/wayland/XFocusTracker.h"

#include <QList>
#include <QString>

#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

class XwaylandFocus {
public:
    // Null when there is no X server in DISPLAY or it manages no windows.
    static std::unique_ptr<XwaylandFocus> create();
    ~XwaylandFocus();
    XwaylandFocus(const XwaylandFocus &) = delete;
    XwaylandFocus &operator=(const XwaylandFocus &) = delete;

    // The managed X windows that the compositor shows as a toplevel with
    // this title and app id (which it takes from the X window's title, and
    // from its class); titles are compared with runs of white space made
    // one space, as KWin shows them. An empty app id matches any class.
    QList<quint32> windows(const QString &title, const QString &appId);
    // Follows the X input focus into and out of `windows` from now on (one
    // query now, then their focus events).
    void watch(const QList<quint32> &windows);
    // Whether the X input focus is on one of the windows watched or inside one.
    bool focusIn();

private:
    XwaylandFocus() = default;
    unsigned request(quint32 window, unsigned name);
    QByteArray reply(unsigned cookie, unsigned type);
    bool focusInside(const QList<quint32> &windows, unsigned *sequence);
    void readEvents();
    void selectFocusEvents(const QList<quint32> &windows, bool on);

    xcb_connection_t *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;   // events wake the event loop
    quint32 m_root = 0;
    unsigned m_clientList = 0, m_netName = 0, m_utf8 = 0;
    QList<quint32> m_watched;
    XFocusTracker m_focus;
};
