// Finding the web-process extension (gtk_web_extension.cpp) and loading it into the context's web
// processes with its initialisation data (the secret of the UI process's own loads and the memory
// limit it holds them to), and the scheme that a refused request is sent to.
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/crypto.h"
#include "platform/log/log.h"
#include "shell/gtk/gtk_gate.h"
#include "shell/gtk/gtk_shell.h"

namespace corvane::gtk {
namespace {

std::string executable_dir() {
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (!exe) return {};
    gchar* dir = g_path_get_dirname(exe);
    std::string out = dir;
    g_free(dir);
    g_free(exe);
    return out;
}

// The path with its symbolic links resolved, as /proc/self/exe gives the executable's.
std::string resolved(char const* path) {
    char* real = realpath(path, nullptr);
    if (!real) return path;
    std::string out = real;
    std::free(real);
    return out;
}

bool holds_extension(std::string const& dir) {
    gchar* file = g_build_filename(dir.c_str(), k_gate_extension_file, nullptr);
    bool const found = g_file_test(file, G_FILE_TEST_IS_REGULAR);
    g_free(file);
    return found;
}

// An installed program finds the library beside its own installation (the same path from the
// executable's folder as from the install prefix's bin to its lib). A program of the build tree
// (the application and the tests) finds it in the build tree; a program outside the build tree
// never loads that folder.
std::optional<std::string> extension_dir() {
    std::string const exe_dir = executable_dir();
    if (exe_dir.empty()) return std::nullopt;
    gchar* installed = g_build_filename(exe_dir.c_str(), CORVANE_WEB_EXTENSION_FROM_BINDIR, nullptr);
    std::string candidate = installed;
    g_free(installed);
    if (holds_extension(candidate)) return candidate;
    std::string const build_tree = resolved(CORVANE_BUILD_TREE);
    bool const in_build_tree = exe_dir == build_tree || exe_dir.starts_with(build_tree + "/");
    if (in_build_tree && holds_extension(CORVANE_WEB_EXTENSION_BUILD_DIR)) {
        return std::string(CORVANE_WEB_EXTENSION_BUILD_DIR);
    }
    return std::nullopt;
}

void fail_refused_request(WebKitURISchemeRequest* request, gpointer) {
    GError* error = g_error_new_literal(WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI,
                                        "refused by the navigation gate");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The secret that marks the UI process's own loads (gtk_gate.h): 32 random bytes, base64url.
std::string new_app_load_token() {
    std::array<std::uint8_t, 32> bytes{};
    // getrandom(2) does not fail once the pool is ready, as it is long before a desktop session.
    (void)random_bytes(bytes);
    return base64url(bytes);
}

}  // namespace

std::string const& app_load_token() {
    static std::string const token = new_app_load_token();
    return token;
}

bool web_extension_found() { return extension_dir().has_value(); }

bool install_navigation_gate(WebKitWebContext* context, guint memory_limit_mib) {
    webkit_web_context_register_uri_scheme(context, k_refused_scheme, &fail_refused_request, nullptr, nullptr);
    auto dir = extension_dir();
    if (!dir) {
        log_line(std::string("[shell] ") + k_gate_extension_file +
                 " not found: every navigation of a gated webview is judged as a top-level one");
        return false;
    }
    webkit_web_context_set_web_extensions_directory(context, dir->c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(su)", app_load_token().c_str(), memory_limit_mib));
    return true;
}

bool is_refused_uri(char const* uri) { return uri && std::string_view(uri) == k_refused_uri; }

}  // namespace corvane::gtk
