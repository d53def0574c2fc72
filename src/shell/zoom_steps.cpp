#include "shell/zoom_steps.h"

#include <array>
#include <cmath>

namespace corvane {
namespace {

constexpr std::array<double, 17> k_zoom_steps = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                  1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 5.0};

}  // namespace

double zoom_step(double current, int direction) {
    if (direction > 0) {
        for (double step : k_zoom_steps) {
            if (step > current + 1e-6) return step;
        }
        return k_zoom_steps.back();
    }
    for (auto it = k_zoom_steps.rbegin(); it != k_zoom_steps.rend(); ++it) {
        if (*it < current - 1e-6) return *it;
    }
    return k_zoom_steps.front();
}

int ZoomScroll::take(double delta_y) {
    if (!std::isfinite(delta_y)) return 0;
    // Turning back drops what was gathered the other way.
    if ((delta_y < 0) != (m_rest < 0) && m_rest != 0) m_rest = 0;
    m_rest += delta_y;
    if (std::abs(m_rest) < 1) return 0;
    // One step per event, however fast the flick: the rest of a big delta is not kept either.
    int const steps = m_rest < 0 ? +1 : -1;
    m_rest = 0;
    return steps;
}

}  // namespace corvane
