#pragma once
// The fields of a URL as the JavaScript URL object shows them, for comparing with WPT data and
// with the reference implementation.

#include "platform/json/json.h"
#include "platform/url/url.h"

#include <string>

namespace corvane::test {

inline std::string url_port_text(Url const& url) { return url.port() ? std::to_string(*url.port()) : ""; }

inline Json url_fields(Url const& url) {
    std::string hostname = url.host().value_or("");
    std::string port = url_port_text(url);
    auto const& query = url.query();
    auto const& fragment = url.fragment();
    return Json{
        {"href", url.href()},
        {"protocol", url.scheme() + ":"},
        {"username", url.username()},
        {"password", url.password()},
        {"host", port.empty() ? hostname : hostname + ":" + port},
        {"hostname", hostname},
        {"port", port},
        {"pathname", url.path()},
        {"search", query && !query->empty() ? "?" + *query : ""},
        {"hash", fragment && !fragment->empty() ? "#" + *fragment : ""},
    };
}

}  // namespace corvane::test
