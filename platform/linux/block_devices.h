// The machine's whole block devices as sysfs lists them under /sys/block: the disks the scan
// enumerates as disk interfaces. Each one's device number is its position in the natural order
// of the names (sda, sdb, ..., sdz, sdaa; nvme0n1, nvme0n2, nvme1n1), physical disks first and
// software devices (md, dm, loop, ram, zram) after them, stable for one scan; volume extents
// refer to it.
//
// Every attribute is read through system_paths, so a captured or fabricated tree reads like a
// machine. An attribute that is missing, unreadable or malformed leaves its field empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/system_paths.h"

namespace qv {

// The kinds of whole block device the scan takes, by kernel name.
enum class block_kind : std::uint8_t {
    scsi_disk,     // sdX: SCSI disk (SATA through libata, SAS, USB storage, ...)
    nvme,          // nvmeCnN: an NVMe namespace (per-path nvmeCcKnN nodes are not taken)
    mmc,           // mmcblkN: an SD or eMMC card (its boot areas mmcblkNbootM are not taken)
    virtio,        // vdX
    xen,           // xvdX
    md,            // mdN: a software array
    device_mapper, // dm-N
    loop,          // loopN: taken only while bound to a backing file
    ram,           // ramN: brd
    zram,          // zramN
};

// The kind for a /sys/block name, or nullopt for a name the scan does not take (partitions,
// sr0, nbd0, fd0, nvme0c0n1, mmcblk0boot0, ...).
std::optional<block_kind> classify_block_name(std::string_view name);

// Natural order of block device names: the family prefix (sd, nvme, ...) by bytes, then digit
// runs by value and letter runs shorter first (sdz before sdaa).
bool natural_less(std::string_view a, std::string_view b);

struct block_partition {
    std::string name;                    // "sda1"
    std::optional<std::uint32_t> number; // `partition`
    std::optional<std::uint64_t> start;  // `start`, in 512-byte sectors
    std::optional<std::uint64_t> size;   // `size`, in 512-byte sectors
};

struct block_device {
    std::string name; // "sda"
    block_kind kind = block_kind::scsi_disk;
    std::uint32_t device_number = 0; // position in the natural order of the taken names
    std::string dev_node;            // system path of the node to open: "/dev/sda"
    // The device's sysfs path (a system path): the resolved /sys/block/NAME/device link, or,
    // for a device without one (dm, md, loop, ram, zram), the resolved /sys/block/NAME.
    std::string sysfs_device;
    std::optional<std::uint32_t> major; // from `dev` ("8:0")
    std::optional<std::uint32_t> minor;
    std::optional<std::uint64_t> size_sectors;       // `size`, always in 512-byte sectors
    std::optional<bool> rotational;                  // `queue/rotational`
    std::optional<std::uint32_t> logical_block_size; // `queue/logical_block_size`
    std::optional<bool> removable;                   // `removable`
    std::optional<bool> read_only;                   // `ro`
    std::optional<std::string> backing_file;         // loop only: `loop/backing_file`
    // dm only: `dm/suspended` is 1. Reads of a suspended table wait until it is resumed, so
    // nothing reads such a device.
    bool suspended = false;
    std::vector<block_partition> partitions;         // in natural order of their names
};

// The whole block devices under <root>/sys/block, physical ones first, each group in natural
// order, numbered from 0. False with
// `error` (the errno) only when /sys/block itself cannot be listed; a device whose attributes
// cannot be read is still listed, with those fields empty.
bool enumerate_block_devices(const system_paths& paths, std::vector<block_device>& out, int& error);

} // namespace qv
