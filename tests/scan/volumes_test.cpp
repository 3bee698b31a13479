// The volume enumeration and the volume details query against a scripted system: the exact
// log lines, the keep/drop rules, the RAM-disk signs, the size estimate and answers that are
// shorter than they claim.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/logger.h"
#include "platform/ioctl_volume.h"
#include "platform/system_error.h"
#include "scan/volumes.h"
#include "tests/scan/scripted_system.h"
#include "tests/test_loggers.h"

using namespace qv;

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using bytes = std::vector<std::uint8_t>;

// Both objects are reference counted and this fixture gives up one reference to each when it goes
// out of scope, so `cap->lines` stays readable for the whole test body. `cap` must stay declared
// before `log`, because members are initialised in declaration order and the logger is built on
// top of it. Don't copy a fixture: both copies would drop the same references.
struct log_fixture {
    test::capture_logger* cap = new test::capture_logger;
    indenting_logger* log = new_indenting_logger(cap);
    ~log_fixture() {
        log->decref();
        cap->decref();
    }
};

// The scripted system with the failures the volume code meets that the plain tables cannot
// express: any code from the volume information query, a failing mount-point query, and an
// open that fails only for full read access.
struct volume_system : test::scripted_system {
    // These maps are consulted before the base class tables, so an entry here wins even when the
    // same volume also has a scripted answer. Keys are compared as whole strings: the first two
    // maps need the volume name with its trailing backslash, while the open map needs the path
    // without it.
    std::map<std::u16string, std::uint32_t> info_errors;
    std::map<std::u16string, std::uint32_t> path_name_errors;
    std::map<std::u16string, std::uint32_t> read_open_errors; // GENERIC_READ opens only
    std::vector<std::uint32_t> open_access;                   // the access mask of every open tried

    std::uint32_t get_volume_information(std::u16string_view root,
                                         volume_information& out) override {
        // On a scripted failure `out` is left as the caller passed it, so anything the caller
        // reads from it afterwards is its own initial value.
        if (auto e = info_errors.find(std::u16string(root)); e != info_errors.end())
            return e->second;
        return scripted_system::get_volume_information(root, out);
    }
    std::uint32_t get_volume_path_names(std::u16string_view name,
                                        std::vector<std::u16string>& paths) override {
        if (auto e = path_name_errors.find(std::u16string(name)); e != path_name_errors.end())
            return e->second;
        return scripted_system::get_volume_path_names(name, paths);
    }
    std::uint32_t open(std::u16string_view path, std::uint32_t access, std::uint32_t share,
                       std::uint32_t disposition, sys_handle& out) override {
        // Recorded before any failure is decided, so refused opens are listed too. The tests rely
        // on this to see both the first attempt and the fallback.
        open_access.push_back(access);
        // This is an equality test on the whole mask, not a bit test. An open with any other mask,
        // such as read_attributes, skips the map and gets the base class answer.
        if (access == sys_access::generic_read)
            if (auto e = read_open_errors.find(std::u16string(path)); e != read_open_errors.end())
                return e->second;
        return scripted_system::open(path, access, share, disposition, out);
    }
};

// Writes the object bytes of `v` at offset `at`, growing the buffer with zeros if it is too short
// and never shrinking it. The width written is `sizeof(T)`, so callers passing a plain literal
// name T explicitly; `put(b, 0, 5)` would write an int. memcpy lets `at` be any offset, aligned or
// not.
template <typename T> void put(bytes& b, std::size_t at, T v) {
    if (b.size() < at + sizeof v)
        b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}

// The values of one extent for the builder below. It is not the wire layout, which has four
// padding bytes between the disk number and the offset.
struct ext {
    std::uint32_t disk;
    std::uint64_t offset, length;
};

// VOLUME_DISK_EXTENTS claiming `count` extents (default: as many as given).
bytes extents_answer(std::initializer_list<ext> list, std::uint32_t count = ~0u) {
    bytes b;
    // The all-ones default stands for "count the list", so every other number is written as given,
    // even if it disagrees with the list. A list of one with `count` 3 yields a header that says 3
    // followed by a single extent, which is how the truncated answer is made.
    put<std::uint32_t>(b, 0, count == ~0u ? static_cast<std::uint32_t>(list.size()) : count);
    put<std::uint32_t>(b, 4, 0);
    std::size_t at = volume_disk_extents_header_size;
    for (const ext& e : list) {
        // Field positions come from `disk_extent` itself, so the answer follows the structure if
        // its layout is changed. Only the padding at offset 4 is spelled out by hand.
        put<std::uint32_t>(b, at + offsetof(disk_extent, disk_number), e.disk);
        put<std::uint32_t>(b, at + 4, 0);
        put<std::uint64_t>(b, at + offsetof(disk_extent, starting_offset), e.offset);
        put<std::uint64_t>(b, at + offsetof(disk_extent, extent_length), e.length);
        at += sizeof(disk_extent);
    }
    return b;
}

// T is deduced as a 64-bit integer from the parameter, so the answer is exactly eight bytes.
bytes length_answer(std::uint64_t n) {
    bytes b;
    put(b, 0, n);
    return b;
}

// An NTFS data block with distinct values, optionally followed by the extended block.
bytes ntfs_answer(bool extended, std::uint32_t ext_bytes = 8) {
    // The base block is 96 bytes. Its sizes agree with each other: 2000 sectors of 512 bytes and
    // 250 clusters of 4096 bytes both come to 1024000 bytes.
    bytes b(96);
    put<std::uint64_t>(b, 0, 0x1122334455667788ull);
    put<std::uint64_t>(b, 8, 2000);
    put<std::uint64_t>(b, 16, 250);
    put<std::uint64_t>(b, 24, 100);
    put<std::uint64_t>(b, 32, 7);
    put<std::uint32_t>(b, 40, 512);
    put<std::uint32_t>(b, 44, 4096);
    put<std::uint32_t>(b, 48, 1024);
    put<std::uint32_t>(b, 52, 0);
    put<std::uint64_t>(b, 56, 65536);
    put<std::uint64_t>(b, 64, 4);
    put<std::uint64_t>(b, 72, 125);
    put<std::uint64_t>(b, 80, 4);
    put<std::uint64_t>(b, 88, 60);
    // The extended block starts right behind the base one and takes the answer from 96 to 104
    // bytes: a 32-bit byte count at 96, then the two 16-bit version words at 100 and 102.
    // `ext_bytes` changes only the count that is stated; the buffer is 104 bytes long either way.
    if (extended) {
        put<std::uint32_t>(b, 96, ext_bytes);
        put<std::uint16_t>(b, 100, 3);
        put<std::uint16_t>(b, 102, 1);
    }
    return b;
}

// A UTF-16 name after a header of `header` bytes whose u16 at `length_at` holds its byte
// length (or `claimed` when given).
bytes name_answer(std::u16string_view name, std::size_t header, std::size_t length_at,
                  std::uint16_t claimed = 0) {
    // Sized for the header and the characters with no terminator, so a reader has to go by the
    // length field and the size of the answer.
    bytes b(header + name.size() * 2);
    // Lengths are in bytes, two per UTF-16 unit: the 23 characters of \Device\HarddiskVolume3 give
    // 46. Zero in `claimed` means "use the real length", so a false length of zero cannot be asked
    // for.
    put<std::uint16_t>(b, length_at,
                       claimed ? claimed : static_cast<std::uint16_t>(name.size() * 2));
    std::memcpy(b.data() + header, name.data(), name.size() * 2);
    return b;
}

bytes device_name_answer(std::u16string_view name, std::uint16_t claimed = 0) {
    return name_answer(name, offsetof(mountdev_name, name), 0, claimed);
}

// Lays out a 16-bit length followed directly by the ID bytes. The length is taken from `id`, so a
// test that wants a false one overwrites the first two bytes afterwards.
bytes unique_id_answer(const bytes& id) {
    bytes b(2);
    put<std::uint16_t>(b, 0, static_cast<std::uint16_t>(id.size()));
    b.insert(b.end(), id.begin(), id.end());
    return b;
}

// The first three GUID fields are little-endian and the last eight bytes are in reading order. 78
// 56 34 12 reads as 12345678, 34 12 as 1234, 78 56 as 5678, and the rest as 0102-030405060708,
// which is the text expected in the log.
bytes guid_answer() {
    return {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 1, 2, 3, 4, 5, 6, 7, 8};
}

// The flag is byte 0 and the name length sits at offset 2; the byte between them stays zero from
// the buffer's initialisation.
bytes link_answer(std::uint8_t flag, std::u16string_view name) {
    bytes b = name_answer(name, offsetof(mountdev_suggested_link_name, name), 2);
    b[0] = flag;
    return b;
}

// The same volume in two spellings. The information, free-space and mount-point tables are keyed
// by the name with the trailing backslash; opens and controls are keyed by the path without it,
// since on Windows the backslash would address the root directory instead of the volume device.
const std::u16string vol_name = u"\\\\?\\Volume{0001}\\";
const std::u16string vol_path = u"\\\\?\\Volume{0001}";

// ---------------------------------------------------------------------------------------
// Enumeration

TEST(enum_volumes, links_interfaces_and_keeps_readable_locked_and_raw_volumes) {
    volume_system sys;
    log_fixture lf;
    // The second entry carries error 87 instead of a path. It logs the failure without a numbered
    // line, and the next interface is still number 3, so a failed entry uses up its number.
    sys.interfaces[device_class::volume] = {
        {u"\\\\?\\STORAGE#Volume#a", 1, 0}, {u"", 2, 87},
        {u"\\\\?\\STORAGE#Volume#b", 3, 0}, {u"\\\\?\\STORAGE#Volume#c", 4, 0},
        {u"\\\\?\\STORAGE#Volume#d", 5, 0},
    };
    sys.dos_devices[u"STORAGE#Volume#a"] = u"\\Device\\HarddiskVolume1";
    sys.dos_devices[u"STORAGE#Volume#b"] = u"\\Device\\HarddiskVolume1";
    sys.dos_devices[u"STORAGE#Volume#d"] = u"\\Device\\HarddiskVolume7";
    sys.volumes = {u"\\\\?\\Volume{1}\\", u"\\\\?\\Volume{2}\\", u"\\\\?\\Volume{3}\\",
                   u"\\\\?\\Volume{4}\\"};
    // Only Volume{1} shares a device with an interface and so gets a symlink. Volume{2} and
    // Volume{4} have devices no interface leads to, logged as "?", and Volume{3} has no entry, so
    // its lookup fails.
    sys.dos_devices[u"Volume{1}"] = u"\\Device\\HarddiskVolume1";
    sys.dos_devices[u"Volume{2}"] = u"\\Device\\HarddiskVolume9";
    sys.dos_devices[u"Volume{4}"] = u"\\Device\\HarddiskVolume4";
    sys.volume_infos[u"\\\\?\\Volume{1}\\"] = {u"System", 0x12345678, 255, 0x03E700FF, u"NTFS"};
    sys.info_errors[u"\\\\?\\Volume{2}\\"] = fve_e_locked_volume;
    // Volume{3} has no file system the system recognises (the table answers 1005).
    sys.info_errors[u"\\\\?\\Volume{4}\\"] = win_error::not_ready;

    std::vector<volume_record> vols;
    // True although single interfaces, device lookups and one volume failed; such failures cost at
    // most the item concerned.
    EXPECT_TRUE(enum_volumes(sys, vols, lf.log));
    // The whole log in order, so an added, missing or moved line fails the test. In each line the
    // leading digit comes before the indentation; failures carry 0 and everything else 2.
    EXPECT_THAT(
        lf.cap->lines,
        ElementsAre("2 Enumerating volume paths...\n",
                    "2  1. \\\\?\\STORAGE#Volume#a -> \\Device\\HarddiskVolume1\n",
                    "0   SetupDiGetDeviceInterfaceDetail() failed with 87\n",
                    "2  3. \\\\?\\STORAGE#Volume#b -> \\Device\\HarddiskVolume1\n",
                    "2     *** Duplicate! ***\n", "2  4. \\\\?\\STORAGE#Volume#c\n",
                    "0   QueryDosDevice() failed with 2\n",
                    "2  5. \\\\?\\STORAGE#Volume#d -> \\Device\\HarddiskVolume7\n", "2 ---\n",
                    "2 Enumerating disk volumes...\n", "2  1. \\\\?\\Volume{1}\\\n",
                    "2     DosDeviceName                \\Device\\HarddiskVolume1\n",
                    "2     VolumeSymlink                \\\\?\\STORAGE#Volume#a\n",
                    "2  2. \\\\?\\Volume{2}\\\n",
                    "2     DosDeviceName                \\Device\\HarddiskVolume9\n",
                    "2     VolumeSymlink                ?\n", "2  3. \\\\?\\Volume{3}\\\n",
                    "0       QueryDosDevice() failed with 2\n", "2  4. \\\\?\\Volume{4}\\\n",
                    "2     DosDeviceName                \\Device\\HarddiskVolume4\n",
                    "2     VolumeSymlink                ?\n",
                    "0       GetVolumeInformation() failed with 21\n"));
    // Each indent taken during the pass must be given back, also on the paths that end in a
    // failure.
    EXPECT_EQ(lf.log->indent(), 0u);

    // An ASSERT, because the lines below index into the vector. Volume{4} is the one missing.
    ASSERT_EQ(vols.size(), 3u);
    EXPECT_EQ(vols[0].name, u"\\\\?\\Volume{1}\\");
    EXPECT_EQ(vols[0].dos_device, u"\\Device\\HarddiskVolume1");
    EXPECT_EQ(vols[0].symlink, u"\\\\?\\STORAGE#Volume#a"); // the first of the duplicates
    EXPECT_EQ(vols[0].fs_flags, 0x03E700FFu);
    EXPECT_TRUE(vols[0].label.empty()); // only the flags are read here
    EXPECT_EQ(vols[1].name, u"\\\\?\\Volume{2}\\");
    EXPECT_TRUE(vols[1].symlink.empty());
    EXPECT_EQ(vols[2].name, u"\\\\?\\Volume{3}\\");
    // The failed device lookup leaves the field empty but does not cost the volume its place.
    EXPECT_TRUE(vols[2].dos_device.empty());
    // The enumeration must leave the size fields at `none64` and the extents empty, since
    // `query_volume_details` is what fills them.
    for (const volume_record& v : vols) {
        EXPECT_EQ(v.length, none64);
        EXPECT_EQ(v.total_free, none64);
        EXPECT_TRUE(v.extents.empty());
    }
}

TEST(enum_volumes, failed_interface_set_and_failed_volume_list) {
    volume_system sys;
    log_fixture lf;
    // A failed interface set does not end the pass: the log still goes on to the disk volumes. The
    // result turns false together with the failing volume list, and the scripted volume must not
    // show up in the output.
    sys.interface_set_errors[device_class::volume] = win_error::access_denied;
    sys.volumes = {u"\\\\?\\Volume{1}\\"};
    sys.find_volumes_error = 18;
    std::vector<volume_record> vols;
    EXPECT_FALSE(enum_volumes(sys, vols, lf.log));
    EXPECT_THAT(lf.cap->lines, ElementsAre("2 Enumerating volume paths...\n",
                                           "0   SetupDiGetClassDevs() failed with 5\n", "2 ---\n",
                                           "2 Enumerating disk volumes...\n",
                                           "0   FindFirstVolume() failed with 18\n"));
    EXPECT_THAT(vols, IsEmpty());
}

// ---------------------------------------------------------------------------------------
// Details

// A volume that answers every query.
void script_full_volume(volume_system& sys) {
    // The baseline for a complete query. Information, space and mount points are keyed by
    // `vol_name`, the controls by `vol_path`; an answer filed under the wrong spelling would not
    // be found.
    sys.volume_infos[vol_name] = {u"Data", 0xABCD1234, 255, 0x03E700FF, u"NTFS"};
    // In order: free for the user, total for the user, total free. The three numbers differ, so a
    // mix-up shows both in the log and in the record.
    sys.free_spaces[vol_name] = {3000, 8000, 3500};
    sys.path_names[vol_name] = {u"D:\\", u"C:\\mnt\\data\\"};
    // 8192 is also the sum of the two extents scripted next, 4096 + 4096. As the length was
    // answered, no EstimatedSize line is expected.
    sys.on_control(vol_path, IOCTL_DISK_GET_LENGTH_INFO, sys.answer(length_answer(8192)));
    sys.on_control(vol_path, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS,
                   sys.answer(extents_answer({{1, 1048576, 4096}, {2, 2048, 4096}})));
    sys.on_control(vol_path, FSCTL_GET_NTFS_VOLUME_DATA, sys.answer(ntfs_answer(true)));
    sys.on_control(vol_path, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME,
                   sys.answer(device_name_answer(u"\\Device\\HarddiskVolume3")));
    // Two printable and two unprintable bytes, so the dump has to show both kinds: "AB.." in its
    // text column.
    sys.on_control(vol_path, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID,
                   sys.answer(unique_id_answer({'A', 'B', 1, 0xFF})));
    sys.on_control(vol_path, IOCTL_MOUNTDEV_QUERY_STABLE_GUID, sys.answer(guid_answer()));
    sys.on_control(vol_path, IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME,
                   sys.answer(link_answer(1, u"\\DosDevices\\D:")));
}

TEST(query_volume_details, logs_every_answer_and_fills_the_record) {
    volume_system sys;
    log_fixture lf;
    script_full_volume(sys);
    volume_record vol;
    vol.name = vol_name;
    vol.dos_device = u"\\Device\\HarddiskVolume3";
    // Shifts every expected line by four spaces and lets the test tell "indent restored" from
    // "indent reset to zero".
    lf.log->inc_indent(4); // as under the pass's item header

    EXPECT_TRUE(query_volume_details(sys, vol, lf.log));
    // The order of the lines is the order of the queries: information, space and mount points by
    // name first, then the controls on the opened volume.
    EXPECT_THAT(
        lf.cap->lines,
        ElementsAre(
            "2     Name                         [Data]\n",
            "2     Serial                       ABCD-1234\n",
            "2     Flags                        0x03e700ff\n",
            "2     FileSystem                   [NTFS]\n",
            "2     FreeDiskSpace                3500\n",
            "2     FreeDiskSpaceForUser         3000\n",
            "2     TotalDiskSpaceForUser        8000\n", "2     MountPoints:\n",
            "2        1. D:\\\n", "2        2. C:\\mnt\\data\\\n",
            "2     IOCTL_DISK_GET_LENGTH_INFO\n", "2       Length (Size)              8192\n",
            "2     IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS\n", "2       Extents:\n",
            "2        1. DiskNumber             1\n",
            "2           StartingOffset         1048576\n",
            "2           ExtentLength           4096\n", "2        2. DiskNumber             2\n",
            "2           StartingOffset         2048\n",
            "2           ExtentLength           4096\n", "2     FSCTL_GET_NTFS_VOLUME_DATA\n",
            "2       [104 bytes]\n", "2       VolumeSerialNumber         1122334455667788\n",
            "2       NumberSectors              2000\n", "2       TotalClusters              250\n",
            "2       FreeClusters               100\n", "2       TotalReserved              7\n",
            "2       BytesPerSector             512\n", "2       BytesPerCluster            4096\n",
            "2       BytesPerFileRecordSegment  1024\n", "2       ClustersPerFileRecordSeg.  0\n",
            "2       MftValidDataLength         65536\n", "2       MftStartLcn                4\n",
            "2       Mft2StartLcn               125\n", "2       MftZoneStart               4\n",
            "2       MftZoneEnd                 60\n", "2       Ext.ByteCount              8\n",
            "2       Ext.MajorVersion           3\n", "2       Ext.MinorVersion           1\n",
            "2     IOCTL_MOUNTDEV_QUERY_DEVICE_NAME\n",
            "2       NameLength                 46 bytes\n",
            "2       Name                       [\\Device\\HarddiskVolume3]\n",
            "2     IOCTL_MOUNTDEV_QUERY_UNIQUE_ID\n", "2       UniqueIdLength             4\n",
            "2       UniqueID:\n",
            "2       0000 | 41 42 01 FF __ __ __ __  __ __ __ __ __ __ __ __ | AB..             "
            "|\n",
            "2     IOCTL_MOUNTDEV_QUERY_STABLE_GUID\n",
            "2       StableGuid                 12345678-1234-5678-0102-030405060708\n",
            "2     IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME\n",
            "2       UseOnlyIfThereAreNo...     1\n",
            "2       NameLength                 28 bytes\n",
            "2       Name                       [\\DosDevices\\D:]\n"));
    EXPECT_EQ(lf.log->indent(), 4u);
    // Every scripted control must have been asked for; a query that is no longer sent would leave
    // its answer here.
    EXPECT_THAT(sys.unused(), IsEmpty());
    // One open serves all controls.
    EXPECT_THAT(sys.opened, ElementsAre(vol_path));

    EXPECT_TRUE(vol.has_info);
    EXPECT_FALSE(vol.locked);
    EXPECT_EQ(vol.label, u"Data");
    EXPECT_EQ(vol.fs_name, u"NTFS");
    EXPECT_EQ(vol.serial, 0xABCD1234u);
    EXPECT_EQ(vol.total_free, 3500u);
    EXPECT_EQ(vol.free_for_user, 3000u);
    EXPECT_EQ(vol.total_for_user, 8000u);
    EXPECT_THAT(vol.mount_points, ElementsAre(u"D:\\", u"C:\\mnt\\data\\"));
    EXPECT_EQ(vol.length, 8192u);
    extent_record e1, e2;
    e1.disk = 1, e1.offset = 1048576, e1.length = 4096;
    e2.disk = 2, e2.offset = 2048, e2.length = 4096;
    EXPECT_THAT(vol.extents, ElementsAre(e1, e2));
    EXPECT_TRUE(vol.has_ntfs_data);
    EXPECT_EQ(vol.ntfs_data.volume_serial, 0x1122334455667788ull);
    EXPECT_EQ(vol.ntfs_data.mft2_start, 125u);
    EXPECT_EQ(vol.ntfs_data.mft_zone_end, 60u);
    EXPECT_EQ(vol.ntfs_data.major_version, 3);
    EXPECT_EQ(vol.ntfs_data.minor_version, 1);
    EXPECT_FALSE(vol.is_ram_disk);
}

// `kept` is the expected return value, `locked` the flag in the record, and `line` the first line
// of the log.
struct info_case {
    std::uint32_t error;
    bool kept, locked;
    const char* line;
};

TEST(query_volume_details, locked_and_unformatted_volumes_are_kept_other_failures_drop) {
    // The locked code is expected in hexadecimal and the small codes in decimal, so the cases also
    // pin down how the log prints an error number.
    const info_case cases[] = {
        {fve_e_locked_volume, true, true, "0   GetVolumeInformation() failed with 0x80310000\n"},
        {win_error::unrecognized_volume, true, false,
         "0   GetVolumeInformation() failed with 1005\n"},
        {win_error::not_ready, false, false, "0   GetVolumeInformation() failed with 21\n"},
    };
    for (const info_case& c : cases) {
        volume_system sys;
        log_fixture lf;
        sys.info_errors[vol_name] = c.error;
        volume_record vol;
        vol.name = vol_name;
        vol.has_info = true; // left over from the enumeration's view; must be cleared
        vol.label = u"old";
        vol.fs_flags = 7;
        EXPECT_EQ(query_volume_details(sys, vol, lf.log), c.kept) << c.error;
        // Guards the access to the first line below.
        ASSERT_FALSE(lf.cap->lines.empty());
        EXPECT_EQ(lf.cap->lines[0], c.line);
        // Checked for the dropped volume as well: only the locked code may set the flag.
        EXPECT_EQ(vol.locked, c.locked) << c.error;
        // The stale fields are checked only for a volume that is kept. For a dropped one this test
        // promises nothing about the rest of the record.
        if (c.kept) {
            EXPECT_FALSE(vol.has_info);
            EXPECT_TRUE(vol.label.empty());
            EXPECT_TRUE(vol.fs_name.empty());
            EXPECT_EQ(vol.fs_flags, 0u);
            EXPECT_THAT(sys.opened, ElementsAre(vol_path)); // the rest of the query ran
        } else {
            EXPECT_EQ(lf.cap->lines.size(), 1u); // nothing after the failure
            EXPECT_THAT(sys.opened, IsEmpty());
        }
    }
}

TEST(query_volume_details, unopenable_volume_keeps_info_space_and_mount_points_only) {
    volume_system sys;
    log_fixture lf;
    // The serial is logged as two four-digit hexadecimal halves, high half first, so 0x00010002
    // must keep its leading zeros as 0001-0002. The empty label still gets its brackets.
    sys.volume_infos[vol_name] = {u"", 0x00010002, 255, 1, u"FAT32"};
    sys.free_spaces[vol_name] = {10, 20, 10}; // would give an estimate if it were reached
    // Filed in the base class table, which does not look at the access mask, so both opens fail
    // and CreateFile is logged twice.
    sys.open_errors[vol_path] = win_error::access_denied;
    volume_record vol;
    vol.name = vol_name;
    EXPECT_TRUE(query_volume_details(sys, vol, lf.log));
    EXPECT_THAT(
        lf.cap->lines,
        ElementsAre("2 Name                         []\n",
                    "2 Serial                       0001-0002\n",
                    "2 Flags                        0x00000001\n",
                    "2 FileSystem                   [FAT32]\n",
                    "2 FreeDiskSpace                10\n", "2 FreeDiskSpaceForUser         10\n",
                    "2 TotalDiskSpaceForUser        20\n", "2 MountPoints:\n", "2   <none>\n",
                    "0   CreateFile() failed with 5\n", "0   CreateFile() failed with 5\n"));
    // The wider access is tried first and the narrow one only after it failed.
    EXPECT_THAT(sys.open_access,
                ElementsAre(sys_access::generic_read, sys_access::read_attributes));
    EXPECT_TRUE(sys.calls.empty());
    // The free-space numbers would allow an estimate of 20, as free for the user and total free
    // are both 10. The length stays unknown because a volume that can't be opened ends the query
    // before that step.
    EXPECT_EQ(vol.length, none64);
    EXPECT_TRUE(vol.extents.empty());
    EXPECT_EQ(vol.total_for_user, 20u);
    EXPECT_TRUE(vol.mount_points.empty());
}

TEST(query_volume_details, read_attributes_open_is_the_fallback) {
    volume_system sys;
    log_fixture lf;
    // An empty record still makes the information query succeed, which keeps its failure out of
    // the log. The tests below use the same trick when they care only about the controls.
    sys.volume_infos[vol_name] = {};
    // Refuses the full read open only; the attribute open that follows goes through to the base
    // class.
    sys.read_open_errors[vol_path] = win_error::access_denied;
    sys.path_name_errors[vol_name] = win_error::not_enough_memory;
    // Reading 77 back shows that the controls are sent on the handle from the fallback open.
    sys.on_control(vol_path, IOCTL_DISK_GET_LENGTH_INFO, sys.answer(length_answer(77)));
    volume_record vol;
    vol.name = vol_name;
    EXPECT_TRUE(query_volume_details(sys, vol, lf.log));
    EXPECT_THAT(sys.open_access,
                ElementsAre(sys_access::generic_read, sys_access::read_attributes));
    EXPECT_EQ(vol.length, 77u);
    const std::string all = lf.cap->all();
    EXPECT_NE(all.find("0   GetDiskFreeSpaceEx() failed with 21\n"), std::string::npos);
    EXPECT_NE(all.find("2 MountPoints:\n0   GetVolumePathNamesForVolumeName() failed with 8\n"),
              std::string::npos);
    EXPECT_NE(all.find("0   CreateFile() failed with 5\n"), std::string::npos);
    // Controls nothing answered are reported with their failure and go on.
    EXPECT_NE(all.find("2 FSCTL_GET_NTFS_VOLUME_DATA\n0   DeviceIoControl() failed with 1\n"),
              std::string::npos);
    EXPECT_EQ(vol.total_free, none64);
    EXPECT_EQ(vol.free_for_user, none64);
    EXPECT_FALSE(vol.has_ntfs_data);
}

// The four RAM-disk signs, each case dropping one of them.
struct ram_case {
    const char* what;
    std::uint32_t extent_disk;
    std::u16string device_name;
    std::size_t unique_id_length;
    std::uint32_t stable_guid_error;
    std::u16string dos_device;
    bool ram_disk;
};

TEST(query_volume_details, ram_disk_needs_all_four_signs_or_a_secdisc_name) {
    // The first case mixes upper and lower case digits, so both must count as hexadecimal. Each
    // near miss is off by a single step: nine digits, a "g", 63 bytes, another error code. The
    // last case has none of the four signs and passes on its name alone.
    const ram_case cases[] = {
        {"all four", 0xFFFFFFFFu, u"\\Device\\0A1B2c3d", 64, win_error::not_supported,
         u"\\Device\\0A1B2c3d", true},
        {"real extent", 3, u"\\Device\\0A1B2c3d", 64, win_error::not_supported, u"", false},
        {"nine digits", 0xFFFFFFFFu, u"\\Device\\0A1B2c3d4", 64, win_error::not_supported, u"",
         false},
        {"not hex", 0xFFFFFFFFu, u"\\Device\\0A1B2c3g", 64, win_error::not_supported, u"", false},
        {"63-byte id", 0xFFFFFFFFu, u"\\Device\\0A1B2c3d", 63, win_error::not_supported, u"",
         false},
        {"other guid error", 0xFFFFFFFFu, u"\\Device\\0A1B2c3d", 64, win_error::invalid_function,
         u"", false},
        {"secdisc", 3, u"\\Device\\HarddiskVolume2", 16, win_error::invalid_function,
         u"\\Device\\SecdiscVolume0", true},
    };
    for (const ram_case& c : cases) {
        volume_system sys;
        log_fixture lf;
        sys.volume_infos[vol_name] = {};
        sys.on_control(vol_path, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS,
                       sys.answer(extents_answer({{c.extent_disk, 0, 1 << 20}})));
        sys.on_control(vol_path, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME,
                       sys.answer(device_name_answer(c.device_name)));
        sys.on_control(vol_path, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID,
                       sys.answer(unique_id_answer(bytes(c.unique_id_length, 0x5A))));
        sys.on_control(vol_path, IOCTL_MOUNTDEV_QUERY_STABLE_GUID, sys.fail(c.stable_guid_error));
        volume_record vol;
        vol.name = vol_name;
        vol.dos_device = c.dos_device;
        EXPECT_TRUE(query_volume_details(sys, vol, lf.log)) << c.what;
        EXPECT_EQ(vol.is_ram_disk, c.ram_disk) << c.what;
        // Dropping the dummy extent depends on the disk number alone and not on the final verdict:
        // "nine digits" loses its extent too, yet is not a RAM disk.
        const bool dummy = c.extent_disk == 0xFFFFFFFFu;
        EXPECT_EQ(vol.extents.size(), dummy ? 0u : 1u) << c.what;
        EXPECT_EQ(lf.cap->all().find("Dummy extent set, ignored (SoftPerfect RamDisk?)\n") !=
                      std::string::npos,
                  dummy)
            << c.what;
        // The dropped dummy extent gives no size estimate; the real one does.
        EXPECT_EQ(vol.length, dummy ? none64 : (1u << 20)) << c.what;
        EXPECT_THAT(sys.unused(), IsEmpty()) << c.what;
    }
}

TEST(query_volume_details, dummy_extent_log_lines) {
    volume_system sys;
    log_fixture lf;
    sys.volume_infos[vol_name] = {};
    sys.on_control(vol_path, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS,
                   sys.answer(extents_answer({{0xFFFFFFFFu, 0, 512}})));
    volume_record vol;
    vol.name = vol_name;
    query_volume_details(sys, vol, lf.log);
    const std::string all = lf.cap->all();
    // One unbroken piece of log, so it also fixes the order: the extent is printed in full, then
    // declared ignored, and the next control follows at the outer indent.
    EXPECT_NE(all.find("2 IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS\n"
                       "2   Extents:\n"
                       "2    1. DiskNumber             4294967295\n"
                       "2       StartingOffset         0\n"
                       "2       ExtentLength           512\n"
                       "2   Dummy extent set, ignored (SoftPerfect RamDisk?)\n"
                       "2 FSCTL_GET_NTFS_VOLUME_DATA\n"),
              std::string::npos)
        << all;
}

// `space` is put into the system only if `free_space` is set; otherwise the free-space query
// fails. `length` is the expected result, whether answered or estimated.
struct estimate_case {
    const char* what;
    bool length_answered;
    std::vector<ext> extents;
    bool free_space;
    disk_free_space space;
    std::uint64_t length; // expected
};

TEST(query_volume_details, size_estimate_from_extents_then_free_space) {
    // The extents 100 + 200 give 300 and beat the free-space total of 9. A sum of zero counts as
    // no answer and falls back to 9. The total is usable only if free for the user equals total
    // free: 5 and 5 give 9, while 4 and 5 give nothing. A sum that overflows must end as unknown,
    // not as the small wrapped number.
    const estimate_case cases[] = {
        {"length answer wins", true, {{1, 0, 100}, {2, 0, 200}}, true, {5, 9, 5}, 4242},
        {"sum of extents", false, {{1, 0, 100}, {2, 0, 200}}, true, {5, 9, 5}, 300},
        {"free space", false, {}, true, {5, 9, 5}, 9},
        {"zero-length extents", false, {{1, 0, 0}}, true, {5, 9, 5}, 9},
        {"quota differs", false, {}, true, {4, 9, 5}, none64},
        {"no free space", false, {}, false, {}, none64},
        {"sum past 64 bits", false, {{1, 0, none64 - 1}, {2, 0, 5}}, false, {}, none64},
    };
    for (const estimate_case& c : cases) {
        volume_system sys;
        log_fixture lf;
        sys.volume_infos[vol_name] = {};
        if (c.free_space)
            sys.free_spaces[vol_name] = c.space;
        if (c.length_answered)
            sys.on_control(vol_path, IOCTL_DISK_GET_LENGTH_INFO, sys.answer(length_answer(4242)));
        // `extents_answer` takes an initializer list, which can't be made from a vector. So the
        // answer starts as a bare header, each extent is built alone and appended without its own
        // header, and the count is patched in last.
        bytes answer = extents_answer({});
        for (const ext& e : c.extents) {
            const bytes one = extents_answer({e});
            answer.insert(answer.end(), one.begin() + volume_disk_extents_header_size, one.end());
        }
        put<std::uint32_t>(answer, 0, static_cast<std::uint32_t>(c.extents.size()));
        sys.on_control(vol_path, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, sys.answer(answer));
        volume_record vol;
        vol.name = vol_name;
        query_volume_details(sys, vol, lf.log);
        EXPECT_EQ(vol.length, c.length) << c.what;
        // The answered case also ends with a known length, 4242, but must not log an estimate;
        // hence both conditions.
        const bool estimated = !c.length_answered && c.length != none64;
        const std::string line =
            "2 EstimatedSize                " + std::to_string(c.length) + "\n";
        EXPECT_EQ(lf.cap->all().find("EstimatedSize") != std::string::npos, estimated) << c.what;
        if (estimated) { // the estimate closes the query, after the mount-manager answers
            EXPECT_EQ(lf.cap->lines.back(), line) << c.what;
        }
    }
}

// `major` is the expected version in the record and must be 0 whenever the extended block is not
// taken over.
struct ntfs_case {
    const char* what;
    bytes answer;
    bool has_data, ext_lines;
    std::uint16_t major;
};

TEST(query_volume_details, ntfs_data_with_and_without_the_extended_block) {
    bytes partial = ntfs_answer(true);
    // Cuts the 104-byte answer inside the extended block: bytes 96 to 99 with the count remain,
    // the words at 100 and 102 are gone.
    partial.resize(100); // the byte count but not the version words
    // 96 bytes is the least that is accepted and 95 is refused. A stated count of 4 covers just
    // the count field itself, so the extended lines are logged but the version stays 0. With 100
    // bytes the base block still counts and the extended one is ignored as a whole.
    const ntfs_case cases[] = {
        {"96 bytes", ntfs_answer(false), true, false, 0},
        {"extended", ntfs_answer(true), true, true, 3},
        {"extended with short byte count", ntfs_answer(true, 4), true, true, 0},
        {"cut extended block", partial, true, false, 0},
        {"short block", bytes(95, 1), false, false, 0},
    };
    for (const ntfs_case& c : cases) {
        volume_system sys;
        log_fixture lf;
        sys.volume_infos[vol_name] = {};
        sys.on_control(vol_path, FSCTL_GET_NTFS_VOLUME_DATA, sys.answer(c.answer));
        volume_record vol;
        vol.name = vol_name;
        query_volume_details(sys, vol, lf.log);
        const std::string all = lf.cap->all();
        EXPECT_EQ(vol.has_ntfs_data, c.has_data) << c.what;
        EXPECT_EQ(vol.ntfs_data.major_version, c.major) << c.what;
        EXPECT_EQ(all.find("Ext.ByteCount") != std::string::npos, c.ext_lines) << c.what;
        // The size in brackets is what came back, 96, 104 or 100. The short block is reported with
        // 122, as if the control itself had failed, although the scripted call succeeded.
        if (c.has_data) {
            EXPECT_NE(all.find("  [" + std::to_string(c.answer.size()) + " bytes]\n"),
                      std::string::npos)
                << c.what;
        } else {
            EXPECT_NE(all.find("FSCTL_GET_NTFS_VOLUME_DATA\n"
                               "0   DeviceIoControl() failed with 122\n"),
                      std::string::npos)
                << c.what;
        }
    }
}

TEST(query_volume_details, answers_are_read_only_as_far_as_they_came_back) {
    volume_system sys;
    log_fixture lf;
    sys.volume_infos[vol_name] = {};
    // Claims three extents but carries one.
    sys.on_control(vol_path, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS,
                   sys.answer(extents_answer({{4, 512, 1024}}, 3)));
    // Claims 200 bytes of name but carries 8 characters.
    sys.on_control(vol_path, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME,
                   sys.answer(device_name_answer(u"\\Device\\", 200)));
    // A unique ID that claims 64 bytes but carries 2 still counts its length, dumps 2.
    bytes id = unique_id_answer(bytes(2, 0x41));
    // Overwrites only the length field. The answer stays four bytes long: two of length and two of
    // ID.
    put<std::uint16_t>(id, 0, 64);
    sys.on_control(vol_path, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, sys.answer(id));
    // One byte less than a GUID, which must be treated as a failed query and not printed in part.
    sys.on_control(vol_path, IOCTL_MOUNTDEV_QUERY_STABLE_GUID, sys.answer(bytes(15, 0)));
    volume_record vol;
    vol.name = vol_name;
    query_volume_details(sys, vol, lf.log);
    // The stated count of 3 must not produce records for the two extents that never arrived.
    ASSERT_EQ(vol.extents.size(), 1u);
    EXPECT_EQ(vol.extents[0].disk, 4u);
    EXPECT_EQ(vol.extents[0].length, 1024u);
    const std::string all = lf.cap->all();
    // The length line repeats the claimed 200, while the name itself stops after the eight
    // characters that are there.
    EXPECT_NE(all.find("  NameLength                 200 bytes\n"
                       "2   Name                       [\\Device\\]\n"),
              std::string::npos);
    EXPECT_NE(all.find("2   UniqueIdLength             64\n2   UniqueID:\n"
                       "2   0000 | 41 41 __"),
              std::string::npos);
    EXPECT_NE(all.find("IOCTL_MOUNTDEV_QUERY_STABLE_GUID\n0   DeviceIoControl() failed with 122\n"),
              std::string::npos);
    // With no length answer and no free space scripted, the size is estimated from the one extent
    // that came back.
    EXPECT_EQ(vol.length, 1024u);
}

} // namespace
