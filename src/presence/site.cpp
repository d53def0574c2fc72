#include "presence/site.h"

namespace corvane {
namespace {

// Both come from the build; CMake has already checked their form (a lower-case https origin
// with an optional port; 19 digits).
constexpr std::string_view origin_setting = CORVANE_SITE_ORIGIN;
constexpr std::string_view client_id_setting = CORVANE_DISCORD_CLIENT_ID;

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

std::string const& default_artwork_url() {
    static std::string const url = std::string(origin_setting) + "/brand/icon-512.png";
    return url;
}

std::string const& small_image_url() {
    static std::string const url = std::string(origin_setting) + "/brand/icon-192.png";
    return url;
}

std::string_view discord_client_id() { return client_id_setting; }

}  // namespace corvane
