#pragma once
// What a fuzz target does when a property fails: it names the property and the fault on standard
// error and aborts, which both libFuzzer and the corpus replay report as a crash with the input.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::fuzz {

[[noreturn]] inline void fail(std::string_view what) {
    std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

inline void check(bool holds, std::string_view what) {
    if (!holds) fail(what);
}

inline void check(std::optional<std::string> const& fault) {
    if (fault) fail(*fault);
}

}  // namespace corvane::fuzz
