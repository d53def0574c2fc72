/*
 * Hosts a GTK toplevel window whose single child is a GtkLayout that holds the webviews, and
 * reports its geometry in physical pixels while GTK works in logical units scaled by the widget's
 * integer scale factor. GTK signals come in through static handlers that take the GtkShellWindow
 * as user data and turn them into WindowEvents; resize, move and state events are emitted only
 * when the value differs from the one last kept. Every public getter and setter first calls
 * alive(), which fails once the destroy signal has set m_destroyed. The maximize and unminimize
 * requests are remembered in flags, so queries and focus requests can answer before the window
 * manager reports the new state.
 */
#include <cmath>
#include <utility>

#include "shell/gtk/gtk_keys.h"
#include "shell/gtk/gtk_shell.h"

namespace corvane::gtk {
namespace {

// Rounds to the nearest unit, halves away from zero: 1921 physical pixels at scale 2 give 960.5,
// which becomes 961.
int to_logical(double physical, int scale) { return static_cast<int>(std::lround(physical / scale)); }
// Zero or negative logical values map to 0, so the unsigned result never wraps; 800 at scale 2
// gives 1600.
std::uint32_t to_physical(int logical, int scale) {
    return logical <= 0 ? 0u : static_cast<std::uint32_t>(logical) * static_cast<std::uint32_t>(scale);
}

// Scales each 0–255 channel into the 0–1 range Cairo uses, so 255 becomes 1.0 and 128 about 0.502.
GdkRGBA to_gdk(Rgba c) { return {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

}  // namespace

GtkShellWindow::GtkShellWindow(GtkShellBackend& backend, App& app, WindowAttributes const& a)
    : Window(app, a.label), m_backend(backend), m_background(a.background_color) {
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // An extra reference of our own keeps the GtkWindow object valid after GTK destroys it (for
    // example when the user closes it), so the destructor can still disconnect handlers; the
    // destructor's g_object_unref balances it.
    g_object_ref(m_window);
    GtkWidget* widget = GTK_WIDGET(m_window);
    int scale = gtk_widget_get_scale_factor(widget);

    gtk_window_set_title(m_window, a.title.c_str());
    // The size is rounded to whole units and handed to GTK as logical units without scaling.
    gtk_window_set_default_size(m_window, static_cast<int>(std::lround(a.inner_size.width)),
                                static_cast<int>(std::lround(a.inner_size.height)));
    if (a.min_inner_size) (void)set_min_inner_size(a.min_inner_size);
    gtk_window_set_decorated(m_window, a.decorations);
    gtk_window_set_resizable(m_window, a.resizable);
    if (a.theme) {
        // This changes the process-wide default GtkSettings, so it applies to every window, not
        // just this one.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *a.theme == Theme::Dark, nullptr);
    }

    // The window and the layout paint the background colour themselves, so that nothing of the
    // theme shows before or between the webviews.
    gtk_widget_set_app_paintable(widget, TRUE);
    m_layout = gtk_layout_new(nullptr, nullptr);
    gtk_widget_set_app_paintable(m_layout, TRUE);
    gtk_container_add(GTK_CONTAINER(m_window), m_layout);
    g_signal_connect(widget, "draw", G_CALLBACK(&GtkShellWindow::on_draw), this);
    g_signal_connect(m_layout, "draw", G_CALLBACK(&GtkShellWindow::on_draw), this);
    g_signal_connect_after(m_layout, "size-allocate", G_CALLBACK(leave_webviews_off_pointer), this);

    // An explicit position, given in physical pixels, wins over centring; centring uses the
    // default size set above.
    if (a.position) {
        gtk_window_move(m_window, to_logical(a.position->x, scale), to_logical(a.position->y, scale));
    } else if (a.center) {
        (void)center();
    }
    // maximize() records m_maximize_asked before any GDK window exists, which is what
    // maximized_now() answers from until the window is realized.
    if (a.maximized) (void)maximize();
    if (a.icon) (void)set_icon(*a.icon);

    g_signal_connect(widget, "configure-event", G_CALLBACK(&GtkShellWindow::on_configure), this);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(&GtkShellWindow::on_window_state), this);
    g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkShellWindow::on_delete), this);
    g_signal_connect(widget, "destroy", G_CALLBACK(&GtkShellWindow::on_destroy), this);
    g_signal_connect(widget, "notify::is-active", G_CALLBACK(&GtkShellWindow::on_active), this);
    g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(&GtkShellWindow::on_scale), this);
    // Before the window's own handler hands a key to the focused webview: the webviews never get
    // the window's shortcuts. (Mouse buttons go to the webview under the pointer: create_child.)
    g_signal_connect(widget, "key-press-event", G_CALLBACK(&GtkShellWindow::on_key_press), this);

    gtk_widget_show(m_layout);
    // The layout is shown either way, so a window that starts hidden shows its contents as soon as
    // show() is called.
    if (a.visible) gtk_widget_show(widget);
}

GtkShellWindow::~GtkShellWindow() {
    // Handlers with this object as data are disconnected from every webview widget, the window and
    // the layout first. Because of that, the destroy signal raised by gtk_widget_destroy below no
    // longer reaches on_destroy, so destruction here emits no destroyed event. Webviews that are
    // not GtkShellWebview are skipped.
    for (Webview* webview : webviews()) {
        if (auto* view = dynamic_cast<GtkShellWebview*>(webview)) g_signal_handlers_disconnect_by_data(view->view(), this);
    }
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_layout, this);
    // When GTK has already destroyed the window (user close, close()), only our reference is
    // dropped.
    if (!m_destroyed) gtk_widget_destroy(GTK_WIDGET(m_window));
    g_object_unref(m_window);
}

int GtkShellWindow::gdk_scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(m_window)); }

Result<void> GtkShellWindow::alive() const {
    if (m_destroyed) return Error{"window `" + label() + "` has been destroyed"};
    return success();
}

// The SOURCE operator replaces the pixels, alpha included, so a translucent colour is not blended
// over whatever the theme drew. The operator is set back to OVER so later drawing on this context
// blends normally. With no colour set, nothing is painted.
gboolean GtkShellWindow::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    if (window->m_background) {
        GdkRGBA c = to_gdk(*window->m_background);
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    return FALSE;  // the children draw on top
}

// The event's size is in logical units and is scaled up: 640x480 at scale 2 reports 1280x960. The
// position is read from the window and scaled the same way. Each event is emitted only when its
// value changed, so a pure move sends only moved.
gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    int scale = window->gdk_scale();
    PhysicalSize size{to_physical(event->width, scale), to_physical(event->height, scale)};
    int x = 0, y = 0;
    gtk_window_get_position(window->m_window, &x, &y);
    PhysicalPosition position{x * scale, y * scale};
    if (window->m_last_size != size) {
        window->m_last_size = size;
        window->emit_event(WindowEvent::resized(size));
    }
    if (window->m_last_position != position) {
        window->m_last_position = position;
        window->emit_event(WindowEvent::moved(position));
    }
    return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    bool minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    // Both flags are compared with the kept ones before they are overwritten; only a change in
    // minimized or maximized emits a state change.
    bool changed = minimized != window->m_minimized || maximized != window->m_maximized;
    if (minimized != window->m_minimized) window->leave_webviews();
    window->m_minimized = minimized;
    window->m_maximized = maximized;
    // The window manager has now reported, so the asked-for flags give way to the reported state.
    window->m_maximize_asked = maximized;
    window->m_unminimize_asked = false;
    // GtkWindow takes the new state in its own handler, after this one: is_maximized() reads the
    // GDK window's state, which is already the new one here.
    if (changed) window->emit_state_changed();
    return FALSE;
}

gboolean GtkShellWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    // Returning TRUE for a handled shortcut stops GTK's default handler, so the focused webview
    // never sees that key.
    return static_cast<GtkShellWindow*>(self)->emit_key_shortcut(key_press(shortcut_keyval(*event), event->state));
}

gboolean GtkShellWindow::on_child_button(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    // Only a plain press can fire a shortcut. Double and triple press events (GDK_2BUTTON_PRESS,
    // GDK_3BUTTON_PRESS) and releases fall through to the line below, so a double click on a
    // shortcut button fires once and its later events are swallowed.
    if (event->type == GDK_BUTTON_PRESS) return window->emit_button_shortcut(event->button);
    // The rest of a shortcut button's click is kept from the webview too.
    return shortcut_for_button(event->button).has_value();
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkShellWindow*>(self)->emit_event(WindowEvent::close_requested());
    // GTK's default handler then destroys the window, which runs on_destroy.
    return FALSE;  // closing is never prevented
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    // The guard makes the destroyed event fire at most once.
    if (window->m_destroyed) return;
    window->m_destroyed = true;
    window->emit_event(WindowEvent::destroyed());
}

void GtkShellWindow::on_active(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    window->emit_event(WindowEvent::focus(gtk_window_is_active(window->m_window)));
}

void GtkShellWindow::on_scale(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    auto size = window->inner_size();
    // If inner_size() fails, the event carries an empty size.
    window->emit_event(WindowEvent::scale_factor_changed(window->gdk_scale(), size ? size.value() : PhysicalSize{}));
    // The webviews keep their logical rectangles; handlers that lay out in physical pixels set
    // them again from the event.
}

Result<std::string> GtkShellWindow::title() const {
    if (auto r = alive(); !r) return r.error();
    char const* text = gtk_window_get_title(m_window);
    // A window with no title gives an empty string rather than a null pointer.
    return std::string(text ? text : "");
}

Result<void> GtkShellWindow::set_title(std::string_view text) {
    if (auto r = alive(); !r) return r;
    gtk_window_set_title(m_window, std::string(text).c_str());
    return success();
}

Result<PhysicalSize> GtkShellWindow::inner_size() const {
    if (auto r = alive(); !r) return r.error();
    int w = 0, h = 0;
    gtk_window_get_size(m_window, &w, &h);
    int scale = gdk_scale();
    return PhysicalSize{to_physical(w, scale), to_physical(h, scale)};
}

Result<PhysicalSize> GtkShellWindow::outer_size() const {
    if (auto r = alive(); !r) return r.error();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
    // Before the window is realized there is no GDK window and so no frame to measure, so the
    // inner size is reported instead.
    if (!gdk) return inner_size();
    GdkRectangle frame;
    // The frame extents include the window manager's decorations, which is why this can exceed
    // inner_size().
    gdk_window_get_frame_extents(gdk, &frame);
    int scale = gdk_scale();
    return PhysicalSize{to_physical(frame.width, scale), to_physical(frame.height, scale)};
}

Result<void> GtkShellWindow::set_inner_size(PhysicalSize size) {
    if (auto r = alive(); !r) return r;
    int scale = gdk_scale();
    // gtk_window_resize needs positive sizes: 1 physical pixel at scale 2 rounds to 1, and 0
    // rounds to 0 and is raised to 1.
    int w = std::max(1, to_logical(size.width, scale)), h = std::max(1, to_logical(size.height, scale));
    gtk_window_resize(m_window, w, h);
    return success();
}

Result<void> GtkShellWindow::set_min_inner_size(std::optional<LogicalSize> size) {
    if (auto r = alive(); !r) return r;
    GdkGeometry hints{};
    // The minimum is in logical units and is not scaled. With no size, an empty hint mask is
    // passed, which clears any earlier minimum.
    if (size) {
        hints.min_width = static_cast<int>(std::lround(size->width));
        hints.min_height = static_cast<int>(std::lround(size->height));
    }
    gtk_window_set_geometry_hints(m_window, nullptr, &hints, size ? GDK_HINT_MIN_SIZE : GdkWindowHints{});
    return success();
}

Result<PhysicalPosition> GtkShellWindow::outer_position() const {
    if (auto r = alive(); !r) return r.error();
    int x = 0, y = 0;
    gtk_window_get_position(m_window, &x, &y);
    int scale = gdk_scale();
    return PhysicalPosition{x * scale, y * scale};
}

Result<void> GtkShellWindow::set_outer_position(PhysicalPosition position) {
    if (auto r = alive(); !r) return r;
    int scale = gdk_scale();
    gtk_window_move(m_window, to_logical(position.x, scale), to_logical(position.y, scale));
    return success();
}

Result<double> GtkShellWindow::scale_factor() const {
    if (auto r = alive(); !r) return r.error();
    return static_cast<double>(gdk_scale());
}

Result<void> GtkShellWindow::center() {
    if (auto r = alive(); !r) return r;
    GdkDisplay* display = gdk_display_get_default();
    // Falls back from the primary monitor to the first one. Both the monitor geometry and the
    // window size are logical: a 1920x1080 monitor at 0,0 and an 800x600 window give 560,240.
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return Error{"center window: no monitor"};
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int w = 0, h = 0;
    gtk_window_get_size(m_window, &w, &h);
    gtk_window_move(m_window, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    return success();
}

Result<void> GtkShellWindow::set_resizable(bool resizable) {
    if (auto r = alive(); !r) return r;
    gtk_window_set_resizable(m_window, resizable);
    return success();
}

Result<void> GtkShellWindow::set_decorations(bool decorations) {
    if (auto r = alive(); !r) return r;
    gtk_window_set_decorated(m_window, decorations);
    return success();
}

Result<void> GtkShellWindow::set_background_color(std::optional<Rgba> color) {
    if (auto r = alive(); !r) return r;
    m_background = color;
    // Queues a redraw so on_draw repaints with the new colour.
    gtk_widget_queue_draw(GTK_WIDGET(m_window));
    return success();
}

Result<void> GtkShellWindow::set_icon(RgbaImage const& icon) {
    if (auto r = alive(); !r) return r;
    // The buffer must be exactly four bytes per pixel: a 16x16 icon needs 1024 bytes.
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
        return Error{"set icon: the image is not width x height RGBA pixels"};
    }
    // The pixels are copied into the GBytes. The pixbuf holds its own reference to the bytes, and
    // the window holds its own reference to the pixbuf, which is why both local references are
    // dropped straight away. The row stride is width*4 because rows are packed RGBA.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(m_window, pixbuf);
    g_object_unref(pixbuf);
    return success();
}

Result<bool> GtkShellWindow::is_visible() const {
    if (auto r = alive(); !r) return r.error();
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(m_window)));
}

Result<void> GtkShellWindow::show() {
    if (auto r = alive(); !r) return r;
    gtk_widget_show(GTK_WIDGET(m_window));
    return success();
}

Result<void> GtkShellWindow::hide() {
    if (auto r = alive(); !r) return r;
    gtk_widget_hide(GTK_WIDGET(m_window));
    return success();
}

Result<bool> GtkShellWindow::is_focused() const {
    if (auto r = alive(); !r) return r.error();
    return static_cast<bool>(gtk_window_is_active(m_window));
}

Result<void> GtkShellWindow::set_focus() {
    if (auto r = alive(); !r) return r;
    // Like the focus request of other desktops: only a visible window that is not minimized.
    if (!gtk_widget_get_visible(GTK_WIDGET(m_window)) || (m_minimized && !m_unminimize_asked)) return success();
    // Presenting also maps and deiconifies it, for a window manager that has not acted on an
    // unminimize yet.
    gtk_window_present_with_time(m_window, GDK_CURRENT_TIME);
    return success();
}

Result<bool> GtkShellWindow::is_minimized() const {
    if (auto r = alive(); !r) return r.error();
    return m_minimized;
}

Result<void> GtkShellWindow::minimize() {
    if (auto r = alive(); !r) return r;
    // Clearing the flag makes a focus request that follows the minimize wait for the window to be
    // restored.
    m_unminimize_asked = false;
    gtk_window_iconify(m_window);
    return success();
}

Result<void> GtkShellWindow::unminimize() {
    if (auto r = alive(); !r) return r;
    gtk_window_deiconify(m_window);
    // A focus request that follows need not wait for the window manager's state event.
    m_unminimize_asked = true;
    return success();
}

Result<bool> GtkShellWindow::is_maximized() const {
    if (auto r = alive(); !r) return r.error();
    return maximized_now();
}

// GtkWindow's own flag lags: it changes only after the window-state handlers have run. The GDK
// window holds the state the window manager last set (or, before the window is mapped, the one
// asked for); a window that has none yet is as it was asked to be.
bool GtkShellWindow::maximized_now() const {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!surface) return m_maximize_asked;
    return (gdk_window_get_state(surface) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

Result<void> GtkShellWindow::maximize() {
    if (auto r = alive(); !r) return r;
    m_maximize_asked = true;
    gtk_window_maximize(m_window);
    return success();
}

Result<void> GtkShellWindow::unmaximize() {
    if (auto r = alive(); !r) return r;
    m_maximize_asked = false;
    gtk_window_unmaximize(m_window);
    return success();
}

Result<void> GtkShellWindow::close() {
    if (auto r = alive(); !r) return r;
    App& owner = app();
    // Only the label is captured. When the posted task runs, it looks the window up again, so
    // nothing happens if the window object is gone or already destroyed by then. gtk_window_close
    // goes through delete-event as a user close would, so close_requested is emitted.
    owner.post([&owner, name = label()] {
        auto* window = dynamic_cast<GtkShellWindow*>(owner.get_window(name));
        if (window && !window->m_destroyed) gtk_window_close(window->m_window);
    });
    return success();
}

Result<std::unique_ptr<Webview>> GtkShellWindow::create_child(WebviewInit init) {
    if (auto r = alive(); !r) return r.error();
    bool const app_page = init.attributes.page.kind == WebviewPage::Kind::App;
    auto webview = std::make_unique<GtkShellWebview>(*this, std::move(init));
    // Webviews showing an app page are recorded in m_app_pages by pointer.
    if (app_page) m_app_pages.insert(webview.get());
    // After the webview's own press handler (which takes presses on the border), before the engine's.
    GtkWidget* view = GTK_WIDGET(webview->view());
    // These handlers carry this window as data and are disconnected from the view in the
    // destructor.
    g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkShellWindow::on_child_button), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(&GtkShellWindow::on_child_button), this);
    return std::unique_ptr<Webview>(std::move(webview));
}

}  // namespace corvane::gtk
