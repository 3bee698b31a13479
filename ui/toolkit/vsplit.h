// A vertical splitter: a left pane, a divider and a right pane side by side. Dragging the
// divider moves both panes' inner edges (neither below its minimum width) and then emits
// divider_moved; a change of the wrapper's width is shared between the panes by the side the
// window is being sized from.
#pragma once

#include <QColor>
#include <QWidget>

#include "ui/toolkit/layout.h"

namespace qv {

class xfc_vsplit_divider : public QWidget {
    Q_OBJECT
public:
    xfc_vsplit_divider(QColor fill, QWidget* parent);
    // (mouse handling and painting in the implementation)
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
};

} // namespace qv
