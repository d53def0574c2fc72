#include "platform/text/utf8.h"

namespace corvane {

bool is_valid_utf8(std::string_view bytes) {
    return visit_utf8(bytes, [](char32_t, std::size_t, std::size_t) {});
}

std::string utf8_repair(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    visit_utf8(bytes, [&](char32_t c, std::size_t begin, std::size_t end) {
        if (c == REPLACEMENT_CHARACTER) {
            append_utf8(out, c);
        } else {
            out.append(bytes.substr(begin, end - begin));
        }
    });
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace corvane
