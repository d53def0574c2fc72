#pragma once
// The steps a webview's zoom takes with Ctrl and the keys or the wheel, as browsers offer them,
// and how scrolling becomes steps: a wheel's notch is one step, and a touchpad's stream of small
// deltas adds up to a step per notch's worth instead of a step per event.

namespace corvane {

// The next step up (direction > 0) or down from `current`; the ends stay where they are.
double zoom_step(double current, int direction);

class ZoomScroll {
public:
    // A smooth scroll's vertical delta (GTK's units: 1 a notch, negative up); answers how many
    // steps to zoom in (positive) or out (negative) now, at most one per event.
    int take(double delta_y);
    // The gesture ended (fingers lifted): what was left of it counts no more.
    void stop() { m_rest = 0; }

private:
    double m_rest = 0;
};

}  // namespace corvane
