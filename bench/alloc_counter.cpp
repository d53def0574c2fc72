// Replaces the global allocation functions of the benchmark binary so that a benchmark can count
// how often the code under measurement reaches the heap. Every form forwards to malloc/free; the
// counter is one relaxed atomic, cheap next to the allocation it counts.

#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Incremented before each heap request, so it counts attempts, including ones that fail. Frees
// never lower it. Relaxed order is enough because readers only need the total, and nothing else is
// published through it.
std::atomic<std::uint64_t> g_allocations{0};

// Serves all four unaligned forms of operator new. A zero-byte request asks malloc for one byte,
// so the throwing forms do not mistake a possibly null malloc(0) for a failure.
void* counted_alloc(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

void* counted_aligned_alloc(std::size_t size, std::align_val_t align) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    auto const a = static_cast<std::size_t>(align);
    // For example, size 10 and alignment 16 give (10 + 15) / 16 * 16 = 16, and size 33 gives 48.
    std::size_t const rounded = (size + a - 1) / a * a;  // aligned_alloc wants a multiple
    // Only a zero size rounds to 0. It then takes one alignment unit, so even an empty request
    // gets a real block.
    return std::aligned_alloc(a, rounded == 0 ? a : rounded);
}

}  // namespace

namespace corvane::bench {

std::uint64_t allocation_count() {
    // A snapshot: allocations that other threads are making at the same moment may or may not be
    // in it.
    return g_allocations.load(std::memory_order_relaxed);
}

}  // namespace corvane::bench

// The throwing forms turn a null from the helpers into std::bad_alloc. The nothrow forms below
// hand the null back to the caller.
void* operator new(std::size_t size) {
    if (void* p = counted_alloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted_alloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = counted_aligned_alloc(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
    if (void* p = counted_aligned_alloc(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align, std::nothrow_t const&) noexcept {
    return counted_aligned_alloc(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, std::nothrow_t const&) noexcept {
    return counted_aligned_alloc(size, align);
}

// Every delete form, aligned or sized, goes to free: both malloc and aligned_alloc blocks are
// released that way. The size and alignment arguments are ignored, and nothing here changes the
// counter.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, std::nothrow_t const&) noexcept { std::free(p); }
