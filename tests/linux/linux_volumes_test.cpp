// The volume table: which block devices of a fabricated machine are volumes (holders, md and
// LUKS members, extended containers), their extents down through md and dm, mount points from
// mountinfo, the information, free-space and control answers; then real loop devices with
// ext4, vfat, NTFS, a LUKS container and an empty partition, checked against sfdisk, the boot
// sector and statvfs of a real mount.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <linux/fs.h>

#include "platform/ioctl_volume.h"
#include "platform/linux/linux_volumes.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"
#include "tests/linux/fake_sysfs.h"
#include "tests/linux/loop_device.h"

namespace qv {
namespace {

using test::fake_tree;

// Reads a value at a byte offset of an answer buffer. memcpy is needed because the offset may not
// suit the alignment of T. An offset past the end fails the test but yields a zero value, so a
// short answer is reported without reading outside the vector.
template <typename T> T at(const std::vector<std::uint8_t>& b, std::size_t off) {
    T v{};
    EXPECT_LE(off + sizeof v, b.size());
    if (off + sizeof v <= b.size())
        std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

// The defaulted comparison lets tests compare whole vectors of extents, which checks their number,
// order and contents in one step.
struct extent_t {
    std::uint32_t disk;
    std::uint64_t offset, length;
    bool operator==(const extent_t&) const = default;
};
// Found by googletest through the namespace of extent_t, so a failed comparison prints disk,
// offset and length instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const extent_t& e) {
    return os << "{disk " << e.disk << ", " << e.offset << ", " << e.length << "}";
}

// The extents answer of a volume, read the way the scan reads it.
std::vector<extent_t> extents_of(const linux_volume_table& t, const linux_volume& v) {
    std::vector<std::uint8_t> out(4096);
    std::uint32_t returned = 0;
    // The descriptor is -1 because extents come from the table itself; no device has to be open.
    const std::uint32_t e =
        t.volume_control(v, -1, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, {}, out, returned);
    EXPECT_EQ(e, 0u);
    std::vector<extent_t> xs;
    const auto n = at<std::uint32_t>(out, 0);
    // The answer has an 8-byte header that starts with the count, then 24 bytes for each extent:
    // disk at 0, offset at 8, length at 16. Two extents take 8 + 2 * 24 = 56 bytes. The second
    // condition stops at the bytes actually returned, so a count larger than the data cannot yield
    // made-up extents.
    for (std::uint32_t i = 0; i < n && 8 + 24 * (i + 1) <= returned; ++i) {
        const std::size_t o = 8 + 24 * i;
        xs.push_back({at<std::uint32_t>(out, o), at<std::uint64_t>(out, o + 8),
                      at<std::uint64_t>(out, o + 16)});
    }
    return xs;
}

const std::string sata = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
const std::string sda_dir = sata + "/block/sda";
const std::string sdb_dir =
    "/sys/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sdb";
const std::string virt = "/sys/devices/virtual/block/";

// A machine with: sda (GPT) holding an ext4 root mounted twice (sda1), an extended container
// (sda2), an md member (sda5), an opened LUKS container (sda6, held by dm-0), a LUKS container
// never opened (sda7), an empty partition (sda8) and one the probe may not read (sda9); sdb, a
// whole-disk md member; md0 (NTFS) over sda5 and sdb; dm-1 (xfs, read-only at /data) over
// dm-0 over sda6; zram0 as swap; loop0, a bare vfat that only the udev database describes.
class VolumeTableTest : public ::testing::Test {
protected:
    VolumeTableTest() {
        // Sizes and starts are in 512-byte sectors. The partitions do not overlap: sda1 begins at
        // 2048 and has 204800 sectors, so it ends at 206848, where the extended container sda2
        // begins.
        disk(sda_dir, "sda", "8:0", "4000000");
        part("sda1", 1, 2048, 204800, "8:1");
        part("sda2", 2, 206848, 2, "8:2");
        part("sda5", 5, 208896, 409600, "8:5", "md0");
        part("sda6", 6, 620544, 409600, "8:6", "dm-0");
        part("sda7", 7, 1030144, 100000, "8:7");
        part("sda8", 8, 1130144, 100000, "8:8");
        part("sda9", 9, 1230144, 100000, "8:9");
        disk(sdb_dir, "sdb", "8:16", "1000000");
        t.link(sdb_dir + "/holders/md0", "../../../../../../../../virtual/block/md0");
        disk(virt + "md0", "md0", "9:0", "1400000");
        // Slaves link from the composed device to its parts. The four steps up lead from
        // md0/slaves to /sys/devices. Extents are found by following these links down.
        t.link(virt + "md0/slaves/sdb",
               "../../../../pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sdb");
        t.link(virt + "md0/slaves/sda5",
               "../../../../pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda5");
        // 4096 sectors fewer than sda6, room for the LUKS header. The extents test still expects
        // the full 409600 sectors, since an extent describes the partition underneath and not the
        // mapped size.
        disk(virt + "dm-0", "dm-0", "253:0", "405504");
        t.link(virt + "dm-0/slaves/sda6",
               "../../../../pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda6");
        t.link(virt + "dm-0/holders/dm-1", "../../dm-1");
        disk(virt + "dm-1", "dm-1", "253:1", "405504");
        t.link(virt + "dm-1/slaves/dm-0", "../../dm-0");
        disk(virt + "zram0", "zram0", "251:0", "65536");
        disk(virt + "loop0", "loop0", "7:0", "20480");
        t.attr(virt + "loop0/loop/backing_file", "/var/tmp/stick.img");
        // The entry is named "b" for block device plus the device number of loop0. It offers the
        // label twice: ID_FS_LABEL has an underscore where the blank was, ID_FS_LABEL_ENC keeps
        // the blank as \x20. The expected label "MY STICK" can come only from the encoded one.
        t.attr("/run/udev/data/b7:0",
               "S:disk/by-label/MY\\x20STICK\nE:ID_FS_TYPE=vfat\nE:ID_FS_USAGE=filesystem\n"
               "E:ID_FS_LABEL=MY_STICK\nE:ID_FS_LABEL_ENC=MY\\x20STICK\nE:ID_FS_UUID=1A2B-3C4D");
        t.attr("/dev/dm-1", "");
        // The mount line for /data names this link and the device number 0:45, which belongs to no
        // disk here. Resolving the link to dm-1 is the one way to tie the mount to its volume.
        t.link("/dev/mapper/secret", "../dm-1");
        // sda1 appears twice, the second time with a blank written as octal \040. The devtmpfs
        // line belongs to no volume, and the last line has to be skipped without losing the
        // others.
        t.attr("/proc/self/mountinfo",
               "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
               "22 21 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw\n"
               "30 21 8:1 / /mnt/a\\040b rw - ext4 /dev/sda1 rw\n"
               "31 21 0:45 / /data ro,relatime shared:9 - xfs /dev/mapper/secret ro\n"
               "garbage line\n");

        // A partition entry holds number, extended flag, GUID, scheme and start. The flag on entry
        // 2 is what tells sda2 from an empty partition. Partitions 5 to 9 have no entry and are
        // known from sysfs alone.
        probes["sda"].has_table = true;
        probes["sda"].partitions = {{1, false, "0fc63daf-8483-4772-8e79-3d69d8477de4", "gpt", 2048},
                                    {2, true, "", "gpt", 206848}};
        probes["sda1"] =
            signature("ext4", "filesystem", "root", "2f1c8a9e-1111-2222-3333-444455556666");
        probes["sda5"] = signature("linux_raid_member", "raid", "", "aaaa");
        probes["sda6"] = signature("crypto_LUKS", "crypto", "", "u");
        probes["sda7"] = signature("crypto_LUKS", "crypto", "", "u2");
        probes["sdb"] = signature("linux_raid_member", "raid", "", "aaaa");
        probes["md0"] = signature("ntfs", "filesystem", "Data", "0123456789ABCDEF");
        probes["dm-0"] = signature("LVM2_member", "raid", "", "");
        probes["dm-1"] =
            signature("xfs", "filesystem", "secret", "deadbeef-0000-0000-0000-000000000000");
        probes["zram0"] = signature("swap", "other", "", "11112222-0000-0000-0000-000000000000");
        // Total, free and available blocks all differ, so a mix-up of the three cannot go
        // unnoticed. The name limit of 250 for /data likewise differs from the 255 expected
        // elsewhere.
        stats["/"] = make_stat(4096, 1000, 400, 300, 255, 0);
        stats["/data"] = make_stat(1024, 5000, 2000, 2000, 250, ST_RDONLY);
        // Has to come last: it reads the tree and the probe and stat answers set up above.
        build();
    }

    static volume_probe signature(std::string type, std::string usage, std::string label,
                                  std::string uuid) {
        volume_probe p;
        p.type = std::move(type);
        p.usage = std::move(usage);
        p.label = std::move(label);
        p.uuid = std::move(uuid);
        return p;
    }

    // The return type needs the word struct because statvfs is also the name of a function, which
    // hides the type. Block counts are in units of f_frsize; both size fields get the same value
    // here.
    static struct statvfs make_stat(unsigned long frsize, fsblkcnt_t blocks, fsblkcnt_t bfree,
                                    fsblkcnt_t bavail, unsigned long namemax, unsigned long flag) {
        struct statvfs s {};
        s.f_bsize = frsize;
        s.f_frsize = frsize;
        s.f_blocks = blocks;
        s.f_bfree = bfree;
        s.f_bavail = bavail;
        s.f_namemax = namemax;
        s.f_flag = flag;
        return s;
    }

    // The holders folder is created empty, which means that no other device sits on top. A test
    // machine that needs a holder adds the link afterwards.
    void disk(const std::string& dir, const std::string& name, const std::string& dev,
              const std::string& size) {
        t.attr(dir + "/dev", dev);
        t.attr(dir + "/size", size);
        t.attr(dir + "/ro", "0");
        t.folder(dir + "/holders");
        t.link("/sys/block/" + name, ".." + dir.substr(4));
    }
    // Partitions lie inside the folder of sda and have the attributes "partition" and "start",
    // which a whole disk lacks. They get no entry in /sys/block, just as in real sysfs.
    void part(const std::string& name, int number, std::uint64_t start, std::uint64_t size,
              const std::string& dev, const std::string& holder = "") {
        const std::string dir = sda_dir + "/" + name;
        t.attr(dir + "/partition", std::to_string(number));
        t.attr(dir + "/start", std::to_string(start));
        t.attr(dir + "/size", std::to_string(size));
        t.attr(dir + "/dev", dev);
        t.folder(dir + "/holders");
        if (!holder.empty())
            t.link(dir + "/holders/" + holder,
                   "../../../../../../../../../virtual/block/" + holder);
    }

    // Enumerates the disks of the tree, then builds the table from them with fake probe and stat
    // functions. It can be called again after a change to probes or stats; the new table replaces
    // the old one, so references obtained from vol() before that must not be used any more. The
    // ASSERT inside needs a function that returns void, which a constructor is not.
    void build() {
        paths.set_system_root(t.root_str());
        int error = 0;
        ASSERT_TRUE(enumerate_block_devices(paths, disks, error)) << error;
        const std::string dev_prefix = t.root_str() + "/dev/";
        // Stands in for the libblkid probe. It gets the path inside the temporary tree and reduces
        // it to the kernel name. Three outcomes are possible: a signature from the map, an empty
        // result with 0 for a device that is readable but blank, such as sda8, or EACCES.
        auto probe = [this, dev_prefix](const std::string& host, bool, volume_probe& out) {
            EXPECT_EQ(host.rfind(dev_prefix, 0), 0u) << host;
            const std::string name = host.substr(dev_prefix.size());
            // Both probes fail alike, but loop0 has a udev entry to fall back on and sda9 has
            // none, so loop0 becomes a vfat volume while sda9 reports access denied.
            if (name == "loop0" || name == "sda9")
                return EACCES;
            const auto it = probes.find(name);
            out = it == probes.end() ? volume_probe{} : it->second;
            return 0;
        };
        // Keyed by mount point as mountinfo gives it, without the tree's root and without a
        // trailing separator. A path that is not in the map answers ENOENT.
        auto stat = [this](const std::string& path, struct statvfs& out) {
            const auto it = stats.find(path);
            if (it == stats.end())
                return ENOENT;
            out = it->second;
            return 0;
        };
        table = linux_volume_table::build(paths, disks, probe, stat);
    }

    // The device number the disk list gave a disk.
    std::uint32_t number(const std::string& name) const {
        // The list holds whole disks; a partition name ends in the failure below. The 0 returned
        // there is also a valid device number, so the recorded failure is what counts.
        for (const block_device& d : disks)
            if (d.name == name)
                return d.device_number;
        ADD_FAILURE() << name << " is not a disk";
        return 0;
    }

    const linux_volume& vol(const std::string& name) {
        const linux_volume* v = table.find(u"\\\\?\\" + from_utf8(name) + u"\\");
        EXPECT_NE(v, nullptr) << name;
        static const linux_volume none;
        return v ? *v : none;
    }

    fake_tree t;
    system_paths paths;
    std::vector<block_device> disks;
    std::map<std::string, volume_probe> probes;
    std::map<std::string, struct statvfs> stats;
    linux_volume_table table;
};

TEST_F(VolumeTableTest, ListsVolumesNotTheirMembersContainersOrPartitionedDisks) {
    std::vector<std::string> names;
    for (const auto& n : table.volume_names())
        names.push_back(to_utf8(n));
    // The list is sorted by name. Missing are sda (it has a partition table), sda2 (extended),
    // sda5 and sdb (members of md0), sda6 and dm-0 (each held by the next layer). sda7 stays
    // because nothing has opened its container, and sda8 and sda9 stay because a partition counts
    // even when its content is blank or unreadable.
    EXPECT_EQ(names, (std::vector<std::string>{"\\\\?\\dm-1\\", "\\\\?\\loop0\\", "\\\\?\\md0\\",
                                               "\\\\?\\sda1\\", "\\\\?\\sda7\\", "\\\\?\\sda8\\",
                                               "\\\\?\\sda9\\", "\\\\?\\zram0\\"}));
}

TEST_F(VolumeTableTest, InterfacesAndDosDevicesLinkEachVolumeToItsSysfsFolder) {
    const auto interfaces = table.interfaces();
    // interfaces() and volumes() run in parallel: index i means the same volume in both, which the
    // loop below depends on. In the sorted list 0 is dm-1 and 3 is sda1.
    ASSERT_EQ(interfaces.size(), table.volumes().size());
    EXPECT_EQ(to_utf8(interfaces[3].path), sda_dir + "/sda1");
    // A volume interface has no device node behind it, so its node is 0.
    EXPECT_EQ(interfaces[3].node, 0u);
    EXPECT_EQ(to_utf8(interfaces[0].path), virt + "dm-1");
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        std::u16string by_interface, by_name;
        // The lookup takes either the sysfs path or the bare kernel name and must give the same
        // /dev path for both.
        ASSERT_EQ(table.query_dos_device(interfaces[i].path, by_interface), 0u);
        ASSERT_EQ(table.query_dos_device(from_utf8(table.volumes()[i].name), by_name), 0u);
        EXPECT_EQ(by_interface, by_name);
        EXPECT_EQ(to_utf8(by_name), "/dev/" + table.volumes()[i].name);
    }
    std::u16string target;
    // sda and sda5 exist as block devices but are no volumes, so this lookup does not know them.
    EXPECT_EQ(table.query_dos_device(u"sda", target), win_error::file_not_found);
    EXPECT_EQ(table.query_dos_device(u"sda5", target), win_error::file_not_found);
}

TEST_F(VolumeTableTest, ExtentsWalkSlavesDownToPartitionsAndDisks) {
    const std::uint64_t s = 512;
    const std::uint32_t sda = number("sda"), sdb = number("sdb");
    EXPECT_EQ(extents_of(table, vol("sda1")), (std::vector<extent_t>{{sda, 2048 * s, 204800 * s}}));
    // md0 rests on a partition and on a whole disk. The partition contributes its own start on
    // sda, while sdb contributes offset 0 and its full size. The sum, 1409600 sectors, is more
    // than the 1400000 of md0 itself, because members are reported in full.
    EXPECT_EQ(extents_of(table, vol("md0")),
              (std::vector<extent_t>{{sda, 208896 * s, 409600 * s}, {sdb, 0, 1000000 * s}}));
    // Two layers down: dm-1 leads to dm-0 and that to sda6, and the result names sda, the disk
    // that carries the partition.
    EXPECT_EQ(extents_of(table, vol("dm-1")),
              (std::vector<extent_t>{{sda, 620544 * s, 409600 * s}}));
    // A device without slaves and without a parent disk is its own single extent, from offset 0 to
    // its end.
    EXPECT_EQ(extents_of(table, vol("zram0")),
              (std::vector<extent_t>{{number("zram0"), 0, 65536 * s}}));
    EXPECT_EQ(extents_of(table, vol("loop0")),
              (std::vector<extent_t>{{number("loop0"), 0, 20480 * s}}));

    // A buffer for the header and one extent holds only the count of md0's two.
    std::vector<std::uint8_t> small(32, 0xEE);
    // Set to 99 so that the checks for 8 and 0 prove that the call wrote the value even when it
    // failed.
    std::uint32_t returned = 99;
    EXPECT_EQ(table.volume_control(vol("md0"), -1, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, {}, small,
                                   returned),
              win_error::more_data);
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(at<std::uint32_t>(small, 0), 2u);
    // One byte less than the header plus one extent: the call then returns nothing at all, not
    // even the count. A caller can therefore rely on the count after more_data but not after
    // insufficient_buffer.
    std::vector<std::uint8_t> tiny(31);
    EXPECT_EQ(table.volume_control(vol("md0"), -1, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, {}, tiny,
                                   returned),
              win_error::insufficient_buffer);
    EXPECT_EQ(returned, 0u);
}

TEST_F(VolumeTableTest, MountPointsInMountinfoOrderWithTrailingSeparators) {
    // Collects the mount points of one volume as UTF-8. The call itself has to succeed, so a
    // volume without mounts gives success with an empty list and not an error.
    auto paths_of = [&](const std::u16string& name) {
        std::vector<std::u16string> p;
        EXPECT_EQ(table.get_volume_path_names(name, p), 0u);
        std::vector<std::string> out;
        for (const auto& x : p)
            out.push_back(to_utf8(x));
        return out;
    };
    // The separator is added to "/mnt/a b" but not doubled on "/", and the octal \040 has become a
    // blank.
    EXPECT_EQ(paths_of(u"\\\\?\\sda1\\"), (std::vector<std::string>{"/", "/mnt/a b/"}));
    // Mounted with an anonymous device number: found through the source's link.
    EXPECT_EQ(paths_of(u"\\\\?\\dm-1\\"), (std::vector<std::string>{"/data/"}));
    EXPECT_TRUE(paths_of(u"\\\\?\\md0\\").empty());
    std::vector<std::u16string> p;
    // A member of an array is not a volume, so this is an error, unlike the empty list of the
    // unmounted md0.
    EXPECT_EQ(table.get_volume_path_names(u"\\\\?\\sda5\\", p), win_error::file_not_found);
}

TEST_F(VolumeTableTest, VolumeInformationByKindOfSignature) {
    using namespace fs_flag;
    // max_component, label, fs, serial and read_only are compared only in rows whose error is 0.
    struct row {
        std::u16string root;
        std::uint32_t error;
        std::string label, fs;
        std::uint32_t serial, max_component;
        bool read_only;
    };
    auto failure = [](std::u16string root, std::uint32_t error) {
        return row{std::move(root), error, "", "", 0, 0, false};
    };
    // The 32-bit serial comes from the UUID by its form. A long UUID gives its first eight digits,
    // 2f1c8a9e for sda1. The 16-digit NTFS serial 0123456789ABCDEF gives its lower half, 89ABCDEF.
    // The vfat form 1A2B-3C4D loses its dash. Roots may be volume names or mount points, with or
    // without the trailing separator; "/mnt" fails because it is a folder inside the root file
    // system and not a mount point.
    const row rows[] = {
        {u"\\\\?\\sda1\\", 0, "root", "ext4", 0x2F1C8A9E, 255, false},
        {u"/mnt/a b/", 0, "root", "ext4", 0x2F1C8A9E, 255, false},    // a mount point as root
        {u"/data", 0, "secret", "xfs", 0xDEADBEEF, 250, true},        // statvfs says read-only
        {u"\\\\?\\md0\\", 0, "Data", "ntfs", 0x89ABCDEF, 255, false}, // low half of the serial
        {u"\\\\?\\loop0\\", 0, "MY STICK", "vfat", 0x1A2B3C4D, 255, false}, // from udev
        failure(u"\\\\?\\sda7\\", linux_volume_locked),
        failure(u"\\\\?\\sda8\\", win_error::unrecognized_volume),
        failure(u"\\\\?\\zram0\\", win_error::unrecognized_volume),
        failure(u"\\\\?\\sda9\\", win_error::access_denied),
        failure(u"\\\\?\\sda5\\", win_error::path_not_found),
        failure(u"/mnt", win_error::path_not_found),
    };
    for (const row& r : rows) {
        SCOPED_TRACE(to_utf8(r.root));
        volume_information info;
        ASSERT_EQ(table.get_volume_information(r.root, info), r.error);
        if (r.error != 0) {
            // A failed query must leave no file-system name behind.
            EXPECT_TRUE(info.fs_name.empty());
            continue;
        }
        EXPECT_EQ(to_utf8(info.label), r.label);
        EXPECT_EQ(to_utf8(info.fs_name), r.fs);
        EXPECT_EQ(info.serial, r.serial);
        EXPECT_EQ(info.max_component_length, r.max_component);
        // The flag comes from ST_RDONLY in the statvfs answer for /data.
        EXPECT_EQ((info.fs_flags & read_only_volume) != 0, r.read_only);
    }
    volume_information ntfs, fat, ext;
    ASSERT_EQ(table.get_volume_information(u"\\\\?\\md0\\", ntfs), 0u);
    ASSERT_EQ(table.get_volume_information(u"\\\\?\\loop0\\", fat), 0u);
    ASSERT_EQ(table.get_volume_information(u"\\\\?\\sda1\\", ext), 0u);
    // Neither md0 nor loop0 is mounted, so their flags have to follow from the file-system type
    // alone.
    EXPECT_TRUE(ntfs.fs_flags & named_streams);
    EXPECT_FALSE(fat.fs_flags & (case_sensitive_search | persistent_acls));
    EXPECT_TRUE(ext.fs_flags & case_sensitive_search);
}

TEST_F(VolumeTableTest, FreeSpaceFromStatvfsOfTheMountPoint) {
    disk_free_space s;
    ASSERT_EQ(table.get_disk_free_space(u"\\\\?\\sda1\\", s), 0u);
    // What a user can take is f_bavail (300 blocks), which leaves out the reserved blocks;
    // total_free is f_bfree (400). Both are multiplied by the fragment size of 4096.
    EXPECT_EQ(s.free_for_user, 300u * 4096);
    EXPECT_EQ(s.total_for_user, 1000u * 4096);
    EXPECT_EQ(s.total_free, 400u * 4096);
    ASSERT_EQ(table.get_disk_free_space(u"/data/", s), 0u);
    // The fragment size of /data is 1024, which shows that it is read for each file system and not
    // assumed.
    EXPECT_EQ(s.total_for_user, 5000u * 1024);

    // Each reason for having no figures gets a code of its own, so a caller can tell an unmounted
    // file system from a locked, a blank or an unknown one.
    const std::pair<std::u16string, std::uint32_t> failures[] = {
        {u"\\\\?\\md0\\", win_error::not_ready},            // a file system, not mounted
        {u"\\\\?\\sda7\\", linux_volume_locked},            // locked container
        {u"\\\\?\\sda8\\", win_error::unrecognized_volume}, // no file system
        {u"\\\\?\\sdb\\", win_error::path_not_found},
    };
    for (const auto& [root, error] : failures)
        EXPECT_EQ(table.get_disk_free_space(root, s), error) << to_utf8(root);
}

TEST_F(VolumeTableTest, MountManagerIdentity) {
    std::vector<std::uint8_t> out(512);
    std::uint32_t returned = 0;
    const linux_volume& sda1 = vol("sda1");

    ASSERT_EQ(table.volume_control(sda1, -1, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, out, returned),
              0u);
    // The answer is a 16-bit length in bytes followed by UTF-16 text without a terminator.
    // "/dev/sda1" has 9 characters, so the length is 18 and the whole answer 20 bytes.
    ASSERT_EQ(returned, 2u + 18);
    EXPECT_EQ(at<std::uint16_t>(out, 0), 18u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.data() + 2), 9), u"/dev/sda1");

    // GPT: "DMIO:ID:" and the partition GUID in storage order; the same GUID as stable GUID.
    const std::uint8_t guid[16] = {0xaf, 0x3d, 0xc6, 0x0f, 0x83, 0x84, 0x72, 0x47,
                                   0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4};
    ASSERT_EQ(table.volume_control(sda1, -1, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, {}, out, returned),
              0u);
    // Two bytes of length, 8 of the tag and 16 of the GUID. In storage order the first three GUID
    // groups have their bytes reversed, so 0fc63daf is stored as af 3d c6 0f, while the last eight
    // bytes keep the order of the text.
    ASSERT_EQ(returned, 26u);
    EXPECT_EQ(at<std::uint16_t>(out, 0), 24u);
    EXPECT_EQ(std::memcmp(out.data() + 2, "DMIO:ID:", 8), 0);
    EXPECT_EQ(std::memcmp(out.data() + 10, guid, 16), 0);
    ASSERT_EQ(table.volume_control(sda1, -1, IOCTL_MOUNTDEV_QUERY_STABLE_GUID, {}, out, returned),
              0u);
    // Unlike the two answers before it, this one has no length word; the GUID starts at byte 0.
    ASSERT_EQ(returned, 16u);
    EXPECT_EQ(std::memcmp(out.data(), guid, 16), 0);

    // Not a GPT partition: the file-system UUID bytes, and no stable GUID; never the
    // not-supported code the scan counts as a RAM-disk sign.
    const linux_volume& loop0 = vol("loop0");
    ASSERT_EQ(table.volume_control(loop0, -1, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, {}, out, returned),
              0u);
    EXPECT_EQ(returned, 6u);
    // The digits of 1A2B-3C4D are stored in reading order as 1A 2B 3C 4D, which a little-endian
    // 32-bit read shows as 0x4D3C2B1A.
    EXPECT_EQ(at<std::uint32_t>(out, 2), 0x4D3C2B1Au);
    EXPECT_EQ(table.volume_control(loop0, -1, IOCTL_MOUNTDEV_QUERY_STABLE_GUID, {}, out, returned),
              win_error::invalid_function);
    // sda8 has neither a partition entry in the probe result nor a file-system UUID, so there is
    // nothing to build an ID from.
    EXPECT_EQ(
        table.volume_control(vol("sda8"), -1, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, {}, out, returned),
        win_error::not_found);
    EXPECT_EQ(
        table.volume_control(sda1, -1, IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME, {}, out, returned),
        win_error::file_not_found);
    EXPECT_EQ(table.volume_control(sda1, -1, 0x002D1400, {}, out, returned),
              win_error::invalid_function);
    // The request exists but sda1 is ext4, so it gets the same code as an unknown request.
    EXPECT_EQ(table.volume_control(vol("sda1"), -1, FSCTL_GET_NTFS_VOLUME_DATA, {}, out, returned),
              win_error::invalid_function);

    // A name longer than the buffer: its length word and what fits, ERROR_MORE_DATA.
    std::vector<std::uint8_t> small(6);
    EXPECT_EQ(table.volume_control(sda1, -1, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, small, returned),
              win_error::more_data);
    EXPECT_EQ(returned, 6u);
    // The length word still gives the full 18 bytes, so a caller can work out that a buffer of 20
    // will do and ask again.
    EXPECT_EQ(at<std::uint16_t>(small, 0), 18u);
    std::vector<std::uint8_t> three(3);
    EXPECT_EQ(table.volume_control(sda1, -1, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, three, returned),
              win_error::insufficient_buffer);
    EXPECT_EQ(returned, 0u);
}

// An MBR partition's unique ID is the disk signature and the starting offset, as on Windows;
// it has no stable GUID.
TEST_F(VolumeTableTest, MbrPartitionUniqueIdIsSignatureAndOffset) {
    // The dos scheme has no GUIDs; its partition UUID is the disk signature in hex plus the
    // partition number, here a1b2c3d4 and 01. Only the table description changes, and build() has
    // to run again for it to take effect.
    probes["sda"].partitions = {{1, false, "a1b2c3d4-01", "dos", 2048},
                                {2, true, "", "dos", 206848}};
    build();
    std::vector<std::uint8_t> out(64);
    std::uint32_t returned = 0;
    ASSERT_EQ(
        table.volume_control(vol("sda1"), -1, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, {}, out, returned),
        0u);
    // Two bytes of length, 4 of signature and 8 of offset. Sector 2048 is byte 1048576.
    ASSERT_EQ(returned, 14u);
    EXPECT_EQ(at<std::uint16_t>(out, 0), 12u);
    EXPECT_EQ(at<std::uint32_t>(out, 2), 0xA1B2C3D4u);
    EXPECT_EQ(at<std::uint64_t>(out, 6), 2048u * 512);
    EXPECT_EQ(
        table.volume_control(vol("sda1"), -1, IOCTL_MOUNTDEV_QUERY_STABLE_GUID, {}, out, returned),
        win_error::invalid_function);
}

TEST_F(VolumeTableTest, LengthThroughBlkGetSize64) {
    std::vector<std::uint8_t> out(8);
    std::uint32_t returned = 0;
    unsigned long asked = 0;
    auto fake = [&](int fd, unsigned long request, void* arg) {
        asked = request;
        // 42 is no real descriptor. It has to reach the ioctl function unchanged, which works
        // because the fake never touches it.
        EXPECT_EQ(fd, 42);
        const std::uint64_t size = 104857600;
        std::memcpy(arg, &size, sizeof size);
        return 0;
    };
    ASSERT_EQ(
        table.volume_control(vol("sda1"), 42, IOCTL_DISK_GET_LENGTH_INFO, {}, out, returned, fake),
        0u);
    // 104857600 is also what the sysfs size of sda1 amounts to (204800 * 512), so the length alone
    // would not prove its source. The recorded request does.
    EXPECT_EQ(asked, static_cast<unsigned long>(BLKGETSIZE64));
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(at<std::uint64_t>(out, 0), 104857600u);

    // The function returns the errno value itself, and the table turns EIO into the matching
    // Windows code.
    auto failing = [](int, unsigned long, void*) { return EIO; };
    EXPECT_EQ(table.volume_control(vol("sda1"), 42, IOCTL_DISK_GET_LENGTH_INFO, {}, out, returned,
                                   failing),
              win_error::io_device);
    // The length takes 8 bytes; with 7 the call has to fail instead of writing a part of it.
    std::vector<std::uint8_t> small(7);
    EXPECT_EQ(table.volume_control(vol("sda1"), 42, IOCTL_DISK_GET_LENGTH_INFO, {}, small, returned,
                                   fake),
              win_error::insufficient_buffer);
}

TEST(NtfsBootSector, ReadsTheFieldsAndRefusesNonsense) {
    // A zeroed sector filled in field by field: name at 3, bytes per sector at 11, sectors per
    // cluster at 13, total sectors at 40, the first clusters of the MFT and its mirror at 48 and
    // 56, record size at 64, serial number at 72.
    std::vector<std::uint8_t> s(512, 0);
    std::memcpy(s.data() + 3, "NTFS    ", 8);
    auto put16 = [&](std::size_t o, std::uint16_t v) { std::memcpy(s.data() + o, &v, 2); };
    auto put64 = [&](std::size_t o, std::uint64_t v) { std::memcpy(s.data() + o, &v, 8); };
    put16(11, 512);
    s[13] = 8;
    put64(40, 2097151);
    put64(48, 4);
    put64(56, 131071);
    // A negative value here is a power of two in bytes, 2^10 = 1024. A positive one would count
    // clusters, which cannot express a record smaller than a cluster of 4096 bytes.
    s[64] = 0xF6; // -10: 1024-byte records
    put64(72, 0x1122334455667788ull);
    auto f = parse_ntfs_boot_sector(s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bytes_per_cluster, 4096u);
    EXPECT_EQ(f->bytes_per_record, 1024u);
    EXPECT_EQ(f->sectors, 2097151u);
    EXPECT_EQ(f->mft_lcn, 4u);
    EXPECT_EQ(f->mft_mirror_lcn, 131071u);
    EXPECT_EQ(f->serial, 0x1122334455667788ull);
    // Read as a signed byte this is -12, an exponent again but counted in sectors: 2^12 * 512
    // bytes.
    s[13] = 0xF4; // 2^12 sectors per cluster: 2 MiB clusters
    ASSERT_TRUE(parse_ntfs_boot_sector(s));
    EXPECT_EQ(parse_ntfs_boot_sector(s)->bytes_per_cluster, 2u * 1024 * 1024);

    // Changes one byte of a copy. The source sector was just shown to parse, so a refusal can come
    // only from that byte.
    auto broken = [&](std::size_t o, std::uint8_t v) {
        std::vector<std::uint8_t> b = s;
        b[o] = v;
        return parse_ntfs_boot_sector(b).has_value();
    };
    EXPECT_FALSE(broken(3, 'X'));   // not NTFS
    // The size 512 is stored as the bytes 00 02; with the first set to 01 it reads 0x0201, which
    // is 513 and no power of two.
    EXPECT_FALSE(broken(11, 0x01)); // 513-byte sectors
    EXPECT_FALSE(broken(13, 0));    // no cluster size
    // 0xF0 is -16, so 2^16 sectors of 512 bytes, beyond the 2 MiB clusters accepted above.
    EXPECT_FALSE(broken(13, 0xF0)); // 32 MiB clusters
    EXPECT_FALSE(broken(64, 0));    // no record size
    EXPECT_FALSE(parse_ntfs_boot_sector(std::span(s).first(511)));
}

TEST(Mountinfo, DecodesEscapesAndSkipsMalformedLines) {
    // \134 is a backslash and \011 a tab in octal. The first line has one optional field before
    // the dash and the second has none, so type and source have to be located from the dash and
    // not by a fixed position. The third line has a major number that is no number; the fourth
    // lacks the dash.
    const auto m = parse_mountinfo(
        "36 35 98:0 /mnt1 /mnt/par\\134ent\\011x rw,noatime master:1 - ext3 /dev/root rw\n"
        "37 35 8:1 / /boot rw - vfat /dev/sda1 rw\n"
        "38 35 x:1 / /bad rw - vfat /dev/sda1 rw\n"
        "39 35 8:2 / /nodash rw vfat /dev/sda2 rw\n");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].major, 98u);
    EXPECT_EQ(m[0].root, "/mnt1");
    EXPECT_EQ(m[0].mount_point, "/mnt/par\\ent\tx");
    EXPECT_EQ(m[0].fs_type, "ext3");
    EXPECT_EQ(m[0].source, "/dev/root");
    EXPECT_EQ(m[1].mount_point, "/boot");
    EXPECT_EQ(m[1].minor, 1u);
}

// --- real loop devices ---------------------------------------------------------------------

// The partitions of an image as `sfdisk -d` lists them: start (sectors) and uuid by number.
std::map<int, std::pair<std::uint64_t, std::string>> sfdisk_dump(const std::string& image) {
    std::string out;
    std::map<int, std::pair<std::uint64_t, std::string>> parts;
    // A failed run gives an empty map. Callers have to check the size, or the entries they need,
    // before they compare.
    if (test::run_program({"sfdisk", "-d", image}, &out) != 0)
        return parts;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find(" : ");
        // Both marks are required because the dump opens with header lines such as "label: gpt",
        // which have no " : " with blanks on both sides and no start.
        const std::size_t start = line.find("start=");
        if (colon == std::string::npos || start == std::string::npos)
            continue;
        // Walks back from the colon over the digits that end the partition's name, so "gpt.img2 :
        // start=" gives 2.
        std::size_t digits = colon;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1])))
            --digits;
        const int number = std::stoi(line.substr(digits, colon - digits));
        std::string uuid;
        // Lines of a GPT carry a 36-character GUID. Those of an MBR have none, and the string
        // stays empty.
        if (const std::size_t u = line.find("uuid="); u != std::string::npos)
            uuid = line.substr(u + 5, 36);
        // stoull skips the blanks that sfdisk puts between "start=" and the number and stops at
        // the comma.
        parts[number] = {std::stoull(line.substr(start + 6)), uuid};
    }
    return parts;
}

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for negative values, which a plain char can hold.
    // GUIDs are compared in lower case because tools differ in the case they print.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// libblkid on image files (no loop device needed): partition lists with their numbers,
// starts, GUIDs and extended containers, and a file system's type, label and UUID.
TEST(BlkidProbe, ReadsTablesAndSignaturesFromImageFiles) {
    if (!test::have_program("sfdisk"))
        GTEST_SKIP() << "sfdisk is not installed";
    test::scratch_dir dir;
    // Creates a file of zeros. ftruncate sets the size without writing data, so the images take
    // hardly any disk space.
    auto image = [&](const std::string& name, std::uint64_t size) {
        const std::string path = (dir / name).string();
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
        return path;
    };
    std::string out;

    const std::string gpt = image("gpt.img", 16ull << 20);
    ASSERT_EQ(test::run_program({"sfdisk", "-q", gpt}, &out, "label: gpt\n,4M\n,4M\n"), 0) << out;
    volume_probe p;
    // The second argument asks for the partition table as well; for the plain file system further
    // down it is false.
    ASSERT_EQ(blkid_volume_probe(gpt, true, p), 0);
    EXPECT_TRUE(p.has_table);
    const auto parts = sfdisk_dump(gpt);
    ASSERT_EQ(p.partitions.size(), 2u);
    for (const auto& e : p.partitions) {
        SCOPED_TRACE(e.number);
        // at() throws for a missing number, so its presence is asserted first.
        ASSERT_TRUE(parts.count(static_cast<int>(e.number)));
        EXPECT_EQ(e.start, parts.at(static_cast<int>(e.number)).first);
        EXPECT_EQ(lower(e.uuid), lower(parts.at(static_cast<int>(e.number)).second));
        EXPECT_EQ(e.scheme, "gpt");
        EXPECT_FALSE(e.extended);
    }

    const std::string mbr = image("mbr.img", 16ull << 20);
    // Primary partition 1, an extended container that takes the rest, and a logical partition
    // inside it. Logical partitions are numbered from 5, so the third line becomes number 5 and
    // not 3.
    ASSERT_EQ(test::run_program({"sfdisk", "-q", mbr}, &out, "label: dos\n,4M\n,,E\n,2M\n"), 0)
        << out;
    ASSERT_EQ(blkid_volume_probe(mbr, true, p), 0);
    std::map<std::uint32_t, volume_probe::partition> by_number;
    for (const auto& e : p.partitions)
        by_number[e.number] = e;
    // Has to be an ASSERT before the lookups below, since operator[] would silently add an empty
    // entry for a missing number.
    ASSERT_EQ(by_number.size(), 3u);
    EXPECT_FALSE(by_number[1].extended);
    EXPECT_TRUE(by_number[2].extended);
    EXPECT_FALSE(by_number[5].extended);
    EXPECT_EQ(by_number[1].scheme, "dos");
    EXPECT_EQ(by_number[1].uuid.size(), 11u) << by_number[1].uuid; // "xxxxxxxx-01"
    EXPECT_EQ(by_number[1].uuid.substr(8), "-01");

    if (test::have_program("mkfs.ext4")) {
        const std::string fs = image("ext4.img", 8ull << 20);
        ASSERT_EQ(test::run_program({"mkfs.ext4", "-q", "-F", "-L", "imagefs", "-U",
                                     "01234567-89ab-cdef-0123-456789abcdef", fs},
                                    &out),
                  0)
            << out;
        ASSERT_EQ(blkid_volume_probe(fs, false, p), 0);
        EXPECT_EQ(p.type, "ext4");
        EXPECT_EQ(p.usage, "filesystem");
        EXPECT_EQ(p.label, "imagefs");
        EXPECT_EQ(p.uuid, "01234567-89ab-cdef-0123-456789abcdef");
        // p still held the result of the MBR disk, so this also shows that a probe clears what an
        // earlier one left.
        EXPECT_FALSE(p.has_table);
    }
    EXPECT_EQ(blkid_volume_probe((dir / "missing").string(), false, p), ENOENT);
}

// Keeps a file system mounted for the life of the object. If mount fails, ok stays false, why
// holds the output of the program, and the destructor leaves the folder alone. A guard has to be
// declared after the loop device and the folder it uses: locals are destroyed in reverse order,
// and both must still exist at the umount.
class mount_guard {
public:
    mount_guard(const std::string& dev, const std::string& dir) : dir(dir) {
        ok = test::run_program({"mount", "-t", "ext4", dev, dir}, &why) == 0;
    }
    ~mount_guard() {
        if (ok)
            test::run_program({"umount", dir});
    }
    bool ok = false;
    std::string why;

private:
    std::string dir;
};

// Owns a read-only descriptor. A failed open leaves -1 in fd, which the user has to check and the
// destructor skips.
class fd_guard {
public:
    explicit fd_guard(const std::string& path)
        : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~fd_guard() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

// One loop device per file system, each without a partition table: a bare device with a
// file system is a volume of its own, its extent the whole device on its own device number.
TEST(LoopVolumes, BareDevicesWithFileSystemsAndALockedContainer) {
    // Without one of these tools there is nothing to compare. mkntfs is looked up separately and
    // just leaves out the NTFS part.
    for (const char* tool : {"mkfs.ext4", "mkfs.vfat", "cryptsetup"})
        if (!test::have_program(tool))
            GTEST_SKIP() << tool << " is not installed";
    const bool have_ntfs = test::have_program("mkntfs");
    test::scratch_dir dir;
    std::string why;
    std::vector<std::unique_ptr<test::loop_disk>> loops;
    // The order fixes the indexes used below: 0 is ext4, 1 vfat, 2 NTFS, 3 LUKS. The empty script
    // asks for no partition table. Where the system does not allow loop devices, the test is
    // skipped with the reason.
    for (const char* kind : {"ext4", "vfat", "ntfs", "luks"}) {
        std::filesystem::create_directories(dir / kind);
        loops.push_back(test::loop_disk::make(dir / kind, 16ull << 20, "", why));
        if (!loops.back())
            GTEST_SKIP() << why;
    }
    std::string out;
    const std::string ext_uuid = "6a1e2b3c-4d5e-4f60-8172-839405a6b7c8";
    // UUID and label are given, not random, so that the serial expected later, the first eight
    // digits 6A1E2B3C, is known beforehand.
    ASSERT_EQ(test::run_program(
                  {"mkfs.ext4", "-q", "-F", "-L", "qvext", "-U", ext_uuid, loops[0]->node()}, &out),
              0)
        << out;
    ASSERT_EQ(
        test::run_program({"mkfs.vfat", "-n", "QVFAT", "-i", "1A2B3C4D", loops[1]->node()}, &out),
        0)
        << out;
    if (have_ntfs) {
        ASSERT_EQ(
            test::run_program({"mkntfs", "-f", "-Q", "-F", "-L", "qvntfs", loops[2]->node()}, &out),
            0)
            << out;
    }
    const std::string key = (dir / "key").string();
    test::write_file(key, "a key for a test container");
    // The container is formatted but never opened, so no mapping holds it and it must show up as a
    // locked volume. The low iteration count keeps the key derivation short.
    ASSERT_EQ(test::run_program({"cryptsetup", "luksFormat", "-q", "--batch-mode", "--type",
                                 "luks1", "--pbkdf", "pbkdf2", "--pbkdf-force-iterations", "1000",
                                 "--key-file", key, loops[3]->node()},
                                &out),
              0)
        << out;

    // A default system_paths means the real /sys, /dev and /proc of the machine.
    const system_paths live;
    std::vector<block_device> disks;
    int error = 0;
    // Runs after the loop devices were set up, or their names would be missing from the list.
    ASSERT_TRUE(enumerate_block_devices(live, disks, error));
    auto number_of = [&](const test::loop_disk& l) {
        for (const block_device& d : disks)
            if (d.name == l.name())
                return d.device_number;
        ADD_FAILURE() << l.name() << " is not in the disk list";
        return 0xFFFFFFFFu;
    };
    // No probe or stat function is passed, so the real ones are used. The formatting has to be
    // finished by now, since the signatures are read from the devices.
    auto table = linux_volume_table::build(live, disks);
    auto name_of = [](const test::loop_disk& l) {
        return u"\\\\?\\" + from_utf8(l.name()) + u"\\";
    };

    volume_information info;
    ASSERT_EQ(table.get_volume_information(name_of(*loops[0]), info), 0u);
    EXPECT_EQ(to_utf8(info.label), "qvext");
    EXPECT_EQ(to_utf8(info.fs_name), "ext4");
    EXPECT_EQ(info.serial, 0x6A1E2B3Cu);
    ASSERT_EQ(table.get_volume_information(name_of(*loops[1]), info), 0u);
    EXPECT_EQ(to_utf8(info.label), "QVFAT");
    EXPECT_EQ(to_utf8(info.fs_name), "vfat");
    EXPECT_EQ(info.serial, 0x1A2B3C4Du);
    EXPECT_EQ(table.get_volume_information(name_of(*loops[3]), info), linux_volume_locked);

    for (const auto& l : loops) {
        SCOPED_TRACE(l->name());
        const linux_volume* v = table.find(name_of(*l));
        // Without mkntfs this device stays blank. A blank partition is a volume, but a blank bare
        // device is not.
        if (l == loops[2] && !have_ntfs) {
            EXPECT_EQ(v, nullptr) << "a bare device without a signature is no volume";
            continue;
        }
        ASSERT_NE(v, nullptr);
        std::u16string target;
        ASSERT_EQ(table.query_dos_device(from_utf8(v->interface), target), 0u);
        EXPECT_EQ(to_utf8(target), l->node());
        EXPECT_EQ(extents_of(table, *v), (std::vector<extent_t>{{number_of(*l), 0, 16ull << 20}}));
        fd_guard fd(l->node());
        ASSERT_GE(fd.fd, 0);
        std::vector<std::uint8_t> len(8);
        std::uint32_t returned = 0;
        // Here the descriptor is real and no fake is given, so the length comes from the kernel.
        ASSERT_EQ(table.volume_control(*v, fd.fd, IOCTL_DISK_GET_LENGTH_INFO, {}, len, returned),
                  0u);
        EXPECT_EQ(at<std::uint64_t>(len, 0), 16ull << 20);
    }

    if (have_ntfs) {
        volume_information ntfs;
        ASSERT_EQ(table.get_volume_information(name_of(*loops[2]), ntfs), 0u);
        EXPECT_EQ(to_utf8(ntfs.label), "qvntfs");
        EXPECT_EQ(to_utf8(ntfs.fs_name), "ntfs");
        fd_guard fd(loops[2]->node());
        ASSERT_GE(fd.fd, 0);
        std::vector<std::uint8_t> boot(512);
        // The test reads the sector itself, so the answers of the table can be held against what
        // is on the device.
        ASSERT_EQ(::pread(fd.fd, boot.data(), boot.size(), 0), 512);
        const auto facts = parse_ntfs_boot_sector(boot);
        ASSERT_TRUE(facts);
        // The volume information has room for 32 bits and takes the lower half, while the NTFS
        // request below gives all 64.
        EXPECT_EQ(ntfs.serial, static_cast<std::uint32_t>(facts->serial));
        std::vector<std::uint8_t> data(4096);
        std::uint32_t returned = 0;
        ASSERT_EQ(table.volume_control(*table.find(name_of(*loops[2])), fd.fd,
                                       FSCTL_GET_NTFS_VOLUME_DATA, {}, data, returned),
                  0u);
        // 96 bytes of the basic structure and 16 of the extension, whose own byte count is at
        // offset 96.
        ASSERT_EQ(returned, 112u);
        EXPECT_EQ(at<std::uint64_t>(data, 0), facts->serial);
        EXPECT_EQ(at<std::uint64_t>(data, 8), facts->sectors);
        EXPECT_EQ(at<std::uint32_t>(data, 40), 512u);
        EXPECT_EQ(at<std::uint32_t>(data, 44), facts->bytes_per_cluster);
        // A division that drops a remainder: 32767 sectors with clusters of 4096 bytes would make
        // 4095 clusters, not 4096.
        EXPECT_EQ(at<std::uint64_t>(data, 16), facts->sectors * 512 / facts->bytes_per_cluster);
        EXPECT_EQ(at<std::uint32_t>(data, 48), 1024u);
        EXPECT_EQ(at<std::uint64_t>(data, 64), facts->mft_lcn);
        EXPECT_EQ(at<std::uint64_t>(data, 72), facts->mft_mirror_lcn);
        EXPECT_EQ(at<std::uint32_t>(data, 96), 16u);
        EXPECT_EQ(at<std::uint16_t>(data, 100), 3u); // NTFS 3.1
        EXPECT_EQ(at<std::uint16_t>(data, 102), 1u);
        if (test::have_program("ntfsinfo")) {
            std::string text;
            ASSERT_EQ(test::run_program({"ntfsinfo", "-m", loops[2]->node()}, &text), 0) << text;
            // Takes the text after a label up to the end of its line, without the leading blanks.
            // A missing label gives a text that names it, so the comparison fails with a readable
            // message.
            auto field = [&](const std::string& name) -> std::string {
                const std::size_t p = text.find(name);
                if (p == std::string::npos)
                    return "<missing " + name + ">";
                std::size_t b = p + name.size();
                while (b < text.size() && (text[b] == ' ' || text[b] == '\t'))
                    ++b;
                return text.substr(b, text.find('\n', b) - b);
            };
            EXPECT_EQ(field("Cluster Size:"), std::to_string(at<std::uint32_t>(data, 44)));
            EXPECT_EQ(field("Sector Size:"), std::to_string(at<std::uint32_t>(data, 40)));
            EXPECT_EQ(field("MFT Record Size:"), std::to_string(at<std::uint32_t>(data, 48)));
            EXPECT_EQ(field("Volume Size in Clusters:"),
                      std::to_string(at<std::uint64_t>(data, 16)));
            EXPECT_EQ(field("LCN of Data Attribute for FILE_MFT:"),
                      std::to_string(at<std::uint64_t>(data, 64)));
            EXPECT_EQ(field("LCN of Data Attribute for File_MFTMirr:"),
                      std::to_string(at<std::uint64_t>(data, 72)));
            EXPECT_EQ(field("Volume Version:"), std::to_string(at<std::uint16_t>(data, 100)) + "." +
                                                    std::to_string(at<std::uint16_t>(data, 102)));
        }
        // The valid data length of $MFT: whole records, at least the 16 system files.
        const std::uint64_t mft_valid = at<std::uint64_t>(data, 56);
        // 16 records of 1024 bytes are 16384 bytes.
        EXPECT_GE(mft_valid, 16u * 1024);
        EXPECT_EQ(mft_valid % 1024, 0u);
    }

    // Mounted twice: both mount points, free space and limits from statvfs.
    test::scratch_dir m1, m2;
    mount_guard first(loops[0]->node(), m1.str());
    // Mounting needs rights the test may lack. The checks above have run by then, so only the part
    // on mounts is skipped.
    if (!first.ok)
        GTEST_SKIP() << "mount failed: " << first.why;
    mount_guard second(loops[0]->node(), m2.str());
    // Once the first mount has worked, a failure of the second is an error and no reason to skip.
    ASSERT_TRUE(second.ok) << second.why;
    // Built anew now that both mounts exist. The disk list is reused, as mounting adds or removes
    // no device.
    table = linux_volume_table::build(live, disks);
    std::vector<std::u16string> mounts;
    ASSERT_EQ(table.get_volume_path_names(name_of(*loops[0]), mounts), 0u);
    ASSERT_EQ(mounts.size(), 2u);
    // The order follows mountinfo, where the earlier mount stands first.
    EXPECT_EQ(to_utf8(mounts[0]), m1.str() + "/");
    EXPECT_EQ(to_utf8(mounts[1]), m2.str() + "/");
    struct statvfs st {};
    ASSERT_EQ(::statvfs(m1.str().c_str(), &st), 0);
    disk_free_space space;
    // Asked through the second mount point but compared with statvfs of the first: it is one file
    // system, so the figures have to agree.
    ASSERT_EQ(table.get_disk_free_space(mounts[1], space), 0u);
    EXPECT_EQ(space.total_for_user, static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize);
    EXPECT_EQ(space.total_free, static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize);
    EXPECT_EQ(space.free_for_user, static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize);
    ASSERT_EQ(table.get_volume_information(mounts[0], info), 0u);
    EXPECT_EQ(to_utf8(info.label), "qvext");
    EXPECT_EQ(info.max_component_length, st.f_namemax);
    // The vfat device has a known file system but was not mounted, so there are no free-space
    // figures for it.
    EXPECT_EQ(table.get_disk_free_space(name_of(*loops[1]), space), win_error::not_ready);
}

// A GPT disk: partitions are volumes, the disk is not; extents and partition GUIDs as sfdisk
// wrote them; an empty partition is unrecognised. Needs a kernel that scans loop partitions.
TEST(LoopVolumes, GptPartitionsAgainstSfdisk) {
    if (!test::have_program("mkfs.ext4"))
        GTEST_SKIP() << "mkfs.ext4 is not installed";
    test::scratch_dir dir;
    std::string why;
    // Two partitions of 8 and 4 MiB. Only the first gets a file system, so the second stands for a
    // partition without content.
    auto disk = test::loop_disk::make(dir.path(), 32ull << 20, "label: gpt\n,8M\n,4M\n", why);
    if (!disk)
        GTEST_SKIP() << why;
    std::string out;
    ASSERT_EQ(
        test::run_program({"mkfs.ext4", "-q", "-F", "-L", "qvpart", disk->partition_node(1)}, &out),
        0)
        << out;

    const system_paths live;
    std::vector<block_device> disks;
    int error = 0;
    ASSERT_TRUE(enumerate_block_devices(live, disks, error));
    // Marks "not found"; 0 would not do, as it is a valid device number.
    std::uint32_t number = 0xFFFFFFFF;
    for (const block_device& d : disks)
        if (d.name == disk->name())
            number = d.device_number;
    ASSERT_NE(number, 0xFFFFFFFFu);
    const auto table = linux_volume_table::build(live, disks);
    auto name_of = [&](int n) { return u"\\\\?\\" + from_utf8(disk->partition_name(n)) + u"\\"; };
    // The disk has a partition table, so its partitions take its place in the table.
    EXPECT_EQ(table.find(u"\\\\?\\" + from_utf8(disk->name()) + u"\\"), nullptr);

    volume_information info;
    ASSERT_EQ(table.get_volume_information(name_of(1), info), 0u);
    EXPECT_EQ(to_utf8(info.label), "qvpart");
    EXPECT_EQ(table.get_volume_information(name_of(2), info), win_error::unrecognized_volume);

    // Read from the image file and not through the loop device, so start and GUID come from a
    // source that does not depend on sysfs.
    const auto parts = sfdisk_dump(disk->image_path().string());
    ASSERT_EQ(parts.size(), 2u);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const linux_volume* v = table.find(name_of(n));
        ASSERT_NE(v, nullptr);
        // The shift gives the two sizes: 8 MiB for n = 1 and 4 MiB for n = 2. Starts are in
        // sectors, so they are multiplied by 512.
        EXPECT_EQ(extents_of(table, *v), (std::vector<extent_t>{{number, parts.at(n).first * 512,
                                                                 (8ull << 20) >> (n - 1)}}));
        std::vector<std::uint8_t> guid(16);
        std::uint32_t returned = 0;
        ASSERT_EQ(
            table.volume_control(*v, -1, IOCTL_MOUNTDEV_QUERY_STABLE_GUID, {}, guid, returned), 0u);
        char text[40];
        // Turns the storage order back into text: bytes 3 to 0, then 5 and 4, then 7 and 6, then
        // the rest in order. The text has 36 characters and its terminator, so 40 bytes are
        // enough.
        std::snprintf(text, sizeof text,
                      "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                      guid[3], guid[2], guid[1], guid[0], guid[5], guid[4], guid[7], guid[6],
                      guid[8], guid[9], guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
        EXPECT_EQ(text, lower(parts.at(n).second));
    }
}

// An MBR disk with an extended partition: the primary and the logical partition are volumes
// (unrecognised: no file system), the extended container is not.
TEST(LoopVolumes, MbrExtendedContainerIsNoVolume) {
    test::scratch_dir dir;
    std::string why;
    // The logical partition's line starts with a blank so that make() waits only for p1 and
    // p2 (it counts lines as partitions 1, 2, 3...); p5 is awaited here.
    auto disk = test::loop_disk::make(dir.path(), 16ull << 20, "label: dos\n,4M\n,,E\n ,2M\n", why);
    if (!disk)
        GTEST_SKIP() << why;
    // The device node appears some time after the partition scan, so this polls up to 200 times
    // with 10 ms in between, about two seconds.
    for (int tries = 0; tries < 200 && ::access(disk->partition_node(5).c_str(), F_OK) != 0;
         ++tries)
        ::usleep(10000);
    ASSERT_EQ(::access(disk->partition_node(5).c_str(), F_OK), 0) << "no logical partition";
    const system_paths live;
    std::vector<block_device> disks;
    int error = 0;
    ASSERT_TRUE(enumerate_block_devices(live, disks, error));
    const auto table = linux_volume_table::build(live, disks);
    auto name_of = [&](int n) { return u"\\\\?\\" + from_utf8(disk->partition_name(n)) + u"\\"; };
    volume_information info;
    EXPECT_EQ(table.get_volume_information(name_of(1), info), win_error::unrecognized_volume);
    EXPECT_EQ(table.find(name_of(2)), nullptr) << "the extended container";
    EXPECT_EQ(table.get_volume_information(name_of(5), info), win_error::unrecognized_volume);
    // Checked first because the next call dereferences the result.
    ASSERT_NE(table.find(name_of(1)), nullptr);
    std::vector<std::uint8_t> out(64);
    std::uint32_t returned = 0;
    ASSERT_EQ(table.volume_control(*table.find(name_of(1)), -1, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, {},
                                   out, returned),
              0u);
    // A signature of 4 bytes and an offset of 8. The signature differs from run to run and is not
    // compared; the offset is where sfdisk puts the first partition, sector 2048 or 1 MiB.
    EXPECT_EQ(at<std::uint16_t>(out, 0), 12u);
    EXPECT_EQ(at<std::uint64_t>(out, 6), 2048u * 512);
}

} // namespace
} // namespace qv
