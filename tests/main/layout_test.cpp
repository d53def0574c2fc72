#include "main/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane {
namespace {

TEST(BarHeight, RoundsHalvesAwayFromZeroAndSaturates) {
    struct Case { double scale; std::uint32_t bar; };
    Case const cases[] = {
        {1.0, 36}, {1.25, 45}, {1.5, 54}, {1.75, 63}, {2.0, 72},
        {1.125, 41},           // 40.5 -> 41, not 40
        {100.0 / 96.0, 38},    // 37.5 -> 38
        {0.0, 0}, {-1.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e12, 4294967295u},
        {std::numeric_limits<double>::infinity(), 4294967295u},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(bar_height_for_scale(c.scale), c.bar);
    }
}

TEST(LayoutFor, BarOnTopSiteBelowClampedToTheWindow) {
    struct Case { std::uint32_t w, h; double scale; Layout expected; };
    Case const cases[] = {
        {1280, 820, 1.0, {{0, 0, 1280, 36}, {0, 36, 1280, 784}}},
        {1600, 1025, 1.25, {{0, 0, 1600, 45}, {0, 45, 1600, 980}}},
        {1280, 30, 1.0, {{0, 0, 1280, 30}, {0, 30, 1280, 0}}},   // a window lower than the bar
        {640, 0, 2.0, {{0, 0, 640, 0}, {0, 0, 640, 0}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.scale);
        EXPECT_EQ(layout_for(c.w, c.h, c.scale), c.expected);
    }
}

}  // namespace
}  // namespace corvane
