// Build-time generator of the embedded asset table.
//
//   embed_assets <output.cpp> <path>=<file> [<path>=<file> ...]
//
// Reads each file and writes a C++ source that holds the bytes as constant arrays (read-only data,
// served in place), the entries in the order given, a perfect-hash slot table over the paths, and
// the content-security hashes: the global list with the SHA-256 hash of every script, and an empty
// list for every HTML page (the pages carry no inline script or style). The output is rewritten
// only when its text changes, so an unchanged table causes no recompilation.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "main/embedded.h"
#include "platform/crypto/crypto.h"

#include "tool_io.h"

using corvane::tools::die;
using corvane::tools::slurp;
using corvane::tools::write_if_changed;

namespace {

struct Input {
    std::string path;
    std::string file;
    std::vector<std::uint8_t> bytes;
    std::string content_type;
};


bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string content_type_for(std::string_view path) {
    if (ends_with(path, ".html")) return "text/html; charset=utf-8";
    if (ends_with(path, ".js")) return "text/javascript; charset=utf-8";
    if (ends_with(path, ".css")) return "text/css; charset=utf-8";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    if (ends_with(path, ".woff2")) return "font/woff2";
    die("no content type known for " + std::string(path));
}

// RFC 4648 section 4, with '=' padding: the form a CSP hash source takes.
std::string base64_standard(corvane::Sha256Digest const& digest) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= digest.size(); i += 3) {
        std::uint32_t const v = (std::uint32_t{digest[i]} << 16) | (std::uint32_t{digest[i + 1]} << 8) | digest[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    std::size_t const left = digest.size() - i;
    if (left > 0) {
        std::uint32_t v = std::uint32_t{digest[i]} << 16;
        if (left == 2) v |= std::uint32_t{digest[i + 1]} << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += left == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::uint8_t> read_file(std::string const& file) {
    auto const data = slurp(file);
    if (!data) die("cannot read " + file);
    return {data->begin(), data->end()};
}

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The smallest table, then the first seed, under which every path has a slot of its own.
std::pair<std::uint64_t, std::vector<std::int8_t>> find_perfect_hash(std::vector<Input> const& inputs) {
    std::size_t size = 1;
    while (size < inputs.size()) size *= 2;
    for (; size <= 64; size *= 2) {
        for (std::uint64_t seed = 0; seed < 1'000'000; ++seed) {
            std::vector<std::int8_t> slots(size, -1);
            bool clash = false;
            for (std::size_t i = 0; i < inputs.size() && !clash; ++i) {
                auto& slot = slots[corvane::asset_path_hash(seed, inputs[i].path) & (size - 1)];
                clash = slot >= 0;
                slot = static_cast<std::int8_t>(i);
            }
            if (!clash) return {seed, slots};
        }
    }
    die("no perfect hash found");
}

}  // namespace

int main(int argc, char** argv) {
    corvane::tools::tool_name = "embed_assets";
    if (argc < 3) die("usage: embed_assets <output.cpp> <path>=<file> ...");
    std::string const output = argv[1];

    std::vector<Input> inputs;
    std::set<std::string> seen;
    for (int i = 2; i < argc; ++i) {
        std::string_view const arg = argv[i];
        auto const eq = arg.find('=');
        if (eq == std::string_view::npos) die("expected <path>=<file>, got " + std::string(arg));
        Input in;
        in.path = std::string(arg.substr(0, eq));
        in.file = std::string(arg.substr(eq + 1));
        if (!in.path.starts_with('/')) die("asset path must begin with '/': " + in.path);
        if (!seen.insert(in.path).second) die("asset path given twice: " + in.path);
        in.bytes = read_file(in.file);
        in.content_type = content_type_for(in.path);
        inputs.push_back(std::move(in));
    }
    if (inputs.size() > 64) die("too many assets for the slot table");

    auto const [seed, slots] = find_perfect_hash(inputs);

    std::ostringstream out;
    out << "// Generated at build time by tools/embed_assets.cpp; do not edit.\n"
        << "#include \"main/embedded.h\"\n\n"
        << "namespace corvane {\nnamespace {\n\n";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].bytes.empty()) continue;
        out << "// " << inputs[i].path << ", " << inputs[i].bytes.size() << " bytes\n"
            << "alignas(16) constexpr std::uint8_t k_bytes_" << i << "[] = {";
        for (std::size_t k = 0; k < inputs[i].bytes.size(); ++k) {
            if (k % 24 == 0) out << "\n   ";
            out << ' ' << static_cast<unsigned>(inputs[i].bytes[k]) << ',';
        }
        out << "\n};\n\n";
    }
    out << "constexpr AssetEntry k_entries[] = {\n";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        out << "    {" << cpp_string(inputs[i].path) << ", ";
        if (inputs[i].bytes.empty()) {
            out << "{}";
        } else {
            out << "k_bytes_" << i;
        }
        out << ", " << cpp_string(inputs[i].content_type) << "},\n";
    }
    out << "};\n\nconstexpr std::int8_t k_slots[] = {";
    for (std::size_t i = 0; i < slots.size(); ++i) out << (i ? ", " : "") << int{slots[i]};
    out << "};\n\n";

    std::vector<std::string> global_hashes;
    for (auto const& in : inputs) {
        if (!ends_with(in.path, ".js")) continue;
        global_hashes.push_back("'sha256-" + base64_standard(corvane::sha256(std::span(in.bytes))) + "'");
    }
    if (!global_hashes.empty()) {
        out << "constexpr std::string_view k_global_hashes[] = {\n";
        for (auto const& h : global_hashes) out << "    " << cpp_string(h) << ",\n";
        out << "};\n\n";
    }
    std::vector<std::string> pages;
    for (auto const& in : inputs) {
        if (ends_with(in.path, ".html")) pages.push_back(in.path);
    }
    if (!pages.empty()) {
        out << "constexpr PageCspHashes k_page_hashes[] = {\n";
        for (auto const& page : pages) out << "    {" << cpp_string(page) << ", {}},\n";
        out << "};\n\n";
    }
    out << "constexpr EmbeddedAssetTable k_table{\n"
        << "    " << seed << "ull, k_slots, k_entries, "
        << (global_hashes.empty() ? "{}" : "k_global_hashes") << ", " << (pages.empty() ? "{}" : "k_page_hashes")
        << "};\n\n"
        << "static_assert(find_embedded_asset(k_table, " << cpp_string(inputs.front().path)
        << ") == &k_entries[0]);\n\n"
        << "}  // namespace\n\n"
        << "EmbeddedAssetTable const& embedded_asset_table() { return k_table; }\n\n"
        << "}  // namespace corvane\n";

    write_if_changed(output, out.str());
    return 0;
}
