// Anchoring children to their window's size, and telling sizing operations apart.
#include "ui/toolkit/layout.h"

#include <QEvent>
#include <QGuiApplication>

#include "platform/assert.h"

namespace qv {

sizing_side infer_sizing_side(const QRect& before, const QRect& after, bool ctrl) {
    const int left0 = before.left(), right0 = before.left() + before.width();
    const int left1 = after.left(), right1 = after.left() + after.width();
    if (left0 != left1 && right0 == right1)
        return ctrl ? sizing_side::right : sizing_side::left;
    if (left0 == left1 && right0 != right1)
        return sizing_side::right;
    return sizing_side::other;
}

int anchored_share(int d, unsigned f) {
    switch (f) {
    case 0: return 0;
    case 1: return d / 4;
    case 2: return d / 3;
    case 3: return d / 2;
    case 4: return d * 2 / 3;
    case 5: return d * 3 / 4;
    default: return d;
    }
}

xfc_layout::xfc_layout() {
    pause.setSingleShot(true);
    pause.setInterval(sizing_pause_ms);
    connect(&pause, &QTimer::timeout, this, &xfc_layout::end_sizing);
}

void xfc_layout::start(QWidget* w) {
    QV_ASSERT_AT(w != nullptr, "hwnd", "xfc_layout::start");
    if (window)
        window->removeEventFilter(this);
    window = w;
    start_size = w->size();
    last_geometry = w->geometry();
    // The size the window was laid out for is the smallest it may be made.
    w->setMinimumSize(start_size);
    w->installEventFilter(this);
}

void xfc_layout::add_window(QWidget* child, std::uint32_t word) {
    QV_ASSERT_AT(child && window, "hwnd && window.hwnd", "xfc_layout::add_window");
    QV_ASSERT_AT(!(word & layout_sizing) || dynamic_cast<sizing_target*>(child),
                 "dynamic_cast<sizing_target*>(child)", "xfc_layout::add_window");
    children.push_back({child, word, child->geometry()});
}

QRect xfc_layout::place(const QRect& start, std::uint32_t word) const {
    const int dw = window->width() - start_size.width();
    const int dh = window->height() - start_size.height();
    const int left = start.left() + anchored_share(dw, word & 0xF);
    const int right = start.left() + start.width() + anchored_share(dw, (word >> 4) & 0xF);
    const int top = start.top() + anchored_share(dh, (word >> 8) & 0xF);
    const int bottom = start.top() + start.height() + anchored_share(dh, (word >> 12) & 0xF);
    return QRect(left, top, right - left, bottom - top);
}

void xfc_layout::apply(sizing_side side) {
    if (!window || window->isMinimized())
        return;
    // Qt's backing store paints after all of them have moved: one batch, as the window
    // expects, with no frame showing some children moved and others not.
    for (const anchored& a : children) {
        if (!a.child)
            continue;
        const QRect r = place(a.start, a.word);
        if (a.word & layout_sizing)
            dynamic_cast<sizing_target*>(a.child.data())->on_sizing(r, side);
        a.child->setGeometry(r);
        if (a.word & layout_repaint)
            a.child->update();
    }
}

void xfc_layout::end_sizing() {
    pause.stop();
    if (!in_operation)
        return;
    in_operation = false;
    operation_side = sizing_side::other;
    for (const anchored& a : children)
        if (a.child && (a.word & layout_sizing))
            dynamic_cast<sizing_target*>(a.child.data())->end_sizing();
}

void xfc_layout::on_resized() {
    const QRect g = window->geometry();
    const QRect before = last_geometry;
    last_geometry = g;
    if (window->isMinimized())
        return;
    sizing_side side = sizing_side::other;
    if (g.width() != before.width()) {
        const bool ctrl = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
        side = infer_sizing_side(before, g, ctrl);
        if (in_operation && side != operation_side)
            end_sizing();
        operation_side = side;
    } else if (in_operation) {
        // A corner drag that changes only the height for a moment stays on its side.
        side = operation_side;
    }
    in_operation = true;
    pause.start();
    apply(side);
}

bool xfc_layout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window) {
        switch (event->type()) {
        case QEvent::Resize:
            on_resized();
            break;
        case QEvent::Move:
            // A drag of the left edge moves and resizes together; the resize compares with
            // the geometry before both, so only a pure move is taken here.
            if (window->size() == last_geometry.size())
                last_geometry = window->geometry();
            break;
        case QEvent::WindowStateChange:
            end_sizing();
            last_geometry = window->geometry();
            apply();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qv
