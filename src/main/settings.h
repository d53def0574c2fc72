#pragma once
// The compiled-in URLs of the application, parsed.

#include <string>
#include <string_view>

#include "platform/url/url.h"
#include "site/identity.h"

namespace corvane {

// Parses a compiled-in URL text; a failure is a programming error reported with `what`.
Url compiled_url(std::string_view text, char const* what);

// The site root, parsed.
Url const& site_root_url();

}  // namespace corvane
