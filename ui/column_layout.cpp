/*
 * Turns a row's column widths into one rectangle per column, and measures and paints the text of
 * single cells. The layout first sets the columns side by side from the left at their own widths.
 * Then either the space left over goes to the stretch column, or what overflows is cut at the
 * right edge. Measuring and painting both use whole-pixel text widths, so a column sized by the
 * one fits the other.
 */
#include "ui/column_layout.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "pages/page_model.h"
#include "platform/assert.h"

namespace qv {

std::vector<QRect> calc_layout(const QRect& r, const tabs& t, int gap, int indent) {
    QV_ASSERT_AT(!t.empty(), "! tabs.empty()", "calc_layout");
    // Edges as left and exclusive right, as the widths add up.
    struct edges {
        int left, right;
    };
    std::vector<edges> cols;
    cols.reserve(t.size());
    const int r_left = r.x(), r_right = r.x() + r.width();
    // The first column's width counts from the indented start; its left edge is moved back in at
    // the end. With left 30, indent 30 and width 100 it covers 0 to 100 here and 30 to 100 in the
    // result.
    int x = r_left - indent;
    int stretch = -1;
    for (std::size_t i = 0; i < t.size(); ++i) {
        edges e{x, x};
        if (t[i].width == -1) {
            QV_ASSERT_AT(stretch == -1, "to_stretch == -1", "calc_layout");
            stretch = static_cast<int>(i);
        } else {
            e.right = x + t[i].width;
        }
        cols.push_back(e);
        x = e.right;
        const bool last = i + 1 == t.size();
        // The stretch column gets no gap here because its gap comes out of the spare width below.
        if (static_cast<int>(i) != stretch && !last && !(indent != 0 && i == 0))
            x += gap;
    }
    if (stretch != -1 && r_right > x) {
        const int spare = r_right - x;
        // A spare no larger than the gap leaves the stretch column empty, but the columns after it
        // still move by the spare to end at the right edge.
        if (spare > gap)
            cols[stretch].right += spare - gap;
        for (std::size_t j = stretch + 1; j < cols.size(); ++j) {
            cols[j].left += spare;
            cols[j].right += spare;
        }
    } else if (x > r_right) {
        std::size_t j = 0;
        while (j < cols.size() && cols[j].right <= r_right)
            ++j;
        if (j < cols.size()) {
            cols[j].right = r_right;
            // A column that starts past the edge (its gap crossed it) is empty there too.
            cols[j].left = std::min(cols[j].left, r_right);
            for (std::size_t k = j + 1; k < cols.size(); ++k)
                cols[k] = {r_right, r_right};
        }
    }
    cols[0].left += indent;
    // Fails when the indent is wider than what is left of the first column.
    QV_ASSERT_AT(cols[0].left <= cols[0].right, "out[0].left <= out[0].right", "calc_layout");
    std::vector<QRect> out;
    out.reserve(cols.size());
    for (const edges& e : cols)
        out.emplace_back(e.left, r.y(), e.right - e.left, r.height());
    return out;
}

void calc_field_layout(const QRect& r, const tabs& t, int gap, int indent,
                       std::vector<treelist_field>& cells) {
    std::vector<QRect> out = calc_layout(r, t, gap, indent);
    // Checked before the first write, as the loop indexes the cells by column.
    QV_ASSERT_AT(out.size() == cells.size(), "out.size() == fields.size()", "calc_field_layout");
    for (std::size_t i = 0; i < out.size(); ++i)
        cells[i].rect = out[i];
}

int cell_text_width(const QFont& font, const QString& text) {
    return QFontMetrics(font).horizontalAdvance(text);
}

QRect shrink_to_text(const QRect& rect, const QFont& font, const QString& text,
                     std::uint32_t flags) {
    const int w = std::min(rect.width(), cell_text_width(font, text));
    if (w >= rect.width())
        return rect;
    QRect out = rect;
    if (flags & cell_right)
        out.setLeft(rect.x() + rect.width() - w);
    else if (flags & cell_centre)
        out.setLeft(rect.x() + (rect.width() - w) / 2);
    // setLeft() keeps the right edge and so changes the width, which is why the width is set last.
    out.setWidth(w);
    return out;
}

void draw_cell_text(QPainter& p, const QRect& rect, const QString& text, std::uint32_t flags) {
    if (rect.width() <= 0 || rect.height() <= 0 || text.isEmpty())
        return;
    int align = Qt::AlignVCenter | Qt::TextSingleLine;
    if (flags & cell_right)
        align |= Qt::AlignRight;
    else if (flags & cell_centre)
        align |= Qt::AlignHCenter;
    else
        align |= Qt::AlignLeft;
    QString shown = text;
    // One line: breaks and tabs would otherwise start new lines or jump.
    for (QChar& c : shown)
        if (c == u'\r' || c == u'\n' || c == u'\t')
            c = u' ';
    // Cut only what does not fit as widths are measured (whole pixels): a column measured for
    // a text shows that text whole.
    if ((flags & cell_ellipsis) && p.fontMetrics().horizontalAdvance(shown) > rect.width())
        shown = p.fontMetrics().elidedText(shown, Qt::ElideRight, rect.width());
    p.save();
    // Intersecting keeps the caller's clip in force, and restore() brings it back unchanged.
    p.setClipRect(rect, Qt::IntersectClip);
    p.drawText(rect, align, shown);
    p.restore();
}

} // namespace qv
