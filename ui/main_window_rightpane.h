// The right pane: the detail page of the item picked on the left, as sections, label and
// value rows with expand buttons, and small tables, drawn from the page model.
#pragma once

#include <QFont>

#include "pages/page_model.h"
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

signals:
    // A row with children was expanded or collapsed (0x1001); `section` is its section number
    // (0 when not remembered).
    void section_toggled(int section, bool expanded);
    // A cell of a level-2 row other than its button was clicked (0x2000): the row's index in
    // page().rows, the cell's index, and the keyboard modifiers held.
    void field_clicked(int row, int cell, Qt::KeyboardModifiers modifiers);
};

} // namespace qv
