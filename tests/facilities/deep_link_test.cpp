/*
 * Tests the deep-link facility. It covers which command lines forward a link and how links become
 * the JSON payload of the emitted event. It also covers how the facility keeps its current list
 * across the start and later forwards, and how schemes are read from configuration. Last, it
 * checks how registering a scheme writes a desktop entry and the mimeapps.list default. Each
 * facility comes from make, whose emitter records every event into a vector that the test then
 * compares whole.
 */
#include "shell/facilities/deep_link.h"

#include <gtest/gtest.h>

#include "facilities/temp_home.h"
#include "platform/os/process.h"
#include "platform/os/url_scheme.h"

namespace corvane {
namespace {

std::vector<std::string> const schemes = {"corvane"};
std::string const program = "/usr/bin/corvane";
// Every case that forwards this link expects its href back unchanged, so it must already be in the
// parser's written form.
std::string const link = "corvane://signin?code=0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

TEST(ForwardingRule, ExactlyTheProgramAndOneUrlOfAConfiguredScheme) {
    struct Case {
        char const* title;
        std::vector<std::string> args;
        std::optional<std::string> link;  // the href forwarded, if any
    };
    // Only an argv of exactly the program path and one URL of a listed scheme forwards. The scheme
    // matches in either case and comes back lower-cased. "corvanex" shows that the whole scheme
    // must match, not a prefix.
    Case const cases[] = {
        {"nothing at all", {}, std::nullopt},
        {"no argument", {program}, std::nullopt},
        {"one link", {program, link}, link},
        {"two arguments", {program, link, link}, std::nullopt},
        {"a link without the program path", {link}, std::nullopt},
        {"another scheme", {program, "https://corvane.app/signin?code=x"}, std::nullopt},
        {"not a URL", {program, "signin?code=x"}, std::nullopt},
        {"a path", {program, "/home/u/file.txt"}, std::nullopt},
        {"empty argument", {program, ""}, std::nullopt},
        {"upper-case scheme is the same scheme", {program, "CORVANE://signin?code=x"}, "corvane://signin?code=x"},
        {"scheme only as a prefix", {program, "corvanex://signin"}, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        auto const got = link_from_args(c.args, schemes);
        // Presence must agree before the href is compared, so a wrong absence fails here instead
        // of dereferencing an empty optional.
        ASSERT_EQ(got.has_value(), c.link.has_value());
        if (got) {
            EXPECT_EQ(got->href(), *c.link);
        }
    }
}

TEST(DeepLinkPayload, CompactArrayOfSerializedUrls) {
    // The second URL shows that the payload carries each Url's serialized href: the scheme is
    // lower-cased and the quote is percent-escaped. The array is written without spaces.
    std::vector<Url> const urls = {*Url::parse(link), *Url::parse("CORVANE://a/b?q=\"x\"")};
    EXPECT_EQ(deep_link_payload(std::span(urls).first(1)), "[\"" + link + "\"]");
    EXPECT_EQ(deep_link_payload(urls), "[\"" + link + "\",\"corvane://a/b?q=%22x%22\"]");
    // An empty span still yields a valid JSON array.
    EXPECT_EQ(deep_link_payload({}), "[]");
}

// Defaulted equality lets a test compare the whole sequence of events at once.
struct Emitted {
    std::string event;
    std::string payload;
    friend bool operator==(Emitted const&, Emitted const&) = default;
};

// The emitter captures `emitted` by reference, so the vector must outlive the facility.
// `installed_applications` is the folder searched for an installation's menu entry, and it is
// empty by default.
DeepLink make(std::vector<Emitted>& emitted, std::vector<std::string> const& argv,
              std::string const& installed_applications = {}) {
    return DeepLink({"io.corvane.desktop", "Corvane", "Corvane for Linux, with Discord Rich Presence", schemes,
                     [&](std::string_view event, std::string const& payload) {
                         emitted.push_back({std::string(event), payload});
                     },
                     std::nullopt, installed_applications},
                    argv);
}

// The start's own link is already emitted once construction returns, before any forward.
TEST(DeepLinkFacility, LinkGivenAtStartIsKeptAndEmittedAtOnce) {
    std::vector<Emitted> emitted;
    DeepLink const facility = make(emitted, {program, link});
    ASSERT_TRUE(facility.current_links());
    ASSERT_EQ(facility.current_links()->size(), 1u);
    EXPECT_EQ(facility.current_links()->front().href(), link);
    EXPECT_EQ(emitted, (std::vector<Emitted>{{"deep-link://new-url", "[\"" + link + "\"]"}}));
}

TEST(DeepLinkFacility, NoLinkAtStartMeansNoList) {
    std::vector<Emitted> emitted;
    // A lone option, and a link followed by an extra argument, both fail the forwarding rule, so
    // there is no list at all. One vector collects events across all three runs.
    for (auto const& argv : {std::vector<std::string>{program}, std::vector<std::string>{program, "--verbose"},
                             std::vector<std::string>{program, link, "extra"}}) {
        DeepLink const facility = make(emitted, argv);
        EXPECT_FALSE(facility.current_links());
    }
    EXPECT_TRUE(emitted.empty());
}

TEST(DeepLinkFacility, ForwardedLinkReplacesTheListOtherArgumentsChangeNothing) {
    std::vector<Emitted> emitted;
    DeepLink facility = make(emitted, {program, link});
    // Clears the start's event so that only the forward's events are compared.
    emitted.clear();

    std::string const second = "corvane://signin?code=second";
    facility.forward(std::vector<std::string>{program, second});
    EXPECT_EQ(emitted, (std::vector<Emitted>{{"deep-link://new-url", "[\"" + second + "\"]"}}));
    ASSERT_TRUE(facility.current_links());
    EXPECT_EQ(facility.current_links()->size(), 1u);
    EXPECT_EQ(facility.current_links()->front().href(), second);

    emitted.clear();
    // None of these is a single link of the scheme, so each leaves both the events and the list as
    // they were.
    for (auto const& args : {std::vector<std::string>{program}, std::vector<std::string>{program, "https://x.test/"},
                             std::vector<std::string>{program, link, link}}) {
        facility.forward(args);
    }
    EXPECT_TRUE(emitted.empty());
    EXPECT_EQ(facility.current_links()->front().href(), second);
}

TEST(DeepLinkConfiguration, SchemesOfTheEntry) {
    // The schemes come from desktop.schemes, in their order.
    auto ok = deep_link_schemes(OrderedJson::parse(R"({"desktop":{"schemes":["corvane","other"]}})"));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, (std::vector<std::string>{"corvane", "other"}));
    // Each of these fails: a missing or non-object desktop, schemes that are not an array, a
    // non-string or empty scheme, or a top-level array.
    for (char const* bad : {R"({})", R"({"desktop":[]})", R"({"desktop":{"schemes":"corvane"}})",
                            R"({"desktop":{"schemes":[1]}})", R"({"desktop":{"schemes":[""]}})", R"([])"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(deep_link_schemes(OrderedJson::parse(bad)).ok());
    }
}

// A run outside an installation registers a handler that no menu lists under a name of its own; a
// run of the installed program writes its installation's menu entry under the identifier. Either
// way the entry runs this executable and is the default.
TEST(DeepLinkFacility, RegistrationPointsAtThisExecutable) {
    // The expected Exec line uses the test binary's own path, so the entry written must name this
    // executable.
    auto exe = executable_path();
    ASSERT_TRUE(exe.ok());
    std::string const menu_entry = *desktop_entry_text(
        menu_entry_info("io.corvane.desktop", "Corvane", "Corvane for Linux, with Discord Rich Presence"), *exe,
        schemes);
    struct Case {
        char const* title;
        std::optional<std::string> installed;  // the installation's entry, if any
        char const* desktop_id;
        bool listed;
    };
    // The third entry matches the installation's except for its Exec path. It counts as another
    // program's, so registration falls back to the unlisted -handler entry.
    Case const cases[] = {
        {"no installation", std::nullopt, "io.corvane.desktop-handler.desktop", false},
        {"installed, this program", menu_entry, "io.corvane.desktop.desktop", true},
        {"an installation of another program",
         *desktop_entry_text(
             menu_entry_info("io.corvane.desktop", "Corvane", "Corvane for Linux, with Discord Rich Presence"),
             "/usr/bin/corvane", schemes),
         "io.corvane.desktop-handler.desktop", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        test_support::TempDir home;
        // Both XDG folders point into the temporary home, so the entry and mimeapps.list are
        // written there and read back below.
        test_support::ScopedEnv data("XDG_DATA_HOME", home / "data");
        test_support::ScopedEnv config("XDG_CONFIG_HOME", home / "config");
        if (c.installed) test_support::spit(home / "io.corvane.desktop.desktop", *c.installed);
        std::vector<Emitted> emitted;
        DeepLink const facility = make(emitted, {program}, home.path());
        std::vector<std::string> asked;
        // Replaces the system check with one that records each scheme and desktop id it is asked
        // about and answers success.
        set_scheme_handler_check([&](std::string_view scheme, std::string_view desktop_id) -> Result<void> {
            asked.push_back(std::string(scheme) + " " + std::string(desktop_id));
            return success();
        });
        auto const done = facility.register_url_scheme("corvane");
        // Cleared before any assertion can return early, so a failed case does not leave the check
        // set for later tests.
        set_scheme_handler_check({});
        ASSERT_TRUE(done.ok()) << done.error().text;
        // Exactly one check is made, for this scheme and the desktop id the case expects.
        EXPECT_EQ(asked, std::vector<std::string>{std::string("corvane ") + c.desktop_id});
        std::string const entry = test_support::slurp(home / (std::string("data/applications/") + c.desktop_id));
        EXPECT_NE(entry.find("\nExec=" + *exe + " %u\n"), std::string::npos) << entry;
        if (c.listed) {
            EXPECT_EQ(entry, menu_entry) << "the installation's entry, word for word";
        }
        // An unlisted entry carries NoDisplay=true, and the installation's entry does not.
        EXPECT_EQ(entry.find("NoDisplay=true") == std::string::npos, c.listed) << entry;
        // The scheme's default in mimeapps.list names the same desktop id.
        EXPECT_NE(test_support::slurp(home / "config/mimeapps.list")
                      .find(std::string("x-scheme-handler/corvane=") + c.desktop_id + "\n"),
                  std::string::npos);
    }
}

// Written, but the system answers with another handler: that is the registration's error.
TEST(DeepLinkFacility, AnotherHandlerInTheSystemsAnswerIsTheRegistrationsError) {
    test_support::TempDir home;
    test_support::ScopedEnv data("XDG_DATA_HOME", home / "data");
    test_support::ScopedEnv config("XDG_CONFIG_HOME", home / "config");
    std::vector<Emitted> emitted;
    DeepLink const facility = make(emitted, {program});
    // The entry and default are written as usual; only the check fails, and its error text must
    // come back unchanged.
    set_scheme_handler_check([&](std::string_view, std::string_view) -> Result<void> {
        return Error{"the system's handler for x-scheme-handler/corvane is still other.desktop"};
    });
    auto const overridden = facility.register_url_scheme("corvane");
    set_scheme_handler_check({});
    ASSERT_FALSE(overridden.ok());
    EXPECT_EQ(overridden.error().text, "the system's handler for x-scheme-handler/corvane is still other.desktop");
}

}  // namespace
}  // namespace corvane
