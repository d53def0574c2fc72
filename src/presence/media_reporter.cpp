#include "presence/media_reporter.h"

#include "presence/site.h"

namespace corvane {
namespace {

constexpr std::string_view origin_token = "__CORVANE_SITE_ORIGIN__";

void append_js_escape(std::string& out, unsigned code_unit) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(code_unit >> shift) & 0xF]);
}

// The text as the content of a JavaScript string literal of either quote. Characters of an origin
// (letters, digits, ":/.-") go out as they are; everything else becomes a \u escape, so no text
// can end the literal or the line it stands on.
std::string js_string_content(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned char const c = static_cast<unsigned char>(text[i]);
        bool const plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                           c == '/' || c == '.' || c == '-' || c == '_';
        if (plain) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (c < 0x80) {
            append_js_escape(out, c);
            ++i;
            continue;
        }
        // A multi-byte UTF-8 sequence: decode it and write its UTF-16 code units. A broken one
        // becomes U+FFFD.
        int const length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        char32_t cp = length == 4 ? (c & 0x07u) : length == 3 ? (c & 0x0Fu) : (c & 0x1Fu);
        bool ok = length > 1 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; ok && k < length; ++k) {
            unsigned char const next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            ok = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            append_js_escape(out, 0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            append_js_escape(out, 0xD800 + (cp >> 10));
            append_js_escape(out, 0xDC00 + (cp & 0x3FF));
        } else {
            append_js_escape(out, cp);
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

}  // namespace

std::string write_site_origin(std::string_view source, std::string_view site_origin) {
    std::string const origin = js_string_content(site_origin);
    std::string out;
    out.reserve(source.size() + origin.size());
    std::size_t from = 0;
    for (;;) {
        std::size_t const at = source.find(origin_token, from);
        if (at == std::string_view::npos) break;
        out.append(source.substr(from, at - from)).append(origin);
        from = at + origin_token.size();
    }
    out.append(source.substr(from));
    return out;
}

std::string media_reporter_script(std::string_view origin) { return write_site_origin(media_reporter_source(), origin); }

std::string media_reporter_script() { return media_reporter_script(site_origin()); }

}  // namespace corvane
