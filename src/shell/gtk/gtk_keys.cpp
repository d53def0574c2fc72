#include "shell/gtk/gtk_keys.h"

#include <vector>

namespace corvane::gtk {

// On a layout without Latin letters (Cyrillic, Greek, Hebrew, ...) the key that types R elsewhere
// types something else, and Ctrl+R would do nothing: such a key counts as the Latin letter it has
// in another of the user's layouts, as desktop shortcuts do. A key whose digit takes Shift (the
// top row of a French layout) counts as that digit, so that Ctrl with the key of 0 resets the
// zoom. A layout's own ASCII character always wins (Dvorak's R is where Dvorak puts it).
guint shortcut_keyval(guint keyval, gint group, std::span<KeymapEntry const> entries) {
    if (gdk_keyval_to_unicode(keyval) < 0x80) return keyval;  // ASCII, or no character (F5)
    guint letter = 0, digit = 0;
    for (KeymapEntry const& entry : entries) {
        if (!letter && entry.level == 0 && entry.keyval >= GDK_KEY_a && entry.keyval <= GDK_KEY_z) {
            letter = entry.keyval;
        }
        if (!digit && entry.group == group && entry.keyval >= GDK_KEY_0 && entry.keyval <= GDK_KEY_9) {
            digit = entry.keyval;
        }
    }
    return letter ? letter : digit ? digit : keyval;
}

guint shortcut_keyval(GdkEventKey const& event) {
    if (gdk_keyval_to_unicode(event.keyval) < 0x80) return event.keyval;
    GdkKeymapKey* keys = nullptr;
    guint* keyvals = nullptr;
    gint n = 0;
    std::vector<KeymapEntry> entries;
    if (gdk_keymap_get_entries_for_keycode(gdk_keymap_get_for_display(gdk_display_get_default()),
                                           event.hardware_keycode, &keys, &keyvals, &n)) {
        entries.reserve(static_cast<std::size_t>(n));
        for (gint i = 0; i < n; ++i) entries.push_back(KeymapEntry{keyvals[i], keys[i].group, keys[i].level});
        g_free(keys);
        g_free(keyvals);
    }
    return shortcut_keyval(event.keyval, event.group, entries);
}

KeyPress key_press(guint keyval, guint state) {
    KeyPress press;
    switch (keyval) {
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left: press.key = KeyPress::Key::Left; break;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right: press.key = KeyPress::Key::Right; break;
        case GDK_KEY_r:
        case GDK_KEY_R: press.key = KeyPress::Key::R; break;
        case GDK_KEY_F5: press.key = KeyPress::Key::F5; break;
        default: break;
    }
    press.ctrl = (state & GDK_CONTROL_MASK) != 0;
    press.alt = (state & GDK_MOD1_MASK) != 0;
    press.shift = (state & GDK_SHIFT_MASK) != 0;
    press.super = (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0;
    return press;
}

}  // namespace corvane::gtk
