#include "main/setup.h"

#include "handoff/handoff.h"
#include "handoff/sign_in_return.h"
#include "main/bridge.h"
#include "main/engine_events.h"
#include "main/launch_limit.h"
#include "main/layout.h"
#include "main/link_policy.h"
#include "main/page_events.h"
#include "main/settings.h"
#include "platform/log/log.h"
#include "presence/media_reporter.h"
#include "shell/facilities/shell_facilities.h"
#include "shell/shell.h"

namespace corvane {
namespace {

// Engine-level preparation of "site": the user-agent word, the history hook and the first page.
// The first failing call stops it; the page is then loaded through the shell.
void prepare_site_webview(App& app, Webview& site, Url const& start, NativeWebview& native) {
    auto fail = [&](Error const& error) {
        log_line("[app] WebView2 setup failed (" + error.text + "); loading the site as is");
        (void)site.navigate(start);
    };
    auto agent = native.user_agent();
    if (!agent) return fail(agent.error());
    if (auto r = native.set_user_agent(*agent + " " + std::string(USER_AGENT_WORD)); !r) return fail(r.error());
    auto hooked = native.add_history_changed_handler(
        [&app](NativeWebview* sender) { return on_history_changed(app, sender); });
    if (!hooked) return fail(hooked.error());
    if (auto r = native.navigate(start); !r) return fail(r.error());
}

WindowAttributes main_window_attributes() {
    WindowAttributes a;
    a.label = std::string(MAIN_WINDOW);
    a.title = "Corvane";
    a.inner_size = {1280, 820};
    a.min_inner_size = LogicalSize{480, 560};
    a.visible = false;
    a.decorations = false;
    a.theme = Theme::Dark;
    a.background_color = SITE_BACKGROUND;
    a.center = true;
    return a;
}

Rect to_rect(PhysicalRect const& r) { return Rect{r.x, r.y, r.width, r.height}; }

}  // namespace

WebviewAttributes with_browser_args(WebviewAttributes builder) {
    builder.browser_args = std::string(BROWSER_ARGS);
    return builder;
}

Result<void> setup_app(App& app) {
    DeepLinkFacility* links = DeepLinkFacility::of(app);
    if (!links || !links->deep_link()) fatal_error("the deep-link facility is not registered");
    DeepLink& deep_link = *links->deep_link();

    if (auto registered = deep_link.register_url_scheme("corvane"); !registered) {
        log_line("[app] couldn't register corvane:// (" + registered.error().text + ")");
    }

    app.listen(std::string(deep_link_event), [&app](Event const& event) {
        on_sign_in_link(app, event, SignInReturn{SITE_WEBVIEW, bring_main_forward});
    });

    // The launch limits of the site webview's handlers, which nothing else uses.
    app.manage(std::make_unique<ExternalLaunches>());
    app.manage(std::make_unique<EngineWatch>());

    Url start = site_root_url();
    for (auto const& link : deep_link.current_links().value_or(std::vector<Url>{})) {
        if (auto code = sign_in_code(link)) {
            start = claim_target(app.state<Handoff>(), *code);
            break;
        }
    }

    auto window = app.create_window(main_window_attributes());
    if (!window) return window.error();
    Window& main = **window;

    auto layout = compute_layout(main);
    if (!layout) return layout.error();

    WebviewAttributes bar;
    bar.label = std::string(BAR_WEBVIEW);
    bar.page = WebviewPage::app("index.html");
    bar.background_color = SITE_BACKGROUND;
    bar.drag_drop_handler = Switch::Off;
    bar.on_engine = [&app](Webview& webview, EngineEvent const& event) { on_bar_engine(app, webview, event); };
    if (auto r = main.add_child(with_browser_args(std::move(bar)), to_rect(layout->bar)); !r) return r.error();

    WebviewAttributes site_attributes;
    site_attributes.label = std::string(SITE_WEBVIEW);
    site_attributes.page = WebviewPage::external(compiled_url("about:blank", "about:blank"));
    site_attributes.init_scripts.push_back({media_reporter_script(), FrameScope::MainFrameOnly});
    site_attributes.background_color = SITE_BACKGROUND;
    site_attributes.drag_drop_handler = Switch::Off;
    site_attributes.zoom_hotkeys = Switch::On;
    site_attributes.on_navigation = [&app](Url const& url, Gesture gesture) {
        return on_site_navigation(app, url, gesture);
    };
    site_attributes.decide_in_every_frame = is_decided_in_every_frame;
    site_attributes.on_new_window = [&app](Url const& url, NewWindowFeatures const& features, Gesture gesture) {
        return on_site_new_window(app, url, features, gesture);
    };
    site_attributes.on_page_load = [&app](Webview& webview, PageLoadEvent const& event) {
        on_site_page_load(app, webview, event);
    };
    site_attributes.on_engine = [&app](Webview& webview, EngineEvent const& event) {
        on_site_engine(app, webview, event);
    };
    auto site = main.add_child(with_browser_args(std::move(site_attributes)), to_rect(layout->site));
    if (!site) return site.error();
    Webview& site_view = **site;

    auto delivered = site_view.with_native(
        [&app, &site_view, start](NativeWebview& native) { prepare_site_webview(app, site_view, start, native); });
    if (!delivered) (void)site_view.navigate(start);

    if (auto r = main.set_resizable(true); !r) return r.error();
    main.add_event_handler([&app](Window&, WindowEvent const& event) { on_main_window_event(app, event); });
    relayout_main_window(app);
    if (auto r = main.show(); !r) return r.error();
    (void)site_view.set_focus();
    return success();
}

void on_second_instance(App& app, std::vector<std::string> const&, std::string const&) { bring_main_forward(app); }

}  // namespace corvane
