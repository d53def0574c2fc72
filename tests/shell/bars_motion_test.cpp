// The equalizer's motion as a page hands it to the shell: reading the arguments, with every bound,
// and the step and height that the backend draws at a moment.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "shell/bars_motion.h"

namespace corvane {
namespace {

// The box is 10 wide, so the second bar, at x 4, has 6 left for its width. Bars of width 2 allow a
// radius up to 1, and first may be at most one less than the bar's count of heights. The failing
// cases below hit exactly these bounds.
Json good_args() {
    return Json::parse(R"({
        "box": {"x": 234.96875, "y": 13, "width": 10, "height": 10},
        "color": [183, 163, 255, 0.55],
        "step": 40,
        "elapsed": 1234.5,
        "bars": [
            {"x": 0, "width": 2, "radius": 1, "heights": [0.25, 0.5, 1], "first": 0},
            {"x": 4, "width": 2, "radius": 1, "heights": [0.3, 0.6], "first": 1}
        ]})");
}

TEST(BarsMotion, ReadsThePagesMotion) {
    auto read = read_bars_motion(good_args());
    ASSERT_TRUE(std::holds_alternative<BarsMotion>(read)) << std::get<std::string>(read);
    auto const& m = std::get<BarsMotion>(read);
    // The fields are gathered into vectors so that one check compares four numbers and prints all
    // of them on a mismatch.
    EXPECT_EQ((std::vector<double>{m.x, m.y, m.width, m.height}), (std::vector<double>{234.96875, 13, 10, 10}));
    EXPECT_EQ((std::vector<double>{m.red, m.green, m.blue, m.alpha}), (std::vector<double>{183, 163, 255, 0.55}));
    EXPECT_EQ(m.step_ms, 40);
    EXPECT_EQ(m.elapsed_ms, 1234.5);
    ASSERT_EQ(m.bars.size(), 2u);
    // The second bar, in field order: x, width, radius, heights, first.
    EXPECT_EQ(m.bars[1], (MotionBar{4, 2, 1, {0.3, 0.6}, 1}));
}

TEST(BarsMotion, RefusesWhatNoPageShouldAskFor) {
    struct Case {
        std::string_view title;
        std::string_view pointer;  // where in the good arguments the value goes
        Json value;                // null: the key is removed
        std::string_view error;
    };
    // One height more than k_motion_max_steps; the expected message puts that at 1025 against a
    // limit of 1024.
    Json const too_many_steps = Json(std::vector<double>(k_motion_max_steps + 1, 0.5));
    Json const too_many_bars = Json::array();
    Case const cases[] = {
        {"no box", "/box", nullptr, "invalid args `box` for command `plugin:bars|play`: command plugin:bars|play missing required key box"},
        {"a box that is no object", "/box", "10", "invalid args `box` for command `plugin:bars|play`: invalid type: string \"10\", expected struct Box"},
        {"a box without its height", "/box/height", nullptr, "invalid args `box` for command `plugin:bars|play`: command plugin:bars|play missing required key height"},
        {"a box far off", "/box/x", 1e9, "invalid args `box` for command `plugin:bars|play`: `x` is 1e+09, outside -100000 to 100000"},
        {"a box of negative width", "/box/width", -1, "invalid args `box` for command `plugin:bars|play`: `width` is -1, outside 0 to 4096"},
        {"a coordinate that is text", "/box/y", "13", "invalid args `box` for command `plugin:bars|play`: invalid type: string \"13\", expected f64"},
        {"a colour of three channels", "/color", Json::array({1, 2, 3}), "invalid args `color` for command `plugin:bars|play`: invalid length 3, expected red, green, blue and alpha"},
        {"a channel past 255", "/color/1", 256, "invalid args `color` for command `plugin:bars|play`: green is 256, outside 0 to 255"},
        {"an alpha past 1", "/color/3", 1.5, "invalid args `color` for command `plugin:bars|play`: alpha is 1.5, outside 0 to 1"},
        {"a step of 0 ms", "/step", 0, "invalid args `step` for command `plugin:bars|play`: `step` is 0, outside 1 to 60000"},
        {"no elapsed time", "/elapsed", nullptr, "invalid args `elapsed` for command `plugin:bars|play`: command plugin:bars|play missing required key elapsed"},
        {"a negative elapsed time", "/elapsed", -5, "invalid args `elapsed` for command `plugin:bars|play`: `elapsed` is -5, outside 0 to 1e+15"},
        {"bars that are no list", "/bars", Json::object(), "invalid args `bars` for command `plugin:bars|play`: invalid type: map, expected a sequence"},
        {"a bar that is no object", "/bars/0", 3, "invalid args `bars` for command `plugin:bars|play`: invalid type: integer `3`, expected struct MotionBar"},
        {"a bar outside the box", "/bars/1/x", 11, "invalid args `bars` for command `plugin:bars|play`: `x` is 11, outside 0 to 10"},
        {"a bar wider than what is left of the box", "/bars/1/width", 7, "invalid args `bars` for command `plugin:bars|play`: `width` is 7, outside 0 to 6"},
        {"corners rounder than the bar", "/bars/0/radius", 1.5, "invalid args `bars` for command `plugin:bars|play`: `radius` is 1.5, outside 0 to 1"},
        {"no heights", "/bars/0/heights", Json::array(), "invalid args `bars` for command `plugin:bars|play`: `heights` holds 0 steps, expected 1 to 1024"},
        {"too many heights", "/bars/0/heights", too_many_steps, "invalid args `bars` for command `plugin:bars|play`: `heights` holds 1025 steps, expected 1 to 1024"},
        {"a height past the box", "/bars/0/heights/2", 1.01, "invalid args `bars` for command `plugin:bars|play`: a height is 1.01, outside 0 to 1"},
        {"a height that is text", "/bars/0/heights/0", "1", "invalid args `bars` for command `plugin:bars|play`: invalid type: string \"1\", expected f64"},
        {"a first step past the table", "/bars/1/first", 2, "invalid args `bars` for command `plugin:bars|play`: `first` is 2, outside 0 to 1"},
        {"a first step between steps", "/bars/0/first", 0.5, "invalid args `bars` for command `plugin:bars|play`: `first` is 0.5, not a whole step"},
    };
    // Each case changes exactly one value in otherwise good arguments, so the message must name
    // that field. A null value means removal: the last pointer token is erased from its parent, so
    // /box/height erases height from box.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        Json args = good_args();
        Json::json_pointer const at{std::string(c.pointer)};
        if (c.value.is_null()) {
            args[at.parent_pointer()].erase(at.back());
        } else {
            args[at] = c.value;
        }
        auto read = read_bars_motion(args);
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        // Messages are compared whole, including how numbers are written, such as 1e+09.
        EXPECT_EQ(std::get<std::string>(read), c.error);
    }

    Json many = good_args();
    // Writes indices 0 through k_motion_max_bars, which grows the array to one bar past the limit:
    // 17 against the 16 in the message.
    for (std::size_t i = 0; i <= k_motion_max_bars; ++i) many["bars"][i] = many["bars"][0];
    auto read = read_bars_motion(many);
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read),
              "invalid args `bars` for command `plugin:bars|play`: invalid length 17, expected at most 16 bars");
    // Arguments whose top level is not an object are refused too; only the kind of result is
    // checked.
    EXPECT_TRUE(std::holds_alternative<std::string>(read_bars_motion(Json::array())));
    EXPECT_TRUE(std::holds_alternative<std::string>(read_bars_motion(Json(nullptr))));
}

// The step is the time divided by the 40 ms step, rounded down and never below 0, and each bar
// shows heights[(first + step) % count]. At 120 ms the step is 3: 3 % 3 = 0 gives 0.25, and (1 +
// 3) % 2 = 0 gives 0.3. At 120001 ms the step is 3000, where 3000 % 3 = 0 and 3001 % 2 = 1 give
// 0.25 and 0.6.
TEST(BarsMotion, StepsFollowTheClockAndEachBarLoopsFromItsFirstStep) {
    BarsMotion m = std::get<BarsMotion>(read_bars_motion(good_args()));
    struct Case {
        double since_ms;
        std::int64_t step;
        double first_bar, second_bar;
    };
    Case const cases[] = {
        {-3, 0, 0.25, 0.6},     // before the start: the start
        {0, 0, 0.25, 0.6},
        {39.999, 0, 0.25, 0.6},
        {40, 1, 0.5, 0.3},      // the second bar starts one step into its table
        {80, 2, 1, 0.6},
        {120, 3, 0.25, 0.3},    // round again
        {40 * 3000 + 1, 3000, 0.25, 0.6},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.since_ms);
        // Heights are compared exactly, since each one is taken straight from the table without
        // arithmetic.
        EXPECT_EQ(motion_step(m, c.since_ms), c.step);
        EXPECT_EQ(motion_height(m.bars[0], c.step), c.first_bar);
        EXPECT_EQ(motion_height(m.bars[1], c.step), c.second_bar);
    }
}

}  // namespace
}  // namespace corvane
