/*
 * Unpacks the page model's colours for Qt and draws outlines as filled strips.
 */
#include "ui/pane_paint.h"

#include <QPainter>

#include <vector>

namespace qv {

QColor to_qcolor(page_colour c) {
    const int alpha = static_cast<int>(c >> 24);
    QColor q(static_cast<int>((c >> 16) & 0xff), static_cast<int>((c >> 8) & 0xff),
             static_cast<int>(c & 0xff));
    // 0x80FF0000 becomes red with alpha 128; 0x00FF0000 keeps QColor's default of 255.
    if (alpha != 0 && alpha != 255)
        q.setAlpha(alpha);
    return q;
}

void frame_rect(QPainter& p, const QRect& r, const QColor& c) {
    // An empty rectangle draws nothing; otherwise its edges would still get strips.
    if (r.width() <= 0 || r.height() <= 0)
        return;
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), c);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), c);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), c);
}

} // namespace qv
