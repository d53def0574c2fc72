#include "shell/gtk/gtk_shell.h"

// Leave events that the display does not send. A page shows a control under the pointer (a hover
// plate on a caption button) until its webview hears that the pointer has left; in two cases the
// display never says so, and the control would keep its hover look until the pointer came back.

namespace corvane::gtk {
namespace {

// Tells a webview that the pointer has left it, as a crossing event from the display would.
void send_leave(GtkWidget* widget) {
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface) return;
    GdkEvent* leave = gdk_event_new(GDK_LEAVE_NOTIFY);
    leave->crossing.window = GDK_WINDOW(g_object_ref(surface));
    leave->crossing.send_event = FALSE;
    leave->crossing.time = GDK_CURRENT_TIME;
    leave->crossing.x = -1;
    leave->crossing.y = -1;
    leave->crossing.mode = GDK_CROSSING_NORMAL;
    leave->crossing.detail = GDK_NOTIFY_ANCESTOR;
    gtk_widget_event(widget, leave);
    gdk_event_free(leave);
}

// Whether the pointer lies inside the widget's allocation, asked of the display.
bool pointer_over(GtkWidget* widget, GtkWidget* toplevel) {
    GdkWindow* top = gtk_widget_get_window(toplevel);
    if (!top || !gtk_widget_get_mapped(widget)) return false;
    // A display without input devices (a headless compositor) has no seat.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    int px = 0, py = 0, left = 0, top_y = 0;
    gdk_window_get_device_position(top, pointer, &px, &py, nullptr);
    if (!gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &left, &top_y)) return false;
    return px >= left && py >= top_y && px < left + gtk_widget_get_allocated_width(widget) &&
           py < top_y + gtk_widget_get_allocated_height(widget);
}

}  // namespace

// A window that shrinks away from the pointer (restored from the maximize button of its own page)
// can leave a webview without its leave event. Seen under xfwm4 4.18 (Debian 12) on X11: after the
// restore the bar's webview heard no leave and the restore button kept its hover plate until the
// pointer came back; under openbox the leave came. Once the webviews have their new places, each
// one the pointer is no longer over hears that it has left. tests/e2e/restore_hover.test.mjs
// restores under xfwm4 and under the run's window manager; this can go once that test passes under
// xfwm4 without it (a window manager or GDK that sends the crossing after such a restore).
void leave_webviews_off_pointer(GtkWidget* layout, GdkRectangle*, gpointer window) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(layout);
    for (Webview* webview : static_cast<GtkShellWindow*>(window)->webviews()) {
        auto* view = dynamic_cast<GtkShellWebview*>(webview);
        if (!view) continue;
        GtkWidget* widget = GTK_WIDGET(view->view());
        if (!pointer_over(widget, toplevel)) send_leave(widget);
    }
}

// A window that goes away under the pointer (minimized from a button of its own page) gets no
// leave event under any window manager: an unmapped window has no crossing to report. The page
// would keep showing that button under the pointer when the window comes back. This one stays as
// long as X11 and GDK report no crossing for an unmap.
void GtkShellWindow::leave_webviews() {
    for (Webview* webview : webviews()) {
        if (auto* view = dynamic_cast<GtkShellWebview*>(webview)) send_leave(GTK_WIDGET(view->view()));
    }
}

}  // namespace corvane::gtk
