#include "platform/json/json.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(JsonWriter, SortsKeysByBytesAtEveryDepth) {
    Json v = {{"b", 1}, {"a", {{"z", true}, {"Z", nullptr}, {"\xc3\xa9", 2}}}, {"B", "x"}};
    EXPECT_EQ(to_compact(v), R"({"B":"x","a":{"Z":null,"z":true,"é":2},"b":1})");
}

TEST(JsonWriter, EscapesOnlyWhatTheWireFormatAllows) {
    struct Case { std::string input; std::string written; };
    Case const cases[] = {
        {"\"\\", R"("\"\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x1b", R"("\u001b")"},                             // lower-case hex
        {"\x7f", "\"\x7f\""},                               // DEL goes out raw
        {"/", R"("/")"},                                     // no escaped solidus
        {"\xe2\x80\xa6\xe2\xa0\x80", "\"\xe2\x80\xa6\xe2\xa0\x80\""},  // U+2026 U+2800 raw
        {"\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},       // astral raw, no surrogate escapes
        {"a\xffz", "\"a\xef\xbf\xbdz\""},                   // invalid UTF-8 repaired, not thrown
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(json_string(c.input), c.written);
    }
}

TEST(JsonWriter, WritesIntegersWithoutFractionOrExponent) {
    Json v = {{"start", std::int64_t{1700000100500}}, {"neg", -5}, {"max", std::int64_t{9223372036854775807}}};
    EXPECT_EQ(to_compact(v), R"({"max":9223372036854775807,"neg":-5,"start":1700000100500})");
}

TEST(JsonWriter, OrderedJsonKeepsFieldOrder) {
    OrderedJson v;
    v["state"] = "playing";
    v["title"] = "t";
    v["artist"] = "a";
    v["url"] = "u";
    EXPECT_EQ(to_compact(v), R"({"state":"playing","title":"t","artist":"a","url":"u"})");
}

TEST(JsonReader, RejectsWhatIsNotOneValue) {
    for (auto text : {"", "{", "[1,]", "1 2", "{\"a\":1}}", "nul"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_json(text).has_value());
    }
    auto v = parse_json(R"({"a":[1,"x"]})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ((*v)["a"][1], "x");
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    text += "1";
    return text + std::string(depth, '}');
}

TEST(JsonReader, RejectsNestingDeeperThanTheLimit) {
    struct Case {
        std::string title;
        std::string text;
        bool accepted;
    };
    Case const cases[] = {
        {"arrays at the limit", nested_arrays(json_max_depth), true},
        {"objects at the limit", nested_objects(json_max_depth), true},
        {"arrays one level deeper", nested_arrays(json_max_depth + 1), false},
        {"objects one level deeper", nested_objects(json_max_depth + 1), false},
        {"a deep part after a shallow one", R"({"a":1,"b":)" + nested_arrays(json_max_depth) + "}", false},
        // Deeper than any thread's stack would survive a recursive copy of.
        {"arrays far deeper", nested_arrays(300'000), false},
        {"brackets inside a string do not nest", "[\"" + std::string(100'000, '[') + "\"]", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        auto value = parse_json(c.text);
        EXPECT_EQ(value.has_value(), c.accepted);
        if (value) {
            EXPECT_EQ(parse_json(to_compact(*value)), value);  // what is accepted copies and writes
        }
    }
}

TEST(JsonReader, WatchSeesEventsAndTheLimitStillHolds) {
    int keys = 0;
    Json::parser_callback_t const count_keys = [&](int, Json::parse_event_t event, Json&) {
        if (event == Json::parse_event_t::key) ++keys;
        return true;
    };
    EXPECT_TRUE(parse_json(R"({"a":{"b":1},"c":2})", count_keys).has_value());
    EXPECT_EQ(keys, 3);
    EXPECT_FALSE(parse_json(nested_objects(json_max_depth + 1), count_keys).has_value());
}

}  // namespace
}  // namespace corvane
