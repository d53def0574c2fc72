#pragma once
// A facility plugs into the application's lifecycle: single instance, URL-scheme handling, window
// state and the like. The shell knows each by its name and calls its hooks in the order in which
// the facilities were added.

#include <string_view>

#include "platform/result.h"

namespace corvane {

class App;
class Window;
struct WindowEvent;

class Facility {
public:
    virtual ~Facility() = default;
    virtual std::string_view name() const = 0;

    // While the application is built, before the backend (display, web engine) is initialized,
    // before the event loop runs and before any window exists; so it may not use the backend.
    // An error fails the build. A facility may end the process here (a second instance hands its
    // command line over and exits with status 0). It may register managed state with app.manage.
    virtual Result<void> init(App& app) { (void)app; return success(); }
    // Once the event loop runs, right after the setup step: input watches attach here, so that
    // nothing they deliver can arrive before setup has subscribed its listeners.
    virtual void on_ready(App& app) { (void)app; }
    // Right after a window is created, before any webview is added to it and before it is shown.
    virtual void on_window_created(App& app, Window& window) { (void)app; (void)window; }
    // Each event of every window, before the window's own handlers see it.
    virtual void on_window_event(App& app, Window& window, WindowEvent const& event) {
        (void)app; (void)window; (void)event;
    }
    // Once, as soon as the application begins to end (the last window's close request, an end
    // signal, a lost display, an exit request), before anything of that end runs: nothing new is
    // to be taken on from here.
    virtual void on_ending(App& app) { (void)app; }
    // The event loop's exit event, before the application's run-event handler sees it.
    virtual void on_exit(App& app) { (void)app; }
    // The end has run past App::end_bound and the process ends right after this. Called on
    // another thread than the loop's, which may be stuck anywhere: keep what is known, touching
    // nothing that the loop's thread may hold, and never wait for it.
    virtual void on_end_overdue(App& app) { (void)app; }
};

}  // namespace corvane
