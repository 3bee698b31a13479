/*
 * Shows a detail page as a list of three levels: section headers, expandable rows and nested table
 * rows. show_page takes over the page and makes one item per row, each pointing into page_.rows.
 * after_layout numbers the displayed rows for the stripes, and painting records where cell texts
 * and plus or minus buttons lie; clicks, cursor and link colours depend on those rectangles.
 * Expanding a row or cycling its text is written back to page_, so the page keeps step with the
 * list.
 */
#include "ui/main_window_rightpane.h"

#include <QPainter>

#include <algorithm>

#include "drive/smart_database.h"
#include "ui/pane_paint.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/qt_text.h"

namespace qv {

namespace {

const QColor header_background(54, 71, 90);
const QColor link_colour(33, 117, 255);
const QColor dim_colour(170, 170, 170);
const QColor tree_line_colour(153, 153, 153);
const QColor stripe_odd(255, 255, 255), stripe_even(242, 245, 247);

// Positions count from 1, so the first row below a header is white.
QColor stripe_of(int position) { return position % 2 == 1 ? stripe_odd : stripe_even; }

// The row rectangle rows draw in: 2 pixels short on the right while the scroll bar shows.
QRect drawn_rect(const treelist& list, const QRect& r) {
    return list.scroll_bar_shown() ? r.adjusted(0, 0, -2, 0) : r;
}

class rp_header : public treelist_item {
public:
    rp_header(const right_row* row) : row(row) {}

    int on_size_it(treelist& list) override { return list.line_height() + 17; }

    void on_draw_it(treelist& list, QPainter& p, const QRect& band) override {
        const QRect r = drawn_rect(list, band);
        // The first header sits flush with the top of its row; later ones leave 3 pixels for the
        // line and the gap above the box.
        const bool first = index_in_display == 0;
        if (!first) {
            // A line where the previous section's stripes end: grey after a white last row.
            p.fillRect(QRect(r.left(), r.top(), r.width(), 1),
                       previous_rows % 2 == 1 ? QColor(227, 233, 237) : QColor(255, 255, 255));
        }
        const QRect box = r.adjusted(0, first ? 0 : 3, 0, -3);
        p.fillRect(box, header_background);
        // Kept for get_fields, which reports an empty rectangle until the header has been painted.
        text_rect = box.adjusted(10, 6, -10, -5);
        p.setFont(list.bold_font());
        p.setPen(Qt::white);
        draw_cell_text(p, text_rect, title(), cell_ellipsis);
    }

    void get_fields(std::vector<treelist_field>& out) const override {
        out.clear();
        out.push_back({title(), text_rect});
    }

    QString title() const { return row->cells.empty() ? QString() : to_qstring(row->cells[0]); }

    const right_row* row;
    // Set by after_layout; 0 for the first header and for one directly below another header.
    int previous_rows = 0; // rows shown in the section above
    QRect text_rect;
};

// What both row levels share: cells, column set and stripe position.
class rp_row : public treelist_item {
public:
    // The row is not const because toggling and cycling change it. The index is its place in
    // page_.rows, which field_clicked reports.
    rp_row(right_row* row, int index, const tabs* columns)
        : row(row), index(index), columns(columns) {
        sync_texts();
    }

    int on_size_it(treelist& list) override { return list.line_height() + 7; }

    void get_fields(std::vector<treelist_field>& out) const override { out = fields; }

    // Must be called whenever row->cells changes, since painting uses these copies. The rectangles
    // of cells that remain are kept until the next paint.
    void sync_texts() {
        fields.resize(row->cells.size());
        for (std::size_t i = 0; i < row->cells.size(); ++i)
            fields[i].text = to_qstring(row->cells[i]);
    }

    // Lays the cells out in `text`; with no set or a set of another size, what fits.
    std::vector<QRect> lay_out(const QRect& text, int gap, int indent) {
        std::vector<QRect> cols;
        // A row with a single cell ignores its column set and gets the full width, and
        // column_flags makes the same choice.
        if (columns && !columns->empty() && fields.size() > 1) {
            cols = calc_layout(text, *columns, gap, indent);
        } else {
            cols.push_back(text);
        }
        // Gives exactly one rectangle per cell. Six cells with four columns get two more of no
        // width at the right edge; surplus columns are dropped.
        cols.resize(fields.size(), QRect(text.right() + 1, text.top(), 0, text.height()));
        return cols;
    }

    std::uint32_t column_flags(std::size_t i) const {
        if (columns && i < columns->size() && fields.size() > 1)
            return (*columns)[i].flags;
        return cell_ellipsis;
    }

    // Tests against the rectangle from the last paint, so a row that was never drawn has no cell
    // under the mouse. A cell number out of range gives false.
    bool point_in_cell(treelist& list, int cell) const {
        return hover && cell >= 0 && cell < static_cast<int>(fields.size()) &&
               fields[cell].rect.contains(list.last_mouse_point());
    }

    right_row* row;
    int index;
    const tabs* columns;
    std::vector<treelist_field> fields;
    int stripe = 1; // place below the section header, from 1
};

// Draws the model's level 2 rows, the ones with a plus or minus button; rp_level2 draws level 3.
// The class names count from below the header.
class rp_level1 : public rp_row {
public:
    using rp_row::rp_row;

    void on_draw_it(treelist& list, QPainter& p, const QRect& band) override {
        auto& pane = static_cast<rightpane&>(list);
        const QRect r = drawn_rect(list, band);
        p.fillRect(r, stripe_of(stripe));
        const QImage& glyph = expanded ? pane.glyphs().minus : pane.glyphs().plus;
        if (has_children()) {
            button = QRect(r.left() + 9, r.top() + (r.height() - glyph.height()) / 2,
                           glyph.width(), glyph.height());
            p.save();
            p.setOpacity(hover ? 1.0 : 0.5);
            p.drawImage(button.topLeft(), glyph);
            p.restore();
        } else {
            // An empty rectangle contains no point, so a row without children cannot be toggled
            // through an old button position.
            button = QRect();
        }
        // 9 pixels, the glyph, 9 pixels. It is kept for rows without a button too, so their texts
        // line up. With a glyph 9 wide in a row of 300, the text starts at 27 and is 263 wide.
        const int offset = 18 + glyph.width();
        // A pane narrower than the offset lays its cells out in no width at all.
        const QRect text(r.left() + offset, r.top() + 3, std::max(0, r.width() - offset - 10),
                         r.height() - 7);
        const std::vector<QRect> cols = lay_out(text, 20, offset);
        p.setFont(list.normal_font());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::uint32_t flags = column_flags(i);
            // Shrunk to the text itself, so the badge fits it and a click beside it in the same
            // column does not count. The text is still drawn in the full column.
            fields[i].rect = shrink_to_text(cols[i], list.normal_font(), fields[i].text, flags);
            QColor colour(0, 0, 0);
            // The badge goes 6 pixels past the text on both sides and 2 above and below the line:
            // a text at 100, 40 wide, gets one from 94, 52 wide. A badge rules out the link
            // colour.
            if (i == 1 && row->badge) {
                const QRect t = fields[i].rect;
                const int th = list.line_height();
                const QRect badge(t.left() - 6, t.top() + (t.height() - th) / 2 - 2,
                                  t.width() + 12, th + 4);
                fill_colour(p, badge, *row->badge);
            } else if (i == 1 && row->clickable && point_in_cell(list, 1)) {
                colour = link_colour;
            }
            p.setPen(colour);
            draw_cell_text(p, cols[i], fields[i].text, flags);
        }
    }

    // The look of cell 1 can depend on where in the row the mouse is, not just on whether it is
    // over the row.
    bool on_hover_it(treelist&, const QPoint&) override { return row->clickable; }

    bool on_set_cursor(treelist& list) override {
        if (row->clickable && point_in_cell(list, 1)) {
            list.set_row_cursor(Qt::PointingHandCursor);
            return true;
        }
        return false;
    }

    QRect button;
};

// Draws the model's level 3 rows: table lines with their own colours, bold and dim cells, and at
// most one cell whose text changes on a click.
class rp_level2 : public rp_row {
public:
    using rp_row::rp_row;

    void on_draw_it(treelist& list, QPainter& p, const QRect& band) override {
        auto& pane = static_cast<rightpane&>(list);
        const QRect r = drawn_rect(list, band);
        if (row->row_colour) {
            fill_colour(p, r, *row->row_colour);
            const QColor edge(0, 0, 0, 32);
            // Thin see-through lines at top and bottom keep neighbouring rows of the same colour
            // apart.
            p.fillRect(QRect(r.left(), r.top(), r.width(), 1), edge);
            p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), edge);
        } else {
            p.fillRect(r, stripe_of(stripe));
        }
        const int indent3 = pane.level3_indent();
        const int line_x = r.left() + indent3 + 4;
        const int mid = r.top() + r.height() / 2;
        dotted_hline(p, line_x, line_x + 8, mid, tree_line_colour);
        dotted_vline(p, line_x, r.top(), (is_last_child() ? mid : r.bottom()) + 1, tree_line_colour);

        const int offset = indent3 + 18;
        // A pane narrower than the offset lays its cells out in no width at all.
        const QRect text(r.left() + offset, r.top() + 3, std::max(0, r.width() - offset - 10),
                         r.height() - 7);
        const bool smart = row->columns == right_columns::smart_table;
        const int indent = smart ? 0 : offset;
        const std::vector<QRect> cols = lay_out(text, 30, indent);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Bit i of bold, dim and own_flags_mask stands for cell i: a bold value of 5 means
            // cells 0 and 2.
            const bool bold = (row->bold >> i) & 1u;
            const QFont& font = bold ? list.bold_font() : list.normal_font();
            // All cells marked in the mask share the one own_flags value, which replaces the
            // column's flags completely.
            const std::uint32_t flags =
                (row->own_flags_mask >> i) & 1u ? row->own_flags : column_flags(i);
            // Measured in the font the cell is drawn with, as bold text has another width.
            fields[i].rect = shrink_to_text(cols[i], font, fields[i].text, flags);
            QColor colour(0, 0, 0);
            // The link colour goes before dim, so a dim cell still shows that it can be clicked.
            // Cell 0 can never be the clickable one, since 0 or less means none.
            if (row->alt_cell > 0 && static_cast<int>(i) == row->alt_cell &&
                point_in_cell(list, row->alt_cell))
                colour = link_colour;
            else if ((row->dim >> i) & 1u)
                colour = dim_colour;
            p.setFont(font);
            p.setPen(colour);
            draw_cell_text(p, cols[i], fields[i].text, flags);
        }
        // Column rules in the middle of each gap; none after an indented row's first cell
        // (there is no gap there) and none after the last.
        for (std::size_t i = smart ? 0 : 1; i + 1 < cols.size(); ++i) {
            // Columns of no width are the ones lay_out added or that found no room; a rule there
            // would stand at the edge.
            if (cols[i + 1].width() <= 0)
                continue;
            // A cell from 100 to 150 and the next at 180 give a rule at 165.
            const int x = (cols[i].x() + cols[i].width() + cols[i + 1].x()) / 2;
            p.fillRect(QRect(x, r.top(), 1, r.height()), QColor(0, 0, 0, 24));
        }
    }

    bool on_hover_it(treelist&, const QPoint&) override { return row->alt_cell > 0; }

    bool on_set_cursor(treelist& list) override {
        // The same test as for the link colour, so the hand and the colour appear together.
        if (row->alt_cell > 0 && point_in_cell(list, row->alt_cell)) {
            list.set_row_cursor(Qt::PointingHandCursor);
            return true;
        }
        return false;
    }

    // The next alternative text (after the last, the first) in the clickable cell.
    void cycle() {
        // An empty list must be turned away first, because the step below divides by its size.
        if (row->alternatives.empty() || row->alt_cell <= 0 ||
            row->alt_cell >= static_cast<int>(row->cells.size()))
            return;
        // With three alternatives the shown one goes 0, 1, 2, 0. The text is stored in the row's
        // cells as well, so page() returns what is on screen.
        row->alt_shown = (row->alt_shown + 1) % row->alternatives.size();
        row->cells[row->alt_cell] = row->alternatives[row->alt_shown];
        sync_texts();
    }
};

int w(const QFont& f, const char16_t* s) { return text_width(f, QString::fromUtf16(s)); }

} // namespace

rightpane::rightpane(QWidget* parent, const QFont& font) : treelist(parent, font) {
    glyphs_ = make_expand_glyphs(logicalDpiY());
    // Needed before the first show_page, whose items keep pointers to these column sets.
    measure();
    set_empty_text(to_qstring(empty_page_text));
    connect(this, &treelist::item_expanded, this, [this](treelist_item* item) {
        // Only rp_level1 rows report a toggle; other items give null here and are passed over.
        auto* r = dynamic_cast<rp_level1*>(item);
        if (!r)
            return;
        r->row->expanded = item->expanded;
        emit section_toggled(r->row->section, item->expanded);
    });
}

void rightpane::measure() {
    const QFont& n = normal_font();
    const QFont& b = bold_font();
    const std::uint32_t F = cell_ellipsis, R = cell_ellipsis | cell_right,
                        M = cell_ellipsis | cell_centre;
    // Every set but the smart table starts with this width, so the second columns of the different
    // tables line up.
    const int L = w(n, u"Aborted command failures    ") + 58;
    // The enum value is the index into sets_, so sets_ needs a place for each value used. A kind
    // left unfilled here has an empty set, and its rows get the full width.
    auto at = [this](right_columns k) -> tabs& { return sets_[static_cast<int>(k)]; };
    at(right_columns::label_value) = {{L, F}, {-1, F}};
    at(right_columns::nested_label_value) = {{L, F}, {-1, F}};

    int attr_w = 0, table_w = 0;
    // Goes through all names, so the column suits the longest. The length is passed along because
    // a string_view need not end in a zero.
    for (std::string_view s : smart_entry_names())
        attr_w = std::max(attr_w, text_width(n, QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))));
    for (std::string_view s : smart_table_names())
        table_w = std::max(table_w, text_width(n, QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))));
    // Nine columns in the order of the cells. Where a heading in bold and the values in the normal
    // font could each be the wider, the larger width is taken.
    at(right_columns::smart_table) = {
        {w(n, u"256."), R},
        {std::max(w(n, u"CC") + 4, w(b, u"Hex")), F},
        {w(b, u"Critical"), M},
        {attr_w, F},
        {std::max(w(n, u"65536 / 4294967295"), w(n, u"9,999,999,999,999 bytes")), R},
        {w(b, u"Current"), M},
        {w(b, u"Threshold"), M},
        {std::max(w(b, u"Status"), w(n, u"Not good")) + 7, M},
        {std::max(w(b, u"Interpretation table"), table_w), F},
    };
    const int vol_w = std::max(w(n, u"AAAA-AAAA"), w(n, u"999.99 MB")) + 7;
    at(right_columns::volume_table) = {{L, F}, {vol_w, F}, {vol_w, F}, {vol_w, F},
                                       {w(n, u"System") + 15, F}, {-1, F}};
    const int member_w = w(b, u"Status in array");
    at(right_columns::member_table) = {{L, F}, {member_w, F}, {member_w, F}, {member_w, F}};
    const tabs mbr = {{L, F},
                      {w(n, u"123,999,234,567,999"), F},
                      {w(n, u"499.99 MB") + 7, R},
                      {w(n, u"AAAA-AAAA"), F},
                      {-1, F}};
    at(right_columns::mbr_partition_table) = mbr;
    at(right_columns::partition_table_copy) = mbr;
    tabs gpt = mbr;
    // The same five columns with one more put before the last, which makes six; a change to mbr
    // therefore changes this table too.
    gpt.insert(gpt.end() - 1, tab{w(n, u"Microsoft reserved"), F});
    at(right_columns::gpt_partition_table) = gpt;
    at(right_columns::feature_table) = {
        {L, F}, {std::max(w(b, u"Status"), w(n, u"Enabled")) + 15, F}, {-1, F}};
    at(right_columns::extent_table) = {{L, F},
                                       {w(n, u"Drive 10, partition 20"), F},
                                       {w(n, u"999.99 MB"), F},
                                       {w(n, u"123,999,234,567,999"), F}};
}

const tabs& rightpane::columns_of(right_columns kind) const {
    return sets_[static_cast<int>(kind)];
}

void rightpane::set_glyphs(expand_glyphs glyphs) {
    glyphs_ = std::move(glyphs);
    // Repainting is enough: row heights depend on the font alone, and the offsets are taken from
    // the glyph at each paint.
    viewport()->update();
}

void rightpane::clear() {
    // The items go first because they point into page_.rows.
    treelist::clear();
    page_ = {};
}

void rightpane::show_page(detail_page page) {
    freeze();
    // The base version is called, as page_ is replaced on the next line anyway; the old items must
    // be gone by then.
    treelist::clear();
    page_ = std::move(page);
    // A row's parent is the nearest row above it with a lower level.
    std::vector<treelist_item*> open;
    for (std::size_t i = 0; i < page_.rows.size(); ++i) {
        // The items keep the address of this element, so page_.rows must not grow or shrink while
        // they exist.
        right_row& r = page_.rows[i];
        // Other levels are pulled into range: 0 becomes a header, 5 a nested row.
        const int level = std::clamp(r.level, 1, 3);
        std::unique_ptr<treelist_item> item;
        const tabs* cols = &columns_of(r.columns);
        if (level == 1)
            item = std::make_unique<rp_header>(&r);
        else if (level == 2)
            item = std::make_unique<rp_level1>(&r, static_cast<int>(i), cols);
        else
            item = std::make_unique<rp_level2>(&r, static_cast<int>(i), cols);
        // Has to be set before the item is moved away on the next line.
        item->expanded = r.expanded;
        add_at_level(std::move(item), level, open);
    }
    unfreeze();
}

const detail_page& rightpane::page() const { return page_; }

int rightpane::row_index_of(const treelist_item* item) const {
    if (auto* r = dynamic_cast<const rp_row*>(item))
        return r->index;
    // A header stores no index, so it is found from its address: the third element of the vector
    // gives 2. This holds as long as the header points into the current page_.
    if (auto* h = dynamic_cast<const rp_header*>(item))
        return static_cast<int>(h->row - page_.rows.data());
    return -1;
}

treelist_item* rightpane::item_of_row(int index) const {
    return find_item([&](const treelist_item& n) { return row_index_of(&n) == index; });
}

QRect rightpane::button_rect_of(const treelist_item* item) const {
    // Null and other kinds of item give an empty rectangle, as does a row not painted yet.
    auto* r = dynamic_cast<const rp_level1*>(item);
    return r ? r->button : QRect();
}

bool rightpane::is_selectable(const treelist_item*) const { return false; }

void rightpane::on_arrow_key(int direction) {
    // Nothing is selected here: the arrows scroll by a row.
    scroll(direction < 0 ? scroll_request::line_up : scroll_request::line_down);
}

void rightpane::after_layout() {
    // Stripes run on through nested rows: each row's place below its section header.
    int count = 0;
    // A header followed by three rows and another header gives stripes 1, 2, 3, then previous_rows
    // 3, which is odd and so a grey line. Counting displayed rows keeps the colours alternating
    // when a row is collapsed.
    for (treelist_item* item : display_list()) {
        if (auto* h = dynamic_cast<rp_header*>(item)) {
            h->previous_rows = count;
            count = 0;
        } else if (auto* r = dynamic_cast<rp_row*>(item)) {
            r->stripe = ++count;
        }
    }
}

void rightpane::on_mouse_click(const treelist_click& click, treelist_item* item) {
    if (click.button != treelist_button::left_down)
        return;
    if (auto* r = dynamic_cast<rp_level1*>(item)) {
        // The button is tested before the cells, and a press on it never emits field_clicked.
        if (r->has_children() && r->button.contains(click.point)) {
            set_expanded(r, !r->expanded);
            return;
        }
        for (std::size_t i = 0; i < click.fields.size(); ++i)
            if (click.fields[i].rect.contains(click.point)) {
                // Sent for whichever cell is hit, clickable row or not, so the receiver has to
                // decide what counts. The first match ends the search.
                emit field_clicked(r->index, static_cast<int>(i), click.modifiers);
                return;
            }
    } else if (auto* r2 = dynamic_cast<rp_level2*>(item)) {
        const int c = r2->row->alt_cell;
        if (c > 0 && c < static_cast<int>(click.fields.size()) &&
            click.fields[c].rect.contains(click.point)) {
            r2->cycle();
            // A new text leaves the row's height as it was, so this row alone is painted again.
            repaint_row(r2);
        }
    }
}

} // namespace qv
