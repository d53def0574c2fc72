// The event-loop side of the presence: `update_presence` for a report that changes the activity
// and for the steady once-a-second report of a song that keeps playing, and the text helpers that
// build the activity's texts.

#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "platform/clock/clock.h"
#include "presence/presence.h"
#include "presence/text.h"

namespace corvane {
namespace {

constexpr std::int64_t t0_ms = 1'700'000'100'500;

Update song(std::string title, std::string artist, std::string url, double position) {
    return Update{
        .state = "playing",
        .title = std::move(title),
        .artist = std::move(artist),
        .album = "Loopback Sessions",
        .artwork = "https://localhost:8443/brand/icon-512.png",
        .position = position,
        .duration = 200,
        .url = std::move(url),
    };
}

Update const song_a = song("Night Drive", "Mira", "https://localhost:8443/song/1", 12);
Update const song_b = song("Second Wind", "Nadia Placeholder", "https://localhost:8443/song/2", 3);

// Every call switches between two songs: the slot changes, the worker is woken and the title bar
// gets a new summary each time.
void bench_update_changed(benchmark::State& state) {
    ManualClock clock(t0_ms);
    Presence presence(std::make_shared<PresenceShared>(), clock);
    if (!update_presence(presence, song_a) || !update_presence(presence, song_b)) {
        return state.SkipWithError("a changed update did not give a new summary");
    }
    bench::AllocationScope allocs;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        auto summary = update_presence(presence, flip ? song_a : song_b);
        benchmark::DoNotOptimize(summary);
    }
    allocs.report(state);
}

// The song keeps playing: position and clock move on together, so the activity (its start is
// now - position) and the summary stay the same and nothing is woken.
void bench_update_unchanged(benchmark::State& state) {
    ManualClock clock(t0_ms);
    Presence presence(std::make_shared<PresenceShared>(), clock);
    Update update = song_a;
    update_presence(presence, update);
    clock.set_wall_ms(t0_ms + 1000);
    update.position = song_a.position + 1;
    if (update_presence(presence, update)) return state.SkipWithError("an unchanged update gave a new summary");
    std::optional<WantedActivity> const before = presence.shared->slot.wanted;

    bench::AllocationScope allocs;
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 100;  // back to the same point now and then, so the position stays in the song
        clock.set_wall_ms(t0_ms + step * 1000);
        update.position = song_a.position + step;
        auto summary = update_presence(presence, update);
        benchmark::DoNotOptimize(summary);
    }
    allocs.report(state);
    if (!wanted_activity_eq(presence.shared->slot.wanted, before)) state.SkipWithError("the activity changed");
}

// The reference: the copy of the report that every call above makes.
void bench_reference_update_copy(benchmark::State& state) {
    for (auto _ : state) {
        Update copy = song_a;
        benchmark::DoNotOptimize(copy);
    }
}

struct TextCase {
    char const* name;
    std::string text;
};

std::string repeat(std::string_view unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

TextCase const text_cases[] = {
    {"empty", ""},
    {"one_char", "a"},
    {"short_ascii", "Night Drive"},
    {"padded", " \t Night Drive\u3000\u00A0"},
    {"ascii_200", repeat("abcdefghij", 20)},
    {"cjk_200", repeat("\u591C", 200)},
    {"emoji_150", repeat("\U0001F3B5", 150)},
};

void bench_cut_text(benchmark::State& state, TextCase const& c) {
    bench::AllocationScope allocs;
    for (auto _ : state) {
        std::string out = cut_text(c.text, 128);
        benchmark::DoNotOptimize(out);
    }
    allocs.report(state);
}

void bench_activity_text(benchmark::State& state, TextCase const& c) {
    bench::AllocationScope allocs;
    for (auto _ : state) {
        std::string out = activity_text(c.text);
        benchmark::DoNotOptimize(out);
    }
    allocs.report(state);
}

bool register_all() {
    benchmark::RegisterBenchmark("update_presence/changed", bench_update_changed);
    benchmark::RegisterBenchmark("update_presence/unchanged", bench_update_unchanged);
    benchmark::RegisterBenchmark("reference/update_copy", bench_reference_update_copy);
    for (TextCase const& c : text_cases) {
        benchmark::RegisterBenchmark((std::string("cut_text/") + c.name).c_str(), bench_cut_text, c);
    }
    for (TextCase const& c : text_cases) {
        benchmark::RegisterBenchmark((std::string("activity_text/") + c.name).c_str(), bench_activity_text, c);
    }
    return true;
}

[[maybe_unused]] bool const registered = register_all();

}  // namespace
}  // namespace corvane
