// A simulated computer as read from a JSON machine file (docs/machine-files.md): its device
// nodes and interfaces, disks with everything the storage controls answer, controllers, USB
// hubs, volumes, the software-array tree, the machine's facts, and tables of failures. The
// simulated system (sim_system.h) answers the system interface from it.
//
// Loading checks the whole file and refuses it at the first fault with a message
// "FILE: POINTER: WHAT" (POINTER a JSON pointer such as /disks/2/geometry).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/guid.h"
#include "platform/machine_facts.h"
#include "platform/sim/sim_target.h"
#include "platform/system_interface.h"
#include "platform/vds.h"

namespace qv {

// How one control of one object is to misbehave. Rules are looked up by control code (and, for
// IOCTL_STORAGE_QUERY_PROPERTY, by property id) before the control is answered.
struct sim_control_rule {
    std::uint32_t code = 0;
    std::optional<std::uint32_t> property; // only for IOCTL_STORAGE_QUERY_PROPERTY
    std::uint32_t error = 0;               // non-zero: the control fails with it
    std::optional<std::vector<std::uint8_t>> answer; // replaces the built answer
    std::optional<std::uint32_t> truncate;  // answer only this many bytes
    std::optional<std::uint32_t> returned;  // claim this many bytes (at most the buffer)
};

struct sim_node {
    std::u16string instance_id;
    std::optional<std::size_t> parent; // index into nodes
    std::map<device_property, std::u16string> text;
    std::map<device_property, std::uint32_t> numbers;
    std::uint32_t device_id_error = 0; // CR code answered for its instance ID
    std::uint32_t parent_error = 0;    // CR code answered for its parent
};

struct sim_interface {
    std::u16string path;
    std::optional<std::size_t> node;
    std::uint32_t detail_error = 0;
    std::optional<std::u16string> dos_device; // what the path without "\\?\" names
};

struct sim_interface_class {
    std::uint32_t error = 0; // non-zero: the enumeration fails with it
    std::vector<sim_interface> members;
};

struct sim_identifier {
    std::uint32_t code_set = 0, type = 0, association = 0;
    std::vector<std::uint8_t> bytes;
};

struct sim_descriptor {
    std::uint8_t device_type = 0, device_type_modifier = 0;
    bool removable = false, command_queueing = false;
    std::optional<std::string> vendor, product, revision, serial; // absent: offset 0
    std::uint32_t bus_type = 0;
    std::vector<std::uint8_t> raw_properties;
};

struct sim_adapter {
    std::uint32_t max_transfer = 0x20000, max_physical_pages = 33, alignment_mask = 1;
    bool uses_pio = false, scans_down = false, command_queueing = true,
         accelerated_transfer = true;
    std::uint8_t bus_type = 0;
    std::uint16_t bus_major = 0, bus_minor = 0;
    std::uint8_t srb_type = 0, address_type = 0;
};

struct sim_geometry {
    std::uint64_t cylinders = 0;
    std::uint32_t media_type = 12; // FixedMedia
    std::uint32_t tracks_per_cylinder = 0, sectors_per_track = 0, bytes_per_sector = 512;
    std::uint64_t disk_size = 0;
    std::optional<std::vector<std::uint8_t>> data; // the bytes after the first 32
};

enum class sim_partition_style : std::uint32_t { mbr = 0, gpt = 1, raw = 2 };

struct sim_partition {
    std::uint32_t number = 0;
    std::uint64_t offset = 0, length = 0;
    // MBR
    std::uint8_t mbr_type = 0;
    bool boot = false, recognized = true;
    std::uint32_t hidden_sectors = 0;
    // GPT
    guid gpt_type, gpt_id;
    std::uint64_t gpt_attributes = 0;
    std::u16string gpt_name;
};

struct sim_layout {
    sim_partition_style style = sim_partition_style::mbr;
    std::uint32_t signature = 0;
    guid disk_id;
    std::uint64_t starting_usable_offset = 0, usable_length = 0;
    std::uint32_t max_partition_count = 128;
    std::vector<sim_partition> partitions;
};

struct sim_scsi_address {
    std::uint8_t port = 0, path = 0, target = 0, lun = 0;
};

struct sim_inquiry_unit {
    std::uint8_t path = 0, target = 0, lun = 0;
    bool claimed = true;
    std::vector<std::uint8_t> data;
};

struct sim_inquiry_bus {
    std::uint8_t initiator = 0;
    std::vector<sim_inquiry_unit> units;
};

struct sim_hotplug {
    bool media_removable = false, media_hotplug = false, device_hotplug = false,
         write_cache_override = false;
};

struct sim_miniport {
    std::uint32_t port_driver = 0;
    bool lun_reset = false, target_reset = false;
    std::uint16_t io_timeout = 0;
};

struct sim_disk {
    std::uint32_t number = 0;
    std::uint32_t device_type = 7; // FILE_DEVICE_DISK
    std::uint32_t partition_number = 0;
    std::optional<std::u16string> interface_path;
    std::optional<std::size_t> node;
    std::u16string dos_device; // "\Device\HarddiskN\DRN" unless the file says otherwise
    std::optional<sim_descriptor> descriptor;
    std::optional<std::vector<sim_identifier>> identifiers;
    std::optional<sim_adapter> adapter;
    std::optional<bool> trim, seek_penalty;
    std::optional<sim_geometry> geometry;
    std::optional<std::uint64_t> length;
    std::optional<sim_layout> layout;
    std::optional<sim_scsi_address> scsi_address;
    std::optional<std::vector<sim_inquiry_bus>> inquiry_data;
    std::optional<sim_hotplug> hotplug;
    std::optional<sim_miniport> miniport;
    std::vector<sim_control_rule> controls;
    std::shared_ptr<sim_target> target; // pass-through commands; null: none answered
};

struct sim_controller {
    std::vector<std::u16string> paths; // the first is its storage port interface path
    std::optional<std::size_t> node;
    std::optional<sim_scsi_address> scsi_address;
    std::optional<std::vector<sim_inquiry_bus>> inquiry_data;
    std::vector<sim_control_rule> controls;
    std::shared_ptr<sim_target> target;
};

struct sim_usb_descriptor { // USB hub descriptor
    std::uint8_t length = 9, type = 0x29, ports = 4;
    std::uint16_t characteristics = 0;
    std::uint8_t power_on_to_good = 0, control_current = 0;
};

struct sim_usb_port {
    std::uint32_t port = 0;
    // device descriptor
    std::uint16_t bcd_usb = 0x200, vendor = 0, product = 0, bcd_device = 0;
    std::uint8_t device_class = 0, device_subclass = 0, device_protocol = 0,
                 max_packet0 = 64, manufacturer_index = 0, product_index = 0,
                 serial_index = 0, configurations = 1;
    std::uint8_t configuration = 1, speed = 2;
    bool is_hub = false;
    std::uint16_t address = 1;
    std::uint32_t open_pipes = 0, status = 1; // DeviceConnected
    std::uint32_t protocols = 0, flags = 0;   // the V2 answer
};

struct sim_usb_hub {
    std::size_t node = 0;
    std::u16string path; // derived from the node's instance ID
    std::uint32_t node_type = 0;
    sim_usb_descriptor descriptor;
    bool bus_powered = false;
    std::uint32_t hub_type = 2; // Usb20Hub
    std::uint16_t highest_port = 4;
    std::uint32_t capabilities = 0;
    std::vector<sim_usb_port> ports;
    std::vector<sim_control_rule> controls;
};

struct sim_extent {
    std::uint32_t disk = 0;
    std::uint64_t offset = 0, length = 0;
};

struct sim_ntfs {
    std::uint64_t serial = 0, sectors = 0, total_clusters = 0, free_clusters = 0,
                  total_reserved = 0;
    std::uint32_t bytes_per_sector = 512, bytes_per_cluster = 4096,
                  bytes_per_record = 1024, clusters_per_record = 0;
    std::uint64_t mft_valid_length = 0, mft_start = 0, mft2_start = 0, mft_zone_start = 0,
                  mft_zone_end = 0;
    std::optional<std::uint16_t> major, minor; // the extended block, when present
};

struct sim_volume {
    std::u16string name; // with its trailing backslash
    std::optional<std::u16string> dos_device;
    std::uint32_t info_error = 0; // 0x80310000 locked, 1005 unformatted, ...
    volume_information info;
    std::uint32_t free_error = 0;
    disk_free_space free;
    std::uint32_t mount_error = 0;
    std::vector<std::u16string> mount_paths;
    std::optional<std::uint64_t> length;
    std::optional<std::vector<sim_extent>> extents;
    std::optional<sim_ntfs> ntfs;
    std::optional<std::u16string> device_name;
    std::optional<std::vector<std::uint8_t>> unique_id;
    std::optional<guid> stable_guid;
    std::optional<std::u16string> suggested_link;
    bool suggested_link_only_if_none = false;
    std::vector<sim_control_rule> controls;
};

struct sim_open_rule {
    std::u16string path;
    std::optional<std::uint32_t> access; // absent: every access mask
    std::uint32_t error = 0;
};

struct sim_machine {
    std::string file;
    std::vector<sim_node> nodes;
    sim_interface_class disk_interfaces, volume_interfaces, storage_port_interfaces;
    std::vector<sim_disk> disks;
    std::vector<sim_controller> controllers;
    std::vector<sim_usb_hub> hubs;
    std::vector<sim_volume> volumes;
    std::uint32_t find_volumes_error = 0;
    std::vector<sim_open_rule> opens;
    std::map<std::u16string, std::u16string> dos_devices; // name -> target, lower-case keys
    std::map<std::u16string, std::uint32_t> dos_device_errors;
    vds_service vds;
    machine_facts facts;
    std::uint32_t version_index = 14;
    bool node_properties = true;
};

// Reads a machine from JSON text; `file` names it in messages. False with "FILE: POINTER: WHAT"
// ("FILE: byte N: not valid JSON" when the text does not parse); throws nothing.
bool parse_sim_machine(const std::string& text, const std::string& file, sim_machine& out,
                       std::string& error);
// Reads the file with read_regular_file, at most sim_machine_size_limit bytes; a file that
// cannot be read gives "FILE: REASON" ("not a regular file", "larger than 16 MiB").
bool load_sim_machine_file(const std::string& path, sim_machine& out, std::string& error);
// Some 250 times the largest example machine; the parsed document takes several times this.
inline constexpr std::uint64_t sim_machine_size_limit = 16u * 1024 * 1024;

// Control codes by the names machine files use ("IOCTL_DISK_GET_DRIVE_GEOMETRY_EX"); 0 when
// unknown.
std::uint32_t sim_control_code(const std::string& name);

// The interface path of a USB hub with this instance ID:
// "\\?\" + the ID with every "\" as "#" + "#{f18a0e88-c30c-11d0-8815-00a0c906bed8}".
std::u16string sim_hub_interface_path(std::u16string_view instance_id);

} // namespace qv
