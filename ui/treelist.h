// The tree list: one custom-drawn scrolling control whose rows draw themselves. Rows live in a
// tree under an invisible root; the display list holds the rows whose ancestors are all
// expanded, each with its y; only what is visible is painted, through an off-screen image.
// It scrolls by whole rows (the scroll position is always the first visible row's y), tracks
// the row under the mouse, keeps one selected row, and copies a row's text from its context
// menu. The left and right panes derive from it and supply the row classes.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/column_layout.h"

namespace qv {

class treelist;

// A row. The tree list asks its height once, when it is added, and hands it its rectangle
// (viewport coordinates, full client width) to draw itself in.
class treelist_item {
public:
    treelist_item() = default;
    treelist_item(const treelist_item&) = delete;
    treelist_item& operator=(const treelist_item&) = delete;
    virtual ~treelist_item();

    // The row's height in pixels.
    virtual int on_size_it(treelist& list);
    virtual void on_draw_it(treelist& list, QPainter& p, const QRect& row);
    // True when the row must be repainted because the mouse moved within it (into or out of
    // a link, say); `pt` is in viewport coordinates.
    virtual bool on_hover_it(treelist& list, const QPoint& pt);
    // True when the row has set the mouse cursor itself (list.set_row_cursor).
    virtual bool on_set_cursor(treelist& list);
    // The row's cells with the rectangles they were last drawn in.
    virtual void get_fields(std::vector<treelist_field>& out) const;

    bool has_children() const { return !children.empty(); }
    // The last of its parent's children (true for an orphan).
    bool is_last_child() const;

    bool expanded = true;
    bool hover = false;
    bool selected = false;
    treelist_item* parent = nullptr;
    std::vector<std::unique_ptr<treelist_item>> children;
    int level = 0;  // 0 the root, 1 top-level rows, one more per step down
    int height = 0; // asked once, when added
    int y = 0;      // top in list coordinates (0: the first row's top), set by the layout
    int index_in_display = -1; // position in the display list, -1 when not shown
};

// A mouse button message as the tree list passes it on to a row's owner.
enum class treelist_button : std::uint8_t { left_down, left_up, right_down, right_up };
struct treelist_click {
    treelist_button button = treelist_button::left_down;
    QPoint point; // viewport coordinates
    Qt::KeyboardModifiers modifiers;
    std::vector<treelist_field> fields; // the row's cells at the time of the click
};

// What the vertical scroll bar asks for.
enum class scroll_request : std::uint8_t {
    line_up,
    line_down,
    page_up,
    page_down,
    top,
    bottom,
    thumb, // to the row at a given list position
};

class treelist : public QAbstractScrollArea {
    Q_OBJECT
public:
    // All bits set: no border, no inner frame.
    static constexpr std::uint32_t no_colour = 0xffffffffu;

    explicit treelist(QWidget* parent);
    treelist(QWidget* parent, const QFont& font);
    ~treelist() override;

    // Repainting and layout are held while the freeze count is above 0.
    void freeze();
    void unfreeze();
    int freeze_count() const { return freeze_count_; }
    // What the control shows with no rows, centred.
    void set_empty_text(const QString& text);
    const QString& empty_text() const { return empty_text_; }
    void set_border_colour(std::uint32_t rgb);
    void set_inner_frame_colour(std::uint32_t rgb);
    void set_min_width(int width);

    // Adds `row` at the end of `parent`'s children (the root's when null) and returns it.
    treelist_item* add_child(std::unique_ptr<treelist_item> row, treelist_item* parent = nullptr);
    // Adds `row` of a flat list under the nearest row above it with a lower level: `open`
    // holds, per level from 1, the last row added at that level (empty before the first row).
    treelist_item* add_at_level(std::unique_ptr<treelist_item> row, int level,
                                std::vector<treelist_item*>& open);
    void set_expanded(treelist_item* row, bool expanded);
    // Marks `row` selected, repaints and emits item_selected; nothing when it already is.
    void select(treelist_item* row);
    // Clears the selection (no notification).
    void unselect();
    // Removes and deletes every row.
    void clear();

    // Scrolls as the scroll bar would; `pos` is the list position for `thumb`.
    void scroll(scroll_request request, int pos = 0);
    // Scrolls by whole rows until `row` is in the page (when it is shown at all).
    void ensure_visible(const treelist_item* row);

    const treelist_item& root() const { return root_; }
    // The first row, depth first in display order (collapsed rows' children included), that
    // `match` accepts; null when none does.
    treelist_item* find_item(const std::function<bool(const treelist_item&)>& match) const;
    const std::vector<treelist_item*>& display_list() const { return display_; }
    treelist_item* first_visible() const { return first_visible_; }
    treelist_item* hovered() const { return hovered_; }
    treelist_item* selected_item() const { return selected_; }
    int scroll_pos() const { return scroll_pos_; }
    int total_height() const { return total_height_; }
    bool scroll_bar_shown() const { return bar_shown_; }
    int line_height() const { return line_height_; }
    // The last mouse point seen over the viewport (viewport coordinates).
    QPoint last_mouse_point() const { return last_point_; }
    const QFont& normal_font() const { return font_; }
    const QFont& bold_font() const { return bold_; }
    // The viewport's rectangle (what rows are drawn in).
    QRect client_rect() const;
    // The row whose band holds list position `p`, or null at or past the end.
    treelist_item* row_at(int p) const;
    // The strip the row takes on the viewport, full width.
    QRect band_of(const treelist_item* row) const;
    void repaint_row(const treelist_item* row);
    // Sets the viewport's cursor (for a row's on_set_cursor).
    void set_row_cursor(const QCursor& cursor);

    // The text "&Copy to clipboard" puts on the clipboard for a right click at viewport x on
    // a row with `fields` (its second cell alone when the row has two cells and the click is
    // on or right of the second cell's left edge).
    static QString click_copy_text(const treelist_item& row,
                                   const std::vector<treelist_field>& fields, int x);
    // A row's line (CR LF ended) followed, when it is expanded, by its children's block.
    static QString copy_text(const treelist_item& row);
    // The lines of a row's children at depth `depth` (4 spaces each), their cells in columns.
    static QString children_block(const treelist_item& row, int depth);

    // Shows the context menu at a global point; true when "&Copy to clipboard" was chosen.
    // Tests replace it to answer without a menu.
    std::function<bool(const QPoint& global)> context_menu;

signals:
    void item_selected(qv::treelist_item* row);
    void item_expanded(qv::treelist_item* row);

protected:
    // Every mouse button message over a row but a right press on a row with cells.
    virtual void on_mouse_click(const treelist_click& click, treelist_item* row);
    // Up (-1) or Down (+1): by default the selection moves to the previous or next selectable
    // row; nothing at the ends or without a selection.
    virtual void on_arrow_key(int direction);
    virtual bool is_selectable(const treelist_item* row) const;
    // After each layout, for rows that draw by their place in the display list.
    virtual void after_layout();

    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void init(const QFont& font);
    void apply_frame();
    void relayout();
    void layout();
    void fix_first_visible();
    void update_scroll_bar();
    treelist_item* last_first_row() const;
    void update_hover(const QPoint& pt);
    void update_hover_from_cursor();
    void clear_hover();
    void button(treelist_button b, QMouseEvent* e);
    void on_scroll_action(int action);
    void on_scroll_value(int value);
    void set_first_visible(treelist_item* row);
    void paint_frame();

    treelist_item root_;
    std::vector<treelist_item*> display_;
    int total_height_ = 0;
    treelist_item* first_visible_ = nullptr;
    treelist_item* hovered_ = nullptr;
    treelist_item* selected_ = nullptr;
    int freeze_count_ = 0;
    int scroll_pos_ = 0;
    bool bar_shown_ = false;
    bool writing_bar_ = false;
    bool tracking_ = false;
    std::uint32_t border_ = 0xbcbcbc;
    std::uint32_t inner_ = 0xffffff;
    int inner_margin_ = 3;
    QString empty_text_;
    QFont font_, bold_;
    int line_height_ = 0;
    int min_width_ = 0;
    QImage surface_;
    QPoint last_point_;
};

} // namespace qv
