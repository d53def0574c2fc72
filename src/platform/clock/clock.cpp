#include "platform/clock/clock.h"

#include <new>

namespace corvane {
namespace {

class SystemClock final : public Clock {
public:
    std::int64_t wall_ms() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Clock& system_clock() {
    // Placement in static storage with no destructor: the detached worker may read the clock
    // while the process is already running its exit handlers.
    alignas(SystemClock) static unsigned char storage[sizeof(SystemClock)];
    static SystemClock* clock = new (storage) SystemClock();
    return *clock;
}

}  // namespace corvane
