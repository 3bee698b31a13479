// The volume page: every section, row, choice row and highlight for volumes of each kind, from
// stacks built here so that each condition is exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pages/volume_page.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"

namespace qv {
namespace {

// One line per row: two spaces per level below 1, the cells joined by " | ", then the section
// number, the badge, the column set of a table row and the bold mask where they are set.
std::string page_text(const detail_page& page) {
    std::string out;
    for (const right_row& r : page.rows) {
        out += std::string(static_cast<std::size_t>(2 * (r.level - 1)), ' ');
        for (std::size_t i = 0; i < r.cells.size(); ++i)
            out += (i ? " | " : "") + to_utf8(r.cells[i]);
        if (r.section)
            out += "  #" + std::to_string(r.section);
        if (r.badge) {
            char colour[16];
            std::snprintf(colour, sizeof colour, "%06X", static_cast<unsigned>(*r.badge));
            out += std::string("  [badge ") + colour + "]";
        }
        if (r.columns == right_columns::extent_table)
            out += "  [extents]";
        if (r.bold)
            out += "  [bold " + std::to_string(r.bold) + "]";
        out += "\n";
    }
    return out;
}

// The index of the level-2 row labelled `label`; fails the test when there is none.
std::size_t row_of(const detail_page& page, const std::u16string& label) {
    for (std::size_t i = 0; i < page.rows.size(); ++i)
        if (page.rows[i].level == 2 && !page.rows[i].cells.empty() &&
            page.rows[i].cells[0] == label)
            return i;
    ADD_FAILURE() << "no row " << to_utf8(label);
    return 0;
}

std::string value_of(const detail_page& page, const std::u16string& label) {
    const right_row& r = page.rows[row_of(page, label)];
    return r.cells.size() > 1 ? to_utf8(r.cells[1]) : "";
}

// The sub-rows under the row labelled `label`, as "cell | cell" lines.
std::vector<std::string> subrows_of(const detail_page& page, const std::u16string& label) {
    std::vector<std::string> out;
    for (std::size_t i = row_of(page, label) + 1; i < page.rows.size() && page.rows[i].level == 3;
         ++i) {
        std::string line;
        for (std::size_t c = 0; c < page.rows[i].cells.size(); ++c)
            line += (c ? " | " : "") + to_utf8(page.rows[i].cells[c]);
        out.push_back(line);
    }
    return out;
}

// The sub-row names that carry the marker.
std::vector<std::string> marked(const detail_page& page, const std::u16string& label,
                                const std::string& marker = "×") {
    std::vector<std::string> out;
    for (const std::string& line : subrows_of(page, label)) {
        const std::size_t bar = line.rfind(" | ");
        if (line.substr(bar + 3) == marker)
            out.push_back(line.substr(0, bar));
    }
    return out;
}

// A stack with one drive (number 2) holding partitions 1 and 3 and a space entry, and one
// volume whose extents `extents` refer to cross-references 0 (partition 1), 1 (partition 3)
// and 2 (the space entry).
struct one_volume {
    storage_stack stack;

    one_volume() {
        drive_record d;
        d.device_number = 2;
        for (std::int32_t number : {1, 3, -1}) {
            partition_record p;
            p.number = number;
            d.partitions.push_back(p);
        }
        stack.devs.push_back(d);
        for (std::uint32_t par = 0; par < 3; ++par)
            stack.vcxs.push_back({0, par, 0, 0, par});
        stack.vols.emplace_back();
    }
    volume_record& v() { return stack.vols[0]; }
    detail_page page(const page_settings& settings = {}) {
        detail_page out;
        out.rows.emplace_back(); // left from an earlier page
        build_volume_page(stack, v(), settings, out);
        return out;
    }
};

// A formatted NTFS volume of 100 GiB with 25 GiB free, a drive root and a folder mount.
void make_ntfs(volume_record& v) {
    v.name = u"\\\\?\\Volume{0c9f8e52-0000-0000-0000-100000000000}\\";
    v.dos_device = u"\\Device\\HarddiskVolume3";
    v.has_info = true;
    v.label = u"System";
    v.fs_name = u"NTFS";
    v.serial = 0x1A2B3C4D;
    v.fs_flags = 0x10 | 0x2 | 0x1 | 0x8000;
    v.length = 100ull << 30;
    v.total_free = 25ull << 30;
    v.mount_points = {u"C:\\", u"D:\\Mounts\\Data\\"};
    v.extents = {{2, 100ull << 30, 1048576, 0, 0, 0}};
    v.has_ntfs_data = true;
    v.ntfs_data.volume_serial = 0x0011223344556677ull;
    v.ntfs_data.major_version = 3;
    v.ntfs_data.minor_version = 1;
}

TEST(volume_page, lists_every_section_and_row_of_a_formatted_volume_in_order) {
    one_volume s;
    make_ntfs(s.v());
    EXPECT_EQ(page_text(s.page()), R"(General information
  Volume ID | HarddiskVolume3  #16
    Volume path | \\?\Volume{0c9f8e52-0000-0000-0000-100000000000}\
  Serial | 1A2B-3C4D  #17
    NTFS serial | 4455-6677-00112233
  Label | System
Mount points
  C:\
  D:\Mounts\Data\
Volume details
  Type | Simple  #18
    Simple | ×
    Spanned | –
    Striped / RAID 0 | –
    Mirrored / RAID 1 | –
    With parity / RAID 5 | –
  Access | Read-write  #19
    Read-write | ×
    Read-only | –
  Status | Online  #20
    Online | ×
    Offline | –
    No media | –
    Failed | –
  Health | –  #21
    OK | –
    Rebuilding | –
    Stale | –
    Failing | –
    A mirror is failing | –
    A mirror has failed | –
    Last mirror is failing | –
    Failed | –
    Failure predicted | –
    Degraded | –
  Transition state | –  #22
    Stable | –
    Extending | –
    Shrinking | –
    Reconfiguring | –
    Restriping | –
  Physical extents | 1  #23
    Extent | Location | Size | Offset  [extents]  [bold 15]
    Extent 1 | Drive 2, partition 1 | 100.00 GB | 1,048,576  [extents]
File system
  File system | NTFS  #24
    NTFS version | 3.1
  Compressed | Yes
  Size | 100.00 GB  #25
    In bytes | 107,374,182,400 bytes
    In 1000-byte blocks | 107.37 GB
  Used | 75.00 GB  or  75.0%  #26
    In bytes | 80,530,636,800 bytes
    In 1000-byte blocks | 80.53 GB
  Supported features | Compression, case-preserved names, case-sensitive search  #27
    Compression | ×
    Encryption | –
    Hard links | –
    Sparse files | –
    USN journal | –
    Transactions | –
    Extended attributes | –
    Reparse points | –
    Named streams | –
    Persistent ACLs | –
    Case-preserved names | ×
    Case-sensitive search | ×
    Volume quotas | –
    Remote storage | –
    Single seq. write | –
    Object IDs | –
    Open-by-file-ID | –
)");
}

TEST(volume_page, markers_follow_the_message_font_and_sections_the_remembered_mask) {
    one_volume s;
    make_ntfs(s.v());
    page_settings segoe;
    segoe.message_font_is_segoe = true;
    segoe.details_exp_mask = (1ull << (18 - 1)) | (1ull << (27 - 1)) | (1ull << 63);
    const detail_page page = s.page(segoe);
    EXPECT_EQ(marked(page, u"Type", "✓"), std::vector<std::string>{"Simple"});
    EXPECT_TRUE(marked(page, u"Type", "×").empty());

    std::vector<int> expanded, collapsed;
    for (const right_row& r : page.rows)
        if (r.section)
            (r.expanded ? expanded : collapsed).push_back(r.section);
    EXPECT_EQ(expanded, (std::vector<int>{18, 27}));
    EXPECT_EQ(collapsed, (std::vector<int>{16, 17, 19, 20, 21, 22, 23, 24, 25, 26}));
}

TEST(volume_page, mount_points_are_single_cell_rows_in_the_volume_order) {
    struct mount_case {
        std::vector<std::u16string> mounts;
        std::vector<std::string> rows;
    };
    const mount_case cases[] = {
        {{}, {"This volume is not mounted"}},
        {{u"E:\\"}, {"E:\\"}},
        {{u"D:\\Mounts\\Photos\\", u"F:\\", u"C:\\Users\\a\\Music\\"},
         {"D:\\Mounts\\Photos\\", "F:\\", "C:\\Users\\a\\Music\\"}},
        {{u"/mnt/data", u"/srv/share"}, {"/mnt/data", "/srv/share"}},
    };
    for (const mount_case& c : cases) {
        one_volume s;
        s.v().mount_points = c.mounts;
        const detail_page page = s.page();
        std::vector<std::string> rows;
        std::size_t i = 0;
        while (to_utf8(page.rows[i].cells[0]) != "Mount points")
            ++i;
        for (++i; page.rows[i].level == 2; ++i) {
            EXPECT_EQ(page.rows[i].cells.size(), 1u);
            rows.push_back(to_utf8(page.rows[i].cells[0]));
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(page.rows[i].level, 1); // the next section follows at once
    }
}

// Volumes whose file system could not be read: unformatted, locked and RAM-disk volumes.
TEST(volume_page, volumes_without_file_system_information) {
    struct fs_case {
        const char* what;
        bool has_info, locked;
        std::u16string fs_name;
        std::string file_system, compressed, serial;
    };
    const fs_case cases[] = {
        {"unformatted", false, false, u"", "Unformatted (or corrupted)", "–", "–"},
        {"locked", false, true, u"", "Locked (encrypted)", "–", "–"},
        {"formatted, no name", true, false, u"", "–", "No", "1A2B-3C4D"},
        {"lower-case ntfs", true, false, u"ntfs", "ntfs", "No", "1A2B-3C4D"},
        {"exFAT", true, false, u"exFAT", "exFAT", "No", "1A2B-3C4D"},
    };
    for (const fs_case& c : cases) {
        SCOPED_TRACE(c.what);
        one_volume s;
        volume_record& v = s.v();
        v.has_info = c.has_info;
        v.locked = c.locked;
        v.fs_name = c.fs_name;
        v.serial = 0x1A2B3C4D;
        v.has_ntfs_data = true; // read, but only an "NTFS" volume shows its version
        const detail_page page = s.page();
        EXPECT_EQ(value_of(page, u"File system"), c.file_system);
        EXPECT_TRUE(subrows_of(page, u"File system").empty());
        EXPECT_EQ(value_of(page, u"Compressed"), c.compressed);
        EXPECT_EQ(value_of(page, u"Serial"), c.serial);
        EXPECT_EQ(value_of(page, u"Label"), "–");
        EXPECT_EQ(value_of(page, u"Supported features"), "–");
        EXPECT_TRUE(marked(page, u"Supported features").empty());
    }
}

TEST(volume_page, a_ram_disk_without_extents_or_names) {
    one_volume s;
    volume_record& v = s.v();
    v.is_ram_disk = true;
    v.has_info = true;
    v.fs_name = u"FAT32";
    v.length = 512ull << 20;
    v.total_free = 512ull << 20;
    const detail_page page = s.page();
    EXPECT_EQ(value_of(page, u"Volume ID"), "–");
    EXPECT_EQ(subrows_of(page, u"Volume ID"), std::vector<std::string>{"Volume path | –"});
    EXPECT_EQ(value_of(page, u"Physical extents"), "–");
    EXPECT_TRUE(subrows_of(page, u"Physical extents").empty());
    EXPECT_EQ(value_of(page, u"Used"), "0.00 bytes  or  0.0%");
    EXPECT_EQ(subrows_of(page, u"Used"),
              (std::vector<std::string>{"In bytes | 0 bytes", "In 1000-byte blocks | 0 bytes"}));
}

TEST(volume_page, software_array_types_statuses_and_transitions) {
    struct vds_case {
        std::uint32_t type, status, transition;
        std::string type_text, status_text, transition_text;
        std::vector<std::string> type_mark, status_mark, transition_mark;
    };
    const vds_case cases[] = {
        {10, 1, 1, "Simple", "Online", "Stable", {"Simple"}, {"Online"}, {"Stable"}},
        {11, 4, 2, "Spanned", "Offline", "Extending", {"Spanned"}, {"Offline"}, {"Extending"}},
        {12,
         3,
         3,
         "Striped / RAID 0",
         "No media",
         "Shrinking",
         {"Striped / RAID 0"},
         {"No media"},
         {"Shrinking"}},
        {13,
         5,
         4,
         "Mirrored / RAID 1",
         "Failed",
         "Reconfiguring",
         {"Mirrored / RAID 1"},
         {"Failed"},
         {"Reconfiguring"}},
        {14,
         0,
         5,
         "With parity / RAID 5",
         "–",
         "Restriping",
         {"With parity / RAID 5"},
         {},
         {"Restriping"}},
        {9, 2, 0, "?", "?", "–", {}, {}, {}},
        {0xFFFFFFFF, 0xFFFFFFFF, 6, "?", "?", "?", {}, {}, {}},
    };
    for (const vds_case& c : cases) {
        SCOPED_TRACE(c.type_text + " / " + c.status_text + " / " + c.transition_text);
        one_volume s;
        volume_record& v = s.v();
        v.has_vds = true;
        v.vds.type = c.type;
        v.vds.status = c.status;
        v.vds.transition_state = c.transition;
        v.vds.id = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xF0}};
        const detail_page page = s.page();
        EXPECT_EQ(value_of(page, u"Type"), c.type_text);
        EXPECT_EQ(value_of(page, u"Status"), c.status_text);
        EXPECT_EQ(value_of(page, u"Transition state"), c.transition_text);
        EXPECT_EQ(marked(page, u"Type"), c.type_mark);
        EXPECT_EQ(marked(page, u"Status"), c.status_mark);
        EXPECT_EQ(marked(page, u"Transition state"), c.transition_mark);
        EXPECT_EQ(subrows_of(page, u"Serial"),
                  std::vector<std::string>{
                      "Virtual Disk Service ID | 01020304-0506-0708-090A-0B0C0D0E0FF0"});
    }
}

TEST(volume_page, software_array_health_names_and_highlights) {
    const page_settings settings;
    struct health_case {
        bool has_vds;
        std::uint32_t health;
        std::string text;
        std::vector<std::string> mark;
        std::optional<page_colour> badge;
    };
    const health_case cases[] = {
        {true, 0, "–", {}, {}},
        {true, 1, "OK", {"OK"}, {}},
        {true, 2, "Rebuilding", {"Rebuilding"}, settings.warn_colour},
        {true, 3, "Stale", {"Stale"}, settings.warn_colour},
        {true, 4, "Failing", {"Failing"}, settings.crit_colour},
        {true, 5, "At least one mirror is Failing", {"A mirror is failing"}, settings.crit_colour},
        {true, 6, "At least one mirror has Failed", {"A mirror has failed"}, settings.crit_colour},
        {true,
         7,
         "The last working mirror is Failing",
         {"Last mirror is failing"},
         settings.crit_colour},
        {true, 8, "Failed", {"Failed"}, settings.crit_colour},
        {true, 9, "?", {}, settings.crit_colour},
        {true, 10, "Failure predicted", {"Failure predicted"}, settings.crit_colour},
        {true, 11, "Degraded", {"Degraded"}, settings.crit_colour},
        // Without the service's data the stored health is not read: no name, no highlight.
        {false, 4, "–", {}, {}},
    };
    for (const health_case& c : cases) {
        SCOPED_TRACE(c.health);
        one_volume s;
        s.v().has_vds = c.has_vds;
        s.v().vds.health = c.health;
        const detail_page page = s.page();
        EXPECT_EQ(value_of(page, u"Health"), c.text);
        EXPECT_EQ(marked(page, u"Health"), c.mark);
        EXPECT_EQ(page.rows[row_of(page, u"Health")].badge, c.badge);
        EXPECT_EQ(subrows_of(page, u"Health").size(), 10u);
    }
}

TEST(volume_page, extents_name_their_drive_and_partition_or_a_question_mark) {
    one_volume s;
    s.stack.devs.emplace_back(); // a drive that was never numbered
    s.stack.devs[1].device_number = -1;
    s.stack.devs[1].partitions.emplace_back();
    s.stack.devs[1].partitions[0].number = 4;
    s.stack.vcxs.push_back({1, 0, 0, 0, 5});
    s.stack.vcxs.push_back({0, none32, 0, 0, 6});
    s.stack.vcxs.push_back({7, 0, 0, 0, 7});
    s.stack.vcxs.push_back({0, 9, 0, 0, 8});
    s.v().extents = {
        {2, 1ull << 30, 0, 1, 0, 0},          // partition 3
        {2, 1536, 999, 0, 0, 0},              // partition 1
        {2, 4096, 1234567890123ull, 2, 0, 0}, // the unpartitioned space
        {3, 4096, 0, none32, 1, 0},           // no cross-reference
        {2, none64, none64, 3, 0, 0},         // a drive with no number
        {2, 4096, 0, 4, 0, 0},                // no partition
        {2, 4096, 0, 5, 0, 0},                // a drive index out of range
        {2, 4096, 0, 6, 0, 0},                // a partition index out of range
        {2, 4096, 0, 99, 0, 0},               // a cross-reference out of range
    };
    const detail_page page = s.page();
    EXPECT_EQ(value_of(page, u"Physical extents"), "9");
    EXPECT_EQ(subrows_of(page, u"Physical extents"),
              (std::vector<std::string>{
                  "Extent | Location | Size | Offset",
                  "Extent 1 | Drive 2, partition 3 | 1.00 GB | 0",
                  "Extent 2 | Drive 2, partition 1 | 1.50 KB | 999",
                  "Extent 3 | ? | 4.00 KB | 1,234,567,890,123",
                  "Extent 4 | ? | 4.00 KB | 0",
                  "Extent 5 | ? | – | –",
                  "Extent 6 | ? | 4.00 KB | 0",
                  "Extent 7 | ? | 4.00 KB | 0",
                  "Extent 8 | ? | 4.00 KB | 0",
                  "Extent 9 | ? | 4.00 KB | 0",
              }));
}

TEST(volume_page, ntfs_version_and_serial_only_for_ntfs_data) {
    struct ntfs_case {
        std::u16string fs_name;
        bool has_ntfs_data;
        std::vector<std::string> fs_subrows, serial_subrows;
    };
    const ntfs_case cases[] = {
        {u"NTFS", true, {"NTFS version | 3.1"}, {"NTFS serial | 4455-6677-00112233"}},
        {u"NTFS", false, {}, {}},
        {u"ntfs", true, {}, {"NTFS serial | 4455-6677-00112233"}},
        {u"ReFS", true, {}, {"NTFS serial | 4455-6677-00112233"}},
    };
    for (const ntfs_case& c : cases) {
        SCOPED_TRACE(to_utf8(c.fs_name));
        one_volume s;
        make_ntfs(s.v());
        s.v().fs_name = c.fs_name;
        s.v().has_ntfs_data = c.has_ntfs_data;
        const detail_page page = s.page();
        EXPECT_EQ(subrows_of(page, u"File system"), c.fs_subrows);
        EXPECT_EQ(subrows_of(page, u"Serial"), c.serial_subrows);
    }
    one_volume s;
    make_ntfs(s.v());
    s.v().ntfs_data = {};
    s.v().ntfs_data.volume_serial = ~0ull;
    s.v().ntfs_data.major_version = 65535;
    s.v().ntfs_data.minor_version = 0;
    const detail_page page = s.page();
    EXPECT_EQ(subrows_of(page, u"File system"), std::vector<std::string>{"NTFS version | 65535.0"});
    EXPECT_EQ(subrows_of(page, u"Serial"),
              std::vector<std::string>{"NTFS serial | FFFF-FFFF-FFFFFFFF"});
}

TEST(volume_page, file_system_flags_give_features_access_and_compression) {
    struct flags_case {
        std::uint32_t flags;
        std::string features, access, compressed;
        std::size_t marked_count;
    };
    const flags_case cases[] = {
        {0, "–", "Read-write", "No", 0},
        {0x40000, "Named streams", "Read-write", "No", 1},
        {0x8 | 0x2000000, "USN journal, persistent acls", "Read-write", "No", 2},
        {0x10 | 0x400000 | 0x40 | 0x40000 | 0x10000,
         "Compression, hard links, sparse files (and 2 more)", "Read-write", "No", 5},
        {0x1000000 | 0x100000 | 0x100 | 0x20,
         "Volume quotas, remote storage, single seq. write "
         "(and 1 more)",
         "Read-write", "No", 4},
        {0x80000 | 0x8000, "–", "Read-only", "Yes", 0},
        {0xFFFFFFFF, "Compression, encryption, hard links (and 14 more)", "Read-only", "Yes", 17},
    };
    for (const flags_case& c : cases) {
        SCOPED_TRACE(c.flags);
        one_volume s;
        s.v().has_info = true;
        s.v().fs_flags = c.flags;
        const detail_page page = s.page();
        EXPECT_EQ(value_of(page, u"Supported features"), c.features);
        EXPECT_EQ(marked(page, u"Supported features").size(), c.marked_count);
        EXPECT_EQ(subrows_of(page, u"Supported features").size(), 17u);
        EXPECT_EQ(value_of(page, u"Access"), c.access);
        EXPECT_EQ(marked(page, u"Access"), std::vector<std::string>{c.access});
        EXPECT_EQ(value_of(page, u"Compressed"), c.compressed);
    }
}

// Sizes that are unknown, empty or contradict each other show "–" rather than a wrapped
// number, "16.00 EB", "-nan%" or "inf%".
TEST(volume_page, size_and_used_space) {
    struct size_case {
        std::uint64_t length, free;
        std::string size, used;
        std::size_t size_subrows, used_subrows;
    };
    const size_case cases[] = {
        {1000, 250, "1000.00 bytes", "750.00 bytes  or  75.0%", 2, 2},
        {3ull << 40, 1ull << 40, "3.00 TB", "2.00 TB  or  66.7%", 2, 2},
        {1u << 20, 1u << 20, "1.00 MB", "0.00 bytes  or  0.0%", 2, 2},
        {1u << 20, 0, "1.00 MB", "1.00 MB  or  100.0%", 2, 2},
        {1000, 999, "1000.00 bytes", "1 byte  or  0.1%", 2, 2},
        {none64, 250, "–", "–", 0, 0},
        {none64, none64, "–", "–", 0, 0},
        {1000, none64, "1000.00 bytes", "–", 2, 0},
        {0, 0, "0.00 bytes", "–", 2, 0},
        {0, 4096, "0.00 bytes", "–", 2, 0},
        {1000, 2000, "1000.00 bytes", "–", 2, 0},
        {none64 - 1, 0, "16.00 EB", "16.00 EB  or  100.0%", 2, 2},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.size + " / " + c.used);
        one_volume s;
        s.v().length = c.length;
        s.v().total_free = c.free;
        const detail_page page = s.page();
        EXPECT_EQ(value_of(page, u"Size"), c.size);
        EXPECT_EQ(value_of(page, u"Used"), c.used);
        EXPECT_EQ(subrows_of(page, u"Size").size(), c.size_subrows);
        EXPECT_EQ(subrows_of(page, u"Used").size(), c.used_subrows);
    }
    one_volume s;
    s.v().length = 2000;
    s.v().total_free = 500;
    EXPECT_EQ(
        subrows_of(s.page(), u"Used"),
        (std::vector<std::string>{"In bytes | 1,500 bytes", "In 1000-byte blocks | 1.50 KB"}));
}

// Odd stored values build a whole page: every section is there and nothing stops the program.
TEST(volume_page, odd_records_build_a_whole_page) {
    one_volume s;
    volume_record& v = s.v();
    v.dos_device = u"\\Device\\";
    v.name = std::u16string(1, u'\0');
    v.has_info = true;
    v.fs_flags = 0xFFFFFFFF;
    v.length = none64;
    v.total_free = 0;
    v.has_vds = true;
    v.vds = {guid{}, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0};
    v.mount_points = {u""};
    v.extents.resize(3, extent_record{none32, none64, none64, none32, none32, none32});
    const detail_page page = s.page();
    std::vector<std::string> sections;
    for (const right_row& r : page.rows)
        if (r.level == 1)
            sections.push_back(to_utf8(r.cells[0]));
    EXPECT_EQ(sections, (std::vector<std::string>{"General information", "Mount points",
                                                  "Volume details", "File system"}));
    EXPECT_EQ(value_of(page, u"Volume ID"), "–");
    EXPECT_EQ(value_of(page, u"Health"), "?");
    EXPECT_EQ(page.rows[row_of(page, u"Health")].badge, page_settings{}.crit_colour);
    EXPECT_EQ(value_of(page, u"Used"), "–");
    EXPECT_EQ(subrows_of(page, u"Physical extents").back(), "Extent 3 | ? | – | –");
}

} // namespace
} // namespace qv
