#pragma once
// The Windows forms of the single-instance hand-over and the URL-scheme registration, as pure
// functions. The Linux build sends the same hand-over bytes over its own transport, and the table
// of registry values is what the Windows build writes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// WM_COPYDATA and the two `dwData` forms of the hand-over payload.
inline constexpr std::uint32_t wm_copydata = 0x004A;
inline constexpr std::uint64_t copydata_nul_separated = 1543;  // 0x607: fields separated by NUL
inline constexpr std::uint64_t copydata_bar_separated = 1542;  // 0x606: fields separated by '|'

// The names of the single-instance objects, each the identifier followed by a fixed suffix. The
// Linux build names its lock file after the mutex and its socket after the window class.
struct SingleInstanceNames {
    std::string mutex;         // identifier + "-sim"
    std::string window_class;  // identifier + "-sic"
    std::string window_title;  // identifier + "-siw"
};
SingleInstanceNames single_instance_names(std::string_view identifier);

// The form-1543 payload: the working directory, then for each argument (the program path first)
// one NUL byte and the argument; no terminating NUL. Invalid UTF-8 in any text is written as U+FFFD.
std::string encode_copydata_payload(std::string_view cwd, std::span<std::string const> args);

// What a hand-over carries.
struct HandOver {
    std::vector<std::string> args;  // the program path first
    std::string cwd;
    friend bool operator==(HandOver const&, HandOver const&) = default;
};

// Reads a payload of form 1543 or 1542 (invalid UTF-8 repaired with U+FFFD, never refused). The
// first field is the working directory and every later field, empty ones included, one argument;
// text without a separator is all working directory. Nothing for any other `dw_data`.
std::optional<HandOver> decode_copydata_payload(std::uint64_t dw_data, std::string_view bytes);

// UTF-16 to UTF-8, each unpaired surrogate written as U+FFFD: how the Windows build turns its
// wide-character working directory and arguments into payload text.
std::string utf8_from_utf16(std::u16string_view text);

// One value of the URL-scheme registration under HKEY_CURRENT_USER; every value is REG_SZ.
struct RegistryValue {
    std::string key;   // "Software\Classes\corvane", ...
    std::string name;  // empty for the key's default value
    std::string data;
    friend bool operator==(RegistryValue const&, RegistryValue const&) = default;
};

// The keys are created when missing and opened with this access (KEY_READ | KEY_WRITE).
inline constexpr std::uint32_t registry_key_access = 0x2001F;

// The values to write, in order, for `scheme`; `exe_path` as the running executable reports it
// (a verbatim "\\?\" prefix is dropped here when the path is valid without it).
std::vector<RegistryValue> url_scheme_registry_values(std::string_view scheme, std::string_view identifier,
                                                      std::string_view exe_path);

// Drops the verbatim prefix ("\\?\C:\x" to "C:\x", "\\?\UNC\server\share\x" to "\\server\share\x")
// when the shorter path means the same file to the ordinary path rules: no reserved device name,
// no component ending in '.' or ' ', no "." or ".." component, no character those rules forbid,
// and shorter than MAX_PATH. Any other path is returned as given.
std::string without_verbatim_prefix(std::string_view path);

}  // namespace corvane
