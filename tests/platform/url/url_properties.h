#pragma once
// The properties that every input must keep through the URL parser and its helpers, shared by the
// bounded fuzz loop of the unit tests and by the libFuzzer target. Each check returns what went
// wrong, or nothing when the property holds.

#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace corvane::test {

inline std::string quoted(std::optional<std::string> const& text) { return text ? "\"" + *text + "\"" : "absent"; }

// The URL's serialization parses back to the same URL, component by component, and serializes to
// the same text again.
inline std::optional<std::string> reparse_fault(Url const& url) {
    std::string const href = url.href();
    auto const again = Url::parse(href);
    if (!again) return href + " does not parse";
    auto differs = [&](std::string_view component, std::string const& was, std::string const& now) {
        return std::optional<std::string>(href + " reparses with another " + std::string(component) + ": " + was +
                                          " then " + now);
    };
    if (again->scheme() != url.scheme()) return differs("scheme", url.scheme(), again->scheme());
    if (again->username() != url.username()) return differs("username", url.username(), again->username());
    if (again->password() != url.password()) return differs("password", url.password(), again->password());
    if (again->host() != url.host()) return differs("host", quoted(url.host()), quoted(again->host()));
    if (again->port() != url.port()) {
        auto port = [](Url const& u) { return u.port() ? std::to_string(*u.port()) : std::string("absent"); };
        return differs("port", port(url), port(*again));
    }
    if (again->has_opaque_path() != url.has_opaque_path()) return differs("kind of path", url.path(), again->path());
    if (again->path() != url.path()) return differs("path", url.path(), again->path());
    if (again->query() != url.query()) return differs("query", quoted(url.query()), quoted(again->query()));
    if (again->fragment() != url.fragment()) return differs("fragment", quoted(url.fragment()), quoted(again->fragment()));
    if (again->origin() != url.origin()) return differs("origin", url.origin(), again->origin());
    if (again->href() != href) return differs("serialization", href, again->href());
    return std::nullopt;
}

// The form-urlencoded writer's output is a fixed point of parse-then-serialize.
inline std::optional<std::string> form_fixed_point_fault(std::string_view input) {
    std::string const form = form_urlencoded_serialize(form_urlencoded_parse(input));
    std::string const again = form_urlencoded_serialize(form_urlencoded_parse(form));
    if (again != form) return "form text " + form + " reads back as " + again;
    return std::nullopt;
}

// Repairing UTF-8 twice changes nothing the first repair did not.
inline std::optional<std::string> utf8_repair_fault(std::string_view input) {
    std::string const repaired = utf8_repair(input);
    if (utf8_repair(repaired) != repaired) return "utf8_repair is not stable";
    return std::nullopt;
}

}  // namespace corvane::test
