#include "shell/app.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/thread/thread.h"
#include "shell/backend.h"
#include "shell/bars_motion.h"
#include "shell/bridge.h"
#include "shell/webview.h"

namespace corvane {

std::string type_display_name(std::type_info const& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr) return type.name();
    std::string name = demangled;
    std::free(demangled);
    return name;
}

// --- StateRegistry ---

void StateRegistry::insert(std::type_info const& type, std::shared_ptr<void> value, std::source_location where) {
    std::unique_lock lock(m_mutex);
    if (m_values.contains(type)) {
        lock.unlock();
        fatal_error("state `" + type_display_name(type) + "` is already managed; a type can be registered only once",
                    where);
    }
    m_values.emplace(type, std::move(value));
}

void* StateRegistry::find(std::type_info const& type) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(type);
    return it == m_values.end() ? nullptr : it->second.get();
}

void* StateRegistry::get(std::type_info const& type, std::source_location where) const {
    if (void* value = find(type)) return value;
    fatal_error("state `" + type_display_name(type) +
                    "` is not managed; register it with manage() before the application is built",
                where);
}

// --- AppBuilder ---

AppBuilder::AppBuilder(std::unique_ptr<Backend> backend)
    : m_backend(std::move(backend)), m_states(std::make_unique<StateRegistry>()), m_bridge_key(new_bridge_key()) {}

AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::add_facility(std::unique_ptr<Facility> facility) {
    m_facilities.push_back(std::move(facility));
    return *this;
}

AppBuilder& AppBuilder::set_command_handler(CommandHandler handler) {
    m_command_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::set_setup(SetupHandler setup) {
    m_setup = std::move(setup);
    return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(AppContext context) {
    if (!m_backend) return Error{"the application builder has no backend (it was built already)"};
    std::unique_ptr<App> app(new App(std::move(context), std::move(m_backend), std::move(m_states),
                                     std::move(m_facilities), std::move(m_command_handler), std::move(m_setup),
                                     std::move(m_bridge_key)));
    // The facilities come before the backend: a later start hands its command line over and ends
    // inside the first of them, and must get there without a display and without opening the web
    // data that the running copy owns. None of them needs the backend until the loop runs.
    for (auto& facility : app->m_facilities) {
        if (auto r = facility->init(*app); !r) {
            return Error{"failed to initialize facility `" + std::string(facility->name()) + "`: " + r.error().text};
        }
    }
    if (auto r = app->m_backend->init(*app); !r) return r.error();
    return app;
}

// --- App ---

App::App(AppContext context, std::unique_ptr<Backend> backend, std::unique_ptr<StateRegistry> states,
         std::vector<std::unique_ptr<Facility>> facilities, CommandHandler handler, SetupHandler setup,
         std::string bridge_key)
    : m_context(std::move(context)),
      m_backend(std::move(backend)),
      m_states(std::move(states)),
      m_facilities(std::move(facilities)),
      m_command_handler(std::move(handler)),
      m_setup(std::move(setup)),
      m_bridge_key(std::move(bridge_key)) {}

App::~App() {
    // Windows (and their webviews) go before the backend that made them.
    m_closed.clear();
    m_windows.clear();
}

Window* App::get_window(std::string_view label) const {
    for (auto const& window : m_windows) {
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

Webview* App::get_webview(std::string_view label) const {
    for (auto const& window : m_windows) {
        for (auto const& webview : window->m_webviews) {
            if (webview->label() == label) return webview.get();
        }
    }
    return nullptr;
}

std::vector<Window*> App::windows() const {
    std::vector<Window*> out;
    out.reserve(m_windows.size());
    for (auto const& window : m_windows) out.push_back(window.get());
    return out;
}

Result<Window*> App::create_window(WindowAttributes attributes) {
    if (attributes.label.empty()) return Error{"create window: a window needs a label"};
    if (get_window(attributes.label)) {
        return Error{"create window: a window labelled `" + attributes.label + "` already exists"};
    }
    if (!attributes.icon && m_context.default_window_icon) attributes.icon = m_context.default_window_icon;
    auto created = m_backend->create_window(*this, attributes);
    if (!created) return created.error();
    Window* window = created.value().get();
    m_windows.push_back(std::move(created.value()));
    for (auto& facility : m_facilities) facility->on_window_created(*this, *window);
    return window;
}

std::vector<Monitor> App::monitors() const { return m_backend->monitors(); }

Result<void> App::watch_readable(int fd, std::function<void()> on_readable) {
    return m_backend->watch_readable(fd, std::move(on_readable));
}

Facility* App::facility(std::string_view name) const {
    for (auto const& facility : m_facilities) {
        if (facility->name() == name) return facility.get();
    }
    return nullptr;
}

ListenerId App::listen(std::string name, EventHandler handler) {
    std::lock_guard lock(m_listeners_mutex);
    ListenerId id = m_next_listener++;
    m_listeners.push_back({id, std::move(name), std::make_shared<EventHandler>(std::move(handler))});
    return id;
}

void App::unlisten(ListenerId id) {
    std::lock_guard lock(m_listeners_mutex);
    std::erase_if(m_listeners, [id](Listener const& l) { return l.id == id; });
}

void App::emit(std::string_view name, Json const& payload) { emit_text(name, to_compact(payload)); }

void App::emit_text(std::string_view name, std::string payload_json_text) {
    // Handlers run outside the lock, so that they may listen, unlisten or emit themselves.
    std::vector<std::shared_ptr<EventHandler>> handlers;
    {
        std::lock_guard lock(m_listeners_mutex);
        for (auto const& l : m_listeners) {
            if (l.name == name) handlers.push_back(l.handler);
        }
    }
    Event event{std::string(name), std::move(payload_json_text)};
    for (auto const& handler : handlers) (*handler)(event);
}

void App::post(std::function<void()> task) { m_backend->post(std::move(task)); }

bool App::on_loop_thread() const { return m_backend->on_loop_thread(); }

void App::exit(int status) {
    if (m_mode == Mode::Exited || m_exit_requested) return;
    begin_ending(status);
    m_exit_requested = true;
    m_requested_status = status;
    if (m_run_handler) m_run_handler(*this, RunEvent{RunEvent::Kind::ExitRequested, status});
    if (m_mode == Mode::Running) {
        m_backend->quit();
    } else {
        deliver_exit();
    }
}

void App::close_by_system() {
    if (m_mode == Mode::Exited || m_exit_requested) return;
    begin_ending(0);
    auto const open = windows();
    if (open.empty()) {
        exit(0);
        return;
    }
    for (Window* window : open) (void)window->close();
}

void App::end_now(int status) {
    begin_ending(status);
    if (m_mode != Mode::Exited && !m_exit_requested) {
        m_exit_requested = true;
        m_requested_status = status;
        if (m_run_handler) m_run_handler(*this, RunEvent{RunEvent::Kind::ExitRequested, status});
    }
    deliver_exit();
    end_process();
}

void App::run(RunEventHandler handler) {
    m_run_handler = std::move(handler);
    m_mode = Mode::Running;
    m_backend->run_loop([this] { on_loop_ready(); });
    deliver_exit();
    end_process();
}

void App::end_process() {
    // A failed flush has nowhere left to be told: the process ends next.
    (void)std::fflush(nullptr);
    // The process ends here without running static destructors: threads of the application may
    // still be running, and nothing that runs at exit may race them.
    std::_Exit(m_exit_status.value_or(0));
}

void App::start(RunEventHandler handler) {
    m_run_handler = std::move(handler);
    m_mode = Mode::Stepping;
    on_loop_ready();
}

void App::on_loop_ready() {
    // Ended before the loop first ran (a signal during start-up): nothing is set up, no window made.
    if (m_exit_requested) return;
    if (m_setup) {
        SetupHandler setup = std::move(m_setup);
        if (auto r = setup(*this); !r) {
            fatal_error("Failed to setup app: error encountered during setup hook: " + r.error().text);
        }
    }
    for (auto& facility : m_facilities) facility->on_ready(*this);
    if (m_run_handler) m_run_handler(*this, RunEvent{RunEvent::Kind::Ready, 0});
}

void App::begin_ending(int status) {
    if (m_ending) return;
    m_ending = true;
    m_ending_status = status;
    for (auto& facility : m_facilities) facility->on_ending(*this);
    // Only under the real loop: the stepping mode of tests delivers the exit at once.
    if (m_mode != Mode::Running) return;
    auto const deadline = std::chrono::steady_clock::now() + end_bound;
    // NOTE: a timer, not a poll: nothing on this thread can tell sooner that the end is stuck, and
    // a finished end takes the thread with the process.
    (void)spawn_detached("end-bound", DEFAULT_THREAD_STACK, [this, deadline] {
        std::this_thread::sleep_until(deadline);
        for (auto& facility : m_facilities) facility->on_end_overdue(*this);
        std::_Exit(m_ending_status.load());
    });
}

void App::deliver_exit() {
    if (m_mode == Mode::Exited) return;
    m_mode = Mode::Exited;
    m_exit_status = m_requested_status;
    for (auto& facility : m_facilities) facility->on_exit(*this);
    if (m_run_handler) m_run_handler(*this, RunEvent{RunEvent::Kind::Exit, m_requested_status});
}

void App::window_event(Window& window, WindowEvent const& event) {
    // The last window's close request ends the application: closing is never prevented.
    if (event.kind == WindowEvent::Kind::CloseRequested && m_windows.size() == 1) begin_ending(0);
    for (auto& facility : m_facilities) facility->on_window_event(*this, window, event);
    auto handlers = window.m_handlers;  // a handler may add handlers
    for (auto const& handler : handlers) handler(window, event);
    if (event.kind != WindowEvent::Kind::Destroyed) return;

    // The backend is still inside its own destroy callback: keep the object alive until the loop
    // has come back, then drop it.
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](auto const& w) { return w.get() == &window; });
    if (it == m_windows.end()) return;
    m_closed.push_back(std::move(*it));
    m_windows.erase(it);
    post([this] { m_closed.clear(); });
    if (m_windows.empty()) exit(0);
}

namespace {

void answer(CommandReply& reply, Result<void> const& r) {
    if (r) {
        reply.resolve(nullptr);
    } else {
        reply.reject(r.error().text);
    }
}

// The shell's own motion commands, on the calling webview.
void run_bars_command(App& app, CommandCall& call) {
    Webview* webview = app.get_webview(call.webview_label);
    if (!webview) {
        call.reply.reject("webview not found: " + call.webview_label);
        return;
    }
    if (call.name == k_cmd_bars_stop) {
        answer(call.reply, webview->stop_bars());
        return;
    }
    auto motion = read_bars_motion(call.args);
    if (auto const* error = std::get_if<std::string>(&motion)) {
        call.reply.reject(*error);
        return;
    }
    answer(call.reply, webview->play_bars(std::move(std::get<BarsMotion>(motion))));
}

}  // namespace

void App::dispatch(CommandCall call) {
    call.app = this;
    auto const& permissions = m_context.permissions;
    if (!permissions || !permissions->allows(call.name, call.webview_label, call.window_label, call.origin)) {
        call.reply.reject(acl_refusal_text(call.name));
        return;
    }
    if (call.name == k_cmd_start_dragging || call.name == k_cmd_toggle_maximize) {
        Window* window = get_window(call.window_label);
        if (!window) {
            call.reply.reject("window not found: " + call.window_label);
            return;
        }
        answer(call.reply, call.name == k_cmd_start_dragging ? window->start_dragging() : window->toggle_maximize());
        return;
    }
    if (call.name == k_cmd_bars_play || call.name == k_cmd_bars_stop) {
        run_bars_command(*this, call);
        return;
    }
    bool handled = m_command_handler && m_command_handler(call);
    if (!handled && !call.reply.answered()) call.reply.reject("command " + call.name + " not found");
}

}  // namespace corvane
