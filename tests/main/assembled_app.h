#pragma once
// The application assembled on the fake backend as the tests drive it: the real handlers, context
// and setup with the deep-link facility, but no single-instance lock, window-state file or
// presence worker.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "handoff/handoff.h"
#include "main/bridge.h"
#include "main/chrome.h"
#include "main/context.h"
#include "main/setup.h"
#include "presence/presence.h"
#include "shell/facilities/shell_facilities.h"
#include "shell/fake/fake_shell.h"
#include "shell/shell.h"

namespace corvane::test_support {

struct AssembledApp {
    FakeBackend* backend = nullptr;
    std::unique_ptr<App> app;
};

// Builds and starts the application for the command line `argv`; `before_start` may script the
// backend before setup runs.
inline Result<AssembledApp> start_assembled_app(std::vector<std::string> argv,
                                                std::function<void(FakeBackend&)> const& before_start = {}) {
    auto owned = std::make_unique<FakeBackend>();
    AssembledApp out{owned.get(), nullptr};
    AppBuilder builder(std::move(owned));
    builder.add_facility(std::make_unique<DeepLinkFacility>(std::move(argv)));
    builder.manage(std::make_unique<Presence>(std::make_shared<PresenceShared>()));
    builder.manage(std::make_unique<Handoff>());
    builder.manage(std::make_unique<ChromeState>());
    builder.set_command_handler(handle_command);
    builder.set_setup(setup_app);
    auto context = generated_context();
    if (!context) return context.error();
    auto built = builder.build(std::move(context).value());
    if (!built) return built.error();
    out.app = std::move(built).value();
    if (before_start) before_start(*out.backend);
    out.app->start(on_run_event);
    out.backend->drain();
    return out;
}

}  // namespace corvane::test_support
