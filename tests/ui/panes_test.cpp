// The two panes drawn from an example machine's scan: the left pane's rows, colours, selection
// by click and arrow keys, and the busy indicator; the right pane's sections, stripes, badges,
// expand buttons, clickable cells and the empty text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

#include "pages/all_pages.h"
#include "platform/sim/sim_system.h"
#include "scan/storage_scan.h"
#include "storage/storage_stack.h"
#include "ui/main_window_leftpane.h"
#include "ui/main_window_rightpane.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/qt_text.h"

using namespace qv;

namespace {

// The simulated machine comes from a JSON file in the QV_MACHINES folder and dies when this
// returns, so the stack handed back outlives the system it was scanned from. A machine that fails
// to load gives null, which callers test before using the stack.
std::unique_ptr<storage_stack> scan_machine(const char* name) {
    const std::filesystem::path file =
        std::filesystem::path(QV_MACHINES) / (std::string(name) + ".json");
    std::unique_ptr<sim_system> sys;
    std::string error;
    if (!load_sim_machine(file.string(), sys, error))
        return nullptr;
    // The job is a raw pointer that is given up with release, not deleted. The stack has to be
    // taken out first, because the job must not be touched after release.
    storage_scan* job = storage_scan::create(*sys);
    job->execute();
    std::unique_ptr<storage_stack> stack = job->take_stack();
    job->release();
    return stack;
}

// Converting to RGB32 gives the pixel tests one known format whatever grab returns. The grab
// renders the widget at once, so no event loop has to run before the colours are read.
QImage grab_of(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The alpha byte is masked off so that results compare with plain 0xRRGGBB literals: RGB(54, 71,
// 90) reads as 0x36475a.
QRgb rgb_at(const QImage& img, QPoint p) { return img.pixel(p) & 0xffffff; }

// Saves a picture for a person to look at when QV_UI_SHOTS names a folder.
void shot(QWidget& w, const char* name) {
    if (const char* dir = std::getenv("QV_UI_SHOTS"))
        w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// The scan is done once and shared by the tests of the suite, while each test gets fresh panes.
// Tests must therefore treat the stack as read-only, or the outcome would depend on their order.
class panes : public ::testing::Test {
protected:
    // The static raw pointer takes over ownership here, and TearDownTestSuite deletes it. A failed
    // scan leaves it null.
    static void SetUpTestSuite() { stack_ = scan_machine("workstation").release(); }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so the tests can dereference
        // stack_ without a check of their own.
        ASSERT_TRUE(stack_);
        font = message_font();
        left = std::make_unique<leftpane>(nullptr, font);
        // The sizes are fixed because tests click at set positions such as x 100 and derive
        // expected edges from the width.
        left->resize(320, 600);
        left->show();
        right = std::make_unique<rightpane>(nullptr, font);
        right->resize(700, 600);
        right->show();
    }
    static storage_stack* stack_;
    QFont font;
    std::unique_ptr<leftpane> left;
    std::unique_ptr<rightpane> right;
};
storage_stack* panes::stack_ = nullptr;

} // namespace

namespace {

// The rectangle of a row on the viewport and a point inside it.
QRect band(treelist& l, const treelist_item* item) { return l.band_of(item); }

// The mouse moved to `pt` over the list's viewport.
void move_to(treelist& l, QPoint pt) {
    // The event goes straight to the viewport, so the real pointer stays where it is. No button is
    // held, which makes it a hover and not a drag.
    QMouseEvent e(QEvent::MouseMove, QPointF(pt), l.viewport()->mapToGlobal(QPointF(pt)),
                  Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(l.viewport(), &e);
}

// Finds the first real row at the given level, passing over placeholders, or null when there is
// none. The pointer leads into the pane's model, so do not keep it across another fill.
const left_row* first_item(const leftpane& l, int level = 2) {
    for (const left_row& r : l.model().rows)
        if (r.level == level && !r.placeholder)
            return &r;
    return nullptr;
}

// Follows one row through its normal, hovered and selected looks, with a fresh grab after each
// change because an earlier image does not update. The order matters: the normal colours have to
// be read before the pointer moves over the row.
TEST_F(panes, left_pane_draws_headers_items_and_their_states) {
    // With an empty selection memory there is nothing to find again, so fill returns null.
    EXPECT_EQ(left->fill(*stack_, {}, false), nullptr);
    const treelist_item* header = left->display_list().front();
    const left_row* r = first_item(*left);
    ASSERT_TRUE(r);
    const treelist_item* item = left->item_of(r);
    ASSERT_TRUE(item);
    EXPECT_EQ(header->height, left->line_height() + 14);
    EXPECT_EQ(item->height, left->line_height() + 13);
    const QRect b = band(*left, item);
    // The row's height includes the white margin below its box, so 3 pixels come off before
    // halving. A row 29 high has its middle 13 pixels below its top.
    const int mid = b.top() + (b.height() - 3) / 2;

    QImage img = grab_of(*left->viewport());
    EXPECT_EQ(rgb_at(img, {3, 3}), 0x36475au) << "header background RGB(54, 71, 90)";
    EXPECT_EQ(rgb_at(img, {3, header->height - 1}), 0xffffffu) << "the header's bottom margin";
    EXPECT_EQ(rgb_at(img, {24, b.top() + 2}), 0xfcfcfcu) << "item background";
    EXPECT_EQ(rgb_at(img, {21, mid}), 0xd4d7dbu) << "item border";
    EXPECT_EQ(rgb_at(img, {21, b.bottom() - 1}), 0xffffffu) << "the item's bottom margin";
    // The dotted tree line 10 pixels in and the connector to the box.
    int dots = 0;
    // A dotted line colours every second pixel. For a row 29 high the loop reads 28 pixels and
    // meets 14 dots, and the limit of 29 / 2 - 2 = 12 leaves a little slack.
    for (int y = b.top(); y < b.bottom(); ++y)
        dots += rgb_at(img, {10, y}) == 0x999999u;
    EXPECT_GE(dots, b.height() / 2 - 2);
    // Dots lie where x + y is even. If mid is even, x 10 is a dot and x 11 is white; if mid is
    // odd, the two change places. The parity term picks the right pixel for whatever height the
    // font gives.
    EXPECT_EQ(rgb_at(img, {10 + ((10 + mid) & 1), mid}), 0x999999u);
    EXPECT_EQ(rgb_at(img, {11 - ((10 + mid) & 1), mid}), 0xffffffu) << "dotted, not solid";

    move_to(*left, QPoint(100, b.top() + 5));
    img = grab_of(*left->viewport());
    EXPECT_EQ(rgb_at(img, {24, b.top() + 2}), 0xf1f5f9u) << "hover background";

    QSignalSpy spy(left.get(), &leftpane::selection_changed);
    // The click lands where the pointer already hovers, so the next grab also shows that the
    // selected colours win over the hover colours.
    QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, QPoint(100, b.top() + 5));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<const left_row*>(), r);
    EXPECT_EQ(left->selected(), r);
    img = grab_of(*left->viewport());
    EXPECT_EQ(rgb_at(img, {24, b.top() + 2}), 0xd2e8fcu) << "selected background";
    EXPECT_EQ(rgb_at(img, {21, mid}), 0xb8ccddu) << "selected border";

    // Headers cannot be selected.
    QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, QPoint(100, 5));
    // The header click neither clears the selection nor emits the signal again, so the count stays
    // at the one from the row click.
    EXPECT_EQ(left->selected(), r);
    EXPECT_EQ(spy.count(), 1);
    shot(*left, "left_hover_selected");
}

TEST_F(panes, left_pane_cells_use_their_column_sets_and_dim_mask) {
    left->fill(*stack_, {}, false);
    const left_row* vol = nullptr;
    // There is no break, so vol ends as the last row that uses the volumes columns.
    for (const left_row& r : left->model().rows)
        if (r.columns == left_columns::volumes)
            vol = &r;
    ASSERT_TRUE(vol);
    // The mask 1 has just its lowest bit set, which stands for field 0, the label. The colour
    // checks at the end of the test rely on this row having that mask.
    ASSERT_EQ(vol->dim, 1u);
    // The pane is painted before its field rectangles are read, here and in the other tests that
    // measure fields.
    left->viewport()->grab();
    std::vector<treelist_field> f;
    left->item_of(vol)->get_fields(f);
    ASSERT_EQ(f.size(), 4u);
    // Label | stretch | kind | size, 10 pixels apart, the size ending at the text's right.
    const tabs& t = left->columns_of(left_columns::volumes);
    EXPECT_EQ(f[0].rect.width(), t[0].width);
    EXPECT_EQ(f[1].rect.left(), f[0].rect.left() + t[0].width + 10);
    const int text_right = left->client_rect().width() - 8; // box to the edge, 8 inset
    // x() + width() is the edge just past the field, whereas QRect::right() would be one pixel
    // less. With a client width of 320 the size column ends at 312.
    EXPECT_EQ(f[3].rect.x() + f[3].rect.width(), text_right);
    EXPECT_EQ(f[0].rect.left(), 21 + 8);
    // The dim label draws in RGB(153, 153, 153), the rest in black.
    const QImage img = grab_of(*left->viewport());
    // Looks for one pixel of exactly this colour. Smoothed glyph edges blend with the background,
    // so a single full-strength pixel is taken as proof. The bounds are inclusive because right()
    // and bottom() are the last pixels inside a QRect.
    auto has = [&](const QRect& r, QRgb c) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (rgb_at(img, {x, y}) == c)
                    return true;
        return false;
    };
    EXPECT_TRUE(has(f[0].rect, 0x999999u));
    EXPECT_FALSE(has(f[0].rect, 0x000000u));
    EXPECT_TRUE(has(f[2].rect, 0x000000u));
}

TEST_F(panes, arrow_keys_move_the_selection_past_headers) {
    left->fill(*stack_, {}, false);
    // The last drive row and the first volume row, with the "Logical volumes" header between.
    const left_row* last_drive = nullptr;
    const left_row* first_volume = nullptr;
    // last_drive is overwritten on each match and first_volume is set once, which leaves the two
    // rows on either side of the header.
    for (const left_row& r : left->model().rows) {
        if (r.columns == left_columns::drives)
            last_drive = &r;
        if (r.columns == left_columns::volumes && !first_volume)
            first_volume = &r;
    }
    ASSERT_TRUE(last_drive && first_volume);
    left->setFocus();
    QTest::keyClick(left.get(), Qt::Key_Down);
    // Without a selection there is no starting point, and Down does not pick the first row in its
    // place.
    EXPECT_EQ(left->selected(), nullptr) << "nothing selected: the keys do nothing";
    left->select(last_drive);
    QTest::keyClick(left.get(), Qt::Key_Down);
    EXPECT_EQ(left->selected(), first_volume);
    QTest::keyClick(left.get(), Qt::Key_Up);
    EXPECT_EQ(left->selected(), last_drive);
    left->select(first_item(*left));
    QTest::keyClick(left.get(), Qt::Key_Up);
    EXPECT_EQ(left->selected(), first_item(*left)) << "the first item stays";
    // At the bottom of the list the selection stays too, scrolled into view.
    left->resize(320, 150);
    // At 150 pixels high the list no longer fits, so the checks that follow also depend on
    // scrolling.
    const left_row* last = &left->model().rows.back();
    left->select(last);
    QTest::keyClick(left.get(), Qt::Key_Down);
    EXPECT_EQ(left->selected(), last);
    left->select(first_item(*left));
    // From the first item, 40 presses reach at most the 41st selectable row. A machine with more
    // rows than that would need a higher count for the check below to hold.
    for (int i = 0; i < 40; ++i)
        QTest::keyClick(left.get(), Qt::Key_Down);
    EXPECT_EQ(left->selected(), last);
    // The band is in viewport coordinates and moves with scrolling, so the two limits together
    // mean the whole row is visible and not just part of it.
    const QRect b = left->band_of(left->item_of(last));
    EXPECT_LE(b.bottom(), left->client_rect().bottom());
    EXPECT_GE(b.top(), 0);
}

TEST_F(panes, placeholders_and_the_selection_memory) {
    storage_stack empty;
    // An empty stack with the last argument true stands for a scan still running: each header is
    // followed by a placeholder in place of items.
    left->fill(empty, {}, true);
    std::vector<std::string> texts;
    for (const treelist_item* i : left->display_list()) {
        std::vector<treelist_field> f;
        i->get_fields(f);
        texts.push_back(f.empty() ? "" : f[0].text.toStdString());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Storage devices", "Scanning...",
                                                "Logical volumes", "Scanning..."}));
    // Index 1 is the "Scanning..." row below the first header.
    QTest::mouseClick(left->viewport(), Qt::LeftButton, {},
                      left->band_of(left->display_list()[1]).center());
    EXPECT_EQ(left->selected(), nullptr) << "placeholders cannot be selected";

    // Refilling finds the remembered row and selects nothing by itself.
    left->fill(*stack_, {}, false);
    const left_row* r = first_item(*left);
    const selection_memory memory = remember_selection(r);
    // The text is copied before the refill, since r points into the model that fill is about to
    // replace and must not be read afterwards.
    const std::u16string text = r->cells[0];
    left->select(r);
    const left_row* match = left->fill(*stack_, memory, false);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->cells[0], text);
    // fill just reports the matching row. Making it the selection is left to the caller, as the
    // next line does.
    EXPECT_EQ(left->selected(), nullptr);
    left->select(match);
    EXPECT_EQ(left->selected(), match);
}

// Draws straight into an image for exact control over level and time, then once through the pane
// to check that the header hook reaches the same place.
TEST_F(panes, busy_indicator) {
    QImage img(200, 40, QImage::Format_RGB32);
    const QRect row(0, 0, 200, 40);
    // The area from y 8 to 29: centre (181.5, 18.5); a quarter turn in, the dots are above and
    // below it, 3.5 pixels out at level 5.
    img.fill(QColor(54, 71, 90));
    {
        QPainter p(&img);
        // The last two arguments are the level, which sets how far out and how opaque the dots
        // are, and the time in milliseconds, which sets the angle.
        draw_busy_indicator(p, row, 0, 0);
    }
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(rgb_at(img, {x, y}), 0x36475au) << "level 0 draws nothing";
    {
        QPainter p(&img);
        draw_busy_indicator(p, row, 5, 0);
    }
    EXPECT_EQ(rgb_at(img, {181, 22}), 0xffffffu);
    EXPECT_EQ(rgb_at(img, {181, 14}), 0xffffffu);
    EXPECT_EQ(rgb_at(img, {181, 18}), 0x36475au) << "nothing at the centre";
    EXPECT_EQ(rgb_at(img, {176, 18}), 0x36475au);
    // Half a turn later (325 ms) the dots have swapped; at 162.5 ms they lie left and right.
    img.fill(QColor(54, 71, 90));
    {
        QPainter p(&img);
        // Integer division makes 650 / 4 equal 162, and the added 1 takes the time just past the
        // quarter turn at 162.5 ms.
        draw_busy_indicator(p, row, 5, 650 / 4 + 1);
    }
    EXPECT_EQ(rgb_at(img, {177, 18}), 0xffffffu);
    EXPECT_EQ(rgb_at(img, {185, 18}), 0xffffffu);
    EXPECT_EQ(rgb_at(img, {181, 14}), 0x36475au);
    // At level 1 the dots sit close together and are not yet opaque.
    img.fill(QColor(54, 71, 90));
    {
        QPainter p(&img);
        draw_busy_indicator(p, row, 1, 0);
    }
    // Red tells the blend apart best, as the background has just 54 of it. No dot would read 54
    // and an opaque one 255, so a value between 200 and 255 means a dot that is partly
    // transparent.
    const QRgb c = rgb_at(img, {181, 19});
    EXPECT_GT(qRed(c), 200);
    EXPECT_LT(qRed(c), 255);

    // The window draws it through the first header's painter; repainting that header alone.
    left->fill(*stack_, {}, true);
    int calls = 0;
    // The pane passes its painter and the header's rectangle, so the indicator is placed relative
    // to the header and not to the window.
    left->header_painter = [&](QPainter& p, const QRect& r) {
        ++calls;
        draw_busy_indicator(p, r, 5, 0);
    };
    left->repaint_first_header();
    shot(*left, "left_busy");
    const QImage shown = grab_of(*left->viewport());
    // The exact number is not fixed, because the grab paints the header as well and so does the
    // picture when one is saved.
    EXPECT_GE(calls, 1);
    const int h = left->display_list().front()->height;
    const int right_edge = left->client_rect().width();
    // This is the placement from the image test, worked out for the real header. A header 40 high
    // gives 8 + 21 / 2 = 18.5, and a width of 200 gives 181.5 across, so the lower dot covers
    // pixel (181, 22) as before.
    const double cy = 8 + (h - 19) / 2.0;
    const double cx = right_edge - 8 - (h - 19) / 2.0;
    EXPECT_EQ(rgb_at(shown, {static_cast<int>(cx), static_cast<int>(cy + 3.5)}), 0xffffffu);
}

// --- the right pane ------------------------------------------------------------------------

// A page with every kind of row: two sections, a clickable label and value row with sub-rows
// and a remembered section number, a badge, and a SMART table row whose value cycles.
detail_page sample_page() {
    // The tests address these rows by index, so adding or moving one means updating them: 0 and 5
    // are the section titles, 1 is Capacity with sub-rows 2 and 3, 4 is Temperature, 6 is SMART
    // data with its table row 7, and 8 is the last row.
    detail_page page;
    page_builder b(page);
    b.add_section(u"General information");
    // The 3 is the section number that section_toggled reports when this row is opened or closed.
    const std::size_t cap = b.add_row(u"Capacity", u"3.64 TB", 3);
    b.row(cap).clickable = true;
    b.add_subrow(u"In bytes", u"4,000,787,030,016 bytes");
    b.add_subrow(u"In 1000-byte blocks", u"4.00 TB");
    const std::size_t t = b.add_row(u"Temperature", u"36 \u00b0C");
    // This is 0xffe35f, the colour the badge test looks for.
    b.row(t).badge = rgb(255, 227, 95);
    b.row(t).clickable = true;
    b.add_section(u"Operational status");
    b.add_row(u"SMART data", u"1 attribute");
    const std::size_t s = b.add_subrow(u"", u"");
    // The reference is finished with before the next row is added, so it cannot be left dangling
    // if the rows move in memory.
    right_row& smart = b.row(s);
    smart.columns = right_columns::smart_table;
    smart.cells = {u"1", u"01", u"", u"Raw read error rate", u"1 ms", u"82", u"6", u"OK", u"Default"};
    // Cell 4 holds "1 ms", which is also the first alternative, so the first click moves on to
    // "1000 us" and the third comes back to "1 ms".
    smart.alt_cell = 4;
    smart.alternatives = {u"1 ms", u"1000 us", u"0x0001"};
    b.add_row(u"Last", u"row");
    return page;
}

TEST_F(panes, right_pane_empty_text) {
    const QImage img = grab_of(*right->viewport());
    // Counts pixels of the exact text colour over the whole viewport, so the test does not depend
    // on where the text is placed.
    int grey = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            grey += rgb_at(img, {x, y}) == 0x999999u;
    EXPECT_GT(grey, 0) << "\"Pick an item on the left\" in RGB(153, 153, 153)";
    EXPECT_EQ(right->empty_text(), "Pick an item on the left");
}

TEST_F(panes, right_pane_sections_stripes_badges_and_column_lines) {
    right->show_page(sample_page());
    const auto& d = right->display_list();
    // Two titles and seven rows: the sub-rows count too, because the page starts expanded.
    ASSERT_EQ(d.size(), 9u);
    EXPECT_EQ(d[0]->height, right->line_height() + 17);
    EXPECT_EQ(d[1]->height, right->line_height() + 7);
    const QImage img = grab_of(*right->viewport());
    shot(*right, "right_sample");
    EXPECT_EQ(rgb_at(img, {3, 2}), 0x36475au) << "the first section's box has no top margin";
    const QRect second = right->band_of(d[5]);
    EXPECT_EQ(rgb_at(img, {3, second.top() + 4}), 0x36475au);
    EXPECT_EQ(rgb_at(img, {3, second.top() + 1}), 0xffffffu) << "the gap above a section";
    EXPECT_EQ(rgb_at(img, {3, second.bottom()}), 0xffffffu) << "the gap below a title";
    // Four rows shown in the first section: an even count ends on a grey stripe, so the line
    // along the next title's top is white; odd would be RGB(227, 233, 237).
    EXPECT_EQ(rgb_at(img, {3, second.top()}), 0xffffffu);
    // Stripes: white, grey, white, grey through nested rows, starting again per section.
    const QRgb stripes[] = {0xffffffu, 0xf2f5f7u, 0xffffffu};
    // The sample point is 3 pixels from the right edge, clear of the short texts, so it reads the
    // bare stripe.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rgb_at(img, {right->client_rect().width() - 3, right->band_of(d[1 + i]).top() + 1}),
                  stripes[i])
            << "row " << i + 1;
    EXPECT_EQ(rgb_at(img, {right->client_rect().width() - 3, right->band_of(d[6]).top() + 1}),
              0xffffffu);
    // The badge: a box 6 pixels wider than the value's text on each side.
    std::vector<treelist_field> f;
    d[4]->get_fields(f);
    ASSERT_EQ(f.size(), 2u);
    // 4 pixels left of the text is still inside the 6-pixel box, while 8 pixels left is outside it
    // and shows the grey stripe of the section's fourth row.
    EXPECT_EQ(rgb_at(img, {f[1].rect.left() - 4, f[1].rect.center().y()}), 0xffe35fu);
    EXPECT_EQ(rgb_at(img, {f[1].rect.left() - 8, f[1].rect.center().y()}), 0xf2f5f7u);
    // Level-3 rows: the tree line's connector and the rules between table cells.
    const int indent3 = right->level3_indent();
    EXPECT_EQ(indent3, right->glyphs().minus.width() + 18);
    const QRect sub = right->band_of(d[2]);
    int dots = 0;
    // Eight neighbouring pixels of a dotted line hold four dots whichever one it starts on, so the
    // position's parity does not matter here.
    for (int x = indent3 + 4; x < indent3 + 12; ++x)
        dots += rgb_at(img, {x, sub.top() + sub.height() / 2}) == 0x999999u;
    EXPECT_EQ(dots, 4);
    std::vector<treelist_field> smart;
    d[7]->get_fields(smart);
    ASSERT_EQ(smart.size(), 9u);
    const QRect srow = right->band_of(d[7]);
    int rules = 0;
    // The scan runs from the end of cell 0 to the start of cell 2 and so crosses two gaps. The
    // bare grey stripe has a red of 242 and is not counted; a rule darkens it to about 219, below
    // the limit of 235.
    for (int x = smart[0].rect.right(); x < smart[2].rect.left(); ++x)
        rules += qRed(rgb_at(img, {x, srow.top() + 1})) < 235; // black at alpha 24 on the stripe
    EXPECT_EQ(rules, 2) << "a rule in each gap of the SMART row";
}

TEST_F(panes, value_columns_line_up_and_smart_columns_do_not_shift) {
    right->show_page(sample_page());
    right->viewport()->grab();
    const auto& d = right->display_list();
    const int L = right->columns_of(right_columns::label_value)[0].width;
    std::vector<treelist_field> row, sub, smart;
    d[1]->get_fields(row);
    d[2]->get_fields(sub);
    d[7]->get_fields(smart);
    // Row and sub-row labels start at different indents, yet both values start at L, so the label
    // column's width is measured from the pane's left edge and includes the indent.
    EXPECT_EQ(row[1].rect.left(), L);
    EXPECT_EQ(sub[1].rect.left(), L);
    EXPECT_EQ(row[0].rect.left(), 18 + right->glyphs().minus.width());
    // The row label above starts at minus width + 18, which equals level3_indent(), so a sub-row's
    // label sits exactly 18 pixels further in.
    EXPECT_EQ(sub[0].rect.left(), right->level3_indent() + 18);
    // The SMART table starts at the text area with no indent; its ID column right-aligned.
    const tabs& st = right->columns_of(right_columns::smart_table);
    EXPECT_EQ(smart[0].rect.x() + smart[0].rect.width(), right->level3_indent() + 18 + st[0].width);
    // The second column starts 30 pixels after the first one ends; that gap is where the rule
    // between the cells is drawn.
    EXPECT_EQ(smart[1].rect.left(), right->level3_indent() + 18 + st[0].width + 30);
}

TEST_F(panes, expand_buttons_toggle_and_cells_report_clicks) {
    right->show_page(sample_page());
    right->viewport()->grab();
    // The same item pointer is used again after two toggles, so the test relies on a row's item
    // surviving while its children are hidden and shown.
    treelist_item* cap = right->display_list()[1];
    const QRect button = right->button_rect_of(cap);
    ASSERT_FALSE(button.isEmpty());
    EXPECT_EQ(button.left(), 9);
    EXPECT_EQ(button.width(), expand_glyph_size(right->logicalDpiY()));
    EXPECT_TRUE(right->button_rect_of(right->display_list()[4]).isEmpty()) << "no children";

    QSignalSpy toggled(right.get(), &rightpane::section_toggled);
    QSignalSpy clicked(right.get(), &rightpane::field_clicked);
    QTest::mouseClick(right->viewport(), Qt::LeftButton, {}, button.center());
    ASSERT_EQ(toggled.count(), 1);
    // 3 is the section number given to Capacity in sample_page, and the second argument is the new
    // state, here closed.
    EXPECT_EQ(toggled[0][0].toInt(), 3);
    EXPECT_FALSE(toggled[0][1].toBool());
    EXPECT_FALSE(right->page().rows[1].expanded);
    // Closing Capacity hides its two sub-rows: 9 - 2 = 7.
    EXPECT_EQ(right->display_list().size(), 7u);
    // Capacity is clickable, but a press on its expand button must not also count as a click on a
    // cell.
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseClick(right->viewport(), Qt::LeftButton, {}, button.center());
    EXPECT_EQ(toggled.count(), 2);
    EXPECT_TRUE(toggled[1][1].toBool());
    EXPECT_EQ(right->display_list().size(), 9u);

    right->viewport()->grab();
    std::vector<treelist_field> f;
    cap->get_fields(f);
    QTest::mouseClick(right->viewport(), Qt::LeftButton, Qt::ControlModifier, f[1].rect.center());
    ASSERT_EQ(clicked.count(), 1);
    // The signal carries the row's index in the page, then the cell, then the modifiers. Capacity
    // is row 1 and its value is cell 1.
    EXPECT_EQ(clicked[0][0].toInt(), 1);
    EXPECT_EQ(clicked[0][1].toInt(), 1);
    EXPECT_EQ(clicked[0][2].value<Qt::KeyboardModifiers>(), Qt::ControlModifier);
    // To the right of the short value text: no cell there.
    QTest::mouseClick(right->viewport(), Qt::LeftButton, {},
                      QPoint(f[1].rect.right() + 30, f[1].rect.center().y()));
    EXPECT_EQ(clicked.count(), 1);
    QTest::mouseClick(right->viewport(), Qt::LeftButton, {}, f[0].rect.center());
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked[1][1].toInt(), 0);
}

TEST_F(panes, links_follow_the_pointer_and_alternatives_cycle) {
    right->show_page(sample_page());
    right->viewport()->grab();
    treelist_item* cap = right->display_list()[1];
    std::vector<treelist_field> f;
    cap->get_fields(f);
    // Takes a new grab on each call, because the link colour comes and goes with the pointer.
    auto has_link_colour = [&](const QRect& r) {
        const QImage img = grab_of(*right->viewport());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (rgb_at(img, {x, y}) == 0x2175ffu)
                    return true;
        return false;
    };
    EXPECT_FALSE(has_link_colour(f[1].rect));
    move_to(*right, f[1].rect.center());
    EXPECT_TRUE(has_link_colour(f[1].rect));
    EXPECT_EQ(right->viewport()->cursor().shape(), Qt::PointingHandCursor);
    move_to(*right, f[0].rect.center());
    EXPECT_FALSE(has_link_colour(f[1].rect));
    // The label loses the hand although clicking it is still reported as cell 0, so the pointer's
    // shape does not tell which cells answer clicks.
    EXPECT_NE(right->viewport()->cursor().shape(), Qt::PointingHandCursor);

    QSignalSpy clicked(right.get(), &rightpane::field_clicked);
    treelist_item* smart = right->display_list()[7];
    std::vector<std::string> seen;
    // Three clicks go once round the three alternatives. The pane is painted and the fields read
    // again on each pass, since the cell's text has changed in between.
    for (int i = 0; i < 3; ++i) {
        right->viewport()->grab();
        std::vector<treelist_field> s;
        smart->get_fields(s);
        QTest::mouseClick(right->viewport(), Qt::LeftButton, {}, s[4].rect.center());
        // Reading from page() shows that cycling rewrites the cell in the pane's own page, not
        // just what is drawn.
        seen.push_back(to_qstring(right->page().rows[7].cells[4]).toStdString());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1000 us", "0x0001", "1 ms"}));
    EXPECT_EQ(clicked.count(), 0) << "cycling stays inside the pane";
    // A click beside the cycling cell does nothing.
    std::vector<treelist_field> s;
    smart->get_fields(s);
    QTest::mouseClick(right->viewport(), Qt::LeftButton, {}, s[3].rect.center());
    EXPECT_EQ(to_qstring(right->page().rows[7].cells[4]), "1 ms");
}

TEST_F(panes, a_long_page_scrolls_and_rows_end_short_of_the_bar) {
    page_settings s;
    // Setting each bit opens every section that has a number, which makes the page long enough to
    // need the scroll bar.
    s.details_exp_mask = ~0ull;
    // The left pane is filled just to supply a row to build the page from.
    left->fill(*stack_, {}, false);
    auto page = build_page_of(*stack_, *first_item(*left), s);
    ASSERT_TRUE(page);
    right->show_page(*page);
    ASSERT_TRUE(right->scroll_bar_shown());
    shot(*right, "right_long");
    const QImage img = grab_of(*right->viewport());
    const int w = right->client_rect().width();
    EXPECT_EQ(rgb_at(img, {w - 3, 3}), 0x36475au);
    // Pixels w - 2 and w - 1 are the gap beside the bar, which makes w - 3 the last one the
    // title's box covers.
    EXPECT_EQ(rgb_at(img, {w - 2, 3}), 0xffffffu) << "2 pixels short while the bar shows";
    right->scroll(scroll_request::page_down);
    EXPECT_GT(right->scroll_pos(), 0);
    // Even the same page shown again counts as new and loses the scroll position.
    right->show_page(*page);
    EXPECT_EQ(right->scroll_pos(), 0) << "a new page starts at the top";
    right->clear();
    EXPECT_FALSE(right->scroll_bar_shown());
    EXPECT_TRUE(right->page().rows.empty());
}

} // namespace
namespace {

// An array's members sit one level further in, with their parent's tree line running past them
// while more rows follow it.
TEST(panes_arrays, member_rows_are_indented_with_tree_lines) {
    std::unique_ptr<storage_stack> stack = scan_machine("raid-server");
    ASSERT_TRUE(stack);
    leftpane left(nullptr, message_font());
    left.resize(360, 700);
    left.show();
    left.fill(*stack, {}, false);
    shot(left, "left_raid");
    const treelist_item* member = nullptr;
    // The parent must have a later sibling, or its tree line would stop at the parent and not run
    // on past its members.
    for (const treelist_item* i : left.display_list())
        if (i->level == 3 && i->parent && !i->parent->is_last_child()) {
            member = i;
            break;
        }
    ASSERT_TRUE(member) << "an array with a row after it";
    EXPECT_EQ(left.row_of(member)->columns, left_columns::member_drives);
    const QImage img = grab_of(*left.viewport());
    const QRect b = left.band_of(member);
    const int mid = b.top() + (b.height() - 3) / 2;
    // Each level moves 21 pixels in: the border goes from 21 to 42 and the tree line from 10 to
    // 31.
    EXPECT_EQ(rgb_at(img, {42, mid}), 0xe0e1e3u) << "level-3 border, 42 pixels in";
    EXPECT_EQ(rgb_at(img, {45, b.top() + 2}), 0xfcfcfcu);
    EXPECT_EQ(rgb_at(img, {30, b.top() + 2}), 0xffffffu);
    int parent_line = 0, own_line = 0;
    for (int y = b.top(); y < b.top() + b.height(); ++y) {
        parent_line += rgb_at(img, {10, y}) == 0x999999u;
        own_line += rgb_at(img, {31, y}) == 0x999999u;
    }
    // The parent's line fills the member's whole height, so about half of its pixels are dots. The
    // member's own line may end at its connector when it is the last one, so just the part down to
    // mid is required.
    EXPECT_GE(parent_line, b.height() / 2 - 1);
    EXPECT_GE(own_line, (mid - b.top()) / 2);
    // Member text is grey until hovered or selected.
    std::vector<treelist_field> f;
    member->get_fields(f);
    ASSERT_EQ(f.size(), 2u);
    // Pure black anywhere in the label would mean it was drawn in the normal text colour.
    bool grey = false, black = false;
    for (int y = f[0].rect.top(); y <= f[0].rect.bottom(); ++y)
        for (int x = f[0].rect.left(); x <= f[0].rect.right(); ++x) {
            grey = grey || rgb_at(img, {x, y}) == 0x999999u;
            black = black || rgb_at(img, {x, y}) == 0u;
        }
    EXPECT_TRUE(grey);
    EXPECT_FALSE(black);
}

} // namespace
namespace {

// Every page of every example machine, every row expanded, drawn at a narrow and a wide size,
// scrolled through and hovered: nothing a builder produces may break the drawing.
TEST(panes_machines, every_page_draws_at_any_width) {
    page_settings s;
    s.details_exp_mask = ~0ull;
    for (const char* name : {"workstation", "raid-server", "storage-pool", "odd-machine"}) {
        std::unique_ptr<storage_stack> stack = scan_machine(name);
        ASSERT_TRUE(stack) << name;
        leftpane left(nullptr, message_font());
        rightpane right(nullptr, message_font());
        left.show();
        right.show();
        left.fill(*stack, {}, false);
        // The narrowest width ends before the 21 pixels at which an item's box begins, so little
        // or no room is left for columns. The widest leaves plenty to stretch.
        for (int width : {12, 40, 60, 90, 1400}) {
            left.resize(width, 300);
            grab_of(left);
            for (const left_row& r : left.model().rows) {
                std::optional<detail_page> page = build_page_of(*stack, r, s);
                // Some rows have no page to show and are passed over.
                if (!page)
                    continue;
                // The resize comes before show_page, so the page is first laid out at the width
                // under test.
                right.resize(width, 400);
                right.show_page(*page);
                // The limit of 50 ends the walk even if the bottom is never reported as reached. A
                // page without rows is not walked at all.
                for (int step = 0; step < 50 && !right.display_list().empty(); ++step) {
                    const QImage img = grab_of(right);
                    ASSERT_FALSE(img.isNull());
                    // Steps of 37 pixels, wrapped at the pane's height of 400, put the pointer at
                    // a new height after each scroll: step 10 gives 370 and step 11 gives 407 %
                    // 400 = 7.
                    move_to(right, QPoint(width / 2, 37 * step % 400));
                    right.scroll(scroll_request::page_down);
                    // The walk ends once the bottom of the visible part reaches the page's full
                    // height, which a page that fits does on the first step.
                    if (right.scroll_pos() + right.client_rect().height() >= right.total_height())
                        break;
                }
            }
        }
    }
}

} // namespace
