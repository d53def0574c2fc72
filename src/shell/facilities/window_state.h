#pragma once
// The window-state facility: size, position and maximized state of each window, kept in the file
// ".window-state.json" between runs. Loaded when the application is built, applied when a window is
// created, kept up to date by the window's move and resize events, and written at exit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "shell/types.h"  // value types only: the shell adapts its windows to this facility

namespace corvane {

inline constexpr std::string_view window_state_file_name = ".window-state.json";

// One window's saved state, in physical pixels.
struct WindowStateEntry {
    std::uint32_t width = 0;  // inner size
    std::uint32_t height = 0;
    std::int32_t x = 0;  // outer position, virtual-screen coordinates
    std::int32_t y = 0;
    std::int32_t prev_x = 0;  // the position before the last move: the one before maximizing
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;  // the last three are not tracked: carried through as read
    bool decorated = true;
    bool fullscreen = false;
    friend bool operator==(WindowStateEntry const&, WindowStateEntry const&) = default;
};

// Window label to state.
using WindowStateCache = std::map<std::string, WindowStateEntry, std::less<>>;

// The file's text: one object of labels, each entry's ten members in order, two-space indentation,
// no newline after the final brace.
std::string write_window_state(WindowStateCache const& cache);
// Reads the file's text strictly: every entry has all ten members once each, of the right JSON type
// and range (other members are ignored). Anything else makes the whole text unusable: nothing.
std::optional<WindowStateCache> read_window_state(std::string_view text);

// Whether any corner of the entry's rectangle lies on one of the monitors (left and top edges
// included, right and bottom excluded): the test for applying a saved position.
bool entry_on_monitors(WindowStateEntry const& entry, std::span<Rect const> monitors);

// What the facility asks of a window, in physical pixels: the shell's Window answers each of these
// under the same name. A failing query or change is an error value.
class WindowStateTarget {
public:
    virtual ~WindowStateTarget() = default;
    virtual Result<PhysicalSize> inner_size() const = 0;
    virtual Result<PhysicalPosition> outer_position() const = 0;
    virtual Result<bool> is_maximized() const = 0;
    virtual Result<bool> is_minimized() const = 0;
    // The rectangles of the current monitors, physical pixels in virtual-screen coordinates.
    virtual Result<std::vector<Rect>> monitors() const = 0;
    virtual Result<void> set_outer_position(PhysicalPosition position) = 0;
    virtual Result<void> set_inner_size(PhysicalSize size) = 0;
    virtual Result<void> maximize() = 0;
};

// $XDG_CONFIG_HOME/<identifier>/.window-state.json.
Result<std::string> window_state_path(std::string_view identifier);

class WindowState {
public:
    explicit WindowState(WindowStateCache cache = {}) : m_cache(std::move(cache)) {}
    // The cache from the file at `path`; an empty one when the file is missing, unreadable or
    // malformed (nothing is reported).
    static WindowStateCache load(std::string const& path);

    // When a window is created, before it is shown: applies its saved entry (position when a corner
    // lies on a monitor, then size, then maximized), or records its current state when it has none.
    // A failing window call ends this early. Afterwards the cache has an entry for `label`; attach
    // the three hooks below to the window's events.
    void restore(std::string const& label, WindowStateTarget& window);

    // Event hooks. A move while minimized and a resize while maximized or minimized are skipped, as
    // is any event that arrives while a restore is being applied.
    void on_moved(std::string_view label, PhysicalPosition position, WindowStateTarget const& window);
    void on_resized(std::string_view label, PhysicalSize size, WindowStateTarget const& window);
    void on_close_requested(std::string_view label, WindowStateTarget const& window);

    // At exit: refreshes the entries of windows that `refreshable` returns (a window that holds just
    // one webview of its own label; nullptr for others), then writes the whole cache to `path`,
    // creating its folder. The caller drops the error: a failed save is not reported.
    Result<void> save(std::string const& path,
                      std::function<WindowStateTarget const*(std::string_view label)> const& refreshable = {});

    // When the exit is overdue, from another thread than the loop's: writes the cache as it stands,
    // without asking any window, and without waiting: it fails when the loop's thread holds the
    // cache or is writing the file itself.
    Result<void> write_known(std::string const& path);

    WindowStateCache cache() const;

private:
    // What a window tells of itself at a close request; a failing query leaves its part out.
    struct Observed {
        bool maximized = false;
        bool minimized = false;
        std::optional<PhysicalSize> size;
        std::optional<PhysicalPosition> position;
    };
    // Window calls only, made with no lock held.
    static Observed observe(WindowStateTarget const& window);
    // Refreshes an entry from what its window told, as at a close request.
    static void refresh(WindowStateEntry& entry, Observed const& observed);
    static Result<void> write_text(std::string const& path, std::string const& text);

    mutable std::mutex m_mutex;  // guards m_cache; never held across a window call
    std::mutex m_write_mutex;    // held while the file is written
    WindowStateCache m_cache;
    // Set while a saved state is being applied: the window's own events then leave the cache alone.
    std::atomic<bool> m_restoring{false};
};

}  // namespace corvane
