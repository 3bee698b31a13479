// The device entry page and the member drive page: rows, values, highlights and section
// numbers from stacks built by hand for one condition each, and every page of the example
// machines built without a fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drive/names.h"
#include "pages/drive_page.h"
#include "platform/sim/sim_system.h"
#include "platform/wstring_wtf.h"
#include "scan/storage_scan.h"
#include "storage/storage_stack.h"

namespace qv {
namespace {

constexpr page_colour warn = rgb(255, 227, 95);
constexpr page_colour crit = rgb(255, 165, 178);
const std::u16string dash = u"\u2013";

// ---- page reading -------------------------------------------------------------------------

// The first row whose first cell is `label` at or after `from`; fails the test when none.
std::size_t find(const detail_page& p, const std::u16string& label, std::size_t from = 0) {
    for (std::size_t i = from; i < p.rows.size(); ++i)
        if (!p.rows[i].cells.empty() && p.rows[i].cells[0] == label)
            return i;
    ADD_FAILURE() << "no row " << to_utf8(label);
    return p.rows.size();
}
bool has(const detail_page& p, const std::u16string& label) {
    for (const right_row& r : p.rows)
        if (!r.cells.empty() && r.cells[0] == label)
            return true;
    return false;
}
// The value cell of the row `label`.
std::string value(const detail_page& p, const std::u16string& label) {
    const std::size_t i = find(p, label);
    return i < p.rows.size() && p.rows[i].cells.size() > 1 ? to_utf8(p.rows[i].cells[1]) : "";
}
// The rows below row `i` with a higher level, up to the next row of its level or lower.
std::vector<right_row> children(const detail_page& p, std::size_t i) {
    std::vector<right_row> out;
    for (std::size_t k = i + 1; k < p.rows.size() && p.rows[k].level > p.rows[i].level; ++k)
        out.push_back(p.rows[k]);
    return out;
}
std::vector<std::string> cells(const right_row& r) {
    std::vector<std::string> out;
    for (const auto& c : r.cells)
        out.push_back(to_utf8(c));
    return out;
}
std::vector<std::string> titles(const detail_page& p) {
    std::vector<std::string> out;
    for (const right_row& r : p.rows)
        if (r.level == 1)
            out.push_back(to_utf8(r.cells[0]));
    return out;
}

// ---- stack building -----------------------------------------------------------------------

void put_ata_string(block512& b, std::size_t offset, std::size_t length, const std::string& s) {
    for (std::size_t i = 0; i < length; ++i) {
        const char ch = i < s.size() ? s[i] : ' ';
        b[offset + (i ^ 1)] = static_cast<std::uint8_t>(ch);
    }
}

struct attr {
    std::uint8_t id;
    bool pre_fail;
    std::uint8_t current;
    std::uint64_t raw;
    int threshold = -1; // -1: no threshold entry
};

smart_record smart_of(const std::vector<attr>& list, std::uint32_t health = 1) {
    smart_record s;
    s.health = health;
    for (std::size_t k = 0; k < list.size(); ++k) {
        std::uint8_t* e = s.attributes.data() + 2 + 12 * k;
        e[0] = list[k].id;
        e[1] = list[k].pre_fail ? 1 : 0;
        e[3] = list[k].current;
        e[4] = list[k].current;
        for (int i = 0; i < 6; ++i)
            e[5 + i] = static_cast<std::uint8_t>(list[k].raw >> (8 * i));
        if (list[k].threshold >= 0) {
            std::uint8_t* t = s.thresholds.data() + 2 + 12 * k;
            t[0] = list[k].id;
            t[1] = static_cast<std::uint8_t>(list[k].threshold);
        }
    }
    return s;
}

// A stack of one plain drive, entry 0 pointing at it.
struct one_drive {
    storage_stack stack;
    drive_record& d;
    one_drive() : d(stack.devs.emplace_back()) {
        d.device_path = u"\\\\.\\PhysicalDrive0";
        d.vendor = "ACME";
        d.product = "Disk 1";
        d.serial = "  S123  ";
        d.disk_size = 2048;
    }
    device_entry entry() { return device_entry{&d, nullptr, nullptr, {}}; }
    detail_page page(const page_settings& s = {}) {
        detail_page p;
        device_entry e = entry();
        build_device_entry_page(stack, e, s, p);
        return p;
    }
};

// A controller with an array of `n` members exposed as one disk.
struct array_stack {
    storage_stack stack;
    device_entry entry;
    explicit array_stack(std::size_t n) {
        stack.devs.emplace_back();
        stack.devs[0].serial = "ARR1";
        stack.devs[0].disk_size = 1ull << 40;
        controller_record& c = stack.ctrls.emplace_back();
        c.description = "Intel(R) Rapid Storage Technology (Media driver)";
        c.drives.resize(n);
        c.volumes.emplace_back();
        c.volumes[0].level = 17;
        c.volumes[0].status = 1;
        c.volumes[0].stripe_size = 65536;
        entry.dev = &stack.devs[0];
        entry.ctrl = &c;
        entry.array = &c.volumes[0];
        for (std::size_t i = 0; i < n; ++i) {
            c.drives[i].number = static_cast<int>(i);
            c.drives[i].status = 1;
            c.drives[i].serial = "M" + std::to_string(i + 1);
            c.drives[i].capacity = 1ull << 40;
            entry.raid_phy.push_back(&c.drives[i]);
        }
    }
    raid_drive_record& member(std::size_t i) { return stack.ctrls[0].drives[i]; }
    void set_temperature(std::size_t i, std::uint64_t celsius) {
        member(i).oem_attributes.push_back({3, "", 1, celsius, ""});
    }
    detail_page page(const page_settings& s = {}) {
        detail_page p;
        build_device_entry_page(stack, entry, s, p);
        return p;
    }
    detail_page member_page(std::size_t i, const page_settings& s = {}) {
        detail_page p;
        build_member_drive_page(stack, entry, member(i), s, p);
        return p;
    }
};

// ---- general information and arrays ------------------------------------------------------

TEST(DrivePage, PlainDriveSectionsAndGeneralRows) {
    one_drive t;
    t.d.device_id = u"scsi\\disk&ven_acme";
    const detail_page p = t.page();
    EXPECT_EQ(titles(p), (std::vector<std::string>{"General information", "Operational status",
                                                   "Volumes", "Partitions"}));
    const std::size_t device = find(p, u"Device");
    EXPECT_EQ(p.rows[device].section, 1);
    EXPECT_FALSE(p.rows[device].expanded); // remembered mask 0: collapsed
    EXPECT_EQ(cells(p.rows[device + 1]), (std::vector<std::string>{"PNP ID", "scsi\\disk&ven_acme"}));
    EXPECT_EQ(cells(p.rows[device + 2]), (std::vector<std::string>{"Parent", "\u2013"}));
    EXPECT_EQ(value(p, u"Capacity"), "2 KB");
    EXPECT_EQ(value(p, u"In bytes"), "2,048 bytes");
    EXPECT_EQ(value(p, u"In 1000-byte blocks"), "2.05 KB");
    EXPECT_EQ(value(p, u"Serial number"), "S123");
    EXPECT_EQ(value(p, u"Health"), "\u2013");
    EXPECT_EQ(value(p, u"Temperature"), "\u2013");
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
    const struct {
        std::uint32_t level;
        const char* text;
    } cases[] = {{16, "RAID 0 (striping)"},         {17, "RAID 1 (mirroring)"},
                 {21, "RAID 5 (striping with parity)"}, {22, "RAID 6"},
                 {128, "RAID 10"},                  {1, "(no information)"},
                 {255, "(no information)"}};
    for (const auto& c : cases) {
        array_stack a(2);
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

TEST(DrivePage, ArraysWithAndWithoutNames) {
    array_stack named(2);
    named.entry.array->label = "Backup ";
    EXPECT_EQ(value(named.page(), u"Serial number / Label"), "ARR1 / Backup");
    array_stack unnamed(2);
    const detail_page p = unnamed.page();
    EXPECT_EQ(value(p, u"Serial number"), "ARR1");
    EXPECT_FALSE(has(p, u"Serial number / Label"));
}

TEST(DrivePage, ArrayStatusHighlightAndProgress) {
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
        EXPECT_EQ(to_utf8(r.cells[1]), "OK  /  35 \u00B0C  \u00B7  38 \u00B0C");
        EXPECT_FALSE(r.badge);
        EXPECT_TRUE(r.clickable);
        const auto rows = children(p, find(p, u"Physical drives"));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(cells(rows[0]),
                  (std::vector<std::string>{"Serial", "Status in array", "SMART health", "Temperature"}));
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
        EXPECT_EQ(children(p, find(p, u"Physical drives"))[2].row_colour, warn);
    }
    {
        array_stack a(2); // one known, one unknown; critical at 50
        a.set_temperature(1, 50);
        const detail_page p = a.page(s);
        const right_row& r = p.rows[find(p, u"Physical drives")];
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
    array_stack a(3);
    a.member(0).status = 2; // failed, cool
    a.set_temperature(0, 30);
    a.member(1).has_smart = true; // failing by SMART, warm
    a.member(1).smart.health = 3;
    a.set_temperature(1, 44);
    a.set_temperature(2, 44); // sound, warm
    const detail_page p = a.page();
    const auto rows = children(p, find(p, u"Physical drives"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].row_colour, crit);
    EXPECT_EQ(rows[2].row_colour, crit);
    EXPECT_EQ(to_utf8(rows[2].cells[2]), "Failing");
    EXPECT_EQ(rows[3].row_colour, warn);
    EXPECT_EQ(value(p, u"Physical drives"), "Not OK");
    EXPECT_EQ(p.rows[find(p, u"Physical drives")].badge, crit);
}

// ---- temperatures ---------------------------------------------------------------------------

TEST(DrivePage, TemperatureInEveryUnit) {
    const char* expected[] = {"35 \u00B0C", "95 \u00B0F",  "308 K",        "555 \u00B0R",
                              "98 \u00B0De", "12 \u00B0N", "28 \u00B0R\u00E9", "26 \u00B0R\u00F8"};
    for (std::uint32_t unit = 1; unit <= 8; ++unit) {
        one_drive t;
        t.d.smart_sources = 1;
        t.d.smart = smart_of({{5, true, 100, 0, 10}, {9, false, 100, 100}, {12, false, 100, 7},
                              {194, false, 35, 35}});
        page_settings s;
        s.temperature_unit = unit;
        EXPECT_EQ(value(t.page(s), u"Temperature"), expected[unit - 1]) << unit;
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
        {0, 0x00, "OK", "\u2013", std::nullopt, {}}, // 0 K is no reading, not 239 degrees
        {308, 0x01, "Not OK", "35 \u00B0C", std::nullopt,
         {"Available spare space is below the threshold"}},
        {308, 0x1C, "Not OK", "35 \u00B0C", std::nullopt,
         {"Degreded NVM subsystem reliabilty due to internal or media errors",
          "Media has been placed in read-only mode", "Volatile memory backup device failure"}},
        {308, 0xA0, "Not OK", "35 \u00B0C", std::nullopt, {"[Unrecognized warning - 0xA0]"}},
    };
    for (const auto& c : cases) {
        one_drive t;
        t.d.has_nvme_smart = true;
        t.d.nvme_smart[0] = c.warnings;
        t.d.nvme_smart[1] = static_cast<std::uint8_t>(c.kelvin);
        t.d.nvme_smart[2] = static_cast<std::uint8_t>(c.kelvin >> 8);
        const detail_page p = t.page();
        const std::size_t health = find(p, u"Health");
        EXPECT_EQ(value(p, u"Health"), c.health) << c.kelvin << " " << int{c.warnings};
        EXPECT_EQ(p.rows[health].badge, c.warning_rows.empty() ? std::nullopt
                                                               : std::optional<page_colour>(crit));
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
    std::uint8_t* p8 = t.d.nvme_smart.data();
    p8[3] = 100;
    p8[4] = 10;
    p8[5] = 3;
    p8[32] = 2;   // data units read
    p8[96] = 1;   // controller busy: 1 minute
    p8[112] = 0xE8; // power cycles 1000
    p8[113] = 0x03;
    p8[192] = 1;  // warning temperature: 1 minute
    for (int i = 0; i < 16; ++i)
        p8[160 + i] = 0xFF; // media errors: beyond 64 bits
    const detail_page p = t.page();
    const std::size_t head = find(p, u"NVMe health data");
    EXPECT_EQ(value(p, u"NVMe health data"), "15 attributes");
    EXPECT_EQ(p.rows[head].section, 3);
    EXPECT_EQ(children(p, head).size(), 15u);
    EXPECT_EQ(value(p, u"Available spare space"), "100%");
    EXPECT_EQ(value(p, u"Lifetime used"), "3%");
    EXPECT_EQ(value(p, u"Lifetime data read"), "1000.00 KB    (1,024,000 bytes)");
    EXPECT_EQ(value(p, u"Lifetime data written"), "0.00 bytes    (0 bytes)");
    EXPECT_EQ(value(p, u"Controller busy time"), "1 minute");
    EXPECT_EQ(value(p, u"Power cycle count"), "1,000");
    EXPECT_EQ(value(p, u"Media errors"), "ffffffffffffffffffffffffffffffff (raw)");
    EXPECT_EQ(value(p, u"Warning temperature time"), "1 minute");
    EXPECT_EQ(value(p, u"Critical temperature time"), "\u2013");
}

// ---- SMART table ----------------------------------------------------------------------------

TEST(DrivePage, SmartTableCellsHighlightsAndCriticalCount) {
    one_drive t;
    t.d.smart_sources = 1;
    t.d.smart = smart_of({{5, true, 5, 12, 10},     // pre-fail below its threshold: Not OK
                          {9, false, 100, 1234},   // no threshold entry
                          {194, false, 45, 0x2D},  // warm
                          {250, false, 100, 3, 0}, // undocumented in this class? see below
                          {253, false, 100, 0xABC}}); // no entry anywhere
    const detail_page p = t.page();
    const std::size_t head = find(p, u"SMART data");
    EXPECT_EQ(value(p, u"SMART data"), "5 attributes  \u00B7  1 critical");
    EXPECT_EQ(p.rows[head].badge, crit);
    const auto rows = children(p, head);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(cells(rows[0]),
              (std::vector<std::string>{"ID", "Hex", "Critical", "Description", "Raw / Interpreted",
                                        "Value", "Threshold", "Status", "Interpretation table"}));
    EXPECT_EQ(rows[0].columns, right_columns::smart_table);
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
    EXPECT_EQ(rows[1].alt_cell, 4);
    ASSERT_EQ(rows[1].alternatives.size(), 2u);
    EXPECT_EQ(to_utf8(rows[1].alternatives[1]), "00000000000C");

    const auto r9 = cells(rows[2]);
    EXPECT_EQ(r9[2], "");
    EXPECT_EQ(r9[6], "\u2013");
    EXPECT_EQ(r9[7], "\u2013"); // not pre-fail
    EXPECT_EQ(rows[3].row_colour, warn); // 45 degrees in the raw value's low byte

    const auto r253 = cells(rows[5]);
    EXPECT_EQ(r253[3], "[ Unknown ]");
    EXPECT_EQ(r253[4], "000000000ABC"); // no interpretation: raw text, dim, not clickable
    EXPECT_EQ(r253[8], "\u2013");
    EXPECT_EQ(rows[5].dim, (1u << 3) | (1u << 4));
    EXPECT_EQ(rows[5].alt_cell, 0);
}

TEST(DrivePage, SmartSizeAttributeCyclesThroughALargerUnit) {
    one_drive t;
    t.d.vendor = "";
    t.d.product = "KINGSTON SA400S37240G";
    t.d.smart_sources = 1;
    t.d.smart = smart_of({{233, false, 100, 2048}, {241, false, 100, 1000}});
    const detail_page p = t.page();
    const auto rows = children(p, find(p, u"SMART data"));
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(to_utf8(rows[1].cells[3]), "Lifetime flash writes") << "Kingston table";
    std::vector<std::string> alt;
    for (const auto& a : rows[1].alternatives)
        alt.push_back(to_utf8(a));
    EXPECT_EQ(alt, (std::vector<std::string>{"2,048 GB", "2.00 TB", "000000000800"}));
    // 1000 GiB is not above 1023: no size form.
    EXPECT_EQ(rows[2].alternatives.size(), 2u);
}

// ---- partitions and volumes -----------------------------------------------------------------

// A drive with partitions; volumes attached through cross-references as assembly makes them.
struct partitioned : one_drive {
    void add_partition(std::int32_t number, std::uint64_t offset, std::uint64_t length) {
        partition_record& r = d.partitions.emplace_back();
        r.number = number;
        r.offset = offset;
        r.length = length;
    }
    // Volume `v` occupies [offset, offset+length) of partition `par`.
    void add_extent(std::size_t par, std::uint64_t offset, std::uint64_t length, std::uint32_t v) {
        partition_extent e;
        e.offset = offset;
        e.length = length;
        if (v != none32) {
            e.vcx = static_cast<std::uint32_t>(stack.vcxs.size());
            vcx x;
            x.dev = 0;
            x.par = static_cast<std::uint32_t>(par);
            x.vol = v;
            stack.vcxs.push_back(x);
            stack.vols[v].extents.push_back({0, length, offset, e.vcx, 0, 0});
        }
        d.partitions[par].extents.push_back(e);
    }
    volume_record& add_volume(std::uint32_t serial, std::vector<std::u16string> mounts) {
        volume_record& v = stack.vols.emplace_back();
        v.serial = serial;
        v.mount_points = std::move(mounts);
        v.length = 1ull << 30;
        v.total_free = 1ull << 29;
        v.fs_name = u"ext4";
        v.label = u"data";
        v.dos_device = u"\\Device\\HarddiskVolume" + u16(std::to_string(stack.vols.size()));
        return v;
    }
};

TEST(DrivePage, GptTableWithNamesAndSpace) {
    partitioned t;
    t.d.partition_style = 2;
    const struct {
        const char* name;
        const char* shown;
    } names[] = {{"Basic data partition", "Basic data"},
                 {"EFI system PARTITION", "EFI system"},
                 {"partition", "\u2013"},
                 {"", "\u2013"},
                 {"Linux swap", "Linux swap"}};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        t.add_partition(static_cast<int>(i + 1), 1048576 * (i + 1), 1048576);
        t.d.partitions.back().gpt_name = u16(names[i].name);
        t.d.partitions.back().gpt_id = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 0xFF}};
    }
    t.add_partition(-1, 1234567890123ull, 4096);
    const detail_page p = t.page();
    EXPECT_EQ(value(p, u"Partitioning type"), "GPT / GUID partition table");
    const std::size_t table = find(p, u"Partition table");
    EXPECT_EQ(value(p, u"Partition table"), "6 entries");
    const auto rows = children(p, table);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(cells(rows[0]), (std::vector<std::string>{"Partition", "Start", "Size", "Volume",
                                                        "Description", "GUID"}));
    EXPECT_EQ(rows[0].own_flags_mask, 0x3Fu);
    for (std::size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(to_utf8(rows[i + 1].cells[4]), names[i].shown) << names[i].name;
    EXPECT_EQ(cells(rows[1]),
              (std::vector<std::string>{"Partition 1", "1,048,576", "1.00 MB", "\u2013", "Basic data",
                                        "01234567-89AB-CDEF-0102-0304050607FF"}));
    EXPECT_EQ(cells(rows[6]), (std::vector<std::string>{"[ Space ]", "1,234,567,890,123",
                                                        "4.00 KB", "\u2013", "\u2013", "\u2013"}));
    EXPECT_EQ(rows[1].columns, right_columns::gpt_partition_table);
}

TEST(DrivePage, MbrTableWithExtentsAndVolumes) {
    partitioned t;
    t.d.partition_style = 1;
    t.add_volume(0x1234ABCD, {u"C:\\"});
    t.add_volume(0x0000FFFF, {u"/home", u"/srv"});
    volume_record& spanned = t.add_volume(0xDEADBEEF, {});
    spanned.has_vds = true;
    spanned.vds.type = 11;
    t.add_partition(1, 1048576, 1ull << 30);
    t.d.partitions[0].mbr_type = 7;
    t.add_extent(0, 1048576, 1ull << 30, 0); // whole partition: no extent rows
    t.add_partition(2, (1ull << 30) + 1048576, 3ull << 20);
    t.d.partitions[1].mbr_type = 0x83;
    t.add_extent(1, (1ull << 30) + 1048576, 1ull << 20, 1);
    t.add_extent(1, (1ull << 30) + 2 * 1048576, 1ull << 20, none32);
    t.add_extent(1, (1ull << 30) + 3 * 1048576, 1ull << 20, 2);
    t.add_partition(3, 1ull << 32, 1ull << 20);
    t.d.partitions[2].mbr_type = 66;
    t.add_extent(2, 1ull << 32, 1ull << 20, 2); // the spanned volume's second extent
    const detail_page p = t.page();

    const auto rows = children(p, find(p, u"Partition table"));
    std::vector<std::vector<std::string>> got;
    for (const auto& r : rows)
        got.push_back(cells(r));
    const std::vector<std::vector<std::string>> want{
        {"Partition", "Start", "Size", "Volume", "Type"},
        {"Partition 1", "1,048,576", "1.00 GB", "1234-ABCD", "NTFS or exFAT"},
        {"Partition 2", "1,074,790,400", "3.00 MB", "\u2013", "0x83\n"},
        {"   Chunk 1", "1,074,790,400", "1.00 MB", "0000-FFFF", ""},
        {"   [ Free space ]", "1,075,838,976", "1.00 MB", "\u2013", ""},
        {"   Chunk 2", "1,076,887,552", "1.00 MB", "DEAD-BEEF", "Spanned volume, 2 extents"},
        {"Partition 3", "4,294,967,296", "1.00 MB", "DEAD-BEEF", "LDM"},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(rows[3].columns, right_columns::partition_table_copy);

    EXPECT_EQ(value(p, u"Drive letters"), "C:");
    const auto letters = children(p, find(p, u"Drive letters"));
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(cells(letters[1]),
              (std::vector<std::string>{"C:\\", "1234-ABCD", "1.00 GB", "512.00 MB", "ext4", "data"}));
    EXPECT_EQ(value(p, u"Folder mounts"), "2");
    const auto folders = children(p, find(p, u"Folder mounts"));
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(to_utf8(folders[0].cells[0]), "Path");
    EXPECT_EQ(to_utf8(folders[1].cells[0]), "/home");
    // The spanned volume lies in two partitions of this drive and is one unmounted volume.
    EXPECT_EQ(value(p, u"Unmounted volumes"), "1");
    const auto unmounted = children(p, find(p, u"Unmounted volumes"));
    ASSERT_EQ(unmounted.size(), 2u);
    EXPECT_EQ(to_utf8(unmounted[1].cells[0]), "HarddiskVolume3");
}

TEST(DrivePage, NoVolumesAndOtherPartitionStyles) {
    const struct {
        std::uint32_t style;
        const char* text;
    } cases[] = {{0, "?"}, {1, "MBR / Master Boot Record"}, {3, "Raw, unpartitioned disk"}, {9, "?"}};
    for (const auto& c : cases) {
        partitioned t;
        t.d.partition_style = c.style;
        if (c.style == 1)
            t.add_partition(1, 512, 512);
        const detail_page p = t.page();
        EXPECT_EQ(value(p, u"Partitioning type"), c.text);
        EXPECT_EQ(value(p, u"Partition table"), c.style == 1 ? "1 entry" : "0 entries");
        EXPECT_EQ(value(p, u"Drive letters"), "\u2013");
        EXPECT_EQ(value(p, u"Folder mounts"), "\u2013");
        EXPECT_EQ(value(p, u"Unmounted volumes"), "\u2013");
    }
}

// ---- USB ------------------------------------------------------------------------------------

TEST(DrivePage, UsbSpeeds) {
    const struct {
        std::uint32_t max, now;
        std::vector<std::string> rows; // Device type, Current mode, its aka, speed, aka, perf
        bool warned;
    } cases[] = {
        {8, 4, {"USB 3.0", "USB 2.0", "\u2013", "480 Mbps", "High Speed",
                "30-42 MB/s reading, 25-30 MB/s writing"}, true},
        {8, 8, {"USB 3.0", "USB 3.0", "USB 3.1 Gen 1", "5 Gbps", "SuperSpeed",
                "90-110 MB/s reading, 70-90 MB/s writing"}, false},
        {16, 16, {"USB 3.1", "USB 3.1", "USB 3.1 Gen 2", "10 Gbps", "SuperSpeed 10Gbit", "\u2013"},
         false},
        {4, 1, {"USB 2.0", "USB 1.1", "\u2013", "1.5 Mbps", "Low Speed", "\u2013"}, true},
        {2, 2, {"USB 1.1", "USB 1.1", "\u2013", "12 Mbps", "Full Speed", "\u2013"}, false},
        {0, 4, {"\u2013", "USB 2.0", "\u2013", "480 Mbps", "High Speed",
                "30-42 MB/s reading, 25-30 MB/s writing"}, false},
        {5, 3, {"\u2013", "\u2013", "\u2013", "\u2013", "\u2013", "\u2013"}, false},
    };
    for (const auto& c : cases) {
        one_drive t;
        t.d.adapter_bus_type = 7;
        t.d.usb.max_speed = c.max;
        t.d.usb.current_speed = c.now;
        const detail_page p = t.page();
        EXPECT_EQ(titles(p).back(), "USB connection");
        const std::size_t usb = find(p, u"USB connection");
        std::vector<std::string> got;
        for (const right_row& r : children(p, usb))
            got.push_back(to_utf8(r.cells[1]));
        EXPECT_EQ(got, c.rows) << c.max << "/" << c.now;
        const std::size_t mode = find(p, u"Current mode");
        EXPECT_EQ(p.rows[mode].badge.has_value(), c.warned) << c.max << "/" << c.now;
        EXPECT_EQ(p.rows[mode].section, 10);
        EXPECT_EQ(p.rows[find(p, u"Signaling speed")].section, 11);
    }
}

// ---- IDENTIFY -------------------------------------------------------------------------------

TEST(DrivePage, DriveInformationFromIdentify) {
    one_drive t;
    t.d.identify_sources = 1;
    put_ata_string(t.d.identify, 20, 20, "WD-12345");
    put_ata_string(t.d.identify, 54, 40, "WDC WD10EZEX-00BN5A0");
    t.d.identify[216] = 0x00; // word 108..111: the world wide name
    t.d.identify[217] = 0x50;
    t.d.has_geometry = true;
    t.d.cylinders = 121601;
    t.d.tracks_per_cylinder = 255;
    t.d.sectors_per_track = 63;
    t.d.bytes_per_sector = 512;
    t.d.smart_sources = 1;
    t.d.smart = smart_of({{9, false, 100, 1234}, {12, false, 100, 56}});
    device_entry e = t.entry();
    raid_drive_record phy;
    phy.link_rate = 2;
    e.raid_phy.push_back(&phy);
    detail_page p;
    build_device_entry_page(t.stack, e, {}, p);
    EXPECT_EQ(value(p, u"Serial number / WWN"), "WD-12345 / 5000000000000000");
    EXPECT_EQ(titles(p).back(), "Drive information");
    EXPECT_EQ(value(p, u"Power-on hours"), "1234");
    EXPECT_EQ(value(p, u"Power-on count"), "56");
    // IDENTIFY names no rate: the controller's is shown.
    EXPECT_EQ(value(p, u"SATA signaling rate"), "3.0 Gbps");
    EXPECT_EQ(p.rows[find(p, u"SATA signaling rate")].section, 28);
    EXPECT_EQ(p.rows[find(p, u"Physical info")].section, 29);
    const std::size_t features = find(p, u"Supported features");
    EXPECT_EQ(p.rows[features].section, 13);
    const auto rows = children(p, features);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(cells(rows[0]), (std::vector<std::string>{"Feature", "Status", "Description"}));
    EXPECT_EQ(rows[1].columns, right_columns::feature_table);
    EXPECT_EQ(value(p, u"Logical geometry"),
              "121601 cylinders \u00D7 255 tracks \u00D7 63 sectors \u00D7 512 bytes");
}

// ---- member drive page ----------------------------------------------------------------------

TEST(MemberDrivePage, LocationHealthAndControllerAttributes) {
    array_stack a(2);
    raid_drive_record& m = a.member(1);
    m.address = "1I:1:2";
    m.status = 4; // offline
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
    EXPECT_EQ(value(p, u"Location"), "Drive 2 on Intel Rapid Storage Technology");
    EXPECT_EQ(p.rows[find(p, u"Location")].section, 14);
    EXPECT_EQ(value(p, u"Address"), "1I:1:2");
    EXPECT_EQ(value(p, u"Capacity"), "1 TB");
    EXPECT_EQ(value(p, u"Serial number / WWN"), "M2 / 5001020304050607");
    EXPECT_EQ(value(p, u"Health"), "Offline");
    EXPECT_EQ(p.rows[find(p, u"Health")].badge, crit);
    EXPECT_EQ(value(p, u"Temperature"), "51 \u00B0C");
    EXPECT_EQ(p.rows[find(p, u"Temperature")].badge, crit);
    EXPECT_TRUE(p.rows[find(p, u"Temperature")].clickable);
    const std::size_t smart = find(p, u"SMART");
    EXPECT_EQ(value(p, u"SMART"), "Supported");
    EXPECT_EQ(p.rows[smart].section, 15);
    const auto oem = children(p, smart);
    ASSERT_EQ(oem.size(), 3u);
    EXPECT_EQ(cells(oem[0]), (std::vector<std::string>{"OEM health data", "Value"}));
    EXPECT_EQ(cells(oem[1]), (std::vector<std::string>{"Reallocated sectors", "3"}));
    EXPECT_EQ(cells(oem[2]), (std::vector<std::string>{"Bus faults", "\u2013"}));
    EXPECT_EQ(value(p, u"Power-on count"), "\u2013");
    EXPECT_EQ(value(p, u"Power-on hours"), "10");
    EXPECT_EQ(value(p, u"Rotational speed"), "7200 RPM");
}

TEST(MemberDrivePage, SmartRowFromControllerFlags) {
    const struct {
        std::vector<oem_attribute> attributes;
        const char* text;
        std::size_t rows_under;
    } cases[] = {
        {{}, "\u2013", 0},
        {{{9, "", 1, 0, ""}, {11, "Bus faults", 1, 1, ""}}, "Supported, but disabled", 0},
        {{{9, "", 1, 1, ""}, {11, "Bus faults", 1, 1, ""}},
         "Enabled, but the attributes are reported in a non-standard way", 2},
        {{{9, "", 1, 1, ""}, {10, "", 1, 1, ""}},
         "Enabled, but the attributes are reported in a non-standard way", 0},
        {{{9, "", 1, 1, ""}, {10, "", 1, 0, ""}}, "Supported", 0},
    };
    for (const auto& c : cases) {
        array_stack a(1);
        a.member(0).oem_attributes = c.attributes;
        const detail_page p = a.member_page(0);
        EXPECT_EQ(value(p, u"SMART"), c.text);
        EXPECT_EQ(children(p, find(p, u"SMART")).size(), c.rows_under) << c.text;
    }
}

TEST(MemberDrivePage, FailingBySmartAndItsTable) {
    array_stack a(1);
    raid_drive_record& m = a.member(0);
    m.has_smart = true;
    m.smart = smart_of({{5, true, 100, 0, 10}, {194, false, 100, 0x2A}}, 3);
    const detail_page p = a.member_page(0);
    EXPECT_EQ(value(p, u"Health"), "Failing");
    EXPECT_EQ(p.rows[find(p, u"Health")].badge, crit);
    EXPECT_EQ(value(p, u"Temperature"), "42 \u00B0C");
    EXPECT_EQ(p.rows[find(p, u"Temperature")].badge, warn);
    EXPECT_EQ(value(p, u"SMART data"), "2 attributes");
    EXPECT_FALSE(has(p, u"SMART"));
    EXPECT_FALSE(has(p, u"Drive information")); // neither IDENTIFY nor controller attributes
}

// ---- odd input ------------------------------------------------------------------------------

TEST(DrivePage, OddValuesBuildAndShowDashes) {
    partitioned t;
    t.d = drive_record{}; // empty texts, all-ones sizes, no IDENTIFY or SMART
    t.d.partition_style = 77;
    t.d.adapter_bus_type = 7;
    t.d.has_geometry = false;
    t.d.identify_sources = 1; // an all-zero IDENTIFY block
    t.d.smart_sources = 1;    // a SMART record of zeros: no attributes
    t.d.predict_status = 9;
    t.add_partition(0, none64, none64);
    t.add_partition(1, 0, 0); // zero-length
    t.d.partitions[0].extents.push_back({5, 5, 12345, 0}); // a cross-reference that names nothing
    t.d.partitions[0].mbr_type = 0xFF;
    const detail_page p = t.page();
    EXPECT_EQ(value(p, u"Device"), "\u2013");
    EXPECT_EQ(value(p, u"Serial number / WWN"), "\u2013 / \u2013"); // a zero name is none
    EXPECT_EQ(value(p, u"Capacity"), "\u2013");
    EXPECT_EQ(value(p, u"Vendor"), "\u2013");
    EXPECT_EQ(value(p, u"Product"), "\u2013");
    EXPECT_EQ(value(p, u"Health"), "\u2013"); // SMART read, health undetermined
    EXPECT_EQ(value(p, u"Temperature"), "\u2013");
    EXPECT_EQ(value(p, u"SMART data"), "\u2013");
    EXPECT_EQ(value(p, u"Logical geometry"), "\u2013");
    const auto rows = children(p, find(p, u"Partition table"));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(cells(rows[1]), (std::vector<std::string>{"Partition 0", "\u2013", "\u2013", "\u2013",
                                                        "0xFF\n"}));
    EXPECT_EQ(cells(rows[3]).at(2), "0.00 bytes");
    for (const right_row& r : p.rows)
        for (const auto& cell : r.cells) {
            const std::string s = to_utf8(cell);
            EXPECT_EQ(s.find("EB"), std::string::npos) << s;
            EXPECT_EQ(s.find("nan"), std::string::npos) << s;
        }

    // A member with nothing known at all, on a controller without a description.
    storage_stack stack;
    raid_drive_record m;
    m.capacity = none64;
    device_entry e{nullptr, nullptr, nullptr, {&m}};
    detail_page mp;
    build_member_drive_page(stack, e, m, {}, mp);
    EXPECT_EQ(value(mp, u"Location"), "Drive 1 on ");
    EXPECT_EQ(value(mp, u"Capacity"), "\u2013");
    EXPECT_EQ(value(mp, u"Serial number"), "\u2013");
    EXPECT_EQ(value(mp, u"Health"), "?");
    EXPECT_EQ(value(mp, u"Temperature"), "\u2013");
    // An entry without a drive of its own has no device entry page.
    detail_page none{{right_row{}}};
    build_device_entry_page(stack, e, {}, none);
    EXPECT_TRUE(none.rows.empty());
}

// ---- every page of the example machines -------------------------------------------------------

std::size_t column_count(right_columns set) {
    switch (set) {
    case right_columns::label_value:
    case right_columns::nested_label_value: return 2;
    case right_columns::smart_table: return 9;
    case right_columns::volume_table: return 6;
    case right_columns::member_table: return 4;
    case right_columns::mbr_partition_table:
    case right_columns::partition_table_copy: return 5;
    case right_columns::gpt_partition_table: return 6;
    case right_columns::feature_table: return 3;
    case right_columns::extent_table: return 4;
    case right_columns::none: return 1;
    }
    return 0;
}

void check_page(const detail_page& p, const std::string& where) {
    ASSERT_FALSE(p.rows.empty()) << where;
    EXPECT_EQ(p.rows[0].level, 1) << where;
    for (const right_row& r : p.rows) {
        const std::string first = r.cells.empty() ? "" : to_utf8(r.cells[0]);
        EXPECT_EQ(r.cells.size(), column_count(r.columns)) << where << ": " << first;
        if (r.alt_cell != 0) {
            ASSERT_LT(static_cast<std::size_t>(r.alt_cell), r.cells.size()) << where;
            ASSERT_FALSE(r.alternatives.empty()) << where;
            EXPECT_EQ(r.alternatives[0], r.cells[r.alt_cell]) << where << ": " << first;
        }
        for (const auto& c : r.cells) {
            const std::string s = to_utf8(c);
            EXPECT_EQ(s.find("16.00 EB"), std::string::npos) << where << ": " << s;
            EXPECT_EQ(s.find("nan"), std::string::npos) << where << ": " << s;
        }
    }
}

// QV_PRINT_PAGES=1 shows each page as it is built, for a person checking the texts.
void print_page(const detail_page& p) {
    if (!std::getenv("QV_PRINT_PAGES"))
        return;
    for (const right_row& r : p.rows) {
        std::string line(static_cast<std::size_t>(r.level * 2), ' ');
        for (const auto& c : r.cells)
            line += to_utf8(c) + " | ";
        if (r.badge)
            line += " [badge]";
        if (r.row_colour)
            line += " [row colour]";
        std::printf("%s\n", line.c_str());
    }
}

TEST(DrivePage, EveryPageOfTheExampleMachines) {
    namespace fs = std::filesystem;
    std::size_t pages = 0, members = 0;
    for (const char* name : {"workstation", "raid-server", "storage-pool", "odd-machine"}) {
        const fs::path file =
            (fs::path(QV_TEST_DATA) / ".." / ".." / "data" / "machines" / (std::string(name) + ".json"))
                .lexically_normal();
        std::unique_ptr<sim_system> sys;
        std::string error;
        ASSERT_TRUE(load_sim_machine(file.string(), sys, error)) << error;
        storage_scan* job = storage_scan::create(*sys);
        job->execute();
        std::unique_ptr<storage_stack> stack = job->take_stack();
        job->release();
        ASSERT_TRUE(stack);
        for (const device_entry& e : stack->items) {
            detail_page p;
            if (e.dev) {
                build_device_entry_page(*stack, e, {}, p);
                check_page(p, name);
                ++pages;
                print_page(p);
            }
            for (const raid_drive_record* m : e.raid_phy) {
                build_member_drive_page(*stack, e, *m, {}, p);
                check_page(p, std::string(name) + " member");
                print_page(p);
                ++members;
            }
        }
    }
    EXPECT_GT(pages, 4u);
    EXPECT_GT(members, 0u);
}

} // namespace
} // namespace qv
