#pragma once
// The permission set that the shell checks before any command reaches its handler: label patterns,
// the URL pattern of a remote page (platform/url/url_pattern.h), the compiled table and its check.

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"
#include "platform/url/url_pattern.h"
#include "shell/context.h"

namespace corvane {

// A glob pattern over a label: '*' matches any run of characters (none included), '?' exactly one
// character (one UTF-8 sequence), everything else itself. Character classes ('[') are refused
// rather than read as literal text, so a pattern never silently means less than it says.
class GlobPattern {
public:
    static Result<GlobPattern> parse(std::string_view text);

    bool matches(std::string_view label) const;
    std::string const& text() const { return m_text; }

private:
    explicit GlobPattern(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

// Where an entry applies: pages served by the shell from its asset table, or remote pages whose
// URL the pattern accepts.
struct LocalExecution {};
struct RemoteExecution {
    UrlPattern url;
};
using ExecutionContext = std::variant<LocalExecution, RemoteExecution>;

struct AclEntry {
    std::vector<GlobPattern> webviews;  // webview label patterns
    std::vector<GlobPattern> windows;   // window label patterns
    ExecutionContext context;
};

struct AclTable {
    // Keyed by command name, compared byte for byte.
    std::map<std::string, std::vector<AclEntry>, std::less<>> allowed;
    std::map<std::string, std::vector<AclEntry>, std::less<>> denied;
    // When set, the application's own commands (those without the "plugin:" prefix) go through the
    // table like the shell's. When clear, they are let through for local pages without a look-up.
    bool app_commands_in_acl = true;
};

// One entry as the capability compiler writes it into the executable, read at start-up.
struct AclRow {
    std::string_view command;
    std::span<std::string_view const> webviews;
    std::span<std::string_view const> windows;
    bool remote = false;
    std::string_view url_pattern;  // the constructor text, for a remote row
};

// Reads the compiled rows: each label pattern as a glob pattern, each remote row's URL pattern.
// The first text that does not read fails the whole table, naming the command and the text.
Result<AclTable> read_acl_rows(std::span<AclRow const> allowed, std::span<AclRow const> denied,
                               bool app_commands_in_acl);

// Whether `entry` applies to a call from `webview_label` in `window_label` by a page of `origin`.
bool acl_entry_matches(AclEntry const& entry, std::string_view webview_label,
                       std::string_view window_label, CallOrigin const& origin);

// The shell's check over a fixed table: refused when a denied entry matches, allowed when an
// allowed entry of the command matches, refused otherwise.
std::unique_ptr<PermissionSet const> make_permission_set(AclTable table);

}  // namespace corvane
