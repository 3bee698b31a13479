// Animations: a fixed number of frames spread evenly over a duration, each with an eased
// progress, and the movement of rectangles between two states.
#pragma once

#include <QRect>

#include <functional>

namespace qv {

// The eased progress of a frame whose linear progress is p (0..1): (1 + (p - 1)^3)^3.
double ease_progress(double p);
// Cubic ease-in-out: 4t^3 below 0.5, 1 + 4(t - 1)^3 from 0.5 on.
double ease_in_out(double t);
// The rectangle at progress t (asserts 0 <= t <= 1) between `from` and `to`, t eased with
// ease_in_out and applied to a linear interpolation of the edges.
QRect interpolate(const QRect& from, const QRect& to, double t);

class xfc_animator {
public:
    // Asserts steps > 0.
    void start(int duration_ms, int steps);
    // Waits until the next frame is due (handling paint and timer events, not user input) and
    // gives its eased progress; false after the last frame.
    bool next(double& progress);

private:
    int duration_ms = 0, steps = 0, step = 0;
    qint64 started_ms = 0;
};

// Runs `frame` with each frame's eased progress, blocking user input for the duration, as
// every animation of the window does (at most about 0.9 s).
void animate(int duration_ms, int steps, const std::function<void(double progress)>& frame);

// Every animation of the window runs in this many steps.
inline constexpr int animation_steps = 16;

} // namespace qv
