#pragma once
// Build settings compiled into the executable, beyond the site values of presence/site.h.

#include <string>
#include <string_view>

#include "platform/url/url.h"
#include "presence/site.h"

#ifndef CORVANE_DISCORD_WEB_HOST
#error "CORVANE_DISCORD_WEB_HOST must be defined by the build"
#endif

namespace corvane {

inline constexpr std::string_view DISCORD_WEB_HOST = CORVANE_DISCORD_WEB_HOST;

// Parses a compiled-in URL text; a failure is a programming error reported with `what`.
Url compiled_url(std::string_view text, char const* what);

// The site root, parsed.
Url const& site_root_url();

}  // namespace corvane
