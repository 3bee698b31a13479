// md arrays and dm devices as the software-array tree: from a fabricated sysfs laid out the
// way the kernel lays it out (with a fake DM_TABLE_STATUS), and, as root with md and dm in the
// kernel, from real arrays over loop devices.
#include <gtest/gtest.h>

#include <linux/dm-ioctl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/software_arrays.h"
#include "platform/wstring_wtf.h"
#include "tests/linux/fake_sysfs.h"
#include "tests/linux/loop_device.h"

namespace qv {
namespace {

using test::fake_tree;

// The last part, 0:0:0:0, is the SCSI address of the disk (host, channel, target, LUN). The
// constants are numbered like the hosts, from 0, while the ata folders in the paths count from 1.
const std::string ata0 = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
const std::string ata1 = "/sys/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0";
// sysfs gives sizes and starts in 512-byte sectors whatever the device's block size, so byte
// values below are written as n * mib * 512.
constexpr std::uint64_t mib = 2048; // sectors

std::string u8(const std::optional<std::u16string>& s) {
    return s ? to_utf8(*s) : "<none>";
}

// A fake DM_TABLE_STATUS answering `targets` (the kernel's layout: specs after the header,
// each `next` counted from data_start), recording the requests it saw.
struct fake_dm {
    std::vector<dm_target_line> targets;
    // Returned in place of an answer, after the request has been recorded.
    int error = 0;
    std::uint32_t buffer_full_until = 0; // answer "buffer full" below this data size
    std::vector<dm_ioctl> requests;

    // Captures this object by address, so tests can change targets and errors between calls, and
    // the object must outlive the function.
    ioctl_fn fn() {
        return [this](int, unsigned long request, void* arg) {
            // The result is the errno value itself, not -1 with errno set on the side.
            if (request != DM_TABLE_STATUS)
                return ENOTTY;
            dm_ioctl io;
            // The argument is a raw byte buffer. Copying the header out and back avoids treating
            // those bytes as a struct in place.
            std::memcpy(&io, arg, sizeof io);
            // Recorded before anything is filled in, so tests see the sizes, flags and device
            // number the caller sent.
            requests.push_back(io);
            if (error)
                return error;
            auto* bytes = static_cast<std::uint8_t*>(arg);
            io.version[0] = 4;
            io.version[1] = 48;
            io.version[2] = 0;
            if (io.data_size < buffer_full_until) {
                // A buffer that is too small is reported through this flag while the call itself
                // succeeds, so a caller that looks at the return value alone would parse an empty
                // answer.
                io.flags |= DM_BUFFER_FULL_FLAG;
                std::memcpy(arg, &io, sizeof io);
                return 0;
            }
            std::size_t at = io.data_start;
            for (std::size_t i = 0; i < targets.size(); ++i) {
                dm_target_spec spec{};
                spec.sector_start = targets[i].start;
                spec.length = targets[i].length;
                // The spec starts zeroed and one byte is held back, so even a type name that fills
                // the field stays terminated.
                std::strncpy(spec.target_type, targets[i].type.c_str(),
                             sizeof spec.target_type - 1);
                std::size_t end = at + sizeof spec + targets[i].params.size() + 1;
                std::memcpy(bytes + at + sizeof spec, targets[i].params.c_str(),
                            targets[i].params.size() + 1);
                // Specs start on 8-byte boundaries. For "8:20 0" the 40-byte spec plus 7 bytes of
                // text make 47, rounded up to 48.
                end = (end + 7) & ~std::size_t{7};
                // Measured from data_start and not from this spec, so the value grows from target
                // to target. A reader that adds it to the current position would go wrong from the
                // second target on.
                spec.next = static_cast<std::uint32_t>(end - io.data_start);
                std::memcpy(bytes + at, &spec, sizeof spec);
                at = end;
            }
            io.target_count = static_cast<std::uint32_t>(targets.size());
            // The caller sent the buffer size in this field; the answer replaces it with the bytes
            // used, header included, which bounds what may be parsed.
            io.data_size = static_cast<std::uint32_t>(at);
            std::memcpy(arg, &io, sizeof io);
            return 0;
        };
    }
};

// sda and sdb on SATA with four partitions each, and arrays over them:
//   md0  raid1 over sda1 (slot 0, in sync) and sdb1 (faulty, its slot freed)
//   md1  raid0 over sdb2 (slot 0) and sda2 (slot 1), 512 KiB chunks
//   md2  linear over sda3 and sdb3
//   md3  raid1 with one of its two slots empty, over sda4
//   dm-0 ("vg0-data") over sdb4
class SoftwareArraysTest : public ::testing::Test {
protected:
    SoftwareArraysTest() {
        disk(ata0 + "/block/sda", "sda", "8:0", "0:0:0:0");
        disk(ata1 + "/block/sdb", "sdb", "8:16", "1:0:0:0");
        t.attr(ata0 + "/model", "WDC WD40EFRX-68N32N0");
        t.attr(ata0 + "/vendor", "ATA");
        // udev files its records by device number, b8:0 for sda. It is the one place in this tree
        // that names sda's partition table type.
        t.attr("/run/udev/data/b8:0", "S:disk/by-id/ata-x\nE:ID_PART_TABLE_TYPE=gpt\nE:ID_BUS=ata");
        // The last argument is 8 above the disk's own minor, and part() takes it off again: sda1
        // becomes 8:1 and sdb4 becomes 8:20, the number the device-mapper tables below refer to.
        for (int n = 1; n <= 4; ++n) {
            part(ata0 + "/block/sda", "sda", n, 8);
            part(ata1 + "/block/sdb", "sdb", n, 24);
        }

        array("md0", "9:0", 100 * mib);
        md("md0", "level", "raid1");
        md("md0", "raid_disks", "2");
        md("md0", "array_state", "clean");
        // In KiB, so 50 MiB. That differs on purpose from the 100 MiB partitions: an extent's size
        // shows whether it came from the partition or from here.
        md("md0", "component_size", "51200");
        member("md0", "sda1", ata0 + "/block/sda/sda1", "in_sync", "0");
        // The kernel takes the slot away from a failed member, so which place it held has to be
        // worked out from the slots that are left.
        member("md0", "sdb1", ata1 + "/block/sdb/sdb1", "faulty", "none");
        t.attr("/run/udev/data/b9:0",
               "E:MD_LEVEL=raid1\nE:MD_UUID=3f2a1b4c:5d6e7f80:91a2b3c4:d5e6f708");

        array("md1", "9:1", 200 * mib);
        md("md1", "level", "raid0");
        md("md1", "raid_disks", "2");
        md("md1", "chunk_size", "524288");
        md("md1", "array_state", "clean");
        // sdb2 comes first although sda2 sorts before it by name, so an order taken from names
        // would show up in the striped test.
        member("md1", "sdb2", ata1 + "/block/sdb/sdb2", "in_sync", "0");
        member("md1", "sda2", ata0 + "/block/sda/sda2", "in_sync", "1");

        array("md2", "9:2", 200 * mib);
        md("md2", "level", "linear");
        md("md2", "raid_disks", "2");
        md("md2", "array_state", "clean");
        member("md2", "sda3", ata0 + "/block/sda/sda3", "in_sync", "0");
        member("md2", "sdb3", ata1 + "/block/sdb/sdb3", "in_sync", "1");

        array("md3", "9:3", 100 * mib);
        md("md3", "level", "raid1");
        md("md3", "raid_disks", "2");
        md("md3", "array_state", "clean");
        // With no partition behind the empty slot, this is the one size known for the missing
        // member.
        md("md3", "component_size", "51200");
        member("md3", "sda4", ata0 + "/block/sda/sda4", "in_sync", "0");

        array("dm-0", "253:0", 100 * mib);
        t.attr("/sys/devices/virtual/block/dm-0/dm/name", "vg0-data");
        t.attr("/sys/devices/virtual/block/dm-0/dm/uuid", "LVM-abcdef");
        t.attr("/sys/devices/virtual/block/dm-0/dm/suspended", "0");
        // The slaves link gives the member even when the table cannot be read; the table adds the
        // kind and the order.
        t.link("/sys/devices/virtual/block/dm-0/slaves/sdb4", ata1 + "/block/sdb/sdb4");
        t.attr("/dev/mapper/control", ""); // opened, never read: the fake ioctl answers
        dm.targets = {{0, 100 * mib, "linear", "8:20 0"}};
    }

    void disk(const std::string& dir, const std::string& name, const std::string& dev,
              const std::string& scsi_address) {
        t.attr(dir + "/dev", dev);
        t.attr(dir + "/size", std::to_string(1000 * mib));
        t.attr(dir + "/removable", "0");
        t.attr(dir + "/ro", "0");
        t.attr(dir + "/queue/logical_block_size", "512");
        // Dropping the first four characters removes "/sys", which leaves a link relative to
        // /sys/block, as in the kernel's own tree.
        t.link("/sys/block/" + name, ".." + dir.substr(4));
        // Three steps up from the disk's folder is the target folder, so the link ends at the SCSI
        // device that holds the disk.
        t.link(dir + "/device", "../../../" + scsi_address);
    }
    // Partition n of a disk: start n * 100 MiB, length 100 MiB (200 MiB for 2 and 3).
    void part(const std::string& dir, const std::string& disk, int n, int first_minor) {
        const std::string p = dir + "/" + disk + std::to_string(n);
        t.attr(p + "/partition", std::to_string(n));
        t.attr(p + "/start", std::to_string(n * 100 * mib));
        t.attr(p + "/size", std::to_string((n == 2 || n == 3 ? 200 : 100) * mib));
        // For sdb4 this is 24 - 8 + 4, giving 8:20.
        t.attr(p + "/dev", "8:" + std::to_string(first_minor - 8 + n));
    }
    void array(const std::string& name, const std::string& dev, std::uint64_t size) {
        const std::string dir = "/sys/devices/virtual/block/" + name;
        t.attr(dir + "/dev", dev);
        t.attr(dir + "/size", std::to_string(size));
        t.attr(dir + "/ro", "0");
        t.folder(dir + "/slaves");
        t.link("/sys/block/" + name, "../devices/virtual/block/" + name);
    }
    void md(const std::string& name, const std::string& attr, const std::string& value) {
        t.attr("/sys/devices/virtual/block/" + name + "/md/" + attr, value);
    }
    void member(const std::string& name, const std::string& part_name, const std::string& target,
                const std::string& state, const std::string& slot) {
        const std::string dir = "/sys/devices/virtual/block/" + name;
        md(name, "dev-" + part_name + "/state", state);
        md(name, "dev-" + part_name + "/slot", slot);
        // A member is reachable twice, through its md folder and through slaves, and both links
        // end at the same partition.
        t.link(dir + "/md/dev-" + part_name + "/block", target);
        t.link(dir + "/slaves/" + part_name, target);
    }

    vds_service build(const ioctl_fn& fn) {
        const system_paths paths(t.root_str());
        // The tree is scanned afresh on every build, so a test may rewrite attributes and build
        // again. The list stays behind for drive(), whose answers hold for the latest build.
        disks.clear();
        int error = 0;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(enumerate_block_devices(paths, disks, error));
        vds_service s;
        build_software_array_tree(paths, disks, s, fn);
        return s;
    }
    vds_service build() { return build(dm.fn()); }

    static const vds_pack_node& pack(const vds_service& s, std::size_t provider,
                                     const std::string& name) {
        for (const vds_pack_node& p : s.providers.at(provider).packs)
            if (u8(p.name) == name)
                return p;
        ADD_FAILURE() << "no pack " << name;
        // A lasting empty node lets the function return a valid reference after recording the
        // failure, so the test goes on to its own checks instead of crashing here.
        static const vds_pack_node none;
        return none;
    }
    static std::string disk_name(const vds_pack_node& p, const guid& id) {
        // Extents name their disk by id. Looking the id up in the same pack also shows that it
        // does not dangle.
        for (const vds_disk_node& d : p.disks)
            if (d.id == id)
                return u8(d.name);
        return "<no disk>";
    }

    // The scan's name of a disk of the last build: its device number, whatever the order.
    std::string drive(const std::string& name) const {
        for (const block_device& d : disks)
            if (d.name == name)
                return "\\\\?\\PhysicalDrive" + std::to_string(d.device_number);
        return "<not enumerated>";
    }

    fake_tree t;
    fake_dm dm;
    // Filled by build() and read by drive(), so it is empty until the first build.
    std::vector<block_device> disks;
};

TEST_F(SoftwareArraysTest, ProvidersAndTheMirrorWithAFaultyMember) {
    const vds_service s = build();
    // The three call results are combined with OR, so one comparison shows that all of them are
    // zero.
    EXPECT_EQ(s.create_loader | s.load_service | s.query_providers, 0u);
    ASSERT_EQ(s.providers.size(), 2u);
    EXPECT_EQ(u8(s.providers[0].name), "Linux md software RAID");
    EXPECT_EQ(s.providers[0].type, 1u);
    EXPECT_EQ(s.providers[0].packs.size(), 4u);
    EXPECT_EQ(u8(s.providers[1].name), "Linux device-mapper");

    const vds_pack_node& md0 = pack(s, 0, "md0");
    // The array's own UUID becomes the pack id with its digits in the same order. Just the
    // grouping changes: 3f2a1b4c:5d6e7f80 turns into 3f2a1b4c-5d6e-7f80, so an array keeps its id
    // from scan to scan.
    std::uint8_t id[16];
    md0.id.bytes(id);
    EXPECT_EQ(guid_text(id, true), "3f2a1b4c-5d6e-7f80-91a2-b3c4d5e6f708");
    ASSERT_EQ(md0.disks.size(), 2u);
    const vds_disk_node& sda = md0.disks[0];
    EXPECT_EQ(u8(sda.name), drive("sda"));
    // The path as the kernel knows it, without the folder the fake tree lives in.
    EXPECT_EQ(u8(sda.device_path), ata0);
    EXPECT_EQ(u8(sda.disk_address), "Port0Path0Target0Lun0");
    EXPECT_EQ(u8(sda.friendly_name), "WDC WD40EFRX-68N32N0");
    // 2 is GPT and the 11 below is SATA in the Windows enumerations that these fields use.
    EXPECT_EQ(sda.partition_style, 2u);
    EXPECT_EQ(sda.bus_type, 11u);
    EXPECT_EQ(sda.size, 1000 * mib * 512);
    EXPECT_EQ(sda.bytes_per_sector, 512u);
    EXPECT_EQ(u8(md0.disks[1].name), drive("sdb"));

    ASSERT_EQ(md0.volumes.size(), 1u);
    const vds_volume_node& v = md0.volumes[0];
    EXPECT_EQ(u8(v.name), "/dev/md0");
    EXPECT_EQ(v.get_properties, 0u);
    // Volume and plex types share one scale: 10 simple, 11 spanned, 12 striped, 13 mirror, 14
    // parity. Each side of a mirror is a plex of type 10 of its own.
    EXPECT_EQ(v.type, 13u);
    EXPECT_EQ(v.health, 6u); // a mirror has failed, the data is still there
    EXPECT_EQ(v.status, 1u);
    EXPECT_EQ(v.size, 100 * mib * 512);
    ASSERT_EQ(v.plexes.size(), 2u);
    const vds_plex_info& good = v.plexes[0];
    EXPECT_EQ(good.type, 10u);
    EXPECT_EQ(good.health, 1u);
    ASSERT_EQ(good.extents.size(), 1u);
    EXPECT_EQ(disk_name(md0, good.extents[0].disk_id), drive("sda"));
    EXPECT_EQ(good.extents[0].offset, 100 * mib * 512); // sda1's start and length on sda
    EXPECT_EQ(good.extents[0].size, 100 * mib * 512);
    EXPECT_EQ(good.extents[0].volume_id, v.id);
    EXPECT_EQ(good.extents[0].plex_id, good.id);
    // sdb1 has no slot any more but is still listed, so it stands in the freed second place: a
    // failed plex (health 8) that still names its disk, unlike the empty slot of md3.
    const vds_plex_info& bad = v.plexes[1];
    EXPECT_EQ(bad.health, 8u);
    EXPECT_EQ(bad.status, 5u);
    ASSERT_EQ(bad.extents.size(), 1u);
    EXPECT_EQ(disk_name(md0, bad.extents[0].disk_id), drive("sdb"));
    EXPECT_NE(good.id, bad.id);
}

TEST_F(SoftwareArraysTest, StripedAndSpannedKeepSlotOrder) {
    const vds_service s = build();
    struct expected {
        const char* pack;
        // Linear arrays have no chunks, so md2 expects a stripe size of 0, while md1 hands its
        // chunk_size through in bytes.
        std::uint32_t type, stripe;
        const char* first_disk;
    } cases[] = {{"md1", 12, 524288, "sdb"}, {"md2", 11, 0, "sda"}};
    for (const expected& c : cases) {
        SCOPED_TRACE(c.pack);
        const vds_pack_node& p = pack(s, 0, c.pack);
        ASSERT_EQ(p.volumes.size(), 1u);
        const vds_volume_node& v = p.volumes[0];
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.health, 1u);
        ASSERT_EQ(v.plexes.size(), 1u);
        EXPECT_EQ(v.plexes[0].type, c.type);
        EXPECT_EQ(v.plexes[0].stripe_size, c.stripe);
        EXPECT_EQ(v.plexes[0].number_of_members, 2u);
        // One plex holds both members as extents here, where the mirror above has a plex for each.
        // The member index follows the slot.
        ASSERT_EQ(v.plexes[0].extents.size(), 2u);
        EXPECT_EQ(disk_name(p, v.plexes[0].extents[0].disk_id), drive(c.first_disk));
        EXPECT_EQ(v.plexes[0].extents[0].member_index, 0u);
        EXPECT_EQ(v.plexes[0].extents[1].member_index, 1u);
        EXPECT_EQ(v.plexes[0].extents[1].size, 200 * mib * 512);
    }
}

TEST_F(SoftwareArraysTest, AnEmptySlotIsAMissingDisk) {
    const vds_service s = build();
    const vds_pack_node& p = pack(s, 0, "md3");
    ASSERT_EQ(p.disks.size(), 2u);
    EXPECT_FALSE(p.disks[1].name.has_value()); // so the scan adds it as a missing drive
    // 6 is the missing state of a disk. The pack has two disks although one partition exists,
    // because raid_disks promises two.
    EXPECT_EQ(p.disks[1].status, 6u);
    const vds_volume_node& v = p.volumes.at(0);
    EXPECT_EQ(v.health, 6u);
    ASSERT_EQ(v.plexes.size(), 2u);
    EXPECT_EQ(v.plexes[1].status, 3u);
    ASSERT_EQ(v.plexes[1].extents.size(), 1u);
    // The extent points at the nameless disk, so the link from volume to missing drive can be
    // followed like any other.
    EXPECT_EQ(v.plexes[1].extents[0].disk_id, p.disks[1].id);
    // 51200 KiB is 52428800 bytes, from component_size.
    EXPECT_EQ(v.plexes[1].extents[0].size, 51200u * 1024);
}

TEST_F(SoftwareArraysTest, MemberStatesGiveHealth) {
    // The plex shows the member's own state and the volume what that means for the mirror:
    // rebuilding stays 2, a failing member (4) makes redundancy failing (5), a failed one (8)
    // makes it failed (6). In the last row sdb1 holds no slot and is healthy, so the failed plex
    // stands for the empty place.
    struct state_case {
        const char* sdb1_state;
        const char* sdb1_slot;
        std::uint32_t plex_health, volume_health;
    } cases[] = {
        {"in_sync", "1", 1, 1},
        {"spare", "1", 2, 2}, // being rebuilt into its slot
        {"in_sync,write_error", "1", 4, 5},
        {"faulty", "1", 8, 6},
        {"spare", "none", 8, 6}, // a hot spare: the second slot stays empty
    };
    for (const state_case& c : cases) {
        SCOPED_TRACE(c.sdb1_state + std::string("/") + c.sdb1_slot);
        // Overwrites what the fixture or the row before left, and build() then reads the tree
        // again.
        md("md0", "dev-sdb1/state", c.sdb1_state);
        md("md0", "dev-sdb1/slot", c.sdb1_slot);
        const vds_service s = build();
        const vds_pack_node& p = pack(s, 0, "md0");
        const vds_volume_node& v = p.volumes.at(0);
        ASSERT_EQ(v.plexes.size(), 2u);
        EXPECT_EQ(v.plexes[1].health, c.plex_health);
        EXPECT_EQ(v.health, c.volume_health);
    }
}

TEST_F(SoftwareArraysTest, MissingAttributesAreCallOutcomes) {
    std::filesystem::remove(t.host("/sys/devices/virtual/block/md1/md/level"));
    std::filesystem::remove(t.host("/sys/devices/virtual/block/md2/md/dev-sda3/state"));
    const vds_service s = build();
    // 2 is the Windows code for a file that was not found. The volume is still listed, with the
    // failure recorded on the call that would have reported it.
    EXPECT_EQ(pack(s, 0, "md1").volumes.at(0).get_properties, 2u);
    const vds_volume_node& md2 = pack(s, 0, "md2").volumes.at(0);
    EXPECT_EQ(md2.get_properties, 0u);
    // The missing state belongs to a member, so it lands on the plex, while the volume's own
    // properties still succeed.
    EXPECT_EQ(md2.plexes.at(0).get_properties, 2u);
}

TEST_F(SoftwareArraysTest, DmLinearFromItsTable) {
    const vds_service s = build();
    ASSERT_EQ(s.providers.size(), 2u);
    EXPECT_EQ(u8(s.providers[1].version), "4.48.0");
    const vds_pack_node& p = pack(s, 1, "vg0-data");
    // A single request means that the table fitted into the first buffer; growing it is tested
    // further down.
    ASSERT_EQ(dm.requests.size(), 1u);
    EXPECT_EQ(dm.requests[0].version[0], 4u);
    // This flag asks for the table itself. Without it the same request returns the targets' status
    // text, which has a different layout.
    EXPECT_EQ(dm.requests[0].flags & DM_STATUS_TABLE_FLAG, DM_STATUS_TABLE_FLAG);
    EXPECT_EQ(dm.requests[0].dev, (253u << 8) | 0u);
    EXPECT_EQ(dm.requests[0].data_start, sizeof(dm_ioctl));
    ASSERT_EQ(p.disks.size(), 1u);
    EXPECT_EQ(u8(p.disks[0].name), drive("sdb"));
    const vds_volume_node& v = p.volumes.at(0);
    EXPECT_EQ(u8(v.name), "/dev/dm-0");
    EXPECT_EQ(v.type, 10u);
    EXPECT_EQ(v.health, 1u);
    // The ordinary end of the plex list. When the table cannot be read, an error code stands here
    // instead.
    EXPECT_EQ(v.plexes_end, vds_s_false);
    ASSERT_EQ(v.plexes.size(), 1u);
    ASSERT_EQ(v.plexes[0].extents.size(), 1u);
    // 400 MiB is where sdb4 starts on sdb: the target's offset inside the partition has been
    // turned into a place on the disk.
    EXPECT_EQ(v.plexes[0].extents[0].offset, 400 * mib * 512); // sdb4, whole
    EXPECT_EQ(v.plexes[0].extents[0].size, 100 * mib * 512);
}

TEST_F(SoftwareArraysTest, DmTableKinds) {
    // dm-0 over sdb1 (8:17) and sdb4 (8:20); the slaves folder lists sdb1 first, the tables
    // name sdb4 first, and the table's order is the members' order.
    t.link("/sys/devices/virtual/block/dm-0/slaves/sdb1", ata1 + "/block/sdb/sdb1");
    struct table_case {
        // Chunks are in sectors, so 128 gives 65536 bytes. The raid rows list pairs of metadata
        // and data device, where "-" means no metadata. Mirror and raid health stays 0 because a
        // table does not tell the members' state. The crypt key also contains colons but is no
        // device number, and as its table names just 8:20, the second extent has to come from the
        // slaves folder.
        const char* type;
        const char* params;
        std::uint32_t volume_type;
        std::size_t plexes;
        std::uint32_t stripe, health;
    } cases[] = {
        {"linear", "8:20 0", 11, 1, 0, 1}, // with a second linear target below
        {"striped", "2 128 8:20 0 8:17 0", 12, 1, 65536, 1},
        {"mirror", "core 1 1024 2 8:20 0 8:17 0 1 handle_errors", 13, 2, 0, 0},
        {"raid", "raid1 3 0 region_size 1024 2 - 8:20 - 8:17", 13, 2, 0, 0},
        {"raid", "raid5_ls 1 128 2 - 8:20 - 8:17", 14, 1, 65536, 0},
        {"crypt", "aes-xts-plain64 :64:logon:key 0 8:20 4096", 10, 1, 0, 1},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.params);
        dm.targets = {{0, 100 * mib, c.type, c.params}};
        // One linear target alone would be a simple volume; a second one behind it makes the
        // device spanned, type 11.
        if (std::string(c.type) == "linear")
            dm.targets.push_back({100 * mib, 100 * mib, "linear", "8:17 0"});
        const vds_service s = build();
        const vds_pack_node& p = pack(s, 1, "vg0-data");
        const vds_volume_node& v = p.volumes.at(0);
        EXPECT_EQ(v.type, c.volume_type);
        EXPECT_EQ(v.health, c.health);
        ASSERT_EQ(v.plexes.size(), c.plexes);
        EXPECT_EQ(v.plexes[0].stripe_size, c.stripe);
        ASSERT_FALSE(v.plexes[0].extents.empty());
        EXPECT_EQ(v.plexes[0].extents[0].offset, 400 * mib * 512); // sdb4 first
        // Counted over all plexes: a mirror has one extent in each of two, the other kinds have
        // both in one.
        std::size_t extents = 0;
        for (const vds_plex_info& plex : v.plexes)
            extents += plex.extents.size();
        EXPECT_EQ(extents, 2u);
    }
}

TEST_F(SoftwareArraysTest, DmWithoutItsTable) {
    // The codes are the Windows ones: 5 access denied, 50 not supported, 2 file not found. The row
    // that removes the control node comes last because nothing puts it back.
    struct failure_case {
        int ioctl_error;
        bool remove_control;
        std::uint32_t code;
    } cases[] = {{EACCES, false, 5}, {ENOTTY, false, 50}, {0, true, 2}};
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.code);
        dm.error = c.ioctl_error;
        if (c.remove_control)
            std::filesystem::remove(t.host("/dev/mapper/control"));
        const vds_service s = build();
        ASSERT_EQ(s.providers.size(), 2u);
        // The version comes from the ioctl's answer, so it is absent here, while the provider is
        // still listed.
        EXPECT_FALSE(s.providers[1].version.has_value());
        const vds_volume_node& v = pack(s, 1, "vg0-data").volumes.at(0);
        EXPECT_EQ(v.get_properties, 0u);
        // Type and health fall back to 0, unknown: slaves links alone cannot tell a linear device
        // from a striped one.
        EXPECT_EQ(v.type, 0u);
        EXPECT_EQ(v.health, 0u);
        EXPECT_EQ(v.plexes_end, c.code);
        ASSERT_EQ(v.plexes.size(), 1u);
        ASSERT_EQ(v.plexes[0].extents.size(), 1u); // the slaves still give the extents
        EXPECT_EQ(v.plexes[0].extents[0].offset, 400 * mib * 512);
    }
}

TEST(SoftwareArrays, NoArraysNoProviders) {
    fake_tree t;
    t.attr("/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/size",
           "100");
    t.link("/sys/block/sda",
           "../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda");
    const system_paths paths(t.root_str());
    std::vector<block_device> disks;
    int error = 0;
    ASSERT_TRUE(enumerate_block_devices(paths, disks, error));
    vds_service s;
    // A leftover provider that the build has to remove, since a caller may pass the same object
    // again for a new scan.
    s.providers.emplace_back(); // cleared first
    build_software_array_tree(paths, disks, s, [](int, unsigned long, void*) { return ENOTTY; });
    EXPECT_TRUE(s.providers.empty());
}

TEST(SoftwareArrays, DmTableBufferGrowsAndBadAnswersAreRefused) {
    fake_dm dm;
    dm.targets = {{0, 8, "linear", "8:1 0"}, {8, 16, "striped", "2 8 8:2 0 8:3 0"}};
    // 16384 and 32768 lie below this and 65536 above, so the third attempt is the first to be
    // answered.
    dm.buffer_full_until = 40000;
    std::vector<dm_target_line> targets;
    std::string version;
    EXPECT_EQ(read_dm_table(3, 253, 300, dm.fn(), targets, version), 0u);
    ASSERT_EQ(dm.requests.size(), 3u); // 16 KiB, 32 KiB, 64 KiB
    EXPECT_EQ(dm.requests[2].data_size, 65536u);
    // minor 300: low byte, then the rest above the major.
    EXPECT_EQ(dm.requests[0].dev, (300u & 0xff) | (253u << 8) | ((300u & ~0xffu) << 12));
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[1].start, 8u);
    EXPECT_EQ(targets[1].length, 16u);
    EXPECT_EQ(targets[1].type, "striped");
    EXPECT_EQ(targets[1].params, "2 8 8:2 0 8:3 0");

    dm.buffer_full_until = 1u << 30; // never enough
    // 234 is the Windows code for more data. The growth has to stop at some size, or a driver that
    // kept saying "full" would hold the caller in an endless loop.
    EXPECT_EQ(read_dm_table(3, 253, 0, dm.fn(), targets, version), 234u);

    // A target count beyond what the answer holds.
    const ioctl_fn lying = [](int, unsigned long, void* arg) {
        dm_ioctl io;
        std::memcpy(&io, arg, sizeof io);
        io.target_count = 1000;
        // The answer ends where its data would begin, so there is no room for even one of the
        // thousand targets. The count has to be checked against this size, or parsing would run
        // past the buffer.
        io.data_size = io.data_start;
        std::memcpy(arg, &io, sizeof io);
        return 0;
    };
    EXPECT_EQ(read_dm_table(3, 253, 0, lying, targets, version), 31u);
}

// --- real arrays -----------------------------------------------------------------------------

// Runs a command at the end of the scope whatever happens before.
struct cleanup {
    // Left empty, nothing is run at the end. A copy of this object would run the command a second
    // time.
    std::vector<std::string> argv;
    ~cleanup() {
        if (!argv.empty())
            test::run_program(argv);
    }
};

// The pointer leads into the given list and lasts as long as that list is unchanged; null means
// there is no such device.
const block_device* named(const std::vector<block_device>& disks, const std::string& name) {
    for (const block_device& d : disks)
        if (d.name == name)
            return &d;
    return nullptr;
}

TEST(SoftwareArraysReal, MdMirrorOverTwoLoopDevices) {
    // Whatever the machine lacks leads to a skip and not to a failure, so the suite still passes
    // on ordinary build hosts.
    if (!test::running_as_root())
        GTEST_SKIP() << "md arrays need root";
    if (!test::have_program("mdadm"))
        GTEST_SKIP() << "mdadm is not installed";
    if (!std::ifstream("/proc/mdstat"))
        GTEST_SKIP() << "this kernel has no md driver";
    test::scratch_dir dir_a, dir_b;
    std::string why;
    // Whole loop devices as members: no partition scanning needed.
    auto a = test::loop_disk::make(dir_a.path(), 16 << 20, "", why);
    if (!a)
        GTEST_SKIP() << why;
    auto b = test::loop_disk::make(dir_b.path(), 16 << 20, "", why);
    if (!b)
        GTEST_SKIP() << why;
    // The process id keeps two runs at the same time from using the same array name.
    const std::string md = "/dev/md/qv-test-" + std::to_string(getpid());
    std::string out;
    if (test::run_program({"mdadm", "--create", md, "--run", "--metadata=1.2", "--level=1",
                           "--raid-devices=2", a->node(), b->node()},
                          &out) != 0)
        GTEST_SKIP() << "mdadm --create failed: " << out;
    // Declared after the loop devices and therefore destroyed before them: the array has to be
    // stopped before its members can be released. It also runs when an ASSERT leaves the test
    // early.
    cleanup stop{{"mdadm", "--stop", md}};
    std::error_code ec;
    // The /dev/md entry is a link. sysfs, and so the pack, uses the name of the node it leads to.
    const std::string name = std::filesystem::canonical(md, ec).filename().string(); // "md127"
    ASSERT_FALSE(ec) << md;

    const system_paths paths;
    std::vector<block_device> disks;
    int error = 0;
    ASSERT_TRUE(enumerate_block_devices(paths, disks, error));
    vds_service s;
    build_software_array_tree(paths, disks, s);
    const vds_pack_node* pack = nullptr;
    for (const vds_provider_node& p : s.providers)
        for (const vds_pack_node& k : p.packs)
            if (u8(k.name) == name)
                pack = &k;
    ASSERT_NE(pack, nullptr);
    ASSERT_EQ(pack->disks.size(), 2u);
    // A copy, because the tree it comes from is built again further down.
    const vds_volume_node v = pack->volumes.at(0);
    EXPECT_EQ(u8(v.name), "/dev/" + name);
    EXPECT_EQ(v.get_properties, 0u);
    EXPECT_EQ(v.type, 13u);
    ASSERT_EQ(v.plexes.size(), 2u);
    const block_device* la = named(disks, a->name());
    ASSERT_NE(la, nullptr);
    // md decides which member is listed first, so the loop looks for the first loop device among
    // the plexes instead of expecting it at a fixed place.
    bool on_a = false;
    for (const vds_plex_info& p : v.plexes) {
        EXPECT_EQ(p.get_properties, 0u);
        EXPECT_TRUE(p.health == 1 || p.health == 2) << p.health; // in sync or still syncing
        ASSERT_EQ(p.extents.size(), 1u);
        EXPECT_EQ(p.extents[0].size, 16u << 20); // the whole loop device
        EXPECT_EQ(p.extents[0].offset, 0u);
        for (const vds_disk_node& d : pack->disks)
            if (d.id == p.extents[0].disk_id &&
                u8(d.name) == "\\\\?\\PhysicalDrive" + std::to_string(la->device_number))
                on_a = true;
    }
    EXPECT_TRUE(on_a);

    // Failing one member leaves a mirror with failed redundancy and one failed plex on b.
    ASSERT_EQ(test::run_program({"mdadm", "--manage", md, "--fail", b->node()}, &out), 0) << out;
    // A second list for the second scan. The pointer found earlier still leads into the first one.
    std::vector<block_device> again;
    ASSERT_TRUE(enumerate_block_devices(paths, again, error));
    build_software_array_tree(paths, again, s);
    // The rebuild replaced the nodes this pointed to, so the pack has to be looked up again before
    // use.
    pack = nullptr;
    for (const vds_provider_node& p : s.providers)
        for (const vds_pack_node& k : p.packs)
            if (u8(k.name) == name)
                pack = &k;
    ASSERT_NE(pack, nullptr);
    const vds_volume_node& degraded = pack->volumes.at(0);
    EXPECT_EQ(degraded.health, 6u);
    ASSERT_EQ(degraded.plexes.size(), 2u);
    const block_device* lb = named(again, b->name());
    ASSERT_NE(lb, nullptr);
    std::size_t failed = 0;
    for (const vds_plex_info& p : degraded.plexes) {
        // The surviving side may be listed first or second, so plexes are picked by their health
        // and counted.
        if (p.health != 8)
            continue;
        ++failed;
        ASSERT_EQ(p.extents.size(), 1u);
        for (const vds_disk_node& d : pack->disks)
            if (d.id == p.extents[0].disk_id) {
                // The failed plex must still name the device that was failed, or a user would
                // replace the wrong drive.
                EXPECT_EQ(u8(d.name), "\\\\?\\PhysicalDrive" + std::to_string(lb->device_number));
            }
    }
    EXPECT_EQ(failed, 1u);
}

TEST(SoftwareArraysReal, DmLinearOverALoopDevice) {
    if (!test::running_as_root())
        GTEST_SKIP() << "device-mapper needs root";
    if (!test::have_program("dmsetup"))
        GTEST_SKIP() << "dmsetup is not installed";
    // Without the driver dmsetup would still make /dev/mapper/control; ask the kernel first.
    {
        std::ifstream misc("/proc/misc");
        bool driver = false;
        // /proc/misc lists the registered drivers by name, one to a line, so finding the text
        // anywhere is enough.
        for (std::string line; std::getline(misc, line);)
            driver = driver || line.find("device-mapper") != std::string::npos;
        if (!driver)
            GTEST_SKIP() << "this kernel has no device-mapper driver";
    }
    test::scratch_dir dir;
    std::string why;
    auto a = test::loop_disk::make(dir.path(), 16 << 20, "", why);
    if (!a)
        GTEST_SKIP() << why;
    const std::string name = "qv-test-" + std::to_string(getpid());
    std::string out;
    // The table maps 8192 sectors (4 MiB) starting 2048 sectors (1 MiB) into the loop device. Both
    // numbers differ from the whole device, which lets the extent check below tell the two apart.
    if (test::run_program({"dmsetup", "create", name}, &out,
                          "0 8192 linear " + a->node() + " 2048\n") != 0)
        GTEST_SKIP() << "dmsetup create failed (no device-mapper?): " << out;
    // As with the array above, the mapping goes away before the loop device it holds open.
    cleanup remove{{"dmsetup", "remove", name}};
    std::error_code ec;
    // The mapper entry carries the chosen name and leads to the dm-N node. The pack goes by the
    // former, the volume by the latter.
    const std::string dm =
        std::filesystem::canonical("/dev/mapper/" + name, ec).filename().string();
    ASSERT_FALSE(ec);

    const system_paths paths;
    std::vector<block_device> disks;
    int error = 0;
    ASSERT_TRUE(enumerate_block_devices(paths, disks, error));
    vds_service s;
    build_software_array_tree(paths, disks, s);
    const vds_pack_node* pack = nullptr;
    for (const vds_provider_node& p : s.providers)
        for (const vds_pack_node& k : p.packs)
            if (u8(k.name) == name)
                pack = &k;
    ASSERT_NE(pack, nullptr);
    const vds_volume_node& v = pack->volumes.at(0);
    EXPECT_EQ(u8(v.name), "/dev/" + dm);
    EXPECT_EQ(v.plexes_end, vds_s_false) << "the table could not be read";
    EXPECT_EQ(v.type, 10u);
    ASSERT_EQ(v.plexes.size(), 1u);
    ASSERT_EQ(v.plexes[0].extents.size(), 1u);
    // The whole member, as the volume pass reports the dm device's extent.
    EXPECT_EQ(v.plexes[0].extents[0].offset, 0u);
    // 16 MiB, the size of the loop device, and not the 4 MiB that the table maps.
    EXPECT_EQ(v.plexes[0].extents[0].size, 16u << 20);
    const block_device* la = named(disks, a->name());
    ASSERT_NE(la, nullptr);
    ASSERT_EQ(pack->disks.size(), 1u);
    EXPECT_EQ(u8(pack->disks[0].name), "\\\\?\\PhysicalDrive" + std::to_string(la->device_number));
}

} // namespace
} // namespace qv
