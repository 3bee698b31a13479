// The drive page's tables and odd input: partitions and volumes, USB speeds, the IDENTIFY rows,
// values that are missing or nonsense, and every page of the example machines built without a
// fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pages/drive_page.h"
#include "platform/sim/sim_system.h"
#include "platform/wstring_wtf.h"
#include "scan/storage_scan.h"
#include "storage/storage_stack.h"
#include "tests/pages/drive_page_fixtures.h"

namespace qv {
namespace {

using namespace drive_page_test;

// Checks the drive page's tables cell by cell against stacks changed by hand, then checks general
// rules on pages from simulated machines. The hand-built tests set up partitions, volumes, USB
// speeds or IDENTIFY bytes, build the page once per case and compare the exact text, so a change
// of wording or column order shows up here. The last test loads machine files, runs a storage scan
// on each, takes the resulting stack and passes its device and member pages through check_page,
// which relies on column_count for the expected width of a row.
TEST(DrivePage, GptTableWithNamesAndSpace) {
    partitioned t;
    t.d.partition_style = 2;
    // The word "partition" at the end of a GPT name is dropped whatever its case, so "EFI system
    // PARTITION" reads "EFI system". A name that is nothing but that word leaves no text and shows
    // the dash, as an empty name does.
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
        // The last eight bytes are printed as two and six: 01 02, then 03 to 07 and FF, giving
        // 0102-0304050607FF.
        t.d.partitions.back().gpt_id = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 0xFF}};
    }
    // A number of -1 marks a stretch that is no partition. It is listed as "[ Space ]" and still
    // counts as an entry, which makes six with the five named ones.
    t.add_partition(-1, 1234567890123ull, 4096);
    const detail_page p = t.page();
    EXPECT_EQ(value(p, u"Partitioning type"), "GPT / GUID partition table");
    const std::size_t table = find(p, u"Partition table");
    EXPECT_EQ(value(p, u"Partition table"), "6 entries");
    const auto rows = children(p, table);
    // Six entries and the heading row.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(cells(rows[0]), (std::vector<std::string>{"Partition", "Start", "Size", "Volume",
                                                        "Description", "GUID"}));
    // 0x3F has six bits set, one for each column of the GPT heading.
    EXPECT_EQ(rows[0].own_flags_mask, 0x3Fu);
    for (std::size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(to_utf8(rows[i + 1].cells[4]), names[i].shown) << names[i].name;
    EXPECT_EQ(cells(rows[1]),
              (std::vector<std::string>{"Partition 1", "1,048,576", "1.00 MB", "\u2013",
                                        "Basic data", "01234567-89AB-CDEF-0102-0304050607FF"}));
    EXPECT_EQ(cells(rows[6]), (std::vector<std::string>{"[ Space ]", "1,234,567,890,123", "4.00 KB",
                                                        "\u2013", "\u2013", "\u2013"}));
    EXPECT_EQ(rows[1].columns, right_columns::gpt_partition_table);
}

TEST(DrivePage, MbrTableWithExtentsAndVolumes) {
    partitioned t;
    t.d.partition_style = 1;
    // Volumes are referred to by index below: C: is 0, the folder-mounted volume is 1 and the
    // spanned one is 2. They must be added before the extents that name them.
    t.add_volume(0x1234ABCD, {u"C:\\"});
    t.add_volume(0x0000FFFF, {u"/home", u"/srv"});
    volume_record& spanned = t.add_volume(0xDEADBEEF, {});
    spanned.has_vds = true;
    spanned.vds.type = 11;
    t.add_partition(1, 1048576, 1ull << 30);
    t.d.partitions[0].mbr_type = 7;
    t.add_extent(0, 1048576, 1ull << 30, 0); // whole partition: no extent rows
    // Starts at 1 GiB + 1 MiB, which is 1,074,790,400, directly after partition 1. Its three
    // extents of 1 MiB fill it exactly.
    t.add_partition(2, (1ull << 30) + 1048576, 3ull << 20);
    t.d.partitions[1].mbr_type = 0x83;
    t.add_extent(1, (1ull << 30) + 1048576, 1ull << 20, 1);
    // none32 means no volume, so this middle extent gets no cross-reference and is shown as free
    // space.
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
    // A partition filled by one volume shows that volume's serial in its own row. Partition 2 is
    // split, so its own Volume cell is a dash and the serials move to the chunk rows. Free space
    // takes no chunk number, which is why the third extent is Chunk 2.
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

    // The summary drops the backslash that the table row below it keeps.
    EXPECT_EQ(value(p, u"Drive letters"), "C:");
    const auto letters = children(p, find(p, u"Drive letters"));
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(cells(letters[1]), (std::vector<std::string>{"C:\\", "1234-ABCD", "1.00 GB",
                                                           "512.00 MB", "ext4", "data"}));
    // Counts mount points, not volumes: /home and /srv belong to the same volume.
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

TEST(DrivePage, LockedVolumeHasNoSerial) {
    partitioned t;
    t.d.partition_style = 1;
    volume_record& v = t.add_volume(0, {u"/mnt/secret"});
    v.has_info = false; // locked: nothing could be read
    v.fs_name.clear();
    // none64 stands for an unknown size, so both the size and the free space must come out as
    // dashes.
    v.length = v.total_free = none64;
    t.add_partition(1, 1048576, 1ull << 20);
    t.add_extent(0, 1048576, 1ull << 20, 0);
    const detail_page p = t.page();
    // The label survives because the fixture set it and the test leaves it alone. The other cells
    // have no known value.
    EXPECT_EQ(
        cells(children(p, find(p, u"Folder mounts"))[1]),
        (std::vector<std::string>{"/mnt/secret", "\u2013", "\u2013", "\u2013", "\u2013", "data"}));
    // The serial field holds 0 here, and printing it would look like a real serial, 0000-0000. The
    // dash shows that the page does not take the number at face value.
    EXPECT_EQ(to_utf8(children(p, find(p, u"Partition table"))[1].cells[3]), "\u2013");
}

TEST(DrivePage, NoVolumesAndOtherPartitionStyles) {
    const struct {
        std::uint32_t style;
        const char* text;
    } cases[] = {
        {0, "?"}, {1, "MBR / Master Boot Record"}, {3, "Raw, unpartitioned disk"}, {9, "?"}};
    for (const auto& c : cases) {
        partitioned t;
        t.d.partition_style = c.style;
        // One partition for the MBR case covers the singular "1 entry"; the other styles have none
        // and cover "0 entries".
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
    // Speeds are single bits: 1 and 2 are the two USB 1.1 speeds, 4 is USB 2.0, 8 is USB 3.0 and
    // 16 is USB 3.1. Values such as 5 or 3 combine bits, match no speed and turn the rows into
    // dashes.
    const struct {
        std::uint32_t max, now;
        std::vector<std::string> rows; // Device type, Current mode, its aka, speed, aka, perf
        bool warned;
    } cases[] = {
        {8,
         4,
         {"USB 3.0", "USB 2.0", "\u2013", "480 Mbps", "High Speed",
          "30-42 MB/s reading, 25-30 MB/s writing"},
         true},
        {8,
         8,
         {"USB 3.0", "USB 3.0", "USB 3.1 Gen 1", "5 Gbps", "SuperSpeed",
          "90-110 MB/s reading, 70-90 MB/s writing"},
         false},
        {16,
         16,
         {"USB 3.1", "USB 3.1", "USB 3.1 Gen 2", "10 Gbps", "SuperSpeed 10Gbit", "\u2013"},
         false},
        {4, 1, {"USB 2.0", "USB 1.1", "\u2013", "1.5 Mbps", "Low Speed", "\u2013"}, true},
        {2, 2, {"USB 1.1", "USB 1.1", "\u2013", "12 Mbps", "Full Speed", "\u2013"}, false},
        {0,
         4,
         {"\u2013", "USB 2.0", "\u2013", "480 Mbps", "High Speed",
          "30-42 MB/s reading, 25-30 MB/s writing"},
         false},
        {5, 3, {"\u2013", "\u2013", "\u2013", "\u2013", "\u2013", "\u2013"}, false},
    };
    for (const auto& c : cases) {
        one_drive t;
        // Bus type 7 is what makes the page add the USB section. Without it the title checked
        // below would be missing.
        t.d.adapter_bus_type = 7;
        t.d.usb.max_speed = c.max;
        t.d.usb.current_speed = c.now;
        const detail_page p = t.page();
        EXPECT_EQ(titles(p).back(), "USB connection");
        const std::size_t usb = find(p, u"USB connection");
        std::vector<std::string> got;
        // Takes the value cells of the whole section in page order, so an added, missing or moved
        // row fails the comparison.
        for (const right_row& r : children(p, usb))
            got.push_back(to_utf8(r.cells[1]));
        EXPECT_EQ(got, c.rows) << c.max << "/" << c.now;
        const std::size_t mode = find(p, u"Current mode");
        // The badge means that the drive runs below its maximum: 8/4 has one and 8/8 has none.
        // With the maximum unknown, as in 0/4, there is nothing to compare and no badge.
        EXPECT_EQ(p.rows[mode].badge.has_value(), c.warned) << c.max << "/" << c.now;
        EXPECT_EQ(p.rows[mode].section, 10);
        EXPECT_EQ(p.rows[find(p, u"Signaling speed")].section, 11);
    }
}

// ---- IDENTIFY -------------------------------------------------------------------------------

TEST(DrivePage, DriveInformationFromIdentify) {
    one_drive t;
    t.d.identify_sources = 1;
    // Byte 20 is word 10 of the IDENTIFY block, the serial number, 20 characters long. The model
    // starts at word 27, byte 54, with 40 characters.
    put_ata_string(t.d.identify, 20, 20, "WD-12345");
    put_ata_string(t.d.identify, 54, 40, "WDC WD10EZEX-00BN5A0");
    t.d.identify[216] = 0x00; // word 108..111: the world wide name
    // The low byte comes first, so bytes 00 50 make word 108 equal 0x5000. The three words after
    // it stay zero, which gives 5000000000000000.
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
    // The entry needs a physical drive that the fixture does not supply, so the page is built by
    // hand here instead of through t.page(). The entry stores a pointer, so phy has to live until
    // the page is built.
    e.raid_phy.push_back(&phy);
    detail_page p;
    build_device_entry_page(t.stack, e, {}, p);
    // The fixture's own serial, S123, is still set, but the one from IDENTIFY is shown.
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
    // The heading row and nine features.
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(cells(rows[0]), (std::vector<std::string>{"Feature", "Status", "Description"}));
    EXPECT_EQ(rows[1].columns, right_columns::feature_table);
    EXPECT_EQ(value(p, u"Logical geometry"),
              "121601 cylinders \u00D7 255 tracks \u00D7 63 sectors \u00D7 512 bytes");
}

// ---- odd input ------------------------------------------------------------------------------

TEST(DrivePage, OddValuesBuildAndShowDashes) {
    partitioned t;
    // Assigns through the reference, so the record stays at its place in the stack and the entry
    // still points at it, while the fixture's texts and size are gone.
    t.d = drive_record{}; // empty texts, all-ones sizes, no IDENTIFY or SMART
    t.d.partition_style = 77;
    t.d.adapter_bus_type = 7;
    t.d.has_geometry = false;
    t.d.identify_sources = 1; // an all-zero IDENTIFY block
    t.d.smart_sources = 1;    // a SMART record of zeros: no attributes
    t.d.predict_status = 9;
    t.add_partition(0, none64, none64);
    t.add_partition(1, 0, 0);                              // zero-length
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
    EXPECT_EQ(cells(rows[1]),
              (std::vector<std::string>{"Partition 0", "\u2013", "\u2013", "\u2013", "0xFF\n"}));
    EXPECT_EQ(cells(rows[3]).at(2), "0.00 bytes");
    // An unknown size treated as a number would print in exabytes, and a division by an unknown
    // count could print nan. Searching the whole page catches either one in cells that have no
    // check of their own.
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
    // The entry has neither a drive, a controller nor an array, just the list of members.
    device_entry e{nullptr, nullptr, nullptr, {&m}};
    detail_page mp;
    build_member_drive_page(stack, e, m, {}, mp);
    // Without a controller there is no name to put after "on", so the text ends with the space.
    EXPECT_EQ(value(mp, u"Location"), "Drive 1 on ");
    EXPECT_EQ(value(mp, u"Capacity"), "\u2013");
    EXPECT_EQ(value(mp, u"Serial number"), "\u2013");
    // An unreported member status reads "?", whereas a drive with undetermined SMART health reads
    // a dash.
    EXPECT_EQ(value(mp, u"Health"), "?");
    EXPECT_EQ(value(mp, u"Temperature"), "\u2013");
    // An entry without a drive of its own has no device entry page.
    detail_page none{{right_row{}}};
    build_device_entry_page(stack, e, {}, none);
    EXPECT_TRUE(none.rows.empty());
}

// ---- every page of the example machines -------------------------------------------------------

std::size_t column_count(right_columns set) {
    // Gives the number of cells a row must have for its column set. A set added to the enumeration
    // needs a case here as well as in the page.
    switch (set) {
    case right_columns::label_value:
    case right_columns::nested_label_value:
        return 2;
    case right_columns::smart_table:
        return 9;
    case right_columns::volume_table:
        return 6;
    case right_columns::member_table:
        return 4;
    case right_columns::mbr_partition_table:
    case right_columns::partition_table_copy:
        return 5;
    case right_columns::gpt_partition_table:
        return 6;
    case right_columns::feature_table:
        return 3;
    case right_columns::extent_table:
        return 4;
    case right_columns::none:
        return 1;
    }
    // Reached for a value that no case lists. Zero then differs from the cell count of a row that
    // has cells, so check_page reports it.
    return 0;
}

void check_page(const detail_page& p, const std::string& where) {
    // ASSERT macros need a void function and leave just that function. After a failure here the
    // calling test still goes on to its next page.
    ASSERT_FALSE(p.rows.empty()) << where;
    EXPECT_EQ(p.rows[0].level, 1) << where;
    for (const right_row& r : p.rows) {
        const std::string first = r.cells.empty() ? "" : to_utf8(r.cells[0]);
        EXPECT_EQ(r.cells.size(), column_count(r.columns)) << where << ": " << first;
        // Cell 0 holds the label, so 0 can serve as "no cell to click through". For other values
        // the cell has to exist and must currently show the first alternative, or a click would
        // start from the wrong text.
        if (r.alt_cell != 0) {
            ASSERT_LT(static_cast<std::size_t>(r.alt_cell), r.cells.size()) << where;
            ASSERT_FALSE(r.alternatives.empty()) << where;
            EXPECT_EQ(r.alternatives[0], r.cells[r.alt_cell]) << where << ": " << first;
        }
        for (const auto& c : r.cells) {
            const std::string s = to_utf8(c);
            // 16.00 EB is what 64 one-bits print as: 2^64 / 2^60 = 16. Seeing it means that an
            // unknown size was treated as a number.
            EXPECT_EQ(s.find("16.00 EB"), std::string::npos) << where << ": " << s;
            EXPECT_EQ(s.find("nan"), std::string::npos) << where << ": " << s;
        }
    }
}

// QV_PRINT_PAGES=1 shows each page as it is built, for a person checking the texts.
void print_page(const detail_page& p) {
    // Just the variable's presence is tested, so setting it to 0 prints the pages too.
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
        // The machine files lie two levels above the test data folder. lexically_normal folds the
        // ".." parts in the text alone, without looking at the disk.
        const fs::path file = (fs::path(QV_TEST_DATA) / ".." / ".." / "data" / "machines" /
                               (std::string(name) + ".json"))
                                  .lexically_normal();
        std::unique_ptr<sim_system> sys;
        std::string error;
        // Has to stop the test on failure, since sys is dereferenced on the next line.
        ASSERT_TRUE(load_sim_machine(file.string(), sys, error)) << error;
        storage_scan* job = storage_scan::create(*sys);
        job->execute();
        // The stack is taken over before the job is released, because the pages below are built
        // after the job is gone.
        std::unique_ptr<storage_stack> stack = job->take_stack();
        job->release();
        ASSERT_TRUE(stack);
        for (const device_entry& e : stack->items) {
            detail_page p;
            // An entry without a drive of its own has no device page, but its members are still
            // checked below.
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
    // Without these two counts, scans that found nothing would skip the loops and the test would
    // pass with no page checked.
    EXPECT_GT(pages, 4u);
    EXPECT_GT(members, 0u);
}
} // namespace
} // namespace qv
