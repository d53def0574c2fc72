#include "site/paths.h"

#include "platform/url/percent_encoding.h"
#include "site/identity.h"

namespace corvane {

// NOTE: the site webview's network layer (WebKitGTK 2.50 with libsoup 3) normalises a request's
// path before it sends it: the stand-in site, asked for /e/x%XXy from a frame, received
// "%6C" -> "l", "%4C" -> "L", "%41" -> "A", "%2D" -> "-", "%2e" -> ".", "%5F" -> "_", "%7E" and
// "%7e" -> "~", while "%2F", "%20", "%25", "%3A" and "%21" arrived as sent. The parser keeps every
// escape, so a path compared as the parser writes it would let "/api/auth/discord/%6Cogin" reach
// the server as the sign-in path. Decoding exactly the unreserved escapes (RFC 3986 section 2.3)
// compares what the server will see, and nothing that the server sees differently.
std::string request_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            int const high = url_detail::hex_value(static_cast<unsigned char>(path[i + 1]));
            int const low = url_detail::hex_value(static_cast<unsigned char>(path[i + 2]));
            if (high >= 0 && low >= 0) {
                char const decoded = static_cast<char>(high * 16 + low);
                bool const unreserved = url_detail::is_ascii_alphanumeric(static_cast<unsigned char>(decoded)) ||
                                        decoded == '-' || decoded == '.' || decoded == '_' || decoded == '~';
                if (unreserved) {
                    out += decoded;
                    i += 2;
                    continue;
                }
            }
        }
        out += path[i];
    }
    return out;
}

bool is_site_url(Url const& url, std::string_view site_host) {
    return url.scheme() == "https" && url.host() && *url.host() == site_host;
}

bool is_claim_url(Url const& url, std::string_view site_host) {
    return is_site_url(url, site_host) && request_path(url.path()) == CLAIM_PATH;
}

bool is_sign_in_url(Url const& url, std::string_view site_host) {
    return is_site_url(url, site_host) && request_path(url.path()) == SIGN_IN_PATH;
}

bool is_site_url(Url const& url) { return is_site_url(url, site_host()); }
bool is_claim_url(Url const& url) { return is_claim_url(url, site_host()); }
bool is_sign_in_url(Url const& url) { return is_sign_in_url(url, site_host()); }

}  // namespace corvane
