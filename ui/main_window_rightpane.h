// The right pane: the detail page of the item picked on the left, as sections, label and
// value rows with expand buttons, and small tables, drawn from the page model.
#pragma once

#include <QFont>

#include "pages/page_model.h"
#include "ui/column_layout.h"
#include "ui/expand_glyphs.h"
#include "ui/treelist.h"

namespace qv {

class rightpane : public treelist {
    Q_OBJECT
public:
    rightpane(QWidget* parent, const QFont& font);

    // Removes every row (the empty text shows) and resets scrolling.
    void clear();
    // Shows `page` in place of what is shown, scrolled to the top.
    void show_page(detail_page page);
    const detail_page& page() const;

    // The expand buttons (made for the screen's dots per inch at creation); level-3 rows are
    // indented by the glyph width + 18.
    void set_glyphs(expand_glyphs glyphs);
    const expand_glyphs& glyphs() const { return glyphs_; }
    int level3_indent() const { return glyphs_.minus.width() + 18; }
    // The column set of a kind of row, measured with the pane's fonts.
    const tabs& columns_of(right_columns kind) const;
    // The index in page().rows that an item of the pane draws, or -1.
    int row_index_of(const treelist_item* item) const;
    treelist_item* item_of_row(int index) const;
    // Where the expand button of a level-2 row was last drawn (empty without children).
    QRect button_rect_of(const treelist_item* item) const;

signals:
    // A row with children was expanded or collapsed (0x1001); `section` is its section number
    // (0 when not remembered).
    void section_toggled(int section, bool expanded);
    // A cell of a level-2 row other than its button was clicked (0x2000): the row's index in
    // page().rows, the cell's index, and the keyboard modifiers held.
    void field_clicked(int row, int cell, Qt::KeyboardModifiers modifiers);

protected:
    void on_mouse_click(const treelist_click& click, treelist_item* row) override;
    bool is_selectable(const treelist_item* row) const override;
    void on_arrow_key(int direction) override;
    void after_layout() override;

private:
    void measure();

    detail_page page_;
    expand_glyphs glyphs_;
    tabs sets_[11];
};

} // namespace qv
