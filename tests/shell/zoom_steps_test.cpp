// The site's zoom steps, and scrolling with Ctrl turned into steps: a wheel's notch is a step, a
// touchpad's stream of small deltas a step per notch's worth.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "shell/zoom_steps.h"

namespace corvane {
namespace {

TEST(ZoomSteps, StepsUpAndDownAndStopsAtTheEnds) {
    struct Case {
        double current;
        int direction;
        double next;
    };
    for (auto const& c : {Case{1.0, +1, 1.1}, Case{1.0, -1, 0.9}, Case{1.05, +1, 1.1}, Case{1.05, -1, 1.0},
                          Case{5.0, +1, 5.0}, Case{0.25, -1, 0.25}, Case{9.0, -1, 5.0}, Case{0.1, +1, 0.25}}) {
        EXPECT_DOUBLE_EQ(zoom_step(c.current, c.direction), c.next) << c.current << " " << c.direction;
    }
}

// The steps that a series of smooth deltas gives, event by event.
std::vector<int> steps_of(std::initializer_list<double> deltas) {
    ZoomScroll scroll;
    std::vector<int> out;
    for (double d : deltas) out.push_back(scroll.take(d));
    return out;
}

TEST(ZoomScroll, GathersSmallDeltasIntoSteps) {
    struct Case {
        std::string title;
        std::vector<int> got;
        std::vector<int> want;
    };
    for (auto const& c : {
             Case{"wheel notches up, then down", steps_of({-1, -1, 1}), {+1, +1, -1}},
             Case{"a touchpad's tenths: one step per whole notch", steps_of({-0.3, -0.3, -0.3, -0.3, -0.3, -0.3, -0.3}),
                  {0, 0, 0, +1, 0, 0, 0}},
             Case{"a fast flick is one step, its rest not kept", steps_of({4.5, 0.2}), {-1, 0}},
             Case{"turning back drops what was gathered", steps_of({-0.9, 0.5, 0.5}), {0, 0, -1}},
             Case{"a delta that is not a number does nothing", steps_of({NAN, INFINITY, -1}), {0, 0, +1}},
         }) {
        EXPECT_EQ(c.got, c.want) << c.title;
    }
}

TEST(ZoomScroll, AStopForgetsTheGesture) {
    ZoomScroll scroll;
    EXPECT_EQ(scroll.take(-0.8), 0);
    scroll.stop();
    EXPECT_EQ(scroll.take(-0.8), 0);
    EXPECT_EQ(scroll.take(-0.3), +1);
}

}  // namespace
}  // namespace corvane
