// The splitter: width sharing by side with the panes' minimum widths, the divider's drag, and
// the sharing driven by the window's layout.
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "ui/toolkit/layout.h"
#include "ui/toolkit/vsplit.h"

namespace qv {
namespace {

struct split_fixture : testing::Test {
    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->resize(800, 300);
        wrapper = new xfc_vsplit_wrapper(host.get());
        wrapper->setGeometry(0, 0, 600, 200);
        left = new QWidget(wrapper);
        left->setMinimumWidth(100);
        divider = new xfc_vsplit_divider(QColor(225, 225, 225), wrapper);
        right = new QWidget(wrapper);
        right->setMinimumWidth(200);
        wrapper->set_panes(left, divider, right);
        wrapper->place(200);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }
    // What the layout does: announce the new rectangle and side, then resize.
    void size_to(int width, sizing_side side) {
        wrapper->on_sizing(QRect(0, 0, width, 200), side);
        wrapper->resize(width, 200);
    }
    std::unique_ptr<QWidget> host;
    xfc_vsplit_wrapper* wrapper = nullptr;
    QWidget *left = nullptr, *right = nullptr;
    xfc_vsplit_divider* divider = nullptr;
};

TEST_F(split_fixture, places_the_panes_side_by_side) {
    EXPECT_EQ(left->geometry(), QRect(0, 0, 200, 200));
    EXPECT_EQ(divider->geometry(), QRect(200, 0, 3, 200));
    EXPECT_EQ(right->geometry(), QRect(203, 0, 397, 200));
    EXPECT_EQ(divider->cursor().shape(), Qt::SizeHorCursor);
    // Moving the divider keeps both panes at least at their minimum.
    wrapper->move_divider(50);
    EXPECT_EQ(wrapper->left_width(), 100);
    wrapper->move_divider(500);
    EXPECT_EQ(wrapper->left_width(), 600 - 3 - 200);
    EXPECT_EQ(right->geometry(), QRect(400, 0, 200, 200));
    wrapper->move_divider(300);
    EXPECT_EQ(wrapper->left_width(), 300);
    EXPECT_EQ(right->width(), 297);
}

TEST_F(split_fixture, sharing_a_width_change_by_side) {
    // Minimums: left 100, right 200. Start: left 200, right 397 in 600.
    struct row {
        const char* what;
        int width;          // the wrapper's new width (0: the sizing operation ends)
        sizing_side side;
        int left, right;    // the panes' widths afterwards
    };
    const row table[] = {
        {"left side shrinks the left pane", 550, sizing_side::left, 150, 397},
        {"left pane at its minimum: the right one gives up 50", 450, sizing_side::left, 100, 347},
        {"growing on the left gives the right pane back first", 480, sizing_side::left, 100, 377},
        {"the rest of what it gave up, then the left pane", 520, sizing_side::left, 120, 397},
        {"operation over", 0, sizing_side::other, 120, 397},
        {"right side shrinks the right pane", 420, sizing_side::right, 120, 297},
        {"both at their minimum, 33 short", 270, sizing_side::right, 100, 200},
        {"growth closes the gap, then gives back to the left", 313, sizing_side::right, 110, 200},
        {"operation over: what was given up is forgotten", 0, sizing_side::other, 110, 200},
        {"right side grows the right pane", 363, sizing_side::right, 110, 250},
        {"any other change in proportion: 100 * 110 / 361", 463, sizing_side::other, 140, 320},
        {"a proportional shrink stops at both minimums", 263, sizing_side::other, 100, 200},
        {"the gap closed, the rest in proportion: 200 * 100 / 301", 503, sizing_side::other, 166, 334},
    };
    for (const row& r : table) {
        if (r.width == 0)
            wrapper->end_sizing();
        else
            size_to(r.width, r.side);
        EXPECT_EQ(left->width(), r.left) << r.what;
        EXPECT_EQ(right->width(), r.right) << r.what;
        EXPECT_EQ(right->x(), left->width() + 3) << r.what;
        EXPECT_EQ(divider->x(), left->width()) << r.what;
    }
}

TEST_F(split_fixture, an_unannounced_resize_is_shared_in_proportion) {
    // The announcement was for another width: this resize is not a sizing from the left.
    wrapper->on_sizing(QRect(0, 0, 650, 200), sizing_side::left);
    wrapper->resize(700, 200);
    EXPECT_EQ(left->width(), 200 + 100 * 200 / 598);
    EXPECT_EQ(right->width(), 700 - 3 - left->width());
}

TEST_F(split_fixture, dragging_the_divider) {
    QSignalSpy moved(wrapper, &xfc_vsplit_wrapper::divider_moved);
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(1, 100));
    EXPECT_TRUE(divider->dragging());
    QTest::mouseMove(divider, QPoint(1 + 40, 100));
    EXPECT_EQ(left->width(), 240);
    EXPECT_EQ(divider->geometry(), QRect(240, 0, 3, 200));
    EXPECT_EQ(right->geometry(), QRect(243, 0, 357, 200));
    EXPECT_EQ(moved.count(), 1);
    // Far to the left: the left pane stops at its minimum; far right: the right pane does.
    // Positions are the divider's own coordinates at the press, which has moved since.
    QTest::mouseMove(divider, QPoint(-400, 100));
    EXPECT_EQ(left->width(), 100);
    QTest::mouseMove(divider, QPoint(900, 100));
    EXPECT_EQ(left->width(), 397);
    EXPECT_EQ(right->width(), 200);
    const int signals_before = moved.count();
    EXPECT_GE(signals_before, 3);
    QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(1, 100));
    EXPECT_FALSE(divider->dragging());
    QTest::mouseMove(divider, QPoint(-50, 100));
    EXPECT_EQ(left->width(), 397);
    EXPECT_EQ(moved.count(), signals_before);
}

TEST_F(split_fixture, the_window_layout_shares_by_the_dragged_side) {
    // The splitter as the main window holds it: anchored left 0, right all, with the sizing
    // message, in a top-level window whose edges are dragged.
    auto window = std::make_unique<QWidget>();
    window->setGeometry(100, 100, 620, 240);
    wrapper->setParent(window.get());
    wrapper->setGeometry(10, 10, 600, 200);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    xfc_layout layout;
    layout.start(window.get());
    layout.add_window(wrapper, 0x6060 | layout_sizing);

    QRect g = window->geometry();
    window->setGeometry(g.x() - 50, g.y(), g.width() + 50, g.height()); // left edge out
    EXPECT_EQ(left->width(), 250);
    EXPECT_EQ(right->width(), 397);
    g = window->geometry();
    window->setGeometry(g.x(), g.y(), g.width() + 30, g.height()); // then the right edge
    EXPECT_EQ(left->width(), 250);
    EXPECT_EQ(right->width(), 427);

    // Ctrl held turns a left-side drag into a right-side one.
    QTest::keyPress(window.get(), Qt::Key_Control, Qt::ControlModifier);
    ASSERT_TRUE(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier);
    g = window->geometry();
    window->setGeometry(g.x() - 40, g.y(), g.width() + 40, g.height());
    EXPECT_EQ(left->width(), 250);
    EXPECT_EQ(right->width(), 467);
    QTest::keyRelease(window.get(), Qt::Key_Control);
    layout.end_sizing();
    window.reset();
    wrapper = nullptr;
}

} // namespace
} // namespace qv
