// Which key to send for a keysym through the RemoteDesktop portal. mutter
// turns a keysym into a key only within the keyboard layout in use (the
// keymap's current group) and drops it when that layout has none: a `v` on a
// Russian or Greek layout never arrives. A key code found in the keymap does
// arrive; with Ctrl held, applications read a key of a non-Latin layout as
// the Latin letter the same key has in another layout of the keymap, so
// Ctrl and the `v` key's code still paste.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>

struct KeyChoice {
    enum class Kind { Keysym, Keycode };
    Kind kind = Kind::Keysym;
    xkb_keysym_t keysym = XKB_KEY_NoSymbol;
    int evdevCode = 0;                            // Kind::Keycode: the Linux input code
    xkb_layout_index_t layout = XKB_LAYOUT_INVALID;  // Kind::Keycode: the group it was found in
};

// The keysym itself when the current group has it (on any level), else the
// code of a key that gives it on its first level without modifiers,
// searching the groups in order; the keysym again when no key gives it.
// `current` is the group in use, or XKB_LAYOUT_INVALID when the caller cannot
// know it: then the keysym is chosen only when every group has it. A null
// keymap gives the keysym.
KeyChoice chooseKey(xkb_keymap *keymap, xkb_layout_index_t current, xkb_keysym_t sym);
