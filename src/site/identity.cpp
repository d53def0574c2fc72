#include "site/identity.h"

namespace corvane {
namespace {

// Both come from the build; CMake has already checked the origin's form (a lower-case https origin
// with an optional port).
constexpr std::string_view origin_setting = CORVANE_SITE_ORIGIN;
constexpr std::string_view discord_web_host_setting = CORVANE_DISCORD_WEB_HOST;

}  // namespace

std::string_view site_origin() { return origin_setting; }

std::string_view site_host() {
    // With the form checked at build time, the host is the text between "https://" and an
    // optional ":port", already in the parser's normalized (lower-case) form.
    constexpr std::string_view scheme = "https://";
    std::string_view host = origin_setting.substr(scheme.size());
    return host.substr(0, host.find(':'));
}

std::string const& site_root() {
    static std::string const root = std::string(origin_setting) + "/";
    return root;
}

std::string_view discord_web_host() { return discord_web_host_setting; }

}  // namespace corvane
