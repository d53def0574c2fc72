#pragma once
// The wall clock and the monotonic clock, behind one small interface so that timing logic can be
// driven by a test without waiting.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace corvane {

using MonoTime = std::chrono::steady_clock::time_point;
using MonoDuration = std::chrono::steady_clock::duration;

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01T00:00:00Z.
    virtual std::int64_t wall_ms() const = 0;
    virtual MonoTime monotonic() const = 0;
};

// The process's real clocks. Never destroyed, so it stays usable from any thread at process end.
Clock& system_clock();

// A clock that moves only when told; thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t wall_ms = 0, MonoTime mono = MonoTime{}) : m_wall(wall_ms), m_mono(mono.time_since_epoch().count()) {}

    std::int64_t wall_ms() const override { return m_wall.load(); }
    MonoTime monotonic() const override { return MonoTime{MonoDuration{m_mono.load()}}; }

    void set_wall_ms(std::int64_t ms) { m_wall.store(ms); }
    // Moves both clocks forward together.
    void advance(MonoDuration d) {
        m_mono.fetch_add(d.count());
        m_wall.fetch_add(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }

private:
    std::atomic<std::int64_t> m_wall;
    std::atomic<MonoDuration::rep> m_mono;
};

}  // namespace corvane
