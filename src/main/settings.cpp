#include "main/settings.h"

#include "shell/fatal.h"

namespace corvane {

Url compiled_url(std::string_view text, char const* what) {
    auto url = Url::parse(text);
    if (!url) fatal_error(what);
    return *std::move(url);
}

Url const& site_root_url() {
    static Url const* const url = new Url(compiled_url(site_root(), "site url"));
    return *url;
}

}  // namespace corvane
