// The answers of the disk property queries (storage device, device identifiers, adapter, TRIM,
// seek penalty, drive geometry) built from what sysfs says about one whole disk, byte for byte
// in the layouts of platform/ioctl_storage.h, so the device scan reads a Linux disk the way it
// reads any other.
//
// Sources, all read through system_paths:
//   SCSI (sdX): the SCSI device's `vendor`, `model`, `rev`, `type`, `queue_depth`, the serial
//     from `vpd_pg80` (binary; the 4-byte page header skipped) or else a `serial` attribute,
//     the identifiers from `vpd_pg83` (binary designation descriptors).
//   NVMe: the controller's `model`, `firmware_rev`, `serial`.
//   mmc: the card's `name`, `fwrev`, `serial`, and `type` (SD or MMC) for the bus type.
//   others (virtio, xen, md, dm, loop, ram, zram): whichever of those attributes exist, and
//     /sys/block/NAME/serial (virtio-blk).
//   every disk: /sys/block/NAME/queue/{max_hw_sectors_kb, max_segments, dma_alignment,
//     discard_max_bytes} and the size, block size and rotational flag of its block_device.
// A missing attribute leaves its field out (offset 0, value 0); only a missing size (or a size
// of 0: no medium) fails the geometry, and missing `discard_max_bytes` or `queue/rotational`
// fails the TRIM or seek-penalty answer, as a device that cannot tell would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/block_devices.h"
#include "platform/linux/system_paths.h"

namespace qv {

// The storage bus type (storage_bus::*) of a disk, from its kind and the components of its
// sysfs device path: USB anywhere above it 7; libata (ataN) 11; a SAS transport (port-,
// end_device-, expander-) 10; virtio 14; NVMe 17; mmc 12 for an SD card, 13 otherwise;
// md, dm, loop, ram, zram, virtio, xen 14; any other SCSI disk 1.
std::uint32_t sysfs_bus_type(const system_paths& paths, const block_device& dev);

// StorageDeviceProperty: the 36-byte fixed part, no raw properties, then the vendor, product,
// revision and serial strings, each NUL-terminated, their offsets in the fixed part (0 for a
// string sysfs does not have). `size` is the whole answer's length.
std::string build_storage_device_descriptor(const system_paths& paths, const block_device& dev);

// StorageDeviceIdProperty: one storage_identifier per designation descriptor of VPD page 0x83
// (code set, designator type and association as the page gives them), each 4-byte aligned.
// A disk without the page, or with a malformed one, answers with no identifiers; a descriptor
// running past the page ends the list.
std::string build_device_id_descriptor(const system_paths& paths, const block_device& dev);

// StorageAdapterProperty: maximum transfer length in bytes (max_hw_sectors_kb * 1024),
// maximum physical pages (max_segments), alignment mask (dma_alignment) and the bus type.
std::string build_adapter_descriptor(const system_paths& paths, const block_device& dev);

// StorageDeviceTrimProperty (TRIM enabled = discard_max_bytes > 0); nullopt when unknown.
std::optional<std::string> build_trim_descriptor(const system_paths& paths,
                                                 const block_device& dev);
// StorageDeviceSeekPenaltyProperty (= rotational); nullopt when unknown.
std::optional<std::string> build_seek_penalty_descriptor(const block_device& dev);

// IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: 32 bytes. Disk size = size * 512; bytes per sector = the
// logical block size (512 when unknown); 255 tracks per cylinder, 63 sectors per track and
// the cylinders that fit whole; media type 12 (fixed) or 11 (removable). nullopt without a
// size or with size 0 (no medium).
std::optional<std::string> build_drive_geometry_ex(const block_device& dev);

inline constexpr std::uint32_t media_type_removable = 11;
inline constexpr std::uint32_t media_type_fixed = 12;

// The part of `answer` a caller with a `buffer_size`-byte buffer receives. A property
// descriptor is cut to the buffer, its size field still telling the whole size; a buffer
// below `minimum` bytes (8, the descriptor header; 32 for the geometry) is refused with
// `error` = insufficient_buffer and nullopt.
std::optional<std::string> fit_answer(const std::string& answer, std::size_t buffer_size,
                                      std::size_t minimum, std::uint32_t& error);

inline constexpr std::size_t descriptor_header_size = 8;
inline constexpr std::size_t drive_geometry_ex_minimum = 32;

} // namespace qv
