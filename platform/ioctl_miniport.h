// Requests carried by the SCSI miniport control (IOCTL_SCSI_MINIPORT) to a storage adapter:
// the NVMe admin pass-through ("NvmeMini"), the CSMI management commands ("CSMIALL",
// "CSMIARY", "CSMISAS") and the CISS/BMIC pass-through of Smart Array controllers ("CPQCISS").
//
// Every request is one buffer that starts with the 28-byte miniport header (srb_io_control);
// the same buffer is sent as input and receives the answer, with the same size for both.
// All layouts are byte-exact (packed where the wire layout is packed); multi-byte numbers are
// little-endian unless a field says otherwise. The simulated controllers and drives decode
// these same structures.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qv {

// IOCTL_SCSI_MINIPORT: CTL_CODE(IOCTL_SCSI_BASE, 0x0402, METHOD_BUFFERED, read | write).
inline constexpr std::uint32_t ioctl_scsi_miniport = 0x0004D008;

// ---- Miniport header ------------------------------------------------------------------------

// SRB_IO_CONTROL: the header every miniport request starts with.
struct srb_io_control {
    std::uint32_t header_length; // always 28
    std::uint8_t signature[8];   // e.g. "NvmeMini", "CSMISAS\0"
    std::uint32_t timeout;       // seconds
    std::uint32_t control_code;
    std::uint32_t return_code; // 0 on input; the driver's verdict in the answer
    std::uint32_t length;      // bytes of the buffer after the header
};
static_assert(sizeof(srb_io_control) == 28);
static_assert(offsetof(srb_io_control, header_length) == 0);
static_assert(offsetof(srb_io_control, signature) == 4);
static_assert(offsetof(srb_io_control, timeout) == 12);
static_assert(offsetof(srb_io_control, control_code) == 16);
static_assert(offsetof(srb_io_control, return_code) == 20);
static_assert(offsetof(srb_io_control, length) == 24);

// Fills a header at the start of a `total_size`-byte request. `signature` has at most 8
// characters; shorter ones are NUL-padded.
inline void fill_srb_io_control(srb_io_control& h, const char* signature, std::uint32_t timeout,
                                std::uint32_t control_code, std::uint32_t total_size) {
    h.header_length = sizeof(srb_io_control);
    std::memset(h.signature, 0, sizeof h.signature);
    std::memcpy(h.signature, signature, std::min<std::size_t>(std::strlen(signature), 8));
    h.timeout = timeout;
    h.control_code = control_code;
    h.return_code = 0;
    h.length = total_size - static_cast<std::uint32_t>(sizeof(srb_io_control));
}

// ---- NVMe miniport pass-through -------------------------------------------------------------

inline constexpr const char* nvme_mini_signature = "NvmeMini";
inline constexpr std::uint32_t nvme_passthrough_control_code = 0xE0002000;
inline constexpr std::uint32_t nvme_direction_from_device = 2;

// The request part before the data; the data area follows at byte 152.
struct nvme_passthrough_header {
    srb_io_control srb;
    std::uint32_t vendor_specific[6];
    std::uint32_t command[16];          // the 64-byte NVMe submission entry (dword 0 = opcode, ...)
    std::uint32_t completion[4];        // the 16-byte completion entry of the answer
    std::uint32_t direction;            // 2: device to host
    std::uint32_t queue_id;             // 0: admin queue
    std::uint32_t data_buffer_length;   // total size - 152
    std::uint32_t metadata_length;      // 0
    std::uint32_t return_buffer_length; // total size
};
static_assert(sizeof(nvme_passthrough_header) == 152);
static_assert(offsetof(nvme_passthrough_header, vendor_specific) == 28);
static_assert(offsetof(nvme_passthrough_header, command) == 52);
static_assert(offsetof(nvme_passthrough_header, completion) == 116);
static_assert(offsetof(nvme_passthrough_header, direction) == 132);
static_assert(offsetof(nvme_passthrough_header, queue_id) == 136);
static_assert(offsetof(nvme_passthrough_header, data_buffer_length) == 140);
static_assert(offsetof(nvme_passthrough_header, metadata_length) == 144);
static_assert(offsetof(nvme_passthrough_header, return_buffer_length) == 148);
inline constexpr std::size_t nvme_passthrough_data_offset = 152;

// The two admin commands sent, with their buffer sizes (header + data).
inline constexpr std::uint32_t nvme_opcode_get_log_page = 0x02;
inline constexpr std::uint32_t nvme_opcode_identify = 0x06;
inline constexpr std::uint32_t nvme_identify_cns_controller = 1;
inline constexpr std::uint32_t nvme_identify_request_size = 4248; // 152 + 4096
inline constexpr std::uint32_t nvme_smart_log_cdw10 = 0x007F0002; // log 2, 128 dwords
inline constexpr std::uint32_t nvme_smart_log_nsid = 0xFFFFFFFF;
inline constexpr std::uint32_t nvme_smart_request_size = 664; // 152 + 512
static_assert(nvme_identify_request_size == nvme_passthrough_data_offset + 4096);
static_assert(nvme_smart_request_size == nvme_passthrough_data_offset + 512);

// ---- CSMI -----------------------------------------------------------------------------------

inline constexpr const char* csmi_all_signature = "CSMIALL";  // codes 0..4
inline constexpr const char* csmi_raid_signature = "CSMIARY"; // codes 10, 11
inline constexpr const char* csmi_sas_signature = "CSMISAS";  // codes 20 and above

namespace csmi_code {
inline constexpr std::uint32_t get_driver_info = 1;
inline constexpr std::uint32_t get_cntlr_config = 2;
inline constexpr std::uint32_t get_cntlr_status = 3;
inline constexpr std::uint32_t firmware_download = 4;
inline constexpr std::uint32_t get_raid_info = 10;
inline constexpr std::uint32_t get_raid_config = 11;
inline constexpr std::uint32_t get_phy_info = 20;
inline constexpr std::uint32_t stp_passthru = 25;
} // namespace csmi_code

// The signature a CSMI control code travels with, or null for the codes no CSMI group owns
// (5..9, 12..19).
inline const char* csmi_signature_for(std::uint32_t code) {
    if (code <= 4)
        return csmi_all_signature;
    if (code == 10 || code == 11)
        return csmi_raid_signature;
    if (code >= 20)
        return csmi_sas_signature;
    return nullptr;
}

#pragma pack(push, 1)

// CSMI_SAS_DRIVER_INFO (174 bytes, padded to 176 in its buffer).
struct csmi_driver_info {
    std::uint8_t name[81];
    std::uint8_t description[81];
    std::uint16_t major_revision;
    std::uint16_t minor_revision;
    std::uint16_t build_revision;
    std::uint16_t release_revision;
    std::uint16_t csmi_major_revision;
    std::uint16_t csmi_minor_revision;
};
static_assert(sizeof(csmi_driver_info) == 174);
static_assert(offsetof(csmi_driver_info, description) == 81);
static_assert(offsetof(csmi_driver_info, major_revision) == 162);
static_assert(offsetof(csmi_driver_info, csmi_major_revision) == 170);
static_assert(offsetof(csmi_driver_info, csmi_minor_revision) == 172);

struct csmi_driver_info_buffer {
    srb_io_control header;
    csmi_driver_info info;
    std::uint8_t padding[2];
};
static_assert(sizeof(csmi_driver_info_buffer) == 204);
static_assert(offsetof(csmi_driver_info_buffer, info) == 28);

// CSMI_SAS_CNTLR_CONFIG (180 bytes).
struct csmi_controller_config {
    std::uint32_t base_io_address;
    std::uint32_t base_memory_address_low;
    std::uint32_t base_memory_address_high;
    std::uint32_t board_id;
    std::uint16_t slot_number;
    std::uint8_t controller_class;
    std::uint8_t io_bus_type;
    std::uint8_t bus_number; // BusAddress: a 32-byte union; PCI bus, device, function first
    std::uint8_t device_number;
    std::uint8_t function_number;
    std::uint8_t bus_address_reserved[29];
    std::uint8_t serial_number[81];
    std::uint8_t padding1;
    std::uint16_t major_revision;
    std::uint16_t minor_revision;
    std::uint16_t build_revision;
    std::uint16_t release_revision;
    std::uint16_t bios_major_revision;
    std::uint16_t bios_minor_revision;
    std::uint16_t bios_build_revision;
    std::uint16_t bios_release_revision;
    std::uint8_t padding2[2];
    std::uint32_t controller_flags;
    std::uint16_t rrom_major_revision;
    std::uint16_t rrom_minor_revision;
    std::uint16_t rrom_build_revision;
    std::uint16_t rrom_release_revision;
    std::uint16_t rrom_bios_major_revision;
    std::uint16_t rrom_bios_minor_revision;
    std::uint16_t rrom_bios_build_revision;
    std::uint16_t rrom_bios_release_revision;
    std::uint8_t reserved[7];
    std::uint8_t padding3;
};
static_assert(sizeof(csmi_controller_config) == 180);
static_assert(offsetof(csmi_controller_config, board_id) == 12);
static_assert(offsetof(csmi_controller_config, slot_number) == 16);
static_assert(offsetof(csmi_controller_config, controller_class) == 18);
static_assert(offsetof(csmi_controller_config, io_bus_type) == 19);
static_assert(offsetof(csmi_controller_config, bus_number) == 20);
static_assert(offsetof(csmi_controller_config, serial_number) == 52);
static_assert(offsetof(csmi_controller_config, major_revision) == 134);
static_assert(offsetof(csmi_controller_config, bios_major_revision) == 142);
static_assert(offsetof(csmi_controller_config, controller_flags) == 152);
static_assert(offsetof(csmi_controller_config, rrom_major_revision) == 156);
static_assert(offsetof(csmi_controller_config, rrom_bios_major_revision) == 164);
static_assert(offsetof(csmi_controller_config, reserved) == 172);

struct csmi_controller_config_buffer {
    srb_io_control header;
    csmi_controller_config config;
};
static_assert(sizeof(csmi_controller_config_buffer) == 208);

// CSMI_SAS_IDENTIFY: one end of a phy link (28 bytes).
struct csmi_sas_identify {
    std::uint8_t device_type; // 0x10 end device, 0x20 edge expander, 0x30 fanout expander
    std::uint8_t restricted;
    std::uint8_t initiator_port_protocol;
    std::uint8_t target_port_protocol;
    std::uint8_t restricted2[8];
    std::uint8_t sas_address[8];
    std::uint8_t phy_identifier;
    std::uint8_t signal_class;
    std::uint8_t reserved[6];
};
static_assert(sizeof(csmi_sas_identify) == 28);
static_assert(offsetof(csmi_sas_identify, sas_address) == 12);
static_assert(offsetof(csmi_sas_identify, phy_identifier) == 20);

inline constexpr std::uint8_t csmi_end_device = 0x10;

// CSMI_SAS_PHY_ENTITY (64 bytes).
struct csmi_phy_entity {
    csmi_sas_identify identify;
    std::uint8_t port_identifier;
    std::uint8_t negotiated_link_rate;
    std::uint8_t minimum_link_rate;
    std::uint8_t maximum_link_rate;
    std::uint8_t phy_change_count;
    std::uint8_t auto_discover;
    std::uint8_t phy_features;
    std::uint8_t reserved;
    csmi_sas_identify attached;
};
static_assert(sizeof(csmi_phy_entity) == 64);
static_assert(offsetof(csmi_phy_entity, port_identifier) == 28);
static_assert(offsetof(csmi_phy_entity, negotiated_link_rate) == 29);
static_assert(offsetof(csmi_phy_entity, phy_change_count) == 32);
static_assert(offsetof(csmi_phy_entity, auto_discover) == 33);
static_assert(offsetof(csmi_phy_entity, attached) == 36);

inline constexpr std::size_t csmi_max_phys = 32;

// CSMI_SAS_PHY_INFO (2052 bytes).
struct csmi_phy_info {
    std::uint8_t number_of_phys;
    std::uint8_t reserved[3];
    csmi_phy_entity phy[csmi_max_phys];
};
static_assert(sizeof(csmi_phy_info) == 2052);
static_assert(offsetof(csmi_phy_info, phy) == 4);

struct csmi_phy_info_buffer {
    srb_io_control header;
    csmi_phy_info info;
};
static_assert(sizeof(csmi_phy_info_buffer) == 2080);

// CSMI_SAS_RAID_INFO (100 bytes).
struct csmi_raid_info {
    std::uint32_t num_raid_sets;
    std::uint32_t max_drives_per_set;
    std::uint8_t reserved[92];
};
static_assert(sizeof(csmi_raid_info) == 100);

struct csmi_raid_info_buffer {
    srb_io_control header;
    csmi_raid_info info;
};
static_assert(sizeof(csmi_raid_info_buffer) == 128);

// CSMI_SAS_RAID_DRIVES: one member of a set (136 bytes).
struct csmi_raid_drive {
    std::uint8_t model[40];
    std::uint8_t firmware[8];
    std::uint8_t serial_number[40];
    std::uint8_t sas_address[8];
    std::uint8_t sas_lun[8];
    std::uint8_t drive_status; // 0 OK, 1 rebuilding, 2 failed, 3 degraded, 4 offline, 5 queued
    std::uint8_t drive_usage;  // 0 not used, 1 member, 2 spare, 3 active spare
    std::uint8_t reserved[30];
};
static_assert(sizeof(csmi_raid_drive) == 136);
static_assert(offsetof(csmi_raid_drive, firmware) == 40);
static_assert(offsetof(csmi_raid_drive, serial_number) == 48);
static_assert(offsetof(csmi_raid_drive, sas_address) == 88);
static_assert(offsetof(csmi_raid_drive, sas_lun) == 96);
static_assert(offsetof(csmi_raid_drive, drive_status) == 104);
static_assert(offsetof(csmi_raid_drive, drive_usage) == 105);
static_assert(offsetof(csmi_raid_drive, reserved) == 106);

inline constexpr std::size_t csmi_raid_config_max_drives = 255;

// CSMI_SAS_RAID_CONFIG with room for 255 members.
struct csmi_raid_config {
    std::uint32_t raid_set_index;
    std::uint32_t capacity;    // MiB
    std::uint32_t stripe_size; // KiB
    std::uint8_t raid_type;
    std::uint8_t status;
    std::uint8_t information;
    std::uint8_t drive_count;
    std::uint8_t reserved[20];
    csmi_raid_drive drives[csmi_raid_config_max_drives];
};
static_assert(offsetof(csmi_raid_config, capacity) == 4);
static_assert(offsetof(csmi_raid_config, stripe_size) == 8);
static_assert(offsetof(csmi_raid_config, raid_type) == 12);
static_assert(offsetof(csmi_raid_config, drive_count) == 15);
static_assert(offsetof(csmi_raid_config, drives) == 36);

struct csmi_raid_config_buffer {
    srb_io_control header;
    csmi_raid_config config;
};
static_assert(sizeof(csmi_raid_config_buffer) == 34744);

// CSMI_SAS_STP_PASSTHRU: parameters of an STP (SATA tunnelled) command (44 bytes).
struct csmi_stp_passthru {
    std::uint8_t phy_identifier;
    std::uint8_t port_identifier;
    std::uint8_t connection_rate;
    std::uint8_t reserved;
    std::uint8_t destination_sas_address[8];
    std::uint8_t reserved2[4];
    std::uint8_t command_fis[20];
    std::uint32_t flags;
    std::uint32_t data_length;
};
static_assert(sizeof(csmi_stp_passthru) == 44);
static_assert(offsetof(csmi_stp_passthru, destination_sas_address) == 4);
static_assert(offsetof(csmi_stp_passthru, command_fis) == 16);
static_assert(offsetof(csmi_stp_passthru, flags) == 36);
static_assert(offsetof(csmi_stp_passthru, data_length) == 40);
// The same structure under a name that the function csmi_stp_passthru (scan/csmi_ciss.h) does
// not hide.
using csmi_stp_parameters = csmi_stp_passthru;

// CSMI_SAS_STP_PASSTHRU_STATUS (92 bytes). The status FIS is a device-to-host register FIS:
// byte 2 status, byte 3 error, bytes 4..6 LBA low, mid, high.
struct csmi_stp_passthru_status {
    std::uint8_t connection_status; // 0 = connection accepted
    std::uint8_t reserved[3];
    std::uint8_t status_fis[20];
    std::uint32_t scr[16];
    std::uint32_t data_bytes;
};
static_assert(sizeof(csmi_stp_passthru_status) == 92);
static_assert(offsetof(csmi_stp_passthru_status, status_fis) == 4);
static_assert(offsetof(csmi_stp_passthru_status, scr) == 24);
static_assert(offsetof(csmi_stp_passthru_status, data_bytes) == 88);

inline constexpr std::size_t csmi_stp_data_size = 2048;

struct csmi_stp_passthru_buffer {
    srb_io_control header;
    csmi_stp_passthru parameters;
    csmi_stp_passthru_status status;
    std::uint8_t data[csmi_stp_data_size];
};
static_assert(sizeof(csmi_stp_passthru_buffer) == 2212);
static_assert(offsetof(csmi_stp_passthru_buffer, parameters) == 28);
static_assert(offsetof(csmi_stp_passthru_buffer, status) == 72);
static_assert(offsetof(csmi_stp_passthru_buffer, data) == 164);

// STP flags the scan uses.
inline constexpr std::uint32_t csmi_stp_flags_read_pio = 0x11;     // read, PIO
inline constexpr std::uint32_t csmi_stp_flags_smart_status = 0x21; // read, no data phase

#pragma pack(pop)

// ---- CISS / BMIC pass-through ---------------------------------------------------------------

inline constexpr const char* ciss_signature = "CPQCISS";
inline constexpr std::uint32_t ciss_control_code = 2;
inline constexpr std::uint8_t bmic_read = 0x26;

namespace bmic_command {
inline constexpr std::uint8_t identify_logical_drive = 0x10;
inline constexpr std::uint8_t identify_controller = 0x11;
inline constexpr std::uint8_t query_logical_drive_status = 0x12;
inline constexpr std::uint8_t query_physical_drive_status = 0x15; // identify physical drive
inline constexpr std::uint8_t query_logical_drive_config = 0x50;
inline constexpr std::uint8_t query_physical_drive_statistics = 0xA0;
} // namespace bmic_command

#pragma pack(push, 1)

// The CISS request part before the answer data (148 bytes); the answer follows at byte 148.
struct ciss_request_header {
    srb_io_control srb;
    std::uint8_t reserved1[8];
    std::uint16_t timeout;      // seconds, as in the header
    std::uint16_t cdb_length;   // 10
    std::uint8_t cdb[16];       // the BMIC command block (10 bytes used)
    std::uint32_t data_in_flag; // 1: the controller sends data
    std::uint8_t reserved2[88];
};
static_assert(sizeof(ciss_request_header) == 148);
static_assert(offsetof(ciss_request_header, reserved1) == 28);
static_assert(offsetof(ciss_request_header, timeout) == 36);
static_assert(offsetof(ciss_request_header, cdb_length) == 38);
static_assert(offsetof(ciss_request_header, cdb) == 40);
static_assert(offsetof(ciss_request_header, data_in_flag) == 56);
static_assert(offsetof(ciss_request_header, reserved2) == 60);
inline constexpr std::size_t ciss_data_offset = 148;

#pragma pack(pop)

// Bytes of the 10-byte BMIC command block.
namespace bmic_cdb {
inline constexpr std::size_t opcode = 0;         // 0x26
inline constexpr std::size_t logical_index = 1;  // low byte of a logical drive index
inline constexpr std::size_t physical_index = 2; // low byte of a physical drive index
inline constexpr std::size_t command = 6;
inline constexpr std::size_t length_high = 7; // answer length, big-endian
inline constexpr std::size_t length_low = 8;
inline constexpr std::size_t index_high = 9; // high byte of either drive index
inline constexpr std::size_t length = 10;
} // namespace bmic_cdb

// Buffer sizes (header + answer) of the BMIC commands.
inline constexpr std::uint32_t ciss_identify_controller_size = 660;       // answer 512
inline constexpr std::uint32_t ciss_logical_drive_status_size = 2665;     // answer 2517
inline constexpr std::uint32_t ciss_identify_logical_drive_size = 660;    // answer 512
inline constexpr std::uint32_t ciss_logical_drive_config_size = 736;      // answer 588
inline constexpr std::uint32_t ciss_physical_drive_status_size = 2196;    // answer 2048
inline constexpr std::uint32_t ciss_physical_drive_statistics_size = 660; // answer 512

// Offsets into the answers (from the start of the answer data).
namespace ciss_identify_controller {
inline constexpr std::size_t configured_logical_drives = 0; // 1 byte
inline constexpr std::size_t firmware_version = 5;          // 4 characters
inline constexpr std::size_t firmware_version2 = 9;         // 4 characters
inline constexpr std::size_t board_id = 26;                 // 4
inline constexpr std::size_t scsi_chip_count = 44;          // 1
inline constexpr std::size_t drive_present_map = 54;        // 32 (256 bits)
inline constexpr std::size_t max_logical_drives = 152;      // 2
inline constexpr std::size_t max_physical_drives = 156;     // 2
inline constexpr std::size_t vendor = 200;                  // 8 characters
inline constexpr std::size_t product = 208;                 // 16 characters
inline constexpr std::size_t firmware_timestamp = 244;      // 24 characters
} // namespace ciss_identify_controller
namespace ciss_logical_drive_status {
inline constexpr std::size_t unit_status = 0;        // 1; 2 = not configured
inline constexpr std::size_t failed_drive_map = 539; // 16 (128 bits)
} // namespace ciss_logical_drive_status
namespace ciss_identify_logical_drive {
inline constexpr std::size_t block_size = 0;       // 2
inline constexpr std::size_t block_count32 = 2;    // 4
inline constexpr std::size_t fault_tolerance = 22; // 1
inline constexpr std::size_t volume_id = 26;       // 4
inline constexpr std::size_t volume_label = 30;    // 64 characters
inline constexpr std::size_t block_count64 = 94;   // 8
inline constexpr std::size_t page83_id = 102;      // 16
} // namespace ciss_identify_logical_drive
namespace ciss_logical_drive_config {
inline constexpr std::size_t stripe_blocks = 50; // 2
inline constexpr std::size_t member_map = 98;    // 16 (128 bits)
inline constexpr std::size_t spare_map = 114;    // 16 (128 bits)
} // namespace ciss_logical_drive_config
namespace ciss_physical_drive_status {
inline constexpr std::size_t scsi_bus = 0;           // 1
inline constexpr std::size_t scsi_target = 1;        // 1
inline constexpr std::size_t block_size = 2;         // 2
inline constexpr std::size_t block_count32 = 4;      // 4
inline constexpr std::size_t model = 12;             // 40 characters
inline constexpr std::size_t serial = 52;            // 40 characters
inline constexpr std::size_t firmware = 92;          // 8 characters
inline constexpr std::size_t drive_flags = 103;      // 103, 104, 106, 107 (1 each)
inline constexpr std::size_t flags_smart = 104;      // bit 0 SMART support, bit 2 non-standard
inline constexpr std::size_t phy_port = 112;         // 2 characters
inline constexpr std::size_t box = 114;              // 1
inline constexpr std::size_t bay = 115;              // 1
inline constexpr std::size_t rpm = 116;              // 4
inline constexpr std::size_t block_count64 = 122;    // 8
inline constexpr std::size_t wwid = 142;             // 20
inline constexpr std::size_t temperature_now = 1792; // 1
inline constexpr std::size_t temperature_threshold = 1793; // 1
inline constexpr std::size_t temperature_max = 1794;       // 1
inline constexpr std::size_t power_on_hours = 1858;        // 2
} // namespace ciss_physical_drive_status
namespace ciss_physical_drive_statistics {
inline constexpr std::size_t power_on_minutes = 68; // 4
inline constexpr std::size_t power_on_count = 128;  // 4
} // namespace ciss_physical_drive_statistics

} // namespace qv
