/*
 * Selects raw key presses on the root window over its own X connection, then collects them when
 * presses() is called. Without a display or XInput 2 the connection stays null, and presses()
 * returns an empty list.
 */
#include "support/KeyMonitor.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

KeyMonitor::KeyMonitor(const QString &display)
{
    m_display = XOpenDisplay(display.toLocal8Bit().constData());
    if (!m_display)
        return;
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error)
        || XIQueryVersion(m_display, &major, &minor) != Success) {
        XCloseDisplay(m_display);
        m_display = nullptr;
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
    XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
    // Makes the server handle the selection before the constructor returns, so that no press made
    // after it is missed.
    XSync(m_display, False);
}

KeyMonitor::~KeyMonitor()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QStringList KeyMonitor::presses()
{
    if (!m_display)
        return {};
    // The round trip brings in events the server has already sent; the loop then empties the queue
    // without blocking.
    XSync(m_display, False);
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        XGenericEventCookie *cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_opcode || !XGetEventData(m_display, cookie))
            continue;
        if (cookie->evtype == XI_RawKeyPress) {
            const auto *raw = static_cast<XIRawEvent *>(cookie->data);
            // Group 0, level 0 ignores modifiers: Shift+V is reported as "Shift_L", "v".
            const KeySym sym = XkbKeycodeToKeysym(m_display, KeyCode(raw->detail), 0, 0);
            const char *name = sym ? XKeysymToString(sym) : nullptr;
            m_seen.append(name ? QString::fromLatin1(name) : QStringLiteral("keycode%1").arg(raw->detail));
        }
        XFreeEventData(m_display, cookie);
    }
    return m_seen;
}
