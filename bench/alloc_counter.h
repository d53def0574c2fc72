#pragma once
// Heap allocations counted by the benchmark binary's own global operator new (alloc_counter.cpp).

#include <cstdint>

#include <benchmark/benchmark.h>

namespace corvane::bench {

// Every operator new of the process so far, in every thread.
std::uint64_t allocation_count();

// Counts the allocations made between construction and report(); report() puts them on the
// benchmark as a per-iteration average ("allocs/iter").
class AllocationScope {
public:
    AllocationScope() : m_start(allocation_count()) {}
    std::uint64_t so_far() const { return allocation_count() - m_start; }
    void report(benchmark::State& state, char const* name = "allocs/iter") const {
        state.counters[name] = benchmark::Counter(static_cast<double>(so_far()), benchmark::Counter::kAvgIterations);
    }

private:
    std::uint64_t m_start;
};

}  // namespace corvane::bench
