#pragma once
// The application: builder, managed state, windows and webviews by label, events, command dispatch
// with the permission check, and the event loop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/json/json.h"
#include "platform/result.h"
#include "shell/command.h"
#include "shell/context.h"
#include "shell/facility.h"
#include "shell/fatal.h"
#include "shell/types.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace corvane {

class App;
class Backend;

struct RunEvent {
    // Ready: the loop runs (the setup step has just run). ExitRequested: the last window is gone
    // or exit() was called. Exit: the loop has ended; the process ends right after this event.
    enum class Kind { Ready, ExitRequested, Exit };
    Kind kind = Kind::Ready;
    int exit_code = 0;
};

using SetupHandler = std::function<Result<void>(App&)>;
using RunEventHandler = std::function<void(App&, RunEvent const&)>;

// An application event. The payload is JSON text, handed to listeners as emitted.
struct Event {
    std::string name;
    std::string payload;
};
using EventHandler = std::function<void(Event const&)>;
using ListenerId = std::uint64_t;

// "corvane::Chrome" for a type: the demangled name used in fatal-error reports.
std::string type_display_name(std::type_info const& type);

// Managed state: one value per type, registered once, looked up by type from any thread.
class StateRegistry {
public:
    template <class T>
    T& add(std::unique_ptr<T> value, std::source_location where) {
        T& ref = *value;
        insert(typeid(T), std::shared_ptr<void>(std::move(value)), where);
        return ref;
    }
    template <class T>
    T* find() const {
        return static_cast<T*>(find(typeid(T)));
    }
    template <class T>
    T& get(std::source_location where) const {
        return *static_cast<T*>(get(typeid(T), where));
    }

private:
    void insert(std::type_info const& type, std::shared_ptr<void> value, std::source_location where);
    void* find(std::type_info const& type) const;
    void* get(std::type_info const& type, std::source_location where) const;

    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

class AppBuilder {
public:
    // The builder with the shell's defaults: a fresh bridge key, no facilities, no state, a command
    // handler that handles nothing, no setup step.
    explicit AppBuilder(std::unique_ptr<Backend> backend);
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;

    // Facilities are initialized by build(), in the order added.
    AppBuilder& add_facility(std::unique_ptr<Facility> facility);

    // Registers managed state under T. Registering a type twice is a fatal error naming the type.
    template <class T>
    AppBuilder& manage(std::unique_ptr<T> value, std::source_location where = std::source_location::current()) {
        m_states->add<T>(std::move(value), where);
        return *this;
    }
    template <class T>
    AppBuilder& manage(T value, std::source_location where = std::source_location::current()) {
        m_states->add<T>(std::make_unique<T>(std::move(value)), where);
        return *this;
    }

    AppBuilder& set_command_handler(CommandHandler handler);
    AppBuilder& set_setup(SetupHandler setup);

    // Initializes the facilities in order, then the backend, which creates the event loop. An
    // error carries a diagnostic text; a facility may end the process itself (a second instance).
    Result<std::unique_ptr<App>> build(AppContext context);

private:
    std::unique_ptr<Backend> m_backend;
    std::unique_ptr<StateRegistry> m_states;
    std::vector<std::unique_ptr<Facility>> m_facilities;
    CommandHandler m_command_handler;
    SetupHandler m_setup;
    std::string m_bridge_key;
};

class App {
public:
    ~App();
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    AppContext const& context() const { return m_context; }

    // Managed state by type. An unregistered type is a fatal error naming the type.
    template <class T>
    T& state(std::source_location where = std::source_location::current()) const {
        return m_states->get<T>(where);
    }
    template <class T>
    T* try_state() const {
        return m_states->find<T>();
    }
    template <class T>
    T& manage(std::unique_ptr<T> value, std::source_location where = std::source_location::current()) {
        return m_states->add<T>(std::move(value), where);
    }

    // Windows and webviews by label (nullptr when there is none). Call on the event-loop thread.
    Window* get_window(std::string_view label) const;
    Webview* get_webview(std::string_view label) const;
    std::vector<Window*> windows() const;
    // Creates a window; the facilities see it (on_window_created) before this returns.
    Result<Window*> create_window(WindowAttributes attributes);
    std::vector<Monitor> monitors() const;

    Facility* facility(std::string_view name) const;

    // Application events, delivered synchronously inside emit, on the emitting thread.
    ListenerId listen(std::string name, EventHandler handler);
    void unlisten(ListenerId id);
    void emit(std::string_view name, Json const& payload);
    void emit_text(std::string_view name, std::string payload_json_text);

    // Runs `task` on the event-loop thread, later. Safe from any thread.
    void post(std::function<void()> task);
    // Calls `on_readable` on the event-loop thread whenever `fd` has input.
    Result<void> watch_readable(int fd, std::function<void()> on_readable);
    bool on_loop_thread() const;

    // The longest time an end may take, from its start (a close request of the last window, an end
    // signal, a lost display, exit()) to the end of the process. An end that has not finished by
    // then (an exit event caught in a call that never returns) is ended from another thread: the
    // facilities save what they know (Facility::on_end_overdue), and the process ends with the
    // status that the end asked for.
    static constexpr std::chrono::seconds end_bound{5};

    // Asks the loop to end with `status` (the run-event handler sees ExitRequested first).
    void exit(int status);
    // The system asks the application to end (a termination signal, a logout): every window gets
    // the ordinary close request, as when the system closes it, so the process ends as after a
    // close by the user; with no window left the loop ends at once with status 0.
    void close_by_system();
    // For a backend whose display is gone, from inside a call that cannot return to the loop: the
    // exit event as at the loop's end (the facilities first, so the window state is saved as the
    // window's events left it, then the run-event handler), then the process ends with `status`.
    [[noreturn]] void end_now(int status);

    // Runs the event loop on this thread: the setup step and Ready once the loop is ready, then
    // events until exit. Then the exit event goes to the facilities, then to `handler`, and the
    // process ends with the loop's exit status (0 when the last window was destroyed).
    [[noreturn]] void run(RunEventHandler handler);
    // The same without a loop, for tests on the fake backend: runs the setup step and Ready, then
    // returns. A later exit request delivers the exit event at once; see exit_status().
    void start(RunEventHandler handler);
    std::optional<int> exit_status() const { return m_exit_status; }

    // A command call from a page: the permission check, then the shell's window commands or the
    // application's command handler. Backends call this; tests may call it directly.
    void dispatch(CommandCall call);

    // The secret that the page bridge sends with every message (see bridge.h).
    std::string const& bridge_key() const { return m_bridge_key; }
    Backend& backend() const { return *m_backend; }

private:
    friend class AppBuilder;
    friend class Window;
    App(AppContext context, std::unique_ptr<Backend> backend, std::unique_ptr<StateRegistry> states,
        std::vector<std::unique_ptr<Facility>> facilities, CommandHandler handler, SetupHandler setup,
        std::string bridge_key);

    void on_loop_ready();
    // The end has begun: the facilities hear of it once, and under a running loop the end's bound
    // is set.
    void begin_ending(int status);
    void deliver_exit();
    [[noreturn]] void end_process();
    void window_event(Window& window, WindowEvent const& event);
    void register_webview(Webview& webview);

    enum class Mode { Built, Running, Stepping, Exited };

    AppContext m_context;
    std::unique_ptr<Backend> m_backend;
    std::unique_ptr<StateRegistry> m_states;
    std::vector<std::unique_ptr<Facility>> m_facilities;
    CommandHandler m_command_handler;
    SetupHandler m_setup;
    RunEventHandler m_run_handler;
    std::string m_bridge_key;
    Mode m_mode = Mode::Built;
    std::optional<int> m_exit_status;
    int m_requested_status = 0;
    bool m_exit_requested = false;
    bool m_ending = false;  // begin_ending has run
    std::atomic<int> m_ending_status{0};  // read by the bound's thread

    std::vector<std::unique_ptr<Window>> m_windows;
    std::vector<std::unique_ptr<Window>> m_closed;  // destroyed, dropped later on the loop

    struct Listener {
        ListenerId id;
        std::string name;
        std::shared_ptr<EventHandler> handler;
    };
    mutable std::mutex m_listeners_mutex;
    std::vector<Listener> m_listeners;
    ListenerId m_next_listener = 1;
};

}  // namespace corvane
