// Column layout and cell text for the tree list's rows: a column set (`tabs`) turned into one
// rectangle per column inside a row's text area, and the drawing of one cell's text with its
// column's flags (single line, vertically centred, no prefix processing; right-aligned,
// centred and end ellipsis as the flags say).
#pragma once

#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

class QFont;
class QPainter;

namespace qv {

// A column: a width in pixels (-1: the one column that takes what is left) and the cell
// drawing flags of pages/page_model.h (cell_right, cell_centre, cell_ellipsis).
struct tab {
    int width = 0;
    std::uint32_t flags = 0;
};
using tabs = std::vector<tab>;

// One cell of a row: its text and the rectangle it was last drawn in (viewport coordinates).
struct treelist_field {
    QString text;
    QRect rect;
};

// One rectangle per column of `t` inside `r` (top and bottom are r's). Columns are `gap`
// apart; the first starts `indent` to the left of r so that rows of different depths passing
// their own offset line their second columns up (no gap follows the first column then). A
// stretch column takes the spare width less one gap and pushes the columns after it to r's
// right edge; when the widths overflow r, the first column past the edge is cut at it and
// every later one is empty at the edge.
std::vector<QRect> calc_layout(const QRect& r, const tabs& t, int gap, int indent);
// The same, written into the cells' rectangles; there must be as many cells as columns.
void calc_field_layout(const QRect& r, const tabs& t, int gap, int indent,
                       std::vector<treelist_field>& cells);

// The width of `text` in `font` as a cell draws it (no ellipsis).
int cell_text_width(const QFont& font, const QString& text);
// `rect` narrowed to the width of its text, on the side its alignment puts the text; clicks on
// the blank part of a column then miss the cell.
QRect shrink_to_text(const QRect& rect, const QFont& font, const QString& text,
                     std::uint32_t flags);
// Draws `text` in `rect` with the painter's font and pen: single line, vertically centred,
// aligned and cut as `flags` say (without cell_ellipsis a long text is clipped).
void draw_cell_text(QPainter& p, const QRect& rect, const QString& text, std::uint32_t flags);

} // namespace qv
