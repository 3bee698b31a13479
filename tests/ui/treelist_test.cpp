// The tree list on its own: the column layout, the display list under expansion and freezing,
// scrolling by whole rows and the scroll bar's rules, hover, mouse buttons and the context
// menu's copy texts, the empty text and the frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <string>
#include <vector>

#include "pages/page_model.h"
#include "ui/column_layout.h"
#include "ui/expand_glyphs.h"
#include "ui/treelist.h"

using namespace qv;

namespace {

// --- the column layout -------------------------------------------------------------------

struct layout_case {
    const char* what;
    // These are plain edge positions, not QRect::right(), which is one less than the exclusive
    // edge.
    int left, right; // the text rectangle's edges (right exclusive)
    std::vector<int> widths;
    int gap, indent;
    std::vector<std::pair<int, int>> expected; // each column's left and exclusive right
};

// Each case runs calc_layout on one rectangle. In the second case the fixed columns and their gap
// take 120 of 300 pixels, which leaves 180 spare: the stretch column gets 170 and the others move
// right by 180. With only 5 spare, less than the gap of 10, the stretch column stays empty while
// the column after it still moves by 5 to end at the edge.
TEST(column_layout, cases) {
    const std::vector<layout_case> cases = {
        {"fixed columns that fit", 0, 300, {50, 50}, 10, 0, {{0, 50}, {60, 110}}},
        {"stretch first: later columns end at the right edge, one gap after it", 0, 300,
         {-1, 50, 60}, 10, 0, {{0, 170}, {180, 230}, {240, 300}}},
        {"stretch last ends one gap short", 0, 300, {100, -1}, 10, 0, {{0, 100}, {110, 290}}},
        {"stretch with less spare than a gap keeps zero width", 0, 55, {-1, 50}, 10, 0,
         {{0, 0}, {5, 55}}},
        {"overflow cuts the first column past the edge", 0, 250, {100, 100, 100}, 10, 0,
         {{0, 100}, {110, 210}, {220, 250}}},
        {"later columns collapse at the edge", 0, 150, {100, 100, 100}, 10, 0,
         {{0, 100}, {110, 150}, {150, 150}}},
        {"indent: no gap after the first column, second column from left - indent", 30, 300,
         {100, -1}, 20, 30, {{30, 100}, {100, 280}}},
        {"indent with a table: second column still at left - indent + first width", 54, 400,
         {200, 50, -1}, 30, 54, {{54, 200}, {200, 250}, {280, 370}}},
        {"a stretch column past the edge is cut", 0, 100, {120, -1}, 10, 0,
         {{0, 100}, {100, 100}}},
    };
    for (const layout_case& c : cases) {
        tabs t;
        // The flags stay 0 because the layout reads only the widths.
        for (int w : c.widths)
            t.push_back({w, 0});
        // The top of 5 and the height of 20 must come back unchanged in every column, which the
        // last two checks of the loop look at.
        const QRect r(c.left, 5, c.right - c.left, 20);
        const std::vector<QRect> out = calc_layout(r, t, c.gap, c.indent);
        // A wrong count has to stop the test here, since the loop below indexes `expected` by the
        // result's positions.
        ASSERT_EQ(out.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].x(), c.expected[i].first) << c.what << ", column " << i;
            EXPECT_EQ(out[i].x() + out[i].width(), c.expected[i].second)
                << c.what << ", column " << i;
            EXPECT_EQ(out[i].y(), 5) << c.what;
            EXPECT_EQ(out[i].height(), 20) << c.what;
        }
    }
}

// The fixed column ends at 80 and the gap puts the stretch column at 100. Of the 100 pixels left
// it takes 80, one gap less.
TEST(column_layout, field_layout_writes_the_cells) {
    std::vector<treelist_field> cells = {{"a", {}}, {"b", {}}};
    calc_field_layout(QRect(0, 0, 200, 10), {{80, 0}, {-1, 0}}, 20, 0, cells);
    EXPECT_EQ(cells[0].rect, QRect(0, 0, 80, 10));
    EXPECT_EQ(cells[1].rect, QRect(100, 0, 80, 10));
}

TEST(column_layout_death, broken_column_sets_end_the_program) {
    // The threadsafe style starts the test program afresh for each death check instead of only
    // forking, so threads already running in this process do not matter.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QRect r(0, 0, 100, 10);
    // The expected texts are regular expressions matched against the error output, hence the
    // escaped brackets and dots of the conditions.
    EXPECT_DEATH(calc_layout(r, {}, 10, 0), "! tabs.empty\\(\\)");
    EXPECT_DEATH(calc_layout(r, {{-1, 0}, {-1, 0}}, 10, 0), "to_stretch == -1");
    // With an indent of 20 the first column runs from -20 to -10. Moving its left edge back to 0
    // puts it right of its right edge.
    EXPECT_DEATH(calc_layout(r, {{10, 0}, {-1, 0}}, 10, 20), "out\\[0\\].left <= out\\[0\\].right");
    std::vector<treelist_field> one = {{"a", {}}};
    // Two columns but one cell: the count is checked before any rectangle is written.
    EXPECT_DEATH(calc_field_layout(r, {{10, 0}, {-1, 0}}, 10, 0, one),
                 "out.size\\(\\) == fields.size\\(\\)");
}

TEST(cell_text, shrinking_follows_the_alignment) {
    QFont f = QApplication::font();
    const QString t = "abc";
    const int w = cell_text_width(f, t);
    const QRect col(10, 0, 200, 12);
    EXPECT_EQ(shrink_to_text(col, f, t, 0), QRect(10, 0, w, 12));
    // The column covers 10 to 210, so right-aligned text of width w starts at 210 - w.
    EXPECT_EQ(shrink_to_text(col, f, t, cell_right), QRect(210 - w, 0, w, 12));
    // A column narrower than its text comes back as it is, never widened.
    EXPECT_EQ(shrink_to_text(QRect(10, 0, 2, 12), f, t, 0), QRect(10, 0, 2, 12));
}

// A column measured for a text shows it whole; one pixel less cuts it with an ellipsis.
TEST(cell_text, a_column_as_wide_as_its_text_shows_it_whole) {
    QFont f = QApplication::font();
    for (const QString t : {"[Serial]", "[Label]", "Mount", "931.51 GB"}) {
        const int w = cell_text_width(f, t);
        // Each call paints on a fresh white image, so two results differ only through the width
        // and flags passed in.
        auto draw = [&](int width, std::uint32_t flags) {
            QImage img(200, 30, QImage::Format_RGB32);
            img.fill(Qt::white);
            QPainter p(&img);
            p.setFont(f);
            p.setPen(Qt::black);
            draw_cell_text(p, QRect(5, 0, width, 30), t, flags);
            return img;
        };
        // At the exact width the ellipsis flag must change nothing. One pixel less and the flagged
        // text is shortened while the other is merely clipped, so the images differ.
        EXPECT_EQ(draw(w, cell_ellipsis), draw(w, 0)) << t.toStdString();
        EXPECT_NE(draw(w - 1, cell_ellipsis), draw(w - 1, 0)) << t.toStdString();
    }
}

TEST(expand_glyphs, sizes_by_dots_per_inch) {
    // The sizes change at 120 and at 144 dots per inch; each pair of neighbours tests both sides
    // of a step.
    for (auto [dpi, size] : std::vector<std::pair<int, int>>{
             {96, 9}, {119, 9}, {120, 11}, {143, 11}, {144, 13}, {192, 13}}) {
        const expand_glyphs g = make_expand_glyphs(dpi);
        EXPECT_EQ(g.minus.size(), QSize(size, size)) << dpi;
        EXPECT_EQ(g.plus.size(), QSize(size, size)) << dpi;
        // The plus has a vertical bar the minus lacks; both have the horizontal one.
        const int mid = size / 2;
        // The sizes are odd, so size / 2 is the true centre: 4 for 9, 5 for 11 and 6 for 13. Row 3
        // lies above the centre in all of them, where only the plus has ink.
        EXPECT_EQ(g.minus.pixel(mid, mid), g.plus.pixel(mid, mid)) << dpi;
        EXPECT_NE(g.minus.pixel(mid, 3), g.plus.pixel(mid, 3)) << dpi;
        EXPECT_NE(g.minus.pixel(0, 0), g.minus.pixel(1, 1)) << "a box outline at " << dpi;
    }
}

// --- a list of plain rows ------------------------------------------------------------------

class row : public treelist_item {
public:
    // A row with a fixed height. Its cells have empty rectangles until it is first drawn, and a
    // row made without cells reports none.
    explicit row(int h, std::vector<QString> cells = {}) : h(h) {
        for (QString& c : cells)
            fields.push_back({std::move(c), {}});
    }
    int on_size_it(treelist&) override { return h; }
    // Plain rows come out as 0x0000c8 and hovered ones as 0xc80000, the values the pixel checks
    // compare with. The last pixel line of a row is left unpainted. Drawing also sets the cells'
    // rectangles, so a test that clicks on a cell has to have the list painted first.
    void on_draw_it(treelist&, QPainter& p, const QRect& r) override {
        p.fillRect(r.adjusted(0, 0, 0, -1), hover ? QColor(200, 0, 0) : QColor(0, 0, 200));
        // Cells side by side, 100 pixels each.
        for (std::size_t i = 0; i < fields.size(); ++i)
            fields[i].rect = QRect(r.left() + 100 * static_cast<int>(i), r.top(), 100, r.height());
    }
    // Hands out copies, so what the caller got stays valid when the row is destroyed.
    void get_fields(std::vector<treelist_field>& out) const override { out = fields; }
    int h;
    std::vector<treelist_field> fields;
};

class list : public treelist {
public:
    list() : treelist(nullptr) {}
    void on_mouse_click(const treelist_click& c, treelist_item* r) override {
        // The row pointers are not owned and dangle after clear(), so tests that rebuild the rows
        // empty this list before they compare again.
        clicks.push_back({c.button, r});
    }
    // Counts layout passes, which lets a test tell one pass for many changes from one pass per
    // change.
    void after_layout() override { ++layouts; }
    int layouts = 0;
    std::vector<std::pair<treelist_button, treelist_item*>> clicks;
};

class treelist_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is made anew for every test, so no rows, selection or scroll position carry
        // over.
        l = std::make_unique<list>();
        l->resize(300, 100 + 2 * 4); // a 100-pixel page inside the frame
        // The list must be shown, since a child widget such as the scroll bar reports itself
        // visible only inside a visible window.
        l->show();
        // All scroll positions below are worked out for a 100-pixel page; a failure here skips the
        // test body.
        ASSERT_EQ(l->client_rect().height(), 100);
    }
    // The list takes ownership of the row. The returned pointer is good until the row is removed,
    // for example by clear(). Without a parent the row goes to the top level.
    treelist_item* add(int h, treelist_item* parent = nullptr, std::vector<QString> cells = {}) {
        return l->add_child(std::make_unique<row>(h, std::move(cells)), parent);
    }
    void add_rows(int n, int h = 20) {
        for (int i = 0; i < n; ++i)
            add(h);
    }
    void wheel(int delta, QWidget* over = nullptr) {
        // A negative delta scrolls down, towards later rows. sendEvent() delivers at once, so the
        // position can be checked on the next line.
        QWheelEvent e(QPointF(2, 10), QPointF(), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(over ? over : l->viewport(), &e);
    }
    std::unique_ptr<list> l;
};

TEST_F(treelist_fixture, rows_fit_the_page_no_scroll_bar_and_the_wheel_does_nothing) {
    add_rows(5); // 100 pixels: exactly the page
    EXPECT_FALSE(l->scroll_bar_shown());
    EXPECT_EQ(l->total_height(), 100);
    // With nothing to scroll to, the wheel must leave both the position and the first visible row
    // alone.
    wheel(-120);
    EXPECT_EQ(l->scroll_pos(), 0);
    EXPECT_EQ(l->first_visible(), l->display_list().front());
}

TEST_F(treelist_fixture, scroll_bar_shows_with_the_last_possible_first_rows_range) {
    add_rows(5);
    add(30); // 130 pixels: the last possible first row is the third (y 40)
    ASSERT_TRUE(l->scroll_bar_shown());
    QScrollBar* bar = l->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    // The end needs 130 - 100 = 30 pixels of scrolling, but 30 falls inside the row at 20, so the
    // range runs on to the next row's top at 40.
    EXPECT_EQ(bar->maximum(), 40);
    EXPECT_EQ(bar->pageStep(), 100);
    EXPECT_EQ(bar->value(), 0);
    // Clearing hides the bar again and puts the position back to 0.
    l->scroll(scroll_request::bottom);
    // The bottom is the same row top as the bar's maximum, not the exact 30 pixels.
    EXPECT_EQ(l->scroll_pos(), 40);
    l->clear();
    EXPECT_FALSE(l->scroll_bar_shown());
    EXPECT_EQ(l->scroll_pos(), 0);
    EXPECT_EQ(l->first_visible(), nullptr);
}

TEST_F(treelist_fixture, one_wheel_notch_of_any_size_moves_one_row) {
    // 400 pixels of rows let the list scroll as far as 300, so none of the steps below is cut
    // short by the end.
    add_rows(20, 20);
    // Only the sign of the delta counts: three events of very different size move 20 pixels each,
    // to 60.
    for (int delta : {-120, -1000, -1}) {
        const int before = l->scroll_pos();
        wheel(delta);
        EXPECT_EQ(l->scroll_pos(), before + 20) << delta;
    }
    // One large upward event is still one row, from 60 to 40, and the bar's value follows.
    wheel(3000);
    EXPECT_EQ(l->scroll_pos(), 40);
    EXPECT_EQ(l->verticalScrollBar()->value(), 40);
    // A delta of 0 has no direction and must not count as a step up or down.
    wheel(0);
    EXPECT_EQ(l->scroll_pos(), 40);
    wheel(-120, l->verticalScrollBar()); // over the bar as over the rows
    EXPECT_EQ(l->scroll_pos(), 60);
}

TEST_F(treelist_fixture, scroll_requests_stay_within_the_last_possible_first_row) {
    add_rows(12, 20); // 240 pixels; the last possible first row is row 7 (y 140)
    // A page is 100 pixels, so paging lands on the row at 0 + 100 = 100.
    l->scroll(scroll_request::page_down);
    EXPECT_EQ(l->scroll_pos(), 100); // the row at 0 + page
    l->scroll(scroll_request::page_down); // 100 + 200 >= max 240: the last possible first row
    EXPECT_EQ(l->scroll_pos(), 140);
    // Already at the last possible first row, so a step down has nowhere to go.
    l->scroll(scroll_request::line_down);
    EXPECT_EQ(l->scroll_pos(), 140);
    // Back by one page: 140 - 100 = 40. The next page up would reach -60 and stops at 0.
    l->scroll(scroll_request::page_up);
    EXPECT_EQ(l->scroll_pos(), 40);
    l->scroll(scroll_request::page_up);
    EXPECT_EQ(l->scroll_pos(), 0);
    l->scroll(scroll_request::line_up);
    EXPECT_EQ(l->scroll_pos(), 0);
    // A thumb position is rounded down to the top of the row it falls in: 75 lies between 60 and
    // 80.
    l->scroll(scroll_request::thumb, 75); // within the row at 60
    EXPECT_EQ(l->scroll_pos(), 60);
    l->scroll(scroll_request::bottom);
    EXPECT_EQ(l->scroll_pos(), 140);
    l->scroll(scroll_request::top);
    EXPECT_EQ(l->scroll_pos(), 0);
}

TEST_F(treelist_fixture, scroll_bar_actions_move_by_whole_rows) {
    add_rows(12, 20);
    QScrollBar* bar = l->verticalScrollBar();
    // An action on the bar has to move the list by a whole row and leave the bar's own value on
    // that row's top, so the two stay in step.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(l->scroll_pos(), 20);
    EXPECT_EQ(bar->value(), 20);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    // 240 pixels of rows less the 100-pixel page.
    EXPECT_EQ(l->scroll_pos(), 140);
    bar->setValue(51); // a drag to the middle of a row shows that row from its top
    EXPECT_EQ(l->scroll_pos(), 40);
}

TEST_F(treelist_fixture, collapsing_near_the_end_keeps_the_page_filled) {
    treelist_item* parent = nullptr;
    // `parent` ends up as the eighth and last top-level row, so its children come at the very end
    // of the list.
    for (int i = 0; i < 8; ++i)
        parent = add(20);
    for (int i = 0; i < 4; ++i)
        add(20, parent); // 240 pixels in all
    l->scroll(scroll_request::bottom);
    EXPECT_EQ(l->scroll_pos(), 140);
    QSignalSpy expanded(l.get(), &treelist::item_expanded);
    // The old position of 140 would leave only 20 of the remaining 160 pixels in view, so the list
    // moves back to 160 - 100 = 60.
    l->set_expanded(parent, false); // 160 pixels left: the first visible row moves up to y 60
    EXPECT_EQ(l->total_height(), 160);
    EXPECT_EQ(l->scroll_pos(), 60);
    // The count must be right before the first signal's argument is read below.
    ASSERT_EQ(expanded.count(), 1);
    EXPECT_EQ(expanded[0][0].value<treelist_item*>(), parent);
    l->set_expanded(parent, false);
    EXPECT_EQ(expanded.count(), 1) << "no change, no notification";
}

TEST_F(treelist_fixture, rows_under_a_collapsed_row_wait_for_its_expansion) {
    treelist_item* parent = add(20);
    // Collapsing works on a row that has no children yet; the flag then holds back the ones added
    // later.
    l->set_expanded(parent, false);
    add(20);
    const std::size_t shown = l->display_list().size();
    treelist_item* child = add(50, parent);
    EXPECT_EQ(l->display_list().size(), shown);
    EXPECT_FALSE(l->scroll_bar_shown());
    // The child is sized and given its level when it is added, although it is not displayed.
    // Top-level rows are level 1, so it gets 2.
    EXPECT_EQ(child->level, 2);
    EXPECT_EQ(child->height, 50);
    l->set_expanded(parent, true);
    ASSERT_EQ(l->display_list().size(), 3u);
    // The display order follows the tree, not the order of adding: the child was added last but
    // stands between its parent and the second row. With a height of 50 it pushes that row from 20
    // to 70.
    EXPECT_EQ(l->display_list()[1], child);
    EXPECT_EQ(child->y, 20);
    EXPECT_EQ(l->display_list()[2]->y, 70);
}

TEST_F(treelist_fixture, frozen_rows_are_laid_out_once_at_unfreeze) {
    // Setting up and showing the list may already have laid it out, so the count starts from here.
    l->layouts = 0;
    l->freeze();
    // Freezing nests: two calls need two unfreeze() calls before the rows are laid out.
    l->freeze();
    add_rows(10);
    EXPECT_TRUE(l->display_list().empty());
    QSignalSpy expanded(l.get(), &treelist::item_expanded);
    // The display list is still empty while frozen, so the row is reached through the root.
    l->set_expanded(l->root().children[0].get(), false); // notifies while frozen too
    EXPECT_EQ(expanded.count(), 1);
    l->unfreeze();
    // The first unfreeze() only takes the count from 2 to 1, and no layout may run yet.
    EXPECT_TRUE(l->display_list().empty());
    EXPECT_EQ(l->freeze_count(), 1);
    EXPECT_EQ(l->layouts, 0);
    l->unfreeze();
    // Ten added rows and one collapse cost a single layout pass.
    EXPECT_EQ(l->layouts, 1);
    EXPECT_EQ(l->display_list().size(), 10u);
    EXPECT_TRUE(l->scroll_bar_shown());
    l->unfreeze(); // at 0 nothing happens
    // The count must not go below 0, or a later freeze() would not hold.
    EXPECT_EQ(l->freeze_count(), 0);
}

TEST_F(treelist_fixture, a_paint_while_frozen_lays_out_first) {
    l->freeze();
    add_rows(3, 30);
    // Grabbing the viewport makes it paint, which needs row positions and so forces the layout in
    // spite of the freeze.
    const QImage img = l->viewport()->grab().toImage();
    EXPECT_EQ(l->display_list().size(), 3u);
    // The mask drops the alpha byte, leaving the colour as 0xRRGGBB.
    EXPECT_EQ(img.pixel(5, 5) & 0xffffff, 0x0000c8u) << "the first row is drawn";
    // Three rows of 30 end at 90, so y 95 is below them.
    EXPECT_EQ(img.pixel(5, 95) & 0xffffff, 0xffffffu) << "background below the rows";
    l->unfreeze();
}

TEST_F(treelist_fixture, selecting_notifies_once_and_clears_the_old_row) {
    add_rows(3);
    treelist_item* a = l->display_list()[0];
    treelist_item* b = l->display_list()[2];
    b->selected = true; // a stale flag from before anything was selected goes too
    QSignalSpy spy(l.get(), &treelist::item_selected);
    l->select(a);
    EXPECT_TRUE(a->selected);
    EXPECT_FALSE(b->selected);
    // Selecting the selected row again must not notify; the count stays at 1.
    l->select(a);
    EXPECT_EQ(spy.count(), 1);
    l->select(b);
    EXPECT_FALSE(a->selected);
    EXPECT_TRUE(b->selected);
    EXPECT_EQ(l->selected_item(), b);
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(treelist_fixture, hover_follows_the_mouse_and_leaves_with_it) {
    add_rows(3);
    treelist_item* a = l->display_list()[0];
    treelist_item* b = l->display_list()[1];
    // The rows are 20 pixels high, so y 5 is in the first, 25 in the second and 45 in the third.
    QTest::mouseMove(l->viewport(), QPoint(10, 5));
    EXPECT_EQ(l->hovered(), a);
    EXPECT_TRUE(a->hover);
    QTest::mouseMove(l->viewport(), QPoint(10, 25));
    EXPECT_EQ(l->hovered(), b);
    EXPECT_FALSE(a->hover);
    const QImage img = l->viewport()->grab().toImage();
    EXPECT_EQ(img.pixel(5, 25) & 0xffffff, 0xc80000u) << "the hovered row draws as hovered";
    EXPECT_EQ(img.pixel(5, 5) & 0xffffff, 0x0000c8u);
    QTest::mouseMove(l->viewport(), QPoint(10, 90)); // below the rows
    EXPECT_EQ(l->hovered(), nullptr);
    EXPECT_FALSE(b->hover);
    // The third row is hovered first, so that the leave event has something to clear.
    QTest::mouseMove(l->viewport(), QPoint(10, 45));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(l->viewport(), &leave);
    EXPECT_EQ(l->hovered(), nullptr);
    EXPECT_FALSE(l->display_list()[2]->hover);
}

TEST_F(treelist_fixture, buttons_reach_the_row_and_a_right_press_with_cells_opens_the_menu) {
    treelist_item* bare = add(20);
    treelist_item* cells = add(20, nullptr, {"Label", "Value"});
    int menus = 0;
    // Stands in for the real menu: true means the copy entry was chosen, false that the menu was
    // closed without choosing.
    l->context_menu = [&](const QPoint&) {
        ++menus;
        return true;
    };
    QTest::mouseClick(l->viewport(), Qt::RightButton, {}, QPoint(10, 5));
    EXPECT_EQ(menus, 0) << "a row without cells offers no menu";
    // Without a menu both the press and the release reach the row.
    ASSERT_EQ(l->clicks.size(), 2u);
    EXPECT_EQ(l->clicks[0], std::make_pair(treelist_button::right_down, bare));
    EXPECT_EQ(l->clicks[1], std::make_pair(treelist_button::right_up, bare));
    l->clicks.clear();
    l->viewport()->grab(); // the cells' rectangles are where they were last drawn
    // The second cell (x 100 on) copies its text alone; the first copies the line.
    QTest::mouseClick(l->viewport(), Qt::RightButton, {}, QPoint(150, 25));
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(QApplication::clipboard()->text(), "Value");
    QTest::mouseClick(l->viewport(), Qt::RightButton, {}, QPoint(50, 25));
    // The label is padded to 32 characters (5 + 27) and two spaces follow, so the value starts at
    // column 34.
    EXPECT_EQ(QApplication::clipboard()->text(), "Label" + QString(27, ' ') + "  Value\r\n");
    EXPECT_EQ(menus, 2);
    ASSERT_EQ(l->clicks.size(), 2u) << "only the releases reach the row";
    EXPECT_EQ(l->clicks[0].first, treelist_button::right_up);
    EXPECT_EQ(l->clicks[0].second, cells);
    l->clicks.clear();
    // Rows rebuilt while the menu is open (a scan finishing): the copy is the text clicked.
    l->context_menu = [&](const QPoint&) {
        // This destroys the clicked row while its click is still being handled, so the text has to
        // be taken before the menu opens.
        l->clear();
        add(20, nullptr, {"Other", "Row"});
        return true;
    };
    QTest::mouseClick(l->viewport(), Qt::RightButton, {}, QPoint(150, 25));
    // The clipboard last held the whole line, so this text can only come from the new click.
    EXPECT_EQ(QApplication::clipboard()->text(), "Value");
    l->clear();
    // clear() destroyed the earlier rows, so both pointers must be set again before they are
    // compared.
    bare = add(20);
    cells = add(20, nullptr, {"Label", "Value"});
    l->viewport()->grab();
    l->clicks.clear();
    l->context_menu = [&](const QPoint&) { return false; };
    QApplication::clipboard()->setText("kept");
    QTest::mouseClick(l->viewport(), Qt::RightButton, {}, QPoint(50, 25));
    EXPECT_EQ(QApplication::clipboard()->text(), "kept") << "the menu was dismissed";
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, QPoint(50, 25));
    // The three are the release of the right button, then the press and the release of the left
    // one.
    ASSERT_EQ(l->clicks.size(), 3u);
    EXPECT_EQ(l->clicks[1], std::make_pair(treelist_button::left_down, cells));
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, QPoint(50, 80)); // below the rows
    // Below the last row there is no row to report, so nothing is added.
    EXPECT_EQ(l->clicks.size(), 3u);
}

TEST_F(treelist_fixture, the_menu_key_copies_the_selected_row) {
    add(20, nullptr, {"A", "1"});
    treelist_item* b = add(20, nullptr, {"B", "2"});
    int menus = 0;
    // The comma counts the call and then returns true, as if copy had been chosen.
    l->context_menu = [&](const QPoint&) { return ++menus, true; };
    QContextMenuEvent none(QContextMenuEvent::Keyboard, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(l->viewport(), &none);
    EXPECT_EQ(menus, 0) << "nothing selected or hovered";
    l->select(b);
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(l->viewport(), &key);
    EXPECT_EQ(menus, 1);
    // The event's position lies in the first row, yet the second is copied: for the key the
    // selection decides, not the point.
    EXPECT_EQ(QApplication::clipboard()->text(), "B" + QString(31, ' ') + "  2\r\n");
    QContextMenuEvent mouse(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(l->viewport(), &mouse);
    EXPECT_EQ(menus, 1) << "the mouse's menu comes from the button press";
}

// --- copy texts ----------------------------------------------------------------------------

struct copy_case {
    const char* what;
    std::vector<QString> cells;
    std::vector<std::vector<QString>> children;
    std::vector<std::vector<QString>> grandchildren; // under the first child
    // Applies to the top row only; the children keep the state they were made with.
    bool expanded;
    QString expected;
};

QString sp(int n) { return QString(n, ' '); }

TEST(treelist_copy, texts) {
    // At 40 characters this is longer than the 32 a label is padded to.
    const QString long_label(40, 'L');
    // Labels are padded so that values line up at every depth: at an indent of 4, "In bytes" takes
    // 8 characters and 20 spaces, which again makes 32 before the two separating spaces. Children
    // with three cells get columns as wide as their longest text instead: "Name" is padded to the
    // 11 characters of "Read errors".
    const std::vector<copy_case> cases = {
        {"no cells", {}, {{"a", "b"}}, {}, true, ""},
        {"label and value", {"Capacity", "3.64 TB"}, {}, {}, true,
         "Capacity" + sp(24) + "  3.64 TB\r\n"},
        {"a long label is not cut", {long_label, "v"}, {}, {}, true, long_label + "  v\r\n"},
        {"one cell", {"Only"}, {}, {}, true, "Only\r\n"},
        {"three cells", {"a", "b", "c"}, {}, {}, true, "a  b  c\r\n"},
        {"expanded with two-cell children: values line up at 34", {"Capacity", "3.64 TB"},
         {{"In bytes", "4,000"}, {"In blocks", "4.00 TB"}}, {}, true,
         "Capacity" + sp(24) + "  3.64 TB\r\n\r\n" + sp(4) + "In bytes" + sp(20) +
             "  4,000\r\n" + sp(4) + "In blocks" + sp(19) + "  4.00 TB\r\n"},
        {"collapsed: no children", {"Capacity", "3.64 TB"}, {{"In bytes", "4,000"}}, {}, false,
         "Capacity" + sp(24) + "  3.64 TB\r\n"},
        {"table children in columns, the last cell unpadded, cell-less children skipped",
         {"SMART", "2"}, {{"ID", "Name", "Raw"}, {}, {"1", "Read errors", "0"}}, {}, true,
         "SMART" + sp(27) + "  2\r\n\r\n" + sp(4) + "ID  Name         Raw\r\n" + sp(4) +
             "1   Read errors  0\r\n"},
        {"grandchildren as a block of their own", {"A", "1"}, {{"B", "2"}}, {{"C", "3"}}, true,
         "A" + sp(31) + "  1\r\n\r\n" + sp(4) + "B" + sp(27) + "  2\r\n\r\n" + sp(8) + "C" +
             sp(23) + "  3\r\n\r\n"},
    };
    list l;
    for (const copy_case& c : cases) {
        l.clear();
        treelist_item* r = l.add_child(std::make_unique<row>(20, c.cells));
        treelist_item* first = nullptr;
        for (const auto& k : c.children) {
            // The first child is kept because the grandchildren are hung under it.
            treelist_item* child = l.add_child(std::make_unique<row>(20, k), r);
            if (!first)
                first = child;
        }
        for (const auto& g : c.grandchildren)
            l.add_child(std::make_unique<row>(20, g), first);
        // The flag is set directly, without set_expanded(), because copy_text() works from the row
        // alone and needs no layout.
        r->expanded = c.expanded;
        EXPECT_EQ(treelist::copy_text(*r).toStdString(), c.expected.toStdString()) << c.what;
    }
}

// --- empty text and frame ------------------------------------------------------------------

TEST_F(treelist_fixture, empty_text_is_centred_in_grey_and_the_frame_is_drawn) {
    // Grabbing the list itself takes in the frame, 4 pixels on each side; grabbing the viewport
    // further down gives the page alone.
    const QImage blank = l->grab().toImage();
    for (int y = 4; y < 104; y += 3)
        for (int x = 4; x < 296; x += 3)
            ASSERT_EQ(blank.pixel(x, y) & 0xffffff, 0xffffffu) << x << "," << y;
    // The outermost pixel line is the border; one pixel further in the frame is white.
    EXPECT_EQ(blank.pixel(0, 0) & 0xffffff, 0xbcbcbcu) << "border RGB(188, 188, 188)";
    EXPECT_EQ(blank.pixel(299, 50) & 0xffffff, 0xbcbcbcu);
    EXPECT_EQ(blank.pixel(1, 1) & 0xffffff, 0xffffffu) << "white inner frame";

    l->set_empty_text("Nothing here");
    const QImage img = l->viewport()->grab().toImage();
    // The bounds start outside the image on the wrong side, so the first inked pixel replaces all
    // four.
    int grey = 0, top = 1000, bottom = -1, left = 1000, right = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y) & 0xffffff;
            if (p == 0xffffffu)
                continue;
            // Smoothed edges of the letters blend the grey with white, so they are lighter than
            // 153 (0x99) but never darker.
            EXPECT_GE(qRed(p), 153) << "no ink darker than the empty text's grey";
            grey += p == 0x999999u;
            top = std::min(top, y), bottom = std::max(bottom, y);
            left = std::min(left, x), right = std::max(right, x);
        }
    // Also fails if no text was drawn at all.
    EXPECT_GT(grey, 0);
    // The inked box is rarely centred to the pixel, as letters reach unevenly above and below the
    // middle of the line, so 3 pixels are allowed.
    EXPECT_NEAR((top + bottom) / 2.0, img.height() / 2.0, 3.0);
    EXPECT_NEAR((left + right) / 2.0, img.width() / 2.0, 3.0);
}

} // namespace
