#pragma once
// The application context: everything the application tells the shell about itself, fixed at build
// time. Made once by the application's `generated_context` before the application is built, then
// owned by the shell and read without locks.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/url/url.h"

namespace corvane {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;  // empty when none
    std::string build;        // empty when none
    friend bool operator==(SemVer const&, SemVer const&) = default;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppConfig {
    std::string product_name;
    std::string executable_name;
    std::string version;
    std::string identifier;
    std::string csp;                        // policy of the app's own pages
    std::vector<std::string> capabilities;  // capability identifiers, in order
    bool freeze_prototype = false;
    std::string front_end_dist;
    std::vector<std::string> bundle_icons;
    OrderedJson plugins;  // facility configuration, e.g. {"deep-link":{"desktop":{"schemes":["corvane"]}}}
};

// One embedded file, served in place from read-only data.
struct AssetEntry {
    std::string_view path;  // with the leading '/'
    std::span<std::uint8_t const> bytes;
    std::string_view content_type;
};

// The embedded asset table (a perfect-hash table made at build time) and its CSP hash lists.
class Assets {
public:
    virtual ~Assets() = default;
    // Exact, case-sensitive path lookup; no allocation, no copy.
    virtual AssetEntry const* get(std::string_view path) const = 0;
    virtual std::span<AssetEntry const> all() const = 0;
    // The global hashes followed by those kept for `page_path` ("'sha256-...'" texts).
    virtual std::vector<std::string_view> csp_hashes(std::string_view page_path) const = 0;
};

// Where a calling page came from: the shell's own asset origin, or a remote URL.
struct CallOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::optional<Url> url;  // present for Remote

    static CallOrigin local() { return {}; }
    static CallOrigin remote(Url url) { return {Kind::Remote, std::move(url)}; }
};

class PermissionSet {
public:
    virtual ~PermissionSet() = default;
    // Whether `command`, called from the webview `webview_label` inside window `window_label` by a
    // page of `origin`, may reach its handler.
    virtual bool allows(std::string_view command, std::string_view webview_label,
                        std::string_view window_label, CallOrigin const& origin) const = 0;
};

// "Command " + name + " not allowed by ACL": the text a refused call rejects with.
std::string acl_refusal_text(std::string_view command);

struct RgbaImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

struct AppContext {
    AppConfig config;
    std::unique_ptr<Assets const> assets;
    std::optional<RgbaImage> default_window_icon;
    PackageInfo package_info;
    std::unique_ptr<PermissionSet const> permissions;
};

}  // namespace corvane
