// The left pane: the storage devices with the members of their arrays, the additional drives
// and the logical volumes, drawn from the page model, with the busy indicator in the first
// header while a scan runs.
#pragma once

#include <QFont>

#include <cstdint>
#include <functional>

#include "pages/left_pane.h"
#include "pages/page_model.h"
#include "ui/column_layout.h"
#include "ui/treelist.h"

class QPainter;

namespace qv {

class storage_stack;

class leftpane : public treelist {
    Q_OBJECT
public:
    leftpane(QWidget* parent, const QFont& font);

    // Rebuilds every row from `stack` (fill_left_pane) and returns the row the selection
    // memory names, or null. Nothing is selected afterwards. The rows point into `stack`,
    // which must outlive them (the window refills before it destroys a stack).
    const left_row* fill(const storage_stack& stack, const selection_memory& memory,
                         bool scanning);
    // Marks `row` selected (null: none), repaints and emits selection_changed. Headers and
    // placeholders are not selectable.
    void select(const left_row* row);
    const left_row* selected() const;
    const left_pane& model() const;

    // Repaints the first header alone (the busy timer, 25 times a second).
    void repaint_first_header();
    // Draws into the "Storage devices" header after it is drawn (the busy indicator).
    std::function<void(QPainter& p, const QRect& row)> header_painter;

    // The model row an item of the pane draws (null for none), and the item drawing a row.
    const left_row* row_of(const treelist_item* item) const;
    treelist_item* item_of(const left_row* row) const;
    // The column set of a kind of row, measured with the pane's font.
    const tabs& columns_of(left_columns kind) const;

signals:
    void selection_changed(const qv::left_row* row);

protected:
    void on_mouse_click(const treelist_click& click, treelist_item* row) override;
    bool is_selectable(const treelist_item* row) const override;

private:
    left_pane model_;
    tabs drives_, members_, volumes_, none_;
};

// The busy indicator in a header's rectangle at `level` (0..5), `ms` milliseconds after the
// scan started. Draws nothing at level 0.
void draw_busy_indicator(QPainter& p, const QRect& row, int level, std::uint64_t ms);

} // namespace qv
