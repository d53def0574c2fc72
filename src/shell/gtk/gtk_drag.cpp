#include "shell/gtk/gtk_drag.h"

#include "shell/gtk/gtk_shell.h"

// The frameless window's border resizes it, and the app's pages ask to move it
// (start_dragging): a press on a webview is noted, and the move or resize starts from it.

namespace corvane::gtk {

std::optional<GdkWindowEdge> edge_at(gint x, gint y, gint width, gint height) {
    bool const left = x < k_resize_border, right = x >= width - k_resize_border;
    bool const top = y < k_resize_border, bottom = y >= height - k_resize_border;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

std::optional<GdkWindowEdge> GtkShellWindow::resize_edge(PointerPress const& press) const {
    if (!m_window || press.button != 1 || !gtk_window_get_resizable(m_window) || maximized_now()) return std::nullopt;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!surface) return std::nullopt;
    gint origin_x = 0, origin_y = 0;
    gdk_window_get_origin(surface, &origin_x, &origin_y);
    return edge_at(press.x_root - origin_x, press.y_root - origin_y, gdk_window_get_width(surface),
                   gdk_window_get_height(surface));
}

// The app's own pages (the title bar) have controls on the window's border: the caption buttons
// reach its top and right edges. A press there goes to the page first; its drag-region script
// asks to start dragging only for a press outside every control, and start_dragging turns that
// into the resize (see below). Other pages have no controls of the window's: their border resizes
// at once.
bool GtkShellWindow::on_app_page(PointerPress const& press) const {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!surface) return false;
    gint origin_x = 0, origin_y = 0;
    gdk_window_get_origin(surface, &origin_x, &origin_y);
    double const scale = gdk_scale();
    double const x = (press.x_root - origin_x) * scale, y = (press.y_root - origin_y) * scale;
    for (Webview* webview : webviews()) {
        if (!m_app_pages.contains(webview)) continue;
        auto r = webview->bounds();
        if (!r) continue;
        if (x >= r->x && y >= r->y && x < r->x + static_cast<double>(r->width) &&
            y < r->y + static_cast<double>(r->height)) {
            return true;
        }
    }
    return false;
}

bool GtkShellWindow::begin_edge_resize(PointerPress const& press) {
    auto const edge = resize_edge(press);
    if (!edge || on_app_page(press)) return false;
    gtk_window_begin_resize_drag(m_window, *edge, static_cast<gint>(press.button), press.x_root, press.y_root,
                                 press.time);
    return true;
}

void GtkShellWindow::note_press(std::optional<PointerPress> press) {
    m_press = press;
    m_drag_asked = false;
    if (press) {
        m_pointer_x = press->x_root;
        m_pointer_y = press->y_root;
        m_pointer_time = press->time;
    }
}

void GtkShellWindow::note_motion(GdkEventMotion const& motion) {
    if (!m_press) return;
    m_pointer_x = static_cast<gint>(motion.x_root);
    m_pointer_y = static_cast<gint>(motion.y_root);
    m_pointer_time = motion.time;
    // Buttons 1 to 5 have a state mask; a drag is only ever asked for the first.
    bool const held = m_press->button >= 1 && m_press->button <= 5 &&
                      (motion.state & (GDK_BUTTON1_MASK << (m_press->button - 1))) != 0;
    if (m_drag_asked && held && past_drag_threshold()) begin_drag(motion.time);
}

bool GtkShellWindow::past_drag_threshold() const {
    return m_press &&
           gtk_drag_check_threshold(GTK_WIDGET(m_window), m_press->x_root, m_press->y_root, m_pointer_x, m_pointer_y);
}

void GtkShellWindow::begin_drag(guint32 time) {
    PointerPress const press = *m_press;
    m_press.reset();
    m_drag_asked = false;
    // A press outside the page's controls but on the window's border resizes, as it would on any
    // other part of the border.
    if (auto const edge = resize_edge(press)) {
        gtk_window_begin_resize_drag(m_window, *edge, static_cast<gint>(press.button), press.x_root, press.y_root,
                                     time);
    } else {
        gtk_window_begin_move_drag(m_window, static_cast<gint>(press.button), press.x_root, press.y_root, time);
    }
}

// The move starts only once the pointer has gone past the drag threshold with the button held, as
// GTK's own title bars do. Asked for at the press itself, the window manager's move could begin
// after a quick click's release: on X11 it then holds the pointer until the next release, and
// swallows the second press of a double-click. The release may still be unread here when the
// page's call comes late, so a click never reaches the window manager at all.
Result<void> GtkShellWindow::start_dragging() {
    if (auto r = alive(); !r) return r;
    if (!m_press) return Error{"start dragging: no mouse button is held down"};
    m_drag_asked = true;
    if (past_drag_threshold()) begin_drag(m_pointer_time);
    return success();
}

}  // namespace corvane::gtk
