#include "platform/portal/KeyChoice.h"

namespace {

// xkbcommon's key codes are the Linux input codes plus 8.
constexpr xkb_keycode_t kEvdevOffset = 8;

bool hasLevel(xkb_keymap *keymap, xkb_keycode_t key, xkb_layout_index_t layout, xkb_level_index_t level,
              xkb_keysym_t sym)
{
    const xkb_keysym_t *syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
    // A level with several keysyms gives no single one: not this key.
    return count == 1 && syms[0] == sym;
}

// Layouts past a key's own count wrap, as they do when typing: a Tab
// defined once is a Tab in every group.
bool groupHas(xkb_keymap *keymap, xkb_layout_index_t layout, xkb_keysym_t sym)
{
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            if (hasLevel(keymap, key, layout, level, sym))
                return true;
        }
    }
    return false;
}

} // namespace

KeyChoice chooseKey(xkb_keymap *keymap, xkb_layout_index_t current, xkb_keysym_t sym)
{
    KeyChoice choice;
    choice.keysym = sym;
    if (!keymap)
        return choice;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
    if (current != XKB_LAYOUT_INVALID && current < layouts) {
        if (groupHas(keymap, current, sym))
            return choice;
    } else {
        bool everywhere = true;
        for (xkb_layout_index_t layout = 0; layout < layouts && everywhere; ++layout)
            everywhere = groupHas(keymap, layout, sym);
        if (everywhere)
            return choice;
    }
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
            if (key < kEvdevOffset || !hasLevel(keymap, key, layout, 0, sym))
                continue;
            choice.kind = KeyChoice::Kind::Keycode;
            choice.evdevCode = int(key - kEvdevOffset);
            choice.layout = layout;
            return choice;
        }
    }
    return choice;
}
