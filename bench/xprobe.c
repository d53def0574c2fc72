/* Times first paints from outside a program: waits for its top-level window to be mapped, then
 * polls small rectangles of the window's pixels until each shows the expected colour. Used by the
 * whole-program benchmarks, which cannot ask the application (it logs nothing on success).
 *
 *   corvane_bench_xprobe (--name TITLE | --pid PID) [--interval-ms N] [--timeout-ms N] CHECK...
 *   corvane_bench_xprobe (--name TITLE | --pid PID) [--interval-ms N] --sample X,Y,W,H --for-ms N
 *   CHECK is NAME=X,Y,W,H,RRGGBB[,TOLERANCE[,MIN[,MAX]]]: the rectangle in window coordinates
 *   holds when the share of its pixels within TOLERANCE (default 8) of the colour in every channel
 *   is at least MIN (default 0.5) and at most MAX (default 1). NAME is painted at the first poll at
 *   which all its checks hold; a MAX below 1 tells a page's ink from a blank, all-white window.
 *
 * Writes one JSON line per event on standard output, times in milliseconds since 1970 (the clock
 * of Date.now()): {"event":"ready"}, {"event":"window",...}, {"event":"paint","name":...},
 * {"event":"done"}; on timeout {"event":"timeout","pending":[...]} and exit status 1.
 *
 * With --sample it records instead: once the window is there, it reads the rectangle every
 * interval for the given time and writes one line per reading, {"event":"frame","t":...,"px":HEX},
 * the rectangle's pixels row by row as RRGGBB, then {"event":"done"}. The scripts use it to watch
 * an animation as the window really shows it. */

#define _POSIX_C_SOURCE 200809L
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_CHECKS 16

struct check {
    char name[64];
    int x, y, w, h;
    int r, g, b;
    int tolerance;
    double min_fraction, max_fraction;
    int done;
    double last_fraction;
};

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static void sleep_ms(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

static int x_error_seen;
static int on_x_error(Display *d, XErrorEvent *e) {
    (void)d;
    (void)e;
    x_error_seen = 1; /* a window that went away or was unmapped between two requests */
    return 0;
}

static void usage(void) {
    fprintf(stderr,
            "usage: corvane_bench_xprobe (--name TITLE | --pid PID) [--interval-ms N] [--timeout-ms N] "
            "NAME=X,Y,W,H,RRGGBB[,TOLERANCE[,FRACTION]]...\n"
            "       corvane_bench_xprobe (--name TITLE | --pid PID) [--interval-ms N] --sample X,Y,W,H --for-ms N\n");
    exit(2);
}

static int parse_check(const char *arg, struct check *c) {
    const char *eq = strchr(arg, '=');
    if (!eq || eq == arg || (size_t)(eq - arg) >= sizeof c->name) return 0;
    memcpy(c->name, arg, (size_t)(eq - arg));
    c->name[eq - arg] = '\0';
    for (const char *p = c->name; *p; p++)
        if (*p == '"' || *p == '\\') return 0;
    unsigned rgb = 0;
    c->tolerance = 8;
    c->min_fraction = 0.5;
    c->max_fraction = 1;
    int n = sscanf(eq + 1, "%d,%d,%d,%d,%6x,%d,%lf,%lf", &c->x, &c->y, &c->w, &c->h, &rgb, &c->tolerance, &c->min_fraction,
                   &c->max_fraction);
    if (n < 5 || c->w <= 0 || c->h <= 0 || c->tolerance < 0 || c->min_fraction < 0 || c->max_fraction > 1 ||
        c->min_fraction > c->max_fraction)
        return 0;
    c->r = (int)(rgb >> 16) & 0xff;
    c->g = (int)(rgb >> 8) & 0xff;
    c->b = (int)rgb & 0xff;
    return 1;
}

static long window_pid(Display *d, Window w, Atom net_wm_pid) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = NULL;
    long pid = -1;
    if (XGetWindowProperty(d, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        pid = (long)*(unsigned long *)data;
    if (data) XFree(data);
    return pid;
}

static int window_named(Display *d, Window w, const char *name) {
    char *got = NULL;
    int same = 0;
    if (XFetchName(d, w, &got) && got) same = strcmp(got, name) == 0;
    if (got) XFree(got);
    return same;
}

/* The largest viewable window, at most three levels under the root (window-manager frames sit
 * between the root and the client), that has the name or belongs to the process. */
static void search(Display *d, Window w, int depth, const char *name, long pid, Atom net_wm_pid, Window *best, long *best_area) {
    XWindowAttributes attrs;
    x_error_seen = 0;
    if (depth > 0 && XGetWindowAttributes(d, w, &attrs) && !x_error_seen && attrs.map_state == IsViewable) {
        int match = name ? window_named(d, w, name) : window_pid(d, w, net_wm_pid) == pid;
        long area = (long)attrs.width * attrs.height;
        if (match && !x_error_seen && area > *best_area) {
            *best = w;
            *best_area = area;
        }
    }
    if (depth >= 3) return;
    Window root, parent, *children = NULL;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; i++) search(d, children[i], depth + 1, name, pid, net_wm_pid, best, best_area);
    if (children) XFree(children);
}

static int channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) shift++;
    unsigned long max = mask >> shift;
    return (int)((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

/* The share of the rectangle's pixels near the colour, or -1 when the window cannot be read. */
static double measure(Display *d, Window w, int ww, int wh, const struct check *c) {
    int x0 = c->x < 0 ? 0 : c->x, y0 = c->y < 0 ? 0 : c->y;
    int x1 = c->x + c->w > ww ? ww : c->x + c->w, y1 = c->y + c->h > wh ? wh : c->y + c->h;
    if (x1 <= x0 || y1 <= y0) return -1;
    x_error_seen = 0;
    XImage *img = XGetImage(d, w, x0, y0, (unsigned)(x1 - x0), (unsigned)(y1 - y0), AllPlanes, ZPixmap);
    if (!img || x_error_seen) {
        if (img) XDestroyImage(img);
        return -1;
    }
    long hit = 0, all = 0;
    for (int y = 0; y < y1 - y0; y++) {
        for (int x = 0; x < x1 - x0; x++) {
            unsigned long p = XGetPixel(img, x, y);
            int r = channel(p, img->red_mask), g = channel(p, img->green_mask), b = channel(p, img->blue_mask);
            all++;
            if (abs(r - c->r) <= c->tolerance && abs(g - c->g) <= c->tolerance && abs(b - c->b) <= c->tolerance) hit++;
        }
    }
    XDestroyImage(img);
    return all ? (double)hit / (double)all : 0;
}

/* One reading of the rectangle as a "frame" line; 0 when the window cannot be read. */
static int sample(Display *d, Window w, int x, int y, int sw, int sh) {
    x_error_seen = 0;
    XImage *img = XGetImage(d, w, x, y, (unsigned)sw, (unsigned)sh, AllPlanes, ZPixmap);
    double t = now_ms();
    if (!img || x_error_seen) {
        if (img) XDestroyImage(img);
        return 0;
    }
    printf("{\"event\":\"frame\",\"t\":%.3f,\"px\":\"", t);
    for (int row = 0; row < sh; row++) {
        for (int col = 0; col < sw; col++) {
            unsigned long p = XGetPixel(img, col, row);
            printf("%02x%02x%02x", channel(p, img->red_mask), channel(p, img->green_mask), channel(p, img->blue_mask));
        }
    }
    printf("\"}\n");
    XDestroyImage(img);
    return 1;
}

int main(int argc, char **argv) {
    const char *name = NULL;
    long pid = -1;
    int interval = 4, timeout = 30000;
    struct check checks[MAX_CHECKS];
    memset(checks, 0, sizeof checks);
    int count = 0;
    int sx = 0, sy = 0, sw = 0, sh = 0, sample_for = 0;

    for (int i = 1; i < argc; i++) {
        int has_value = i + 1 < argc;
        if (strcmp(argv[i], "--name") == 0 && has_value) name = argv[++i];
        else if (strcmp(argv[i], "--pid") == 0 && has_value) pid = atol(argv[++i]);
        else if (strcmp(argv[i], "--interval-ms") == 0 && has_value) interval = atoi(argv[++i]);
        else if (strcmp(argv[i], "--timeout-ms") == 0 && has_value) timeout = atoi(argv[++i]);
        else if (strcmp(argv[i], "--sample") == 0 && has_value) {
            if (sscanf(argv[++i], "%d,%d,%d,%d", &sx, &sy, &sw, &sh) != 4 || sx < 0 || sy < 0 || sw <= 0 || sh <= 0) usage();
        } else if (strcmp(argv[i], "--for-ms") == 0 && has_value) sample_for = atoi(argv[++i]);
        else if (count < MAX_CHECKS && parse_check(argv[i], &checks[count])) count++;
        else usage();
    }
    if ((name == NULL) == (pid <= 0) || interval <= 0 || timeout <= 0) usage();
    if ((sw > 0) != (sample_for > 0) || (sw > 0 && count > 0)) usage();

    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "corvane_bench_xprobe: cannot open the display %s\n", getenv("DISPLAY") ? getenv("DISPLAY") : "(DISPLAY unset)");
        return 2;
    }
    XSetErrorHandler(on_x_error);
    Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    double start = now_ms(), deadline = start + timeout;
    printf("{\"event\":\"ready\",\"t\":%.3f}\n", start);
    fflush(stdout);

    Window win = 0;
    int ww = 0, wh = 0, left = count;
    while (now_ms() < deadline) {
        if (!win) {
            long area = 0;
            search(d, DefaultRootWindow(d), 0, name, pid, net_wm_pid, &win, &area);
            if (win) {
                XWindowAttributes attrs;
                XGetWindowAttributes(d, win, &attrs);
                ww = attrs.width;
                wh = attrs.height;
                printf("{\"event\":\"window\",\"t\":%.3f,\"id\":%lu,\"width\":%d,\"height\":%d}\n", now_ms(), (unsigned long)win, ww, wh);
                fflush(stdout);
            }
        }
        if (win && sw > 0) {
            double end = now_ms() + sample_for;
            int read = 0;
            while (now_ms() < end) {
                read += sample(d, win, sx, sy, sw, sh);
                fflush(stdout);
                sleep_ms(interval);
            }
            printf("{\"event\":\"done\",\"t\":%.3f,\"frames\":%d}\n", now_ms(), read);
            return read ? 0 : 1;
        }
        if (win) {
            XWindowAttributes attrs;
            x_error_seen = 0;
            if (XGetWindowAttributes(d, win, &attrs) && !x_error_seen) {
                ww = attrs.width;
                wh = attrs.height;
            }
            int holds[MAX_CHECKS] = {0};
            for (int i = 0; i < count; i++) {
                if (checks[i].done) continue;
                double f = measure(d, win, ww, wh, &checks[i]);
                if (f >= 0) checks[i].last_fraction = f;
                holds[i] = f >= 0 && f >= checks[i].min_fraction && f <= checks[i].max_fraction;
            }
            for (int i = 0; i < count; i++) {
                if (checks[i].done) continue;
                int all = 1; /* every check of the same name, in this poll */
                for (int j = 0; j < count; j++)
                    if (strcmp(checks[j].name, checks[i].name) == 0) all = all && holds[j];
                if (!all) continue;
                printf("{\"event\":\"paint\",\"name\":\"%s\",\"t\":%.3f,\"fraction\":%.3f}\n", checks[i].name, now_ms(),
                       checks[i].last_fraction);
                fflush(stdout);
                for (int j = 0; j < count; j++) {
                    if (strcmp(checks[j].name, checks[i].name) == 0) {
                        checks[j].done = 1;
                        left--;
                    }
                }
            }
            if (left == 0) {
                printf("{\"event\":\"done\",\"t\":%.3f}\n", now_ms());
                return 0;
            }
        }
        sleep_ms(interval);
    }
    printf("{\"event\":\"timeout\",\"t\":%.3f,\"window\":%s,\"pending\":[", now_ms(), win ? "true" : "false");
    int first = 1;
    for (int i = 0; i < count; i++) {
        if (checks[i].done) continue;
        printf("%s{\"name\":\"%s\",\"rect\":[%d,%d,%d,%d],\"fraction\":%.3f}", first ? "" : ",", checks[i].name, checks[i].x,
               checks[i].y, checks[i].w, checks[i].h, checks[i].last_fraction);
        first = 0;
    }
    printf("]}\n");
    return 1;
}
