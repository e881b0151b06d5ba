/*
 * Builds an xkb keymap, hands it to the compositor through a memory file, then types fixed key
 * sequences with it. setUp() must succeed before any key goes out, which create() ensures by
 * giving out no object otherwise. key() runs each press and release through a local xkb state as
 * well, because the modifiers sent along are read from there.
 */
#include "platform/wayland/VirtualKeyboard.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The keys we send, as keycodes (evdev code + 8) of our keymap. (A keymap
// that holds only these three keys is not enough: XWayland cannot run with
// one.)
constexpr xkb_keycode_t kTabKey = 23;
constexpr xkb_keycode_t kControlKey = 37;
constexpr xkb_keycode_t kVKey = 55;

} // namespace

const QList<WaylandConnection::Wanted> &VirtualKeyboard::wanted()
{
    static const QList<WaylandConnection::Wanted> globals = {
        {&wl_seat_interface, 1},
        {&zwp_virtual_keyboard_manager_v1_interface, 1},
    };
    return globals;
}

std::unique_ptr<VirtualKeyboard> VirtualKeyboard::create(WaylandConnection &connection)
{
    std::unique_ptr<VirtualKeyboard> keyboard(new VirtualKeyboard(connection));
    // On failure the destructor releases whatever setUp() had made by then.
    if (!keyboard->setUp())
        return nullptr;
    return keyboard;
}

VirtualKeyboard::~VirtualKeyboard()
{
    if (m_keyboard)
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
    // The xkb unref functions accept null, so a half-finished setup needs no tests here; the proxy
    // above does.
    xkb_state_unref(m_state);
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_xkb);
}

bool VirtualKeyboard::setUp()
{
    auto *seat = m_connection.global<wl_seat>(wl_seat_interface);
    auto *manager =
        m_connection.global<zwp_virtual_keyboard_manager_v1>(zwp_virtual_keyboard_manager_v1_interface);
    if (!seat || !manager)
        return false;
    // This flag keeps the XKB_DEFAULT variables of the user's environment out of the keymap.
    m_xkb = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names us = {"evdev", "pc105", "us", "", ""};
    // Each step passes a null on to the next, so the one test of m_state covers context, keymap
    // and state.
    m_keymap = m_xkb ? xkb_keymap_new_from_names(m_xkb, &us, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    m_state = m_keymap ? xkb_state_new(m_keymap) : nullptr;
    if (!m_state || !holdsOurKeys())
        return false;
    m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    // The protocol treats a key sent before a keymap as an error, so a keymap that cannot be sent
    // fails the whole setup.
    return sendKeymap();
}

bool VirtualKeyboard::holdsOurKeys() const
{
    const auto symOf = [this](xkb_keycode_t code) {
        const xkb_keysym_t *syms = nullptr;
        // Asks for the unshifted level of the first layout and accepts just one symbol; a key with
        // none or several counts as not ours.
        return xkb_keymap_key_get_syms_by_level(m_keymap, code, 0, 0, &syms) == 1 ? syms[0] : XKB_KEY_NoSymbol;
    };
    return symOf(kTabKey) == XKB_KEY_Tab && symOf(kControlKey) == XKB_KEY_Control_L && symOf(kVKey) == XKB_KEY_v;
}

bool VirtualKeyboard::sendKeymap()
{
    char *text = xkb_keymap_get_as_string(m_keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text)
        return false;
    // The size includes the closing zero byte, which is written to the file too.
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("kirakira-keymap", MFD_CLOEXEC);
    bool written = fd >= 0;
    // A write may take only part of the text, so the loop goes on from where it stopped. An
    // interrupted call is tried again; any other error, or a write of nothing, ends it as failed.
    for (size_t done = 0; written && done < size;) {
        const ssize_t n = write(fd, text + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += size_t(n);
    }
    std::free(text);
    if (written)
        zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
    // Closing is fine even before the request is flushed: libwayland duplicates the descriptor
    // when it queues it.
    if (fd >= 0)
        close(fd);
    return written;
}

void VirtualKeyboard::key(uint32_t code, bool down)
{
    const auto time = uint32_t(m_clock.elapsed());
    // The protocol wants evdev codes, without the offset of 8: V goes out as 55 - 8 = 47.
    zwp_virtual_keyboard_v1_key(m_keyboard, time, code - 8,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The compositor does not work the modifiers out from the keys.
    xkb_state_update_key(m_state, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, xkb_state_serialize_mods(m_state, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE));
}

void VirtualKeyboard::paste()
{
    // Control goes down before V and up after it, so V arrives with the modifier set and none
    // stays held afterwards.
    key(kControlKey, true);
    key(kVKey, true);
    key(kVKey, false);
    key(kControlKey, false);
    m_connection.flush();
    m_connection.traceWhenHandled("keys handled");
}

void VirtualKeyboard::tab()
{
    key(kTabKey, true);
    key(kTabKey, false);
    // The keys are only queued until this flush.
    m_connection.flush();
}
