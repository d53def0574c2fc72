// The built-in context: configuration values, package information, the compiled permission set and
// the embedded asset table with its content-security hashes.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/context.h"
#include "platform/crypto/crypto.h"
#include "shell/acl.h"

namespace corvane {
namespace {

// Reads a source-tree file whole, as raw bytes, in 64 KiB chunks. A file that won't open records a
// non-fatal failure and returns an empty string, so comparisons against it fail instead of
// crashing.
std::string read_source_file(std::string const& relative) {
    std::string data;
    std::FILE* f = std::fopen((std::string(CORVANE_SOURCE_DIR) + "/" + relative).c_str(), "rb");
    EXPECT_NE(f, nullptr) << relative;
    if (!f) return data;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
    return data;
}

// Views the same bytes as text without copying them. The view is valid only while the span's
// storage lives.
std::string_view as_text(std::span<std::uint8_t const> bytes) {
    return {reinterpret_cast<char const*>(bytes.data()), bytes.size()};
}

// Standard base64 with padding, from the platform's unpadded base64url.
std::string standard_base64(Sha256Digest const& digest) {
    // A 32-byte digest gives 43 unpadded base64url characters. Mapping - and _ to + and /, then
    // padding to a multiple of four, adds one =, for 44 characters in all.
    std::string text = base64url(digest);
    for (char& c : text) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (text.size() % 4 != 0) text += '=';
    return text;
}

// The content-security policy allows scripts, styles, images and fonts only from the app itself,
// and connections only to the ipc: scheme and its localhost form. Its length is pinned as well as
// its text.
TEST(AppConfig, HoldsTheBuiltInValues) {
    AppConfig const config = app_config();
    EXPECT_EQ(config.product_name, "Corvane");
    EXPECT_EQ(config.executable_name, "corvane");
    EXPECT_EQ(config.version, "1.0.0");
    EXPECT_EQ(config.identifier, "io.corvane.desktop");
    EXPECT_EQ(config.csp,
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
              "connect-src ipc: http://ipc.localhost");
    EXPECT_EQ(config.csp.size(), 127u);
    EXPECT_EQ(config.capabilities, (std::vector<std::string>{"bar", "site"}));
    EXPECT_FALSE(config.freeze_prototype);
    EXPECT_EQ(config.front_end_dist, "../ui");
    EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png", "icons/icon.ico"}));
    // The plugins block is compared as compact JSON, so nesting and key order must match exactly.
    EXPECT_EQ(to_compact(config.plugins), R"({"deep-link":{"desktop":{"schemes":["corvane"]}}})");
}

// Each icon path is resolved against the source directory, and a missing or empty file fails under
// its own trace.
TEST(AppConfig, PackagingIconsExist) {
    for (auto const& icon : app_config().bundle_icons) {
        SCOPED_TRACE(icon);
        EXPECT_FALSE(read_source_file(icon).empty());
    }
}

// package_info takes its values from the configuration and parses the version. An unparsable
// version makes it fail, with the bad text quoted in the error.
TEST(PackageInfo, IsReadFromTheConfiguration) {
    auto info = package_info(app_config());
    ASSERT_TRUE(info.ok()) << info.error().text;
    EXPECT_EQ(info->name, "Corvane");
    EXPECT_EQ(info->version, (SemVer{1, 0, 0, "", ""}));
    EXPECT_EQ(info->authors, "Corvane");
    EXPECT_EQ(info->description, "Corvane for Linux, with Discord Rich Presence");
    EXPECT_EQ(info->package_name, "corvane");

    AppConfig broken = app_config();
    broken.version = "1.0";
    auto failed = package_info(broken);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().text.find("\"1.0\""), std::string::npos) << failed.error().text;
}

// read_semver must accept the whole string, with no prefix, no surrounding spaces and no missing
// part. Numeric parts and numeric pre-release identifiers may not have leading zeros, and
// identifiers may not be empty or hold an underscore. Each number must fit in 64 bits, so 2^64-1
// parses and 2^64 does not. In 1.2.3-a+b-c the first + ends the pre-release part.
TEST(SemVer, ReadsTheGrammar) {
    struct Case {
        std::string_view text;
        std::optional<SemVer> version;
    };
    Case const cases[] = {
        {"1.0.0", SemVer{1, 0, 0, "", ""}},
        {"0.0.0", SemVer{0, 0, 0, "", ""}},
        {"10.20.30", SemVer{10, 20, 30, "", ""}},
        {"1.2.3-alpha.1", SemVer{1, 2, 3, "alpha.1", ""}},
        {"1.2.3-0.3.7", SemVer{1, 2, 3, "0.3.7", ""}},
        {"1.2.3-x-y.7z", SemVer{1, 2, 3, "x-y.7z", ""}},
        {"1.2.3+build.007", SemVer{1, 2, 3, "", "build.007"}},  // leading zeros allowed in build
        {"1.2.3-rc.1+exp.sha.5114f85", SemVer{1, 2, 3, "rc.1", "exp.sha.5114f85"}},
        {"1.2.3-a+b-c", SemVer{1, 2, 3, "a", "b-c"}},
        {"18446744073709551615.0.0", SemVer{18446744073709551615ull, 0, 0, "", ""}},
        {"18446744073709551616.0.0", std::nullopt},  // beyond 64 bits
        {"1.0", std::nullopt},
        {"1.0.0.0", std::nullopt},
        {"01.0.0", std::nullopt},
        {"1.00.0", std::nullopt},
        {"1.0.0-01", std::nullopt},   // numeric pre-release identifier with a leading zero
        {"1.0.0-", std::nullopt},
        {"1.0.0+", std::nullopt},
        {"1.0.0-a..b", std::nullopt},
        {"1.0.0-a_b", std::nullopt},
        {"v1.0.0", std::nullopt},
        {" 1.0.0", std::nullopt},
        {"1.0.0 ", std::nullopt},
        {"-1.0.0", std::nullopt},
        {"1..0", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto version = read_semver(c.text);
        // Whether parsing succeeded must match the expectation first; only then is the parsed
        // value compared. The parse error is printed when a success was expected.
        ASSERT_EQ(version.ok(), c.version.has_value()) << (version.ok() ? "" : version.error().text);
        if (c.version) {
            EXPECT_EQ(*version, *c.version);
        }
    }
}

// --- The permission set, as compiled from capabilities/ ------------------------------------------

struct SiteUrls {
    // The origin comes from the build, and every other URL in these rows is derived from it. That
    // way the rows hold whether the origin is a local server or the public site.
    std::string origin = CORVANE_SITE_ORIGIN;
    std::string host_port;  // "localhost:8443" or "corvane.app"
    std::string other_port;
};

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

SiteUrls site_urls() {
    SiteUrls s;
    s.host_port = s.origin.substr(std::string_view("https://").size());
    auto const url = Url::parse(s.origin);
    // Picks a port that always differs from the origin's: 4444, unless the origin already uses
    // 4444, in which case 4445.
    s.other_port = (url && url->port() == 4444) ? "4445" : "4444";
    return s;
}

// Each row asks whether a command from a given webview label, in window main, at a given page
// origin, is allowed. The answer must match exactly, so grants and refusals are both pinned.
TEST(PermissionTable, AllowsExactlyTheCompiledRows) {
    auto permissions = compiled_permission_set();
    ASSERT_TRUE(permissions.ok()) << permissions.error().text;
    PermissionSet const& acl = **permissions;

    SiteUrls const s = site_urls();
    struct Case {
        std::string_view title;
        std::string command, webview;
        std::optional<std::string> remote_url;  // absent: a local page
        bool allowed;
    };
    // Adds a path, a query and a fragment to the origin, to show that only scheme, host and port
    // decide.
    std::string const deep_page = s.origin + "/library/albums/412/tracks?sort=recent&q=a%20b#track-4";
    Case const cases[] = {
        // The title-bar page reaches its two commands, the equalizer's two and the two window commands.
        {"bar from bar", "bar", "bar", std::nullopt, true},
        {"bar_state from bar", "bar_state", "bar", std::nullopt, true},
        {"bars play from bar", "plugin:bars|play", "bar", std::nullopt, true},
        {"bars stop from bar", "plugin:bars|stop", "bar", std::nullopt, true},
        {"toggle maximize from bar", "plugin:window|internal_toggle_maximize", "bar", std::nullopt, true},
        {"start dragging from bar", "plugin:window|start_dragging", "bar", std::nullopt, true},
        // ... and nothing else.
        {"presence from bar", "presence", "bar", std::nullopt, false},
        {"event subscription from bar", "plugin:event|listen", "bar", std::nullopt, false},
        {"window close from bar", "plugin:window|close", "bar", std::nullopt, false},
        {"unknown command from bar", "shutdown", "bar", std::nullopt, false},
        {"command name compared byte for byte", "Bar", "bar", std::nullopt, false},
        {"command name with a trailing space", "bar ", "bar", std::nullopt, false},
        {"bar from bar showing a remote page", "bar", "bar", s.origin + "/", false},
        {"bars play from bar showing a remote page", "plugin:bars|play", "bar", s.origin + "/", false},
        {"label is exact, not a prefix", "bar", "bar2", std::nullopt, false},
        {"label case matters", "bar", "Bar", std::nullopt, false},
        // The site's pages reach presence, on the site origin only.
        {"presence from site at the root", "presence", "site", s.origin + "/", true},
        {"presence from site, origin without slash", "presence", "site", s.origin, true},
        {"presence from site, deep path, query, fragment", "presence", "site", deep_page, true},
        {"presence from site, host in capitals", "presence", "site", "https://" + upper(s.host_port) + "/", true},
        {"presence from site on Discord", "presence", "site", std::string("https://discord.com/app"), false},
        {"presence from site on a subdomain", "presence", "site", "https://sub." + s.host_port + "/", false},
        {"presence from site over http", "presence", "site", "http://" + s.host_port + "/", false},
        {"presence from site on a look-alike host", "presence", "site",
         "https://" + s.host_port.substr(0, s.host_port.find(':')) + ".evil.example/", false},
        {"presence from site on another port", "presence", "site",
         "https://" + s.host_port.substr(0, s.host_port.find(':')) + ":" + s.other_port + "/", false},
        {"presence from site on a local page", "presence", "site", std::nullopt, false},
        {"presence from another webview on the site", "presence", "main", s.origin + "/", false},
        // The site's pages reach nothing else.
        {"bar from site", "bar", "site", s.origin + "/", false},
        {"bar_state from site", "bar_state", "site", s.origin + "/", false},
        {"bars play from site", "plugin:bars|play", "site", s.origin + "/", false},
        {"bars stop from site", "plugin:bars|stop", "site", s.origin + "/", false},
        {"start dragging from site", "plugin:window|start_dragging", "site", s.origin + "/", false},
        {"toggle maximize from site", "plugin:window|internal_toggle_maximize", "site", s.origin + "/", false},
        {"event subscription from site", "plugin:event|listen", "site", s.origin + "/", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        // Rows without a URL stand for a local page. Rows with one must parse, and a parse failure
        // stops the test instead of silently asking with a local origin.
        CallOrigin origin = CallOrigin::local();
        if (c.remote_url) {
            auto url = Url::parse(*c.remote_url);
            ASSERT_TRUE(url.has_value()) << *c.remote_url;
            origin = CallOrigin::remote(*url);
        }
        // The window holding both webviews is "main"; no entry names a window.
        EXPECT_EQ(acl.allows(c.command, c.webview, "main", origin), c.allowed);
    }
}

// The refusal text embeds the command name unchanged and unquoted, including any plugin prefix and
// its bar.
TEST(PermissionTable, RefusalText) {
    EXPECT_EQ(acl_refusal_text("bar"), "Command bar not allowed by ACL");
    EXPECT_EQ(acl_refusal_text("presence"), "Command presence not allowed by ACL");
    EXPECT_EQ(acl_refusal_text("plugin:event|listen"), "Command plugin:event|listen not allowed by ACL");
}

// --- The embedded asset table --------------------------------------------------------------------

struct AssetFile {
    // content_type_start is only a prefix, so any content type that begins with it passes.
    std::string_view path, source, content_type_start;
};
// The entries are listed in the asset table's own order. The font is served under a short path but
// read from the installed package's file.
constexpr AssetFile k_asset_files[] = {
    {"/mark.svg", "ui/mark.svg", "image/svg+xml"},
    {"/wordmark.svg", "ui/wordmark.svg", "image/svg+xml"},
    {"/bar.js", "ui/bar.js", "text/javascript"},
    {"/index.html", "ui/index.html", "text/html"},
    {"/fonts/geist-latin.woff2", "node_modules/@fontsource-variable/geist/files/geist-latin-wght-normal.woff2",
     "font/woff2"},
    {"/bar.css", "ui/bar.css", "text/css"},
};

// Each entry must match its source file byte for byte, position by position. get must return the
// address of that same table entry, so a look-up copies neither the entry nor its bytes.
TEST(EmbeddedAssets, HoldsTheSixFilesInOrderAsTheyAre) {
    auto const assets = embedded_assets();
    auto const all = assets->all();
    ASSERT_EQ(all.size(), std::size(k_asset_files));
    for (std::size_t i = 0; i < all.size(); ++i) {
        AssetFile const& f = k_asset_files[i];
        SCOPED_TRACE(f.path);
        EXPECT_EQ(all[i].path, f.path);
        EXPECT_TRUE(all[i].content_type.starts_with(f.content_type_start)) << all[i].content_type;
        EXPECT_EQ(as_text(all[i].bytes), read_source_file(std::string(f.source)));
        // The look-up hands out the table's own entry: the bytes are not copied.
        AssetEntry const* found = assets->get(f.path);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found, &all[i]);
        EXPECT_EQ(found->bytes.data(), all[i].bytes.data());
    }
}

// Paths match whole and case-sensitively. There is no slash fix-up, no directory index, no query
// stripping and no fallback page.
TEST(EmbeddedAssets, LookUpIsExact) {
    auto const assets = embedded_assets();
    AssetEntry const* index = assets->get("/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_TRUE(as_text(index->bytes).starts_with("<!DOCTYPE html>"));

    constexpr std::string_view misses[] = {
        "/Index.html", "index.html", "/index.htm", "/index.html/", "/index.html?x", "//index.html",
        "/", "", "/fonts/", "/fonts/geist-latin.woff", "/favicon.ico"};
    for (auto path : misses) {
        SCOPED_TRACE(path);
        EXPECT_EQ(assets->get(path), nullptr);
    }
    // This view holds /bar.js followed by a NUL, eight bytes in all. Because it must miss, the
    // look-up compares the full length rather than stopping at the first NUL.
    EXPECT_EQ(assets->get(std::string_view("/bar.js\0", 8)), nullptr);
}

// A hash source is the text 'sha256- followed by 44 base64 characters and a closing quote, which
// gives 8 + 44 + 1 = 53.
TEST(EmbeddedAssets, CspHashesAreTheScriptHashOfBarJs) {
    auto const assets = embedded_assets();
    AssetEntry const* bar_js = assets->get("/bar.js");
    ASSERT_NE(bar_js, nullptr);
    std::string const expected = "'sha256-" + standard_base64(sha256(bar_js->bytes)) + "'";
    EXPECT_EQ(expected.size(), 53u);

    // "/index.html" has a list of its own, empty; "/bar.css" has none: both give the global hash.
    for (std::string_view page : {"/index.html", "/bar.css", "/no-such-page.html"}) {
        SCOPED_TRACE(page);
        auto const hashes = assets->csp_hashes(page);
        ASSERT_EQ(hashes.size(), 1u);
        EXPECT_EQ(hashes[0], expected);
    }
}

// --- The whole context ---------------------------------------------------------------------------

TEST(GeneratedContext, HoldsEveryPart) {
    auto context = generated_context();
    ASSERT_TRUE(context.ok()) << context.error().text;
    EXPECT_EQ(context->config.identifier, "io.corvane.desktop");
    EXPECT_EQ(context->package_info.version, (SemVer{1, 0, 0, "", ""}));
    ASSERT_NE(context->assets, nullptr);
    EXPECT_NE(context->assets->get("/index.html"), nullptr);
    ASSERT_NE(context->permissions, nullptr);
    // The bar command from the local bar page is one of the granted rows, checked here through the
    // context's own permission set.
    EXPECT_TRUE(context->permissions->allows("bar", "bar", "main", CallOrigin::local()));
    ASSERT_TRUE(context->default_window_icon.has_value());
    RgbaImage const& icon = *context->default_window_icon;
    // The icon is decoded to 128x128 RGBA, four bytes per pixel.
    EXPECT_EQ(icon.width, 128u);
    EXPECT_EQ(icon.height, 128u);
    ASSERT_EQ(icon.rgba.size(), 128u * 128u * 4u);
    // A dark square: the centre of the top edge is opaque and dark.
    std::size_t const top = (2 * 128 + 64) * 4;
    // Offset (2*128 + 64)*4 = 1280 is row 2, column 64. Byte +3 is its alpha and byte +0 its red
    // channel.
    EXPECT_EQ(icon.rgba[top + 3], 255);
    EXPECT_LT(icon.rgba[top], 40);
}

}  // namespace
}  // namespace corvane
