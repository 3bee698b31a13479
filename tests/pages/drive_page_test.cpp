// The device entry page and the member drive page: general rows, arrays and their members,
// temperatures, NVMe health and the SMART table, from stacks built by hand for one condition
// each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/drive_page.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"
#include "tests/pages/drive_page_fixtures.h"

namespace qv {
namespace {

using namespace drive_page_test;

// ---- general information and arrays ------------------------------------------------------

TEST(DrivePage, PlainDriveSectionsAndGeneralRows) {
    one_drive t;
    t.d.device_id = u"scsi\\disk&ven_acme";
    const detail_page p = t.page();
    // This exact list also shows that the optional sections stay out when their data is missing.
    EXPECT_EQ(titles(p), (std::vector<std::string>{"General information", "Operational status",
                                                   "Volumes", "Partitions"}));
    const std::size_t device = find(p, u"Device");
    EXPECT_EQ(p.rows[device].section, 1);
    EXPECT_FALSE(p.rows[device].expanded); // remembered mask 0: collapsed
    // PNP ID and Parent must follow the Device row directly, as they are read by position and not
    // by label.
    EXPECT_EQ(cells(p.rows[device + 1]),
              (std::vector<std::string>{"PNP ID", "scsi\\disk&ven_acme"}));
    EXPECT_EQ(cells(p.rows[device + 2]), (std::vector<std::string>{"Parent", "\u2013"}));
    // The same 2048 bytes in three forms: 2048 / 1024 is 2 KB, the plain byte count has
    // separators, and 2048 / 1000 is 2.048, rounded to 2.05 KB.
    EXPECT_EQ(value(p, u"Capacity"), "2 KB");
    EXPECT_EQ(value(p, u"In bytes"), "2,048 bytes");
    EXPECT_EQ(value(p, u"In 1000-byte blocks"), "2.05 KB");
    // The fixture's serial has two spaces on either side, which the page trims.
    EXPECT_EQ(value(p, u"Serial number"), "S123");
    EXPECT_EQ(value(p, u"Health"), "\u2013");
    EXPECT_EQ(value(p, u"Temperature"), "\u2013");
    // Clickable even without a reading, unlike the "Physical drives" row of an array whose
    // temperatures are unknown.
    EXPECT_TRUE(p.rows[find(p, u"Temperature")].clickable);
    EXPECT_FALSE(p.rows[find(p, u"Temperature")].badge);
    EXPECT_EQ(value(p, u"SMART data"), "\u2013");
    EXPECT_EQ(p.rows[find(p, u"SMART data")].section, 3);
    // No IDENTIFY block: no "Drive information"; not on USB: no "USB connection".
    EXPECT_FALSE(has(p, u"Drive information"));
}

TEST(DrivePage, RememberedExpansionFollowsTheMaskBits) {
    one_drive t;
    page_settings s;
    // Section n uses bit n - 1, so sections 1 and 3 make the mask 5. Capacity has a section number
    // but its bit is clear, so it stays collapsed.
    s.details_exp_mask = (1u << 0) | (1u << 2); // sections 1 and 3
    const detail_page p = t.page(s);
    EXPECT_TRUE(p.rows[find(p, u"Device")].expanded);
    EXPECT_FALSE(p.rows[find(p, u"Capacity")].expanded);
    EXPECT_TRUE(p.rows[find(p, u"SMART data")].expanded);
    EXPECT_TRUE(p.rows[find(p, u"Vendor")].expanded); // no number: always expanded
}

TEST(DrivePage, UnknownCapacityReadsDashNotSixteenExabytes) {
    one_drive t;
    t.d.disk_size = none64;
    const detail_page p = t.page();
    EXPECT_EQ(value(p, u"Capacity"), "\u2013");
    EXPECT_EQ(value(p, u"In bytes"), "\u2013");
    EXPECT_EQ(value(p, u"In 1000-byte blocks"), "\u2013");
}

TEST(DrivePage, ArrayTypeByLevel) {
    // Levels 1 and 255 match no known array type and must fall back to the "no information" text.
    const struct {
        std::uint32_t level;
        const char* text;
    } cases[] = {{16, "RAID 0 (striping)"},
                 {17, "RAID 1 (mirroring)"},
                 {21, "RAID 5 (striping with parity)"},
                 {22, "RAID 6"},
                 {128, "RAID 10"},
                 {1, "(no information)"},
                 {255, "(no information)"}};
    for (const auto& c : cases) {
        array_stack a(2);
        // entry.array points at the volume record inside the stack, so the change is seen by the
        // page built on the next line.
        a.entry.array->level = c.level;
        const detail_page p = a.page();
        EXPECT_EQ(value(p, u"Array type"), c.text) << c.level;
        EXPECT_EQ(value(p, u"Stripe size"), "64 KB") << c.level;
        EXPECT_EQ(p.rows[find(p, u"Array type")].section, 4);
        // An array never has "Drive information", nor the drive's health rows.
        EXPECT_FALSE(has(p, u"Drive information"));
        EXPECT_FALSE(has(p, u"Health"));
    }
}

TEST(DrivePage, ArrayWithoutStripeShowsDash) {
    array_stack a(2);
    a.entry.array->stripe_size = 0; // mirrors have none
    EXPECT_EQ(value(a.page(), u"Stripe size"), "\u2013");
}

TEST(DrivePage, ArraysWithAndWithoutNames) {
    array_stack named(2);
    // The trailing space is trimmed from the value. Having a name also changes the row's label, so
    // the unnamed array below has to be looked up as "Serial number".
    named.entry.array->label = "Backup ";
    EXPECT_EQ(value(named.page(), u"Serial number / Label"), "ARR1 / Backup");
    array_stack unnamed(2);
    const detail_page p = unnamed.page();
    EXPECT_EQ(value(p, u"Serial number"), "ARR1");
    EXPECT_FALSE(has(p, u"Serial number / Label"));
}

TEST(DrivePage, ArrayStatusHighlightAndProgress) {
    // An unknown status such as 99 reads "?" and gets the warning colour, so it is not taken for a
    // healthy array.
    const struct {
        std::uint32_t status;
        const char* text;
        std::optional<page_colour> badge;
    } cases[] = {{1, "OK", std::nullopt},
                 {2, "Failed", crit},
                 {3, "Degraded", warn},
                 {6, "Rebuilding...  42%", warn},
                 {99, "?", warn}};
    for (const auto& c : cases) {
        array_stack a(2);
        a.entry.array->status = c.status;
        // Set for each case, though only the rebuilding status shows it. The other texts prove
        // that a leftover progress value is ignored.
        a.entry.array->progress = 42;
        const detail_page p = a.page();
        EXPECT_EQ(value(p, u"Array status"), c.text);
        EXPECT_EQ(p.rows[find(p, u"Array status")].badge, c.badge) << c.status;
    }
}

TEST(DrivePage, MemberTemperaturesAgainstThresholds) {
    page_settings s; // warn 42, crit 50
    {
        array_stack a(2);
        a.set_temperature(0, 35);
        a.set_temperature(1, 38);
        const detail_page p = a.page(s);
        const right_row& r = p.rows[find(p, u"Physical drives")];
        // While the known temperatures stay below the warning limit, the text starts with "OK".
        // Once a member is too warm, the prefix goes and the badge takes its place, as in the next
        // block.
        EXPECT_EQ(to_utf8(r.cells[1]), "OK  /  35 \u00B0C  \u00B7  38 \u00B0C");
        EXPECT_FALSE(r.badge);
        EXPECT_TRUE(r.clickable);
        const auto rows = children(p, find(p, u"Physical drives"));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(cells(rows[0]), (std::vector<std::string>{"Serial", "Status in array",
                                                            "SMART health", "Temperature"}));
        // 0xF sets one bit for each of the four heading cells.
        EXPECT_EQ(rows[0].bold, 0xFu);
        EXPECT_EQ(cells(rows[1]), (std::vector<std::string>{"M1", "OK", "\u2013", "35 \u00B0C"}));
        EXPECT_FALSE(rows[1].row_colour);
    }
    {
        array_stack a(2);
        a.set_temperature(0, 35);
        a.set_temperature(1, 45);
        const detail_page p = a.page(s);
        const right_row& r = p.rows[find(p, u"Physical drives")];
        EXPECT_EQ(to_utf8(r.cells[1]), "35 \u00B0C  \u00B7  45 \u00B0C");
        EXPECT_EQ(r.badge, warn);
        // Index 0 is the heading, so member 1 is row 2. It alone reaches the limit, with 45
        // against 42.
        EXPECT_EQ(children(p, find(p, u"Physical drives"))[2].row_colour, warn);
    }
    {
        array_stack a(2); // one known, one unknown; critical at 50
        // Exactly the critical limit, which shows that reaching it is enough.
        a.set_temperature(1, 50);
        const detail_page p = a.page(s);
        const right_row& r = p.rows[find(p, u"Physical drives")];
        // The unknown member keeps its place as a dash, so the order of the temperatures still
        // matches the order of the members.
        EXPECT_EQ(to_utf8(r.cells[1]), "\u2013  \u00B7  50 \u00B0C");
        EXPECT_EQ(r.badge, crit);
    }
    {
        array_stack a(2); // none known: "OK", not clickable
        const detail_page p = a.page(s);
        EXPECT_EQ(value(p, u"Physical drives"), "OK");
        EXPECT_FALSE(p.rows[find(p, u"Physical drives")].clickable);
    }
}

TEST(DrivePage, FailedOrFailingMemberKeepsCriticalColourOverItsTemperature) {
    array_stack a(4);
    a.member(3).status = 0; // not reported: unknown, not flagged
    a.member(0).status = 2; // failed, cool
    a.set_temperature(0, 30);
    a.member(1).has_smart = true; // failing by SMART, warm
    a.member(1).smart.health = 3;
    a.set_temperature(1, 44);
    a.set_temperature(2, 44); // sound, warm
    const detail_page p = a.page();
    const auto rows = children(p, find(p, u"Physical drives"));
    // The heading and four members, so member i is at rows[i + 1].
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1].row_colour, crit);
    EXPECT_EQ(rows[2].row_colour, crit);
    EXPECT_EQ(to_utf8(rows[2].cells[2]), "Failing");
    EXPECT_EQ(rows[3].row_colour, warn);
    // An unreported status reads "?" and leaves the row uncoloured, so a controller that says
    // nothing does not raise an alarm.
    EXPECT_EQ(to_utf8(rows[4].cells[1]), "?");
    EXPECT_FALSE(rows[4].row_colour);
    // A failed or failing member replaces the whole text, including the temperatures that are
    // known for three of the four drives.
    EXPECT_EQ(value(p, u"Physical drives"), "Not OK");
    EXPECT_EQ(p.rows[find(p, u"Physical drives")].badge, crit);
}

// ---- temperatures ---------------------------------------------------------------------------

TEST(DrivePage, TemperatureInEveryUnit) {
    // 35 degrees Celsius in units 1 to 8, rounded to whole numbers. For example 35 x 9/5 + 32 =
    // 95, 308.15 K x 9/5 = 554.67 reads 555, and (100 - 35) x 3/2 = 97.5 reads 98. The order must
    // follow the unit numbers, since the loop reads expected[unit - 1].
    const char* expected[] = {"35 \u00B0C",       "95 \u00B0F",      "308 K",
                              "555 \u00B0R",      "98 \u00B0De",     "12 \u00B0N",
                              "28 \u00B0R\u00E9", "26 \u00B0R\u00F8"};
    for (std::uint32_t unit = 1; unit <= 8; ++unit) {
        one_drive t;
        t.d.smart_sources = 1;
        // The temperature is attribute 194, placed last behind attributes with other raw values,
        // so reading the wrong entry would show up.
        t.d.smart = smart_of({{5, true, 100, 0, 10},
                              {9, false, 100, 100},
                              {12, false, 100, 7},
                              {194, false, 35, 35}});
        page_settings s;
        s.temperature_unit = unit;
        EXPECT_EQ(value(t.page(s), u"Temperature"), expected[unit - 1]) << unit;
        // The same reading supplied by the controller takes another way into the page and must
        // give the same text.
        array_stack a(1);
        a.set_temperature(0, 35);
        EXPECT_EQ(value(a.member_page(0, s), u"Temperature"), expected[unit - 1]) << unit;
    }
    // A unit the settings should never hold reads as Celsius instead of failing.
    one_drive t;
    t.d.smart_sources = 1;
    t.d.smart = smart_of({{194, false, 35, 35}});
    page_settings s;
    s.temperature_unit = 0;
    EXPECT_EQ(value(t.page(s), u"Temperature"), "35 \u00B0C");
}

TEST(DrivePage, NvmeTemperatureAndWarningBits) {
    // The drive reports whole kelvins and the page subtracts 273: 318 gives 45, which is over the
    // warning limit of 42, and 256 gives -17. Bit 1 of the warnings colours the temperature row
    // and leaves Health at OK, while the other bits each affect Health. 0x1C sets bits 2, 3 and 4
    // and so gives three rows; 0xA0 has no known bit and gives one row with the number.
    const struct {
        std::uint16_t kelvin;
        std::uint8_t warnings;
        const char* health;
        const char* temperature;
        std::optional<page_colour> temperature_badge;
        std::vector<std::string> warning_rows;
    } cases[] = {
        {308, 0x00, "OK", "35 \u00B0C", std::nullopt, {}},
        {318, 0x00, "OK", "45 \u00B0C", warn, {}},
        {308, 0x02, "OK", "35 \u00B0C", crit, {}}, // the temperature warning alone
        {256, 0x00, "OK", "-17 \u00B0C", std::nullopt, {}},
        {0, 0x00, "OK", "\u2013", std::nullopt, {}},   // 0 K is no reading, not 239 degrees
        {273, 0x00, "OK", "\u2013", std::nullopt, {}}, // 0 degrees: none known
        {308,
         0x01,
         "Not OK",
         "35 \u00B0C",
         std::nullopt,
         {"Available spare space is below the threshold"}},
        {308,
         0x1C,
         "Not OK",
         "35 \u00B0C",
         std::nullopt,
         {"Degreded NVM subsystem reliabilty due to internal or media errors",
          "Media has been placed in read-only mode", "Volatile memory backup device failure"}},
        {308, 0xA0, "Not OK", "35 \u00B0C", std::nullopt, {"[Unrecognized warning - 0xA0]"}},
    };
    for (const auto& c : cases) {
        one_drive t;
        t.d.has_nvme_smart = true;
        t.d.nvme_smart[0] = c.warnings;
        // Byte 0 holds the warning bits and bytes 1 and 2 the temperature, low byte first: 308 is
        // 0x0134, stored as 34 01.
        t.d.nvme_smart[1] = static_cast<std::uint8_t>(c.kelvin);
        t.d.nvme_smart[2] = static_cast<std::uint8_t>(c.kelvin >> 8);
        const detail_page p = t.page();
        const std::size_t health = find(p, u"Health");
        EXPECT_EQ(value(p, u"Health"), c.health) << c.kelvin << " " << int{c.warnings};
        // Health carries a badge exactly when there are warning rows under it, and then it is the
        // critical one.
        EXPECT_EQ(p.rows[health].badge,
                  c.warning_rows.empty() ? std::nullopt : std::optional<page_colour>(crit));
        std::vector<std::string> warnings;
        for (const right_row& r : children(p, health)) {
            EXPECT_EQ(to_utf8(r.cells[0]), "Warning");
            warnings.push_back(to_utf8(r.cells[1]));
        }
        EXPECT_EQ(warnings, c.warning_rows);
        EXPECT_EQ(value(p, u"Temperature"), c.temperature) << c.kelvin;
        EXPECT_EQ(p.rows[find(p, u"Temperature")].badge, c.temperature_badge) << c.kelvin;
    }
}

TEST(DrivePage, NvmeHealthRows) {
    one_drive t;
    t.d.has_nvme_smart = true;
    // The offsets below are those of the NVMe health log. Its counters are 16 bytes wide with the
    // lowest byte first, so setting the first byte is enough for a small number.
    std::uint8_t* p8 = t.d.nvme_smart.data();
    p8[3] = 100;
    p8[4] = 10;
    p8[5] = 3;
    p8[32] = 2;     // data units read
    p8[96] = 1;     // controller busy: 1 minute
    // 0x03E8 is 1000, low byte first.
    p8[112] = 0xE8; // power cycles 1000
    p8[113] = 0x03;
    p8[192] = 1; // warning temperature: 1 minute
    for (int i = 0; i < 16; ++i)
        p8[160 + i] = 0xFF; // media errors: beyond 64 bits
    const detail_page p = t.page();
    const std::size_t head = find(p, u"NVMe health data");
    EXPECT_EQ(value(p, u"NVMe health data"), "15 attributes");
    EXPECT_EQ(p.rows[head].section, 3);
    // The same 15 as in the summary: unlike the SMART table, this list has no heading row.
    EXPECT_EQ(children(p, head).size(), 15u);
    EXPECT_EQ(value(p, u"Available spare space"), "100%");
    EXPECT_EQ(value(p, u"Lifetime used"), "3%");
    // One data unit is 1000 blocks of 512 bytes, so 2 units are 1,024,000 bytes, and divided by
    // 1024 that is 1000.00 KB.
    EXPECT_EQ(value(p, u"Lifetime data read"), "1000.00 KB    (1,024,000 bytes)");
    // This counter was left at zero and is shown as a real zero, while a critical temperature time
    // of zero below reads as a dash.
    EXPECT_EQ(value(p, u"Lifetime data written"), "0.00 bytes    (0 bytes)");
    EXPECT_EQ(value(p, u"Controller busy time"), "1 minute");
    EXPECT_EQ(value(p, u"Power cycle count"), "1,000");
    // Too large for a 64-bit number, so the 16 bytes are printed in hexadecimal and marked as raw.
    EXPECT_EQ(value(p, u"Media errors"), "ffffffffffffffffffffffffffffffff (raw)");
    EXPECT_EQ(value(p, u"Warning temperature time"), "1 minute");
    EXPECT_EQ(value(p, u"Critical temperature time"), "\u2013");
}

// ---- SMART table ----------------------------------------------------------------------------

TEST(DrivePage, SmartTableCellsHighlightsAndCriticalCount) {
    one_drive t;
    t.d.smart_sources = 1;
    t.d.smart = smart_of({{5, true, 5, 12, 10},       // pre-fail below its threshold: Not OK
                          {9, false, 100, 1234},      // no threshold entry
                          {194, false, 45, 0x2D},     // warm
                          {250, false, 100, 3, 0},    // undocumented in this class? see below
                          {253, false, 100, 0xABC}}); // no entry anywhere
    const detail_page p = t.page();
    const std::size_t head = find(p, u"SMART data");
    // Attribute 5 is the one counted: its current value 5 is under its threshold of 10. The warm
    // drive colours its own row but adds nothing to the critical count.
    EXPECT_EQ(value(p, u"SMART data"), "5 attributes  \u00B7  1 critical");
    EXPECT_EQ(p.rows[head].badge, crit);
    const auto rows = children(p, head);
    // The heading and five attributes, in the order they were given, so attribute 9 is row 2 and
    // attribute 253 is row 5.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(cells(rows[0]),
              (std::vector<std::string>{"ID", "Hex", "Critical", "Description", "Raw / Interpreted",
                                        "Value", "Threshold", "Status", "Interpretation table"}));
    EXPECT_EQ(rows[0].columns, right_columns::smart_table);
    // Nine bits, one for each heading cell.
    EXPECT_EQ(rows[0].bold, 0x1FFu);

    const auto r5 = cells(rows[1]);
    EXPECT_EQ(r5[0], "5");
    EXPECT_EQ(r5[1], "05");
    EXPECT_EQ(r5[2], "\u2022");
    EXPECT_EQ(r5[3], "Reallocated sector count");
    EXPECT_EQ(r5[4], "12");
    EXPECT_EQ(r5[6], "10");
    EXPECT_EQ(r5[7], "Not OK");
    EXPECT_EQ(r5[8], "Common");
    EXPECT_EQ(rows[1].row_colour, crit);
    // Cell 4, "Raw / Interpreted", is the one that can be clicked through.
    EXPECT_EQ(rows[1].alt_cell, 4);
    ASSERT_EQ(rows[1].alternatives.size(), 2u);
    // The raw form is the six bytes as 12 hexadecimal digits, so 12 ends in 0C.
    EXPECT_EQ(to_utf8(rows[1].alternatives[1]), "00000000000C");

    const auto r9 = cells(rows[2]);
    EXPECT_EQ(r9[2], "");
    // No threshold entry gives a dash rather than 0, which would read as a threshold that the
    // drive had reported.
    EXPECT_EQ(r9[6], "\u2013");
    EXPECT_EQ(r9[7], "\u2013");          // not pre-fail
    EXPECT_EQ(rows[3].row_colour, warn); // 45 degrees in the raw value's low byte

    const auto r253 = cells(rows[5]);
    EXPECT_EQ(r253[3], "[ Unknown ]");
    EXPECT_EQ(r253[4], "000000000ABC"); // no interpretation: raw text, dim, not clickable
    EXPECT_EQ(r253[8], "\u2013");
    // Bits 3 and 4 dim the description and the raw text, the two cells with no known meaning for
    // this attribute.
    EXPECT_EQ(rows[5].dim, (1u << 3) | (1u << 4));
    // Zero means that no cell has alternatives, because there is no interpreted form to switch to.
    EXPECT_EQ(rows[5].alt_cell, 0);
}

TEST(DrivePage, SmartSizeAttributeCyclesThroughALargerUnit) {
    one_drive t;
    t.d.vendor = "";
    // With no vendor text, the interpretation table has to be found from the product name alone.
    t.d.product = "KINGSTON SA400S37240G";
    t.d.smart_sources = 1;
    t.d.smart = smart_of({{233, false, 100, 2048}, {241, false, 100, 1000}});
    const detail_page p = t.page();
    const auto rows = children(p, find(p, u"SMART data"));
    ASSERT_EQ(rows.size(), 3u);
    // Stops the test when another table was picked, since the units compared below would then mean
    // nothing.
    ASSERT_EQ(to_utf8(rows[1].cells[3]), "Lifetime flash writes") << "Kingston table";
    std::vector<std::string> alt;
    for (const auto& a : rows[1].alternatives)
        alt.push_back(to_utf8(a));
    // 2048 GB is above 1023, so a form in the next unit is added between the two usual ones: 2048
    // / 1024 = 2.00 TB. The raw form is 0x800.
    EXPECT_EQ(alt, (std::vector<std::string>{"2,048 GB", "2.00 TB", "000000000800"}));
    // 1000 GiB is not above 1023: no size form.
    EXPECT_EQ(rows[2].alternatives.size(), 2u);
}

// ---- member drive page ----------------------------------------------------------------------

TEST(MemberDrivePage, LocationHealthAndControllerAttributes) {
    array_stack a(2);
    raid_drive_record& m = a.member(1);
    m.address = "1I:1:2";
    m.status = 4; // offline
    // The fields are id, name, kind, number and bytes. Kind 2 carries its value in the bytes, as
    // the world wide name does, and kind 1 in the number. The entries with id 11 bring their own
    // names and are listed under the SMART row.
    m.oem_attributes = {
        {1, "", 2, 0, std::string("\x50\x01\x02\x03\x04\x05\x06\x07", 8)},
        {2, "", 1, 7200, ""},
        {3, "", 1, 51, ""},
        {6, "", 1, 0, ""},
        {8, "", 1, 600, ""},
        {9, "", 1, 1, ""},
        {10, "", 1, 0, ""},
        {11, "Reallocated sectors", 1, 3, ""},
        {11, "Bus faults", 1, none64, ""},
    };
    const detail_page p = a.member_page(1);
    EXPECT_EQ(titles(p), (std::vector<std::string>{"General information", "Operational status",
                                                   "Drive information"}));
    // Member index 1 is shown as drive 2, counting from one. The controller's name loses its "(R)"
    // and the driver note in brackets at the end.
    EXPECT_EQ(value(p, u"Location"), "Drive 2 on Intel Rapid Storage Technology");
    EXPECT_EQ(p.rows[find(p, u"Location")].section, 14);
    EXPECT_EQ(value(p, u"Address"), "1I:1:2");
    EXPECT_EQ(value(p, u"Capacity"), "1 TB");
    EXPECT_EQ(value(p, u"Serial number / WWN"), "M2 / 5001020304050607");
    // The status in the array decides here, because this member has no SMART record.
    EXPECT_EQ(value(p, u"Health"), "Offline");
    EXPECT_EQ(p.rows[find(p, u"Health")].badge, crit);
    EXPECT_EQ(value(p, u"Temperature"), "51 \u00B0C");
    EXPECT_EQ(p.rows[find(p, u"Temperature")].badge, crit);
    EXPECT_TRUE(p.rows[find(p, u"Temperature")].clickable);
    const std::size_t smart = find(p, u"SMART");
    EXPECT_EQ(value(p, u"SMART"), "Supported");
    EXPECT_EQ(p.rows[smart].section, 15);
    const auto oem = children(p, smart);
    // The heading and the two attributes with id 11; the rest feed rows of their own.
    ASSERT_EQ(oem.size(), 3u);
    EXPECT_EQ(cells(oem[0]), (std::vector<std::string>{"OEM health data", "Value"}));
    EXPECT_EQ(cells(oem[1]), (std::vector<std::string>{"Reallocated sectors", "3"}));
    // none64 means that the counter is unknown, so it must not be printed as a huge number.
    EXPECT_EQ(cells(oem[2]), (std::vector<std::string>{"Bus faults", "\u2013"}));
    EXPECT_EQ(value(p, u"Power-on count"), "\u2013");
    // Attribute 8 counts minutes: 600 / 60 = 10.
    EXPECT_EQ(value(p, u"Power-on hours"), "10");
    EXPECT_EQ(value(p, u"Rotational speed"), "7200 RPM");
}

TEST(MemberDrivePage, SmartRowFromControllerFlags) {
    // Attribute 9 says whether SMART is on, and a 0 hides the counters even when they are present.
    // Attribute 10 tells a non-standard report from a standard one. When it is missing but a named
    // counter exists, the report also counts as non-standard.
    const struct {
        std::vector<oem_attribute> attributes;
        const char* text;
        std::size_t rows_under;
    } cases[] = {
        {{}, "\u2013", 0},
        {{{9, "", 1, 0, ""}, {11, "Bus faults", 1, 1, ""}}, "Supported, but disabled", 0},
        {{{9, "", 1, 1, ""}, {11, "Bus faults", 1, 1, ""}},
         "Enabled, but the attributes are reported in a non-standard way",
         2},
        {{{9, "", 1, 1, ""}, {10, "", 1, 1, ""}},
         "Enabled, but the attributes are reported in a non-standard way",
         0},
        {{{9, "", 1, 1, ""}, {10, "", 1, 0, ""}}, "Supported", 0},
    };
    for (const auto& c : cases) {
        array_stack a(1);
        a.member(0).oem_attributes = c.attributes;
        const detail_page p = a.member_page(0);
        EXPECT_EQ(value(p, u"SMART"), c.text);
        // Two rows are the heading and one counter, so a heading is not shown without counters
        // under it.
        EXPECT_EQ(children(p, find(p, u"SMART")).size(), c.rows_under) << c.text;
    }
}

TEST(MemberDrivePage, FailingBySmartAndItsTable) {
    array_stack a(1);
    raid_drive_record& m = a.member(0);
    m.has_smart = true;
    // The health value 3 makes the drive failing although attribute 5, at 100 against a threshold
    // of 10, is fine. 0x2A is 42, exactly the warning limit, which is enough for the warning
    // badge.
    m.smart = smart_of({{5, true, 100, 0, 10}, {194, false, 100, 0x2A}}, 3);
    const detail_page p = a.member_page(0);
    EXPECT_EQ(value(p, u"Health"), "Failing");
    EXPECT_EQ(p.rows[find(p, u"Health")].badge, crit);
    EXPECT_EQ(value(p, u"Temperature"), "42 \u00B0C");
    EXPECT_EQ(p.rows[find(p, u"Temperature")].badge, warn);
    // No "critical" part is added, since no attribute is below its threshold. The failing state
    // comes from the health value alone.
    EXPECT_EQ(value(p, u"SMART data"), "2 attributes");
    // With a SMART record present the full table stands in for the controller's summary row.
    EXPECT_FALSE(has(p, u"SMART"));
    EXPECT_FALSE(has(p, u"Drive information")); // neither IDENTIFY nor controller attributes
}

} // namespace
} // namespace qv
