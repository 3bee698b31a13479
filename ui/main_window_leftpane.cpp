/*
 * Fills a tree list from a page model and paints it, level 1 rows as dark headers and deeper ones
 * as boxes joined by dotted tree lines. fill builds the model, then one item per row; an item
 * keeps plain pointers to its row and, below the headers, to a column set owned by the pane.
 * row_of and item_of translate between rows and items. Selection goes through the base list, whose
 * item_selected signal is passed on as selection_changed with the row.
 */
#include "ui/main_window_leftpane.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pages/left_pane.h"
#include "ui/pane_paint.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/qt_text.h"

namespace qv {

namespace {

constexpr int cell_gap = 10;
constexpr int tree_indent = 21;   // from a row's tree line origin to its box
constexpr int tree_line_in = 10;  // the tree line, in from the row's left (after its margin)
// Part of the row's height but outside its box; the tree lines cross this gap to reach the next
// row.
constexpr int bottom_margin = 3;
const QColor tree_line_colour(153, 153, 153);
const QColor header_background(54, 71, 90);

struct item_style {
    QColor background, border, text, dim;
};

// Level 2 and 3 items by state: normal, hover, selected.
item_style style_of(int level, int state) {
    static const QColor back[3] = {{252, 252, 252}, {241, 245, 249}, {210, 232, 252}};
    static const QColor dim[3] = {{153, 153, 153}, {119, 119, 119}, {140, 155, 168}};
    static const QColor border2[3] = {{212, 215, 219}, {212, 215, 219}, {184, 204, 221}};
    static const QColor border3[3] = {{224, 225, 227}, {212, 215, 219}, {184, 204, 221}};
    item_style s;
    s.background = back[state];
    s.dim = dim[state];
    s.border = level >= 3 ? border3[state] : border2[state];
    // At rest this is the same grey as dim, so dim cells of a level 3 row differ from the others
    // only on hover or selection.
    s.text = (level >= 3 && state == 0) ? QColor(153, 153, 153) : QColor(0, 0, 0);
    return s;
}

class leftpane_header : public treelist_item {
public:
    leftpane_header(const left_row* row, bool first) : row(row), first(first) {}

    int on_size_it(treelist& list) override { return list.line_height() + 14; }

    void on_draw_it(treelist& list, QPainter& p, const QRect& r) override {
        QRect box(r.left(), r.top(), r.width(), r.height() - bottom_margin);
        if (list.scroll_bar_shown())
            box.setWidth(box.width() - 2);
        p.fillRect(box, header_background);
        const QRect text = box.adjusted(10, 6, -10, -5);
        // Recorded while painting, so get_fields reports an empty rectangle for a header that has
        // not been drawn yet.
        field_rect = text;
        p.setFont(list.bold_font());
        p.setPen(Qt::white);
        draw_cell_text(p, text, cell_text(), cell_ellipsis);
        if (has_children())
            dotted_vline(p, r.left() + tree_line_in, box.bottom() + 1, r.bottom() + 1,
                         tree_line_colour);
        auto* pane = static_cast<leftpane*>(&list);
        // The cast to leftpane holds because these items are made in leftpane::fill alone. Only
        // the first header calls the painter, and save and restore keep its pen, font or clip from
        // leaking into what is painted next.
        if (first && pane->header_painter) {
            p.save();
            pane->header_painter(p, r);
            p.restore();
        }
    }

    void get_fields(std::vector<treelist_field>& out) const override {
        out.clear();
        out.push_back({cell_text(), field_rect});
    }

    QString cell_text() const { return row->cells.empty() ? QString() : to_qstring(row->cells[0]); }

    const left_row* row;
    bool first;
    QRect field_rect;
};

// Texts are converted once, on construction; the field rectangles are filled in by on_draw_it and
// are empty before the first paint. Neither the row nor the column set is owned.
class leftpane_item : public treelist_item {
public:
    leftpane_item(const left_row* row, const tabs* columns) : row(row), columns(columns) {
        for (const std::u16string& c : row->cells)
            fields.push_back({to_qstring(c), QRect()});
    }

    int on_size_it(treelist& list) override { return list.line_height() + 13; }

    void on_draw_it(treelist& list, QPainter& p, const QRect& r) override {
        const int state = selected ? 2 : hover ? 1 : 0;
        const item_style s = style_of(level, state);
        // With the row's left at 0, level 2 has its line at 10 and its box at 21; level 3 has them
        // at 31 and 42. Deeper levels would be drawn at the level 3 place.
        const int outer_left = level >= 3 ? tree_indent : 0;
        const int line_x = r.left() + outer_left + tree_line_in;
        const QRect box(r.left() + outer_left + tree_indent, r.top(),
                        std::max(0, r.width() - outer_left - tree_indent),
                        r.height() - bottom_margin);
        p.fillRect(box, s.background);
        frame_rect(p, box, s.border);

        QRect text = box.adjusted(8, 5, -8, -5);
        text.setWidth(std::max(0, text.width())); // a pane narrower than the tree indent
        p.setFont(list.normal_font());
        // A column set is used only if it has exactly one column per cell. Otherwise the first
        // cell takes the whole width and the others get a rectangle of no width at the right edge,
        // which cannot be hit.
        if (columns && !columns->empty() && columns->size() == fields.size()) {
            calc_field_layout(text, *columns, cell_gap, 0, fields);
            for (std::size_t i = 0; i < fields.size(); ++i) {
                p.setPen((row->dim >> i) & 1u ? s.dim : s.text);
                draw_cell_text(p, fields[i].rect, fields[i].text, (*columns)[i].flags);
            }
        } else {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                fields[i].rect = i == 0 ? text : QRect(text.right() + 1, text.top(), 0, text.height());
                p.setPen((row->dim >> i) & 1u ? s.dim : s.text);
                if (i == 0)
                    draw_cell_text(p, text, fields[i].text, cell_ellipsis);
            }
        }

        // Tree lines: the connector to the box, this row's line, the lines of ancestors with
        // rows still to come, and a stub down to this row's children.
        const int mid = box.top() + box.height() / 2;
        dotted_hline(p, line_x, box.left(), mid, tree_line_colour);
        dotted_vline(p, line_x, r.top(), (is_last_child() ? mid : r.bottom()) + 1, tree_line_colour);
        int x = line_x;
        // Each step up moves one indent left: from a level 3 line at 31 to its level 2 parent's at
        // 10. The walk ends below the header, and an ancestor that is a last child leaves its
        // place blank.
        for (const treelist_item* a = parent; a && a->level >= 2; a = a->parent) {
            x -= tree_indent;
            if (!a->is_last_child())
                dotted_vline(p, x, r.top(), r.bottom() + 1, tree_line_colour);
        }
        // The same x as the children's own line: for a level 2 box at 21 that is 31, so stub and
        // line join.
        if (has_children() && expanded)
            dotted_vline(p, box.left() + tree_line_in, box.bottom() + 1, r.bottom() + 1,
                         tree_line_colour);
    }

    void get_fields(std::vector<treelist_field>& out) const override { out = fields; }

    const left_row* row;
    const tabs* columns;
    std::vector<treelist_field> fields;
};

int widest(const QFont& font, std::initializer_list<const char16_t*> texts) {
    int w = 0;
    for (const char16_t* t : texts)
        w = std::max(w, text_width(font, QString::fromUtf16(t)));
    return w;
}

} // namespace

leftpane::leftpane(QWidget* parent, const QFont& font) : treelist(parent, font) {
    const QFont& f = normal_font();
    // The sample texts set the widths once, here, so each must be at least as wide as what its
    // column has to show.
    const int size_w = text_width(f, u" 555.55 MB");
    const int kind_w = widest(f, {u"SD Card", u"USB 3.0", u"Drives 9 9 +"});
    const int label_w = widest(f, {u"Mount", u"[Serial]", u"[Label]"});
    const std::uint32_t F = cell_ellipsis;
    // The columns stand in the order of a row's cells. Adding a cell to one kind of row without a
    // column here sends it to the single cell drawing in on_draw_it.
    drives_ = {{-1, F}, {kind_w, 0}, {size_w, cell_right}};
    members_ = {{-1, F}, {size_w, cell_right}};
    volumes_ = {{label_w, F}, {-1, F}, {kind_w, F}, {size_w, cell_right}};
    connect(this, &treelist::item_selected, this,
            [this](treelist_item* item) { emit selection_changed(row_of(item)); });
}

// The references point at members of the pane, so items may keep them across refills. The set
// none_ stays empty, which on_draw_it takes as no columns.
const tabs& leftpane::columns_of(left_columns kind) const {
    switch (kind) {
    case left_columns::drives: return drives_;
    case left_columns::member_drives: return members_;
    case left_columns::volumes: return volumes_;
    case left_columns::none: break;
    }
    return none_;
}

const left_row* leftpane::fill(const storage_stack& stack, const selection_memory& memory,
                               bool scanning) {
    freeze();
    // Must come before model_ is assigned, since the old items point at rows of the model being
    // replaced.
    clear();
    model_ = fill_left_pane(stack, memory, scanning);
    // A row's parent is the nearest row above it with a lower level.
    std::vector<treelist_item*> open; // open[level - 1]: the last row added at that level
    bool first_header = true;
    for (const left_row& r : model_.rows) {
        std::unique_ptr<treelist_item> item;
        if (r.level <= 1) {
            item = std::make_unique<leftpane_header>(&r, first_header);
            first_header = false;
        } else {
            item = std::make_unique<leftpane_item>(&r, &columns_of(r.columns));
        }
        // Levels below 1 count as 1, in step with the test above that made them headers.
        const int level = std::max(1, r.level);
        add_at_level(std::move(item), level, open);
    }
    unfreeze();
    // The pointer goes into model_.rows and is good only until the next fill.
    return model_.match ? &model_.rows[*model_.match] : nullptr;
}

const left_pane& leftpane::model() const { return model_; }

// The two item classes share no base that has a row, so each is tried in turn.
const left_row* leftpane::row_of(const treelist_item* item) const {
    if (!item)
        return nullptr;
    if (auto* h = dynamic_cast<const leftpane_header*>(item))
        return h->row;
    if (auto* i = dynamic_cast<const leftpane_item*>(item))
        return i->row;
    return nullptr;
}

// Compares addresses, not contents: a copy of a row is not found, only an element of the current
// model.
treelist_item* leftpane::item_of(const left_row* row) const {
    if (!row)
        return nullptr;
    return find_item([&](const treelist_item& n) { return row_of(&n) == row; });
}

bool leftpane::is_selectable(const treelist_item* item) const {
    const left_row* r = row_of(item);
    return r && r->level >= 2 && !r->placeholder;
}

void leftpane::select(const left_row* row) {
    if (!row) {
        // The signal is sent by hand here, and only if something was selected, so clearing an
        // empty selection stays silent.
        if (selected_item()) {
            unselect();
            emit selection_changed(nullptr);
        }
        return;
    }
    treelist_item* item = item_of(row);
    // A row that is not found or not selectable leaves the present selection as it is.
    if (item && is_selectable(item))
        treelist::select(item);
}

const left_row* leftpane::selected() const { return row_of(selected_item()); }

void leftpane::on_mouse_click(const treelist_click& click, treelist_item* row) {
    // A press on a header, a placeholder or no row at all changes nothing; is_selectable copes
    // with null through row_of.
    if (click.button == treelist_button::left_down && is_selectable(row))
        treelist::select(row);
}

void leftpane::repaint_first_header() {
    if (!display_list().empty())
        repaint_row(display_list().front());
}

void draw_busy_indicator(QPainter& p, const QRect& row, int level, std::uint64_t ms) {
    if (level <= 0)
        return;
    // Above 5 the opacity below would pass 255 and the radius would shrink again.
    level = std::min(level, 5);
    // The area from 8 pixels below the row's top to 11 above its bottom; the centre is
    // its middle, and 8 pixels plus half its height in from the right edge.
    const double top = row.top() + 8;
    const double bottom = row.top() + row.height() - 11;
    const double h = bottom - top;
    const double cy = top + h / 2;
    const double cx = row.left() + row.width() - 8 - h / 2;
    // One turn takes 650 ms. The quarter turn added puts the two dots one above the other at 0 ms.
    const double turns = static_cast<double>(ms) / 650.0 + 0.25;
    const double angle = turns * 2 * std::numbers::pi;
    // The dots move apart quickly at first, then slowly: the radius is 1.26 at level 1, 2.94 at
    // level 3 and 3.5 at level 5.
    const double f = 1.0 - level / 5.0;
    const double r = 3.5 * (1.0 - f * f);
    const double dx = r * std::cos(angle), dy = r * std::sin(angle);
    QPainterPath path;
    // At low levels the dots overlap (centres 2.52 apart at level 1, each 3.5 across); the default
    // odd-even rule would leave a hole there.
    path.setFillRule(Qt::WindingFill);
    path.addEllipse(QPointF(cx + dx, cy + dy), 1.75, 1.75);
    path.addEllipse(QPointF(cx - dx, cy - dy), 1.75, 1.75);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    // The opacity runs from 211 at level 1 to 255 at level 5.
    p.fillPath(path, QColor(255, 255, 255, 200 + 55 * level / 5));
    p.restore();
}

} // namespace qv
