// Requests that carry ATA commands to a disk, and the SMART-related disk controls:
//
//   SMART_GET_VERSION         GETVERSIONINPARAMS (24 bytes) as the answer
//   SMART_RCV_DRIVE_DATA      SENDCMDINPARAMS (33 bytes) in, SENDCMDOUTPARAMS (16 + 512) out
//   SMART_SEND_DRIVE_COMMAND  the same, for commands without data
//   IOCTL_ATA_PASS_THROUGH    ATA_PASS_THROUGH_EX (40 bytes) + 512-byte data area, in place
//   IOCTL_SCSI_PASS_THROUGH(_DIRECT)
//                             SCSI_PASS_THROUGH(_DIRECT) (44 bytes), sense area at 48, data
//                             area at 112: one 624-byte buffer for one sector
//   IOCTL_STORAGE_PREDICT_FAILURE  STORAGE_PREDICT_FAILURE (516 bytes) as the answer
//
// Every layout is byte-exact and packed where the wire layout is packed; numbers are
// little-endian. The sizes are those the scan log, the traces and the simulated drives are
// built on; offsets that are pointer-sized on some systems are 32-bit fields here, so the
// headers have one size everywhere (44 bytes for the SCSI requests, 40 for the ATA one).
// The simulated drives decode these same structures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// ---- Control codes --------------------------------------------------------------------------

inline constexpr std::uint32_t smart_get_version = 0x00074080;
inline constexpr std::uint32_t smart_send_drive_command = 0x0007C084;
inline constexpr std::uint32_t smart_rcv_drive_data = 0x0007C088;
inline constexpr std::uint32_t ioctl_ata_pass_through = 0x0004D02C;
inline constexpr std::uint32_t ioctl_scsi_pass_through = 0x0004D004;
inline constexpr std::uint32_t ioctl_scsi_pass_through_direct = 0x0004D014;
inline constexpr std::uint32_t ioctl_storage_predict_failure = 0x002D1100;

#pragma pack(push, 1)

// ---- Legacy SMART interface -----------------------------------------------------------------

// IDEREGS: the ATA task file as the legacy interface carries it. In a SENDCMDOUTPARAMS answer
// the driver puts the device's registers after the command at the start of the data area in
// this same order (so bytes 2, 3, 4 are LBA low, mid, high).
struct ide_regs {
    std::uint8_t features;     // bFeaturesReg
    std::uint8_t sector_count; // bSectorCountReg
    std::uint8_t lba_low;      // bSectorNumberReg
    std::uint8_t lba_mid;      // bCylLowReg
    std::uint8_t lba_high;     // bCylHighReg
    std::uint8_t device;       // bDriveHeadReg
    std::uint8_t command;      // bCommandReg (status register in answers)
    std::uint8_t reserved;
};
static_assert(sizeof(ide_regs) == 8);
static_assert(offsetof(ide_regs, lba_low) == 2);
static_assert(offsetof(ide_regs, command) == 6);

// SENDCMDINPARAMS with its one-byte data area: 33 bytes.
struct send_cmd_in_params {
    std::uint32_t buffer_size; // cBufferSize: 0 or 512
    ide_regs regs;             // irDriveRegs
    std::uint8_t drive_number; // bDriveNumber
    std::uint8_t reserved[3];
    std::uint32_t reserved2[4];
    std::uint8_t buffer[1];
};
static_assert(sizeof(send_cmd_in_params) == 33);
static_assert(offsetof(send_cmd_in_params, regs) == 4);
static_assert(offsetof(send_cmd_in_params, drive_number) == 12);
static_assert(offsetof(send_cmd_in_params, reserved2) == 16);
static_assert(offsetof(send_cmd_in_params, buffer) == 32);

// DRIVERSTATUS: a non-zero driver error means the command failed; the IDE error byte is the
// device's error register.
struct driver_status {
    std::uint8_t driver_error; // bDriverError
    std::uint8_t ide_error;    // bIDEError
    std::uint8_t reserved[2];
    std::uint32_t reserved2[2];
};
static_assert(sizeof(driver_status) == 12);

// SENDCMDOUTPARAMS with a 512-byte data area: 528 bytes.
struct send_cmd_out_params {
    std::uint32_t buffer_size; // cBufferSize
    driver_status status;      // DriverStatus
    std::uint8_t buffer[512];  // bBuffer
};
inline constexpr std::uint32_t send_cmd_out_header_size = 16;
static_assert(sizeof(send_cmd_out_params) == 528);
static_assert(offsetof(send_cmd_out_params, status) == 4);
static_assert(offsetof(send_cmd_out_params, buffer) == send_cmd_out_header_size);

// GETVERSIONINPARAMS: the answer of SMART_GET_VERSION.
struct get_version_in_params {
    std::uint8_t version;        // bVersion
    std::uint8_t revision;       // bRevision
    std::uint8_t reserved;       // bReserved
    std::uint8_t ide_device_map; // bIDEDeviceMap
    std::uint32_t capabilities;  // fCapabilities
    std::uint32_t reserved2[4];  // dwReserved
};
static_assert(sizeof(get_version_in_params) == 24);
static_assert(offsetof(get_version_in_params, capabilities) == 4);
static_assert(offsetof(get_version_in_params, reserved2) == 8);

// ---- ATA pass-through -----------------------------------------------------------------------

namespace ata_flags {
inline constexpr std::uint16_t drdy_required = 0x01;
inline constexpr std::uint16_t data_in = 0x02;
inline constexpr std::uint16_t data_out = 0x04;
inline constexpr std::uint16_t command_48bit = 0x08;
inline constexpr std::uint16_t use_dma = 0x10;
} // namespace ata_flags

// ATA_PASS_THROUGH_EX: 40 bytes, followed in the same buffer by the data area at the offset
// the header names (40 for one sector: 552 bytes in all). The answer overwrites the header:
// current_task_file then holds the device's registers (byte 6 the status register).
struct ata_pass_through_ex {
    std::uint16_t length;    // 40
    std::uint16_t ata_flags; // ata_flags bits
    std::uint8_t path_id;
    std::uint8_t target_id;
    std::uint8_t lun;
    std::uint8_t reserved_uchar;
    std::uint32_t data_transfer_length;
    std::uint32_t timeout_value; // seconds
    std::uint32_t reserved_ulong;
    std::uint32_t data_buffer_offset; // from the start of the header
    std::uint8_t previous_task_file[8];
    std::uint8_t current_task_file[8]; // ide_regs order
};
static_assert(sizeof(ata_pass_through_ex) == 40);
static_assert(offsetof(ata_pass_through_ex, ata_flags) == 2);
static_assert(offsetof(ata_pass_through_ex, path_id) == 4);
static_assert(offsetof(ata_pass_through_ex, data_transfer_length) == 8);
static_assert(offsetof(ata_pass_through_ex, timeout_value) == 12);
static_assert(offsetof(ata_pass_through_ex, reserved_ulong) == 16);
static_assert(offsetof(ata_pass_through_ex, data_buffer_offset) == 20);
static_assert(offsetof(ata_pass_through_ex, previous_task_file) == 24);
static_assert(offsetof(ata_pass_through_ex, current_task_file) == 32);

// One-sector ATA pass-through request and answer: 552 bytes.
struct ata_pass_through_buffer {
    ata_pass_through_ex header;
    std::uint8_t data[512];
};
static_assert(sizeof(ata_pass_through_buffer) == 552);
static_assert(offsetof(ata_pass_through_buffer, data) == 40);

// ---- SCSI pass-through ----------------------------------------------------------------------

namespace scsi_data_direction {
inline constexpr std::uint8_t out = 0;         // SCSI_IOCTL_DATA_OUT (also: no data)
inline constexpr std::uint8_t in = 1;          // SCSI_IOCTL_DATA_IN
inline constexpr std::uint8_t unspecified = 2; // SCSI_IOCTL_DATA_UNSPECIFIED
} // namespace scsi_data_direction

// SCSI_PASS_THROUGH: 44 bytes. The sense and data areas lie in the same buffer at the offsets
// the header names. The answer overwrites the header: scsi_status is the command's status
// and data_transfer_length the number of bytes the device moved.
struct scsi_pass_through {
    std::uint16_t length; // 44
    std::uint8_t scsi_status;
    std::uint8_t path_id;
    std::uint8_t target_id;
    std::uint8_t lun;
    std::uint8_t cdb_length;
    std::uint8_t sense_info_length;
    std::uint8_t data_in; // scsi_data_direction
    std::uint8_t reserved[3];
    std::uint32_t data_transfer_length;
    std::uint32_t timeout_value;      // seconds
    std::uint32_t data_buffer_offset; // from the start of the header
    std::uint32_t sense_info_offset;  // from the start of the header
    std::uint8_t cdb[16];
};
static_assert(sizeof(scsi_pass_through) == 44);
static_assert(offsetof(scsi_pass_through, scsi_status) == 2);
static_assert(offsetof(scsi_pass_through, path_id) == 3);
static_assert(offsetof(scsi_pass_through, target_id) == 4);
static_assert(offsetof(scsi_pass_through, lun) == 5);
static_assert(offsetof(scsi_pass_through, cdb_length) == 6);
static_assert(offsetof(scsi_pass_through, sense_info_length) == 7);
static_assert(offsetof(scsi_pass_through, data_in) == 8);
static_assert(offsetof(scsi_pass_through, data_transfer_length) == 12);
static_assert(offsetof(scsi_pass_through, timeout_value) == 16);
static_assert(offsetof(scsi_pass_through, data_buffer_offset) == 20);
static_assert(offsetof(scsi_pass_through, sense_info_offset) == 24);
static_assert(offsetof(scsi_pass_through, cdb) == 28);

// SCSI_PASS_THROUGH_DIRECT: the same 44 bytes, but the data area is named by `data_buffer`
// rather than by an offset. The request buffer is also the answer buffer, and a 32-bit field
// cannot hold an address on every system, so the field carries the position of the data area
// inside the answer buffer (112 for the one-sector layout below); a back end that needs an
// address takes it from the answer buffer at that position. The data goes to that area
// directly, not through the back end's copy.
struct scsi_pass_through_direct {
    std::uint16_t length; // 44
    std::uint8_t scsi_status;
    std::uint8_t path_id;
    std::uint8_t target_id;
    std::uint8_t lun;
    std::uint8_t cdb_length;
    std::uint8_t sense_info_length;
    std::uint8_t data_in;
    std::uint8_t reserved[3];
    std::uint32_t data_transfer_length;
    std::uint32_t timeout_value;
    std::uint32_t data_buffer; // position of the data area in the answer buffer
    std::uint32_t sense_info_offset;
    std::uint8_t cdb[16];
};
static_assert(sizeof(scsi_pass_through_direct) == 44);
static_assert(offsetof(scsi_pass_through_direct, scsi_status) == 2);
static_assert(offsetof(scsi_pass_through_direct, cdb_length) == 6);
static_assert(offsetof(scsi_pass_through_direct, data_in) == 8);
static_assert(offsetof(scsi_pass_through_direct, data_transfer_length) == 12);
static_assert(offsetof(scsi_pass_through_direct, timeout_value) == 16);
static_assert(offsetof(scsi_pass_through_direct, data_buffer) == 20);
static_assert(offsetof(scsi_pass_through_direct, sense_info_offset) == 24);
static_assert(offsetof(scsi_pass_through_direct, cdb) == 28);

// The sense and data areas of every SCSI pass-through request the scan sends.
inline constexpr std::uint32_t scsi_sense_offset = 48;
inline constexpr std::uint32_t scsi_sense_length = 64;
inline constexpr std::uint32_t scsi_data_offset = 112;

// One-sector SCSI pass-through request and answer: 624 bytes.
template <class Header> struct scsi_pass_through_buffer_of {
    Header header;
    std::uint8_t pad[4]; // up to offset 48
    std::uint8_t sense[64];
    std::uint8_t data[512];
};
using scsi_pass_through_buffer = scsi_pass_through_buffer_of<scsi_pass_through>;
using scsi_pass_through_direct_buffer = scsi_pass_through_buffer_of<scsi_pass_through_direct>;
static_assert(sizeof(scsi_pass_through_buffer) == 624);
static_assert(offsetof(scsi_pass_through_buffer, sense) == scsi_sense_offset);
static_assert(offsetof(scsi_pass_through_buffer, data) == scsi_data_offset);
static_assert(sizeof(scsi_pass_through_direct_buffer) == 624);
static_assert(offsetof(scsi_pass_through_direct_buffer, sense) == scsi_sense_offset);
static_assert(offsetof(scsi_pass_through_direct_buffer, data) == scsi_data_offset);

// ---- Failure prediction ---------------------------------------------------------------------

// STORAGE_PREDICT_FAILURE: the answer of IOCTL_STORAGE_PREDICT_FAILURE (no request bytes).
struct storage_predict_failure {
    std::uint32_t predict_failure; // non-zero: failure predicted
    std::uint8_t vendor_specific[512];
};
static_assert(sizeof(storage_predict_failure) == 516);
static_assert(offsetof(storage_predict_failure, vendor_specific) == 4);

#pragma pack(pop)

} // namespace qv
