#pragma once
// Registration of the application as the current user's handler of its URL schemes, the freedesktop
// way: a desktop entry (https://specifications.freedesktop.org/desktop-entry-spec/latest/) whose
// MimeType names x-scheme-handler/<scheme>, made the default in the user's mimeapps.list
// (https://specifications.freedesktop.org/mime-apps-spec/latest/).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace corvane {

// What a desktop entry says besides its program and its schemes. An empty text gives no line.
struct DesktopEntryInfo {
    std::string name{};
    std::string comment{};
    std::string icon{};      // a name in the icon theme
    std::string wm_class{};  // StartupWMClass: the class of the program's windows, which docks match
    // In the application menu, under a music player's categories; otherwise NoDisplay: only the
    // handler of the schemes, which no menu lists.
    bool listed = false;
};

// The text of the desktop entry: Exec runs `exe_path` with the link as its one argument (%u), and
// TryExec names it so that desktops pass over the entry once the program is gone. Fails when the
// path cannot be written into a desktop entry (not absolute, not UTF-8).
Result<std::string> desktop_entry_text(DesktopEntryInfo const& info, std::string_view exe_path,
                                       std::span<std::string const> schemes);

// The application's icon as the desktop's icon theme takes it: a square PNG of `size` pixels.
struct SchemeHandlerIcon {
    std::uint32_t size = 0;
    std::string png;
};

// `existing` (the text of a mimeapps.list, possibly empty) with `mime_type` mapped to `desktop_id`
// in its [Default Applications] group. Every other line is kept as it was.
std::string mimeapps_with_default(std::string_view existing, std::string_view mime_type, std::string_view desktop_id);

// Asks the system (GIO, as desktops and browsers do) which desktop entry now opens links of
// `scheme`. An error that says what it answers when that is not `desktop_id`: a desktop-specific
// list, a later group of the user's list, or an entry that GIO refuses can each keep the written
// default from taking.
Result<void> check_scheme_handler(std::string_view scheme, std::string_view desktop_id);

// Replaces that check for the rest of the process; an empty function puts GIO's back. GLib reads
// the user's folders once per process, so component tests that give each start folders of its own
// answer for the system instead.
using SchemeHandlerCheck = std::function<Result<void>(std::string_view scheme, std::string_view desktop_id)>;
void set_scheme_handler_check(SchemeHandlerCheck check);

// Writes `icon` (when given and `info` names one) as
// $XDG_DATA_HOME/icons/hicolor/<size>x<size>/apps/<info.icon>.png, then `entry_name` + ".desktop"
// into $XDG_DATA_HOME/applications, and makes that the default for each scheme in
// $XDG_CONFIG_HOME/mimeapps.list; every file is rewritten at every call. The first failure stops
// the rest; its text names the file and the reason.
Result<void> register_scheme_handler(std::string_view entry_name, DesktopEntryInfo const& info,
                                     std::string_view exe_path, std::span<std::string const> schemes,
                                     std::optional<SchemeHandlerIcon> const& icon = std::nullopt);

}  // namespace corvane
