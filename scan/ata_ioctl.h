// The four ATA transports that carry one register set to a disk and bring back a one-sector
// data block or a status, a plain SCSI command routine for the diagnostic probes, and the
// IDENTIFY DEVICE read with its acceptance checks.
//
// Transport kinds, their logged names and their bits in identify_sources / smart_sources:
//   0 SMART_RCV_DRIVE_DATA            0x1  legacy SMART interface (SENDCMDINPARAMS)
//   1 IOCTL_ATA_PASS_THROUGH          0x2  ATA pass-through (ATA_PASS_THROUGH_EX)
//   2 IOCTL_SCSI_PASS_THROUGH         0x4  SCSI pass-through, ATA PASS-THROUGH command block
//   3 IOCTL_SCSI_PASS_THROUGH_DIRECT  0x8  the same, direct data transfer
//
// Every transport takes either no buffer and length 0 (a command without data) or a buffer of
// exactly 512 bytes (one sector in); anything else is a broken caller and fails the assertion
// "!buf && !buf_len || buf && (buf_len == 512)". Each returns true when the command completed
// without error and, with a buffer, the 512 bytes were copied into it. Every failure reports
// exactly one check name to `errors` (may be null) and leaves the caller's buffer untouched:
//   "DeviceIoControl"   the control failed; code = the system error
//   "CheckDriverStatus" legacy interface: 0xFF000000 + (driver error << 8) + IDE error
//   "CheckResponseSize" wrong number of bytes returned; code = that number
//   "AtaPassThrough"    ATA pass-through status register with error or data request set
//   "CheckScsiStatus"   non-zero SCSI status; code = the status
// `returned_regs`, when given, receives after a successful command the device's registers as
// (LBA high << 16) | (LBA mid << 8) | LBA low. No transport retries or throws.
#pragma once

#include <cstdint>

#include "platform/ioctl_ata.h"
#include "platform/system_interface.h"
#include "scan/ata_regs.h"
#include "storage/storage_stack.h"

namespace qv {

class api_error_cb;

inline constexpr unsigned ata_transport_count = 4;

// The logged name of transport `kind` (0..3); "?" for any other kind.
const char* ata_transport_name(unsigned kind);
// The transport's bit in identify_sources and smart_sources; 0 for any other kind.
std::uint32_t ata_transport_bit(unsigned kind);

// Kind 0, through `control_code` (smart_rcv_drive_data for data-in commands,
// smart_send_drive_command for commands without data).
bool ata_ioctl_direct(system_interface& sys, sys_handle device, const ata_regs& regs, void* buf,
                      std::uint32_t buf_len, std::uint32_t* returned_regs, api_error_cb* errors,
                      std::uint32_t control_code);

// Kind 1. `timeout` in seconds. The returned registers come from the answer's current task
// file (bytes 2, 3, 4).
bool ata_ioctl_passthru(system_interface& sys, sys_handle device, const ata_regs& regs, void* buf,
                        std::uint32_t buf_len, std::uint32_t* returned_regs, api_error_cb* errors,
                        std::uint32_t timeout);

// Kinds 2 and 3. The command block is not changed by the call and no ATA status descriptor
// is asked for in the sense data, so these kinds carry no registers back: `returned_regs` is
// never written, and a status read through them fails its health check.
bool ata_ioctl_passthru_sat(system_interface& sys, sys_handle device, const ata_regs& regs,
                            void* buf, std::uint32_t buf_len, std::uint32_t* returned_regs,
                            api_error_cb* errors, std::uint32_t timeout);
bool ata_ioctl_passthru_sat_direct(system_interface& sys, sys_handle device, const ata_regs& regs,
                                   void* buf, std::uint32_t buf_len, std::uint32_t* returned_regs,
                                   api_error_cb* errors, std::uint32_t timeout);

// Sends the ATA command through transport `kind` (0..3; kind 0 uses `kind0_control_code`).
// Any other kind fails the assertion "false" in `function`.
bool ata_ioctl_by_kind(system_interface& sys, sys_handle device, unsigned kind,
                       const ata_regs& regs, void* buf, std::uint32_t buf_len,
                       std::uint32_t* returned_regs, api_error_cb* errors, std::uint32_t timeout,
                       std::uint32_t kind0_control_code, const char* function);

// A plain SCSI command. The caller zeroes `request`, fills path, target, LUN, the command
// block and its length, and the data length (at most 512); this completes the header (length
// 44, sense 64 bytes at 48, data in at 112, time-out 30 seconds) and sends it with
// IOCTL_SCSI_PASS_THROUGH, answer length data length + 112. On success the data length
// becomes the number of data bytes received and the data lies in request.data. Failures:
// "DeviceIoControl", "CheckScsiStatus".
bool scsi_passthrough_command(system_interface& sys, sys_handle device,
                              scsi_pass_through_buffer& request, api_error_cb* errors);

// IDENTIFY DEVICE through transport `kind` (0..3), `timeout` for kinds 1..3. The buffer is
// first cleared with byte 511 set to 0xFF, so a block the transport does not fill fails the
// checksum. True when the command succeeded and the block passed NotAllZeroes,
// VerifyChecksum and CheckAtaStrings (in that order; the first failure has been reported).
// A kind outside 0..3 fails the assertion "false" in get_ata_identify.
bool get_ata_identify(system_interface& sys, sys_handle device, block512& buf, unsigned kind,
                      api_error_cb* errors, std::uint32_t timeout);

} // namespace qv
