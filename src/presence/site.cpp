#include "presence/site.h"

namespace corvane {
namespace {

// From the build; CMake has already checked its form (19 digits).
constexpr std::string_view client_id_setting = CORVANE_DISCORD_CLIENT_ID;

}  // namespace

std::string const& default_artwork_url() {
    static std::string const url = std::string(site_origin()) + "/brand/icon-512.png";
    return url;
}

std::string const& small_image_url() {
    static std::string const url = std::string(site_origin()) + "/brand/icon-192.png";
    return url;
}

std::string_view discord_client_id() { return client_id_setting; }

}  // namespace corvane
