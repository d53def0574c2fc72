#pragma once
// How the GTK backend reads a key press for the window's and the webviews' shortcuts. The rules
// are pure functions of the key's values and the keymap's entries, so they are tested without a
// display; shortcut_keyval(GdkEventKey) asks the display's keymap for those entries.

#include <gdk/gdk.h>

#include <span>

#include "shell/window.h"

namespace corvane::gtk {

// One of the keyvals that a keycode gives, in a group (layout) and at a level (Shift and the like).
struct KeymapEntry {
    guint keyval = 0;
    gint group = 0;
    gint level = 0;
};

// The key a press of `keyval` in layout `group` stands for in shortcuts, given every entry of the
// pressed keycode.
guint shortcut_keyval(guint keyval, gint group, std::span<KeymapEntry const> entries);
// The same for an event, with the entries of the default display's keymap.
guint shortcut_keyval(GdkEventKey const& event);

// The window's shortcut keys, from a press already mapped by shortcut_keyval.
KeyPress key_press(guint shortcut_keyval, guint state);

}  // namespace corvane::gtk
