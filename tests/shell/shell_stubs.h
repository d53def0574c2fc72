#pragma once
// Small stand-ins for the application context in shell tests: an asset table in a map and a
// permission set that allows exactly the rows it is given.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"

namespace corvane::testing {

class MapAssets final : public Assets {
public:
    struct File {
        std::string path, content_type, bytes;
    };
    explicit MapAssets(std::vector<File> files, std::vector<std::string> global_hashes = {},
                       std::map<std::string, std::vector<std::string>> page_hashes = {})
        : m_files(std::move(files)), m_global(std::move(global_hashes)), m_pages(std::move(page_hashes)) {
        for (auto const& f : m_files) {
            m_entries.push_back({f.path,
                                 {reinterpret_cast<std::uint8_t const*>(f.bytes.data()), f.bytes.size()},
                                 f.content_type});
        }
    }
    AssetEntry const* get(std::string_view path) const override {
        for (auto const& e : m_entries) {
            if (e.path == path) return &e;
        }
        return nullptr;
    }
    std::span<AssetEntry const> all() const override { return m_entries; }
    std::vector<std::string_view> csp_hashes(std::string_view page_path) const override {
        std::vector<std::string_view> out(m_global.begin(), m_global.end());
        if (auto it = m_pages.find(std::string(page_path)); it != m_pages.end()) {
            out.insert(out.end(), it->second.begin(), it->second.end());
        }
        return out;
    }

private:
    std::vector<File> m_files;
    std::vector<AssetEntry> m_entries;
    std::vector<std::string> m_global;
    std::map<std::string, std::vector<std::string>> m_pages;
};

// Allows a command for a webview label and an origin kind; a remote row may also demand a URL
// prefix. Every allows() call is counted, so a test can see that the check ran.
class RowPermissions final : public PermissionSet {
public:
    struct Row {
        std::string command, webview;
        CallOrigin::Kind origin = CallOrigin::Kind::Local;
        std::string url_prefix;
    };
    explicit RowPermissions(std::vector<Row> rows) : m_rows(std::move(rows)) {}
    bool allows(std::string_view command, std::string_view webview, std::string_view,
                CallOrigin const& origin) const override {
        ++checks;
        for (auto const& r : m_rows) {
            if (r.command != command || r.webview != webview || r.origin != origin.kind) continue;
            if (origin.kind == CallOrigin::Kind::Remote &&
                (!origin.url || !origin.url->href().starts_with(r.url_prefix))) {
                continue;
            }
            return true;
        }
        return false;
    }
    mutable int checks = 0;

private:
    std::vector<Row> m_rows;
};

inline AppContext context_with(std::unique_ptr<PermissionSet const> permissions,
                               std::unique_ptr<Assets const> assets = nullptr) {
    AppContext context;
    context.config.product_name = "Test";
    context.config.identifier = "io.corvane.test";
    context.config.csp = "default-src 'self'; script-src 'self'";
    context.permissions = std::move(permissions);
    context.assets = std::move(assets);
    return context;
}

}  // namespace corvane::testing
