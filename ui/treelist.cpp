/*
 * Shows a tree of rows as a scrolling list that draws its own rows and frame. The rows are owned
 * through their parents' child lists under a hidden root. layout() flattens the expanded part into
 * display_ and gives each row its y and index, which hit tests, scrolling, hover and painting then
 * read. The view starts at a row's top: first_visible_, scroll_pos_ and the bar's value are kept
 * in step, and a change of rows runs layout, first row, bar and repaint in that order. freeze()
 * holds that work back while many rows change, and the last unfreeze() catches up.
 */
#include "ui/treelist.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtMath>

#include <algorithm>

#include "platform/assert.h"
#include "ui/pane_paint.h"
#include "ui/toolkit/fonts.h"

namespace qv {

// --- rows --------------------------------------------------------------------------------------

treelist_item::~treelist_item() = default;
// The defaults describe a row one pixel high that paints nothing, asks for no repaint on hover and
// leaves the cursor alone.
int treelist_item::on_size_it(treelist&) { return 1; }
void treelist_item::on_draw_it(treelist&, QPainter&, const QRect&) {}
bool treelist_item::on_hover_it(treelist&, const QPoint&) { return false; }
bool treelist_item::on_set_cursor(treelist&) { return false; }
// An empty field list marks a row that cannot be copied: it gets no copy menu, copy_text returns
// nothing for it, and children_block leaves it out.
void treelist_item::get_fields(std::vector<treelist_field>& out) const { out.clear(); }

// A row that has not been added yet has no parent and counts as a last child.
bool treelist_item::is_last_child() const {
    return !parent || parent->children.empty() || parent->children.back().get() == this;
}

// --- the control -------------------------------------------------------------------------------

treelist::treelist(QWidget* parent) : QAbstractScrollArea(parent) { init(font()); }

treelist::treelist(QWidget* parent, const QFont& font) : QAbstractScrollArea(parent) {
    init(font);
}

treelist::~treelist() {
    // Rows may look at the control while they go; none is hovered or selected by then.
    hovered_ = selected_ = first_visible_ = nullptr;
    display_.clear();
    // The rows are destroyed here, while the control's other members still exist, rather than
    // during member destruction.
    root_.children.clear();
}

void treelist::init(const QFont& font) {
    font_ = font;
    bold_ = bold_of(font);
    setFont(font);
    line_height_ = text_height(font_);
    // The root is never displayed itself. Level 0 gives top rows level 1, and it must stay
    // expanded because add_child looks at the whole chain of ancestors, root included, before it
    // lays out.
    root_.level = 0;
    root_.expanded = true;
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hover needs move events while no button is held down.
    viewport()->setMouseTracking(true);
    // Qt does not erase the viewport before painting, so paintEvent has to fill the whole clip
    // itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(1);
    // The wheel over the bar scrolls by rows too, not by the bar's own pixel steps.
    bar->installEventFilter(this);
    // actionTriggered arrives when the slider position has moved but the value has not, which lets
    // on_scroll_action replace the step by a move of whole rows. valueChanged covers values that
    // are set in other ways.
    connect(bar, &QAbstractSlider::actionTriggered, this, &treelist::on_scroll_action);
    connect(bar, &QAbstractSlider::valueChanged, this, &treelist::on_scroll_value);
    // The callback returns true when the copy entry was chosen; the callers then write the
    // clipboard. An empty callback means no menu at all.
    context_menu = [this](const QPoint& global) {
        QMenu menu(this);
        QAction* copy = menu.addAction(QStringLiteral("&Copy to clipboard"));
        activateWindow();
        return menu.exec(global) == copy;
    };
    apply_frame();
}

// The width reserved here must match what paint_frame draws: one pixel for the border plus
// inner_margin_ for the inner frame. With both colours set and a margin of 4, the frame is 5
// pixels wide.
void treelist::apply_frame() {
    // The border and the inner frame sit around the viewport and the scroll bar.
    int m = 0;
    if (border_ != no_colour)
        m += 1;
    if (inner_ != no_colour)
        m += inner_margin_;
    // A plain box frame of that width reserves the space; paint_frame draws it in our colours.
    if (m > 0) {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(m);
        setMidLineWidth(0);
    } else {
        setFrameStyle(QFrame::NoFrame);
    }
    update();
}

void treelist::set_empty_text(const QString& text) {
    empty_text_ = text;
    viewport()->update();
}
void treelist::set_border_colour(std::uint32_t rgb) {
    border_ = rgb;
    apply_frame();
}
void treelist::set_inner_frame_colour(std::uint32_t rgb) {
    inner_ = rgb;
    apply_frame();
}
void treelist::set_min_width(int width) {
    min_width_ = width;
    setMinimumWidth(width);
}

QRect treelist::client_rect() const { return viewport()->rect(); }

// Calls nest: each freeze needs its own unfreeze, and the layout waits for the last one.
void treelist::freeze() { ++freeze_count_; }

void treelist::unfreeze() {
    // A surplus unfreeze is ignored, so the count cannot drop below zero.
    if (freeze_count_ == 0)
        return;
    if (--freeze_count_ == 0) {
        relayout();
        // The rows may have moved under a pointer that stood still, and no mouse event will report
        // that.
        update_hover_from_cursor();
    }
}

// The tree takes ownership and the returned pointer stays valid until the row is destroyed. A null
// parent means the top level. The row must not have a parent already.
treelist_item* treelist::add_child(std::unique_ptr<treelist_item> row, treelist_item* parent) {
    QV_ASSERT_AT(row && row->parent == nullptr, "node->parent == 0", "treelist::add_child");
    treelist_item* p = parent ? parent : &root_;
    treelist_item* r = row.get();
    r->parent = p;
    r->level = p->level + 1;
    p->children.push_back(std::move(row));
    // The height is asked for after parent and level are set, so that on_size_it can depend on
    // them. It is not asked for again here, so layout() uses whatever height the row holds.
    r->height = r->on_size_it(*this);
    // A row below a collapsed ancestor changes nothing on screen, so the layout is spared. It gets
    // its position when the ancestors are expanded.
    bool shown = true;
    for (const treelist_item* a = p; a; a = a->parent)
        shown = shown && a->expanded;
    if (shown && freeze_count_ == 0)
        relayout();
    return r;
}

void treelist::set_expanded(treelist_item* row, bool expanded) {
    if (!row || row->expanded == expanded)
        return;
    row->expanded = expanded;
    if (freeze_count_ == 0)
        relayout();
    // The signal comes after the layout, so a receiver finds the new positions, unless the list is
    // frozen.
    emit item_expanded(row);
}

void treelist::select(treelist_item* row) {
    // Selecting the selected row again does nothing and emits no signal.
    if (!row || row->selected)
        return;
    row->selected = true;
    if (selected_) {
        // With a known selection one flag is enough. Without one, the whole tree is searched for
        // flags that were set on rows directly, collapsed rows included, so that just this row
        // remains marked.
        selected_->selected = false;
    } else {
        std::function<void(treelist_item&)> clear_all = [&](treelist_item& n) {
            for (auto& c : n.children) {
                if (c.get() != row)
                    c->selected = false;
                clear_all(*c);
            }
        };
        clear_all(root_);
    }
    selected_ = row;
    viewport()->update();
    emit item_selected(row);
}

// Unlike select, this emits no signal.
void treelist::unselect() {
    if (!selected_)
        return;
    selected_->selected = false;
    selected_ = nullptr;
    viewport()->update();
}

// Builds a tree from rows that come in order with a level counted from 1. open[l - 1] holds the
// last row added at level l. With open = {A, B}, a row of level 2 goes under A and takes B's
// place; a row of level 1 goes to the top and leaves open with that row alone.
treelist_item* treelist::add_at_level(std::unique_ptr<treelist_item> row, int level,
                                      std::vector<treelist_item*>& open) {
    treelist_item* parent = nullptr;
    // Skipped levels leave null entries, so the search goes up to the nearest open row. With open
    // = {A}, a row of level 4 starts at min(3, 1) = 1 and lands under A.
    for (int l = std::min<int>(level - 1, static_cast<int>(open.size())); l >= 1; --l)
        if (open[l - 1]) {
            parent = open[l - 1];
            break;
        }
    treelist_item* added = add_child(std::move(row), parent);
    // First grown so that the slot exists, then cut to this level: deeper rows belong to an
    // earlier branch and must not become parents of later rows.
    open.resize(std::max<std::size_t>(open.size(), level));
    open[level - 1] = added;
    open.resize(level);
    return added;
}

namespace {

// Searches depth first, a parent before its children, and returns the first match or null.
// Collapsed rows are searched too; the starting node itself is not tested.
treelist_item* find_under(const treelist_item& node,
                          const std::function<bool(const treelist_item&)>& match) {
    for (const auto& c : node.children) {
        if (match(*c))
            return c.get();
        if (treelist_item* f = find_under(*c, match))
            return f;
    }
    return nullptr;
}

} // namespace

treelist_item* treelist::find_item(const std::function<bool(const treelist_item&)>& match) const {
    return find_under(root_, match);
}

void treelist::clear() {
    // Every pointer to a row is dropped before the rows are destroyed, since layout() would
    // otherwise write to dead rows through display_.
    tracking_ = false;
    hovered_ = nullptr;
    selected_ = nullptr;
    first_visible_ = nullptr;
    display_.clear();
    // Children go before their parent: unique_ptr destruction does that depth first.
    root_.children.clear();
    // Even while frozen the empty layout is taken over at once, so that the total height and
    // scroll position return to zero. The bar and the repaint wait for unfreeze.
    if (freeze_count_ == 0) {
        relayout();
    } else {
        layout();
        fix_first_visible();
    }
}

// --- layout and scrolling ----------------------------------------------------------------------

void treelist::relayout() {
    // The order matters: fix_first_visible needs the new y values, and the bar needs the scroll
    // position that comes from the first visible row.
    layout();
    fix_first_visible();
    update_scroll_bar();
    viewport()->update();
}

void treelist::layout() {
    // Index -1 means not displayed. All old entries are reset first, so rows the walk no longer
    // reaches keep that mark. The rows in the old list must therefore still exist.
    for (treelist_item* r : display_)
        r->index_in_display = -1;
    display_.clear();
    int y = 0;
    std::function<void(treelist_item&)> walk = [&](treelist_item& parent) {
        for (auto& c : parent.children) {
            // Positions are in content pixels from the top of the whole list. Heights 20, 20 and
            // 30 give y = 0, 20 and 40 and a total height of 70.
            c->y = y;
            c->index_in_display = static_cast<int>(display_.size());
            display_.push_back(c.get());
            y += c->height;
            if (c->expanded)
                walk(*c);
        }
    };
    walk(root_);
    total_height_ = y;
    // Rows that left the display list (an ancestor collapsed) are no longer first, hovered or
    // selected on screen.
    if (first_visible_ && first_visible_->index_in_display < 0)
        first_visible_ = nullptr;
    // selected_ keeps its row through a collapse, so code that needs the selected row's place must
    // check index_in_display first.
    if (hovered_ && hovered_->index_in_display < 0) {
        hovered_->hover = false;
        hovered_ = nullptr;
    }
    // The hook sees final row positions, but the first visible row and scroll_pos_ are brought up
    // to date only after it.
    after_layout();
}

// Takes a content position, not a viewport one, and returns null outside the rows. A row owns its
// top pixel but not the one at its bottom: with rows 20 high, position 19 is the first row and 20
// the second.
treelist_item* treelist::row_at(int p) const {
    if (p < 0 || p >= total_height_)
        return nullptr;
    // The display list is sorted by y: the first row whose bottom lies past p.
    auto it = std::upper_bound(display_.begin(), display_.end(), p,
                               [](int v, const treelist_item* r) { return v < r->y + r->height; });
    return it == display_.end() ? nullptr : *it;
}

// Finds the first row from which the rest of the list fits in the page. With five rows of 20 and a
// page of 50, position 100 - 50 - 1 = 49 lies in the third row, so the fourth is returned, at y =
// 60. The extra 1 keeps an exact fit: a page of 40 also gives y = 60, with just 40 left.
treelist_item* treelist::last_first_row() const {
    if (display_.empty())
        return nullptr;
    const int page = client_rect().height();
    if (page >= total_height_)
        return display_.front();
    treelist_item* r = row_at(total_height_ - page - 1);
    if (!r)
        return display_.front();
    if (r->index_in_display + 1 < static_cast<int>(display_.size()))
        return display_[r->index_in_display + 1];
    // The last row alone is taller than the page, so it has to be the first row itself.
    return r;
}

void treelist::fix_first_visible() {
    if (display_.empty()) {
        first_visible_ = nullptr;
        scroll_pos_ = 0;
        return;
    }
    const int page = client_rect().height();
    // When too little content is left below the first row, after a collapse or when the view grew,
    // the list is pulled down to fill the page.
    if (first_visible_ && total_height_ - first_visible_->y < page)
        first_visible_ = last_first_row();
    if (!first_visible_)
        first_visible_ = display_.front();
    scroll_pos_ = first_visible_->y;
}

void treelist::update_scroll_bar() {
    const int page = client_rect().height();
    QScrollBar* bar = verticalScrollBar();
    // setRange and setValue emit valueChanged; the flag keeps on_scroll_value from taking the
    // control's own writes for a scroll.
    writing_bar_ = true;
    if (page < total_height_ && !display_.empty()) {
        // The bar's last position is the last possible first row's y.
        const treelist_item* last = last_first_row();
        const int max = last ? last->y : 0;
        if (!bar_shown_ || bar->maximum() != max || bar->pageStep() != page ||
            bar->value() != scroll_pos_) {
            bar->setRange(0, max);
            bar->setPageStep(page);
            bar->setValue(scroll_pos_);
        }
        if (!bar_shown_) {
            // Set before the policy changes, because showing the bar narrows the viewport and the
            // resize can call this method again.
            bar_shown_ = true;
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            update();
        }
    } else if (bar_shown_) {
        bar->setValue(0);
        bar_shown_ = false;
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        update();
    }
    writing_bar_ = false;
}

// Callers must pass a displayed row. The bar is written under writing_bar_ for the same reason as
// in update_scroll_bar, and nothing is repainted when the position stays the same.
void treelist::set_first_visible(treelist_item* row) {
    QV_ASSERT_AT(row != nullptr, "first_visible", "treelist::on_vscroll");
    first_visible_ = row;
    if (row->y != scroll_pos_) {
        scroll_pos_ = row->y;
        writing_bar_ = true;
        verticalScrollBar()->setValue(scroll_pos_);
        writing_bar_ = false;
        viewport()->update();
    }
}

void treelist::scroll(scroll_request request, int pos) {
    if (!bar_shown_ || display_.empty() || !first_visible_)
        return;
    const int page = client_rect().height();
    const int cur = scroll_pos_;
    // The content position of the page's end when scrolled fully down; page_down compares against
    // it.
    const int max = page + (last_first_row() ? last_first_row()->y : 0);
    treelist_item* next = first_visible_;
    const int i = first_visible_->index_in_display;
    switch (request) {
    case scroll_request::line_up:
        if (i > 0)
            next = display_[i - 1];
        break;
    case scroll_request::line_down:
        // Stops at the last possible first row, so scrolling by lines leaves no gap below the
        // list.
        if (first_visible_ != last_first_row() && i + 1 < static_cast<int>(display_.size()))
            next = display_[i + 1];
        break;
    case scroll_request::page_up:
        next = cur - page >= 0 ? row_at(cur - page) : display_.front();
        break;
    case scroll_request::page_down:
        // Goes a page on if that stays short of the last first row. With rows of 20, a page of 50
        // and the last first row at 60, max is 110: from 0, 100 < 110 gives the row at 40; from
        // 20, 120 is too far and gives the row at 60.
        next = cur + 2 * page < max ? row_at(cur + page) : last_first_row();
        break;
    case scroll_request::top:
        next = display_.front();
        break;
    case scroll_request::bottom:
        next = last_first_row();
        break;
    case scroll_request::thumb:
        // A position inside a row snaps to that row's top.
        next = row_at(pos);
        break;
    }
    set_first_visible(next);
}

// Scrolls as little as needed; rows that are not displayed are ignored. With rows of 20, a page of
// 50 and scroll position 0, showing the row at 60 moves the first row to y = 40, since 80 - 40
// fits in 50. A row taller than the page ends up at the top.
void treelist::ensure_visible(const treelist_item* row) {
    if (!row || row->index_in_display < 0 || !first_visible_)
        return;
    const int page = client_rect().height();
    if (row->y < scroll_pos_) {
        set_first_visible(const_cast<treelist_item*>(row));
    } else if (row->y + row->height > scroll_pos_ + page) {
        // The topmost first row from which the row's bottom is still in the page.
        int k = first_visible_->index_in_display;
        while (k < row->index_in_display && row->y + row->height - display_[k]->y > page)
            ++k;
        set_first_visible(display_[k]);
    }
    update_scroll_bar();
}

void treelist::on_scroll_action(int action) {
    QScrollBar* bar = verticalScrollBar();
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: scroll(scroll_request::line_down); break;
    case QAbstractSlider::SliderSingleStepSub: scroll(scroll_request::line_up); break;
    case QAbstractSlider::SliderPageStepAdd: scroll(scroll_request::page_down); break;
    case QAbstractSlider::SliderPageStepSub: scroll(scroll_request::page_up); break;
    case QAbstractSlider::SliderToMinimum: scroll(scroll_request::top); break;
    case QAbstractSlider::SliderToMaximum: scroll(scroll_request::bottom); break;
    case QAbstractSlider::SliderMove:
        scroll(scroll_request::thumb, bar->sliderPosition());
        break;
    default: return;
    }
    // The slider follows the first visible row, not the step it would have taken.
    bar->setSliderPosition(scroll_pos_);
    // Using the bar gives the list the focus, so the keys work on it afterwards.
    setFocus(Qt::OtherFocusReason);
}

void treelist::on_scroll_value(int value) {
    if (writing_bar_ || !bar_shown_)
        return;
    if (treelist_item* r = row_at(value))
        set_first_visible(r);
}

// --- hover and mouse -----------------------------------------------------------------------

QRect treelist::band_of(const treelist_item* row) const {
    // Turns content positions into viewport ones. The result may lie outside the viewport when the
    // row is scrolled away.
    const QRect c = client_rect();
    return QRect(c.left(), row->y - scroll_pos_, c.width(), row->height);
}

void treelist::repaint_row(const treelist_item* row) {
    if (row && row->index_in_display >= 0)
        viewport()->update(band_of(row));
}

void treelist::set_row_cursor(const QCursor& cursor) { viewport()->setCursor(cursor); }

// The point is in viewport coordinates. A point outside the viewport or below the last row leaves
// no row hovered.
void treelist::update_hover(const QPoint& pt) {
    if (display_.empty() || !first_visible_)
        return;
    last_point_ = pt;
    treelist_item* candidate = nullptr;
    if (client_rect().contains(pt)) {
        const int p = pt.y() + scroll_pos_;
        for (int k = first_visible_->index_in_display; k < static_cast<int>(display_.size()); ++k) {
            treelist_item* r = display_[k];
            if (r->y + r->height > p) {
                if (r->y <= p)
                    candidate = r;
                break;
            }
        }
    }
    if (candidate != hovered_) {
        // Both the row left and the row entered are repainted, because a row's look may depend on
        // its hover flag.
        if (hovered_) {
            hovered_->hover = false;
            repaint_row(hovered_);
        }
        hovered_ = candidate;
        if (hovered_) {
            hovered_->hover = true;
            repaint_row(hovered_);
        }
    } else if (hovered_ && hovered_->on_hover_it(*this, pt)) {
        repaint_row(hovered_);
    }
    // A row that returns true has chosen the cursor itself; otherwise the cursor of an earlier row
    // must not linger.
    if (!(hovered_ && hovered_->on_set_cursor(*this)))
        viewport()->unsetCursor();
}

void treelist::update_hover_from_cursor() {
    // Without this check a row would light up although the pointer is over another window.
    if (!isVisible() || !viewport()->underMouse())
        return;
    update_hover(viewport()->mapFromGlobal(QCursor::pos()));
}

void treelist::clear_hover() {
    if (hovered_) {
        hovered_->hover = false;
        // Repainted while the pointer is still known; afterwards nothing would tell which band to
        // redraw.
        repaint_row(hovered_);
        hovered_ = nullptr;
    }
    tracking_ = false;
    viewport()->unsetCursor();
}

void treelist::mouseMoveEvent(QMouseEvent* e) {
    tracking_ = true;
    update_hover(e->position().toPoint());
}

void treelist::button(treelist_button b, QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    const QPoint pt = e->position().toPoint();
    // A click below the last row finds no row and does no more than take the focus.
    treelist_item* row = row_at(pt.y() + scroll_pos_);
    if (!row)
        return;
    treelist_click click;
    click.button = b;
    click.point = pt;
    click.modifiers = e->modifiers();
    row->get_fields(click.fields);
    if (b == treelist_button::right_down && !click.fields.empty()) {
        // The text is taken before the menu runs: timers run while it is open and may
        // rebuild the rows.
        const QString text = click_copy_text(*row, click.fields, pt.x());
        if (context_menu && context_menu(viewport()->mapToGlobal(pt)))
            QGuiApplication::clipboard()->setText(text);
        // A right press that offers the copy menu never reaches on_mouse_click; a right press on a
        // row without fields does.
        return;
    }
    on_mouse_click(click, row);
}

void treelist::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        button(treelist_button::left_down, e);
    else if (e->button() == Qt::RightButton)
        button(treelist_button::right_down, e);
}

void treelist::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        button(treelist_button::left_up, e);
    else if (e->button() == Qt::RightButton)
        button(treelist_button::right_up, e);
}

void treelist::mouseDoubleClickEvent(QMouseEvent* e) {
    // A second press in quick succession is a press like the first.
    mousePressEvent(e);
}

void treelist::contextMenuEvent(QContextMenuEvent* e) {
    e->accept();
    // A mouse's menu opens from the right button press itself; the keyboard's (the menu key,
    // Shift+F10) offers the selected row's text, or the hovered row's, whole.
    if (e->reason() == QContextMenuEvent::Mouse)
        return;
    // The selected row may sit under a collapsed ancestor and have no place on screen; the hovered
    // row is used then.
    treelist_item* row = selected_ && selected_->index_in_display >= 0 ? selected_ : hovered_;
    if (!row)
        return;
    std::vector<treelist_field> fields;
    row->get_fields(fields);
    if (fields.empty())
        return;
    const QString text = copy_text(*row);
    const QRect b = band_of(row).intersected(client_rect());
    // A row scrolled out of view has an empty band, and the menu opens in the middle of the list
    // instead.
    const QPoint at = b.isEmpty() ? client_rect().center() : QPoint(b.left() + 20, b.bottom());
    if (context_menu && context_menu(viewport()->mapToGlobal(at)))
        QGuiApplication::clipboard()->setText(text);
}

void treelist::on_mouse_click(const treelist_click&, treelist_item*) {}

bool treelist::is_selectable(const treelist_item*) const { return true; }

void treelist::after_layout() {}

// Moves to the next selectable row in the given direction, -1 up or +1 down, skipping the others.
// There is no wrap at the ends, and without a displayed selection nothing happens.
void treelist::on_arrow_key(int direction) {
    if (!selected_ || selected_->index_in_display < 0)
        return;
    for (int k = selected_->index_in_display + direction;
         k >= 0 && k < static_cast<int>(display_.size()); k += direction) {
        if (is_selectable(display_[k])) {
            select(display_[k]);
            ensure_visible(display_[k]);
            return;
        }
    }
}

void treelist::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Up: on_arrow_key(-1); break;
    case Qt::Key_Down: on_arrow_key(+1); break;
    case Qt::Key_PageUp: scroll(scroll_request::page_up); break;
    case Qt::Key_PageDown: scroll(scroll_request::page_down); break;
    case Qt::Key_Home: scroll(scroll_request::top); break;
    case Qt::Key_End: scroll(scroll_request::bottom); break;
    default: QAbstractScrollArea::keyPressEvent(e); return;
    }
    e->accept();
}

void treelist::wheelEvent(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    // One row per wheel event, however large the delta.
    if (bar_shown_ && delta != 0)
        scroll(delta < 0 ? scroll_request::line_down : scroll_request::line_up);
    // Accepted even when nothing scrolls, so that the wheel does not move a parent widget instead.
    e->accept();
}

void treelist::focusOutEvent(QFocusEvent* e) {
    clear_hover();
    QAbstractScrollArea::focusOutEvent(e);
}

bool treelist::eventFilter(QObject* watched, QEvent* e) {
    if (watched == verticalScrollBar() && e->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(e));
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, e);
}

bool treelist::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::Leave)
        clear_hover();
    return QAbstractScrollArea::viewportEvent(e);
}

// --- painting ------------------------------------------------------------------------------

void treelist::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // A new height changes the last possible first row, so it is fixed before the bar takes its
    // range from it.
    fix_first_visible();
    update_scroll_bar();
    viewport()->update();
}

void treelist::paintEvent(QPaintEvent* e) {
    if (freeze_count_ != 0) {
        // What is painted matches the rows, even while a rebuild holds the layout.
        layout();
        fix_first_visible();
        update_scroll_bar();
    }
    const QRect c = client_rect();
    // The surface has the screen's pixels (a scaled desktop has more than the list's units).
    const qreal dpr = viewport()->devicePixelRatioF();
    // Rounded up so that a partial pixel at the edge is still covered: 301 units at a ratio of
    // 1.25 are 376.25 pixels and become 377.
    const QSize device_size(qCeil(c.width() * dpr), qCeil(c.height() * dpr));
    if (surface_.size() != device_size || surface_.devicePixelRatio() != dpr) {
        surface_ = QImage(device_size, QImage::Format_RGB32);
        surface_.setDevicePixelRatio(dpr);
        // Text measured on the surface must measure as on the screen.
        surface_.setDotsPerMeterX(qRound(viewport()->logicalDpiX() / 0.0254));
        // An inch is 0.0254 metres, so 96 dots per inch become 3780 dots per metre.
        surface_.setDotsPerMeterY(qRound(viewport()->logicalDpiY() / 0.0254));
    }
    // Only what the paint asks for is drawn again (a hovered band, the busy header).
    const QRect clip = e->rect().intersected(c);
    QPainter p;
    // A null image, from an empty viewport or a failed allocation, means the rows are painted
    // straight onto the viewport.
    const bool buffered = !surface_.isNull() && p.begin(&surface_);
    if (!buffered)
        p.begin(viewport());
    p.setClipRect(clip);
    p.setFont(font_);
    p.fillRect(clip, Qt::white);
    if (!display_.empty() && first_visible_) {
        for (int k = first_visible_->index_in_display; k < static_cast<int>(display_.size()); ++k) {
            treelist_item* r = display_[k];
            const QRect band(c.left(), r->y - scroll_pos_, c.width(), r->height);
            // QRect's bottom() is the last line inside, so c.bottom() + 1 is the first one below
            // the view. Rows are sorted by y, so the loop can end here.
            if (band.top() >= c.bottom() + 1 || band.top() > clip.bottom())
                break;
            if (!band.intersects(clip))
                continue;
            // Pens, fonts or clips that one row sets must not carry over to the next.
            p.save();
            r->on_draw_it(*this, p, band);
            p.restore();
        }
    } else if (display_.empty() && !empty_text_.isEmpty()) {
        p.setPen(QColor(153, 153, 153));
        p.drawText(c, Qt::AlignCenter | Qt::TextSingleLine, empty_text_);
    }
    p.end();
    if (buffered) {
        QPainter screen(viewport());
        // The target point is in the viewport's units but the source rectangle in the surface's
        // pixels: at a ratio of 1.5, a clip at x = 10 and 100 wide is read from x = 15, 150 wide.
        screen.drawImage(QPointF(clip.topLeft()), surface_,
                         QRectF(clip.x() * dpr, clip.y() * dpr, clip.width() * dpr,
                                clip.height() * dpr));
    }
}

void treelist::paint_frame() {
    if (border_ == no_colour && inner_ == no_colour)
        return;
    QPainter p(this);
    QRect r = rect();
    if (border_ != no_colour) {
        // The mask keeps the three colour bytes and drops anything above them.
        frame_rect(p, r, to_qcolor(border_ & 0xffffff));
        r.adjust(1, 1, -1, -1);
    }
    if (inner_ != no_colour) {
        // The inner frame is drawn as nested one-pixel rectangles, each a pixel further in.
        for (int i = 0; i < inner_margin_; ++i) {
            frame_rect(p, r, to_qcolor(inner_ & 0xffffff));
            r.adjust(1, 1, -1, -1);
        }
    }
}

bool treelist::event(QEvent* e) {
    // This is the paint of the control around the viewport; the viewport's own paints reach
    // paintEvent. Returning true keeps Qt from drawing its plain box over the coloured frame.
    if (e->type() == QEvent::Paint) {
        paint_frame();
        return true;
    }
    return QAbstractScrollArea::event(e);
}

// --- copy texts ----------------------------------------------------------------------------

namespace {

const QString crlf = QStringLiteral("\r\n");

// Longer text is returned whole, never cut, so a long cell pushes the next one to the right.
QString padded(const QString& s, int width) {
    return s.size() >= width ? s : s + QString(width - s.size(), u' ');
}

} // namespace

QString treelist::click_copy_text(const treelist_item& row,
                                  const std::vector<treelist_field>& fields, int x) {
    // In a row of two cells, a click at or right of the second cell's left edge copies that cell
    // alone, without a line break. Any other click copies the whole row.
    if (fields.size() == 2 && x >= fields[1].rect.left())
        return fields[1].text;
    return copy_text(row);
}

QString treelist::copy_text(const treelist_item& row) {
    std::vector<treelist_field> f;
    row.get_fields(f);
    if (f.empty())
        return {};
    QString out;
    if (f.size() == 2) {
        // The first cell takes 32 characters and the gap two, so the value starts after 34
        // characters.
        out = padded(f[0].text, 32) + QStringLiteral("  ") + f[1].text + crlf;
    } else {
        for (const treelist_field& c : f)
            out += c.text + QStringLiteral("  ");
        // Takes off the two spaces that the loop put after the last cell.
        out.chop(2);
        out += crlf;
    }
    // Only expanded rows bring their children, so the copy matches what the list shows. The extra
    // line break leaves a blank line before them.
    if (row.has_children() && row.expanded)
        out += crlf + children_block(row, 1);
    return out;
}

QString treelist::children_block(const treelist_item& row, int depth) {
    // Each depth indents by four spaces. At depth 1 a first column of at least 32 - 4 = 28
    // characters, plus the indent and the gap of two, puts the values after 34 characters, as in
    // copy_text.
    const QString prefix(4 * depth, u' ');
    struct kid {
        const treelist_item* row;
        std::vector<treelist_field> fields;
    };
    std::vector<kid> kids;
    std::vector<int> widths;
    for (const auto& c : row.children) {
        kid k{c.get(), {}};
        c->get_fields(k.fields);
        // A child without fields is left out together with everything below it.
        if (k.fields.empty())
            continue;
        if (widths.size() < k.fields.size())
            widths.resize(k.fields.size(), 0);
        // Each column becomes as wide as its longest text among these siblings; deeper levels
        // measure their own.
        for (std::size_t i = 0; i < k.fields.size(); ++i)
            widths[i] = std::max(widths[i], static_cast<int>(k.fields[i].text.size()));
        kids.push_back(std::move(k));
    }
    // Two columns line up with the value of a two-cell row's own line.
    if (widths.size() == 2 && prefix.size() < 32)
        widths[0] = std::max(widths[0], 32 - static_cast<int>(prefix.size()));
    QString out;
    for (const kid& k : kids) {
        out += prefix;
        for (std::size_t i = 0; i < k.fields.size(); ++i) {
            const bool last = i + 1 == k.fields.size();
            // The last cell is not padded, so lines do not end in spaces.
            out += last ? k.fields[i].text : padded(k.fields[i].text, widths[i]) + QStringLiteral("  ");
        }
        out += crlf;
        // A nested block already ends with a line break, so the added ones set it off by a blank
        // line on both sides. An empty block adds none.
        if (k.row->has_children() && k.row->expanded) {
            const QString sub = children_block(*k.row, depth + 1);
            if (!sub.isEmpty())
                out += crlf + sub + crlf;
        }
    }
    return out;
}

} // namespace qv
