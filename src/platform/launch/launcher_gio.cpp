#include "platform/launch/launcher.h"

#include <gio/gio.h>

namespace corvane {
namespace {

Launcher& replacement() {
    static Launcher* launcher = new Launcher();
    return *launcher;
}

}  // namespace

void set_launcher(Launcher launcher) { replacement() = std::move(launcher); }

Result<void> launch_default_handler(std::string const& url) {
    if (auto const& r = replacement()) return r(url);
    // GIO resolves the handler from the user's mimeapps.list and starts its desktop entry with the
    // URL as a single argument; GLib reaps the child, so no zombie is left behind.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no default handler";
        if (error) g_error_free(error);
        return Error{"couldn't open " + url + ": " + text};
    }
    return success();
}

}  // namespace corvane
