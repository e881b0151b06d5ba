// The Wayland seat's clipboard set from outside any window, through wlr
// data control. KWin offers that protocol to every client, while it takes
// the clipboard of an XWayland window, or a Wayland window's selection, only
// from the window with the keyboard focus: a program that leaves the focus
// in the user's window puts its text on the clipboard this way. It also
// tells when a window reads the text.
#pragma once

#include <QString>

#include <memory>

class DataControlClipboard {
public:
    virtual ~DataControlClipboard() = default;
    // Makes `text` the seat's clipboard; false when the compositor did not
    // take it.
    virtual bool offer(const QString &text) = 0;
    // True once a window has asked for the offered text since offer() or
    // the last rearm().
    virtual bool fetched() = 0;
    virtual void rearm() = 0;
};

struct wl_display;

// Reads and dispatches whatever the compositor has sent, without blocking.
// False once the connection is broken.
bool readWaylandEvents(wl_display *display);

// Over a connection of its own to the session's compositor; null when
// there is none or it offers no data control.
std::unique_ptr<DataControlClipboard> connectDataControlClipboard();
