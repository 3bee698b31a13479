// A whole scan of this machine by the Linux back end, with a loop device the test makes: a GPT
// disk with an ext4 and a vfat file system (the ext4 one mounted) and an empty partition. The
// disk, its table and its volumes must come out of the real kernel, libblkid and
// /proc/self/mountinfo as sfdisk, mkfs and mount made them. Needs root, loop devices and the
// tools; skips with the reason otherwise.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <string>

#include "platform/linux/linux_system.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"
#include "tests/golden_scan.h"
#include "tests/linux/loop_device.h"
#include "tests/test_support.h"

namespace qv {
namespace {

// Unmounts what it mounted, whatever the test's outcome.
class mount_guard {
public:
    mount_guard(const std::string& dev, const std::string& dir) : dir(dir) {
        mounted = test::run_program({"mount", "-t", "ext4", "-o", "ro", dev, dir}, &why) == 0;
    }
    ~mount_guard() {
        if (mounted)
            test::run_program({"umount", dir});
    }
    bool mounted = false;
    std::string why;

private:
    std::string dir;
};

TEST(LoopScan, ALoopDiskWithItsTableAndVolumes) {
    for (const char* tool : {"mkfs.ext4", "mkfs.vfat", "mount"})
        if (!test::have_program(tool))
            GTEST_SKIP() << tool << " is not installed";
    test::scratch_dir dir;
    std::string why;
    const auto disk = test::loop_disk::make(
        dir.path(), 64ull << 20,
        "label: gpt\n"
        "label-id: 6C8B1A0E-3F2D-4B7A-9E51-2D4C6B8A0F13\n"
        "start=2048, size=32768, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, name=\"qv-ext4\"\n"
        "start=34816, size=32768, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"qv-fat\"\n"
        "start=67584, size=16384, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, name=\"qv-empty\"\n",
        why);
    if (!disk)
        GTEST_SKIP() << why;
    ASSERT_EQ(test::run_program({"mkfs.ext4", "-q", "-F", "-L", "LOOPEXT4", "-U",
                                 "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", disk->partition_node(1)},
                                &why),
              0)
        << why;
    ASSERT_EQ(test::run_program({"mkfs.vfat", "-n", "LOOPFAT", "-i", "1234ABCD",
                                 disk->partition_node(2)},
                                &why),
              0)
        << why;
    const std::string mount_dir = dir.str() + "/mnt";
    std::filesystem::create_directories(mount_dir);
    mount_guard mounted(disk->partition_node(1), mount_dir);

    linux_system sys;
    test::scan_result r = test::scan_with_pinned_clock(sys, 30);
    ASSERT_TRUE(r.stack);
    EXPECT_EQ(sys.open_handles(), 0u);

    const std::u16string node = from_utf8(disk->node());
    const auto d = std::find_if(r.stack->devs.begin(), r.stack->devs.end(),
                                [&](const drive_record& x) { return x.dos_device == node; });
    ASSERT_NE(d, r.stack->devs.end()) << r.log;
    EXPECT_EQ(d->disk_size, 64ull << 20);
    // The three partitions and nothing else from the table (space entries have number -1).
    std::vector<const partition_record*> parts;
    for (const partition_record& p : d->partitions)
        if (p.number > 0)
            parts.push_back(&p);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]->offset, 2048u * 512);
    EXPECT_EQ(parts[0]->length, 32768u * 512);
    EXPECT_EQ(parts[0]->gpt_name, u"qv-ext4");
    EXPECT_EQ(parts[1]->offset, 34816u * 512);
    EXPECT_EQ(parts[2]->length, 16384u * 512);

    const auto volume = [&](int n) -> const volume_record* {
        const std::u16string name = u"\\\\?\\" + from_utf8(disk->partition_name(n)) + u"\\";
        for (const volume_record& v : r.stack->vols)
            if (v.name == name)
                return &v;
        return nullptr;
    };
    const volume_record* ext4 = volume(1);
    ASSERT_NE(ext4, nullptr) << r.log;
    EXPECT_EQ(ext4->fs_name, u"ext4");
    EXPECT_EQ(ext4->label, u"LOOPEXT4");
    EXPECT_EQ(ext4->serial, 0x0a1b2c3du);
    ASSERT_EQ(ext4->extents.size(), 1u);
    EXPECT_EQ(ext4->extents[0].disk, static_cast<std::uint32_t>(d->device_number));
    EXPECT_EQ(ext4->extents[0].offset, 2048u * 512);
    if (mounted.mounted) {
        EXPECT_EQ(ext4->mount_points, std::vector<std::u16string>{from_utf8(mount_dir + "/")});
        EXPECT_NE(ext4->total_for_user, ~0ull);
    }
    const volume_record* fat = volume(2);
    ASSERT_NE(fat, nullptr);
    EXPECT_EQ(fat->fs_name, u"vfat");
    EXPECT_EQ(fat->label, u"LOOPFAT");
    EXPECT_EQ(fat->serial, 0x1234ABCDu);
    // An empty partition is kept as unrecognised: no file system, no information.
    const volume_record* empty = volume(3);
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->has_info);
    EXPECT_TRUE(empty->fs_name.empty());
}

} // namespace
} // namespace qv
