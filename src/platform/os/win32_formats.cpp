#include "platform/os/win32_formats.h"

#include <algorithm>
#include <array>

#include "platform/url/url.h"

namespace corvane {

SingleInstanceNames single_instance_names(std::string_view identifier) {
    std::string const id(identifier);
    return {id + "-sim", id + "-sic", id + "-siw"};
}

std::string encode_copydata_payload(std::string_view cwd, std::span<std::string const> args) {
    std::string payload = utf8_repair(cwd);
    for (auto const& arg : args) {
        payload.push_back('\0');
        payload += utf8_repair(arg);
    }
    return payload;
}

std::optional<HandOver> decode_copydata_payload(std::uint64_t dw_data, std::string_view bytes) {
    char separator = '\0';
    if (dw_data == copydata_bar_separated) {
        separator = '|';
        bytes = bytes.substr(0, bytes.find('\0'));  // the older form ends at its first NUL
    } else if (dw_data != copydata_nul_separated) {
        return std::nullopt;
    }
    // Repairing first is safe: U+FFFD never stands in for an ASCII separator byte.
    std::string const text = utf8_repair(bytes);
    HandOver out;
    std::size_t const first = text.find(separator);
    out.cwd = text.substr(0, first);
    if (first == std::string::npos) return out;
    std::size_t start = first + 1;
    for (;;) {
        std::size_t const end = text.find(separator, start);
        out.args.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    auto put = [&out](char32_t c) { append_utf8(out, c); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t const unit = text[i];
        bool const high = unit >= 0xD800 && unit <= 0xDBFF;
        bool const low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            put(0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else if (high || low) {
            put(0xFFFD);
        } else {
            put(unit);
        }
    }
    return out;
}

std::vector<RegistryValue> url_scheme_registry_values(std::string_view scheme, std::string_view identifier,
                                                      std::string_view exe_path) {
    std::string const key = "Software\\Classes\\" + std::string(scheme);
    std::string const exe = without_verbatim_prefix(exe_path);
    return {
        {key, "", "URL:" + std::string(identifier) + " protocol"},
        {key, "URL Protocol", ""},
        {key + "\\DefaultIcon", "", exe + ",0"},
        {key + "\\shell\\open\\command", "", "\"" + exe + "\" \"%1\""},
    };
}

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A device name that the ordinary path rules resolve to a device wherever it appears, with or
// without an extension ("NUL", "com1.txt").
bool is_reserved_name(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper;
    for (char c : base) upper.push_back(ascii_upper(c));
    static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(plain.begin(), plain.end(), upper) != plain.end()) return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

bool is_ordinary_component(std::string_view component) {
    if (component.empty() || component == "." || component == "..") return false;
    if (component.back() == '.' || component.back() == ' ') return false;  // the ordinary rules trim these
    for (char c : component) {
        auto const u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string_view("<>:\"/|?*").find(c) != std::string_view::npos) return false;
    }
    return !is_reserved_name(component);
}

// Every backslash-separated component of `rest` is ordinary.
bool all_ordinary(std::string_view rest) {
    for (;;) {
        std::size_t const end = rest.find('\\');
        if (!is_ordinary_component(rest.substr(0, end))) return false;
        if (end == std::string_view::npos) return true;
        rest.remove_prefix(end + 1);
    }
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string without_verbatim_prefix(std::string_view path) {
    constexpr std::size_t max_path = 260;  // MAX_PATH, the terminating NUL included
    constexpr std::string_view verbatim = "\\\\?\\";
    if (!path.starts_with(verbatim)) return std::string(path);
    std::string_view const rest = path.substr(verbatim.size());

    std::string shorter;
    if (rest.size() >= 3 && is_ascii_letter(rest[0]) && rest[1] == ':' && rest[2] == '\\') {
        std::string_view const tail = rest.substr(3);
        if (!tail.empty() && !all_ordinary(tail)) return std::string(path);
        shorter = std::string(rest);
    } else if (rest.size() > 4 && ascii_upper(rest[0]) == 'U' && ascii_upper(rest[1]) == 'N' &&
               ascii_upper(rest[2]) == 'C' && rest[3] == '\\') {
        std::string_view const unc = rest.substr(4);  // server\share[\...]
        std::size_t const server_end = unc.find('\\');
        if (server_end == std::string_view::npos || !all_ordinary(unc)) return std::string(path);
        shorter = "\\\\" + std::string(unc);
    } else {
        return std::string(path);
    }
    if (shorter.size() >= max_path) return std::string(path);
    return shorter;
}

}  // namespace corvane
