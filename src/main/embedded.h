#pragma once
// Data written into the executable at build time by the generators under tools/: the asset table
// of the title-bar page, the permission rows compiled from capabilities/, and the window icon.

#include <cstdint>
#include <span>
#include <string_view>

#include "shell/acl.h"
#include "shell/context.h"

namespace corvane {

// The perfect hash of the asset table: 64-bit FNV-1a started from a basis mixed with `seed`, with
// the high half folded into the low bits that pick the slot. The build searches for a seed under
// which every path takes a slot of its own; shared by the generator and the look-up.
constexpr std::uint64_t asset_path_hash(std::uint64_t seed, std::string_view path) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
    for (char c : path) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h ^ (h >> 32);
}

struct PageCspHashes {
    std::string_view page;
    std::span<std::string_view const> hashes;
};

struct EmbeddedAssetTable {
    std::uint64_t seed = 0;
    // A power-of-two number of slots, each the index of its entry or -1.
    std::span<std::int8_t const> slots;
    std::span<AssetEntry const> entries;  // in the order the build was given them
    std::span<std::string_view const> global_hashes;
    std::span<PageCspHashes const> page_hashes;
};

// One hash, one slot, one comparison; nothing is allocated or copied.
constexpr AssetEntry const* find_embedded_asset(EmbeddedAssetTable const& table, std::string_view path) {
    std::int8_t const index = table.slots[asset_path_hash(table.seed, path) & (table.slots.size() - 1)];
    if (index < 0) return nullptr;
    AssetEntry const& entry = table.entries[static_cast<std::size_t>(index)];
    return entry.path == path ? &entry : nullptr;
}

// Written by tools/embed_assets.cpp.
EmbeddedAssetTable const& embedded_asset_table();

// Written by tools/compile_capabilities.cpp from capabilities/*.json.
std::span<AclRow const> compiled_acl_rows();

// Written by tools/embed_icon.cpp: the window icon as RGBA rows, top row first.
struct EmbeddedIcon {
    std::uint32_t width = 0, height = 0;
    std::span<std::uint8_t const> rgba;
};
EmbeddedIcon embedded_window_icon();

}  // namespace corvane
