#pragma once
// The media reporter: the script that the site webview runs in its main frame, compiled into the
// executable as text.

#include <string>
#include <string_view>

namespace corvane {

// The script with `site_origin` written into its origin string literal (the token
// __CORVANE_SITE_ORIGIN__), escaped as JavaScript string content.
std::string media_reporter_script(std::string_view site_origin);

// The script with the compiled-in site origin.
std::string media_reporter_script();

// The script file as it was embedded, token and all.
std::string_view media_reporter_source();

// `script` with every __CORVANE_SITE_ORIGIN__ replaced by `origin`, escaped as string content.
std::string write_site_origin(std::string_view script, std::string_view origin);

}  // namespace corvane
