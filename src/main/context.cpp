#include "main/context.h"

#include <algorithm>
#include <charconv>

#include "main/embedded.h"
#include "main/icon.h"
#include "shell/acl.h"

namespace corvane {

namespace {

bool is_ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric identifier: "0", or digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> numeric_identifier(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of a pre-release may not
// have a leading zero.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t const dot = s.find('.', start);
        std::string_view const id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
        if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id.front() == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

class EmbeddedAssets final : public Assets {
public:
    explicit EmbeddedAssets(EmbeddedAssetTable const& table) : m_table(table) {}

    AssetEntry const* get(std::string_view path) const override { return find_embedded_asset(m_table, path); }

    std::span<AssetEntry const> all() const override { return m_table.entries; }

    std::vector<std::string_view> csp_hashes(std::string_view page_path) const override {
        std::vector<std::string_view> hashes(m_table.global_hashes.begin(), m_table.global_hashes.end());
        for (auto const& page : m_table.page_hashes) {
            if (page.page == page_path) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
        }
        return hashes;
    }

private:
    EmbeddedAssetTable const& m_table;
};

}  // namespace

Result<SemVer> read_semver(std::string_view text) {
    auto const fail = [&] { return Error{"\"" + std::string(text) + "\" is not a semantic version"}; };
    SemVer version;
    std::string_view rest = text;
    if (auto const plus = rest.find('+'); plus != std::string_view::npos) {
        std::string_view const build = rest.substr(plus + 1);
        if (!valid_identifiers(build, /*numeric_without_leading_zero=*/false)) return fail();
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    if (auto const dash = rest.find('-'); dash != std::string_view::npos) {
        std::string_view const pre = rest.substr(dash + 1);
        if (!valid_identifiers(pre, /*numeric_without_leading_zero=*/true)) return fail();
        version.pre_release = std::string(pre);
        rest = rest.substr(0, dash);
    }
    std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t const dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return fail();
        auto const value = numeric_identifier(rest.substr(0, dot));
        if (!value) return fail();
        *parts[i] = *value;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return version;
}

AppConfig app_config() {
    AppConfig config;
    config.product_name = "Corvane";
    config.executable_name = "corvane";
    config.version = "1.0.0";
    config.identifier = "io.corvane.desktop";
    config.csp =
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
        "connect-src ipc: http://ipc.localhost";
    config.capabilities = {"bar", "site"};
    config.freeze_prototype = false;
    config.front_end_dist = "../ui";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
    config.plugins = OrderedJson::object();
    config.plugins["deep-link"] = {{"desktop", {{"schemes", OrderedJson::array({"corvane"})}}}};
    return config;
}

Result<PackageInfo> package_info(AppConfig const& config) {
    auto version = read_semver(config.version);
    if (!version) return Error{"package version: " + version.error().text};
    return PackageInfo{config.product_name, *version, "Corvane", "Corvane for Linux, with Discord Rich Presence",
                       config.executable_name};
}

std::unique_ptr<Assets const> embedded_assets() { return std::make_unique<EmbeddedAssets>(embedded_asset_table()); }

Result<std::unique_ptr<PermissionSet const>> compiled_permission_set() {
    auto table = read_acl_rows(compiled_acl_rows(), {}, /*app_commands_in_acl=*/true);
    if (!table) return table.error();
    return make_permission_set(std::move(*table));
}

Result<AppContext> generated_context() {
    AppContext context;
    context.config = app_config();
    context.assets = embedded_assets();
    context.default_window_icon = default_window_icon();
    auto package = package_info(context.config);
    if (!package) return package.error();
    context.package_info = std::move(*package);
    auto permissions = compiled_permission_set();
    if (!permissions) return permissions.error();
    context.permissions = std::move(*permissions);
    return context;
}

}  // namespace corvane
