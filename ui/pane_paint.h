// Small drawing operations the panes share: the page model's colours (an alpha byte of 1 to
// 254 blends, 0 or 255 is opaque) and the dotted one-pixel tree lines (every pixel whose x + y
// is even).
#pragma once

#include <QColor>
#include <QRect>

#include "pages/page_model.h"
#include "ui/toolkit/drawing.h" // fill_colour and the dotted lines (end excluded)

class QPainter;

namespace qv {

// The colour with its blending alpha (opaque for an alpha byte of 0 or 255).
QColor to_qcolor(page_colour c);
inline QColor opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return QColor(r, g, b); }
// A one-pixel outline just inside `r`.
void frame_rect(QPainter& p, const QRect& r, const QColor& c);

} // namespace qv
