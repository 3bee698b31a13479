#include "ui/expand_glyphs.h"

#include <QPainter>

namespace qv {

int expand_glyph_size(int dpi) {
    if (dpi >= 144)
        return 13;
    if (dpi >= 120)
        return 11;
    return 9;
}

namespace {

// A grey box with a light face and a dark sign, one pixel thick, centred on odd sizes so the
// sign sits on whole pixels.
QImage draw_glyph(int size, bool plus) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(QColor(252, 252, 252));
    QPainter p(&img);
    const QColor box(145, 145, 145), sign(51, 51, 51);
    p.fillRect(0, 0, size, 1, box);
    p.fillRect(0, size - 1, size, 1, box);
    p.fillRect(0, 0, 1, size, box);
    p.fillRect(size - 1, 0, 1, size, box);
    const int mid = size / 2;
    const int inset = size >= 11 ? 3 : 2;
    p.fillRect(inset, mid, size - 2 * inset, 1, sign);
    if (plus)
        p.fillRect(mid, inset, 1, size - 2 * inset, sign);
    return img;
}

} // namespace

expand_glyphs make_expand_glyphs(int dpi) {
    const int size = expand_glyph_size(dpi);
    return {draw_glyph(size, false), draw_glyph(size, true)};
}

} // namespace qv
