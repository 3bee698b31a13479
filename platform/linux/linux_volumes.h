// The volumes of a Linux machine as the volume pass asks for them: which block devices are
// volumes, their names and interfaces, what GetVolumeInformation, GetDiskFreeSpaceEx and
// GetVolumePathNamesForVolumeName answer for them, and the volume controls sent on an opened
// volume (length, disk extents, NTFS volume data, mount-manager identity).
//
// Naming. A volume is a block device NAME (a partition or a whole device); its volume name is
// "\\?\NAME\" ("\\?\sda1\", "\\?\dm-0\", "\\?\md0\"), its opened path "\\?\NAME" is /dev/NAME,
// query_dos_device("NAME") answers "/dev/NAME". Its volume interface is the resolved sysfs
// folder of the block device ("/sys/devices/.../block/sda/sda1"), node 0, and query_dos_device
// of that path answers "/dev/NAME" as well, which links the volume to its interface.
//
// Which block devices are volumes (candidates: the disks of enumerate_block_devices and their
// partitions; sr0, nbd and other devices outside the disk list are not):
//   - a device with entries in `holders` is not: its holder is the volume (an opened LUKS
//     container, an md member, an LVM physical volume, a partitioned dm device);
//   - a partition is, except an extended-partition container and a raid member signature
//     (md, LVM2, ...: usage "raid") whose array is not assembled;
//   - a whole device is when it has no partition table and carries a file-system, crypto or
//     other signature (swap); a whole device without signature is no volume (it has none).
// What GetVolumeInformation answers:
//   - a file system (usage "filesystem"): 0 with label, type, serial, limits and flags;
//   - a crypto container (LUKS, BitLocker), never opened here: 0x80310000 (locked);
//   - swap, other signatures, a partition without signature: 1005 (unrecognised);
//   - a device the probe could not read (no permission) and no fallback knows: the probe's
//     error (5 for EACCES, 121 for a probe past its deadline), which drops the volume, as the
//     scan does for any other failure;
//   - a device-mapper device whose table is suspended: never probed nor asked for its free
//     space (a read would wait for the resume), always listed, and GetVolumeInformation and
//     GetDiskFreeSpaceEx answer ERROR_NOT_READY (21), mounted or not.
// Signatures come from libblkid on /dev/NAME, opened read-only and non-blocking; when that
// open fails (an unprivileged scan), from the udev database (/run/udev/data/bMAJ:MIN, the
// ID_FS_* and ID_PART_ENTRY_* properties). Partition-table facts (extended, GPT partition
// GUID, MBR signature) come from libblkid's partition list of the whole disk.
//
// Every /sys, /proc, /dev and /run/udev path is read through system_paths; the probe and
// statvfs are injectable so that a fabricated tree can be scanned in a test.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/block_devices.h"
#include "platform/linux/kernel_ioctl.h"
#include "platform/linux/system_paths.h"
#include "platform/system_interface.h"

namespace qv {

// The code a BitLocker-locked volume answers; here: any crypto container not opened.
inline constexpr std::uint32_t linux_volume_locked = 0x80310000u;

// File-system flags (the values GetVolumeInformation uses).
namespace fs_flag {
inline constexpr std::uint32_t case_sensitive_search = 0x00000001;
inline constexpr std::uint32_t case_preserved_names = 0x00000002;
inline constexpr std::uint32_t unicode_on_disk = 0x00000004;
inline constexpr std::uint32_t persistent_acls = 0x00000008;
inline constexpr std::uint32_t file_compression = 0x00000010;
inline constexpr std::uint32_t volume_quotas = 0x00000020;
inline constexpr std::uint32_t sparse_files = 0x00000040;
inline constexpr std::uint32_t reparse_points = 0x00000080;
inline constexpr std::uint32_t object_ids = 0x00010000;
inline constexpr std::uint32_t encryption = 0x00020000;
inline constexpr std::uint32_t named_streams = 0x00040000;
inline constexpr std::uint32_t read_only_volume = 0x00080000;
inline constexpr std::uint32_t hard_links = 0x00400000;
inline constexpr std::uint32_t extended_attributes = 0x00800000;
} // namespace fs_flag

// What a signature probe found on one block device. Texts are as libblkid gives them.
struct volume_probe {
    std::string type;       // TYPE: "ext4", "vfat", "ntfs", "crypto_LUKS", "swap", ... "" none
    std::string usage;      // USAGE: "filesystem", "crypto", "raid", "other"; "" none
    std::string label;      // LABEL
    std::string uuid;       // UUID: "2f1c...-..." or "ABCD-1234" (vfat) or 16 hex digits (ntfs)
    bool has_table = false; // a partition table (whole devices)
    struct partition {
        std::uint32_t number = 0;
        bool extended = false;
        std::string uuid;        // GPT partition GUID text, or "xxxxxxxx-NN" on MBR
        std::string scheme;      // "gpt" or "dos"
        std::uint64_t start = 0; // 512-byte sectors
    };
    std::vector<partition> partitions; // the table's entries (whole devices)
};

// Probes the device node at `host_path` (a host path, opened read-only and non-blocking).
// Returns 0 (found something or nothing) or the errno of the open or the probe.
// `whole_disk` asks for the partition table as well.
using volume_probe_fn =
    std::function<int(const std::string& host_path, bool whole_disk, volume_probe& out)>;
int blkid_volume_probe(const std::string& host_path, bool whole_disk, volume_probe& out);

// statvfs(2) of a mount point: 0 or the errno. Mount points are paths of the program's own
// mount namespace, outside the trees system_paths serves, so they are used as written.
using statvfs_fn = std::function<int(const std::string& path, struct statvfs& out)>;
int system_statvfs(const std::string& path, struct statvfs& out);

// One mount of /proc/self/mountinfo, its octal escapes (\040) decoded.
struct mount_entry {
    std::uint32_t major = 0, minor = 0;
    std::string root;        // the folder of the file system mounted ("/" for all of it)
    std::string mount_point; // "/mnt/data"
    std::string options;     // per-mount options ("rw,relatime")
    std::string fs_type;     // "ext4", "fuseblk", ...
    std::string source;      // "/dev/sda1", "/dev/mapper/vg-lv", "tmpfs"
};
// The mounts in file order; a malformed line is skipped.
std::vector<mount_entry> parse_mountinfo(std::string_view text);

// The facts of an NTFS boot sector, the source of FSCTL_GET_NTFS_VOLUME_DATA.
struct ntfs_boot_facts {
    std::uint64_t serial = 0;
    std::uint64_t sectors = 0; // the boot sector's count (the backup boot sector not included)
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t bytes_per_cluster = 0;
    std::uint32_t bytes_per_record = 0;
    std::uint64_t mft_lcn = 0;
    std::uint64_t mft_mirror_lcn = 0;
};
// Reads a 512-byte NTFS boot sector: "NTFS    " at 3, bytes per sector u16 at 11, sectors
// per cluster at 13 (a value above 0x80 is a power of two: 2^(256 - v)), total sectors u64 at
// 40, MFT and MFT mirror LCNs u64 at 48 and 56, clusters per file record at 64 (signed: a
// negative v means 2^-v bytes), serial u64 at 72. Nullopt for anything else or nonsense
// (sector size not a power of two in 256..4096, cluster size above 2 MiB).
std::optional<ntfs_boot_facts> parse_ntfs_boot_sector(std::span<const std::uint8_t> sector);

// One volume of the table.
struct linux_volume {
    std::string name;      // "sda1"
    std::string dev_node;  // "/dev/sda1" (system path)
    std::string interface; // "/sys/devices/.../block/sda/sda1"
    std::optional<std::uint32_t> major, minor;
    bool whole_device = false;
    bool read_only = false; // the block device's `ro`
    std::optional<std::uint64_t> size_sectors; // the block device's `size` (512-byte sectors)
    bool suspended = false; // a dm device whose table is suspended: never probed nor statted
    int probe_error = 0;    // errno of the probe when neither libblkid nor udev could tell
    volume_probe probe;
    std::string part_uuid;             // from the disk's partition table
    std::string part_scheme;           // "gpt", "dos"
    std::uint64_t part_start = 0;      // 512-byte sectors, for the MBR unique ID
    std::vector<std::uint32_t> mounts; // indexes into the table's mount list, in file order
    struct extent {
        std::uint32_t disk = 0; // device number; all ones for a leaf outside the disk list
        std::uint64_t offset = 0, length = 0; // bytes
    };
    std::vector<extent> extents;
};

class linux_volume_table {
public:
    // Builds the table from sysfs, the disk list of one scan and /proc/self/mountinfo, probing
    // every candidate once. A missing mountinfo leaves every volume unmounted.
    static linux_volume_table build(const system_paths& paths,
                                    const std::vector<block_device>& disks,
                                    volume_probe_fn probe = blkid_volume_probe,
                                    statvfs_fn stat = system_statvfs);

    const std::vector<linux_volume>& volumes() const { return vols; }
    const std::vector<mount_entry>& mounts() const { return mount_list; }

    // "\\?\NAME\" for every volume, in natural order of the names.
    std::vector<std::u16string> volume_names() const;
    // The volume interfaces, in the same order, node 0.
    std::vector<device_interface_entry> interfaces() const;
    // "NAME" or an interface path -> "/dev/NAME"; ERROR_FILE_NOT_FOUND (2) for anything else.
    std::uint32_t query_dos_device(std::u16string_view name, std::u16string& target) const;
    // The volume a path names: "\\?\NAME\", "\\?\NAME", "NAME", or for the volume queries
    // one of its mount points (with or without the trailing "/"); null when none.
    const linux_volume* find(std::u16string_view path, bool mount_points = false) const;

    // GetVolumeInformation of a volume name or mount point (see the file comment). Unknown
    // root: ERROR_PATH_NOT_FOUND (3). Serial: vfat and exfat the volume ID ("ABCD-1234" ->
    // 0xABCD1234), ntfs the low 32 bits of the 64-bit serial (as Windows shows it), others the
    // first 4 bytes of the UUID (its first 8 hex digits), 0 without UUID. Max component length
    // and the read-only flag from statvfs of the first mount point when mounted, else 255 and
    // the device's `ro`; the other flags from the type.
    std::uint32_t get_volume_information(std::u16string_view root, volume_information& out) const;
    // GetDiskFreeSpaceEx: statvfs of the first mount point (f_bavail, f_blocks, f_bfree times
    // f_frsize). Not mounted: the probe's error when it could not read the device, 0x80310000
    // for a locked container, 1005 for no recognised file system, ERROR_NOT_READY (21) for a
    // file system that is not mounted. Unknown root: 3.
    std::uint32_t get_disk_free_space(std::u16string_view root, disk_free_space& out) const;
    // The mount points of the volume, each ending in "/", in mountinfo order (a file system
    // mounted twice lists both). Unknown name: ERROR_FILE_NOT_FOUND (2).
    std::uint32_t get_volume_path_names(std::u16string_view name,
                                        std::vector<std::u16string>& paths) const;

    // A volume control on `fd`, the read-only descriptor of the volume's /dev node:
    //   IOCTL_DISK_GET_LENGTH_INFO: BLKGETSIZE64; 8 bytes. Without a descriptor (fd -1, a
    //     handle opened for attributes only) the kernel's `size`, which anyone may read.
    //   IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: a partition lies on its disk at start * 512; md
    //     and dm walk `slaves` (natural order) down to partitions and whole disks, one extent
    //     per leaf, the leaf's whole size (a leaf outside the disk list on disk 0xFFFFFFFF);
    //     any other whole device is its own disk (offset 0).
    //     Buffer under 32 bytes: 122; too small for all: the count only and ERROR_MORE_DATA.
    //   FSCTL_GET_NTFS_VOLUME_DATA: ntfs only (else 1): from the boot sector (pread at 0) and
    //     the MFT records of $MFT and $Volume; free clusters from statvfs when mounted, else 0;
    //     reserved clusters and the MFT zone 0 (not known here). 96 bytes, and the extended
    //     block (16 bytes, NTFS version) when the buffer holds it and $Volume was readable.
    //   IOCTL_MOUNTDEV_QUERY_DEVICE_NAME: "/dev/NAME" as UTF-16.
    //   IOCTL_MOUNTDEV_QUERY_UNIQUE_ID: GPT partition: "DMIO:ID:" + the partition GUID (24
    //     bytes); MBR partition: disk signature u32 + starting offset u64 (12 bytes); else the
    //     file-system UUID bytes; no UUID: ERROR_NOT_FOUND (1168).
    //   IOCTL_MOUNTDEV_QUERY_STABLE_GUID: the GPT partition GUID; else ERROR_INVALID_FUNCTION
    //     (never ERROR_NOT_SUPPORTED, which the scan counts as a RAM-disk sign).
    //   IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME: no drive letters here: ERROR_FILE_NOT_FOUND.
    //   anything else: ERROR_INVALID_FUNCTION (1). Nothing is ever written to the device.
    // The header-sized answers (length, GUID) need their whole size (else 122); the names and
    // IDs need the 2-byte length word and 4 bytes at least (else 122) and are cut with
    // ERROR_MORE_DATA (234) when longer than the buffer.
    std::uint32_t volume_control(const linux_volume& vol, int fd, std::uint32_t code,
                                 std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                 std::uint32_t& returned,
                                 const ioctl_fn& ioctl = kernel_ioctl) const;

private:
    std::optional<std::string> first_mount_point(const linux_volume& v) const;

    std::vector<linux_volume> vols;
    std::vector<mount_entry> mount_list;
    statvfs_fn stat;
};

} // namespace qv
