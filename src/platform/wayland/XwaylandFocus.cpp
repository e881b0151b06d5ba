/*
 * Finds the X windows behind a toplevel's title and app id, and tells whether the X input focus is
 * in them. watch() selects focus events on such windows, queries the focus once and gives the
 * answer to m_focus, which readEvents() then keeps current from the event queue. The socket
 * notifier calls readEvents() as data arrives; watch() and focusIn() also call it themselves.
 * Requests, replies and events share one xcb connection.
 */
#include "platform/wayland/XwaylandFocus.h"

#include "platform/PasteTrace.h"
#include "platform/x11/X11Clipboard.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

std::unique_ptr<XwaylandFocus> XwaylandFocus::create()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    // Owned from here on, so each early return below also disconnects.
    std::unique_ptr<XwaylandFocus> x(new XwaylandFocus);
    x->m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x->m_connection))
        return nullptr;
    x->m_root = xcb_setup_roots_iterator(xcb_get_setup(x->m_connection)).data->root;
    x->m_clientList = internAtom(x->m_connection, "_NET_CLIENT_LIST");
    x->m_netName = internAtom(x->m_connection, "_NET_WM_NAME");
    x->m_utf8 = internAtom(x->m_connection, "UTF8_STRING");
    if (xcb_connection_has_error(x->m_connection) || !x->m_clientList || !x->m_netName)
        return nullptr;
    // Without an application object, events are read only when watch() or focusIn() is called.
    if (QCoreApplication::instance()) {
        x->m_notifier = new QSocketNotifier(xcb_get_file_descriptor(x->m_connection), QSocketNotifier::Read);
        QObject::connect(x->m_notifier, &QSocketNotifier::activated, x->m_notifier,
                         [self = x.get()] { self->readEvents(); });
    }
    return x;
}

XwaylandFocus::~XwaylandFocus()
{
    // The notifier goes first: it watches the descriptor that xcb_disconnect closes, and its
    // handler uses this object.
    delete m_notifier;
    xcb_disconnect(m_connection);
}

QList<quint32> XwaylandFocus::windows(const QString &title, const QString &appId)
{
    QList<quint32> found;
    QList<quint32> clients;
    const QByteArray list = reply(request(m_root, m_clientList), XCB_ATOM_WINDOW);
    // Window ids are packed 4 bytes each: 8 bytes give two, and an incomplete last one is left
    // out.
    for (qsizetype i = 0; i + 4 <= list.size(); i += 4) {
        quint32 w = 0;
        std::memcpy(&w, list.constData() + i, 4);
        clients.append(w);
    }
    // All requests first, then the replies: one round trip.
    struct Asked {
        quint32 window;
        unsigned netName, name, windowClass;
    };
    QList<Asked> asked;
    for (quint32 w : clients)
        asked.append({w, request(w, m_netName), request(w, XCB_ATOM_WM_NAME), request(w, XCB_ATOM_WM_CLASS)});
    for (const Asked &a : std::as_const(asked)) {
        // Every reply is fetched, needed or not: one left unread would stay stored in the
        // connection.
        QByteArray name = reply(a.netName, m_utf8);
        const QByteArray plainName = reply(a.name, XCB_ATOM_STRING);
        const QByteArray windowClass = reply(a.windowClass, XCB_ATOM_STRING);
        // Null means no UTF-8 name at all; one that is set but empty stays and does not fall back
        // to WM_NAME.
        if (name.isNull())
            name = plainName;
        // WM_CLASS holds the instance and the class, each ended by a zero byte.
        if (QString::fromUtf8(name).simplified() == title.simplified()
            && (appId.isEmpty() || windowClass.split('\0').contains(appId.toUtf8())))
            found.append(a.window);
    }
    return found;
}

void XwaylandFocus::selectFocusEvents(const QList<quint32> &windows, bool on)
{
    const uint32_t mask = on ? XCB_EVENT_MASK_FOCUS_CHANGE : XCB_EVENT_MASK_NO_EVENT;
    for (quint32 w : windows)
        xcb_change_window_attributes(m_connection, w, XCB_CW_EVENT_MASK, &mask);
}

void XwaylandFocus::watch(const QList<quint32> &windows)
{
    readEvents();
    selectFocusEvents(m_watched, false);
    m_watched = windows;
    // The events first, then the query: what happens after the query
    // reaches us as events.
    selectFocusEvents(m_watched, true);
    unsigned sequence = 0;
    const bool inside = focusInside(m_watched, &sequence);
    // With query number 120, an event numbered 119 is skipped and one numbered 120 or later
    // counts.
    m_focus.watch(m_watched, inside, sequence);
    // Events that came with the replies wait in the connection's queue.
    readEvents();
}

bool XwaylandFocus::focusIn()
{
    readEvents();
    return m_focus.inside();
}

void XwaylandFocus::readEvents()
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The top bit only marks events sent by another client.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) {
            const auto *focus = reinterpret_cast<const xcb_focus_in_event_t *>(event);
            // full_sequence is xcb's 32-bit count, comparable with the query cookie's number; the
            // event's own sequence field has just 16 bits.
            m_focus.seen(type == XCB_FOCUS_IN, focus->event, focus->detail, event->full_sequence);
            if (type == XCB_FOCUS_IN && m_focus.inside())
                pasteTrace("x focus");
        }
        std::free(event);
    }
}

// Asks where the X input focus is: whether on one of `windows` or inside
// one. `sequence` is the query's request number.
bool XwaylandFocus::focusInside(const QList<quint32> &windows, unsigned *sequence)
{
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(m_connection);
    *sequence = cookie.sequence;
    xcb_get_input_focus_reply_t *focus = xcb_get_input_focus_reply(m_connection, cookie, nullptr);
    xcb_window_t w = focus ? focus->focus : XCB_NONE;
    std::free(focus);
    // Climbs from the focus window through its parents, so focus on a child of a watched window
    // counts as inside. A failed reply gives XCB_NONE and ends the climb with false.
    while (w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && w != m_root) {
        if (windows.contains(w))
            return true;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, w), nullptr);
        w = tree ? tree->parent : XCB_NONE;
        std::free(tree);
    }
    return false;
}

unsigned XwaylandFocus::request(quint32 window, unsigned name)
{
    // The length counts 4-byte units: at most 16384 bytes come back, and a longer value is cut.
    // The number returned is to be passed to reply() once.
    return xcb_get_property(m_connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096).sequence;
}

// A property's value; null when the window has none of that type.
QByteArray XwaylandFocus::reply(unsigned cookie, unsigned type)
{
    xcb_get_property_reply_t *r = xcb_get_property_reply(m_connection, xcb_get_property_cookie_t{cookie}, nullptr);
    QByteArray bytes;
    // The request accepts any type, so the type is checked here; a mismatch or an error leaves the
    // result null.
    if (r && r->type == type)
        bytes = QByteArray(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    std::free(r);
    return bytes;
}
