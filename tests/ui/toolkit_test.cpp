// The window toolkit: the animator's frames and easing, anchoring, and the custom button.
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QPaintDevice>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "tests/test_support.h"
#include "ui/toolkit/animator.h"
#include "ui/toolkit/custom_button.h"
#include "ui/toolkit/drawing.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/qt_text.h"
#include "ui/toolkit/layout.h"

namespace qv {
namespace {

using test::failed_assertion;

// A clock that jumps to each due time at once and notes when it was asked to wait.
class stepping_clock final : public animation_clock {
public:
    stepping_clock() { previous = set_animation_clock(this); }
    ~stepping_clock() override { set_animation_clock(previous == this ? nullptr : previous); }
    qint64 now_us() override { return now; }
    void wait_until(qint64 due) override {
        waits.push_back(due);
        if (due > now)
            now = due;
    }
    qint64 now = 1000000;
    std::vector<qint64> waits;

private:
    animation_clock* previous = nullptr;
};

TEST(animator, easing_at_known_points) {
    struct point {
        double x, progress, in_out;
    };
    const point table[] = {
        {0.0, 0.0, 0.0},
        {0.25, std::pow(1 - 0.421875, 3), 0.0625},
        {0.5, 0.669921875, 0.5},
        {0.75, std::pow(1 - 0.015625, 3), 0.9375},
        {1.0, 1.0, 1.0},
    };
    for (const point& t : table) {
        EXPECT_DOUBLE_EQ(ease_progress(t.x), t.progress) << t.x;
        EXPECT_DOUBLE_EQ(ease_in_out(t.x), t.in_out) << t.x;
    }
}

TEST(animator, interpolation_moves_edges_and_is_bounded) {
    const QRect from(0, 0, 100, 10), to(100, 40, 200, 30); // right edges 100 and 300
    EXPECT_EQ(interpolate(from, to, 0.0), from);
    EXPECT_EQ(interpolate(from, to, 1.0), to);
    // Half way the eased value is 0.5: every edge half way.
    EXPECT_EQ(interpolate(from, to, 0.5), QRect(50, 20, 150, 20));
    // A quarter of the way the ease-in-out gives 1/16: edges 6.25, 2.5, 112.5 and 13.75,
    // rounded to the nearest pixel.
    EXPECT_EQ(interpolate(from, to, 0.25), QRect(6, 3, 107, 11));
    for (double bad : {-0.001, 1.001, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(failed_assertion([&] { interpolate(from, to, bad); }), "0.0 <= t && t <= 1.0")
            << bad;
}

TEST(animator, frames_are_counted_spread_and_eased) {
    stepping_clock clock;
    xfc_animator a;
    EXPECT_EQ(failed_assertion([&] { a.start(100, 0); }), "max_steps > 0");
    EXPECT_EQ(failed_assertion([&] { a.start(100, -3); }), "max_steps > 0");

    a.start(250, animation_steps);
    std::vector<double> progress;
    double p = -1;
    while (a.next(p))
        progress.push_back(p);
    ASSERT_EQ(progress.size(), 16u);
    // The first 16 waits are the frames' due times; the last one paints the final frame.
    ASSERT_EQ(clock.waits.size(), 17u);
    for (int i = 1; i <= 16; ++i) {
        EXPECT_EQ(clock.waits[i - 1], 1000000 + 250000 * i / 16) << i;
        EXPECT_DOUBLE_EQ(progress[i - 1], ease_progress(i / 16.0)) << i;
        if (i > 1) {
            EXPECT_GT(progress[i - 1], progress[i - 2]) << i;
        }
    }
    EXPECT_EQ(clock.waits.back(), 1250000);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_FALSE(a.next(p)); // stays over

    // One step: a single frame at the end with the full progress.
    clock.waits.clear();
    std::vector<double> one;
    animate(100, 1, [&](double v) { one.push_back(v); });
    EXPECT_EQ(one, std::vector<double>{1.0});
    EXPECT_EQ(clock.waits.front(), 1350000);
}

TEST(animator, real_clock_spreads_frames_and_keeps_timers_running) {
    // Ordering and lower bounds only: a frame is never early, and a timer due during the
    // animation fires before it returns (the window's timers go on while it animates). How
    // late the timer fires depends on the machine's load, so only "before the end" is asked.
    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    QElapsedTimer t;
    t.start();
    std::vector<qint64> at; // microseconds
    animate(80, 8, [&](double) { at.push_back(t.nsecsElapsed() / 1000); });
    EXPECT_TRUE(fired);
    ASSERT_EQ(at.size(), 8u);
    for (std::size_t i = 0; i < at.size(); ++i) {
        // Frame i is due (i + 1) * 10 ms after the start; the clock reads whole microseconds.
        EXPECT_GE(at[i], static_cast<qint64>(10000 * (i + 1)) - 1) << i;
        if (i > 0) {
            EXPECT_GE(at[i], at[i - 1]);
        }
    }
}

TEST(layout, factor_table_truncates) {
    struct row {
        unsigned f;
        int of_100, of_minus_100, of_7;
    };
    const row table[] = {
        {0, 0, 0, 0},   {1, 25, -25, 1},   {2, 33, -33, 2},   {3, 50, -50, 3},
        {4, 66, -66, 4}, {5, 75, -75, 5},  {6, 100, -100, 7}, {7, 100, -100, 7},
        {15, 100, -100, 7},
    };
    for (const row& r : table) {
        EXPECT_EQ(anchored_share(100, r.f), r.of_100) << r.f;
        EXPECT_EQ(anchored_share(-100, r.f), r.of_minus_100) << r.f;
        EXPECT_EQ(anchored_share(7, r.f), r.of_7) << r.f;
    }
}

TEST(layout, side_of_a_geometry_change) {
    const QRect before(100, 100, 400, 300);
    struct row {
        QRect after;
        bool ctrl;
        sizing_side side;
    };
    const row table[] = {
        {QRect(80, 100, 420, 300), false, sizing_side::left},   // left edge out
        {QRect(130, 90, 370, 310), false, sizing_side::left},   // top-left corner in
        {QRect(80, 100, 420, 300), true, sizing_side::right},   // Ctrl: as the right side
        {QRect(100, 100, 450, 300), false, sizing_side::right}, // right edge
        {QRect(100, 100, 350, 340), true, sizing_side::right},  // bottom-right corner
        {QRect(0, 0, 1024, 768), false, sizing_side::other},    // maximised
        {QRect(100, 100, 400, 350), false, sizing_side::other}, // height only
    };
    for (const row& r : table)
        EXPECT_EQ(infer_sizing_side(before, r.after, r.ctrl), r.side)
            << r.after.x() << "," << r.after.width() << " ctrl " << r.ctrl;
}

// A child that notes what the layout tells it.
class sizing_child : public QWidget, public sizing_target {
public:
    explicit sizing_child(QWidget* parent) : QWidget(parent) {}
    void on_sizing(const QRect& r, sizing_side side) override {
        calls.push_back({r, side, geometry()});
    }
    void end_sizing() override { ++ended; }
    struct call {
        QRect rect;
        sizing_side side;
        QRect geometry_then;
    };
    std::vector<call> calls;
    int ended = 0;
};

struct layout_fixture : testing::Test {
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        a = new QWidget(window.get());
        a->setGeometry(10, 10, 200, 50);
        b = new QWidget(window.get());
        b->setGeometry(300, 250, 80, 30);
        s = new sizing_child(window.get());
        s->setGeometry(5, 70, 390, 170);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        layout.start(window.get());
        layout.add_window(a, 0x1234); // left 2/3, right 1/2, top 1/3, bottom 1/4
        layout.add_window(b, 0x6666 | layout_repaint);
        layout.add_window(s, 0x6060 | layout_sizing);
    }
    std::unique_ptr<QWidget> window;
    QWidget *a = nullptr, *b = nullptr;
    sizing_child* s = nullptr;
    xfc_layout layout;
};

TEST_F(layout_fixture, children_follow_the_window_by_their_factors) {
    EXPECT_EQ(window->minimumSize(), QSize(400, 300));
    window->resize(500, 360); // dw 100, dh 60
    EXPECT_EQ(a->geometry(), QRect(76, 30, 184, 45));
    EXPECT_EQ(b->geometry(), QRect(400, 310, 80, 30));
    EXPECT_EQ(s->geometry(), QRect(5, 70, 490, 230));
    // The sizing child heard of its new rectangle while still in its old place.
    ASSERT_FALSE(s->calls.empty());
    EXPECT_EQ(s->calls.back().rect, QRect(5, 70, 490, 230));
    EXPECT_EQ(s->calls.back().geometry_then, QRect(5, 70, 390, 170));

    // Measured against the start, not the last size: back to the start size puts all back.
    window->resize(400, 300);
    EXPECT_EQ(a->geometry(), QRect(10, 10, 200, 50));
    EXPECT_EQ(b->geometry(), QRect(300, 250, 80, 30));
    // Never below the size the layout started with.
    window->resize(300, 200);
    EXPECT_EQ(window->size(), QSize(400, 300));
    EXPECT_EQ(b->geometry(), QRect(300, 250, 80, 30));
}

TEST_F(layout_fixture, sides_and_the_end_of_a_sizing_operation) {
    const QRect g = window->geometry();
    window->setGeometry(g.x() - 40, g.y(), g.width() + 40, g.height());
    window->setGeometry(g.x() - 60, g.y(), g.width() + 60, g.height());
    ASSERT_EQ(s->calls.size(), 2u);
    EXPECT_EQ(s->calls[0].side, sizing_side::left);
    EXPECT_EQ(s->calls[1].side, sizing_side::left);
    EXPECT_EQ(s->calls[1].rect.width(), 390 + 60);
    EXPECT_EQ(s->ended, 0);
    EXPECT_TRUE(layout.sizing());
    // Switching to the other side ends the first operation at once.
    window->setGeometry(g.x() - 60, g.y(), g.width() + 100, g.height());
    EXPECT_EQ(s->calls.back().side, sizing_side::right);
    EXPECT_EQ(s->ended, 1);
    // A pause ends the second.
    EXPECT_TRUE(QTest::qWaitFor([&] { return s->ended == 2; }, 5000));
    EXPECT_FALSE(layout.sizing());
}

TEST_F(layout_fixture, nothing_moves_while_minimised) {
    window->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(window->isMinimized());
    const QRect before = a->geometry();
    window->resize(600, 500);
    EXPECT_EQ(a->geometry(), before);
    // Restored, the children are placed for the size the window has then.
    window->setWindowState(Qt::WindowNoState);
    EXPECT_EQ(a->geometry(), QRect(10 + 133, 10 + 66, 200 - 133 + 100, 50 - 66 + 50));
}

TEST(layout, adding_needs_both_windows) {
    xfc_layout l;
    QWidget w;
    EXPECT_EQ(failed_assertion([&] { l.add_window(&w, 0); }), "hwnd && window.hwnd");
    l.start(&w);
    EXPECT_EQ(failed_assertion([&] { l.add_window(nullptr, 0); }), "hwnd && window.hwnd");
}

// A button that paints red, blue while hovered, and notes what it was given to draw on.
class colour_button final : public xfc_custom_button {
public:
    explicit colour_button(QWidget* parent) : xfc_custom_button(parent) {}
    int draws = 0;
    int hover_changes = 0;
    bool drew_on_image = false;
    QRect drawn;

protected:
    void draw(QPainter& p, const QRect& r) override {
        ++draws;
        drew_on_image = p.device()->devType() == QInternal::Image;
        drawn = r;
        p.fillRect(r, hovered() ? QColor(0, 0, 255) : QColor(255, 0, 0));
        p.fillRect(QRect(0, 0, 2, 2), QColor(0, 255, 0));
    }
    void hover_changed() override {
        ++hover_changes;
        xfc_custom_button::hover_changed();
    }
};

TEST(custom_button, draws_through_an_image_and_tracks_hover) {
    QWidget host;
    host.resize(200, 100);
    auto* b = new colour_button(&host);
    b->setGeometry(50, 20, 40, 30);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    QImage shot = b->grab().toImage();
    EXPECT_TRUE(b->drew_on_image);
    EXPECT_EQ(b->drawn, QRect(0, 0, 40, 30));
    EXPECT_EQ(shot.pixelColor(20, 15), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(1, 1), QColor(0, 255, 0));
    EXPECT_FALSE(b->hovered());

    QTest::mouseMove(&host, QPoint(70, 35));
    EXPECT_TRUE(QTest::qWaitFor([&] { return b->hovered(); }, 2000));
    EXPECT_EQ(b->grab().toImage().pixelColor(20, 15), QColor(0, 0, 255));
    QTest::mouseMove(&host, QPoint(10, 80));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !b->hovered(); }, 2000));
    EXPECT_EQ(b->grab().toImage().pixelColor(20, 15), QColor(255, 0, 0));
    EXPECT_EQ(b->hover_changes, 2);

    // Hidden under the pointer, it comes back without the hover.
    QTest::mouseMove(&host, QPoint(70, 35));
    EXPECT_TRUE(QTest::qWaitFor([&] { return b->hovered(); }, 2000));
    b->hide();
    EXPECT_FALSE(b->hovered());

    // A resize makes a new image of the new size.
    b->setGeometry(50, 20, 60, 10);
    b->show();
    QImage wide = b->grab().toImage();
    EXPECT_EQ(b->drawn, QRect(0, 0, 60, 10));
    EXPECT_EQ(wide.pixelColor(55, 5).red(), 255);
}

TEST(drawing, colours_with_alpha) {
    QImage img(4, 1, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        fill_colour(p, QRect(0, 0, 1, 1), 0x00336699);   // alpha 0: opaque
        fill_colour(p, QRect(1, 0, 1, 1), 0xFF336699);   // alpha 255: opaque
        fill_colour(p, QRect(2, 0, 1, 1), 0x80000000);   // black at 128 over white
        fill_colour(p, QRect(3, 0, 1, 1), 0x01000000);   // barely
    }
    EXPECT_EQ(img.pixelColor(0, 0), QColor(0x33, 0x66, 0x99));
    EXPECT_EQ(img.pixelColor(1, 0), QColor(0x33, 0x66, 0x99));
    EXPECT_NEAR(img.pixelColor(2, 0).red(), 127, 1);
    EXPECT_GE(img.pixelColor(3, 0).red(), 253);
    EXPECT_EQ(rgb_of(0x12345678), QColor(0x34, 0x56, 0x78));
}

TEST(drawing, dotted_lines_set_pixels_with_even_x_plus_y) {
    QImage img(12, 12, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing); // the lines turn it off for themselves
        dotted_hline(p, 1, 10, 3, Qt::black);    // x 1..9
        dotted_vline(p, 6, 11, 5, Qt::black);    // y 5..10, given backwards
    }
    for (int x = 0; x < 12; ++x)
        EXPECT_EQ(img.pixelColor(x, 3) == QColor(Qt::black), x >= 1 && x < 10 && (x + 3) % 2 == 0)
            << "x " << x;
    for (int y = 4; y < 12; ++y)
        EXPECT_EQ(img.pixelColor(6, y) == QColor(Qt::black), y >= 5 && y < 11 && (6 + y) % 2 == 0)
            << "y " << y;
    // Nothing beside the lines.
    EXPECT_EQ(img.pixelColor(5, 6), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(3, 2), QColor(Qt::white));
}

TEST(drawing, bitmap_parts_opaque_or_blended) {
    QImage bitmap(8, 4, QImage::Format_RGB32);
    bitmap.fill(Qt::black);
    QPainter(&bitmap).fillRect(QRect(4, 0, 4, 4), Qt::red);
    QImage target(4, 2, QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        QPainter p(&target);
        draw_bitmap_part(p, QPoint(0, 0), bitmap, QRect(4, 0, 2, 2));
        draw_bitmap_part(p, QPoint(2, 0), bitmap, QRect(0, 0, 2, 2), 128);
        EXPECT_EQ(failed_assertion([&] { draw_bitmap_part(p, {}, bitmap, QRect(6, 0, 4, 2)); }),
                  "part lies inside the bitmap");
    }
    EXPECT_EQ(target.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_NEAR(target.pixelColor(3, 1).green(), 127, 1);
}

TEST(fonts, message_font_bold_heights_and_screens) {
    const QFont f = message_font();
    EXPECT_FALSE(f.family().isEmpty());
    EXPECT_GT(f.pointSize(), 0); // in points even where the desktop gives pixels
    EXPECT_TRUE(bold_of(f).bold());
    EXPECT_EQ(bold_of(f).family(), f.family());
    // The rows' line height covers ascenders, descenders and accents.
    EXPECT_GE(text_height(f), QFontMetrics(f).ascent());
    EXPECT_GT(text_width(f, u"Quarvelle"), text_width(f, u"Q"));
    for (auto [face, segoe] : {std::pair{"Segoe UI", true}, {"segoe print", true},
                               {"Sego", false}, {"DejaVu Sans", false}}) {
        QFont g;
        g.setFamily(QString::fromLatin1(face));
        EXPECT_EQ(font_is_segoe(g), segoe) << face;
    }
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(intersects_any_screen(QRect(screen.right() - 10, screen.top(), 100, 100)));
    EXPECT_FALSE(intersects_any_screen(QRect(screen.right() + 5000, 0, 100, 100)));

    const std::u16string text = u"Drive \u00b0C \U0001F4BE";
    EXPECT_EQ(to_u16(to_qstring(text)), text);
}

} // namespace
} // namespace qv
