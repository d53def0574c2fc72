#include "main/launch_limit.h"

#include <algorithm>
#include <utility>

#include "shell/webview.h"

namespace corvane {

LaunchVerdict admit_launch(LaunchHistory& history, Gesture gesture, MonoTime now) {
    auto& window = history.without_gesture;
    bool const held = gesture.user ? history.last_press == gesture.presses
                                   : (history.last && now - *history.last < LAUNCH_SPACING) ||
                                         (window.front() && now - *window.front() < LAUNCH_WINDOW);
    if (held) return std::exchange(history.dropped, true) ? LaunchVerdict::Drop : LaunchVerdict::FirstDrop;
    history.last = now;
    if (gesture.user) {
        history.last_press = gesture.presses;
    } else {
        std::shift_left(window.begin(), window.end(), 1);
        window.back() = now;
    }
    history.dropped = false;
    return LaunchVerdict::Launch;
}

}  // namespace corvane
