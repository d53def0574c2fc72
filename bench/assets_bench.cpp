// The embedded asset table of the title-bar page: a hit, the longest path, a miss. The look-up must
// not touch the heap; each benchmark checks that before it measures and counts allocations while
// it measures. A hash map keyed by std::string is measured beside it as the reference.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "main/context.h"

namespace corvane {
namespace {

Assets const& assets() {
    static std::unique_ptr<Assets const> const table = embedded_assets();
    return *table;
}

// Fails the benchmark when a look-up allocates or answers with anything but the table's own entry.
bool check_in_place(benchmark::State& state, std::string_view path, bool expect_hit) {
    Assets const& table = assets();
    AssetEntry const* found = nullptr;
    bench::AllocationScope probe;
    for (int i = 0; i < 1000; ++i) {
        found = table.get(path);
        benchmark::DoNotOptimize(found);
    }
    if (probe.so_far() != 0) {
        state.SkipWithError(("Assets::get allocated " + std::to_string(probe.so_far()) + " times in 1000 look-ups").c_str());
        return false;
    }
    if ((found != nullptr) != expect_hit) {
        state.SkipWithError(expect_hit ? "the path is not in the table" : "a missing path was found");
        return false;
    }
    if (found) {
        bool in_table = false;
        for (AssetEntry const& e : table.all()) in_table = in_table || (&e == found && e.bytes.data() == found->bytes.data());
        if (!in_table) {
            state.SkipWithError("Assets::get answered with a copy instead of the table's entry");
            return false;
        }
    }
    return true;
}

void bench_asset_get(benchmark::State& state, std::string_view path, bool expect_hit) {
    if (!check_in_place(state, path, expect_hit)) return;
    Assets const& table = assets();
    bench::AllocationScope allocs;
    for (auto _ : state) {
        benchmark::DoNotOptimize(path);
        AssetEntry const* found = table.get(path);
        benchmark::DoNotOptimize(found);
    }
    allocs.report(state);
    state.counters["bytes_served"] = static_cast<double>(expect_hit ? table.get(path)->bytes.size() : 0);
}

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The reference: the same entries in a std::unordered_map with heterogeneous look-up.
void bench_reference_map(benchmark::State& state, std::string_view path) {
    std::unordered_map<std::string, AssetEntry const*, StringHash, std::equal_to<>> map;
    for (AssetEntry const& e : assets().all()) map.emplace(std::string(e.path), &e);
    for (auto _ : state) {
        benchmark::DoNotOptimize(path);
        auto it = map.find(path);
        AssetEntry const* found = it == map.end() ? nullptr : it->second;
        benchmark::DoNotOptimize(found);
    }
}

bool register_all() {
    benchmark::RegisterBenchmark("assets_get/index.html", bench_asset_get, "/index.html", true);
    benchmark::RegisterBenchmark("assets_get/fonts_woff2", bench_asset_get, "/fonts/geist-latin.woff2", true);
    benchmark::RegisterBenchmark("assets_get/missing", bench_asset_get, "/missing.html", false);
    benchmark::RegisterBenchmark("reference/unordered_map_get/index.html", bench_reference_map, "/index.html");
    return true;
}

[[maybe_unused]] bool const registered = register_all();

}  // namespace
}  // namespace corvane
