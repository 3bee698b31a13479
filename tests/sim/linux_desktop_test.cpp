// The Linux-shaped example machine (data/machines/linux-desktop.json) scanned whole: its disks
// under their /dev names, the vfat, ext4, swap, LUKS and md volumes with their mount points, and
// each volume placed in the partition it lies in.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "drive/temperature.h"
#include "platform/sim/sim_system.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"
#include "tests/golden_scan.h"

namespace qv {
namespace {

// Scans the example machine afresh for each test and hands back only its storage stack, which the
// tests then compare with fixed expectations. A load failure is recorded here and gives null, so
// each test asserts the pointer before it reads the stack. The simulated system is destroyed on
// return, so the tests work from the stack's records alone. Two helpers join those records: one
// finds a volume by its device name, the other follows a volume's extent to the partition that
// holds it.
std::unique_ptr<storage_stack> scan_linux_desktop() {
    // The ".." parts are folded in the text alone: a QV_TEST_DATA of <root>/tests/data gives
    // <root>/data/machines/linux-desktop.json.
    const auto file = (std::filesystem::path(QV_TEST_DATA) / ".." / ".." / "data" / "machines" /
                       "linux-desktop.json")
                          .lexically_normal();
    std::unique_ptr<sim_system> sys;
    std::string error;
    if (!load_sim_machine(file.string(), sys, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return test::scan_with_pinned_clock(*sys, 30).stack;
}

// The pointer returned points into s.vols, so it is good only while the stack lives. A miss
// records a failure but does not stop the test; the caller must check for null before reading.
const volume_record* volume_named(const storage_stack& s, const std::u16string& device) {
    for (const volume_record& v : s.vols)
        if (v.dos_device == device)
            return &v;
    ADD_FAILURE() << "no volume " << to_utf8(device);
    return nullptr;
}

// The partition number of the drive partition the volume's only extent lies in.
int partition_of(const storage_stack& s, const volume_record& v) {
    // -2 covers both no single extent and an extent outside any known partition. The mirror
    // /dev/md0 has two extents, so it ends here.
    if (v.extents.size() != 1)
        return -2;
    const partition_record* p = s.get_vcxs_par(v.extents[0].vcx);
    return p ? p->number : -2;
}

TEST(linux_desktop, the_disks_have_their_linux_names) {
    const auto s = scan_linux_desktop();
    ASSERT_TRUE(s);
    EXPECT_EQ(to_utf8(s->computer_name), "lin-desk");
    // Fatal, because the loop below indexes all six drives.
    ASSERT_EQ(s->devs.size(), 6u);
    const char16_t* names[] = {u"/dev/nvme0n1", u"/dev/sda",  u"/dev/sdb",
                               u"/dev/sdc",     u"/dev/dm-0", u"/dev/md0"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s->devs[i].dos_device, names[i]) << i;
        // The device number equals the index, so /dev/sda is 1 and /dev/sdb is 2; the mirror test
        // counts on these numbers.
        EXPECT_EQ(s->devs[i].device_number, static_cast<std::int32_t>(i));
    }
    const drive_record& nvme = s->devs[0];
    ASSERT_TRUE(nvme.has_nvme_smart);
    EXPECT_EQ(nvme_celsius(nvme.nvme_smart), 38);
    EXPECT_EQ(nvme.partition_style, 2u);
    for (int i : {1, 2, 3})
        EXPECT_NE(s->devs[i].smart_sources, 0u) << "SATA disk " << i << " has SMART data";
    EXPECT_EQ(s->devs[4].partition_style, 3u) << "dm-0 holds its file system whole";
}

TEST(linux_desktop, finds_the_volumes_and_their_mounts) {
    const auto s = scan_linux_desktop();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->vols.size(), 6u);
    struct row {
        const char16_t* device;
        const char16_t* fs;    // null: no file system could be read
        const char16_t* mount; // null: not mounted
        int partition;         // on the NVMe drive; -2 for none or several
    };
    const row rows[] = {
        {u"/dev/nvme0n1p1", u"vfat", u"/boot/efi/", 1},
        {u"/dev/nvme0n1p2", u"ext4", u"/", 2},
        {u"/dev/nvme0n1p3", nullptr, nullptr, 3}, // swap
        {u"/dev/dm-0", u"ext4", u"/home/", 4},    // the opened LUKS container
        {u"/dev/md0", u"ext4", u"/srv/", -2},
        {u"/dev/sdc1", nullptr, nullptr, 1}, // the LUKS container nobody opened
    };
    for (const row& r : rows) {
        const volume_record* v = volume_named(*s, r.device);
        // Fatal, so the unchecked lookups after the loop cannot meet null: each names a device
        // from this table.
        ASSERT_TRUE(v);
        const std::string name = to_utf8(r.device);
        EXPECT_EQ(v->has_info, r.fs != nullptr) << name;
        if (r.fs) {
            EXPECT_EQ(v->fs_name, r.fs) << name;
        }
        if (r.mount) {
            ASSERT_EQ(v->mount_points.size(), 1u) << name;
            EXPECT_EQ(v->mount_points[0], r.mount) << name;
        } else {
            EXPECT_TRUE(v->mount_points.empty()) << name;
        }
        EXPECT_EQ(partition_of(*s, *v), r.partition) << name;
    }
    // Neither volume has a readable file system; the locked flag is what tells the LUKS container
    // from the swap space.
    EXPECT_TRUE(volume_named(*s, u"/dev/sdc1")->locked);
    EXPECT_FALSE(volume_named(*s, u"/dev/nvme0n1p3")->locked);
    EXPECT_EQ(volume_named(*s, u"/dev/nvme0n1p2")->label, u"root");
    EXPECT_EQ(volume_named(*s, u"/dev/dm-0")->label, u"home");
}

TEST(linux_desktop, the_md_mirror_spans_both_disks) {
    const auto s = scan_linux_desktop();
    ASSERT_TRUE(s);
    const volume_record* md = volume_named(*s, u"/dev/md0");
    ASSERT_TRUE(md);
    ASSERT_TRUE(md->has_vds);
    EXPECT_EQ(md->vds.type, 13u); // mirrored
    EXPECT_EQ(md->vds.health, 1u);
    ASSERT_EQ(md->extents.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(md->extents[i].disk, i + 1);
        // Looked up extent by extent, since partition_of gives -2 for a volume with two. Each half
        // lies in partition 1 of its own disk.
        const partition_record* p = s->get_vcxs_par(md->extents[i].vcx);
        ASSERT_TRUE(p) << i;
        EXPECT_EQ(p->number, 1);
    }
    const volume_record* home = volume_named(*s, u"/dev/dm-0");
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->has_vds);
    EXPECT_EQ(home->vds.type, 10u); // simple: one device-mapper target
}

} // namespace
} // namespace qv
