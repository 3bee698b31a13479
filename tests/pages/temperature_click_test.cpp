// Clicking a temperature value: the unit cycle with and without Ctrl, and when it is saved.
#include <gtest/gtest.h>

#include "pages/temperature_click.h"

using namespace qv;

namespace {

TEST(temperature_click, plain_clicks_toggle_celsius_and_fahrenheit) {
    // Without Ctrl the cycle is 1, 2, 1. Only the step that lands back on 1 asks for a save, so
    // the click from 1 to 2 leaves save_now false.
    temperature_click c = next_temperature_unit(1, false);
    EXPECT_EQ(c.unit, 2u);
    EXPECT_FALSE(c.save_now);
    c = next_temperature_unit(c.unit, false);
    EXPECT_EQ(c.unit, 1u);
    EXPECT_TRUE(c.save_now);
}

// Ctrl changes the outcome only at unit 2, which goes on to 3 with it and back to 1 without it.
// From 3 upwards both kinds of click step on until 8 wraps to 1.
TEST(temperature_click, ctrl_or_a_unit_past_fahrenheit_walks_all_eight) {
    struct row {
        std::uint32_t unit;
        bool ctrl;
        std::uint32_t next;
        bool save_now;
    };
    // 0xFFFFFFFF must give 1: a bare increment would overflow to 0, which is outside the cycle.
    const row rows[] = {
        {1, true, 2, false}, {2, true, 3, false}, {3, false, 4, false}, {5, false, 6, false},
        {7, false, 8, false}, {7, true, 8, false}, {8, false, 1, true}, {8, true, 1, true},
        // Codes the settings never hold still end in the cycle.
        {0, false, 1, false}, {9, false, 1, true}, {0xFFFFFFFFu, false, 1, true},
        {0xFFFFFFFFu, true, 1, true},
    };
    for (const row& r : rows) {
        temperature_click c = next_temperature_unit(r.unit, r.ctrl);
        EXPECT_EQ(c.unit, r.next) << r.unit << (r.ctrl ? " ctrl" : "");
        EXPECT_EQ(c.save_now, r.save_now) << r.unit << (r.ctrl ? " ctrl" : "");
    }
    // With Ctrl held all the way, eight clicks come back to the start.
    std::uint32_t unit = 1;
    // A cycle of two or four units would also close after eight steps, so the 7 to 8 and 8 to 1
    // rows above are needed to pin its length.
    for (int i = 0; i < 8; ++i)
        unit = next_temperature_unit(unit, true).unit;
    EXPECT_EQ(unit, 1u);
}

TEST(temperature_click, only_clickable_temperature_values_cycle_the_unit) {
    detail_page page;
    page_builder b(page);
    b.row(b.add_row(u"Temperature", u"35 °C")).clickable = true;
    b.row(b.add_row(u"Physical drives", u"OK  /  35 °C  ·  36 °C")).clickable = true;
    // This label also occurs on a row that cycles, so the label alone does not decide.
    b.add_row(u"Physical drives", u"Not OK");
    b.row(b.add_row(u"Model", u"x")).clickable = true;
    // Label matching is case-sensitive, so this clickable row is refused.
    b.row(b.add_row(u"temperature", u"35 °C")).clickable = true;
    EXPECT_TRUE(click_cycles_temperature(page.rows[0]));
    EXPECT_TRUE(click_cycles_temperature(page.rows[1]));
    EXPECT_FALSE(click_cycles_temperature(page.rows[2]));
    EXPECT_FALSE(click_cycles_temperature(page.rows[3]));
    EXPECT_FALSE(click_cycles_temperature(page.rows[4]));
    EXPECT_FALSE(click_cycles_temperature(right_row{}));
}

} // namespace
