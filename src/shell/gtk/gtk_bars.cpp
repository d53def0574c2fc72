#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/gtk/gtk_shell.h"

namespace corvane::gtk {
namespace {

// A rectangle with corners of radius r, as the engine draws a CSS border radius.
void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The view's pixels per CSS pixel of its page. The engine zooms a page by the desktop's text scale
// too (the screen's font resolution over 96 dpi, which GDK_DPI_SCALE and Xft.dpi both set) on top
// of the zoom level, which leaves that scale out.
double css_scale(WebKitWebView* view) {
    double const dpi = gdk_screen_get_resolution(gtk_widget_get_screen(GTK_WIDGET(view)));
    return webkit_web_view_get_zoom_level(view) * (dpi > 0 ? dpi / 96.0 : 1.0);
}

}  // namespace

BarsOverlay::BarsOverlay(WebKitWebView* view) : m_view(view) {
    // After the view's own drawing, so the bars lie over the page.
    m_draw_handler = g_signal_connect_after(view, "draw", G_CALLBACK(&BarsOverlay::on_draw), this);
}

BarsOverlay::~BarsOverlay() {
    if (m_timer) g_source_remove(m_timer);
    g_signal_handler_disconnect(m_view, m_draw_handler);
}

void BarsOverlay::play(BarsMotion motion) {
    invalidate();  // where the motion before was drawn
    m_origin_us = g_get_monotonic_time() - static_cast<gint64>(std::llround(motion.elapsed_ms * 1000));
    m_motion = std::move(motion);
    m_step = step_now();
    invalidate();
    // The wake that the motion before asked for is at its own next step.
    if (m_timer) g_source_remove(m_timer);
    schedule();
}

void BarsOverlay::stop() {
    invalidate();
    m_motion.reset();
    if (m_timer) g_source_remove(m_timer);
    m_timer = 0;
}

std::int64_t BarsOverlay::step_now() const {
    return motion_step(*m_motion, static_cast<double>(g_get_monotonic_time() - m_origin_us) / 1000.0);
}

// Wakes at the next step's start, so the loop runs once a step and not at the display's rate.
void BarsOverlay::schedule() {
    double const since_ms = static_cast<double>(g_get_monotonic_time() - m_origin_us) / 1000.0;
    double const next_ms = static_cast<double>(m_step + 1) * m_motion->step_ms;
    auto const wait = static_cast<guint>(std::max(0.0, std::ceil(next_ms - since_ms)));
    m_timer = g_timeout_add(wait, &BarsOverlay::on_tick, this);
}

gboolean BarsOverlay::on_tick(gpointer self) {
    auto* overlay = static_cast<BarsOverlay*>(self);
    // A timer may fire a little early; the step then stays until the next wake.
    if (std::int64_t const step = overlay->step_now(); step != overlay->m_step) {
        overlay->m_step = step;
        overlay->invalidate();
    }
    overlay->schedule();
    return G_SOURCE_REMOVE;
}

void BarsOverlay::invalidate() const {
    if (!m_motion) return;
    double const zoom = css_scale(m_view);
    BarsMotion const& m = *m_motion;
    // Whole pixels around the box: the bars' antialiased edges reach into its border pixels.
    int const x0 = static_cast<int>(std::floor(m.x * zoom)) - 1, y0 = static_cast<int>(std::floor(m.y * zoom)) - 1;
    int const x1 = static_cast<int>(std::ceil((m.x + m.width) * zoom)) + 1;
    int const y1 = static_cast<int>(std::ceil((m.y + m.height) * zoom)) + 1;
    gtk_widget_queue_draw_area(GTK_WIDGET(m_view), x0, y0, x1 - x0, y1 - y0);
}

gboolean BarsOverlay::on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* overlay = static_cast<BarsOverlay*>(self);
    if (!overlay->m_motion) return FALSE;
    BarsMotion const& m = *overlay->m_motion;
    double const zoom = css_scale(overlay->m_view);
    // The engine draws a box's edges on whole device pixels; so do the bars here, or their edges
    // would blur across two pixels where the page's are sharp.
    double const scale = gtk_widget_get_scale_factor(widget);
    auto const snap = [&](double css) { return std::round(css * zoom * scale) / scale; };
    double const top = snap(m.y), bottom = snap(m.y + m.height);
    cairo_save(cr);
    cairo_set_source_rgba(cr, m.red / 255.0, m.green / 255.0, m.blue / 255.0, m.alpha);
    for (MotionBar const& bar : m.bars) {
        double const share = motion_height(bar, overlay->m_step);
        if (share <= 0) continue;
        double const left = snap(m.x + bar.x), right = snap(m.x + bar.x + bar.width);
        // Scaled from the box's bottom edge, corners included, as a CSS scale of the bar would.
        cairo_save(cr);
        cairo_translate(cr, left, bottom);
        cairo_scale(cr, 1, share);
        rounded_rectangle(cr, 0, top - bottom, right - left, bottom - top, bar.radius * zoom);
        cairo_restore(cr);
    }
    cairo_fill(cr);
    cairo_restore(cr);
    return FALSE;
}

Result<void> GtkShellWebview::play_bars(BarsMotion motion) {
    if (auto r = alive(); !r) return r;
    if (!m_bars) m_bars = std::make_unique<BarsOverlay>(m_view);
    m_bars->play(std::move(motion));
    return success();
}

Result<void> GtkShellWebview::stop_bars() {
    if (auto r = alive(); !r) return r;
    if (m_bars) m_bars->stop();
    return success();
}

}  // namespace corvane::gtk
