// Build-time compiler of the capability files into the permission rows of the executable.
//
//   compile_capabilities <output.cpp> <identifier>=<capability.json> [...]
//
// A capability file is a JSON object:
//   "identifier"   the capability's name, equal to the one it is referenced by;
//   "description"  free text;
//   "webviews"     webview label patterns (glob);
//   "windows"      window label patterns (glob);
//   "context"      "local" (pages the shell serves from its asset table), or {"remote": [url
//                  patterns]}; a URL pattern may begin with "{SITE_ORIGIN}", which becomes the
//                  build's site origin (the CORVANE_SITE_ORIGIN definition of the compiling target);
//   "commands"     the commands the capability allows.
// Each command gives one row per URL pattern (one row for a local capability), in the order of the
// capabilities and then of their commands. The patterns are read when the program starts.

#include <cstdio>
#include <cstdlib>
#include <set>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_io.h"

using corvane::tools::die;
using corvane::tools::slurp;
using corvane::tools::write_if_changed;

namespace {

using nlohmann::json;

constexpr std::string_view k_site_origin_token = "{SITE_ORIGIN}";


std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) die("control character in a capability text");
        out += c;
    }
    return out + "\"";
}

// The C++ expression of a URL pattern text, the site origin token spliced in as the macro.
std::string url_expression(std::string_view text) {
    if (text.starts_with(k_site_origin_token)) {
        text.remove_prefix(k_site_origin_token.size());
        return "CORVANE_SITE_ORIGIN " + cpp_string(text);
    }
    if (text.find(k_site_origin_token) != std::string_view::npos) {
        die(std::string(k_site_origin_token) + " may only begin a URL pattern");
    }
    return cpp_string(text);
}

struct Capability {
    std::string identifier;
    std::vector<std::string> webviews, windows, commands, remote_urls;
    bool remote = false;
};

std::vector<std::string> string_list(json const& doc, char const* key, std::string const& where) {
    if (!doc.contains(key)) die(where + ": \"" + key + "\" is missing");
    json const& value = doc.at(key);
    if (!value.is_array()) die(where + ": \"" + key + "\" must be an array of strings");
    std::vector<std::string> out;
    for (auto const& item : value) {
        if (!item.is_string()) die(where + ": \"" + key + "\" must be an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

Capability read_capability(std::string const& identifier, std::string const& file) {
    auto const text = slurp(file);
    if (!text) die("cannot read " + file);
    json doc = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) die(file + ": not a JSON object");

    static std::set<std::string> const known = {"identifier", "description", "webviews", "windows", "context", "commands"};
    for (auto const& [key, _] : doc.items()) {
        if (!known.contains(key)) die(file + ": unknown key \"" + key + "\"");
    }
    Capability cap;
    if (!doc.contains("identifier") || !doc["identifier"].is_string()) die(file + ": \"identifier\" must be a string");
    cap.identifier = doc["identifier"].get<std::string>();
    if (cap.identifier != identifier) {
        die(file + ": identifier \"" + cap.identifier + "\" where \"" + identifier + "\" is referenced");
    }
    cap.webviews = string_list(doc, "webviews", file);
    cap.windows = string_list(doc, "windows", file);
    cap.commands = string_list(doc, "commands", file);
    if (cap.webviews.empty() && cap.windows.empty()) die(file + ": neither webviews nor windows are given");
    if (cap.commands.empty()) die(file + ": no commands");

    json const& context = doc.value("context", json());
    if (context == "local") {
        cap.remote = false;
    } else if (context.is_object() && context.size() == 1 && context.contains("remote")) {
        cap.remote = true;
        cap.remote_urls = string_list(context, "remote", file + " context");
        if (cap.remote_urls.empty()) die(file + ": a remote context needs at least one URL pattern");
    } else {
        die(file + ": \"context\" must be \"local\" or {\"remote\": [...]}");
    }
    return cap;
}

std::string label_array(std::string const& name, std::vector<std::string> const& labels, std::ostringstream& out) {
    if (labels.empty()) return "{}";
    out << "constexpr std::string_view " << name << "[] = {";
    for (std::size_t i = 0; i < labels.size(); ++i) out << (i ? ", " : "") << cpp_string(labels[i]);
    out << "};\n";
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    corvane::tools::tool_name = "compile_capabilities";
    if (argc < 3) die("usage: compile_capabilities <output.cpp> <identifier>=<file> ...");
    std::string const output = argv[1];

    std::ostringstream out;
    out << "// Generated at build time by tools/compile_capabilities.cpp; do not edit.\n"
        << "#include \"main/embedded.h\"\n\n"
        << "#ifndef CORVANE_SITE_ORIGIN\n#error \"CORVANE_SITE_ORIGIN must be defined by the build\"\n#endif\n\n"
        << "namespace corvane {\nnamespace {\n\n";

    std::ostringstream rows;
    std::set<std::string> identifiers;
    for (int i = 2; i < argc; ++i) {
        std::string_view const arg = argv[i];
        auto const eq = arg.find('=');
        if (eq == std::string_view::npos) die("expected <identifier>=<file>, got " + std::string(arg));
        std::string const identifier(arg.substr(0, eq));
        if (!identifiers.insert(identifier).second) die("capability referenced twice: " + identifier);
        Capability const cap = read_capability(identifier, std::string(arg.substr(eq + 1)));

        std::string const n = std::to_string(i - 2);
        std::string const webviews = label_array("k_webviews_" + n, cap.webviews, out);
        std::string const windows = label_array("k_windows_" + n, cap.windows, out);
        for (auto const& command : cap.commands) {
            if (!cap.remote) {
                rows << "    {" << cpp_string(command) << ", " << webviews << ", " << windows << ", false, {}},\n";
                continue;
            }
            for (auto const& url : cap.remote_urls) {
                rows << "    {" << cpp_string(command) << ", " << webviews << ", " << windows << ", true, "
                     << url_expression(url) << "},\n";
            }
        }
    }
    out << "\nconstexpr AclRow k_rows[] = {\n" << rows.str() << "};\n\n"
        << "}  // namespace\n\n"
        << "std::span<AclRow const> compiled_acl_rows() { return k_rows; }\n\n"
        << "}  // namespace corvane\n";

    write_if_changed(output, out.str());
    return 0;
}
