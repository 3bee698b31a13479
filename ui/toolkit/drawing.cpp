// Colours with alpha, dotted lines and parts of bitmaps.
#include "ui/toolkit/drawing.h"

#include <QList>
#include <QPainter>

#include <algorithm>
#include <utility>

#include "platform/assert.h"

namespace qv {
namespace {

void draw_dots(QPainter& p, const QList<QPoint>& dots, const QColor& c) {
    if (dots.isEmpty())
        return;
    p.save();
    // Whole pixels: antialiasing would smear every dot over its neighbours.
    p.setRenderHint(QPainter::Antialiasing, false);
    // Width 0 makes a cosmetic pen, one device pixel wide under any painter scale.
    p.setPen(QPen(c, 0));
    p.drawPoints(dots.constData(), static_cast<int>(dots.size()));
    p.restore();
}

} // namespace

QColor rgb_of(argb c) {
    return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

int blend_alpha_of(argb c) {
    // Alpha 0 counts as opaque, so a plain RGB value such as 0x00FF0000 fills solidly, while
    // 0x80FF0000 blends with 128.
    const int a = static_cast<int>(c >> 24);
    return a == 0 ? 255 : a;
}

void fill_colour(QPainter& p, const QRect& r, argb c) {
    QColor colour = rgb_of(c);
    colour.setAlpha(blend_alpha_of(c));
    p.fillRect(r, colour);
}

void dotted_hline(QPainter& p, int x0, int x1, int y, const QColor& c) {
    if (x1 < x0)
        std::swap(x0, x1);
    QList<QPoint> dots;
    dots.reserve((x1 - x0) / 2 + 1);
    // Starts at the first x whose sum with y is even: x0 = 3 and y = 4 sum to 7, so the first dot
    // is at 4.
    for (int x = x0 + ((x0 + y) & 1); x < x1; x += 2)
        dots.append(QPoint(x, y));
    draw_dots(p, dots, c);
}

void dotted_vline(QPainter& p, int x, int y0, int y1, const QColor& c) {
    if (y1 < y0)
        std::swap(y0, y1);
    QList<QPoint> dots;
    dots.reserve((y1 - y0) / 2 + 1);
    // The same parity rule as in dotted_hline, so crossing lines agree on which pixels are set.
    for (int y = y0 + ((x + y0) & 1); y < y1; y += 2)
        dots.append(QPoint(x, y));
    draw_dots(p, dots, c);
}

void draw_bitmap_part(QPainter& p, QPoint at, const QImage& bitmap, const QRect& part,
                      int alpha) {
    QV_ASSERT_AT(!part.isEmpty() && bitmap.rect().contains(part), "part lies inside the bitmap",
                 "draw_bitmap_part");
    p.save();
    // Out-of-range alpha is clamped before scaling to 0..1. The surrounding save and restore keep
    // this opacity from affecting the caller's later drawing.
    p.setOpacity(std::clamp(alpha, 0, 255) / 255.0);
    p.drawImage(at, bitmap, part);
    p.restore();
}

} // namespace qv
