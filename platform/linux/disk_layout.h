// The answers of three disk controls built from what Linux knows of one disk, byte for byte in
// the layouts of platform/ioctl_storage.h:
//
//   IOCTL_DISK_GET_DRIVE_LAYOUT_EX   the partition table, probed with libblkid on the disk's
//                                    open descriptor; the MBR extension chain and the GPT
//                                    header are read with pread on the same descriptor.
//   IOCTL_SCSI_GET_INQUIRY_DATA      the logical units of one SCSI host from sysfs
//                                    (/sys/bus/scsi/devices/H:C:T:L and its `inquiry` file).
//   IOCTL_STORAGE_GET_HOTPLUG_INFO   the disk's `removable` attribute and its bus.
//
// Nothing here writes to a device: libblkid is only asked to probe (never to wipe), and the
// sectors read directly are the MBR, the extended boot records and a GPT header.
//
// Drive layout, as the Windows disk driver reports it:
//   MBR: the style 0 and the disk signature (the table id), then PartitionCount entries in
//     groups of four, one group per table sector: the four slots of the MBR, then one group
//     per extended boot record in chain order, its four slots as the record holds them. A
//     slot holds an unused entry (all zero but the style), a partition, or a container (the
//     extended partition in the MBR, the link to the next record in an extended boot record).
//     Partitions are numbered 1, 2, 3, ... in that order (primary before logical, whatever
//     their Linux numbers); containers and unused slots have number 0. Starting offsets and
//     lengths are in bytes; the type byte, the boot indicator (1 when the flag byte is 0x80)
//     and the hidden sectors are the table's, the hidden sectors being the slot's own
//     starting-sector field (relative to the record for a logical partition, to the extended
//     partition for a link). "Recognized" is set for the FAT, NTFS/exFAT and FAT32 types the
//     Windows storage stack mounts (1, 4, 6, 7, 0x0B, 0x0C, 0x0E). Types 0x05, 0x0F and 0x85
//     are containers.
//   GPT: style 1, the disk GUID, the first usable offset and the usable length (from the
//     first and last usable LBA of the GPT header, the primary one, else the backup one at
//     the disk's last sector) and the number of entries the header announces; then one entry
//     per used GPT entry in table order, numbered 1, 2, 3, ...: type GUID, unique GUID,
//     attributes and the name (at most 36 UTF-16 units). GUIDs are in storage order.
//   RAW (style 2, no entries): no partition table, or a table of another kind (BSD, Sun,
//     Apple, ...), which Windows does not read either. Tables nested in a partition are left
//     out the same way.
// Every entry has RewritePartition and IsServicePartition false.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/block_devices.h"
#include "platform/linux/system_paths.h"

namespace qv {

// The whole DRIVE_LAYOUT_INFORMATION_EX of the disk open on `fd` (48 bytes plus 144 per
// entry) into `answer`. `disk_bytes` is the disk's length (BLKGETSIZE64). Returns 0, or:
//   ERROR_NOT_READY (21)        a length of 0 or no medium (ENOMEDIUM);
//   the errno's code            the first sector cannot be read (EIO -> 1117, ...);
//   ERROR_IO_DEVICE (1117)      the first sector reads short;
//   ERROR_NOT_ENOUGH_MEMORY (8) libblkid cannot make a probe;
// with `answer` empty. A table libblkid cannot make sense of answers RAW.
std::uint32_t build_drive_layout(int fd, std::uint64_t disk_bytes,
                                 std::vector<std::uint8_t>& answer);

// The whole answer of IOCTL_SCSI_GET_INQUIRY_DATA for SCSI host `scsi_host` into `answer`:
// a SCSI_ADAPTER_BUS_INFO with one bus per channel (channels 0 to the highest one present;
// one bus when the host has no device), each bus with its number of logical units, the
// initiator id (the host's `this_id`; -1 "none" gives 255) and the offset of its first
// SCSI_INQUIRY_DATA. Every device H:C:T:L of the host, in order of target and LUN, gives one
// entry: PathId = C, TargetId = T, Lun = L, DeviceClaimed = whether a driver is bound (its
// `driver` link), the first 36 bytes of its `inquiry` file (fewer when it holds fewer; none
// when it cannot be read). Entries start at 4-byte boundaries; each entry's
// NextInquiryDataOffset, counted from the start of the answer, names the next entry of the
// same bus, 0 the last. Devices whose channel, target or LUN exceeds 255 cannot be addressed
// by this layout and are left out. Returns 0, or ERROR_INVALID_FUNCTION (1) when the host
// does not exist (the disk is not on a SCSI host), or the errno's code when
// /sys/bus/scsi/devices cannot be listed.
std::uint32_t build_scsi_inquiry_data(const system_paths& paths, std::uint32_t scsi_host,
                                      std::vector<std::uint8_t>& answer);

// STORAGE_HOTPLUG_INFO (8 bytes): size 8; MediaRemovable = the disk's `removable`;
// MediaHotplug 0 (Linux does not say whether the medium can be locked); DeviceHotplug = the
// disk sits on USB, or `removable` is 1 (kernels that mark SATA ports the controller reports
// as external or hot-plug capable set the removable bit of their disks too; on others such a
// port reads as fixed); WriteCacheEnableOverride 0. A disk whose `removable` is unknown counts as
// fixed.
std::string build_hotplug_info(const system_paths& paths, const block_device& dev);

// Hands an answer of these three controls to a caller's buffer: the whole answer, or, when
// `out` is smaller, nothing and ERROR_INSUFFICIENT_BUFFER (122). `returned` is the bytes
// written (0 on failure).
std::uint32_t deliver_whole_answer(std::span<const std::uint8_t> answer,
                                   std::span<std::uint8_t> out, std::uint32_t& returned);

} // namespace qv
