// Frames over a duration, their easing, and the clock they wait with.
#include "ui/toolkit/animator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>

#include "platform/assert.h"

namespace qv {
namespace {

// The real clock: a monotonic timer, and a nested event loop that leaves user input queued
// (it is delivered once the animation is over, as the person expects from a busy window).
class real_clock final : public animation_clock {
public:
    real_clock() { timer.start(); }
    qint64 now_us() override { return timer.nsecsElapsed() / 1000; }
    void wait_until(qint64 due_us) override {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // A timer counts whole milliseconds: wake at the last one before the frame is due,
        // then handle events without waiting for the rest.
        for (qint64 left = due_us - now_us(); left > 0; left = due_us - now_us()) {
            if (left < 1000) {
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                continue;
            }
            QEventLoop loop;
            QTimer wake;
            wake.setSingleShot(true);
            wake.setTimerType(Qt::PreciseTimer);
            QObject::connect(&wake, &QTimer::timeout, &loop, &QEventLoop::quit);
            wake.start(static_cast<int>(left / 1000));
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
    }

private:
    QElapsedTimer timer;
};

real_clock& the_real_clock() {
    static real_clock clock;
    return clock;
}

// Only the user-interface thread animates, so a plain pointer is enough.
animation_clock* installed_clock = nullptr;

} // namespace

double ease_progress(double p) {
    double c = p - 1.0;
    double inner = 1.0 + c * c * c;
    return inner * inner * inner;
}

double ease_in_out(double t) {
    if (t < 0.5)
        return 4.0 * t * t * t;
    double c = t - 1.0;
    return 1.0 + 4.0 * c * c * c;
}

QRect interpolate(const QRect& from, const QRect& to, double t) {
    QV_ASSERT_AT(0.0 <= t && t <= 1.0, "0.0 <= t && t <= 1.0", "interpolate");
    double e = ease_in_out(t);
    auto mix = [e](int a, int b) {
        return static_cast<int>(std::lround(a + (static_cast<double>(b) - a) * e));
    };
    int left = mix(from.left(), to.left());
    int top = mix(from.top(), to.top());
    int right = mix(from.left() + from.width(), to.left() + to.width());
    int bottom = mix(from.top() + from.height(), to.top() + to.height());
    return QRect(left, top, right - left, bottom - top);
}

animation_clock* set_animation_clock(animation_clock* clock) {
    animation_clock* previous = installed_clock;
    installed_clock = clock;
    return previous ? previous : &the_real_clock();
}

animation_clock& current_animation_clock() {
    return installed_clock ? *installed_clock : the_real_clock();
}

void xfc_animator::start(int duration, int max_steps) {
    QV_ASSERT_AT(max_steps > 0, "max_steps > 0", "xfc_animator::start");
    duration_ms = duration < 0 ? 0 : duration;
    steps = max_steps;
    step = 0;
    started_us = current_animation_clock().now_us();
}

bool xfc_animator::next(double& progress) {
    animation_clock& clock = current_animation_clock();
    if (step >= steps) {
        // Paint what the last frame changed before the caller carries on.
        clock.wait_until(clock.now_us());
        return false;
    }
    ++step;
    const qint64 due = started_us + static_cast<qint64>(duration_ms) * 1000 * step / steps;
    clock.wait_until(due);
    progress = ease_progress(static_cast<double>(step) / steps);
    return true;
}

void animate(int duration_ms, int steps, const std::function<void(double progress)>& frame) {
    xfc_animator a;
    a.start(duration_ms, steps);
    double p = 0;
    while (a.next(p))
        frame(p);
}

} // namespace qv
