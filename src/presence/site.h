#pragma once
// The site values that the presence builds on, all derived from the compiled-in site origin, and
// the Discord application id. Both are build settings.

#include <string>
#include <string_view>

namespace corvane {

// The https origin of the site, without a trailing '/' ("https://corvane.app").
std::string_view site_origin();
// Its host, as the URL parser writes it ("corvane.app").
std::string_view site_host();
// The origin followed by "/".
std::string const& site_root();
// The origin followed by "/brand/icon-512.png": the artwork when the page gives none usable.
std::string const& default_artwork_url();
// The origin followed by "/brand/icon-192.png": the small image of every activity.
std::string const& small_image_url();

// The Discord application id: 19 decimal digits.
std::string_view discord_client_id();

}  // namespace corvane
