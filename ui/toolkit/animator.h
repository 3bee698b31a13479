// Animations: a fixed number of frames spread evenly over a duration, each with an eased
// progress, and the movement of rectangles between two states. An animation runs inside the
// handler that started it: between frames it handles paint, timer and other non-input events
// (user input waits until the animation is over), so it blocks the person for its duration.
#pragma once

#include <QRect>
#include <QtGlobal>

#include <functional>

namespace qv {

// The eased progress of a frame whose linear progress is p (0..1): (1 + (p - 1)^3)^3.
double ease_progress(double p);
// Cubic ease-in-out: 4t^3 below 0.5, 1 + 4(t - 1)^3 from 0.5 on.
double ease_in_out(double t);
// The rectangle at progress t (asserts 0 <= t <= 1) between `from` and `to`, t eased with
// ease_in_out and applied to a linear interpolation of the edges (left, top and the exclusive
// right and bottom edges; rounded to the nearest pixel).
QRect interpolate(const QRect& from, const QRect& to, double t);

// What animations read the time from and wait with. The real one counts with QElapsedTimer
// and, while waiting, handles every pending event but user input; a test puts a stepping
// clock in its place to follow the frames without depending on the machine's speed.
class animation_clock {
public:
    virtual ~animation_clock() = default;
    // Microseconds from any fixed origin, never going back (fine enough that rounding never
    // makes a frame early by a whole millisecond).
    virtual qint64 now_us() = 0;
    // Handles pending non-input events until `due_us` has come (at once if it has).
    virtual void wait_until(qint64 due_us) = 0;
};
// Installs `clock` (null: the real one) and returns the previous one. Not owned.
animation_clock* set_animation_clock(animation_clock* clock);
animation_clock& current_animation_clock();

class xfc_animator {
public:
    // Asserts steps > 0. Frame i (1..steps) is due i/steps of the duration after the start;
    // its linear progress is i/steps, so the last frame always lands on progress 1.
    void start(int duration_ms, int steps);
    // Waits until the next frame is due (handling paint and timer events, not user input) and
    // gives its eased progress; false after the last frame (once the last frame's changes have
    // been painted). No frame is skipped however late it is.
    bool next(double& progress);
    // The frame last given by next() (1..steps), 0 before the first.
    int frame() const { return step; }

private:
    int duration_ms = 0, steps = 0, step = 0;
    qint64 started_us = 0;
};

// Runs `frame` with each frame's eased progress, blocking user input for the duration, as
// every animation of the window does (at most about 0.9 s).
void animate(int duration_ms, int steps, const std::function<void(double progress)>& frame);

// Every animation of the window runs in this many steps.
inline constexpr int animation_steps = 16;

} // namespace qv
