// Configure-time check of the site origin: exit status 0 when the text, parsed as a URL, is an https
// origin that serializes back to exactly the same text. Anything else (a default port, an IPv4
// address in a short form, upper case, a percent escape in the host) would make the compiled-in
// origin differ from every URL that the parser gives, so no site URL would ever match it.

#include <cstdio>
#include <string>

#include "platform/url/url.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string const text = argv[1];
    auto const url = corvane::Url::parse(text);
    if (!url) {
        std::printf("it does not parse as a URL");
        return 1;
    }
    std::string const serialized = url->origin();
    if (url->scheme() != "https" || url->href() != serialized + "/" || serialized != text) {
        std::printf("it serializes as '%s'", url->href() == serialized + "/" ? serialized.c_str() : url->href().c_str());
        return 1;
    }
    return 0;
}
