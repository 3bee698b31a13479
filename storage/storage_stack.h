// The result of one hardware scan: every disk the system exposes, every RAID controller with
// its own drive and array lists, every volume, and the links between them. Plain data only:
// texts, numbers and the raw blocks the drives returned, so a stack read from a snapshot on
// another computer shows exactly what the scanning computer saw. Multi-byte numbers are in the
// host's order; the snapshot format fixes its own.
//
// Narrow texts hold UTF-8 (or raw bytes as a device returned them), wide texts UTF-16.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/machine_facts.h"

namespace qv {

class logger;
class api_error_cb;

inline constexpr std::uint32_t none32 = 0xFFFFFFFFu;
inline constexpr std::uint64_t none64 = 0xFFFFFFFFFFFFFFFFull;

using block512 = std::array<std::uint8_t, 512>;
using block4096 = std::array<std::uint8_t, 4096>;

// Attributes page, thresholds page and the SMART status answer: 1028 bytes together.
struct smart_record {
    block512 attributes{};
    block512 thresholds{};
    std::uint32_t health = 0;
    bool operator==(const smart_record&) const = default;
};

// USB connection of a drive on the USB bus.
struct usb_connection {
    std::uint32_t protocols = 0;     // 0x2 USB 1.1, 0x4 USB 2.0, 0x8 USB 3.0 supported
    std::uint32_t max_speed = 0;     // 0 none, 1 low, 2 full, 4 high, 8 super, 16 super-plus
    std::uint32_t current_speed = 0; // same codes
    bool operator==(const usb_connection&) const = default;
};

// One part of a partition: the space a volume extent occupies, or free space between them.
struct partition_extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t vcx = none32; // index into storage_stack::vcxs; all ones = free space
    std::uint32_t flags = 0;    // bit 0 starts before the previous one ends; bit 1 ends past
                                // the partition's end
    bool operator==(const partition_extent&) const = default;
};

struct partition_record {
    std::int32_t number = -1; // -1 marks a space entry (unpartitioned space)
    std::uint64_t length = none64;
    std::uint64_t offset = none64;
    std::uint8_t mbr_type = 0xFF;
    bool boot = false;
    std::uint32_t hidden_sectors = none32;
    guid gpt_type;
    guid gpt_id;
    std::uint64_t gpt_attributes = none64;
    std::u16string gpt_name;
    std::vector<partition_extent> extents;
    std::uint32_t flags = 0; // bit 0 starts before the previous ends; bit 1 ends past the disk
    bool operator==(const partition_record&) const = default;
};

// A disk the system exposes, including hardware-array disks, storage spaces, RAM disks and
// card readers.
struct drive_record {
    std::int32_t device_number = -1;
    std::string friendly_name;
    std::u16string dos_device;
    std::u16string device_path;
    std::u16string interface_path;
    std::u16string device_id; // lower case
    std::uint32_t parent_devinst = none32; // scan-only, not stored
    std::u16string parent_id;              // lower case
    std::u16string extra_text;             // stored, never filled
    std::uint16_t parent_vendor_id = 0;
    std::uint16_t parent_product_id = 0;
    std::u16string parent_description; // scan-only, not stored
    std::uint32_t removal_policy = 0;  // 1 none, 2 orderly, 3 surprise
    bool opened = false;
    std::uint32_t open_error = 0;
    std::string vendor, product, revision, serial;
    std::uint32_t bus_type = 0; // 7 USB, 8 RAID, 12 SD, 17 NVMe, ...
    bool removable_media = false;
    std::string raw_serial;
    std::uint32_t adapter_bus_type = 0;
    std::vector<std::string> identifiers;
    std::int32_t trim_enabled = -1;        // -1 not determined
    std::int32_t incurs_seek_penalty = -1; // -1 not determined
    bool has_geometry = false;
    std::uint64_t cylinders = 0;
    std::uint32_t tracks_per_cylinder = none32;
    std::uint32_t sectors_per_track = none32;
    std::uint32_t bytes_per_sector = none32;
    std::uint64_t disk_size = none64;
    std::uint32_t smart_capabilities = 0;
    std::uint32_t partition_style = 0; // 0 none read, 1 MBR, 2 GPT, 3 raw
    std::vector<partition_record> partitions;
    std::uint32_t predict_status = 0; // 0 not determined, 1 no failure, 3 failure predicted
    bool has_vendor_smart = false;
    block512 vendor_smart{};
    bool have_scsi_addr = false;
    std::uint8_t lun = 0xFF, target = 0xFF, path = 0xFF, port = 0xFF;
    usb_connection usb;
    std::uint32_t identify_sources = 0; // identify_source bits
    block512 identify{};
    std::uint32_t smart_sources = 0;
    smart_record smart;
    bool has_nvme_identify = false;
    block4096 nvme_identify{};
    bool has_nvme_smart = false;
    block512 nvme_smart{};

    bool operator==(const drive_record&) const = default;
    // Equality of everything a snapshot stores (all but parent_devinst and
    // parent_description).
    bool same_stored(const drive_record& o) const;
};

// Bits of identify_sources and smart_sources, with their names in logs and pages.
namespace identify_source {
inline constexpr std::uint32_t ata = 1;         // "ATA"
inline constexpr std::uint32_t ata_pt = 2;      // "ATA/PT"
inline constexpr std::uint32_t scsi_pt = 4;     // "SCSI/PT"
inline constexpr std::uint32_t scsi_pt_dt = 8;  // "SCSI/PT-DT"
inline constexpr std::uint32_t ctrl = 16;       // "CTRL"
inline constexpr std::uint32_t nvme = 32;       // "NVME"
inline constexpr std::uint32_t os = 64;         // "OS"
} // namespace identify_source

struct oem_attribute {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t kind = 0;
    std::uint64_t value = 0;
    std::string bytes;
    bool operator==(const oem_attribute&) const = default;
};

// A physical drive behind a RAID controller.
struct raid_drive_record {
    std::int32_t number = -1; // the identifier the controller's arrays use; -1 until known
    std::uint32_t status = 0;
    std::uint64_t capacity = 0;
    std::string model, serial, firmware, address;
    std::uint32_t link_rate = 0;
    bool has_identify = false;
    block512 identify{};
    bool has_smart = false;
    smart_record smart;
    std::vector<oem_attribute> oem_attributes;
    bool operator==(const raid_drive_record&) const = default;
};

// An array a RAID controller manages.
struct raid_volume_record {
    std::uint32_t number = 0;
    std::uint32_t level = 0;
    std::uint32_t status = 0;
    std::uint8_t progress = 0;
    std::uint64_t capacity = 0;
    std::uint32_t stripe_size = 0;
    std::string label;
    std::string page83_id; // compared with the identifiers of drive records
    std::vector<std::uint32_t> drives;
    std::vector<std::uint32_t> spares;
    bool operator==(const raid_volume_record&) const = default;
};

struct controller_record {
    std::u16string path;
    std::u16string device_id; // lower case; drives whose parent_id equals it sit behind it
    std::string description;
    std::uint32_t raid_interface = 0; // 1 CSMI, 2 CISS
    std::string csmi_version, vendor, product, firmware;
    std::vector<raid_drive_record> drives;
    std::vector<raid_volume_record> volumes;
    bool operator==(const controller_record&) const = default;
};

inline constexpr std::uint32_t raid_interface_csmi = 1;
inline constexpr std::uint32_t raid_interface_ciss = 2;

// A disk extent a volume occupies.
struct extent_record {
    std::uint32_t disk = 0; // device number; all ones for a drive missing from the system
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
    std::uint32_t vcx = none32;
    std::uint32_t flags = 0; // bit 0: no partition of the drive contains the extent
    std::uint32_t plex_health = 0;
    bool operator==(const extent_record&) const = default;
};

// The NTFS volume data block (96 bytes) and the NTFS version.
struct ntfs_volume_data {
    std::uint64_t volume_serial = 0, sectors = 0, clusters = 0, free_clusters = 0,
                  reserved_clusters = 0;
    std::uint32_t bytes_per_sector = 0, bytes_per_cluster = 0, bytes_per_record_segment = 0,
                  clusters_per_record_segment = 0;
    std::uint64_t mft_valid_data_length = 0, mft_start = 0, mft2_start = 0, mft_zone_start = 0,
                  mft_zone_end = 0;
    std::uint16_t major_version = 0, minor_version = 0;
    bool operator==(const ntfs_volume_data&) const = default;
};

// The software-array service's view of a volume.
struct vds_volume_info {
    guid id;
    std::uint32_t type = 0; // 11 spanned, 12 striped, 13 mirrored, 14 parity, ...
    std::uint32_t status = 0, health = 0, transition_state = 0, flags = 0;
    std::uint64_t size = 0;
    bool operator==(const vds_volume_info&) const = default;
};

struct volume_record {
    std::u16string name; // the volume path, with its trailing separator
    std::u16string dos_device;
    std::u16string symlink;
    std::uint32_t vcx = none32; // the last cross-reference that points here
    bool has_info = false;
    bool locked = false;
    std::u16string label, fs_name;
    std::uint32_t serial = 0, fs_flags = 0;
    std::vector<extent_record> extents;
    std::uint64_t length = none64;
    std::uint64_t total_free = none64, free_for_user = none64, total_for_user = none64;
    std::vector<std::u16string> mount_points;
    bool has_ntfs_data = false;
    ntfs_volume_data ntfs_data;
    bool has_vds = false;
    vds_volume_info vds;
    bool is_ram_disk = false;
    bool operator==(const volume_record&) const = default;
};

// One top-level thing the left pane lists ("si" in assertion texts).
struct device_entry {
    drive_record* dev = nullptr;
    controller_record* ctrl = nullptr;
    raid_volume_record* array = nullptr;
    std::vector<raid_drive_record*> raid_phy;
};

// One volume extent that lies in a partition.
struct vcx {
    std::uint32_t dev = none32;     // index into devs
    std::uint32_t par = none32;     // index into that drive's partitions
    std::uint32_t par_ext = none32; // index into that partition's extents
    std::uint32_t vol = none32;     // index into vols
    std::uint32_t vol_ext = none32; // index into that volume's extents
    bool operator==(const vcx&) const = default;
};

// Kinds of drive_kind().
enum drive_kind_code : int {
    drive_kind_hdd = 1,
    drive_kind_ssd = 2,
    drive_kind_nvme = 3,
    drive_kind_memory_card = 4,
    drive_kind_ram_disk = 5,
    drive_kind_array = 6,
    drive_kind_storage_space = 7,
};

inline constexpr std::uint32_t snapshot_version = 0xCAFE0008u;
inline constexpr std::uint32_t snapshot_oldest_version = 0xCAFE0005u;

class storage_stack {
public:
    storage_stack() = default;
    // Device entries point into the lists: a stack is moved or replaced whole, never copied.
    storage_stack(const storage_stack&) = delete;
    storage_stack& operator=(const storage_stack&) = delete;
    storage_stack(storage_stack&&) = default;
    storage_stack& operator=(storage_stack&&) = default;

    system_time scan_time;
    std::int32_t tz_bias = 0; // minutes; UTC = local time + bias
    std::u16string computer_name;
    os_version_info os_version;
    std::vector<drive_record> devs;
    std::vector<controller_record> ctrls;
    std::vector<device_entry> items; // derived by assembly; not stored
    std::vector<volume_record> vols;
    std::vector<vcx> vcxs; // derived by assembly; not stored

    // Lookups through a cross-reference index; all ones gives none.
    const vcx* get_vcx(std::uint32_t index) const;
    const volume_record* get_vcxs_vol(std::uint32_t index) const;
    const partition_record* get_vcxs_par(std::uint32_t index) const;
    const drive_record* get_vcxs_dev(std::uint32_t index) const;

    // Bit (letter - 'A') for every drive-letter root among the volumes' mount points.
    std::uint32_t mounted_letters() const;

    // Snapshot bytes (version 0xCAFE0008). Never fails.
    void serialize(std::string& out) const;
    // Reads a snapshot into this empty stack; on failure the stack is unchanged.
    bool parse(const std::string& bytes);

    // Writes "Storage stack:" and everything below it into the log.
    void dump(logger* log) const;

    // Derives device entries, space entries, partition extents and cross-references from the
    // raw lists, in place; never fails. The log may be null. (Lives with the scan code.)
    void assemble(logger* log);
};

// Fills scan_time, tz_bias, computer_name and os_version from the machine's facts.
void stamp(storage_stack& stack, const machine_facts& facts);

bool is_ssd(const drive_record& d);
bool is_nvme(const drive_record& d);
bool is_ram_drive(const drive_record& d);
int drive_kind(const drive_record& d);

} // namespace qv
