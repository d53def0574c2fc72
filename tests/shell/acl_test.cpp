// The permission set: glob patterns over labels, the compiled table and its check.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "shell/acl.h"

namespace corvane {
namespace {

// Matching covers the whole label, byte for byte, except that '?' takes one whole UTF-8 character.
TEST(GlobPattern, MatchesLabels) {
    struct Case {
        std::string_view pattern, label;
        bool match;
    };
    constexpr Case cases[] = {
        {"bar", "bar", true},
        {"bar", "Bar", false},     // byte for byte, case included
        {"bar", "bars", false},    // the whole label, not a prefix
        {"bar", "ba", false},
        {"", "", true},
        {"", "bar", false},
        {"*", "", true},           // '*' takes no characters too
        {"*", "anything/at:all", true},
        {"b*", "bar", true},
        {"*r", "barr", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcZ", false},
        {"a*b*c", "abc", true},
        {"b?r", "bar", true},
        {"b?r", "br", false},      // '?' takes exactly one
        {"b?r", "baar", false},
        {"?", "\xc3\xa9", true},   // one character of two bytes
        {"??", "\xc3\xa9", false},
        {"*?", "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.pattern << "\" vs \"" << c.label << '"');
        auto glob = GlobPattern::parse(c.pattern);
        // Every pattern here must parse; a parse failure stops the loop and prints the error text.
        ASSERT_TRUE(glob.ok()) << glob.error().text;
        EXPECT_EQ(glob->matches(c.label), c.match);
    }
}

TEST(GlobPattern, RefusesCharacterClasses) {
    // A bracket class is refused when the pattern is parsed, and the error quotes the whole
    // pattern.
    auto glob = GlobPattern::parse("ba[rz]");
    ASSERT_FALSE(glob.ok());
    EXPECT_NE(glob.error().text.find("ba[rz]"), std::string::npos);
}

// The two switches of the table that the compiled capabilities leave at rest: denied entries, and
// the application's own commands bypassing the table for local pages when not declared.
TEST(PermissionTable, DeniedEntriesAndUndeclaredAppCommands) {
    static constexpr std::string_view bar[] = {"bar"};
    static constexpr std::string_view all[] = {"*"};
    static constexpr AclRow allowed[] = {
        {"plugin:window|start_dragging", all, {}, false, {}},
        {"bar_state", bar, {}, false, {}},
    };
    // The denied row names only the label bar, so it removes that one label from the allowed '*'
    // row for the same command.
    static constexpr AclRow denied[] = {{"plugin:window|start_dragging", bar, {}, false, {}}};

    auto declared = read_acl_rows(allowed, denied, /*app_commands_in_acl=*/true);
    ASSERT_TRUE(declared.ok()) << declared.error().text;
    auto const strict = make_permission_set(std::move(*declared));
    EXPECT_FALSE(strict->allows("plugin:window|start_dragging", "bar", "main", CallOrigin::local()));
    EXPECT_TRUE(strict->allows("plugin:window|start_dragging", "other", "main", CallOrigin::local()));
    // With app commands in the table, the command bar has no row of its own (bar_state is a
    // different command), so it is refused.
    EXPECT_FALSE(strict->allows("bar", "bar", "main", CallOrigin::local()));

    auto undeclared = read_acl_rows(allowed, {}, /*app_commands_in_acl=*/false);
    ASSERT_TRUE(undeclared.ok());
    auto const loose = make_permission_set(std::move(*undeclared));
    // Undeclared app commands skip the table for local calls with any label. Plugin commands
    // without a row stay refused, and a remote origin gets no bypass.
    EXPECT_TRUE(loose->allows("bar", "anything", "main", CallOrigin::local()));
    EXPECT_FALSE(loose->allows("plugin:event|listen", "bar", "main", CallOrigin::local()));
    EXPECT_FALSE(loose->allows("bar", "site", "main", CallOrigin::remote(*Url::parse("https://corvane.app/"))));
}

TEST(PermissionTable, WindowLabelPatternsMatchTheHoldingWindow) {
    static constexpr std::string_view main_window[] = {"main"};
    // The row has window patterns and no label patterns, so it accepts any label as long as the
    // window matches.
    static constexpr AclRow rows[] = {{"bar", {}, main_window, false, {}}};
    auto table = read_acl_rows(rows, {}, true);
    ASSERT_TRUE(table.ok());
    auto const set = make_permission_set(std::move(*table));
    EXPECT_TRUE(set->allows("bar", "anything", "main", CallOrigin::local()));
    // The window label decides the result: a call from window main passes with any label, and a
    // call from window other fails even when its label is main.
    EXPECT_FALSE(set->allows("bar", "main", "other", CallOrigin::local()));
}

TEST(PermissionTable, BadPatternTextFailsTheTableNamingTheCommand) {
    static constexpr std::string_view bad_glob[] = {"ba[r"};
    static constexpr std::string_view site[] = {"site"};
    static constexpr AclRow glob_row[] = {{"bar", bad_glob, {}, false, {}}};
    static constexpr AclRow url_row[] = {{"presence", site, {}, true, "https://corvane.app/:id"}};
    // One row has bad glob text and the other a bad URL pattern. Either way the whole table is
    // refused and the error names the row's command.
    for (auto rows : {std::span<AclRow const>(glob_row), std::span<AclRow const>(url_row)}) {
        auto table = read_acl_rows(rows, {}, true);
        ASSERT_FALSE(table.ok());
        EXPECT_NE(table.error().text.find(std::string(rows[0].command)), std::string::npos) << table.error().text;
    }
}

}  // namespace
}  // namespace corvane
