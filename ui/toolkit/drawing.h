// Drawing rules shared by the window's own controls. A colour is 32 bits, 0xAARRGGBB: the low
// 24 bits are the RGB value, the top byte an alpha. A fill with alpha 0 (or 255) is opaque; an
// alpha from 1 to 254 blends the colour over what is already there with that constant alpha
// (as an off-screen image of the colour blended onto the target would). A dotted line sets
// every other pixel: those whose x + y is even, in the coordinates the painter is given (the
// controls draw in their own client coordinates, so the dots of neighbouring rows line up).
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>

class QPainter;

namespace qv {

using argb = std::uint32_t;

// The RGB value of `c` as an opaque colour.
QColor rgb_of(argb c);
// The constant alpha a fill with `c` blends with: 255 for an opaque colour (alpha 0 or 255).
int blend_alpha_of(argb c);
// Fills `r` with `c` by the rule above.
void fill_colour(QPainter& p, const QRect& r, argb c);

// Dotted lines from x0 (or y0) up to but not including x1 (or y1), in either order.
void dotted_hline(QPainter& p, int x0, int x1, int y, const QColor& c);
void dotted_vline(QPainter& p, int x, int y0, int y1, const QColor& c);

// Draws the `part` of `bitmap` (it must lie inside the bitmap: asserted) with its top left at
// `at`, opaquely (alpha 255) or blended with the constant `alpha` (0..254).
void draw_bitmap_part(QPainter& p, QPoint at, const QImage& bitmap, const QRect& part,
                      int alpha = 255);

} // namespace qv
