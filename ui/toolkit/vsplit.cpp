// The vertical splitter: the divider's drag and the wrapper's width sharing.
#include "ui/toolkit/vsplit.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

#include "platform/assert.h"

namespace qv {

xfc_vsplit_divider::xfc_vsplit_divider(QColor fill_colour, QWidget* parent)
    : QWidget(parent), fill(fill_colour) {
    setCursor(Qt::SizeHorCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(thickness, height());
}

xfc_vsplit_wrapper* xfc_vsplit_divider::wrapper() const {
    return qobject_cast<xfc_vsplit_wrapper*>(parentWidget());
}

void xfc_vsplit_divider::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), fill);
}

void xfc_vsplit_divider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !wrapper())
        return QWidget::mousePressEvent(e);
    // The press grabs the mouse for this widget until the release, wherever it goes.
    drag = true;
    drag_x = static_cast<int>(e->globalPosition().x());
    wrapper()->begin_drag();
}

void xfc_vsplit_divider::mouseMoveEvent(QMouseEvent* e) {
    if (!drag || !wrapper())
        return QWidget::mouseMoveEvent(e);
    wrapper()->drag_by(static_cast<int>(e->globalPosition().x()) - drag_x);
}

void xfc_vsplit_divider::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        drag = false;
    QWidget::mouseReleaseEvent(e);
}

xfc_vsplit_wrapper::xfc_vsplit_wrapper(QWidget* parent) : QWidget(parent) {}

void xfc_vsplit_wrapper::set_panes(QWidget* l, xfc_vsplit_divider* d, QWidget* r) {
    QV_ASSERT_AT(l && d && r && l->parentWidget() == this && d->parentWidget() == this &&
                     r->parentWidget() == this,
                 "left && divider && right are children", "xfc_vsplit_wrapper::set_panes");
    left = l;
    divider = d;
    right = r;
    lw = l->width();
    rw = std::max(0, width() - lw - xfc_vsplit_divider::thickness);
}

int xfc_vsplit_wrapper::min_left() const {
    return left ? left->minimumWidth() : 0;
}

int xfc_vsplit_wrapper::min_right() const {
    return right ? right->minimumWidth() : 0;
}

int xfc_vsplit_wrapper::left_width() const {
    return left ? left->width() : 0;
}

void xfc_vsplit_wrapper::lay_out() {
    if (!left || !right || !divider)
        return;
    const int h = height();
    left->setGeometry(0, 0, lw, h);
    divider->setGeometry(lw, 0, xfc_vsplit_divider::thickness, h);
    right->setGeometry(lw + xfc_vsplit_divider::thickness, 0, rw, h);
    // Qt keeps a widget at its minimum size; the widths follow what the panes really got.
    lw = left->width();
    rw = right->width();
}

void xfc_vsplit_wrapper::place(int left_width) {
    lw = std::max(0, left_width);
    rw = std::max(0, width() - lw - xfc_vsplit_divider::thickness);
    lay_out();
}

void xfc_vsplit_wrapper::move_divider(int left_width) {
    // The right pane's minimum first, then the left's: with too little room the left pane
    // keeps its minimum and the right one reaches past the edge.
    int room = width() - xfc_vsplit_divider::thickness;
    int l = std::min(left_width, room - min_right());
    l = std::max(l, min_left());
    place(l);
}

void xfc_vsplit_wrapper::begin_drag() {
    drag_left = lw;
    drag_right = rw;
}

void xfc_vsplit_wrapper::drag_by(int offset) {
    // Neither pane narrower than its minimum; where both cannot be met the divider stays.
    const int lo = std::min(0, min_left() - drag_left);
    const int hi = std::max(0, drag_right - min_right());
    offset = std::clamp(offset, lo, hi);
    if (drag_left + offset == lw && drag_right - offset == rw)
        return;
    lw = drag_left + offset;
    rw = drag_right - offset;
    lay_out();
    emit divider_moved();
}

void xfc_vsplit_wrapper::share(int d, sizing_side side) {
    const int lmin = min_left(), rmin = min_right();
    if (side == sizing_side::other) {
        const long long sum = static_cast<long long>(lw) + rw + 1;
        int dl = static_cast<int>(static_cast<long long>(d) * lw / sum);
        int dr = d - dl;
        int l = lw + dl, r = rw + dr;
        if (l < lmin) {
            r -= lmin - l;
            l = lmin;
        }
        if (r < rmin) {
            l = std::max(lmin, l - (rmin - r));
            r = rmin;
        }
        lw = l;
        rw = r;
        return;
    }
    const bool from_left = side == sizing_side::left;
    int& first = from_left ? lw : rw;
    int& second = from_left ? rw : lw;
    const int first_min = from_left ? lmin : rmin;
    const int second_min = from_left ? rmin : lmin;
    int& given = from_left ? given_right : given_left;
    if (d < 0) {
        int take = -d;
        const int a = std::clamp(take, 0, std::max(0, first - first_min));
        first -= a;
        take -= a;
        const int b = std::clamp(take, 0, std::max(0, second - second_min));
        second -= b;
        given += b;
        // What is left over cannot be taken: both panes are at their minimum.
    } else if (d > 0) {
        const int back = std::min(d, given);
        second += back;
        given -= back;
        first += d - back;
    }
}

void xfc_vsplit_wrapper::on_sizing(const QRect& new_rect, sizing_side side) {
    announced = true;
    announced_width = new_rect.width();
    announced_side = side;
}

void xfc_vsplit_wrapper::end_sizing() {
    given_left = given_right = 0;
    announced = false;
    for (QWidget* pane : {left.data(), right.data()})
        if (auto* t = dynamic_cast<sizing_target*>(pane))
            t->end_sizing();
}

void xfc_vsplit_wrapper::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const sizing_side side =
        announced && announced_width == width() ? announced_side : sizing_side::other;
    announced = false;
    if (!left || !right || !divider)
        return;
    // Measured against what the panes hold, so a gap left by panes at their minimum is
    // closed first when the wrapper grows again.
    const int d = (width() - xfc_vsplit_divider::thickness) - (lw + rw);
    if (d != 0)
        share(d, side);
    lay_out();
}

} // namespace qv
