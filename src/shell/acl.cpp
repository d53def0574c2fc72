#include "shell/acl.h"

#include <utility>

#include "platform/text/wildcard.h"

namespace corvane {

std::string acl_refusal_text(std::string_view command) {
    std::string text = "Command ";
    text += command;
    text += " not allowed by ACL";
    return text;
}

// --- Glob patterns -------------------------------------------------------------------------------

Result<GlobPattern> GlobPattern::parse(std::string_view text) {
    if (text.find('[') != std::string_view::npos) {
        return Error{"glob pattern \"" + std::string(text) + "\": character classes are not supported"};
    }
    return GlobPattern(std::string(text));
}

bool GlobPattern::matches(std::string_view label) const { return wildcard_match(m_text, label, WildcardSyntax::Glob); }

// --- The permission set --------------------------------------------------------------------------

namespace {

Result<std::vector<GlobPattern>> read_globs(std::span<std::string_view const> texts) {
    std::vector<GlobPattern> out;
    for (auto text : texts) {
        auto glob = GlobPattern::parse(text);
        if (!glob) return glob.error();
        out.push_back(std::move(*glob));
    }
    return out;
}

Result<void> read_rows_into(std::span<AclRow const> rows,
                            std::map<std::string, std::vector<AclEntry>, std::less<>>& table) {
    for (auto const& row : rows) {
        auto fail = [&](Error const& e) -> Error {
            return Error{"permission for command " + std::string(row.command) + ": " + e.text};
        };
        auto webviews = read_globs(row.webviews);
        if (!webviews) return fail(webviews.error());
        auto windows = read_globs(row.windows);
        if (!windows) return fail(windows.error());
        AclEntry entry{std::move(*webviews), std::move(*windows), LocalExecution{}};
        if (row.remote) {
            auto url = UrlPattern::parse(row.url_pattern);
            if (!url) return fail(url.error());
            entry.context = RemoteExecution{std::move(*url)};
        }
        table[std::string(row.command)].push_back(std::move(entry));
    }
    return success();
}

class CompiledPermissionSet final : public PermissionSet {
public:
    explicit CompiledPermissionSet(AclTable table) : m_table(std::move(table)) {}

    bool allows(std::string_view command, std::string_view webview_label, std::string_view window_label,
                CallOrigin const& origin) const override {
        if (any_matches(m_table.denied, command, webview_label, window_label, origin)) return false;
        if (!m_table.app_commands_in_acl && origin.kind == CallOrigin::Kind::Local &&
            !command.starts_with("plugin:")) {
            return true;
        }
        return any_matches(m_table.allowed, command, webview_label, window_label, origin);
    }

private:
    static bool any_matches(std::map<std::string, std::vector<AclEntry>, std::less<>> const& table,
                            std::string_view command, std::string_view webview_label,
                            std::string_view window_label, CallOrigin const& origin) {
        auto const it = table.find(command);
        if (it == table.end()) return false;
        for (auto const& entry : it->second) {
            if (acl_entry_matches(entry, webview_label, window_label, origin)) return true;
        }
        return false;
    }

    AclTable m_table;
};

}  // namespace

Result<AclTable> read_acl_rows(std::span<AclRow const> allowed, std::span<AclRow const> denied,
                               bool app_commands_in_acl) {
    AclTable table;
    table.app_commands_in_acl = app_commands_in_acl;
    if (auto r = read_rows_into(allowed, table.allowed); !r) return r.error();
    if (auto r = read_rows_into(denied, table.denied); !r) return r.error();
    return table;
}

bool acl_entry_matches(AclEntry const& entry, std::string_view webview_label, std::string_view window_label,
                       CallOrigin const& origin) {
    bool const context_matches = std::visit(
        [&](auto const& ctx) {
            using T = std::decay_t<decltype(ctx)>;
            if constexpr (std::is_same_v<T, LocalExecution>) {
                return origin.kind == CallOrigin::Kind::Local;
            } else {
                return origin.kind == CallOrigin::Kind::Remote && origin.url && ctx.url.test(*origin.url);
            }
        },
        entry.context);
    if (!context_matches) return false;
    for (auto const& glob : entry.webviews) {
        if (glob.matches(webview_label)) return true;
    }
    for (auto const& glob : entry.windows) {
        if (glob.matches(window_label)) return true;
    }
    return false;
}

std::unique_ptr<PermissionSet const> make_permission_set(AclTable table) {
    return std::make_unique<CompiledPermissionSet>(std::move(table));
}

}  // namespace corvane
