#pragma once
// A URL parser and serializer after the WHATWG URL Standard (https://url.spec.whatwg.org/), with the
// application/x-www-form-urlencoded reader and writer of the same standard.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/utf8.h"

namespace corvane {

class Url {
public:
    // The basic URL parser: nothing when the standard says failure. `base` resolves relative input.
    // `input` is UTF-8; invalid sequences are read as U+FFFD, as they would be in a browser.
    static std::optional<Url> parse(std::string_view input, Url const* base = nullptr);

    // The scheme without ':', lower case ("https").
    std::string const& scheme() const { return m_scheme; }
    std::string const& username() const { return m_username; }
    std::string const& password() const { return m_password; }
    // The serialized host ("example.com", "[::1]", "192.168.0.1"); absent when the URL has none.
    std::optional<std::string> const& host() const { return m_host; }
    // Absent when the URL has no port or it is the scheme's default.
    std::optional<std::uint16_t> port() const { return m_port; }
    // The serialized path: "/a/b" for hierarchical paths, the opaque text otherwise.
    std::string path() const;
    bool has_opaque_path() const { return m_opaque_path.has_value(); }
    // Without the leading '?' / '#'; absent when the URL has none (empty when it has an empty one).
    std::optional<std::string> const& query() const { return m_query; }
    std::optional<std::string> const& fragment() const { return m_fragment; }

    // The URL serializer.
    std::string href() const;
    // The ASCII serialization of the origin, or "null" for an opaque origin.
    std::string origin() const;

    // Setters with the standard's setter semantics (as for URL.pathname, URL.search, URL.hash).
    void set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);
    // Sets the query to already-serialized text, or removes it.
    void set_query(std::optional<std::string> query) { m_query = std::move(query); }

    friend bool operator==(Url const& a, Url const& b) { return a.href() == b.href(); }

private:
    Url() = default;
    friend class UrlParser;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;
    std::optional<std::uint16_t> m_port;
    std::vector<std::string> m_path;
    std::optional<std::string> m_opaque_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded parsing: split on '&', '+' as space, percent-decoding, invalid
// UTF-8 replaced by U+FFFD.
FormPairs form_urlencoded_parse(std::string_view input);
// The serializer: space as '+', every byte other than ASCII alphanumerics and "*-._" as %XX (upper case).
std::string form_urlencoded_serialize(FormPairs const& pairs);
std::string form_urlencoded_encode(std::string_view value);


}  // namespace corvane
