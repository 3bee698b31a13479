// Small drawing operations the panes share: the page model's colours (an alpha byte of 1 to
// 254 blends, 0 or 255 is opaque) and the dotted one-pixel tree lines (every pixel whose x + y
// is even).
#pragma once

#include <QColor>
#include <QRect>

#include "pages/page_model.h"

class QPainter;

namespace qv {

// The colour with its blending alpha (opaque for an alpha byte of 0 or 255).
QColor to_qcolor(page_colour c);
inline QColor opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return QColor(r, g, b); }
// Fills `r` with `c`, blended over what is below when `c` carries an alpha of 1 to 254.
void fill_colour(QPainter& p, const QRect& r, page_colour c);
// Dotted lines from x0 to x1 (or y0 to y1), both ends included, in device pixels.
void dotted_hline(QPainter& p, int x0, int x1, int y, const QColor& c);
void dotted_vline(QPainter& p, int x, int y0, int y1, const QColor& c);
// A one-pixel outline just inside `r`.
void frame_rect(QPainter& p, const QRect& r, const QColor& c);

} // namespace qv
