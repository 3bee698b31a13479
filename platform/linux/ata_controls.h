// The disk controls that carry ATA and SCSI commands, answered on Linux for one open disk node:
//
//   SMART_GET_VERSION               HDIO_GET_IDENTITY (the kernel's cached IDENTIFY block; no
//                                   command reaches the disk)
//   SMART_RCV_DRIVE_DATA            HDIO_DRIVE_CMD (one sector in)
//   SMART_SEND_DRIVE_COMMAND        HDIO_DRIVE_TASK (registers come back)
//   IOCTL_ATA_PASS_THROUGH          SG_IO, ATA PASS-THROUGH(16) with CK_COND
//   IOCTL_SCSI_PASS_THROUGH         SG_IO with the caller's command block
//   IOCTL_SCSI_PASS_THROUGH_DIRECT  the same with SG_FLAG_DIRECT_IO, data straight into the
//                                   caller's answer buffer
//   IOCTL_STORAGE_PREDICT_FAILURE   SG_IO: SMART RETURN STATUS and SMART READ DATA
//
// Requests and answers are the byte layouts of platform/ioctl_ata.h. `in` and `out` may be the
// same memory (the pass-through requests are answered in place): the request is copied before
// anything is written.
//
// Only reads leave this module. Allowed ATA commands: IDENTIFY DEVICE (0xEC) and IDENTIFY
// PACKET DEVICE (0xA1) as PIO data-in; SMART (0xB0) READ DATA (D0) and READ THRESHOLDS (D1) as
// PIO data-in; SMART RETURN STATUS (DA) without data. Allowed SCSI command blocks: INQUIRY,
// MODE SENSE(6) and (10), READ CAPACITY(10) and (16), LOG SENSE without saving parameters, and
// ATA PASS-THROUGH(12) and (16) carrying an allowed ATA command with its protocol (the block's
// length must be the one its opcode's group defines, so the device parses what was checked).
// Anything else, any data-out transfer and any transfer of unspecified direction is refused
// with ERROR_ACCESS_DENIED (5) and never issued.
//
// Answer codes (Windows codes, platform/system_error.h):
//   0    the command was carried out; device-level outcomes are in the answer bytes (driver
//        status of SENDCMDOUTPARAMS, status register of ATA_PASS_THROUGH_EX, SCSI status
//        and sense of SCSI_PASS_THROUGH), as the system reports them
//   1    ERROR_INVALID_FUNCTION: a control this module does not handle; the kernel does not
//        know the ioctl on this node (ENOTTY, EINVAL, ENOMSG: not a libata disk, no SG_IO);
//        the device refuses ATA PASS-THROUGH (ILLEGAL REQUEST); failure prediction on a disk
//        that does not answer SMART RETURN STATUS with registers
//   5    a refused command (above), or the kernel's EACCES/EPERM (HDIO_DRIVE_* and SG_IO need
//        CAP_SYS_RAWIO)
//   87   a request shorter than its fixed part, malformed (lengths, offsets outside the
//        buffers, a command block length SG_IO cannot carry), or an answer buffer too small
//        for the fixed part of the answer (as the simulated disks answer; nothing written)
//   121  ERROR_SEM_TIMEOUT: the command ran out of its time-out
//   1117 ERROR_IO_DEVICE: another transport failure, an ATA PASS-THROUGH that ended in sense
//        data without registers, or HDIO EIO without a device error in the registers
//   else the errno's code (win_error_from_errno)
//
// Time-outs: kinds 1 to 3 carry the request's time-out field (seconds); failure prediction has
// no request and uses predict_failure_timeout_seconds; HDIO_DRIVE_CMD / HDIO_DRIVE_TASK carry
// none (the kernel's libata uses 10 s for them).
#pragma once

#include <cstdint>
#include <span>

#include "platform/linux/kernel_ioctl.h"
#include "platform/linux/sg_io.h"

namespace qv {

// Time-out of each of the two commands behind IOCTL_STORAGE_PREDICT_FAILURE.
inline constexpr std::uint32_t predict_failure_timeout_seconds = 10;

// The controls ata_device_control answers (the seven of platform/ioctl_ata.h).
bool is_ata_control(std::uint32_t code);

// Answers control `code` on the open disk node `fd` into `out`; `returned` is the length of the
// answer (0 on failure, never more than out.size()). On failure nothing is written to `out`,
// except that a direct SCSI pass-through may have received data from the device before the
// transport failed.
//
// SMART_GET_VERSION: version 1, revision 1, device map 0x01 (0x10 for a packet device) and the
//   capabilities from the cached IDENTIFY block: 0x1 ATA IDENTIFY for an ATA device, 0x2 for a
//   packet device, 0x4 SMART when word 82 says the feature set is supported. A node without
//   HDIO_GET_IDENTITY answers 1.
// SMART_RCV_DRIVE_DATA (buffer size 512, answer 528 bytes): the sector after a 16-byte header.
//   SMART_SEND_DRIVE_COMMAND (buffer size 0, answer at least 16 bytes): with room, the 8
//   register bytes after the header (features as sent, count, LBA low, mid, high, device,
//   status, 0); registers the kernel did not bring back read 0 (so a status without them is
//   never taken for a healthy one). A command the device aborted answers 0 with driver error
//   1 and the device's error register.
// IOCTL_ATA_PASS_THROUGH: CurrentTaskFile becomes error, count, LBA low, mid, high, device,
//   status, 0; for a 48-bit request PreviousTaskFile gets count 15:8 and LBA 31:24, 39:32,
//   47:40 when the translator returned them (else 0). Registers that did not come back read
//   0. Data (at the request's offset) only when the status register has no error;
//   DataTransferLength is the number of bytes moved; the answer's length is offset + moved,
//   or 40 without data.
// IOCTL_SCSI_PASS_THROUGH(_DIRECT): ScsiStatus and DataTransferLength as the kernel reports
//   them; on a non-GOOD status the sense bytes (at most SenseInfoLength) at the sense offset
//   and SenseInfoLength set to their number, else SenseInfoLength 0. The answer's length is
//   the end of the data (buffered, when data moved), else of the sense, else 44. Path, target
//   and LUN are ignored: the node is one logical unit.
// IOCTL_STORAGE_PREDICT_FAILURE: the flag from SMART RETURN STATUS (4F/C2 none, F4/2C
//   predicted; other registers answer 1117, an aborted command 1) and, in the vendor bytes,
//   the SMART READ DATA page (zero when that read fails). Its request carries no time-out:
//   both commands take `timeout_seconds` (the configured hardware time-out).
std::uint32_t ata_device_control(int fd, std::uint32_t code, std::span<const std::uint8_t> in,
                                 std::span<std::uint8_t> out, std::uint32_t& returned,
                                 const ioctl_fn& ioctl = kernel_ioctl,
                                 const sg_issue_fn& sg = sg_issue_ioctl,
                                 std::uint32_t timeout_seconds = predict_failure_timeout_seconds);

} // namespace qv
