// Whole block devices from a fabricated sysfs laid out the way the kernel lays it out: which
// names are disks, their order and numbers, their attributes and partitions, and what a
// missing or malformed attribute leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/block_devices.h"
#include "tests/linux/fake_sysfs.h"

namespace qv {
namespace {

using test::fake_tree;

// Each device path has to begin with /sys, since `add_disk` cuts those four characters off to
// build the relative link: /sys/devices/x becomes ../devices/x, which resolves from /sys/block.
const std::string sata_dev = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
const std::string nvme_ctrl = "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
const std::string mmc_dev = "/sys/devices/pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:0001";

// A disk directory with the usual attributes and the /sys/block link to it.
void add_disk(const fake_tree& t, const std::string& dir, const std::string& name,
              const std::string& dev, const std::string& size, const std::string& rotational,
              const std::string& removable) {
    // Every attribute is written as text, just as sysfs serves it, so the numbers and flags the
    // tests expect have gone through the scan's own parsing.
    t.attr(dir + "/dev", dev);
    t.attr(dir + "/size", size);
    t.attr(dir + "/removable", removable);
    t.attr(dir + "/ro", "0");
    t.attr(dir + "/queue/rotational", rotational);
    t.attr(dir + "/queue/logical_block_size", "512");
    // An empty folder without a `partition` file, there to be passed over when the scan looks for
    // partitions among a disk's subfolders.
    t.folder(dir + "/holders");
    // /sys/block/NAME -> ../devices/...: relative, as the kernel makes it.
    t.link("/sys/block/" + name, ".." + dir.substr(4));
}

// The partition folder sits directly inside the disk's folder and gets no link of its own in
// /sys/block. Its `dev` is the same 8:1 for every partition, so no test can tell partitions apart
// by it.
void add_partition(const fake_tree& t, const std::string& disk_dir, const std::string& name,
                   const std::string& number, const std::string& start, const std::string& size) {
    t.attr(disk_dir + "/" + name + "/partition", number);
    t.attr(disk_dir + "/" + name + "/start", start);
    t.attr(disk_dir + "/" + name + "/size", size);
    t.attr(disk_dir + "/" + name + "/dev", "8:1");
}

// sda (two partitions), nvme0n1 and nvme0n2, mmcblk0 (one partition, a boot area), dm-0,
// zram0 with missing and malformed attributes, loop0 unbound and loop1 bound, and names the
// scan does not take (sr0, nvme0c0n1, a partition listed in /sys/block).
class BlockDevicesTest : public ::testing::Test {
protected:
    BlockDevicesTest() {
        const std::string sda = sata_dev + "/block/sda";
        add_disk(t, sda, "sda", "8:0", "1953525168", "1", "0");
        // Resolved from inside the sda folder: three steps up pass `block` and 0:0:0:0 and reach
        // target0:0:0, and the last part goes down again into 0:0:0:0, which is `sata_dev`.
        t.link(sda + "/device", "../../../0:0:0:0");
        t.attr(sata_dev + "/vendor", "ATA");
        // Made before sda1, while the tests expect sda1 first. The numbers fit together: sda2
        // starts at 2048 + 1048576 = 1050624, where sda1 ends, and itself ends at sector
        // 1953525135, inside the disk's 1953525168.
        add_partition(t, sda, "sda2", "2", "1050624", "1952474511");
        add_partition(t, sda, "sda1", "1", "2048", "1048576");

        // The second namespace is made first, so the expected order does not simply follow
        // creation.
        for (const char* ns : {"nvme0n2", "nvme0n1"}) {
            const std::string dir = nvme_ctrl + "/" + ns;
            // Index 6 is the namespace digit: nvme0n1 gets 259:0 and nvme0n2 gets 259:1.
            add_disk(t, dir, ns, std::string("259:") + (ns[6] == '1' ? "0" : "1"), "2000409264",
                     "0", "0");
            // From nvme0/nvme0n1 two steps up is the `nvme` folder, so both links end at
            // `nvme_ctrl`.
            t.link(dir + "/device", "../../nvme0");
        }
        // Given the full set of attributes, so that only its name can keep it out of the result.
        // The same goes for mmcblk0boot0 below.
        add_disk(t, nvme_ctrl + "/nvme0c0n1", "nvme0c0n1", "259:9", "1", "0", "0");

        const std::string mmc = mmc_dev + "/block/mmcblk0";
        add_disk(t, mmc, "mmcblk0", "179:0", "62333952", "0", "1");
        t.link(mmc + "/device", "../../../mmc0:0001");
        add_partition(t, mmc, "mmcblk0p1", "1", "8192", "62325760");
        add_disk(t, mmc_dev + "/block/mmcblk0boot0", "mmcblk0boot0", "179:8", "8192", "0", "0");

        add_disk(t, "/sys/devices/virtual/block/dm-0", "dm-0", "253:0", "409600", "0", "0");
        // zram0: no dev, no queue folder, a size that is not a number, a removable flag of 2.
        t.attr("/sys/devices/virtual/block/zram0/size", "lots");
        t.attr("/sys/devices/virtual/block/zram0/removable", "2");
        // Linked by hand, because `add_disk` would also write the attributes this device has to
        // lack.
        t.link("/sys/block/zram0", "../devices/virtual/block/zram0");

        // loop0 has size 0 and no loop/backing_file, while loop1 has a size and a backing file.
        // Only loop1 is expected in the result.
        add_disk(t, "/sys/devices/virtual/block/loop0", "loop0", "7:0", "0", "1", "0");
        add_disk(t, "/sys/devices/virtual/block/loop1", "loop1", "7:1", "2048", "1", "0");
        t.attr("/sys/devices/virtual/block/loop1/loop/backing_file", "/var/tmp/disk image.img");

        add_disk(t, "/sys/devices/pci0000:00/ata2/host1/target1:0:0/1:0:0:0/block/sr0", "sr0",
                 "11:0", "0", "1", "1");
        t.attr("/sys/block/sdb1/partition", "1"); // a partition where a disk should be
    }

    // Scans the tree anew on each call, so a test can change files and call it again to see the
    // effect.
    std::vector<block_device> enumerate() const {
        std::vector<block_device> out;
        int error = 0;
        // EXPECT rather than ASSERT: a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(enumerate_block_devices(system_paths(t.root_str()), out, error));
        return out;
    }

    // gtest builds a new fixture for each test, so files one test adds are not seen by the others.
    fake_tree t;
};

TEST_F(BlockDevicesTest, WholeDevicesInNaturalOrderWithTheirNumbers) {
    const std::vector<block_device> disks = enumerate();
    std::vector<std::string> names;
    for (const block_device& d : disks)
        names.push_back(d.name + "=" + std::to_string(d.device_number));
    // Hardware disks come first and virtual devices after them, each group in natural order; by
    // name alone dm-0 would lead. Numbers run on from 0 without gaps, so a skipped name such as
    // loop0 uses none up.
    EXPECT_EQ(names, (std::vector<std::string>{"mmcblk0=0", "nvme0n1=1", "nvme0n2=2", "sda=3",
                                               "dm-0=4", "loop1=5", "zram0=6"}));
}

TEST_F(BlockDevicesTest, AttributesNodesAndDevicePaths) {
    const std::vector<block_device> disks = enumerate();
    // Fatal, because the fixed indexes below would read past the end of a shorter list. They
    // follow the order checked in the test above.
    ASSERT_EQ(disks.size(), 7u);

    const block_device& sda = disks[3];
    EXPECT_EQ(sda.kind, block_kind::scsi_disk);
    EXPECT_EQ(sda.dev_node, "/dev/sda");
    EXPECT_EQ(sda.sysfs_device, sata_dev);
    EXPECT_EQ(sda.major, 8u);
    EXPECT_EQ(sda.minor, 0u);
    EXPECT_EQ(sda.size_sectors, 1953525168u);
    EXPECT_EQ(sda.rotational, true);
    EXPECT_EQ(sda.logical_block_size, 512u);
    // The field is optional, and an empty optional does not equal false: this passes only if the
    // attribute was read and held 0.
    EXPECT_EQ(sda.removable, false);
    EXPECT_EQ(sda.read_only, false);
    EXPECT_EQ(sda.backing_file, std::nullopt);
    ASSERT_EQ(sda.partitions.size(), 2u);
    EXPECT_EQ(sda.partitions[0].name, "sda1");
    EXPECT_EQ(sda.partitions[0].number, 1u);
    EXPECT_EQ(sda.partitions[0].start, 2048u);
    EXPECT_EQ(sda.partitions[0].size, 1048576u);
    EXPECT_EQ(sda.partitions[1].name, "sda2");
    EXPECT_EQ(sda.partitions[1].start, 1050624u);

    // Both namespaces share their controller as the device.
    EXPECT_EQ(disks[1].kind, block_kind::nvme);
    EXPECT_EQ(disks[1].sysfs_device, nvme_ctrl);
    EXPECT_EQ(disks[1].minor, 0u);
    EXPECT_EQ(disks[2].sysfs_device, nvme_ctrl);
    EXPECT_EQ(disks[2].minor, 1u);
    EXPECT_EQ(disks[2].rotational, false);
    EXPECT_TRUE(disks[2].partitions.empty());

    const block_device& mmc = disks[0];
    EXPECT_EQ(mmc.kind, block_kind::mmc);
    EXPECT_EQ(mmc.sysfs_device, mmc_dev);
    EXPECT_EQ(mmc.removable, true);
    ASSERT_EQ(mmc.partitions.size(), 1u); // queue and holders are no partitions
    EXPECT_EQ(mmc.partitions[0].name, "mmcblk0p1");

    // Virtual devices have no device link: their block folder, resolved, stands for it.
    EXPECT_EQ(disks[4].kind, block_kind::device_mapper);
    EXPECT_EQ(disks[4].sysfs_device, "/sys/devices/virtual/block/dm-0");
    EXPECT_EQ(disks[4].dev_node, "/dev/dm-0");
    EXPECT_EQ(disks[5].kind, block_kind::loop);
    EXPECT_EQ(disks[5].backing_file, "/var/tmp/disk image.img");
    EXPECT_EQ(disks[5].size_sectors, 2048u);
}

TEST_F(BlockDevicesTest, MissingAndMalformedAttributesLeaveFieldsEmpty) {
    const std::vector<block_device> disks = enumerate();
    ASSERT_EQ(disks.size(), 7u);
    const block_device& z = disks[6];
    EXPECT_EQ(z.name, "zram0");
    EXPECT_EQ(z.kind, block_kind::zram);
    EXPECT_EQ(z.dev_node, "/dev/zram0");
    EXPECT_EQ(z.sysfs_device, "/sys/devices/virtual/block/zram0");
    EXPECT_EQ(z.major, std::nullopt);
    EXPECT_EQ(z.minor, std::nullopt);
    EXPECT_EQ(z.size_sectors, std::nullopt);
    EXPECT_EQ(z.rotational, std::nullopt);
    EXPECT_EQ(z.logical_block_size, std::nullopt);
    EXPECT_EQ(z.removable, std::nullopt);
    EXPECT_EQ(z.read_only, std::nullopt);
    EXPECT_TRUE(z.partitions.empty());

    // Half a device number is none; a partition without start or size keeps its name.
    t.attr("/sys/devices/virtual/block/zram0/dev", "252:");
    t.attr("/sys/devices/virtual/block/zram0/zram0p1/partition", "1");
    const std::vector<block_device> again = enumerate();
    // The major part, 252, is there to be read, so an empty field shows that the two halves are
    // dropped together.
    EXPECT_EQ(again[6].major, std::nullopt);
    ASSERT_EQ(again[6].partitions.size(), 1u);
    EXPECT_EQ(again[6].partitions[0].number, 1u);
    EXPECT_EQ(again[6].partitions[0].start, std::nullopt);
    EXPECT_EQ(again[6].partitions[0].size, std::nullopt);
}

TEST(BlockDevicesNoTreeTest, MissingSysBlockIsTheOnlyFailure) {
    fake_tree t;
    // Starts with one element, so the check for an empty list shows that a failed call clears what
    // the caller passed in.
    std::vector<block_device> out(1);
    int error = 0;
    EXPECT_FALSE(enumerate_block_devices(system_paths(t.root_str()), out, error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(out.empty());

    // An existing but empty /sys/block is a success with no devices, unlike a missing one.
    t.folder("/sys/block");
    EXPECT_TRUE(enumerate_block_devices(system_paths(t.root_str()), out, error));
    EXPECT_TRUE(out.empty());
}

TEST(BlockNamesTest, WhichNamesAreWholeDevices) {
    struct row {
        const char* name;
        std::optional<block_kind> kind;
    };
    // The whole name has to match. For sd, one or more lowercase letters must follow and nothing
    // else: sda and sdaa pass, sd, sdA and sda1 do not. For nvme it is number, n, number: nvme12n3
    // passes, nvme0n and nvme0n1p1 do not.
    const row rows[] = {
        {"sda", block_kind::scsi_disk},
        {"sdaa", block_kind::scsi_disk},
        {"sda1", std::nullopt},
        {"sd", std::nullopt},
        {"sdA", std::nullopt},
        {"nvme0n1", block_kind::nvme},
        {"nvme12n3", block_kind::nvme},
        {"nvme0n1p1", std::nullopt},
        {"nvme0c0n1", std::nullopt},
        {"nvme0", std::nullopt},
        {"nvme0n", std::nullopt},
        {"mmcblk0", block_kind::mmc},
        {"mmcblk0p1", std::nullopt},
        {"mmcblk0boot0", std::nullopt},
        {"mmcblk0rpmb", std::nullopt},
        {"vda", block_kind::virtio},
        {"vda1", std::nullopt},
        {"xvdb", block_kind::xen},
        {"md127", block_kind::md},
        {"md0p1", std::nullopt},
        {"dm-3", block_kind::device_mapper},
        {"dm-", std::nullopt},
        {"loop7", block_kind::loop},
        {"loop0p1", std::nullopt},
        {"ram15", block_kind::ram},
        {"zram0", block_kind::zram},
        {"sr0", std::nullopt},
        {"nbd0", std::nullopt},
        {"fd0", std::nullopt},
        {"", std::nullopt},
    };
    for (const row& r : rows)
        EXPECT_EQ(classify_block_name(r.name), r.kind) << r.name;
}

TEST(BlockNamesTest, NaturalOrder) {
    // Each name sorts strictly before the next.
    const std::vector<std::string> ordered = {
        "dm-0",    "dm-2",    "dm-10",   "loop0",   "loop1",    "loop10",  "md0",      "md127",
        "mmcblk0", "mmcblk1", "nvme0n1", "nvme0n2", "nvme0n10", "nvme1n1", "nvme10n1", "ram0",
        "ram2",    "sda",     "sdb",     "sdz",     "sdaa",     "sdab",    "sdba",     "sdzz",
        "sdaaa",   "vda",     "vdb",     "xvda",    "zram0",    "zram1"};
    // Compares every pair both ways, and each name with itself, where `i < j` is false: a sort
    // needs an order in which nothing precedes itself. Digits compare by value, so dm-2 precedes
    // dm-10. Disk letters compare by length first, so sdz precedes sdaa, but only behind the same
    // prefix: sdaaa still precedes vda.
    for (std::size_t i = 0; i < ordered.size(); ++i)
        for (std::size_t j = 0; j < ordered.size(); ++j)
            EXPECT_EQ(natural_less(ordered[i], ordered[j]), i < j)
                << ordered[i] << " vs " << ordered[j];

    // Partition numbers follow the same rule; by plain bytes sda10 would come before sda2.
    EXPECT_TRUE(natural_less("sda2", "sda10"));
    EXPECT_TRUE(natural_less("nvme0n1p9", "nvme0n1p10"));
    // Equal by value, different by bytes: still a strict order.
    EXPECT_NE(natural_less("md01", "md1"), natural_less("md1", "md01"));
}

} // namespace
} // namespace qv
