#include "ui/pane_paint.h"

#include <QPainter>

#include <vector>

namespace qv {

QColor to_qcolor(page_colour c) {
    const int alpha = static_cast<int>(c >> 24);
    QColor q(static_cast<int>((c >> 16) & 0xff), static_cast<int>((c >> 8) & 0xff),
             static_cast<int>(c & 0xff));
    if (alpha != 0 && alpha != 255)
        q.setAlpha(alpha);
    return q;
}

void fill_colour(QPainter& p, const QRect& r, page_colour c) {
    p.fillRect(r, to_qcolor(c));
}

void dotted_hline(QPainter& p, int x0, int x1, int y, const QColor& c) {
    if (x1 < x0)
        std::swap(x0, x1);
    std::vector<QPoint> pts;
    for (int x = x0; x <= x1; ++x)
        if (((x + y) & 1) == 0)
            pts.emplace_back(x, y);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(c);
    p.drawPoints(pts.data(), static_cast<int>(pts.size()));
    p.restore();
}

void dotted_vline(QPainter& p, int x, int y0, int y1, const QColor& c) {
    if (y1 < y0)
        std::swap(y0, y1);
    std::vector<QPoint> pts;
    for (int y = y0; y <= y1; ++y)
        if (((x + y) & 1) == 0)
            pts.emplace_back(x, y);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(c);
    p.drawPoints(pts.data(), static_cast<int>(pts.size()));
    p.restore();
}

void frame_rect(QPainter& p, const QRect& r, const QColor& c) {
    if (r.width() <= 0 || r.height() <= 0)
        return;
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), c);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), c);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), c);
}

} // namespace qv
