// The web-platform-tests URL data (urltestdata.json, toascii.json, setters_tests.json) run against the
// parser. Each test reports how many cases pass, and names every case that does not.

#include "platform/json/json.h"
#include "platform/url/url.h"
#include "url_fields.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace corvane {
namespace {

Json load_wpt(std::string const& name) {
    std::string path = std::string(CORVANE_TESTDATA_DIR) + "/" + name;
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    auto json = parse_json(text.str());
    if (!json) {
        ADD_FAILURE() << "cannot read " << path;
        return Json::array();
    }
    return *json;
}

std::optional<Url> parse_with_base(std::string const& input, Json const& base) {
    if (base.is_null()) return Url::parse(input);
    auto parsed_base = Url::parse(base.get<std::string>());
    if (!parsed_base) return std::nullopt;  // a base that fails makes the whole parse fail
    return Url::parse(input, &*parsed_base);
}

// The differences between `expected` (some of the JS fields) and what `url` shows, as text.
std::string field_differences(Json const& expected, Url const& url, bool with_origin) {
    Json actual = test::url_fields(url);
    std::string out;
    for (auto const& [key, value] : actual.items()) {
        if (expected.contains(key) && expected[key] != value) {
            out += " " + key + ": want " + expected[key].dump() + " got " + value.dump() + ";";
        }
    }
    if (with_origin && expected.contains("origin") && expected["origin"] != url.origin()) {
        out += " origin: want " + expected["origin"].dump() + " got \"" + url.origin() + "\";";
    }
    return out;
}

struct Tally {
    std::string name;
    int passed = 0;
    int failed = 0;

    void record(bool ok, std::string const& what) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            ADD_FAILURE() << name << ": " << what;
        }
    }
    ~Tally() { std::cout << "[" << name << "] " << passed << " cases pass, " << failed << " fail\n"; }
};

TEST(UrlWpt, UrlTestData) {
    Json data = load_wpt("urltestdata.json");
    Tally tally{"urltestdata"};
    for (auto const& c : data) {
        if (!c.is_object()) continue;  // comments
        std::string input = c["input"].get<std::string>();
        std::string label = Json(input).dump() + " against " + c["base"].dump();
        auto url = parse_with_base(input, c["base"]);

        if (c.value("failure", false)) {
            bool ok = !url;
            // "relativeTo" marks an input that fails only for want of a base: it parses against a
            // hierarchical base, and for "any-base" against one with an opaque path as well.
            std::string relative_to = c.value("relativeTo", "");
            if (ok && !relative_to.empty()) {
                // A base of the input's own scheme, for inputs such as "http:@/x" that are relative
                // only to one of their own kind.
                std::string scheme = input.substr(0, input.find(':'));
                bool http = scheme == "http";
                auto hierarchical = Url::parse(http ? "http://example.org/dir/file" : "https://example.org/dir/file");
                ok = Url::parse(input, &*hierarchical).has_value();
                if (relative_to == "any-base") {
                    auto opaque = Url::parse("data:text/plain,x");
                    ok = ok && Url::parse(input, &*opaque).has_value();
                }
            }
            tally.record(ok, label + ": should fail, got " + (url ? url->href() : "failure"));
            continue;
        }
        if (!url) {
            tally.record(false, label + ": failed to parse");
            continue;
        }
        std::string diff = field_differences(c, *url, true);
        if (diff.empty() && c.contains("searchParams")) {
            std::string serialized = form_urlencoded_serialize(form_urlencoded_parse(url->query().value_or("")));
            if (serialized != c["searchParams"].get<std::string>()) {
                diff = " searchParams: want " + c["searchParams"].dump() + " got " + Json(serialized).dump();
            }
        }
        tally.record(diff.empty(), label + ":" + diff);
    }
    EXPECT_GT(tally.passed, 800);
}

// The cases of toascii.json whose answer depends on Unicode data newer than the ICU this is built
// with (Debian 12's ICU 72, Unicode 15.0), keyed by input, with what ICU 72 gives (nothing when the
// host is rejected) and why it differs.
struct IcuVersionCase {
    std::string_view input;
    std::optional<std::string_view> icu72_host;
    std::string_view reason;
};

TEST(UrlWpt, ToAscii) {
    static IcuVersionCase const icu_version_cases[] = {
        {"look\u180Eout.net", std::nullopt, "U+180E is ignored since Unicode 15.1, disallowed before"},
        {"look\u206Bout.net", std::nullopt, "U+206B is ignored since Unicode 15.1, disallowed before"},
        {"\u04C0.com", std::nullopt, "U+04C0 is mapped to U+04CF since Unicode 15.1, disallowed before"},
        {"\U0002F868.com", std::nullopt, "U+2F868 maps to U+36FC since Unicode 15.1, disallowed before"},
        {"\u2183.com", std::nullopt, "U+2183 is mapped to U+2184 since Unicode 15.1, disallowed before"},
        {"\u1E9E.com", "ss.com", "U+1E9E maps to U+00DF since Unicode 15.1, to \"ss\" before"},
        {"\u1E9E.foo.com", "ss.foo.com", "U+1E9E maps to U+00DF since Unicode 15.1, to \"ss\" before"},
    };

    Json data = load_wpt("toascii.json");
    Tally tally{"toascii"};
    int known = 0;
    for (auto const& c : data) {
        if (!c.is_object()) continue;
        std::string input = c["input"].get<std::string>();
        auto url = Url::parse("https://" + input + "/x");
        std::optional<std::string> host = url ? url->host() : std::nullopt;

        std::optional<std::string> expected;
        if (!c["output"].is_null()) expected = c["output"].get<std::string>();
        std::string reason;
        for (auto const& k : icu_version_cases) {
            if (k.input == input) {
                expected = k.icu72_host ? std::optional<std::string>(std::string(*k.icu72_host)) : std::nullopt;
                reason = std::string(k.reason);
                ++known;
            }
        }
        std::string label = Json(input).dump() + (reason.empty() ? "" : " (" + reason + ")");
        tally.record(host == expected, label + ": want " + (expected ? Json(*expected).dump() : "failure") +
                                           " got " + (host ? Json(*host).dump() : "failure"));
        if (url && host == expected) {
            EXPECT_EQ(url->path(), "/x") << label;
        }
    }
    EXPECT_EQ(known, static_cast<int>(std::size(icu_version_cases)));
    std::cout << "[toascii] of those, " << known << " checked against ICU 72's answer instead of the data's\n";
}

TEST(UrlWpt, SettersForPathnameSearchAndHash) {
    Json data = load_wpt("setters_tests.json");
    Tally tally{"setters"};
    for (std::string setter : {"pathname", "search", "hash"}) {
        for (auto const& c : data[setter]) {
            std::string href = c["href"].get<std::string>();
            std::string value = c["new_value"].get<std::string>();
            std::string label = setter + " of " + Json(href).dump() + " to " + Json(value).dump();
            auto url = Url::parse(href);
            if (!url) {
                tally.record(false, label + ": the start URL does not parse");
                continue;
            }
            if (setter == "pathname") url->set_pathname(value);
            if (setter == "search") url->set_search(value);
            if (setter == "hash") url->set_hash(value);
            std::string diff = field_differences(c["expected"], *url, false);
            tally.record(diff.empty(), label + ":" + diff);
        }
    }
    EXPECT_GT(tally.passed, 70);
}

}  // namespace
}  // namespace corvane
