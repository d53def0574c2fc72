#include "handoff/sign_in_return.h"

#include <optional>
#include <string>
#include <vector>

#include "handoff/handoff.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "shell/shell.h"

namespace corvane {

std::optional<std::vector<Url>> read_sign_in_links(std::string const& payload) {
    auto value = parse_json(payload);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<Url> links;
    for (auto const& element : *value) {
        if (!element.is_string()) return std::nullopt;
        auto url = Url::parse(element.get<std::string>());
        if (!url) return std::nullopt;
        links.push_back(*std::move(url));
    }
    return links;
}

void on_sign_in_link(App& app, Event const& event, SignInReturn const& around) {
    auto links = read_sign_in_links(event.payload);
    if (!links) return;
    for (auto const& link : *links) {
        auto code = sign_in_code(link);
        if (!code) continue;
        Url const target = claim_target(app.state<Handoff>(), *code);
        log_line(std::string("[handoff] sign-in link received; ") +
                 (is_claim_url(target) ? "claiming it" : "no sign-in waiting"));
        if (Webview* site = app.get_webview(around.site_webview)) {
            (void)site->navigate(target);
            (void)site->set_focus();
        }
        around.bring_main_forward(app);
    }
}

}  // namespace corvane
