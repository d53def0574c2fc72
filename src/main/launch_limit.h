#pragma once
// How often the site's pages may start the default handler (the browser, the mail client).

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/clock/clock.h"

namespace corvane {

struct Gesture;

// Once per press of the user: a request with the engine's gesture flag launches unless a launch
// already followed the same press. The engine lends a click's gesture to everything the page does
// for about a second after it, a burst of window.open included; the press count keeps that to one
// browser.
//
// Without a gesture, once a second (when no launch at all came in the last LAUNCH_SPACING) and at
// most LAUNCHES_PER_WINDOW times in any LAUNCH_WINDOW. A site opens a link without a press only
// after some work that outlasted the press's gesture (a link that a slow answer gives, say): that
// is a few times in a session, never a stream, while a page's timer opening a link every 1.1 s
// would otherwise start a browser over fifty times a minute. Five a minute leaves the first case
// whole (a handful of links handed over in a row, a refused redirect and its page) and takes the
// second down to a nuisance that the user can end by leaving the page.
inline constexpr std::chrono::seconds LAUNCH_SPACING{1};
inline constexpr std::chrono::seconds LAUNCH_WINDOW{60};
inline constexpr std::size_t LAUNCHES_PER_WINDOW = 5;

struct LaunchHistory {
    std::optional<MonoTime> last;                  // the last launch, with a gesture or without
    std::optional<std::uint64_t> last_press;       // the press that the last gesture launch followed
    bool dropped = false;                          // a request was dropped since `last`
    // The last launches without a gesture, oldest first; empty slots at the front.
    std::array<std::optional<MonoTime>, LAUNCHES_PER_WINDOW> without_gesture{};
};

// Drop: the request goes nowhere; FirstDrop: the same, for the first request dropped since the
// last launch, which is the one logged.
enum class LaunchVerdict { Launch, Drop, FirstDrop };

// The verdict for a request at `now`, recorded in `history`.
LaunchVerdict admit_launch(LaunchHistory& history, Gesture gesture, MonoTime now);

// The managed state of the limit, registered by setup_app. The clock may be replaced before the
// site makes its first request (component tests hold it still).
struct ExternalLaunches {
    std::mutex mutex;
    LaunchHistory history;
    Clock const* clock = &system_clock();
};

}  // namespace corvane
