#include "platform/os/url_scheme.h"

#include <vector>

#include "platform/os/files.h"
#include "platform/os/user_dirs.h"
#include "platform/url/url.h"

namespace corvane {
namespace {

// A value of a desktop entry in its string escapes.
std::string escape_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// One Exec argument, always quoted: inside the quotes '"', '`', '$' and '\' take a backslash, and
// '%' is doubled so that it is not read as a field code.
std::string exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// The program part of Exec. A path without the characters that the format reserves stays as it
// is: xdg-open and xdg-mime, on a desktop they do not recognise, take the first word of Exec as
// the program's path without unquoting it, and would find no program behind a quoted one.
// GLib looks for the program under its name before it expands "%%" to "%", so a path with '%'
// would name no file and GLib would refuse the whole entry; such a path goes to the shell as an
// argument instead, where the expansion has happened.
std::string exec_command(std::string_view exe_path) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    if (exe_path.find('%') == std::string_view::npos) {
        if (exe_path.find_first_of(reserved) == std::string_view::npos) return std::string(exe_path);
        return exec_argument(exe_path);
    }
    return "/bin/sh -c " + exec_argument("exec \"$0\" \"$@\"") + " " + exec_argument(exe_path);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool is_group_header(std::string_view line) {
    line = trim(line);
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// The key of an entry line ("key=value"), or nothing for comments, blank lines and the like.
std::optional<std::string_view> entry_key(std::string_view line) {
    std::string_view const t = trim(line);
    if (t.empty() || t.front() == '#') return std::nullopt;
    std::size_t const eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return trim(t.substr(0, eq));
}

}  // namespace

Result<std::string> desktop_entry_text(DesktopEntryInfo const& info, std::string_view exe_path,
                                       std::span<std::string const> schemes) {
    if (!exe_path.starts_with('/')) return Error{"the executable's path is not absolute: " + std::string(exe_path)};
    if (utf8_repair(exe_path) != exe_path) return Error{"the executable's path is not valid UTF-8"};
    auto line = [](std::string_view key, std::string_view value) {
        return value.empty() ? std::string() : std::string(key) + "=" + escape_value(value) + "\n";
    };
    std::string mime_types;
    for (auto const& scheme : schemes) mime_types += "x-scheme-handler/" + scheme + ";";
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += line("Name", info.name);
    text += line("Comment", info.comment);
    text += line("Icon", info.icon);
    text += line("TryExec", exe_path);
    text += "Exec=" + escape_value(exec_command(exe_path)) + " %u\n";
    text += "Terminal=false\n";
    text += info.listed ? "Categories=AudioVideo;Audio;Player;\n" : "NoDisplay=true\n";
    text += "MimeType=" + mime_types + "\n";
    text += line("StartupWMClass", info.wm_class);
    return text;
}

std::string mimeapps_with_default(std::string_view existing, std::string_view mime_type, std::string_view desktop_id) {
    constexpr std::string_view group = "[Default Applications]";
    std::string const entry = std::string(mime_type) + "=" + std::string(desktop_id);

    std::vector<std::string_view> lines;
    for (std::string_view rest = existing; !rest.empty();) {
        std::size_t const end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }

    std::vector<std::string> out;
    bool in_group = false;
    bool group_seen = false;
    bool written = false;
    std::size_t insert_at = 0;  // after the last entry of the first [Default Applications] group
    for (auto const line : lines) {
        if (is_group_header(line)) {
            in_group = !group_seen && trim(line) == group;
            if (in_group) {
                group_seen = true;
                insert_at = out.size() + 1;
            }
            out.emplace_back(line);
            continue;
        }
        if (in_group) {
            auto const key = entry_key(line);
            if (key && *key == mime_type) {
                if (!written) out.push_back(entry);  // the old default is replaced in place
                written = true;                      // and any repeat of the key dropped
                insert_at = out.size();
                continue;
            }
            if (key) insert_at = out.size() + 1;
        }
        out.emplace_back(line);
    }
    if (!written) {
        if (group_seen) {
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
        } else {
            if (!out.empty() && !trim(out.back()).empty()) out.emplace_back();
            out.emplace_back(group);
            out.push_back(entry);
        }
    }
    std::string text;
    for (auto const& line : out) text += line + "\n";
    return text;
}

Result<void> register_scheme_handler(std::string_view entry_name, DesktopEntryInfo const& info,
                                     std::string_view exe_path, std::span<std::string const> schemes,
                                     std::optional<SchemeHandlerIcon> const& icon) {
    std::string const desktop_id = std::string(entry_name) + ".desktop";
    auto entry = desktop_entry_text(info, exe_path, schemes);
    if (!entry) return entry.error();

    auto data = data_home();
    if (!data) return data.error();
    // The icon first, so that the entry never names an icon that is not there. The theme
    // "hicolor" is the one every icon theme falls back to.
    if (icon && !info.icon.empty()) {
        std::string const size = std::to_string(icon->size);
        std::string const apps = *data + "/icons/hicolor/" + size + "x" + size + "/apps";
        if (auto made = make_dirs(apps); !made) return made;
        if (auto w = write_file_atomic(apps + "/" + info.icon + ".png", icon->png, 0644); !w) return w;
    }
    std::string const applications = *data + "/applications";
    if (auto made = make_dirs(applications); !made) return made;
    if (auto w = write_file_atomic(applications + "/" + desktop_id, *entry, 0644); !w) return w;

    auto config = config_home();
    if (!config) return config.error();
    if (auto made = make_dirs(*config); !made) return made;
    std::string const list_path = *config + "/mimeapps.list";
    auto read = read_file_if_exists(list_path);
    if (!read) return read.error();
    std::string list = read->value_or(std::string());
    for (auto const& scheme : schemes) {
        std::string const mime_type = "x-scheme-handler/" + scheme;
        list = mimeapps_with_default(list, mime_type, desktop_id);
    }
    return write_file_atomic(list_path, list, 0644);
}

}  // namespace corvane
