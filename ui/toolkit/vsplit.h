// A vertical splitter: a left pane, a divider and a right pane side by side. Dragging the
// divider moves both panes' inner edges (neither below its minimum width) and then emits
// divider_moved; a change of the wrapper's width is shared between the panes by the side the
// window is being sized from.
//
// Width sharing. The window's layout tells the wrapper its new rectangle and the side before
// resizing it (on_sizing). A change d from the left side goes to the left pane first and the
// rest to the right pane; from the right side the other way round; any other change (or a
// resize nobody announced) is shared in proportion, the left pane taking
// d * left / (left + right + 1), truncated. No pane goes below its minimum width: when the pane
// that takes a shrink first is at its minimum, the other pane gives up the rest, and what it
// gave up during the current sizing operation it gets back first when the window grows again
// on the same side. end_sizing forgets those amounts. When both panes are at their minimum the
// right one reaches past the wrapper's edge (clipped) and a later growth first closes that gap.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include "ui/toolkit/layout.h"

namespace qv {

class xfc_vsplit_wrapper;

class xfc_vsplit_divider : public QWidget {
    Q_OBJECT
public:
    // The divider's width in pixels.
    static constexpr int thickness = 3;

    xfc_vsplit_divider(QColor fill, QWidget* parent);
    bool dragging() const { return drag; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    xfc_vsplit_wrapper* wrapper() const;

    QColor fill;
    bool drag = false;
    int drag_x = 0; // global x where the drag started
};

class xfc_vsplit_wrapper : public QWidget, public sizing_target {
    Q_OBJECT
public:
    explicit xfc_vsplit_wrapper(QWidget* parent);
    // The three must be children of the wrapper. A pane's minimum width is its minimumWidth().
    void set_panes(QWidget* left, xfc_vsplit_divider* divider, QWidget* right);
    // Places the panes: the left one `left_width` wide, the divider, the right one the rest.
    void place(int left_width);
    // Moves the divider so that the left pane is `left_width` wide, keeping both panes at
    // least at their minimum widths.
    void move_divider(int left_width);
    int left_width() const;

    void on_sizing(const QRect& new_rect, sizing_side side) override;
    void end_sizing() override;

signals:
    // The divider was dragged to a new place (the window stores the left pane's width).
    void divider_moved();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class xfc_vsplit_divider;
    void begin_drag();
    void drag_by(int offset);
    // Shares a change of the room for the panes by `side`.
    void share(int d, sizing_side side);
    void lay_out();
    int min_left() const;
    int min_right() const;

    QPointer<QWidget> left, right;
    QPointer<xfc_vsplit_divider> divider;
    int lw = 0, rw = 0;                    // the panes' widths
    int given_left = 0, given_right = 0;   // given up by each during this sizing operation
    int drag_left = 0, drag_right = 0;     // the widths when the drag started
    bool announced = false;                // on_sizing came for the coming resize
    int announced_width = 0;
    sizing_side announced_side = sizing_side::other;
};

} // namespace qv
