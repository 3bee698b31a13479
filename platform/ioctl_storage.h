// Control codes and answer layouts of the disk queries: the storage property query with its
// descriptors (device, identifiers, adapter, TRIM, seek penalty, miniport), the device
// number, the drive geometry, the drive layout with its MBR and GPT entries, the SCSI address
// and inquiry data, the hot-plug facts, and the USB hub queries with their node structures.
//
// The layouts are the 64-bit Windows ones (little-endian; natural alignment, except the USB
// structures, which are byte-packed). They are the contract between the device scan, the
// simulated machine and the real back end, which all build or read answers through these
// structs and offsets. Variable parts (strings, identifiers, partition entries, inquiry
// chains) follow the fixed part at the offsets noted below; readers must check every offset
// and length against the number of bytes returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ioctl_code.h"

namespace qv {

namespace storage_ioctl {
using ioctl::ctl_code;
using ioctl::method_buffered;
using ioctl::file_any_access;
using ioctl::file_read_access;
using ioctl::file_write_access;

inline constexpr std::uint32_t device_controller = 0x04; // IOCTL_SCSI_BASE
inline constexpr std::uint32_t device_disk = 0x07;       // IOCTL_DISK_BASE
inline constexpr std::uint32_t device_unknown = 0x22;    // FILE_DEVICE_USB
inline constexpr std::uint32_t device_mass_storage = 0x2D; // IOCTL_STORAGE_BASE
} // namespace storage_ioctl

// Request: storage_property_query. Answer: the descriptor of the property asked for.
inline constexpr std::uint32_t IOCTL_STORAGE_QUERY_PROPERTY =
    storage_ioctl::ctl_code(storage_ioctl::device_mass_storage, 0x500,
                            storage_ioctl::method_buffered, storage_ioctl::file_any_access);
// Answer: storage_device_number.
inline constexpr std::uint32_t IOCTL_STORAGE_GET_DEVICE_NUMBER =
    storage_ioctl::ctl_code(storage_ioctl::device_mass_storage, 0x420,
                            storage_ioctl::method_buffered, storage_ioctl::file_any_access);
// Answer: storage_hotplug_info.
inline constexpr std::uint32_t IOCTL_STORAGE_GET_HOTPLUG_INFO =
    storage_ioctl::ctl_code(storage_ioctl::device_mass_storage, 0x305,
                            storage_ioctl::method_buffered, storage_ioctl::file_any_access);
// Answer: disk_geometry_ex followed by further data.
inline constexpr std::uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY_EX =
    storage_ioctl::ctl_code(storage_ioctl::device_disk, 0x28, storage_ioctl::method_buffered,
                            storage_ioctl::file_any_access);
// Answer: drive_layout_information_ex followed by further partition entries.
inline constexpr std::uint32_t IOCTL_DISK_GET_DRIVE_LAYOUT_EX =
    storage_ioctl::ctl_code(storage_ioctl::device_disk, 0x14, storage_ioctl::method_buffered,
                            storage_ioctl::file_any_access);
// Answer: scsi_address.
inline constexpr std::uint32_t IOCTL_SCSI_GET_ADDRESS =
    storage_ioctl::ctl_code(storage_ioctl::device_controller, 0x406,
                            storage_ioctl::method_buffered, storage_ioctl::file_any_access);
// Answer: scsi_adapter_bus_info with its bus entries and the scsi_inquiry_data chains.
inline constexpr std::uint32_t IOCTL_SCSI_GET_INQUIRY_DATA =
    storage_ioctl::ctl_code(storage_ioctl::device_controller, 0x403,
                            storage_ioctl::method_buffered, storage_ioctl::file_any_access);
// Request and answer (in place): usb_node_information.
inline constexpr std::uint32_t IOCTL_USB_GET_NODE_INFORMATION =
    storage_ioctl::ctl_code(storage_ioctl::device_unknown, 258, storage_ioctl::method_buffered,
                            storage_ioctl::file_any_access);
// Request and answer: usb_node_connection_information_ex (connection index set).
inline constexpr std::uint32_t IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX =
    storage_ioctl::ctl_code(storage_ioctl::device_unknown, 274, storage_ioctl::method_buffered,
                            storage_ioctl::file_any_access);
// Answer: usb_hub_capabilities_ex.
inline constexpr std::uint32_t IOCTL_USB_GET_HUB_CAPABILITIES_EX =
    storage_ioctl::ctl_code(storage_ioctl::device_unknown, 276, storage_ioctl::method_buffered,
                            storage_ioctl::file_any_access);
// Answer: usb_hub_information_ex.
inline constexpr std::uint32_t IOCTL_USB_GET_HUB_INFORMATION_EX =
    storage_ioctl::ctl_code(storage_ioctl::device_unknown, 277, storage_ioctl::method_buffered,
                            storage_ioctl::file_any_access);
// Request and answer: usb_node_connection_information_ex_v2.
inline constexpr std::uint32_t IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2 =
    storage_ioctl::ctl_code(storage_ioctl::device_unknown, 279, storage_ioctl::method_buffered,
                            storage_ioctl::file_any_access);

static_assert(IOCTL_STORAGE_QUERY_PROPERTY == 0x002D1400);
static_assert(IOCTL_STORAGE_GET_DEVICE_NUMBER == 0x002D1080);
static_assert(IOCTL_STORAGE_GET_HOTPLUG_INFO == 0x002D0C14);
static_assert(IOCTL_DISK_GET_DRIVE_GEOMETRY_EX == 0x000700A0);
static_assert(IOCTL_DISK_GET_DRIVE_LAYOUT_EX == 0x00070050);
static_assert(IOCTL_SCSI_GET_ADDRESS == 0x00041018);
static_assert(IOCTL_SCSI_GET_INQUIRY_DATA == 0x0004100C);
static_assert(IOCTL_USB_GET_NODE_INFORMATION == 0x00220408);
static_assert(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX == 0x00220448);
static_assert(IOCTL_USB_GET_HUB_CAPABILITIES_EX == 0x00220450);
static_assert(IOCTL_USB_GET_HUB_INFORMATION_EX == 0x00220454);
static_assert(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2 == 0x0022045C);

// --- storage property query -------------------------------------------------------------

// Property ids (STORAGE_PROPERTY_ID).
namespace storage_property {
inline constexpr std::uint32_t device = 0;       // StorageDeviceProperty
inline constexpr std::uint32_t adapter = 1;      // StorageAdapterProperty
inline constexpr std::uint32_t device_id = 2;    // StorageDeviceIdProperty
inline constexpr std::uint32_t unique_id = 3;    // StorageDeviceUniqueIdProperty
inline constexpr std::uint32_t write_cache = 4;  // StorageDeviceWriteCacheProperty
inline constexpr std::uint32_t miniport = 5;     // StorageMiniportProperty
inline constexpr std::uint32_t alignment = 6;    // StorageAccessAlignmentProperty
inline constexpr std::uint32_t seek_penalty = 7; // StorageDeviceSeekPenaltyProperty
inline constexpr std::uint32_t trim = 8;         // StorageDeviceTrimProperty
} // namespace storage_property

inline constexpr std::uint32_t property_standard_query = 0; // PropertyStandardQuery
inline constexpr std::uint32_t property_exists_query = 1;   // PropertyExistsQuery

// Storage bus types (STORAGE_BUS_TYPE) the scan tests for.
namespace storage_bus {
inline constexpr std::uint32_t scsi = 1;
inline constexpr std::uint32_t atapi = 2;
inline constexpr std::uint32_t ata = 3;
inline constexpr std::uint32_t usb = 7;
inline constexpr std::uint32_t raid = 8;
inline constexpr std::uint32_t sata = 11;
inline constexpr std::uint32_t sd = 12;
inline constexpr std::uint32_t mmc = 13;
inline constexpr std::uint32_t virtual_bus = 14;
inline constexpr std::uint32_t spaces = 16;
inline constexpr std::uint32_t nvme = 17;
} // namespace storage_bus

// Bytes: 0 property id, 4 query type, 8 one byte of additional parameters, 9..11 padding.
struct storage_property_query {
    std::uint32_t property_id;
    std::uint32_t query_type;
    std::uint8_t additional_parameters[1];
    std::uint8_t padding[3];
};
static_assert(sizeof(storage_property_query) == 12);
static_assert(offsetof(storage_property_query, property_id) == 0);
static_assert(offsetof(storage_property_query, query_type) == 4);
static_assert(offsetof(storage_property_query, additional_parameters) == 8);

// StorageDeviceProperty. Bytes: 0 version, 4 size, 8 device type, 9 type modifier,
// 10 removable media, 11 command queueing, 12 vendor id offset, 16 product id offset,
// 20 product revision offset, 24 serial number offset (each a byte offset into the answer of
// a NUL-terminated string, 0 = none), 28 bus type, 32 raw properties length, 36 the raw
// properties.
struct storage_device_descriptor {
    std::uint32_t version;
    std::uint32_t size;
    std::uint8_t device_type;
    std::uint8_t device_type_modifier;
    std::uint8_t removable_media;
    std::uint8_t command_queueing;
    std::uint32_t vendor_id_offset;
    std::uint32_t product_id_offset;
    std::uint32_t product_revision_offset;
    std::uint32_t serial_number_offset;
    std::uint32_t bus_type;
    std::uint32_t raw_properties_length;
    std::uint8_t raw_device_properties[1];
    std::uint8_t padding[3];
};
static_assert(sizeof(storage_device_descriptor) == 40);
static_assert(offsetof(storage_device_descriptor, device_type) == 8);
static_assert(offsetof(storage_device_descriptor, device_type_modifier) == 9);
static_assert(offsetof(storage_device_descriptor, removable_media) == 10);
static_assert(offsetof(storage_device_descriptor, command_queueing) == 11);
static_assert(offsetof(storage_device_descriptor, vendor_id_offset) == 12);
static_assert(offsetof(storage_device_descriptor, product_id_offset) == 16);
static_assert(offsetof(storage_device_descriptor, product_revision_offset) == 20);
static_assert(offsetof(storage_device_descriptor, serial_number_offset) == 24);
static_assert(offsetof(storage_device_descriptor, bus_type) == 28);
static_assert(offsetof(storage_device_descriptor, raw_properties_length) == 32);
static_assert(offsetof(storage_device_descriptor, raw_device_properties) == 36);
inline constexpr std::size_t storage_device_raw_properties_offset = 36;

// StorageDeviceIdProperty. Bytes: 0 version, 4 size, 8 number of identifiers, 12 the first
// storage_identifier.
struct storage_device_id_descriptor {
    std::uint32_t version;
    std::uint32_t size;
    std::uint32_t number_of_identifiers;
    std::uint8_t identifiers[1];
    std::uint8_t padding[3];
};
static_assert(sizeof(storage_device_id_descriptor) == 16);
static_assert(offsetof(storage_device_id_descriptor, number_of_identifiers) == 8);
static_assert(offsetof(storage_device_id_descriptor, identifiers) == 12);
inline constexpr std::size_t storage_device_id_first_offset = 12;

// One identifier of the device ID descriptor. Bytes: 0 code set, 4 type, 8 identifier size
// (u16), 10 offset of the next identifier from this one (u16), 12 association, 16 the
// identifier bytes.
struct storage_identifier {
    std::uint32_t code_set;
    std::uint32_t type;
    std::uint16_t identifier_size;
    std::uint16_t next_offset;
    std::uint32_t association;
    std::uint8_t identifier[1];
    std::uint8_t padding[3];
};
static_assert(sizeof(storage_identifier) == 20);
static_assert(offsetof(storage_identifier, type) == 4);
static_assert(offsetof(storage_identifier, identifier_size) == 8);
static_assert(offsetof(storage_identifier, next_offset) == 10);
static_assert(offsetof(storage_identifier, association) == 12);
static_assert(offsetof(storage_identifier, identifier) == 16);
inline constexpr std::size_t storage_identifier_header_size = 16;

// Identifier types (STORAGE_IDENTIFIER_TYPE) the scan keeps.
namespace storage_id_type {
inline constexpr std::uint32_t vendor_specific = 0;
inline constexpr std::uint32_t vendor_id = 1;
inline constexpr std::uint32_t eui64 = 2;
inline constexpr std::uint32_t fc_ph_name = 3;
inline constexpr std::uint32_t port_relative = 4;
inline constexpr std::uint32_t scsi_name_string = 8;
} // namespace storage_id_type

// StorageAdapterProperty. Bytes: 0 version, 4 size, 8 maximum transfer length, 12 maximum
// physical pages, 16 alignment mask, 20 uses PIO, 21 scans down, 22 command queueing,
// 23 accelerated transfer, 24 bus type (u8), 26 bus major version (u16), 28 bus minor version
// (u16), 30 SRB type, 31 address type.
struct storage_adapter_descriptor {
    std::uint32_t version;
    std::uint32_t size;
    std::uint32_t maximum_transfer_length;
    std::uint32_t maximum_physical_pages;
    std::uint32_t alignment_mask;
    std::uint8_t adapter_uses_pio;
    std::uint8_t adapter_scans_down;
    std::uint8_t command_queueing;
    std::uint8_t accelerated_transfer;
    std::uint8_t bus_type;
    std::uint8_t padding;
    std::uint16_t bus_major_version;
    std::uint16_t bus_minor_version;
    std::uint8_t srb_type;
    std::uint8_t address_type;
};
static_assert(sizeof(storage_adapter_descriptor) == 32);
static_assert(offsetof(storage_adapter_descriptor, maximum_transfer_length) == 8);
static_assert(offsetof(storage_adapter_descriptor, alignment_mask) == 16);
static_assert(offsetof(storage_adapter_descriptor, adapter_uses_pio) == 20);
static_assert(offsetof(storage_adapter_descriptor, accelerated_transfer) == 23);
static_assert(offsetof(storage_adapter_descriptor, bus_type) == 24);
static_assert(offsetof(storage_adapter_descriptor, bus_major_version) == 26);
static_assert(offsetof(storage_adapter_descriptor, bus_minor_version) == 28);

// StorageDeviceTrimProperty. Bytes: 0 version, 4 size, 8 TRIM enabled, 9..11 padding.
struct device_trim_descriptor {
    std::uint32_t version;
    std::uint32_t size;
    std::uint8_t trim_enabled;
    std::uint8_t padding[3];
};
static_assert(sizeof(device_trim_descriptor) == 12);
static_assert(offsetof(device_trim_descriptor, trim_enabled) == 8);

// StorageDeviceSeekPenaltyProperty. Bytes: 0 version, 4 size, 8 incurs seek penalty.
struct device_seek_penalty_descriptor {
    std::uint32_t version;
    std::uint32_t size;
    std::uint8_t incurs_seek_penalty;
    std::uint8_t padding[3];
};
static_assert(sizeof(device_seek_penalty_descriptor) == 12);
static_assert(offsetof(device_seek_penalty_descriptor, incurs_seek_penalty) == 8);

// StorageMiniportProperty. Bytes: 0 version, 4 size, 8 port driver (STORAGE_PORT_CODE_SET),
// 12 LUN reset supported, 13 target reset supported.
struct storage_miniport_descriptor {
    std::uint32_t version;
    std::uint32_t size;
    std::uint32_t port_driver;
    std::uint8_t lun_reset_supported;
    std::uint8_t target_reset_supported;
    std::uint8_t padding[2];
};
static_assert(sizeof(storage_miniport_descriptor) == 16);
static_assert(offsetof(storage_miniport_descriptor, port_driver) == 8);
static_assert(offsetof(storage_miniport_descriptor, lun_reset_supported) == 12);
static_assert(offsetof(storage_miniport_descriptor, target_reset_supported) == 13);

// --- device number, hot-plug, geometry ----------------------------------------------------

// Bytes: 0 device type, 4 device number, 8 partition number.
struct storage_device_number {
    std::uint32_t device_type;
    std::uint32_t device_number;
    std::uint32_t partition_number;
};
static_assert(sizeof(storage_device_number) == 12);
static_assert(offsetof(storage_device_number, device_number) == 4);
static_assert(offsetof(storage_device_number, partition_number) == 8);

// Bytes: 0 size, 4 media removable, 5 media hot-plug, 6 device hot-plug, 7 write cache
// enable override.
struct storage_hotplug_info {
    std::uint32_t size;
    std::uint8_t media_removable;
    std::uint8_t media_hotplug;
    std::uint8_t device_hotplug;
    std::uint8_t write_cache_enable_override;
};
static_assert(sizeof(storage_hotplug_info) == 8);
static_assert(offsetof(storage_hotplug_info, media_removable) == 4);
static_assert(offsetof(storage_hotplug_info, write_cache_enable_override) == 7);

// Bytes: 0 cylinders (i64), 8 media type, 12 tracks per cylinder, 16 sectors per track,
// 20 bytes per sector.
struct disk_geometry {
    std::int64_t cylinders;
    std::uint32_t media_type;
    std::uint32_t tracks_per_cylinder;
    std::uint32_t sectors_per_track;
    std::uint32_t bytes_per_sector;
};
static_assert(sizeof(disk_geometry) == 24);
static_assert(offsetof(disk_geometry, media_type) == 8);
static_assert(offsetof(disk_geometry, tracks_per_cylinder) == 12);
static_assert(offsetof(disk_geometry, sectors_per_track) == 16);
static_assert(offsetof(disk_geometry, bytes_per_sector) == 20);

// Bytes: 0 geometry, 24 disk size (i64), 32 further data (partition and detection
// information) up to the bytes returned.
struct disk_geometry_ex {
    disk_geometry geometry;
    std::int64_t disk_size;
    std::uint8_t data[1];
    std::uint8_t padding[7];
};
static_assert(sizeof(disk_geometry_ex) == 40);
static_assert(offsetof(disk_geometry_ex, disk_size) == 24);
static_assert(offsetof(disk_geometry_ex, data) == 32);
inline constexpr std::size_t disk_geometry_ex_data_offset = 32;

// --- drive layout -------------------------------------------------------------------------

inline constexpr std::uint32_t partition_style_mbr = 0;
inline constexpr std::uint32_t partition_style_gpt = 1;
inline constexpr std::uint32_t partition_style_raw = 2;

// Bytes: 0 signature, 4 checksum.
struct drive_layout_information_mbr {
    std::uint32_t signature;
    std::uint32_t checksum;
};
static_assert(sizeof(drive_layout_information_mbr) == 8);

// Bytes: 0 disk GUID (storage order), 16 starting usable offset, 24 usable length,
// 32 maximum partition count, 36 padding.
struct drive_layout_information_gpt {
    std::uint8_t disk_id[16];
    std::int64_t starting_usable_offset;
    std::int64_t usable_length;
    std::uint32_t max_partition_count;
    std::uint32_t padding;
};
static_assert(sizeof(drive_layout_information_gpt) == 40);
static_assert(offsetof(drive_layout_information_gpt, starting_usable_offset) == 16);
static_assert(offsetof(drive_layout_information_gpt, usable_length) == 24);
static_assert(offsetof(drive_layout_information_gpt, max_partition_count) == 32);

// Bytes: 0 partition type, 1 boot indicator, 2 recognized partition, 4 hidden sectors,
// 8 partition GUID.
struct partition_information_mbr {
    std::uint8_t partition_type;
    std::uint8_t boot_indicator;
    std::uint8_t recognized_partition;
    std::uint8_t padding;
    std::uint32_t hidden_sectors;
    std::uint8_t partition_id[16];
};
static_assert(sizeof(partition_information_mbr) == 24);
static_assert(offsetof(partition_information_mbr, hidden_sectors) == 4);

// Bytes: 0 type GUID, 16 partition GUID, 32 attributes, 40 the name (36 UTF-16 units).
struct partition_information_gpt {
    std::uint8_t partition_type[16];
    std::uint8_t partition_id[16];
    std::uint64_t attributes;
    char16_t name[36];
};
static_assert(sizeof(partition_information_gpt) == 112);
static_assert(offsetof(partition_information_gpt, partition_id) == 16);
static_assert(offsetof(partition_information_gpt, attributes) == 32);
static_assert(offsetof(partition_information_gpt, name) == 40);

// One layout entry. Bytes: 0 style, 8 starting offset, 16 length, 24 number, 28 rewrite,
// 29 service partition, 32 the MBR or GPT part.
struct partition_information_ex {
    std::uint32_t partition_style;
    std::uint32_t padding0;
    std::int64_t starting_offset;
    std::int64_t partition_length;
    std::uint32_t partition_number;
    std::uint8_t rewrite_partition;
    std::uint8_t is_service_partition;
    std::uint8_t padding1[2];
    union {
        partition_information_mbr mbr;
        partition_information_gpt gpt;
    };
};
static_assert(sizeof(partition_information_ex) == 144);
static_assert(offsetof(partition_information_ex, starting_offset) == 8);
static_assert(offsetof(partition_information_ex, partition_length) == 16);
static_assert(offsetof(partition_information_ex, partition_number) == 24);
static_assert(offsetof(partition_information_ex, rewrite_partition) == 28);
static_assert(offsetof(partition_information_ex, mbr) == 32);
static_assert(offsetof(partition_information_ex, gpt) == 32);

// Bytes: 0 style, 4 partition count, 8 the MBR or GPT part, 48 the first of the entries
// (144 bytes each).
struct drive_layout_information_ex {
    std::uint32_t partition_style;
    std::uint32_t partition_count;
    union {
        drive_layout_information_mbr mbr;
        drive_layout_information_gpt gpt;
    };
    partition_information_ex partition_entry[1];
};
static_assert(sizeof(drive_layout_information_ex) == 192);
static_assert(offsetof(drive_layout_information_ex, partition_count) == 4);
static_assert(offsetof(drive_layout_information_ex, mbr) == 8);
static_assert(offsetof(drive_layout_information_ex, gpt) == 8);
static_assert(offsetof(drive_layout_information_ex, partition_entry) == 48);
inline constexpr std::size_t drive_layout_entries_offset = 48;

// --- SCSI address and inquiry data --------------------------------------------------------

// Bytes: 0 length, 4 port number, 5 path id, 6 target id, 7 LUN.
struct scsi_address {
    std::uint32_t length;
    std::uint8_t port_number;
    std::uint8_t path_id;
    std::uint8_t target_id;
    std::uint8_t lun;
};
static_assert(sizeof(scsi_address) == 8);
static_assert(offsetof(scsi_address, port_number) == 4);
static_assert(offsetof(scsi_address, path_id) == 5);
static_assert(offsetof(scsi_address, target_id) == 6);
static_assert(offsetof(scsi_address, lun) == 7);

// One bus of the inquiry answer. Bytes: 0 number of logical units, 1 initiator bus id,
// 4 offset (from the start of the answer) of the bus's first scsi_inquiry_data, 0 = none.
struct scsi_bus_data {
    std::uint8_t number_of_logical_units;
    std::uint8_t initiator_bus_id;
    std::uint8_t padding[2];
    std::uint32_t inquiry_data_offset;
};
static_assert(sizeof(scsi_bus_data) == 8);
static_assert(offsetof(scsi_bus_data, initiator_bus_id) == 1);
static_assert(offsetof(scsi_bus_data, inquiry_data_offset) == 4);

// Bytes: 0 number of buses, 4 the first of the bus entries (8 bytes each).
struct scsi_adapter_bus_info {
    std::uint8_t number_of_buses;
    std::uint8_t padding[3];
    scsi_bus_data bus_data[1];
};
static_assert(sizeof(scsi_adapter_bus_info) == 12);
static_assert(offsetof(scsi_adapter_bus_info, bus_data) == 4);
inline constexpr std::size_t scsi_adapter_bus_data_offset = 4;

// One logical unit. Bytes: 0 path id, 1 target id, 2 LUN, 3 device claimed, 4 inquiry data
// length, 8 offset of the next entry (from the start of the answer, 0 = last), 12 the
// inquiry bytes.
struct scsi_inquiry_data {
    std::uint8_t path_id;
    std::uint8_t target_id;
    std::uint8_t lun;
    std::uint8_t device_claimed;
    std::uint32_t inquiry_data_length;
    std::uint32_t next_inquiry_data_offset;
    std::uint8_t inquiry_data[1];
    std::uint8_t padding[3];
};
static_assert(sizeof(scsi_inquiry_data) == 16);
static_assert(offsetof(scsi_inquiry_data, device_claimed) == 3);
static_assert(offsetof(scsi_inquiry_data, inquiry_data_length) == 4);
static_assert(offsetof(scsi_inquiry_data, next_inquiry_data_offset) == 8);
static_assert(offsetof(scsi_inquiry_data, inquiry_data) == 12);
inline constexpr std::size_t scsi_inquiry_data_header_size = 12;

// --- USB hub queries (byte-packed) --------------------------------------------------------

// The hub interface class the hub's interface path ends with.
inline constexpr char16_t usb_hub_interface_class[] = u"{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

inline constexpr std::uint32_t usb_node_hub = 0;    // UsbHub
inline constexpr std::uint32_t usb_node_mi_parent = 1;

// Hub types of usb_hub_information_ex.
inline constexpr std::uint32_t usb_root_hub = 1;
inline constexpr std::uint32_t usb_20_hub = 2;
inline constexpr std::uint32_t usb_30_hub = 3;

// Connection speeds of usb_node_connection_information_ex.
inline constexpr std::uint8_t usb_low_speed = 0;
inline constexpr std::uint8_t usb_full_speed = 1;
inline constexpr std::uint8_t usb_high_speed = 2;
inline constexpr std::uint8_t usb_super_speed = 3;

// Protocol bits of usb_node_connection_information_ex_v2.
inline constexpr std::uint32_t usb_protocol_110 = 0x1;
inline constexpr std::uint32_t usb_protocol_200 = 0x2;
inline constexpr std::uint32_t usb_protocol_300 = 0x4;
// Flag bits of usb_node_connection_information_ex_v2.
inline constexpr std::uint32_t usb_v2_operating_super_speed = 0x1;
inline constexpr std::uint32_t usb_v2_super_speed_capable = 0x2;
inline constexpr std::uint32_t usb_v2_operating_super_speed_plus = 0x4;
inline constexpr std::uint32_t usb_v2_super_speed_plus_capable = 0x8;

#pragma pack(push, 1)

// A USB hub descriptor. Bytes: 0 length, 1 type, 2 number of ports, 3 hub characteristics
// (u16), 5 power-on to power-good time, 6 hub control current, 7 removable and power masks.
// A USB 3.0 hub descriptor shares the first seven bytes.
struct usb_hub_descriptor {
    std::uint8_t descriptor_length;
    std::uint8_t descriptor_type;
    std::uint8_t number_of_ports;
    std::uint16_t hub_characteristics;
    std::uint8_t power_on_to_power_good;
    std::uint8_t hub_control_current;
    std::uint8_t remove_and_power_mask[64];
};
static_assert(sizeof(usb_hub_descriptor) == 71);
static_assert(offsetof(usb_hub_descriptor, number_of_ports) == 2);
static_assert(offsetof(usb_hub_descriptor, hub_characteristics) == 3);
static_assert(offsetof(usb_hub_descriptor, power_on_to_power_good) == 5);
static_assert(offsetof(usb_hub_descriptor, hub_control_current) == 6);

// Bytes: 0 hub descriptor, 71 hub is bus powered.
struct usb_hub_information {
    usb_hub_descriptor hub_descriptor;
    std::uint8_t hub_is_bus_powered;
};
static_assert(sizeof(usb_hub_information) == 72);

// Bytes: 0 node type (0 hub, 1 composite parent), 4 the hub information (or, for a
// composite parent, its number of interfaces).
struct usb_node_information {
    std::uint32_t node_type;
    union {
        usb_hub_information hub_information;
        std::uint32_t number_of_interfaces;
    };
};
static_assert(sizeof(usb_node_information) == 76);
static_assert(offsetof(usb_node_information, hub_information) == 4);

// Bytes: 0 hub type, 4 highest port number (u16), 6 the hub descriptor (USB 2.0 layout, or
// the USB 3.0 one that shares its first seven bytes).
struct usb_hub_information_ex {
    std::uint32_t hub_type;
    std::uint16_t highest_port_number;
    usb_hub_descriptor hub_descriptor;
};
static_assert(sizeof(usb_hub_information_ex) == 77);
static_assert(offsetof(usb_hub_information_ex, highest_port_number) == 4);
static_assert(offsetof(usb_hub_information_ex, hub_descriptor) == 6);

// Bytes: 0 capability flags (bit 0 high-speed capable, bit 1 high speed, ...).
struct usb_hub_capabilities_ex {
    std::uint32_t capability_flags;
};
static_assert(sizeof(usb_hub_capabilities_ex) == 4);

// The standard USB device descriptor, 18 bytes.
struct usb_device_descriptor {
    std::uint8_t length;
    std::uint8_t descriptor_type;
    std::uint16_t bcd_usb;
    std::uint8_t device_class;
    std::uint8_t device_sub_class;
    std::uint8_t device_protocol;
    std::uint8_t max_packet_size0;
    std::uint16_t id_vendor;
    std::uint16_t id_product;
    std::uint16_t bcd_device;
    std::uint8_t i_manufacturer;
    std::uint8_t i_product;
    std::uint8_t i_serial_number;
    std::uint8_t num_configurations;
};
static_assert(sizeof(usb_device_descriptor) == 18);
static_assert(offsetof(usb_device_descriptor, bcd_usb) == 2);
static_assert(offsetof(usb_device_descriptor, id_vendor) == 8);
static_assert(offsetof(usb_device_descriptor, id_product) == 10);
static_assert(offsetof(usb_device_descriptor, bcd_device) == 12);
static_assert(offsetof(usb_device_descriptor, num_configurations) == 17);

// Endpoint descriptor (7 bytes) and the schedule offset of an open pipe.
struct usb_pipe_info {
    std::uint8_t endpoint_length;
    std::uint8_t endpoint_descriptor_type;
    std::uint8_t endpoint_address;
    std::uint8_t endpoint_attributes;
    std::uint16_t endpoint_max_packet_size;
    std::uint8_t endpoint_interval;
    std::uint32_t schedule_offset;
};
static_assert(sizeof(usb_pipe_info) == 11);

// Bytes: 0 connection index (the port, set by the caller), 4 device descriptor,
// 22 current configuration value, 23 speed, 24 device is hub, 25 device address (u16),
// 27 number of open pipes (u32), 31 connection status (u32), 35 thirty pipe entries.
struct usb_node_connection_information_ex {
    std::uint32_t connection_index;
    usb_device_descriptor device_descriptor;
    std::uint8_t current_configuration_value;
    std::uint8_t speed;
    std::uint8_t device_is_hub;
    std::uint16_t device_address;
    std::uint32_t number_of_open_pipes;
    std::uint32_t connection_status;
    usb_pipe_info pipe_list[30];
};
static_assert(sizeof(usb_node_connection_information_ex) == 365);
static_assert(offsetof(usb_node_connection_information_ex, device_descriptor) == 4);
static_assert(offsetof(usb_node_connection_information_ex, current_configuration_value) == 22);
static_assert(offsetof(usb_node_connection_information_ex, speed) == 23);
static_assert(offsetof(usb_node_connection_information_ex, device_is_hub) == 24);
static_assert(offsetof(usb_node_connection_information_ex, device_address) == 25);
static_assert(offsetof(usb_node_connection_information_ex, number_of_open_pipes) == 27);
static_assert(offsetof(usb_node_connection_information_ex, connection_status) == 31);
static_assert(offsetof(usb_node_connection_information_ex, pipe_list) == 35);

// Bytes: 0 connection index (set by the caller), 4 length (16, set by the caller),
// 8 supported USB protocols (the caller sets the ones it asks about), 12 flags.
struct usb_node_connection_information_ex_v2 {
    std::uint32_t connection_index;
    std::uint32_t length;
    std::uint32_t supported_usb_protocols;
    std::uint32_t flags;
};
static_assert(sizeof(usb_node_connection_information_ex_v2) == 16);
static_assert(offsetof(usb_node_connection_information_ex_v2, supported_usb_protocols) == 8);
static_assert(offsetof(usb_node_connection_information_ex_v2, flags) == 12);

#pragma pack(pop)

} // namespace qv
