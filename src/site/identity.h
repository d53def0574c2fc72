#pragma once
// The site's identity: its compiled-in https origin and what follows from it, and Discord's web
// host, the one other host that the site webview shows. All of them are build settings.

#include <string>
#include <string_view>

namespace corvane {

// The https origin of the site, without a trailing '/' ("https://corvane.app").
std::string_view site_origin();
// Its host, as the URL parser writes it ("corvane.app").
std::string_view site_host();
// The origin followed by "/".
std::string const& site_root();
// The host name of Discord's website ("discord.com").
std::string_view discord_web_host();

}  // namespace corvane
