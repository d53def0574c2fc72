/* The baseline of the whole-program benchmarks: a bare WebKitGTK window, as small as such a
 * program gets, laid out like the application's (a bar page above a site page) and loading the
 * same pages, so that the scripts can measure it exactly as they measure the application.
 *
 *   corvane_bench_baseline [--bar URI] [--bar-height PX] [--bar-no-compositing] [--title TEXT]
 *                          [--trust-cert PEM --trust-host HOST] SITE-URL
 *
 * --bar-no-compositing draws the bar's view without accelerated compositing, as the application
 * draws its own pages; the bar's view otherwise keeps the engine's default, like the site's.
 *
 * It prints nothing; the scripts watch it from outside (the site's request log, the window's
 * pixels, /proc). Closing the window or SIGTERM ends it. */

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void usage(void) {
    fprintf(stderr,
            "usage: corvane_bench_baseline [--bar URI] [--bar-height PX] [--bar-no-compositing] [--title TEXT]\n"
            "                              [--trust-cert PEM --trust-host HOST] SITE-URL\n");
    exit(2);
}

/* The web views draw their own background until the first paint; make it the page's colour
 * so that "painted" means the page, as in the application's window. */
static void set_background(WebKitWebView *view, const char *spec) {
    GdkRGBA rgba;
    if (gdk_rgba_parse(&rgba, spec)) webkit_web_view_set_background_color(view, &rgba);
}

int main(int argc, char **argv) {
    const char *bar_uri = NULL;
    const char *title = "Corvane Baseline";
    const char *trust_cert = NULL;
    const char *trust_host = NULL;
    const char *site_uri = NULL;
    int bar_height = 36;
    int bar_no_compositing = 0;

    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        int has_value = i + 1 < argc;
        if (strcmp(a, "--bar") == 0 && has_value) bar_uri = argv[++i];
        else if (strcmp(a, "--bar-height") == 0 && has_value) bar_height = atoi(argv[++i]);
        else if (strcmp(a, "--bar-no-compositing") == 0) bar_no_compositing = 1;
        else if (strcmp(a, "--title") == 0 && has_value) title = argv[++i];
        else if (strcmp(a, "--trust-cert") == 0 && has_value) trust_cert = argv[++i];
        else if (strcmp(a, "--trust-host") == 0 && has_value) trust_host = argv[++i];
        else if (a[0] == '-' || site_uri) usage();
        else site_uri = a;
    }
    if (!site_uri || bar_height < 0 || (trust_cert == NULL) != (trust_host == NULL)) usage();

    gtk_init(&argc, &argv);

    WebKitWebContext *context = webkit_web_context_get_default();
    if (trust_cert) {
        GError *error = NULL;
        GTlsCertificate *cert = g_tls_certificate_new_from_file(trust_cert, &error);
        if (!cert) {
            fprintf(stderr, "corvane_bench_baseline: cannot read %s: %s\n", trust_cert, error->message);
            g_error_free(error);
            return 1;
        }
        webkit_web_context_allow_tls_certificate_for_host(context, cert, trust_host);
        g_object_unref(cert);
    }

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    if (bar_uri && bar_height > 0) {
        WebKitSettings *settings = webkit_settings_new();
        if (bar_no_compositing) {
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        WebKitWebView *bar = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
        g_object_unref(settings);
        set_background(bar, "#0b0b0e");
        gtk_widget_set_size_request(GTK_WIDGET(bar), -1, bar_height);
        gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(bar), FALSE, FALSE, 0);
        webkit_web_view_load_uri(bar, bar_uri);
    }

    WebKitWebView *site = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    set_background(site, "#0b0b0e");
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(site), TRUE, TRUE, 0);
    webkit_web_view_load_uri(site, site_uri);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
