// The left pane's rows as data: groups and headers, cells and column sets, the placeholder,
// the selection memory that finds a row again after a rebuild, and which page a row shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pages/left_pane.h"
#include "platform/sim/sim_system.h"
#include "platform/wstring_wtf.h"
#include "tests/golden_scan.h"

using namespace qv;

namespace {

// Every row as one line: the level, then the cells joined by " | " (easy to read in a diff).
std::vector<std::string> lines(const left_pane& pane) {
    std::vector<std::string> out;
    for (const left_row& r : pane.rows) {
        std::string s = std::to_string(r.level) + ":";
        for (std::size_t i = 0; i < r.cells.size(); ++i)
            s += (i ? " | " : " ") + to_utf8(r.cells[i]);
        out.push_back(s);
    }
    return out;
}

drive_record disk(int number, std::uint64_t size, const char* interface_path) {
    drive_record d;
    d.device_number = number;
    d.device_path = u16("\\\\.\\PhysicalDrive" + std::to_string(number));
    d.interface_path = u16(interface_path);
    d.disk_size = size;
    d.bus_type = 11; // SATA
    d.incurs_seek_penalty = 1;
    return d;
}

raid_drive_record member(const char* serial, std::uint64_t capacity) {
    raid_drive_record m;
    m.serial = serial;
    m.capacity = capacity;
    return m;
}

volume_record volume(const char* name, std::vector<std::u16string> mounts = {}) {
    volume_record v;
    v.name = u16(name);
    v.mount_points = std::move(mounts);
    v.length = 1ull << 30;
    return v;
}

// A stack with one plain disk, one hardware array of two members, one drive behind the
// controller that the system does not expose, and two volumes. Entries point into the lists,
// so the lists are complete before the entries are made.
struct small_stack {
    storage_stack st;
    small_stack() {
        st.devs.push_back(disk(0, 500107862016ull, "disk-0"));
        st.devs.push_back(disk(1, 1000204886016ull, "disk-1"));
        st.devs[1].bus_type = 8;
        controller_record c;
        c.drives = {member("  WD-AAA111  ", 500107862016ull), member("WD-BBB222", 500107862016ull),
                    member("LONE333", 250059350016ull)};
        raid_volume_record a;
        a.level = 17; // RAID 1
        a.drives = {0, 1};
        c.volumes.push_back(a);
        st.ctrls.push_back(std::move(c));
        st.vols.push_back(volume("\\\\?\\Volume{a}\\", {u"C:\\"}));
        st.vols.push_back(volume("\\\\?\\Volume{b}\\", {u"C:\\Mnt\\b\\"}));
        controller_record& ctrl = st.ctrls[0];
        st.items.push_back({&st.devs[0], nullptr, nullptr, {}});
        st.items.push_back({&st.devs[1], &ctrl, &ctrl.volumes[0], {&ctrl.drives[0], &ctrl.drives[1]}});
        st.items.push_back({nullptr, &ctrl, nullptr, {&ctrl.drives[2]}});
    }
};

TEST(left_pane_fill, lists_devices_members_additional_drives_and_volumes) {
    small_stack s;
    left_pane pane = fill_left_pane(s.st, {}, false);
    const std::vector<std::string> expected = {
        "1: Storage devices",
        "2: \\\\.\\PhysicalDrive0 | HDD | 465.76 GB",
        "2: \\\\.\\PhysicalDrive1 | RAID 1 | 931.51 GB",
        "3: WD-AAA111 | 465.76 GB",
        "3: WD-BBB222 | 465.76 GB",
        "1: Additional drives",
        "2: LONE333 | 232.89 GB",
        "1: Logical volumes",
        "2: Drive | C: | – | 1.00 GB",
        "2: Mount | C:\\Mnt\\b\\ | – | 1.00 GB",
    };
    EXPECT_EQ(lines(pane), expected);
    EXPECT_FALSE(pane.match);

    const left_row& array_member = pane.rows[3];
    EXPECT_EQ(array_member.columns, left_columns::member_drives);
    EXPECT_EQ(array_member.entry, &s.st.items[1]);
    EXPECT_EQ(array_member.drive, &s.st.devs[1]);
    EXPECT_EQ(array_member.member, &s.st.ctrls[0].drives[0]);
    const left_row& lone = pane.rows[6];
    EXPECT_EQ(lone.entry, &s.st.items[2]);
    EXPECT_EQ(lone.drive, nullptr);
    EXPECT_EQ(lone.member, &s.st.ctrls[0].drives[2]);
    EXPECT_EQ(pane.rows[1].columns, left_columns::drives);
    EXPECT_EQ(pane.rows[1].dim, 0u);
    EXPECT_EQ(pane.rows[8].columns, left_columns::volumes);
    EXPECT_EQ(pane.rows[8].dim, 1u);
    EXPECT_EQ(pane.rows[8].volume, &s.st.vols[0]);
    EXPECT_EQ(pane.rows[0].columns, left_columns::none);
}

TEST(left_pane_fill, empty_stack_shows_the_placeholder_by_scan_state) {
    storage_stack empty;
    for (bool scanning : {true, false}) {
        left_pane pane = fill_left_pane(empty, {}, scanning);
        const std::string p = scanning ? "2: Scanning..." : "2: <None found>";
        EXPECT_EQ(lines(pane),
                  (std::vector<std::string>{"1: Storage devices", p, "1: Logical volumes", p}));
        EXPECT_TRUE(pane.rows[1].placeholder);
        EXPECT_EQ(page_for(&pane.rows[1]), page_kind::none);
        EXPECT_EQ(remember_selection(&pane.rows[1]).kind, 0);
    }
}

// The first two cells of a volume row, and its third, by what the volume holds.
TEST(left_pane_fill, volume_name_and_drive_cells) {
    struct row {
        std::vector<std::u16string> mounts;
        const char16_t* label;
        std::uint32_t serial;
        std::vector<std::uint32_t> disks;
        const char16_t* dos_device;
        bool ram;
        const char* expected;
    };
    const row rows[] = {
        // A drive root wins over a folder mount, whichever comes first.
        {{u"C:\\Data\\", u"D:\\"}, u"", 0, {2}, u"", false, "Drive | D: | Drive 2"},
        {{u"D:\\", u"C:\\Data\\"}, u"", 0, {2}, u"", false, "Drive | D: | Drive 2"},
        // A path of three characters that is no drive root is a folder mount; Linux paths too.
        {{u"/", u"/home"}, u"", 0, {}, u"", false, "Mount | / | –"},
        {{u"AB\\"}, u"", 0, {}, u"", false, "Mount | AB\\ | –"},
        {{u"", u"E:\\"}, u"", 0, {}, u"", false, "Drive | E: | –"},
        {{u""}, u"", 0x10, {}, u"", false, "[Serial] | 0000-0010 | –"},
        {{}, u"  Backup ", 0, {1, 3, 2}, u"", false, "[Label] | Backup | Drives 1 2 +"},
        {{}, u"", 0x1A2B3C4D, {2, 1, 2}, u"", false, "[Serial] | 1A2B-3C4D | Drives 1 2"},
        {{}, u" ", 0, {}, u"\\Device\\TrueCryptVolumeP", false, "[Serial] | 0000-0000 | TC vol."},
        {{}, u"", 0, {}, u"\\device\\truecryptvolumeP", false, "[Serial] | 0000-0000 | –"},
        {{}, u"RAMDISK", 0, {}, u"", true, "[Label] | RAMDISK | RAM"},
        // An extent on a drive missing from the system: its number is unknown.
        {{}, u"Mirror", 0, {0xFFFFFFFFu, 4}, u"", false, "[Label] | Mirror | Drives 4 ?"},
        {{}, u"Lost", 0, {0xFFFFFFFFu}, u"", false, "[Label] | Lost | Drive ?"},
    };
    for (const row& r : rows) {
        storage_stack st;
        volume_record v = volume("\\\\?\\Volume{x}\\", r.mounts);
        v.label = r.label;
        v.serial = r.serial;
        v.dos_device = r.dos_device;
        v.is_ram_disk = r.ram;
        for (std::uint32_t d : r.disks) {
            extent_record e;
            e.disk = d;
            v.extents.push_back(e);
        }
        st.vols.push_back(v);
        left_pane pane = fill_left_pane(st, {}, false);
        ASSERT_EQ(pane.rows.size(), 4u); // the devices header with its placeholder first
        EXPECT_EQ(lines(pane)[3], std::string("2: ") + r.expected + " | 1.00 GB") << r.expected;
    }
}

// Sizes the stack does not know read "–", not the "16.00 EB" that all ones would give.
TEST(left_pane_fill, unknown_sizes_and_empty_texts_read_a_dash) {
    storage_stack st;
    st.devs.push_back(disk(0, none64, "disk-0"));
    st.devs[0].device_path.clear();
    controller_record c;
    c.drives = {member("   ", none64), member("\xff\xfe bad", 0)};
    st.ctrls.push_back(std::move(c));
    volume_record v = volume("\\\\?\\Volume{u}\\", {u"E:\\"});
    v.length = none64;
    st.vols.push_back(v);
    volume_record zero = volume("\\\\?\\Volume{z}\\", {u"F:\\"});
    zero.length = 0;
    st.vols.push_back(zero);
    st.items.push_back({&st.devs[0], nullptr, nullptr, {}});
    st.items.push_back({nullptr, &st.ctrls[0], nullptr, {&st.ctrls[0].drives[0]}});
    st.items.push_back({nullptr, &st.ctrls[0], nullptr, {&st.ctrls[0].drives[1]}});
    st.items.push_back({nullptr, &st.ctrls[0], nullptr, {}}); // nothing to list
    left_pane pane = fill_left_pane(st, {}, false);
    EXPECT_EQ(lines(pane), (std::vector<std::string>{
                               "1: Storage devices",
                               "2: – | HDD | –",
                               "1: Additional drives",
                               "2: – | –",
                               "2: – | 0.00 bytes",
                               "1: Logical volumes",
                               "2: Drive | E: | – | –",
                               "2: Drive | F: | – | 0.00 bytes",
                           }));
}

// Remembering a row and filling again finds the same row, for every kind; a memory that
// names nothing in the new stack matches no row.
TEST(left_pane_selection, remembered_rows_are_found_again) {
    small_stack s;
    left_pane first = fill_left_pane(s.st, {}, false);
    struct row {
        std::size_t index;
        int kind;
        const char16_t* key;
        page_kind page;
    };
    const row rows[] = {
        {1, 1, u"disk-0", page_kind::device_entry},
        {2, 1, u"disk-1", page_kind::device_entry},
        {4, 2, u"WD-BBB222", page_kind::member_drive},
        {6, 3, u"LONE333", page_kind::member_drive},
        {9, 4, u"\\\\?\\Volume{b}\\", page_kind::volume},
    };
    for (const row& r : rows) {
        selection_memory m = remember_selection(&first.rows[r.index]);
        EXPECT_EQ(m.kind, r.kind) << r.index;
        EXPECT_EQ(m.key, r.key) << r.index;
        EXPECT_EQ(page_for(&first.rows[r.index]), r.page) << r.index;
        small_stack rescanned;
        left_pane again = fill_left_pane(rescanned.st, m, false);
        ASSERT_TRUE(again.match) << r.index;
        EXPECT_EQ(*again.match, r.index);
    }
    // Kinds 2 and 3 keep apart: the lone drive's serial as an array member's names nothing.
    EXPECT_FALSE(fill_left_pane(s.st, {2, u"LONE333"}, false).match);
    EXPECT_FALSE(fill_left_pane(s.st, {3, u"WD-BBB222"}, false).match);
    EXPECT_FALSE(fill_left_pane(s.st, {1, u"disk-9"}, false).match);
    EXPECT_FALSE(fill_left_pane(s.st, {4, u"disk-0"}, false).match);
    EXPECT_FALSE(fill_left_pane(s.st, {0, u""}, false).match);

    EXPECT_EQ(remember_selection(nullptr).kind, 0);
    selection_memory header = remember_selection(&first.rows[0]);
    EXPECT_EQ(header.kind, 0);
    EXPECT_TRUE(header.key.empty());
    EXPECT_EQ(page_for(nullptr), page_kind::none);
    EXPECT_EQ(page_for(&first.rows[0]), page_kind::none);
}

// Two members with the same serial: the memory finds the first.
TEST(left_pane_selection, a_shared_serial_matches_the_first_row) {
    small_stack s;
    s.st.ctrls[0].drives[1].serial = "WD-AAA111";
    left_pane pane = fill_left_pane(s.st, {2, u"WD-AAA111"}, false);
    ASSERT_TRUE(pane.match);
    EXPECT_EQ(*pane.match, 3u);
}

// The example machines fill without a row the scan cannot explain: every row but headers and
// placeholders shows a page, and remembering any row finds that row again.
TEST(left_pane_machines, every_row_of_every_example_machine_is_found_again) {
    for (const char* name : {"workstation", "raid-server", "storage-pool", "odd-machine"}) {
        const std::filesystem::path file =
            std::filesystem::path(QV_TEST_DATA) / ".." / ".." / "data" / "machines" /
            (std::string(name) + ".json");
        std::unique_ptr<sim_system> sys;
        std::string error;
        ASSERT_TRUE(load_sim_machine(file.string(), sys, error)) << error;
        test::scan_result scan = test::scan_with_pinned_clock(*sys, 30);
        ASSERT_TRUE(scan.stack);
        left_pane pane = fill_left_pane(*scan.stack, {}, false);
        int items = 0;
        for (std::size_t i = 0; i < pane.rows.size(); ++i) {
            const left_row& r = pane.rows[i];
            if (r.level == 1)
                continue;
            ++items;
            EXPECT_NE(page_for(&r), page_kind::none) << name << " row " << i;
            left_pane again = fill_left_pane(*scan.stack, remember_selection(&r), false);
            ASSERT_TRUE(again.match) << name << " row " << i;
            // Rows that share a key (two members without a serial) find the first of them.
            EXPECT_EQ(lines(again)[*again.match], lines(pane)[i]) << name;
            for (const std::u16string& c : r.cells)
                EXPECT_EQ(c.find(u"EB"), std::u16string::npos) << name << " row " << i;
        }
        EXPECT_GT(items, 2) << name;
    }
}

} // namespace
