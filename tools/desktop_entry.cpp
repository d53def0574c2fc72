// Writes the desktop entry that an installation puts in the application menu, for the program at
// its installed path; the installed program writes the same text for its user at every start.
//
//   corvane_desktop_entry <installed program path> <output file>

#include <string>

#include "main/context.h"
#include "shell/facilities/deep_link.h"
#include "tool_io.h"

int main(int argc, char** argv) {
    using namespace corvane;
    tools::tool_name = "corvane_desktop_entry";
    if (argc != 3) tools::die("usage: corvane_desktop_entry <installed program path> <output file>");
    AppConfig const config = app_config();
    auto const info = package_info(config);
    if (!info) tools::die(info.error().text);
    auto const entry = config.plugins.find("deep-link");
    if (entry == config.plugins.end()) tools::die("no deep-link configuration");
    auto const schemes = deep_link_schemes(*entry);
    if (!schemes) tools::die(schemes.error().text);
    auto const text = desktop_entry_text(menu_entry_info(config.identifier, config.product_name, info->description),
                                         argv[1], *schemes);
    if (!text) tools::die(text.error().text);
    tools::write_if_changed(argv[2], *text);
    return 0;
}
