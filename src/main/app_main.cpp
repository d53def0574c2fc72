#include "main/app_main.h"

#include "handoff/handoff.h"
#include "handoff/sign_in_return.h"
#include "main/bridge.h"
#include "main/chrome.h"
#include "main/context.h"
#include "main/setup.h"
#include "platform/thread/thread.h"
#include "presence/presence.h"
#include "presence/presence_worker.h"
#include "shell/backend.h"
#include "shell/facilities/shell_facilities.h"
#include "shell/shell.h"

namespace corvane {

AppBuilder assemble_app(std::unique_ptr<Backend> backend, std::vector<std::string> const& argv) {
    AppBuilder builder(std::move(backend));
    // Initialized by build() in this order; a later start ends inside the first.
    builder.add_facility(std::make_unique<SingleInstanceFacility>(argv, on_second_instance));
    builder.add_facility(std::make_unique<DeepLinkFacility>(argv));
    builder.add_facility(std::make_unique<WindowStateFacility>());

    auto shared = std::make_shared<PresenceShared>();
    // Without a worker the application runs all the same; nothing reaches Discord. Its env is put
    // together here, on the main thread.
    (void)spawn_detached("discord", DEFAULT_THREAD_STACK, [worker = shared, env = PresenceWorkerEnv{}]() mutable {
        set_report_thread_name("discord");
        presence_thread(std::move(worker), std::move(env));
    });

    builder.manage(std::make_unique<Presence>(std::move(shared)));
    builder.manage(std::make_unique<Handoff>());
    builder.manage(std::make_unique<ChromeState>());
    builder.set_command_handler(handle_command);
    builder.set_setup(setup_app);
    return builder;
}

AppContext create_context() {
    std::optional<AppContext> context;
    auto started = run_on_thread("context", CONTEXT_THREAD_STACK, [&context] {
        set_report_thread_name("generated-context");
        auto made = generated_context();
        if (!made) fatal_error("the generated context failed during creation: " + made.error().text);
        context = std::move(made).value();
    });
    if (!started) fatal_error("unable to create thread with 8MiB stack: " + started.error().text);
    return std::move(*context);
}

void app_main(std::unique_ptr<Backend> backend, std::vector<std::string> const& argv) {
    AppBuilder builder = assemble_app(std::move(backend), argv);
    auto app = builder.build(create_context());
    if (!app) fatal_error("Corvane couldn't start: " + app.error().text);
    App& running = **app;
    running.run(on_run_event);
}

}  // namespace corvane
