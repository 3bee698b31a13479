// The right pane's expand buttons: a boxed minus (expanded) and a boxed plus (collapsed), drawn
// by the program at 9, 11 or 13 pixels square for screens below 120, from 120 and from 144
// dots per inch.
#pragma once

#include <QImage>

namespace qv {

struct expand_glyphs {
    QImage minus; // the row is expanded
    QImage plus;  // the row is collapsed
};

// 9, 11 or 13 by the screen's dots per inch.
int expand_glyph_size(int dpi);
expand_glyphs make_expand_glyphs(int dpi);

} // namespace qv
