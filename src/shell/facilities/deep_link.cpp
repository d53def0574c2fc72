/*
 * Reads the deep-link schemes from configuration, recognizes a link on a command line, and keeps
 * the latest one, emitting it as an application event. take serves both the constructor and
 * forward, so the links given at start and forwarded ones follow the same rule.
 * register_url_scheme decides the entry name by comparing the entry this program would write with
 * the one its installation folder holds, writes the handler files, then asks the system whether
 * the handler took.
 */
#include "shell/facilities/deep_link.h"

#include <filesystem>

#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/os/url_scheme.h"

namespace corvane {

Result<std::vector<std::string>> deep_link_schemes(OrderedJson const& entry) {
    auto const desktop = entry.find("desktop");
    if (!entry.is_object() || desktop == entry.end() || !desktop->is_object())
        return Error{"deep-link configuration: no \"desktop\" object"};
    auto const schemes = desktop->find("schemes");
    if (schemes == desktop->end() || !schemes->is_array())
        return Error{"deep-link configuration: no \"schemes\" array"};
    std::vector<std::string> out;
    for (auto const& scheme : *schemes) {
        // One bad element fails the whole list; an empty array yields an empty list without error.
        if (!scheme.is_string() || scheme.get_ref<std::string const&>().empty())
            return Error{"deep-link configuration: a scheme that is not a non-empty string"};
        out.push_back(scheme.get<std::string>());
    }
    return out;
}

std::optional<Url> link_from_args(std::span<std::string const> args, std::span<std::string const> schemes) {
    if (args.size() != 2) return std::nullopt;
    auto url = Url::parse(args[1]);
    if (!url) return std::nullopt;
    for (auto const& scheme : schemes)
        if (url->scheme() == scheme) return url;
    return std::nullopt;
}

std::string deep_link_payload(std::span<Url const> urls) {
    Json array = Json::array();
    for (auto const& url : urls) array.push_back(url.href());
    return to_compact(array);
}

DeepLink::DeepLink(Options options, std::span<std::string const> argv) : m_options(std::move(options)) {
    take(argv);
}

void DeepLink::forward(std::span<std::string const> args) { take(args); }

void DeepLink::take(std::span<std::string const> args) {
    auto url = link_from_args(args, m_options.schemes);
    if (!url) return;
    // The list is replaced, not appended to, so it holds only the newest link.
    m_links = std::vector<Url>{*std::move(url)};
    // Without an emit function the link is only stored.
    if (m_options.emit) m_options.emit(deep_link_event, deep_link_payload(*m_links));
}

DesktopEntryInfo menu_entry_info(std::string const& identifier, std::string const& product_name,
                                 std::string const& description) {
    return DesktopEntryInfo{
        .name = product_name, .comment = description, .icon = identifier, .wm_class = identifier, .listed = true};
}

Result<void> DeepLink::register_url_scheme(std::string_view scheme) const {
    auto exe = executable_path();
    if (!exe) return exe.error();
    // A one-element array, so the single scheme can be passed where a list of schemes is taken.
    std::string const one[] = {std::string(scheme)};
    DesktopEntryInfo info = menu_entry_info(m_options.identifier, m_options.product_name, m_options.description);
    std::string entry_name = m_options.identifier;
    // Anything but an identical installed entry gets an unlisted "<identifier>-handler" entry
    // instead.
    if (!installed_here(info, *exe, one)) {
        info.listed = false;
        entry_name += "-handler";
    }
    if (auto written = register_scheme_handler(entry_name, info, *exe, one, m_options.icon); !written) return written;
    // The files are written; whether they took is what the system now answers.
    return check_scheme_handler(scheme, entry_name + ".desktop");
}

bool DeepLink::installed_here(DesktopEntryInfo const& menu_entry, std::string const& exe,
                              std::span<std::string const> schemes) const {
    std::filesystem::path const folder = m_options.installed_applications.empty()
                                             ? std::filesystem::path(CORVANE_INSTALLED_APPLICATIONS)
                                             : std::filesystem::path(m_options.installed_applications);
    // Example: exe /opt/c/bin/app, folder ../share/applications, identifier org.c gives
    // /opt/c/bin/../share/applications/org.c.desktop; an absolute folder replaces the executable's
    // folder entirely.
    std::filesystem::path const entry = std::filesystem::path(exe).parent_path() / folder /
                                        (m_options.identifier + ".desktop");
    auto const installed = read_file_if_exists(entry.string());
    auto const own = desktop_entry_text(menu_entry, exe, schemes);
    // A read failure, a missing file or a failure to build this program's own entry text all count
    // as not installed; otherwise the two texts must match exactly.
    return installed && installed->has_value() && own && **installed == *own;
}

}  // namespace corvane
