#pragma once
// The site's sign-in and claim paths and the rules that recognise them. They hold no state and
// call nothing, so the site webview's engine can evaluate them too, in its own process.

#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace corvane {

inline constexpr std::string_view SIGN_IN_PATH = "/api/auth/discord/login";
inline constexpr std::string_view CLAIM_PATH = "/api/auth/app/claim";

// A URL's path as the request for it carries it to the server: the escapes of ALPHA, DIGIT, '-',
// '.', '_' and '~' (in either hex case) decoded, every other byte and escape as it was.
std::string request_path(std::string_view path);

// https on exactly `site_host` (port, user information, path, query and fragment not looked at).
bool is_site_url(Url const& url, std::string_view site_host);
// The claim path and the sign-in path on the site host, compared as the request carries them.
bool is_claim_url(Url const& url, std::string_view site_host);
bool is_sign_in_url(Url const& url, std::string_view site_host);

// The same on the compiled-in site host.
bool is_site_url(Url const& url);
bool is_claim_url(Url const& url);
bool is_sign_in_url(Url const& url);

}  // namespace corvane
