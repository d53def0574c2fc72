#pragma once
// The seam between the portable shell and a platform backend (gtk/, fake/). App code does not use
// this header; it talks to App, Window and Webview.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/types.h"
#include "shell/window.h"

namespace corvane {

class App;

class Backend {
public:
    virtual ~Backend() = default;
    // At build, on the thread that will run the loop: create the event loop.
    virtual Result<void> init(App& app) = 0;
    virtual Result<std::unique_ptr<Window>> create_window(App& app, WindowAttributes const& attributes) = 0;
    virtual std::vector<Monitor> monitors() const = 0;
    // Runs the loop on the calling thread; calls `ready` once it runs; returns after quit().
    virtual void run_loop(std::function<void()> ready) = 0;
    virtual void quit() = 0;
    // Safe from any thread; tasks run on the loop thread in the order posted.
    virtual void post(std::function<void()> task) = 0;
    virtual bool on_loop_thread() const = 0;
    // Calls `on_readable` on the loop thread each time `fd` has input, for as long as the loop runs.
    virtual Result<void> watch_readable(int fd, std::function<void()> on_readable) = 0;
    // The JavaScript expression that the page bridge evaluates once at document start to get its
    // transport: a function from the message text to a Promise of the reply text (bridge.h).
    virtual std::string bridge_transport() const = 0;
};

}  // namespace corvane
