// The GTK backend's input rules as pure functions: which shortcut a key stands for on the user's
// layouts, and which part of the frameless window's border a press is on. No display is opened.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "shell/gtk/gtk_drag.h"
#include "shell/gtk/gtk_keys.h"

namespace corvane::gtk {
namespace {

TEST(ShortcutKeyval, MapsAKeyToTheLatinLetterOrDigitItHasOnAnotherLayout) {
    // The keycode of R on a US layout (group 0) with a Russian one beside it (group 1).
    std::vector<KeymapEntry> const r_key = {
        {GDK_KEY_r, 0, 0}, {GDK_KEY_R, 0, 1}, {GDK_KEY_Cyrillic_ka, 1, 0}, {GDK_KEY_Cyrillic_KA, 1, 1}};
    // The keycode of 0 on a French layout: à unshifted, the digit with Shift.
    std::vector<KeymapEntry> const azerty_zero = {{GDK_KEY_agrave, 0, 0}, {GDK_KEY_0, 0, 1}};
    struct Case {
        char const* what;
        guint keyval;
        gint group;
        std::vector<KeymapEntry> entries;
        guint expected;
    };
    Case const cases[] = {
        {"an ASCII key is itself", GDK_KEY_r, 0, r_key, GDK_KEY_r},
        {"a key without a character is itself", GDK_KEY_F5, 0, {}, GDK_KEY_F5},
        {"Dvorak's own ASCII letter wins over the key's place",
         GDK_KEY_p,
         0,
         {{GDK_KEY_p, 0, 0}, {GDK_KEY_r, 1, 0}},
         GDK_KEY_p},
        {"a Cyrillic letter is the Latin letter of its key", GDK_KEY_Cyrillic_ka, 1, r_key, GDK_KEY_r},
        {"a shifted Cyrillic letter too", GDK_KEY_Cyrillic_KA, 1, r_key, GDK_KEY_r},
        {"a letter found only at a shifted level does not count",
         GDK_KEY_Greek_rho,
         1,
         {{GDK_KEY_Greek_rho, 1, 0}, {GDK_KEY_r, 0, 1}},
         GDK_KEY_Greek_rho},
        {"a French top-row key is its digit", GDK_KEY_agrave, 0, azerty_zero, GDK_KEY_0},
        {"a digit of another layout does not count",
         GDK_KEY_eacute,
         0,
         {{GDK_KEY_eacute, 0, 0}, {GDK_KEY_2, 1, 1}},
         GDK_KEY_eacute},
        {"a letter comes before a digit",
         GDK_KEY_Cyrillic_ze,
         1,
         {{GDK_KEY_p, 0, 0}, {GDK_KEY_Cyrillic_ze, 1, 0}, {GDK_KEY_7, 1, 1}},
         GDK_KEY_p},
        {"a key with neither is itself", GDK_KEY_hebrew_resh, 1, {{GDK_KEY_hebrew_resh, 1, 0}}, GDK_KEY_hebrew_resh},
        {"no entries at all", GDK_KEY_Cyrillic_ka, 1, {}, GDK_KEY_Cyrillic_ka},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shortcut_keyval(c.keyval, c.group, c.entries), c.expected);
    }
}

TEST(KeyPress, NamesTheShortcutKeysAndEveryModifier) {
    struct Case {
        guint keyval;
        guint state;
        KeyPress::Key key;
        bool ctrl, alt, shift, super;
    };
    Case const cases[] = {
        {GDK_KEY_Left, GDK_MOD1_MASK, KeyPress::Key::Left, false, true, false, false},
        {GDK_KEY_KP_Left, GDK_MOD1_MASK, KeyPress::Key::Left, false, true, false, false},
        {GDK_KEY_Right, GDK_MOD1_MASK, KeyPress::Key::Right, false, true, false, false},
        {GDK_KEY_KP_Right, 0, KeyPress::Key::Right, false, false, false, false},
        {GDK_KEY_r, GDK_CONTROL_MASK, KeyPress::Key::R, true, false, false, false},
        {GDK_KEY_R, GDK_CONTROL_MASK | GDK_SHIFT_MASK, KeyPress::Key::R, true, false, true, false},
        {GDK_KEY_F5, 0, KeyPress::Key::F5, false, false, false, false},
        {GDK_KEY_F5, GDK_SUPER_MASK, KeyPress::Key::F5, false, false, false, true},
        {GDK_KEY_F5, GDK_MOD4_MASK, KeyPress::Key::F5, false, false, false, true},
        {GDK_KEY_t, GDK_CONTROL_MASK, KeyPress::Key::Other, true, false, false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(gdk_keyval_name(c.keyval));
        KeyPress const press = key_press(c.keyval, c.state);
        EXPECT_EQ(press.key, c.key);
        EXPECT_EQ(press.ctrl, c.ctrl);
        EXPECT_EQ(press.alt, c.alt);
        EXPECT_EQ(press.shift, c.shift);
        EXPECT_EQ(press.super, c.super);
    }
}

TEST(EdgeAt, GivesTheEdgeOrCornerWithinTheBorder) {
    // A window of 100 x 80 logical pixels; the border is 5 pixels wide.
    struct Case {
        gint x, y;
        std::optional<GdkWindowEdge> edge;
    };
    Case const cases[] = {
        {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
        {99, 0, GDK_WINDOW_EDGE_NORTH_EAST},
        {0, 79, GDK_WINDOW_EDGE_SOUTH_WEST},
        {99, 79, GDK_WINDOW_EDGE_SOUTH_EAST},
        {4, 4, GDK_WINDOW_EDGE_NORTH_WEST},
        {50, 0, GDK_WINDOW_EDGE_NORTH},
        {50, 4, GDK_WINDOW_EDGE_NORTH},
        {50, 5, std::nullopt},
        {50, 74, std::nullopt},
        {50, 75, GDK_WINDOW_EDGE_SOUTH},
        {4, 40, GDK_WINDOW_EDGE_WEST},
        {5, 40, std::nullopt},
        {94, 40, std::nullopt},
        {95, 40, GDK_WINDOW_EDGE_EAST},
        {50, 40, std::nullopt},
        {4, 75, GDK_WINDOW_EDGE_SOUTH_WEST},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(edge_at(c.x, c.y, 100, 80), c.edge);
    }
}

}  // namespace
}  // namespace corvane::gtk
