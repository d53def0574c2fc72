#include "main/engine_events.h"

#include <string>

#include "handoff/handoff.h"
#include "main/page_events.h"
#include "main/settings.h"
#include "platform/log/log.h"
#include "shell/shell.h"

namespace corvane {
namespace {

bool within_retry_span(EngineWatch const& watch, std::optional<MonoTime> replaced) {
    return replaced && watch.clock->monotonic() - *replaced < ENGINE_RETRY_SPAN;
}

// Ends the site's process and loads what `asked` names in a new one; a claim that the app started
// and that has not landed comes first, since the sign-in waits on it.
Result<void> end_and_load(App& app, Webview& site, EngineWatch::Asked asked) {
    auto& watch = app.state<EngineWatch>();
    watch.ending_site = true;
    auto ended = site.end_engine();
    watch.ending_site = false;
    watch.site_unresponsive = false;
    watch.asked = EngineWatch::Asked::None;
    if (!ended) return ended;
    if (auto claim = claim_to_load_anew(app.state<Handoff>())) return site.navigate(*claim);
    return asked == EngineWatch::Asked::Home ? site.navigate(site_root_url()) : site.reload();
}

}  // namespace

void on_site_engine(App& app, Webview& site, EngineEvent const& event) {
    auto& watch = app.state<EngineWatch>();
    switch (event.kind) {
        case EngineEvent::Kind::Unresponsive: {
            if (watch.site_unresponsive) return;
            watch.site_unresponsive = true;
            clear_site_song(app);
            log_line("[app] the site's web process does not answer");
            // A reload or home asked before the hang was found.
            if (watch.asked != EngineWatch::Asked::None) (void)end_and_load(app, site, watch.asked);
            return;
        }
        case EngineEvent::Kind::Responsive: watch.site_unresponsive = false; return;
        case EngineEvent::Kind::Ended: break;
    }
    clear_site_song(app);
    watch.site_unresponsive = false;
    if (watch.ending_site) {
        log_line("[app] ended the site's web process, which did not answer, to load the page anew");
        return;  // the caller loads the page
    }
    std::string const what = "[app] the site's web process ended (" + event.reason + ")";
    if (within_retry_span(watch, watch.site_replaced)) {
        // The user's reload starts over: a page that then ends again is loaded again once.
        watch.site_replaced.reset();
        log_line(what + " again soon after its reload; showing the failure page");
        (void)site.show_failure_page("The page's web process " + event.reason + ".");
        return;
    }
    watch.site_replaced = watch.clock->monotonic();
    log_line(what + "; loading the page again");
    (void)site.reload();
}

void on_bar_engine(App& app, Webview& bar, EngineEvent const& event) {
    if (event.kind != EngineEvent::Kind::Ended) return;
    auto& watch = app.state<EngineWatch>();
    std::string const what = "[app] the title bar's web process ended (" + event.reason + ")";
    if (within_retry_span(watch, watch.bar_replaced)) {
        // The window stays closable through the window manager, which does not need the bar.
        log_line(what + " again soon after its reload; leaving it");
        return;
    }
    watch.bar_replaced = watch.clock->monotonic();
    log_line(what + "; loading it again");
    // The reloaded bar asks for its whole state (bar_state) as it starts.
    (void)bar.reload();
}

std::optional<Result<void>> load_hung_site_anew(App& app, Webview& site, std::string_view action) {
    auto& watch = app.state<EngineWatch>();
    auto const asked = action == "home" ? EngineWatch::Asked::Home : EngineWatch::Asked::Reload;
    if (!watch.site_unresponsive) {
        watch.asked = asked;
        return std::nullopt;
    }
    return end_and_load(app, site, asked);
}

void check_after_ask(Webview& site) { (void)site.check_engine(); }

void note_site_page_start(App& app) {
    if (auto* watch = app.try_state<EngineWatch>()) watch->asked = EngineWatch::Asked::None;
}

}  // namespace corvane
