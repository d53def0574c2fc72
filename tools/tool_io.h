#pragma once
// What the build-time generators share: failing loudly, and whole-file reading and writing.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace corvane::tools {

// The generator's name in its error lines; each tool sets it first thing in main().
inline char const* tool_name = "tool";

[[noreturn]] inline void die(std::string const& message) {
    std::fprintf(stderr, "%s: %s\n", tool_name, message.c_str());
    std::exit(1);
}

// Whole-file reading through stdio: istreambuf_iterator trips GCC 12's -Wnull-dereference.
inline std::optional<std::string> slurp(std::string const& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string data;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    bool const failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return data;
}

// Replaces `output` only when its text changes, so an unchanged result causes no recompilation.
inline void write_if_changed(std::string const& output, std::string const& text) {
    if (slurp(output) == text) return;
    std::FILE* f = std::fopen(output.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) die("cannot write " + output);
}

}  // namespace corvane::tools
