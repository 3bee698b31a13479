// Layout states with their animated transitions, and fading children in and out, followed
// frame by frame through a stepping clock that takes a picture of the window at every wait.
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "tests/test_support.h"
#include "ui/toolkit/animator.h"
#include "ui/toolkit/layout_states.h"

namespace qv {
namespace {

using test::failed_assertion;

// Jumps to each due time and runs `at_wait` there, as the real clock would paint there.
class watching_clock final : public animation_clock {
public:
    // While this object lives it is the clock the animations use. The clock it replaced is kept so
    // that the destructor can put it back.
    watching_clock() { previous = set_animation_clock(this); }
    // Restores the earlier clock. If that is this very object, nullptr goes in instead, so no
    // pointer to a destroyed clock stays installed.
    ~watching_clock() override { set_animation_clock(previous == this ? nullptr : previous); }
    qint64 now_us() override { return now; }
    void wait_until(qint64 due) override {
        // Time never runs backwards: a due time already past leaves now as it is, but the wait
        // still counts and at_wait still runs.
        if (due > now)
            now = due;
        ++waits;
        // Runs after now has moved on and before the animation draws its next frame, so it sees
        // the window as the previous frame left it.
        if (at_wait)
            at_wait();
    }
    qint64 now = 0;
    int waits = 0;
    std::function<void()> at_wait;

private:
    animation_clock* previous = nullptr;
};

class solid final : public QWidget {
public:
    solid(QWidget* parent, QColor c) : QWidget(parent), colour(c) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }

private:
    QColor colour;
};

// A white window with two visible children, a and b, and a hidden one, c. Each is one flat colour,
// so a single pixel tells how far a blend has got.
struct states_fixture : testing::Test {
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(300, 200);
        QPalette pal = window->palette();
        pal.setColor(QPalette::Window, Qt::white);
        window->setPalette(pal);
        window->setAutoFillBackground(true);
        // The window owns the three children; these raw pointers stay valid only as long as it
        // does.
        a = new solid(window.get(), QColor(255, 0, 0));
        a->setGeometry(10, 10, 100, 50);
        b = new solid(window.get(), QColor(0, 0, 255));
        b->setGeometry(150, 10, 100, 50);
        c = new solid(window.get(), QColor(0, 128, 0));
        c->setGeometry(10, 100, 100, 50);
        // Hidden explicitly before the window is shown, because showing a parent also shows the
        // children that were not.
        c->hide();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    QColor at(QPoint p) { return window->grab().toImage().pixelColor(p); }
    // Found by object name; null when no fade is running.
    QWidget* overlay() { return window->findChild<QWidget*>(QStringLiteral("SfcFadeOverlay")); }

    std::unique_ptr<QWidget> window;
    QWidget *a = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(states_fixture, fade_out_blends_the_child_away_and_hides_it) {
    watching_clock clock;
    std::vector<int> green; // red blended towards white: green rises from 0 to 255
    // Both start true and are and-ed at every wait, so one frame without the overlay, or with the
    // child showing, leaves them false.
    bool overlay_seen = true, child_hidden = true;
    clock.at_wait = [&] {
        // The centre of a, which covers x 10 to 109 and y 10 to 59.
        green.push_back(at(QPoint(60, 35)).green());
        overlay_seen = overlay_seen && overlay() != nullptr;
        child_hidden = child_hidden && a->isHidden();
    };
    fade_out(a, 250, animation_steps);
    // 16 frame waits and the one that paints the last frame.
    ASSERT_EQ(green.size(), 17u);
    EXPECT_LE(green.front(), 2);              // full strength before the first frame
    // Index 0 is the picture before any frame, so index 8 is frame 8 of 16. The eased progress at
    // 0.5 is 0.669921875, which puts green near 171.
    EXPECT_NEAR(green[8], 255 * ease_progress(8 / 16.0), 3);
    EXPECT_GE(green.back(), 253);              // gone by the last
    for (std::size_t i = 1; i < green.size(); ++i)
        EXPECT_GE(green[i], green[i - 1]) << i;
    EXPECT_TRUE(overlay_seen);
    EXPECT_TRUE(child_hidden);
    EXPECT_TRUE(a->isHidden());
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_EQ(at(QPoint(60, 35)), QColor(Qt::white));
}

TEST_F(states_fixture, fade_in_blends_the_child_in_and_shows_it) {
    watching_clock clock;
    std::vector<int> red_of_green; // white towards green (0,128,0): red falls from 255 to 0
    clock.at_wait = [&] { red_of_green.push_back(at(QPoint(60, 125)).red()); };
    fade_in(c, 160, 8);
    // Eight frames, plus the picture taken before the first one.
    ASSERT_EQ(red_of_green.size(), 9u);
    EXPECT_GE(red_of_green.front(), 253);
    EXPECT_LE(red_of_green.back(), 2);
    for (std::size_t i = 1; i < red_of_green.size(); ++i)
        EXPECT_LE(red_of_green[i], red_of_green[i - 1]) << i;
    EXPECT_FALSE(c->isHidden());
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_EQ(at(QPoint(60, 125)), QColor(0, 128, 0));
}

TEST_F(states_fixture, fades_check_their_child) {
    // The text of the failed condition, which is what failed_assertion returns. A top-level window
    // and a null child both fail this one.
    const char* child_style = "child.get_style() & (0x40000000L | 0x0400L)";
    EXPECT_EQ(failed_assertion([&] { fade_out(window.get(), 100, 4); }), child_style);
    EXPECT_EQ(failed_assertion([&] { fade_in(static_cast<QWidget*>(nullptr), 100, 4); }),
              child_style);
    EXPECT_EQ(failed_assertion([&] { fade_out(c, 100, 4); }), "child.is_visible()");
    EXPECT_EQ(failed_assertion([&] { fade_in(a, 100, 4); }), "!child.is_visible()");
}

TEST_F(states_fixture, states_are_checked) {
    xfm_window states;
    // Before init there is no current state, and the index is -1.
    EXPECT_EQ(failed_assertion([&] { states.transform(0, 100, 4); }), "curr != -1");
    states.init(window.get());
    EXPECT_EQ(states.current(), 0);
    EXPECT_EQ(failed_assertion([&] { states.init(window.get()); }), "curr == -1");
    EXPECT_EQ(failed_assertion([&] { states.transform(1, 100, 4); }), "new_state < states.size()");
    // A negative index is caught by the same condition as one past the end.
    EXPECT_EQ(failed_assertion([&] { states.transform(-1, 100, 4); }),
              "new_state < states.size()");
    QWidget stranger;
    EXPECT_EQ(failed_assertion([&] { states.set_child(0, &stranger, QRect(), true); }),
              "child is recorded");
    const int s = states.add_state();
    EXPECT_EQ(states.count(), 2);
    // The new state matches what the window already shows, so the step count of 0 is never
    // checked; the empty text means no assertion failed.
    EXPECT_EQ(failed_assertion([&] { states.transform(s, 100, 0); }), ""); // nothing to animate
    // Now a has another rectangle in this state, so there is movement to animate and 0 steps are
    // refused.
    states.set_child(s, a, QRect(0, 0, 10, 10), true);
    EXPECT_EQ(failed_assertion([&] { states.transform(s, 100, 0); }), "max_steps > 0");
}

TEST_F(states_fixture, a_transition_hides_then_moves_then_shows) {
    xfm_window states;
    states.init(window.get());
    const int s = states.add_state();
    states.set_child(s, a, QRect(100, 100, 180, 80), true);
    // Same rectangle, only hidden: b changes nothing but its visibility.
    states.set_child(s, b, b->geometry(), false);
    states.set_child(s, c, QRect(150, 10, 100, 50), true);
    states.set_size(s, QSize(340, 220));

    watching_clock clock;
    struct seen {
        QRect a;
        QSize window;
        bool b_hidden, c_hidden;
    };
    std::vector<seen> frames;
    clock.at_wait = [&] {
        frames.push_back({a->geometry(), window->size(), b->isHidden(), c->isHidden()});
    };
    states.transform(s, 300, animation_steps);
    // Sixteen steps and the final wait. Without fades, hiding b and showing c add no waits of
    // their own.
    ASSERT_EQ(frames.size(), 17u);
    // Before the first frame b has gone, c has not come, nothing has moved yet.
    EXPECT_TRUE(frames[0].b_hidden);
    EXPECT_TRUE(frames[0].c_hidden);
    EXPECT_EQ(frames[0].a, QRect(10, 10, 100, 50));
    // Each frame is the interpolation at its eased progress.
    for (int i = 1; i <= 16; ++i) {
        // interpolate eases the value it is given once more (0.25 becomes 1/16), so p must be
        // passed to it as it is, not used as a linear share.
        const double p = ease_progress(i / 16.0);
        EXPECT_EQ(frames[i].a, interpolate(QRect(10, 10, 100, 50), QRect(100, 100, 180, 80), p))
            << i;
        // The size is wrapped in a rectangle at the origin to go through the same interpolation
        // and rounding as the children.
        EXPECT_EQ(frames[i].window,
                  interpolate(QRect(0, 0, 300, 200), QRect(0, 0, 340, 220), p).size())
            << i;
        // Still hidden at frame 16, so c appears only after the last wait.
        EXPECT_TRUE(frames[i].c_hidden) << i;
    }
    EXPECT_EQ(a->geometry(), QRect(100, 100, 180, 80));
    EXPECT_EQ(window->size(), QSize(340, 220));
    EXPECT_TRUE(b->isHidden());
    EXPECT_FALSE(c->isHidden());
    EXPECT_EQ(c->geometry(), QRect(150, 10, 100, 50)); // placed while hidden
    EXPECT_EQ(states.current(), s);

    // Back to state 0 with fades: b fades in, c fades out, each through an overlay.
    frames.clear();
    int overlays = 0;
    clock.at_wait = [&] {
        // Counts all overlays, where overlay() would stop at the first, and keeps the highest
        // count seen at any wait.
        overlays = std::max<int>(overlays, static_cast<int>(window->findChildren<QWidget*>(
                                                QStringLiteral("SfcFadeOverlay"))
                                                .size()));
    };
    states.transform(0, 100, 4, true);
    // One at most: the fade of c and the fade of b never overlap at a wait.
    EXPECT_EQ(overlays, 1);
    // State 0 holds what init recorded, so going back restores the starting layout.
    EXPECT_EQ(a->geometry(), QRect(10, 10, 100, 50));
    EXPECT_EQ(window->size(), QSize(300, 200));
    EXPECT_FALSE(b->isHidden());
    EXPECT_TRUE(c->isHidden());
    // c returns to its old rectangle even though state 0 has it hidden.
    EXPECT_EQ(c->geometry(), QRect(10, 100, 100, 50));
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_EQ(states.current(), 0);
}

} // namespace
} // namespace qv
