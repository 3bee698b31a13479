/*
 * Builds storage stacks by hand, dumps them into a capturing logger and compares the resulting
 * text exactly. The helpers encode identify, SMART and NVMe health data in their raw byte layouts,
 * so the dump has to decode them as it would a device's answer. Entries in `items` point into the
 * stack's own `devs` and `ctrls`, so those vectors are filled first and must not be resized once
 * pointers are taken. The logger is reference counted, and its holder checks the count after the
 * dump. The last test covers entries that the dump refuses with an assertion.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "storage/storage_stack.h"
#include "tests/test_loggers.h"
#include "tests/test_support.h"

namespace qv {
namespace {

using ::testing::ElementsAre;

// Formats every line it is given (prefix + text) into `lines`.
using test::capture_logger;

// Owns the one reference that a new logger starts with and drops it at the end of the scope.
// Because the count is checked in the destructor, a test needs no check of its own, and a logger
// made per case keeps its lines apart from those of other cases.
struct captured {
    capture_logger* cap = new capture_logger;
    ~captured() {
        EXPECT_EQ(cap->ref_count(), 1); // the dump gave its reference back
        cap->decref();
    }
    // The whole dump as one text.
    std::string text() const {
        std::string out;
        // The captured lines carry their own prefix and newline, so joining them without a
        // separator gives the exact text.
        for (const std::string& line : cap->lines)
            out += line;
        return out;
    }
};

// ATA strings hold two characters per 16-bit word with the first in the high byte, so neighbours
// are swapped: "ST10" is stored as "TS01". `length` must be even, because the loop reads and
// writes whole pairs.
void put_ata_string(block512& block, std::size_t offset, std::size_t length,
                    std::string_view text) {
    std::string padded(text);
    // One resize handles both cases: short text is padded with spaces, as ATA requires, and text
    // longer than the field is cut.
    padded.resize(length, ' ');
    for (std::size_t i = 0; i < length; i += 2) {
        block[offset + i] = static_cast<std::uint8_t>(padded[i + 1]);
        block[offset + i + 1] = static_cast<std::uint8_t>(padded[i]);
    }
}

block512 identify_block(std::string_view model, bool solid_state) {
    block512 b{};
    // The model string occupies 40 bytes from word 27, which is byte 54. Rotation rate is word
    // 217, byte 434. It stays zero, meaning not reported, unless `solid_state` is set, and the
    // dump then prints SSD 0.
    put_ata_string(b, 54, 40, model);
    if (solid_state)
        b[434] = 1; // nominal media rotation rate 1: non-rotating
    return b;
}

// One SMART attribute before encoding. `current` also fills the worst-value byte, and the low 48
// bits of `raw` are what fits into the page.
struct attr {
    std::uint8_t id;
    std::uint16_t flags;
    std::uint8_t current;
    std::uint64_t raw;
};

// Attribute entries in page order, and (id, threshold) entries in page order.
smart_record smart_pages(const std::vector<attr>& attrs,
                         const std::vector<std::pair<std::uint8_t, std::uint8_t>>& thresholds) {
    smart_record r;
    for (std::size_t k = 0; k < attrs.size(); ++k) {
        // A page starts with a two-byte revision, followed by 12-byte entries, so entry 0 begins
        // at byte 2 and entry 1 at byte 14. An ATA page has room for 30 entries, which is the most
        // a list may hold.
        std::uint8_t* e = r.attributes.data() + 2 + 12 * k;
        e[0] = attrs[k].id;
        e[1] = static_cast<std::uint8_t>(attrs[k].flags);
        e[2] = static_cast<std::uint8_t>(attrs[k].flags >> 8);
        e[3] = attrs[k].current;
        e[4] = attrs[k].current;
        // The raw value takes six bytes, lowest first: 0x000E00000017 is stored as 17 00 00 00 0E
        // 00 and dumped as 000e00000017.
        for (int i = 0; i < 6; ++i)
            e[5 + i] = static_cast<std::uint8_t>(attrs[k].raw >> (8 * i));
    }
    for (std::size_t k = 0; k < thresholds.size(); ++k) {
        // Thresholds have their own page with the same 12-byte spacing, the id first and the limit
        // right after it. The dump has to pair the pages by id, since the two lists may differ in
        // order and length.
        r.thresholds[2 + 12 * k] = thresholds[k].first;
        r.thresholds[3 + 12 * k] = thresholds[k].second;
    }
    return r;
}

// Stores the lowest byte first: 310 is 0x0136, so two bytes at offset 1 become 36 01. `bytes` may
// be at most 8, since a larger shift of a 64-bit value is undefined.
void put_le(block512& b, std::size_t offset, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(storage_stack_dump, empty_stack_writes_the_heading_only) {
    storage_stack s;
    captured log;
    s.dump(log.cap);
    EXPECT_THAT(log.cap->lines, ElementsAre("2 Storage stack:\n"));
}

TEST(storage_stack_dump, small_complete_stack) {
    storage_stack s;

    // 1. A hard disk with SMART data: attributes out of id order, one without a threshold
    //    entry, one the database does not know.
    drive_record hdd;
    hdd.device_number = 0;
    hdd.friendly_name = "ST1000DM003-1SB102";
    hdd.vendor = "";
    hdd.product = "ST1000DM003-1SB102";
    hdd.serial = "Z9A1B2C3";
    hdd.disk_size = 1000204886016ull;
    hdd.bus_type = 11;
    hdd.adapter_bus_type = 11;
    hdd.identify_sources = identify_source::ata_pt | identify_source::ctrl;
    hdd.identify = identify_block("ST1000DM003-1SB102", false);
    hdd.smart_sources = identify_source::ata_pt;
    // Given as 194, 9, 5, 253 and expected as 5, 9, 194, 253, which proves the sorting. 194 has no
    // threshold and shows "---", 253 has no known name and shows "?", and the raw 12034 appears in
    // hexadecimal as 2f02.
    hdd.smart = smart_pages({{194, 0x0022, 29, 0x000E00000017ull},
                             {9, 0x0032, 87, 12034},
                             {5, 0x0033, 100, 0},
                             {253, 0x0000, 100, 0xABCDEF012345ull}},
                            {{5, 10}, {9, 0}, {253, 1}});

    // 2. An array: its own SMART data is never shown, only its members'.
    drive_record array_disk;
    array_disk.device_number = 1;
    array_disk.friendly_name = "Logical volume";
    array_disk.vendor = "LSI";
    array_disk.product = "Logical volume";
    array_disk.serial = "";
    array_disk.disk_size = 2000000000000ull;
    array_disk.bus_type = 8;
    array_disk.adapter_bus_type = 8;
    // The expected "Info sources" is still "-", because that line reflects the identify sources,
    // which this drive leaves unset.
    array_disk.smart_sources = identify_source::os;
    array_disk.smart = smart_pages({{9, 0x0032, 100, 1}}, {});

    // 3. An NVMe drive: the health log table.
    drive_record nvme;
    nvme.device_number = 2;
    nvme.friendly_name = "Samsung SSD 970 EVO 1TB";
    nvme.vendor = "NVMe";
    nvme.product = "Samsung SSD 970 EVO 1TB";
    nvme.serial = "S4EWNX0R123456";
    nvme.disk_size = 1000204886016ull;
    nvme.bus_type = 17;
    nvme.adapter_bus_type = 17;
    nvme.identify_sources = identify_source::nvme;
    nvme.has_nvme_smart = true;
    block512& h = nvme.nvme_smart;
    h[0] = 0x04;
    put_le(h, 1, 310, 2);
    h[3] = 100;
    h[4] = 10;
    h[5] = 3;
    // These counters are 16 bytes wide in the health log. Writing the low eight leaves the high
    // half zero, and the dump then prints a decimal number with separators, such as 1,234,567.
    put_le(h, 32, 1234567, 8);
    put_le(h, 48, 7654321, 8);
    put_le(h, 64, 999, 8);
    put_le(h, 80, 1000, 8);
    put_le(h, 96, 42, 8);
    put_le(h, 112, 512, 8);
    put_le(h, 128, 8760, 8);
    put_le(h, 144, 7, 8);
    // The field at 160 runs to byte 175, so its high half starts at 168. A one there and zeros
    // here exceed 64 bits, and the dump falls back to 32 raw hexadecimal digits.
    put_le(h, 160, 0, 8);
    put_le(h, 176, 1, 8);
    put_le(h, 168, 1, 8); // Media_errors: high half non-zero
    put_le(h, 192, 15, 4);
    // 0x10000 does not fit into 16 bits, so a reader that took just two of the four bytes would
    // print 0 instead of 65536.
    put_le(h, 196, 0x10000, 4);

    // 4. A drive with neither SMART nor NVMe data: the eight drive lines only.
    drive_record bare;
    bare.device_number = 3;
    bare.friendly_name = "Generic Card Reader";
    bare.vendor = "Generic";
    bare.product = "Card Reader";
    bare.serial = "000001";
    // disk_size is left alone here, and the dump prints the unset value as 18446744073709551615,
    // the largest 64-bit number.
    bare.bus_type = 7;
    bare.adapter_bus_type = 7;

    // The vector holds copies. Later pointers must refer to these elements and not to the local
    // records.
    s.devs = {hdd, array_disk, nvme, bare};

    controller_record c;
    c.device_id = u"pci\\ven_1000&dev_0097";
    c.description = "LSI SAS3008";
    c.raid_interface = raid_interface_csmi;
    raid_drive_record m1;
    m1.number = 0;
    m1.model = "CT500MX500SSD1";
    m1.serial = "1905E1A2B3C4";
    m1.capacity = 500107862016ull;
    m1.address = "0:0:1";
    m1.has_identify = true;
    m1.identify = identify_block("CT500MX500SSD1", true);
    m1.has_smart = true;
    m1.smart = smart_pages({{3, 0x0000, 100, 0}}, {});
    // The two entries cover both ways of printing. Kind 2 shows its bytes as "0a:ff" and kind 1
    // its number as 123456. An empty name is replaced by one made from the id, "Enumerated <7>".
    m1.oem_attributes = {{7, "", 2, 0, "\x0a\xff"}, {2, "Phy reset problem", 1, 123456, ""}};
    raid_drive_record m2;
    // This member has neither identify nor SMART data, so its block ends at the address line and
    // reports SSD 0.
    m2.number = 1;
    m2.model = "WD2003FZEX";
    m2.serial = "WD-WMC1";
    m2.capacity = 2000398934016ull;
    m2.address = "0:0:2";
    raid_drive_record lone;
    lone.number = 2;
    lone.model = "HUA722020ALA330";
    lone.serial = "V6G0ABCD";
    lone.capacity = 4000787030016ull;
    lone.address = "0:0:5";
    lone.oem_attributes = {{1, "Invalid DWORD count", 1, 0, ""}};
    c.drives = {m1, m2, lone};
    raid_volume_record a;
    a.number = 0;
    a.level = 0x11;
    // The volume refers to its members by drive number, whereas the device entry below refers to
    // them by pointer.
    a.drives = {0, 1};
    c.volumes = {a};
    s.ctrls = {c};

    // Taken after `c` was copied into the stack, so the addresses below belong to the stored
    // controller.
    controller_record& ctrl = s.ctrls[0];
    device_entry e1, e2, e3, e4, e5;
    e1.dev = &s.devs[0];
    e2.dev = &s.devs[1];
    e2.ctrl = &ctrl;
    e2.array = &ctrl.volumes[0];
    // The order of these pointers gives the "Drive  1" and "Drive  2" numbering in the output.
    e2.raid_phy = {&ctrl.drives[0], &ctrl.drives[1]};
    e3.dev = &s.devs[2];
    e4.dev = &s.devs[3];
    // An entry without `dev` is a drive known just through its controller. It is dumped as
    // inaccessible, and its details come from its single member.
    e5.ctrl = &ctrl;
    e5.raid_phy = {&ctrl.drives[2]};
    s.items = {e1, e2, e3, e4, e5};

    captured log;
    s.dump(log.cap);
    // Vendor and model columns show vendor recognition's results; the SMART names and
    // interpretation tables come from the attribute database.
    const std::string expected =
        "2 Storage stack:\n"
        "2  1. Drive\n"
        "2       Description                [ST1000DM003-1SB102]\n"
        "2       Vendor                     [Seagate], org []\n"
        "2       Model                      [ST1000DM003-1SB102], org [ST1000DM003-1SB102]\n"
        "2       Serial                     [Z9A1B2C3]\n"
        "2       Capacity                   1000204886016\n"
        "2       SSD                        0\n"
        "2       Bus types                  11 11\n"
        "2       Info sources               ATA/PT CTRL\n"
        "2       SMART table\n"
        "2        1.    5  100   10  000000000000  0033  |  Common           |  Reallocated sector count\n"
        "2        2.    9   87    0  000000002f02  0032  |  Common           |  Power-on hours\n"
        "2        3.  194   29  ---  000e00000017  0022  |  Common           |  Temperature\n"
        "2        4.  253  100    1  abcdef012345  0000  |  -                |  ?\n"
        "2  2. Array\n"
        "2       Description                [Logical volume]\n"
        "2       Vendor                     [LSI], org [LSI]\n"
        "2       Model                      [Logical volume], org [Logical volume]\n"
        "2       Serial                     []\n"
        "2       Capacity                   2000000000000\n"
        "2       SSD                        0\n"
        "2       Bus types                  8 8\n"
        "2       Info sources               -\n"
        "2       Mode                       RAID 0x11\n"
        "2       Drive  1\n"
        "2         Vendor                   [Crucial]\n"
        "2         Model                    [CT500MX500SSD1], org [CT500MX500SSD1]\n"
        "2         Serial                   [1905E1A2B3C4]\n"
        "2         Capacity                 500107862016\n"
        "2         SSD                      1\n"
        "2         Address                  0:0:1\n"
        "2         SMART table\n"
        "2          1.    3  100  ---  000000000000  0000  |  Common           |  - undocumented -\n"
        "2         OEM attributes           2 entries\n"
        "2          1. Enumerated <7>                     0a:ff\n"
        "2          2. Phy reset problem                  123456\n"
        "2       Drive  2\n"
        "2         Vendor                   [Western Digital]\n"
        "2         Model                    [WD2003FZEX], org [WD2003FZEX]\n"
        "2         Serial                   [WD-WMC1]\n"
        "2         Capacity                 2000398934016\n"
        "2         SSD                      0\n"
        "2         Address                  0:0:2\n"
        "2  3. Drive\n"
        "2       Description                [Samsung SSD 970 EVO 1TB]\n"
        "2       Vendor                     [Samsung], org [NVMe]\n"
        "2       Model                      [SSD 970 EVO 1TB], org [Samsung SSD 970 EVO 1TB]\n"
        "2       Serial                     [S4EWNX0R123456]\n"
        "2       Capacity                   1000204886016\n"
        "2       SSD                        1\n"
        "2       Bus types                  17 17\n"
        "2       Info sources               NVME\n"
        "2       SMART table (NVMe):\n"
        "2        * Critical_warning        0x04\n"
        "2        * Temperature             310 K\n"
        "2        * Spare_available         100 %\n"
        "2        * Spare_threshold         10 %\n"
        "2        * Lifetime_used           3\n"
        "2        * Lifetime_data_read      1,234,567 x 512,000 bytes\n"
        "2        * Lifetime_data_written   7,654,321 x 512,000 bytes\n"
        "2        * Total_read_commmands    999\n"
        "2        * Total_write_commands    1,000\n"
        "2        * Controller_busy_time    42 (min)\n"
        "2        * Power_cycle_count       512\n"
        "2        * Power_on_hours          8,760\n"
        "2        * Unsafe_shutdowns        7\n"
        "2        * Media_errors            00000000000000010000000000000000 (raw)\n"
        "2        * Total_error_log_count   1\n"
        "2        * Warn_temperature_time   15 (min)\n"
        "2        * Crit_temperature_time   65536 (min)\n"
        "2  4. Drive\n"
        "2       Description                [Generic Card Reader]\n"
        "2       Vendor                     [], org [Generic]\n"
        "2       Model                      [Card Reader], org [Card Reader]\n"
        "2       Serial                     [000001]\n"
        "2       Capacity                   18446744073709551615\n"
        "2       SSD                        0\n"
        "2       Bus types                  7 7\n"
        "2       Info sources               -\n"
        "2  5. Drive (inaccessible)\n"
        "2       Controller                 LSI SAS3008\n"
        "2       Vendor                     [HGST]\n"
        "2       Model                      [HUA722020ALA330], org [HUA722020ALA330]\n"
        "2       Serial                     [V6G0ABCD]\n"
        "2       Capacity                   4000787030016\n"
        "2       SSD                        0\n"
        "2       Address                    0:0:5\n"
        "2       OEM attributes             1 entries\n"
        "2        1. Invalid DWORD count                0\n";
    EXPECT_EQ(log.text(), expected);
}

// An entry without a drive is valid just with a controller and exactly one member. The three cases
// break one half of that condition at a time, so neither half can be dropped unnoticed.
TEST(storage_stack_dump, entry_without_drive_needs_a_controller_and_one_member) {
    storage_stack s;
    controller_record c;
    // Two drives are needed so that the two-member case has real records to point to.
    c.drives.resize(2);
    s.ctrls = {c};
    const struct {
        const char* name;
        bool with_ctrl;
        std::size_t members;
    } cases[] = {{"no controller", false, 1}, {"no member", true, 0}, {"two members", true, 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        device_entry e;
        if (k.with_ctrl)
            e.ctrl = &s.ctrls[0];
        for (std::size_t i = 0; i < k.members; ++i)
            e.raid_phy.push_back(&s.ctrls[0].drives[i]);
        s.items = {e};
        captured log;
        // The assertion text is compared in full, so it must change along with the condition in
        // the dump. When the round ends, `captured` also checks that the interrupted dump did not
        // keep its logger reference.
        EXPECT_EQ(test::failed_assertion([&] { s.dump(log.cap); }),
                  "si.ctrl && (si.raid_phy.size() == 1)");
    }
}

} // namespace
} // namespace qv
