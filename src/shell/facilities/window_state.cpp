#include "shell/facilities/window_state.h"

#include <algorithm>
#include <limits>
#include <set>

#include "platform/json/json.h"
#include "platform/os/files.h"
#include "platform/os/user_dirs.h"

namespace corvane {
namespace {

constexpr std::string_view member_names[] = {"width",  "height",    "x",       "y",         "prev_x",
                                             "prev_y", "maximized", "visible", "decorated", "fullscreen"};

bool is_member_name(std::string_view key) {
    return std::find(std::begin(member_names), std::end(member_names), key) != std::end(member_names);
}

template <class Int>
std::optional<Int> read_int(Json const& value) {
    // Only JSON integers: 1.5, 1.0 and 1e3 are numbers of another type.
    if (value.is_number_unsigned()) {
        auto const v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
        return static_cast<Int>(v);
    }
    if (value.is_number_integer()) {
        auto const v = value.get<std::int64_t>();
        if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
            return std::nullopt;
        return static_cast<Int>(v);
    }
    return std::nullopt;
}

std::optional<WindowStateEntry> read_entry(Json const& value) {
    if (!value.is_object()) return std::nullopt;
    for (auto name : member_names)
        if (!value.contains(name)) return std::nullopt;
    WindowStateEntry e;
    auto u32 = [&](char const* name, std::uint32_t& out) {
        auto v = read_int<std::uint32_t>(value.at(name));
        if (v) out = *v;
        return v.has_value();
    };
    auto i32 = [&](char const* name, std::int32_t& out) {
        auto v = read_int<std::int32_t>(value.at(name));
        if (v) out = *v;
        return v.has_value();
    };
    auto flag = [&](char const* name, bool& out) {
        Json const& v = value.at(name);
        if (v.is_boolean()) out = v.get<bool>();
        return v.is_boolean();
    };
    if (u32("width", e.width) && u32("height", e.height) && i32("x", e.x) && i32("y", e.y) &&
        i32("prev_x", e.prev_x) && i32("prev_y", e.prev_y) && flag("maximized", e.maximized) &&
        flag("visible", e.visible) && flag("decorated", e.decorated) && flag("fullscreen", e.fullscreen))
        return e;
    return std::nullopt;
}

bool inside(std::int64_t px, std::int64_t py, Rect const& m) {
    return px >= m.x && px < std::int64_t{m.x} + m.width && py >= m.y && py < std::int64_t{m.y} + m.height;
}

}  // namespace

std::string write_window_state(WindowStateCache const& cache) {
    OrderedJson root = OrderedJson::object();
    for (auto const& [label, e] : cache) {
        OrderedJson entry = OrderedJson::object();
        entry["width"] = e.width;
        entry["height"] = e.height;
        entry["x"] = e.x;
        entry["y"] = e.y;
        entry["prev_x"] = e.prev_x;
        entry["prev_y"] = e.prev_y;
        entry["maximized"] = e.maximized;
        entry["visible"] = e.visible;
        entry["decorated"] = e.decorated;
        entry["fullscreen"] = e.fullscreen;
        root[label] = std::move(entry);
    }
    return root.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<WindowStateCache> read_window_state(std::string_view text) {
    // The reader keeps the last of repeated keys; one of the ten members given twice inside an
    // entry makes the file malformed, so repeats are caught while parsing. Only the objects
    // directly inside the top-level object (the entries) are checked, and only for the members of
    // this format: a member it does not know is ignored, repeated or not.
    bool repeated = false;
    std::vector<std::set<std::string>> open_objects;
    Json::parser_callback_t const watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (open_objects.size() == 2 && is_member_name(parsed.get_ref<std::string const&>()) &&
                    !open_objects.back().insert(parsed.get<std::string>()).second)
                    repeated = true;
                break;
            default:
                break;
        }
        return true;
    };
    auto const root = parse_json(text, watch);
    if (!root || repeated || !root->is_object()) return std::nullopt;
    WindowStateCache cache;
    for (auto const& [label, value] : root->items()) {
        auto entry = read_entry(value);
        if (!entry) return std::nullopt;
        cache[label] = *entry;
    }
    return cache;
}

bool entry_on_monitors(WindowStateEntry const& e, std::span<Rect const> monitors) {
    std::int64_t const left = e.x, top = e.y;
    std::int64_t const right = left + e.width, bottom = top + e.height;
    for (auto const& m : monitors) {
        if (inside(left, top, m) || inside(right, top, m) || inside(left, bottom, m) || inside(right, bottom, m))
            return true;
    }
    return false;
}

Result<std::string> window_state_path(std::string_view identifier) {
    auto config = config_home();
    if (!config) return config.error();
    return *config + "/" + std::string(identifier) + "/" + std::string(window_state_file_name);
}

WindowStateCache WindowState::load(std::string const& path) {
    auto text = read_file(path);
    if (!text) return {};
    return read_window_state(*text).value_or(WindowStateCache{});
}

void WindowState::restore(std::string const& label, WindowStateTarget& window) {
    // NOTE: the "restoring lock" is a flag, not a mutex: the hooks run on this same thread, inside
    // the window calls below, and must see it held without blocking on it. The cache's mutex is
    // never held across a window call: one that meets a lost display runs the exit path, whose
    // save takes that mutex, from inside the call.
    m_restoring = true;
    std::optional<WindowStateEntry> saved;
    {
        std::lock_guard lock(m_mutex);
        auto const found = m_cache.find(label);
        if (found != m_cache.end() && found->second != WindowStateEntry{}) saved = found->second;
    }
    if (saved) {
        std::optional<PhysicalPosition> placed;
        [&] {
            auto monitors = window.monitors();
            if (!monitors) return;
            if (entry_on_monitors(*saved, *monitors)) {
                PhysicalPosition const at = saved->maximized ? PhysicalPosition{saved->prev_x, saved->prev_y}
                                                             : PhysicalPosition{saved->x, saved->y};
                if (!window.set_outer_position(at)) return;
                placed = at;
            }
            if (!window.set_inner_size({saved->width, saved->height})) return;
            if (saved->maximized) (void)window.maximize();
        }();
        if (placed) {
            // NOTE: the window stands there now. A window manager answers the maximize after this
            // returns, when the restoring guard is down: its move to the maximized place must find
            // this place as the one before, not the maximized place that the entry held as its
            // position, or the place from before would be lost.
            std::lock_guard lock(m_mutex);
            auto& entry = m_cache[label];
            entry.x = placed->x;
            entry.y = placed->y;
        }
    } else if (auto observed = observe(window); observed.size && observed.position) {
        WindowStateEntry current;
        current.width = observed.size->width;
        current.height = observed.size->height;
        current.x = observed.position->x;
        current.y = observed.position->y;
        current.maximized = observed.maximized;
        std::lock_guard lock(m_mutex);
        m_cache[label] = current;
    }
    {
        std::lock_guard lock(m_mutex);
        m_cache.try_emplace(label);
    }
    m_restoring = false;
}

void WindowState::on_moved(std::string_view label, PhysicalPosition position, WindowStateTarget const& window) {
    if (m_restoring) return;
    auto minimized = window.is_minimized();
    if (minimized && *minimized) return;
    std::lock_guard lock(m_mutex);
    auto const found = m_cache.find(label);
    if (found == m_cache.end()) return;
    found->second.prev_x = found->second.x;
    found->second.prev_y = found->second.y;
    found->second.x = position.x;
    found->second.y = position.y;
}

void WindowState::on_resized(std::string_view label, PhysicalSize size, WindowStateTarget const& window) {
    if (m_restoring) return;
    auto maximized = window.is_maximized();
    if (maximized && *maximized) return;
    auto minimized = window.is_minimized();
    if (minimized && *minimized) return;
    std::lock_guard lock(m_mutex);
    auto const found = m_cache.find(label);
    if (found == m_cache.end()) return;
    found->second.width = size.width;
    found->second.height = size.height;
}

WindowState::Observed WindowState::observe(WindowStateTarget const& window) {
    Observed out;
    auto maximized = window.is_maximized();
    auto minimized = window.is_minimized();
    out.maximized = maximized && *maximized;
    out.minimized = minimized && *minimized;
    if (auto size = window.inner_size(); size && size->width > 0 && size->height > 0) out.size = *size;
    // A window that has no place yet (not placed by the window manager) fails this: the entry
    // keeps the place it has.
    if (auto position = window.outer_position()) out.position = *position;
    return out;
}

void WindowState::refresh(WindowStateEntry& entry, Observed const& observed) {
    entry.maximized = observed.maximized;
    if (observed.maximized || observed.minimized) return;
    if (observed.size) {
        entry.width = observed.size->width;
        entry.height = observed.size->height;
    }
    if (observed.position) {
        entry.x = observed.position->x;
        entry.y = observed.position->y;
    }
}

void WindowState::on_close_requested(std::string_view label, WindowStateTarget const& window) {
    Observed const observed = observe(window);  // no lock held: see restore
    std::lock_guard lock(m_mutex);
    auto const found = m_cache.find(label);
    if (found != m_cache.end()) refresh(found->second, observed);
}

Result<void> WindowState::save(std::string const& path,
                               std::function<WindowStateTarget const*(std::string_view label)> const& refreshable) {
    std::vector<std::pair<std::string, Observed>> observed;
    if (refreshable) {
        std::vector<std::string> labels;
        {
            std::lock_guard lock(m_mutex);
            for (auto const& entry : m_cache) labels.push_back(entry.first);
        }
        for (auto const& label : labels)
            if (auto const* window = refreshable(label)) observed.emplace_back(label, observe(*window));
    }
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        for (auto const& [label, seen] : observed)
            if (auto found = m_cache.find(label); found != m_cache.end()) refresh(found->second, seen);
        text = write_window_state(m_cache);
    }
    // One writer at a time: the exit path and, when that is overdue, the thread that ends the
    // process in its place (write_known).
    std::lock_guard writing(m_write_mutex);
    return write_text(path, text);
}

Result<void> WindowState::write_known(std::string const& path) {
    std::unique_lock writing(m_write_mutex, std::try_to_lock);
    if (!writing.owns_lock()) return Error{"the window state is being written"};
    std::string text;
    {
        std::unique_lock lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock()) return Error{"the window state is in use"};
        text = write_window_state(m_cache);
    }
    return write_text(path, text);
}

Result<void> WindowState::write_text(std::string const& path, std::string const& text) {
    std::size_t const slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (auto made = make_dirs(path.substr(0, slash)); !made) return made;
    }
    return write_file_atomic(path, text, 0644);
}

WindowStateCache WindowState::cache() const {
    std::lock_guard lock(m_mutex);
    return m_cache;
}

}  // namespace corvane
