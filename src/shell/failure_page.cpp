#include "shell/failure_page.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>

#include "platform/text/utf8.h"

namespace corvane {
namespace {

// Relative luminance (sRGB, as WCAG counts it) of a colour channel.
double linear(std::uint8_t channel) {
    double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// @name@ marks a field (the style has no at-rules).
constexpr std::string_view k_template =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
    "<title>@title@</title><style>"
    "html{background:@ground@;color:@ink@;color-scheme:@scheme@}"
    "body{margin:0;display:flex;align-items:center;justify-content:center;min-height:100vh;"
    "font:15px/1.5 system-ui,sans-serif}"
    "main{max-width:36em;padding:24px}"
    "h1{font-size:20px;font-weight:600;margin:0 0 8px}"
    "p{margin:0 0 6px;opacity:.72;overflow-wrap:anywhere}"
    "</style></head><body><main><h1>@title@</h1><p>@reason@</p><p>@hint@</p></main></body></html>";

std::string css_rgb(Rgba c) {
    return "rgb(" + std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + ")";
}

}  // namespace

std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : utf8_repair(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string failure_page(std::string_view reason, Rgba background) {
    // A transparent background shows the engine's white.
    Rgba const shown = background.a == 0 ? Rgba{255, 255, 255, 255} : Rgba{background.r, background.g, background.b, 255};
    double const luminance = 0.2126 * linear(shown.r) + 0.7152 * linear(shown.g) + 0.0722 * linear(shown.b);
    // Light ink on a dark ground, dark ink on a light one: whichever contrasts more.
    bool const dark = (1.05 / (luminance + 0.05)) > ((luminance + 0.05) / 0.05);
    Rgba const ink = dark ? Rgba{244, 244, 246, 255} : Rgba{24, 24, 27, 255};
    std::pair<std::string_view, std::string> const fields[] = {
        {"title", std::string(k_failure_title)}, {"ground", css_rgb(shown)},
        {"ink", css_rgb(ink)},                   {"scheme", dark ? "dark" : "light"},
        {"reason", html_escaped(reason)},        {"hint", std::string(k_failure_hint)},
    };
    // One pass over the template: what a field brings in is never read for fields again.
    std::string page;
    std::string_view rest = k_template;
    for (auto at = rest.find('@'); at != std::string_view::npos; at = rest.find('@')) {
        page += rest.substr(0, at);
        rest.remove_prefix(at + 1);
        auto const close = rest.find('@');
        auto const field = std::find_if(std::begin(fields), std::end(fields),
                                        [&](auto const& f) { return f.first == rest.substr(0, close); });
        page += field->second;
        rest.remove_prefix(close + 1);
    }
    page += rest;
    return page;
}

}  // namespace corvane
