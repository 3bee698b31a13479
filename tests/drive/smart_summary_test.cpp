/*
 * Builds 512-byte SMART pages by hand, feeds them to the plausibility check, the health lookups
 * and build_smart_summary, and compares the results with fixed expectations. Pages come from
 * page_with_ids when only the ids matter, and from make_record when flags, values, raw bytes and
 * thresholds matter too. The summary helper turns such a record into the attribute list that the
 * later tests inspect. Log output is read back through log_fixture, where a capturing logger sits
 * behind an indenting one. The tests share no state, so they can run in any order.
 */
#include "drive/smart_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "drive/smart_database.h"
#include "logging/logger.h"
#include "platform/wstring_wtf.h"

#include "tests/test_loggers.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Formats every line it is given (prefix + text) into `lines`.
using test::capture_logger;

// A capturing logger behind an indenting one, released at the end of the test.
struct log_fixture {
    // Both loggers are reference counted. The fixture holds a reference to each and gives it up
    // with decref rather than delete.
    capture_logger* cap = new capture_logger;
    indenting_logger* log = new_indenting_logger(cap);
    ~log_fixture() {
        // The indenting logger goes first, while the fixture still holds the logger it forwards
        // to.
        log->decref();
        cap->decref();
    }
};

// Fills entries from 0 upwards in the given order and leaves the rest zero, which counts as empty.
// There is no bounds check, so pass at most smart_entry_count ids, each below 256 because it is
// cut to one byte.
block512 page_with_ids(std::initializer_list<unsigned> ids) {
    block512 page{};
    std::size_t k = 0;
    for (unsigned id : ids)
        page[smart_entry_offset(k++)] = static_cast<std::uint8_t>(id);
    return page;
}

struct page_case {
    // Placed in entries 0, 1, 2 and so on; the order matters only for duplicates and for the sake
    // of reading the table.
    std::vector<unsigned> ids;
    bool plausible;
    const char* line; // the one line logged, or null
};

TEST(looks_like_attribute_set, each_test_in_order_with_its_line) {
    // Eight ids are the fewest that pass: dropping 197 leaves seven and gives the too-few line.
    const std::vector<unsigned> base{1, 3, 4, 5, 9, 12, 194, 197};
    // Also passes, and holds no id from 17 to 159, so whatever the range test counts comes from
    // the ids added to it.
    const std::vector<unsigned> ssd{1, 2, 3, 5, 9, 12, 170, 171};
    // Takes the list by value, so base and ssd stay unchanged from row to row.
    auto with = [](std::vector<unsigned> ids, std::initializer_list<unsigned> more) {
        ids.insert(ids.end(), more);
        return ids;
    };
    // One counted id in the 17-159 range is tolerated and two are not. Ids 99, 100 and 101 do not
    // count: together with 20 they still pass, while 98, 102 and 103 are reported as three. The
    // ends 17 and 159 are inside the range, 16 and 160 outside.
    const page_case cases[] = {
        {base, true, nullptr},
        {{1, 3, 4, 5, 9, 12, 194}, false, "Too few attributes - 7\n"},
        {{1, 3, 4, 5, 9, 12, 194, 255}, false, "Entry 255 is present\n"},
        {{}, false, "Too few attributes - 0\n"},
        {ssd, true, nullptr},
        {with(ssd, {100}), true, nullptr},
        {with(ssd, {99, 100, 101, 20}), true, nullptr},
        {with(ssd, {16, 160}), true, nullptr},
        {with(ssd, {20, 150}), false, "2 entries from 17-159 range are present\n"},
        {with(ssd, {17, 159}), false, "2 entries from 17-159 range are present\n"},
        {with(ssd, {98, 102, 103}), false, "3 entries from 17-159 range are present\n"},
        // a duplicate is reported before the too-few test would fire
        {{9, 1, 9}, false, "Attribute 9 is duplicated\n"},
        {{1, 3, 4, 9, 12, 194, 197, 198}, false, "Entry 5 is not present\n"},
        {{1, 3, 4, 5, 12, 194, 197, 198}, false, "Entry 9 is not present\n"},
        {{1, 3, 4, 5, 9, 194, 197, 198}, false, "Entry 12 is not present\n"},
        // missing ids are checked 5, 9, 12 in that order, before 255
        {{1, 3, 4, 12, 194, 197, 198, 255}, false, "Entry 5 is not present\n"},
    };
    for (const page_case& c : cases) {
        block512 page{};
        std::size_t k = 0;
        for (unsigned id : c.ids)
            page[smart_entry_offset(k++)] = static_cast<std::uint8_t>(id);
        // A fresh fixture for each row, so the captured lines belong to this row alone.
        log_fixture f;
        EXPECT_EQ(looks_like_attribute_set(page, f.log), c.plausible) << c.ids.size();
        // A failing page logs exactly one line, because the check stops at the first rule that is
        // broken.
        if (c.line)
            EXPECT_THAT(f.cap->lines, ElementsAre(std::string("2   ") + c.line));
        else
            EXPECT_THAT(f.cap->lines, IsEmpty());
        // The logger is optional: a null one must give the same verdict.
        EXPECT_EQ(looks_like_attribute_set(page, nullptr), c.plausible);
    }
}

TEST(looks_like_attribute_set, reads_only_the_thirty_entry_ids) {
    // Entry 29 (the last) counts; the bytes after it and the non-id bytes are never read.
    block512 page{};
    // With 0xFF everywhere, a read from a wrong offset would find id 255, or the same id twice,
    // and turn the expected true into false.
    page.fill(0xFF);
    const unsigned ids[] = {1, 3, 4, 5, 9, 12, 194, 197};
    // Zero marks each entry as empty; only the id bytes are changed, the rest of every entry stays
    // 0xFF.
    for (std::size_t k = 0; k < smart_entry_count; ++k)
        page[smart_entry_offset(k)] = 0;
    // The eight ids go to entries 22 to 29, so the last one, 197, needs entry 29 to be read.
    for (std::size_t i = 0; i < std::size(ids); ++i)
        page[smart_entry_offset(22 + i)] = static_cast<std::uint8_t>(ids[i]);
    EXPECT_TRUE(looks_like_attribute_set(page, nullptr));
    // Clearing entry 29 leaves seven ids, one below the minimum, which shows that this entry was
    // counted.
    page[smart_entry_offset(29)] = 0;
    EXPECT_FALSE(looks_like_attribute_set(page, nullptr));
}

TEST(looks_like_attribute_set, lines_go_two_steps_deeper_than_the_log) {
    log_fixture f;
    f.log->inc_indent(4);
    EXPECT_FALSE(looks_like_attribute_set(page_with_ids({5, 9, 12}), f.log));
    // One step is one space: at indent 0 the captured line has three spaces after the 2, at indent
    // 4 it has seven.
    EXPECT_THAT(f.cap->lines, ElementsAre("2       Too few attributes - 3\n"));
    // The function must take back its own two steps before it returns, on the failing path as
    // well.
    EXPECT_EQ(f.log->indent(), 4u);
    f.log->dec_indent(4);
}

TEST(health, names_of_codes) {
    // These three bytes are the UTF-8 form of an en dash, shown for code 0.
    EXPECT_STREQ(health_name(0), "\xE2\x80\x93");
    EXPECT_STREQ(health_name(1), "OK");
    EXPECT_STREQ(health_name(2), "Not OK");
    EXPECT_STREQ(health_name(3), "Failing");
    EXPECT_STREQ(health_name(4), "?");
    EXPECT_STREQ(health_name(0xFFFFFFFFu), "?");
}

TEST(health, only_accepted_smart_data_has_a_health) {
    drive_record d;
    // Health and a plausible page are both filled in, yet the result is empty until a source bit
    // says that the data was accepted.
    d.smart.health = health_failing;
    d.smart.attributes = page_with_ids({1, 3, 4, 5, 9, 12, 194, 197});
    EXPECT_FALSE(smart_health(d).has_value());
    d.smart_sources = identify_source::ata_pt;
    EXPECT_EQ(smart_health(d), std::optional<std::uint32_t>(health_failing));

    // The RAID record marks accepted data with a flag instead of source bits. Its attribute page
    // stays empty here, so the health does not depend on the page.
    raid_drive_record r;
    r.smart.health = health_ok;
    EXPECT_FALSE(smart_health(r).has_value());
    r.has_smart = true;
    EXPECT_EQ(smart_health(r), std::optional<std::uint32_t>(health_ok));
}

// An attribute as the page holds it; a threshold of -1 leaves it out of the threshold page.
struct attr_row {
    unsigned id;
    unsigned flags;
    unsigned current;
    std::uint64_t raw;
    int threshold = -1;
};

// Packs the rows into an attribute page and a separate threshold page. The threshold page has its
// own counter t, so rows without a threshold leave no gap and the two positions drift apart: for
// ids 194 (none), 9 and 5, the threshold of 9 is in entry 0 while its attribute is in entry 1.
// Code that matched by position instead of id would fail.
smart_record make_record(std::initializer_list<attr_row> rows) {
    smart_record r;
    std::size_t k = 0, t = 0;
    for (const attr_row& row : rows) {
        std::uint8_t* e = r.attributes.data() + smart_entry_offset(k++);
        e[0] = static_cast<std::uint8_t>(row.id);
        // Flags are stored low byte first, so 0x0033 becomes 33 00.
        e[1] = static_cast<std::uint8_t>(row.flags);
        e[2] = static_cast<std::uint8_t>(row.flags >> 8);
        e[3] = static_cast<std::uint8_t>(row.current);
        e[4] = 0x77; // worst, unused by the summary
        // Raw is six bytes, lowest first: 0x2A0028 becomes 28 00 2A 00 00 00. Bits above 48 are
        // dropped.
        for (int i = 0; i < 6; ++i)
            e[5 + i] = static_cast<std::uint8_t>(row.raw >> (8 * i));
        e[11] = 0xEE; // reserved, never part of the raw value
        if (row.threshold >= 0) {
            std::uint8_t* th = r.thresholds.data() + smart_entry_offset(t++);
            th[0] = static_cast<std::uint8_t>(row.id);
            th[1] = static_cast<std::uint8_t>(row.threshold);
        }
    }
    return r;
}

// The defaults describe a hard disk, so a test names a vendor, model or class only when the table
// lookup matters to it.
std::vector<smart_attribute> summary(const smart_record& r, std::string_view vendor = "Seagate",
                                     std::string_view model = "ST1000DM003",
                                     bool solid_state = false) {
    std::vector<smart_attribute> out;
    build_smart_summary(vendor, model, "", solid_state, r, out);
    return out;
}

struct threshold_case {
    unsigned current;
    int threshold;
    unsigned flags;
    // 1 is passed, 0 is below the threshold, -1 is no threshold entry.
    int status;
    bool failing;
};

TEST(build_smart_summary, threshold_status_at_the_boundaries) {
    // Equal counts as passed, so 100 against 100 gives 1 and 99 against 100 gives 0. An attribute
    // is failing only if its status is 0 and bit 0 of the flags is set: flags 1 and 3 fail, 0 and
    // 2 do not.
    const threshold_case cases[] = {
        {100, 100, 1, 1, false}, {99, 100, 1, 0, true},  {99, 100, 0, 0, false},
        {101, 100, 1, 1, false}, {0, 0, 1, 1, false},    {255, 0, 1, 1, false},
        {0, 1, 1, 0, true},      {254, 255, 3, 0, true}, {99, 100, 2, 0, false},
        {10, -1, 1, -1, false},
    };
    for (const threshold_case& c : cases) {
        const auto list = summary(make_record({{5, c.flags, c.current, 0, c.threshold}}));
        ASSERT_EQ(list.size(), 1u);
        const smart_attribute& a = list[0];
        EXPECT_EQ(a.threshold_status, c.status) << c.current << " vs " << c.threshold;
        EXPECT_EQ(a.failing(), c.failing) << c.current << " vs " << c.threshold;
        EXPECT_EQ(a.pre_fail, (c.flags & 1) != 0);
        EXPECT_EQ(a.threshold_entry.has_value(), c.threshold >= 0);
        EXPECT_EQ(a.threshold(), c.threshold >= 0
                                     ? std::optional<std::uint8_t>(std::uint8_t(c.threshold))
                                     : std::nullopt);
    }
}

TEST(build_smart_summary, sorted_by_id_with_thresholds_matched_by_id) {
    // The rows are in descending order, so the ascending result below proves the sort.
    smart_record r = make_record(
        {{194, 0x0022, 40, 0x2A0028}, {9, 0x0032, 99, 1234, 0}, {5, 0x0033, 100, 0, 36}});
    // A second threshold entry for id 5 comes too late to count.
    r.thresholds[smart_entry_offset(5)] = 5;
    // If 250 were taken instead of 36, the current value 100 would be below it and the status
    // would be 0, not 1.
    r.thresholds[smart_entry_offset(5) + 1] = 250;
    const auto list = summary(r);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id(), 5);
    EXPECT_EQ(list[1].id(), 9);
    EXPECT_EQ(list[2].id(), 194);
    EXPECT_EQ(list[0].threshold(), std::optional<std::uint8_t>(36));
    EXPECT_EQ(list[0].threshold_status, 1);
    EXPECT_EQ(list[0].flags(), 0x0033);
    EXPECT_EQ(list[1].threshold_status, 1); // threshold 0 always passes
    EXPECT_EQ(list[2].threshold_status, -1);
    EXPECT_EQ(list[2].current(), 40);
    EXPECT_EQ(list[2].worst(), 0x77);
    EXPECT_STREQ(list[2].name, "Temperature");
    // The text uses the low part of the raw value, 0x28 = 40, and leaves out the 0x2A above it.
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // \xB0 escape.
    EXPECT_EQ(to_utf8(list[2].text), "40 \xC2\xB0"
                                     "C");
}

TEST(build_smart_summary, raw_is_the_unmasked_48_bits) {
    // All six raw bytes are 0xFF, so reading a seventh would pull in the reserved 0xEE and change
    // the value.
    const auto list = summary(make_record({{1, 0, 100, 0xFFFFFFFFFFFFull}}));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].raw, 0xFFFFFFFFFFFFull);
    EXPECT_EQ(to_utf8(raw_value_text(list[0].raw)), "FFFFFFFFFFFF");
    // The text is padded with zeros to twelve hex digits, two for each raw byte.
    EXPECT_EQ(to_utf8(raw_value_text(0x2A0028)), "0000002A0028");
}

TEST(build_smart_summary, unknown_attribute_still_gets_a_record) {
    // Id 99 is described only for Maxtor drives; empty entries (id 0) are skipped.
    smart_record r = make_record({{0, 1, 50, 7}, {99, 1, 50, 7, 10}});
    const auto list = summary(r, "Seagate", "ST1000DM003");
    ASSERT_EQ(list.size(), 1u);
    const smart_attribute& a = list[0];
    EXPECT_EQ(a.name, nullptr);
    EXPECT_EQ(a.group, nullptr);
    // Compared by address: the pointer is never null here, but leads to the one shared default
    // entry.
    EXPECT_EQ(a.database_entry, &smart_default_entry());
    EXPECT_TRUE(a.text.empty());
    EXPECT_EQ(a.bytes_per_unit, 0u);
    // The status needs no database entry, since 50 against 10 is decided from the pages alone.
    EXPECT_EQ(a.threshold_status, 1);

    const auto maxtor = summary(r, "Maxtor", "6L080M0");
    ASSERT_EQ(maxtor.size(), 1u);
    ASSERT_NE(maxtor[0].group, nullptr);
    EXPECT_STREQ(maxtor[0].group->name, "Maxtor HDD");
    EXPECT_STREQ(maxtor[0].name, ""); // undocumented
}

TEST(build_smart_summary, clears_the_list_and_finds_the_first_of_an_id) {
    // Starts with three stale records, so a call that only appended would leave the list
    // non-empty.
    std::vector<smart_attribute> out(3);
    build_smart_summary("", "", "", false, smart_record{}, out);
    EXPECT_TRUE(out.empty());

    const smart_record r = make_record({{12, 0, 100, 321}, {9, 0, 100, 4242}, {9, 0, 90, 1}});
    build_smart_summary("", "", "", false, r, out);
    ASSERT_EQ(out.size(), 3u);
    const smart_attribute* hours = find_attribute(out, 9);
    ASSERT_NE(hours, nullptr);
    // After sorting, the two records for id 9 are at indexes 0 and 1, and the search returns the
    // first.
    EXPECT_EQ(hours, &out[0]);
    EXPECT_EQ(find_attribute(out, 12)->text, u"321");
    EXPECT_EQ(find_attribute(out, 194), nullptr);
    // 265 has the low byte 9, so this fails if the id is cut to one byte before the comparison.
    EXPECT_EQ(find_attribute(out, 9 + 256), nullptr);
}

TEST(build_smart_summary, normalises_vendor_model_and_class) {
    // Upper case, padding and a bridge maker in front: the second maker's tables apply.
    const smart_record r = make_record({{240, 0, 100, 0x123456789Aull}});
    // The maker after the slash selects the tables. The low 24 bits of 0x123456789A are 0x56789A,
    // which is 5666970.
    const auto bridged = summary(r, "  ASMT / Western Digital ", " WD40EFRX-68N32N0 ");
    ASSERT_EQ(bridged.size(), 1u);
    ASSERT_NE(bridged[0].group, nullptr);
    EXPECT_STREQ(bridged[0].group->name, "WDC HDD");
    EXPECT_STREQ(bridged[0].name, "Head flying hours");
    EXPECT_EQ(bridged[0].text, u"5666970"); // low 24 bits

    // The solid-state flag selects the SSD tables even for a vendor with HDD tables.
    const smart_record wear = make_record({{177, 0, 97, 12}});
    EXPECT_EQ(summary(wear, "Seagate", "ST1000DM003", false)[0].group, nullptr);
    const auto ssd = summary(wear, "Seagate", "ST1000DM003", true);
    ASSERT_NE(ssd[0].group, nullptr);
    EXPECT_STREQ(ssd[0].group->name, "Common (SSD)");
    EXPECT_STREQ(ssd[0].name, "Flash wear leveling count");
}

TEST(build_smart_summary, list_does_not_refer_into_the_record) {
    auto r = std::make_unique<smart_record>(make_record({{9, 0, 100, 77, 20}}));
    const auto list = summary(*r);
    // The record is freed before the list is read, so each attribute must hold copies of its entry
    // and threshold, not pointers into the pages.
    r.reset();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id(), 9);
    EXPECT_EQ(list[0].threshold(), std::optional<std::uint8_t>(20));
}

} // namespace
} // namespace qv

namespace qv {
namespace {

TEST(health, drive_health_prefers_the_nvme_log_then_smart_then_prediction) {
    struct row {
        bool nvme;
        std::uint8_t warning;
        std::uint32_t smart_sources, smart, predict, expected;
    };
    // Columns are NVMe present, warning byte, SMART sources, SMART health, prediction, expected.
    // With sources 0 the SMART health is ignored even when it is set, as in the last two rows.
    const row rows[] = {
        {true, 0x00, 1, 3, 3, health_ok},     // the health log wins over SMART and prediction
        {true, 0x02, 0, 0, 0, health_ok},     // temperature warning alone is not a fault
        {true, 0x04, 0, 0, 0, health_not_ok}, // reliability degraded
        {false, 0, 1, 3, 1, health_failing},  // SMART status
        {false, 0, 0, 1, 3, 3},               // failure predicted
        {false, 0, 0, 1, 0, health_undetermined},
    };
    for (const row& r : rows) {
        drive_record d;
        d.has_nvme_smart = r.nvme;
        d.nvme_smart[0] = r.warning;
        d.smart_sources = r.smart_sources;
        d.smart.health = r.smart;
        d.predict_status = r.predict;
        EXPECT_EQ(drive_health(d), r.expected) << int(r.warning) << " " << r.smart_sources;
    }
}

} // namespace
} // namespace qv
