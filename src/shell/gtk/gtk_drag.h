#pragma once
// The frameless window's own move and resize: which part of its border a press is on. A pure rule,
// tested without a display; the press-and-drag state machine that uses it is in gtk_drag.cpp.

#include <gdk/gdk.h>

#include <optional>

namespace corvane::gtk {

// How close to the window's border, in logical pixels, a press resizes instead of reaching the page.
inline constexpr gint k_resize_border = 5;

// The edge or corner of a window of `width` x `height` that the point (x, y), relative to the
// window's top left corner, lies on; none inside the border.
std::optional<GdkWindowEdge> edge_at(gint x, gint y, gint width, gint height);

}  // namespace corvane::gtk
