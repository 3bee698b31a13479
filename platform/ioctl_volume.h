// Control codes and answer layouts of the volume queries: the disk extents a volume occupies,
// its length, the NTFS volume data block, and the mount-manager identity of the volume device.
// The layouts are the 64-bit Windows ones (little-endian, natural alignment); they are the
// contract between the volume scan, the simulated machine and the real back end, which all
// build or read answers through these structs and offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ioctl_code.h"

namespace qv {

namespace volume_ioctl {
using ioctl::ctl_code;
using ioctl::method_buffered;
using ioctl::file_any_access;
using ioctl::file_read_access;

inline constexpr std::uint32_t device_disk = 0x07;        // IOCTL_DISK_BASE
inline constexpr std::uint32_t device_file_system = 0x09; // FILE_DEVICE_FILE_SYSTEM
inline constexpr std::uint32_t device_volume = 0x56;      // IOCTL_VOLUME_BASE ('V')
inline constexpr std::uint32_t device_mountdev = 0x4D;    // MOUNTDEVCONTROLTYPE ('M')
} // namespace volume_ioctl

// Answer: volume_disk_extents followed by further disk_extent entries.
inline constexpr std::uint32_t IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = volume_ioctl::ctl_code(
    volume_ioctl::device_volume, 0, volume_ioctl::method_buffered, volume_ioctl::file_any_access);
// Answer: get_length_information.
inline constexpr std::uint32_t IOCTL_DISK_GET_LENGTH_INFO = volume_ioctl::ctl_code(
    volume_ioctl::device_disk, 0x17, volume_ioctl::method_buffered, volume_ioctl::file_read_access);
// Answer: ntfs_volume_data_buffer, optionally followed by ntfs_extended_volume_data.
inline constexpr std::uint32_t FSCTL_GET_NTFS_VOLUME_DATA =
    volume_ioctl::ctl_code(volume_ioctl::device_file_system, 25, volume_ioctl::method_buffered,
                           volume_ioctl::file_any_access);
// Answer: mountdev_unique_id header followed by the ID bytes.
inline constexpr std::uint32_t IOCTL_MOUNTDEV_QUERY_UNIQUE_ID = volume_ioctl::ctl_code(
    volume_ioctl::device_mountdev, 0, volume_ioctl::method_buffered, volume_ioctl::file_any_access);
// Answer: mountdev_name header followed by the UTF-16 name.
inline constexpr std::uint32_t IOCTL_MOUNTDEV_QUERY_DEVICE_NAME = volume_ioctl::ctl_code(
    volume_ioctl::device_mountdev, 2, volume_ioctl::method_buffered, volume_ioctl::file_any_access);
// Answer: mountdev_suggested_link_name header followed by the UTF-16 name.
inline constexpr std::uint32_t IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME = volume_ioctl::ctl_code(
    volume_ioctl::device_mountdev, 3, volume_ioctl::method_buffered, volume_ioctl::file_any_access);
// Answer: mountdev_stable_guid.
inline constexpr std::uint32_t IOCTL_MOUNTDEV_QUERY_STABLE_GUID = volume_ioctl::ctl_code(
    volume_ioctl::device_mountdev, 6, volume_ioctl::method_buffered, volume_ioctl::file_any_access);

static_assert(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS == 0x00560000);
static_assert(IOCTL_DISK_GET_LENGTH_INFO == 0x0007405C);
static_assert(FSCTL_GET_NTFS_VOLUME_DATA == 0x00090064);
static_assert(IOCTL_MOUNTDEV_QUERY_UNIQUE_ID == 0x004D0000);
static_assert(IOCTL_MOUNTDEV_QUERY_DEVICE_NAME == 0x004D0008);
static_assert(IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME == 0x004D000C);
static_assert(IOCTL_MOUNTDEV_QUERY_STABLE_GUID == 0x004D0018);

// One piece of a disk a volume lies on. Bytes: 0 disk number (u32), 4 padding,
// 8 starting offset (u64), 16 length (u64).
struct disk_extent {
    std::uint32_t disk_number;
    std::uint32_t padding;
    std::uint64_t starting_offset;
    std::uint64_t extent_length;
};
static_assert(sizeof(disk_extent) == 24);
static_assert(offsetof(disk_extent, disk_number) == 0);
static_assert(offsetof(disk_extent, starting_offset) == 8);
static_assert(offsetof(disk_extent, extent_length) == 16);

// Bytes: 0 number of extents (u32), 4 padding, 8 the first of `number_of_disk_extents`
// disk_extent entries (the rest follow at 8 + 24 * i). A volume on more extents than the
// buffer holds answers ERROR_MORE_DATA with only the count filled.
struct volume_disk_extents {
    std::uint32_t number_of_disk_extents;
    std::uint32_t padding;
    disk_extent extents[1];
};
static_assert(sizeof(volume_disk_extents) == 32);
static_assert(offsetof(volume_disk_extents, number_of_disk_extents) == 0);
static_assert(offsetof(volume_disk_extents, extents) == 8);
inline constexpr std::size_t volume_disk_extents_header_size = 8;

// Bytes: 0 length in bytes (u64).
struct get_length_information {
    std::uint64_t length;
};
static_assert(sizeof(get_length_information) == 8);

// The NTFS volume data block, 96 bytes.
struct ntfs_volume_data_buffer {
    std::uint64_t volume_serial_number;             // 0
    std::uint64_t number_sectors;                   // 8
    std::uint64_t total_clusters;                   // 16
    std::uint64_t free_clusters;                    // 24
    std::uint64_t total_reserved;                   // 32
    std::uint32_t bytes_per_sector;                 // 40
    std::uint32_t bytes_per_cluster;                // 44
    std::uint32_t bytes_per_file_record_segment;    // 48
    std::uint32_t clusters_per_file_record_segment; // 52
    std::uint64_t mft_valid_data_length;            // 56
    std::uint64_t mft_start_lcn;                    // 64
    std::uint64_t mft2_start_lcn;                   // 72
    std::uint64_t mft_zone_start;                   // 80
    std::uint64_t mft_zone_end;                     // 88
};
static_assert(sizeof(ntfs_volume_data_buffer) == 96);
static_assert(offsetof(ntfs_volume_data_buffer, volume_serial_number) == 0);
static_assert(offsetof(ntfs_volume_data_buffer, number_sectors) == 8);
static_assert(offsetof(ntfs_volume_data_buffer, total_clusters) == 16);
static_assert(offsetof(ntfs_volume_data_buffer, free_clusters) == 24);
static_assert(offsetof(ntfs_volume_data_buffer, total_reserved) == 32);
static_assert(offsetof(ntfs_volume_data_buffer, bytes_per_sector) == 40);
static_assert(offsetof(ntfs_volume_data_buffer, bytes_per_cluster) == 44);
static_assert(offsetof(ntfs_volume_data_buffer, bytes_per_file_record_segment) == 48);
static_assert(offsetof(ntfs_volume_data_buffer, clusters_per_file_record_segment) == 52);
static_assert(offsetof(ntfs_volume_data_buffer, mft_valid_data_length) == 56);
static_assert(offsetof(ntfs_volume_data_buffer, mft_start_lcn) == 64);
static_assert(offsetof(ntfs_volume_data_buffer, mft2_start_lcn) == 72);
static_assert(offsetof(ntfs_volume_data_buffer, mft_zone_start) == 80);
static_assert(offsetof(ntfs_volume_data_buffer, mft_zone_end) == 88);

// The extended block that may follow the 96 bytes (at offset 96 of the answer). Only the
// first 8 bytes (byte count and NTFS version) are read; byte_count says how many came back.
struct ntfs_extended_volume_data {
    std::uint32_t byte_count;                // 0
    std::uint16_t major_version;             // 4
    std::uint16_t minor_version;             // 6
    std::uint32_t bytes_per_physical_sector; // 8
    std::uint16_t lfs_major_version;         // 12
    std::uint16_t lfs_minor_version;         // 14
};
static_assert(sizeof(ntfs_extended_volume_data) == 16);
static_assert(offsetof(ntfs_extended_volume_data, byte_count) == 0);
static_assert(offsetof(ntfs_extended_volume_data, major_version) == 4);
static_assert(offsetof(ntfs_extended_volume_data, minor_version) == 6);
static_assert(offsetof(ntfs_extended_volume_data, bytes_per_physical_sector) == 8);
static_assert(offsetof(ntfs_extended_volume_data, lfs_major_version) == 12);
static_assert(offsetof(ntfs_extended_volume_data, lfs_minor_version) == 14);
inline constexpr std::size_t ntfs_extended_volume_data_offset = 96;
inline constexpr std::size_t ntfs_extended_version_size = 8; // byte count + the two versions

// Bytes: 0 name length in bytes (u16), 2 the UTF-16 name (not terminated).
struct mountdev_name {
    std::uint16_t name_length;
    char16_t name[1];
};
static_assert(sizeof(mountdev_name) == 4);
static_assert(offsetof(mountdev_name, name_length) == 0);
static_assert(offsetof(mountdev_name, name) == 2);

// Bytes: 0 ID length in bytes (u16), 2 the ID bytes.
struct mountdev_unique_id {
    std::uint16_t unique_id_length;
    std::uint8_t unique_id[1];
};
static_assert(sizeof(mountdev_unique_id) == 4);
static_assert(offsetof(mountdev_unique_id, unique_id_length) == 0);
static_assert(offsetof(mountdev_unique_id, unique_id) == 2);

// Bytes: 0 flag byte, 1 padding, 2 name length in bytes (u16), 4 the UTF-16 name.
struct mountdev_suggested_link_name {
    std::uint8_t use_only_if_there_are_no_other_links;
    std::uint8_t padding;
    std::uint16_t name_length;
    char16_t name[1];
};
static_assert(sizeof(mountdev_suggested_link_name) == 6);
static_assert(offsetof(mountdev_suggested_link_name, use_only_if_there_are_no_other_links) == 0);
static_assert(offsetof(mountdev_suggested_link_name, name_length) == 2);
static_assert(offsetof(mountdev_suggested_link_name, name) == 4);

// Bytes: 0 the GUID in storage order (u32, u16, u16, 8 bytes), 16 bytes in all.
struct mountdev_stable_guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
static_assert(sizeof(mountdev_stable_guid) == 16);
static_assert(offsetof(mountdev_stable_guid, data1) == 0);
static_assert(offsetof(mountdev_stable_guid, data2) == 4);
static_assert(offsetof(mountdev_stable_guid, data3) == 6);
static_assert(offsetof(mountdev_stable_guid, data4) == 8);

} // namespace qv
