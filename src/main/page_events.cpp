#include "main/page_events.h"

#include "handoff/handoff.h"
#include "main/bridge.h"
#include "main/bridge_text.h"
#include "main/chrome.h"
#include "main/engine_events.h"
#include "shell/shell.h"

namespace corvane {
namespace {

void push_nav_and_loading(App& app, Json const& nav, bool loading) {
    call_bar(app, "nav", nav);
    call_bar(app, "loading", loading);
}

}  // namespace

Result<void> on_history_changed(App& app, NativeWebview* sender) {
    if (!sender) return success();
    auto back = sender->can_go_back();
    if (!back) return back.error();
    auto forward = sender->can_go_forward();
    if (!forward) return forward.error();

    Json nav;
    bool loading = false;
    {
        auto& state = app.state<ChromeState>();
        std::lock_guard lock(state.mutex);
        state.chrome.can_go_back = *back;
        state.chrome.can_go_forward = *forward;
        nav = nav_state_json(state.chrome.can_go_back, state.chrome.can_go_forward);
        loading = state.chrome.page_loading;
    }
    push_nav_and_loading(app, nav, loading);
    return success();
}

void on_site_page_load(App& app, Webview&, PageLoadEvent const& event) {
    if (event.url.scheme() == "about") return;
    bool const started = event.kind == PageLoadEvent::Kind::Started;

    Json nav;
    bool loading = false;
    {
        auto& state = app.state<ChromeState>();
        std::lock_guard lock(state.mutex);
        state.chrome.page_loading = started;
        nav = nav_state_json(state.chrome.can_go_back, state.chrome.can_go_forward);
        loading = state.chrome.page_loading;
    }
    push_nav_and_loading(app, nav, loading);

    if (!started) return;
    note_site_page_start(app);
    note_page_start(app.state<Handoff>());
    clear_site_song(app);
}

void clear_site_song(App& app) {
    Update reset;
    reset.state = "none";
    if (auto changed = update_presence(app.state<Presence>(), reset)) {
        call_bar(app, "now", now_playing_to_json(*changed));
    }
}

}  // namespace corvane
