// url_probe: parses URLs read from standard input and prints what a JavaScript URL object would show.
//
// Each input line is `input` or `input<TAB>base`. With --json each line is instead a JSON array
// [input, base-or-null], so that inputs may hold tabs and newlines. One JSON object is printed per
// line: href, origin, protocol, username, password, host, hostname, port, pathname, search, hash, or
// {"failure":true} when the input (or its base) does not parse.

#include "platform/json/json.h"
#include "platform/url/url.h"
#include "url_fields.h"

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Request {
    std::string input;
    std::optional<std::string> base;
};

std::optional<Request> read_plain(std::string const& line) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) return Request{line, std::nullopt};
    return Request{line.substr(0, tab), line.substr(tab + 1)};
}

std::optional<Request> read_json(std::string const& line) {
    auto json = corvane::parse_json(line);
    if (!json || !json->is_array() || json->empty() || !(*json)[0].is_string()) return std::nullopt;
    Request request{(*json)[0].get<std::string>(), std::nullopt};
    if (json->size() > 1 && (*json)[1].is_string()) request.base = (*json)[1].get<std::string>();
    return request;
}

corvane::Json describe(Request const& request) {
    corvane::Json failure = {{"failure", true}};
    std::optional<corvane::Url> base;
    if (request.base) {
        base = corvane::Url::parse(*request.base);
        if (!base) return failure;
    }
    auto url = corvane::Url::parse(request.input, base ? &*base : nullptr);
    if (!url) return failure;
    corvane::Json fields = corvane::test::url_fields(*url);
    fields["origin"] = url->origin();
    return fields;
}

}  // namespace

int main(int argc, char** argv) {
    bool json_lines = argc > 1 && std::string_view(argv[1]) == "--json";
    std::string line;
    while (std::getline(std::cin, line)) {
        auto request = json_lines ? read_json(line) : read_plain(line);
        if (!request) {
            std::cout << R"({"error":"unreadable line"})" << '\n';
            continue;
        }
        std::cout << corvane::to_compact(describe(*request)) << '\n';
    }
    return 0;
}
