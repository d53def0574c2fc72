#pragma once
// The URL patterns of the permission set: a subset of the URL Pattern standard read against URLs
// of the URL parser.

#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/url/url.h"

namespace corvane {

// A subset of the URL Pattern standard (https://urlpattern.spec.whatwg.org/), enough for patterns
// such as "https://example.com/*" and "https://*.example.com:8443/app/*":
// - the constructor string form only, "<protocol>://<hostname>[:<port>][<pathname>][?<search>][#<hash>]",
//   without a base URL; username and password cannot be given and are "*";
// - in each component: literal text, the full wildcard '*' (any run of characters, '/' and '.'
//   included), and '\' escaping the next character. Named groups (":id"), regular-expression
//   groups, '{...}' and the modifiers '?', '+' are refused with an error;
// - literal text is canonicalized as the standard does for the common cases: protocol and
//   hostname in lower case (a hostname without wildcards goes through the URL parser), a port
//   equal to the scheme's default becomes ""; pathname, search and hash text must already be in
//   the URL parser's encoded form (characters that it would percent-encode are refused).
// Components the text leaves out follow the standard's constructor string parser: a port left out
// after a hostname is "", username and password are "*". Then the completion that the permission
// set relies on: an empty search or hash becomes "*", and a pathname that is empty or "/" becomes
// "*".
class UrlPattern {
public:
    static Result<UrlPattern> parse(std::string_view constructor_text);

    // Whether every component of `url` matches the component's pattern.
    bool test(Url const& url) const;

    // The component patterns after canonicalization and completion, wildcards as '*'.
    std::string const& protocol() const { return m_protocol; }
    std::string const& hostname() const { return m_hostname; }
    std::string const& port() const { return m_port; }
    std::string const& pathname() const { return m_pathname; }
    std::string const& search() const { return m_search; }
    std::string const& hash() const { return m_hash; }

private:
    UrlPattern() = default;
    std::string m_protocol, m_hostname, m_port, m_pathname, m_search, m_hash;
};

}  // namespace corvane
