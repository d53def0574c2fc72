#include "shell/gtk/gtk_keys.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/zoom_steps.h"

// A webview's input before the engine sees it: presses are counted (they tell one click's gesture
// from the next, see gesture_of), a press on the window's border resizes it, a press and a motion
// feed the window's drag, and Ctrl with +, -, 0 or the wheel zooms the page.

namespace corvane::gtk {

gboolean GtkShellWebview::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* webview = static_cast<GtkShellWebview*>(self);
    ++webview->m_presses;
    if (event->type == GDK_BUTTON_PRESS) {
        PointerPress const press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                 event->time};
        // The webviews cover the whole frameless window, so its border lies on them.
        if (webview->m_window.begin_edge_resize(press)) return TRUE;
        webview->m_window.note_press(press);
    }
    return FALSE;
}

gboolean GtkShellWebview::on_button_release(GtkWidget*, GdkEventButton*, gpointer self) {
    static_cast<GtkShellWebview*>(self)->m_window.note_press(std::nullopt);
    return FALSE;
}

gboolean GtkShellWebview::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    static_cast<GtkShellWebview*>(self)->m_window.note_motion(*event);
    return FALSE;
}

gboolean GtkShellWebview::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* webview = static_cast<GtkShellWebview*>(self);
    ++webview->m_presses;
    if (webview->m_zoom_hotkeys == Switch::Off || !(event->state & GDK_CONTROL_MASK)) return FALSE;
    double zoom = webkit_web_view_get_zoom_level(webview->m_view);
    switch (shortcut_keyval(*event)) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add: webkit_web_view_set_zoom_level(webview->m_view, zoom_step(zoom, +1)); return TRUE;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract: webkit_web_view_set_zoom_level(webview->m_view, zoom_step(zoom, -1)); return TRUE;
        case GDK_KEY_0:
        case GDK_KEY_KP_0: webkit_web_view_set_zoom_level(webview->m_view, 1.0); return TRUE;
        default: return FALSE;
    }
}

gboolean GtkShellWebview::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
    auto* webview = static_cast<GtkShellWebview*>(self);
    if (webview->m_zoom_hotkeys == Switch::Off || !(event->state & GDK_CONTROL_MASK)) return FALSE;
    int direction = 0;
    if (event->direction == GDK_SCROLL_UP) direction = +1;
    if (event->direction == GDK_SCROLL_DOWN) direction = -1;
    if (event->direction == GDK_SCROLL_SMOOTH) {
        if (gdk_event_is_scroll_stop_event(reinterpret_cast<GdkEvent*>(event))) webview->m_zoom_scroll.stop();
        direction = webview->m_zoom_scroll.take(event->delta_y);
    }
    if (direction == 0) return TRUE;
    double zoom = webkit_web_view_get_zoom_level(webview->m_view);
    webkit_web_view_set_zoom_level(webview->m_view, zoom_step(zoom, direction));
    return TRUE;
}

}  // namespace corvane::gtk
