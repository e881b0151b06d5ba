// Keys typed into the focused window of a wlroots seat through a virtual
// keyboard, on keycodes of a keymap of our own: a plain US one, which the
// target reads from the keyboard a key comes from, so the user's layout
// plays no part.
#pragma once

#include "platform/wayland/WaylandConnection.h"

#include <QElapsedTimer>

#include <memory>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct zwp_virtual_keyboard_v1;

class VirtualKeyboard {
public:
    static const QList<WaylandConnection::Wanted> &wanted();
    // Null when the compositor offers no virtual keyboards or the keymap
    // cannot be made.
    static std::unique_ptr<VirtualKeyboard> create(WaylandConnection &connection);
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard &) = delete;
    VirtualKeyboard &operator=(const VirtualKeyboard &) = delete;

    void paste();   // Ctrl+V
    void tab();

private:
    explicit VirtualKeyboard(WaylandConnection &connection) : m_connection(connection) { m_clock.start(); }
    bool setUp();
    bool holdsOurKeys() const;
    bool sendKeymap();
    void key(uint32_t code, bool down);

    WaylandConnection &m_connection;
    zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
    xkb_context *m_xkb = nullptr;
    xkb_keymap *m_keymap = nullptr;
    xkb_state *m_state = nullptr;
    QElapsedTimer m_clock;
};
