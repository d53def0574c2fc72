#pragma once
// The site values that the presence builds on, derived from the site's origin (site/identity.h),
// and the Discord application id, a build setting.

#include <string>
#include <string_view>

#include "site/identity.h"

namespace corvane {

// The origin followed by "/brand/icon-512.png": the artwork when the page gives none usable.
std::string const& default_artwork_url();
// The origin followed by "/brand/icon-192.png": the small image of every activity.
std::string const& small_image_url();

// The Discord application id: 19 decimal digits.
std::string_view discord_client_id();

}  // namespace corvane
