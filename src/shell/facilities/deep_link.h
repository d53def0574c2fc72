#pragma once
// The URL-scheme facility: registers the application as the handler of its schemes, keeps the
// links that this process was started with, and turns a link handed over by a later start into the
// application event "deep-link://new-url".

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/os/url_scheme.h"
#include "platform/result.h"
#include "platform/url/url.h"

namespace corvane {

inline constexpr std::string_view deep_link_event = "deep-link://new-url";

// The schemes of the facility's configuration entry, {"desktop": {"schemes": ["corvane"]}}.
Result<std::vector<std::string>> deep_link_schemes(OrderedJson const& entry);

// The forwarding rule: the link of a command line that is the program path and exactly one more
// argument, that argument an absolute URL whose scheme (lower case, as the parser gives it) is one
// of `schemes`. Nothing for any other command line.
std::optional<Url> link_from_args(std::span<std::string const> args, std::span<std::string const> schemes);

// The event's payload: a compact JSON array of the URLs' serializations.
std::string deep_link_payload(std::span<Url const> urls);

// Emits an application event with its JSON payload; listeners run before it returns.
using EmitEvent = std::function<void(std::string_view event, std::string const& payload)>;

// The application's entry in the application menu: the one an installation holds, and the one
// an installed program writes for its user.
DesktopEntryInfo menu_entry_info(std::string const& identifier, std::string const& product_name,
                                 std::string const& description);

class DeepLink {
public:
    struct Options {
        std::string identifier;            // names the desktop entry, its icon and the window class
        std::string product_name;          // its display name
        std::string description;           // its comment
        std::vector<std::string> schemes;  // from `deep_link_schemes`
        EmitEvent emit;
        std::optional<SchemeHandlerIcon> icon;  // written beside the desktop entry
        // Where an installation keeps its desktop entries, from the executable's folder (an
        // absolute path stands alone); empty: where this build's installation puts them.
        std::string installed_applications;
    };

    // Sets the facility up for this process's command line (program path first): when it carries a
    // link, that is the list of links given at start and the event is emitted at once (no listener
    // exists yet, so setup reads `current_links` instead).
    DeepLink(Options options, std::span<std::string const> argv);

    // Forwarding a later start's arguments, inside the single-instance callback and before the
    // application's own: a link replaces the list and is emitted; anything else changes nothing.
    void forward(std::span<std::string const> args);

    // The links given at start (or the last forwarded one); absent when there are none.
    std::optional<std::vector<Url>> const& current_links() const { return m_links; }

    // Makes this executable the user's handler of `scheme`. The error text is for the caller's
    // line "[app] couldn't register corvane:// (" + text + ")".
    //
    // An installed program (its installation holds the very menu entry it would write) writes that
    // entry under the identifier for its user; a program anywhere else (a build tree, the demo)
    // writes a handler that no menu lists, under the identifier followed by "-handler", so that
    // it never hides an installation's entry: the user's folder comes first in the lookup.
    Result<void> register_url_scheme(std::string_view scheme) const;

private:
    void take(std::span<std::string const> args);
    bool installed_here(DesktopEntryInfo const& menu_entry, std::string const& exe,
                        std::span<std::string const> schemes) const;

    Options m_options;
    std::optional<std::vector<Url>> m_links;
};

}  // namespace corvane
