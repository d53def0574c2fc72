#pragma once
// The title bar's state on the native side, registered once as managed state behind its mutex.

#include <mutex>

namespace corvane {

struct Chrome {
    bool can_go_back = false;
    bool can_go_forward = false;
    bool page_loading = false;
    bool window_maximized = false;
};

// The managed state: the mutex and the record it guards.
struct ChromeState {
    std::mutex mutex;
    Chrome chrome;
};

}  // namespace corvane
