// The SCSI miniport control (IOCTL_SCSI_MINIPORT, 0x0004D008) on Linux. The scan sends three
// families of requests through it (layouts in platform/ioctl_miniport.h); each is answered
// here from the kernel interface that carries the same command, in the same buffer layout the
// scan reads:
//
//   "NvmeMini"  NVMe admin pass-through  ->  NVME_IOCTL_ADMIN_CMD on the controller's node
//               (/dev/nvmeX, or a namespace node of it)
//   "CPQCISS"   CISS/BMIC pass-through   ->  CCISS_PASSTHRU on a node of the Smart Array host
//               (hpsa or cciss)
//   "CSMI*"     CSMI management          ->  no Linux interface: not supported
//
// Nothing here writes to a device. Only the read commands the scan sends are issued:
//   NVMe  Identify Controller (opcode 0x06, CDW10 = 1) and Get Log Page of the SMART / Health
//         Information log (opcode 0x02, log identifier 2, LSP 0, offset 0);
//   CISS  BMIC read (0x26) of identify controller (0x11), logical drive status (0x12),
//         identify logical drive (0x10), logical drive configuration (0x50), physical drive
//         status (0x15) and physical drive statistics (0xA0), data from the controller only.
// Any other command in a well-formed request (another opcode, CNS, log page, BMIC command or
// BMIC write, a non-zero pointer or reserved double word, data towards the device, an I/O
// queue) is refused without being issued, with ERROR_ACCESS_DENIED (5). A request whose own
// fields do not agree (header length, control code, length fields, a data area too small for
// the command's transfer) answers ERROR_INVALID_PARAMETER (87). A buffer smaller than the request
// answers ERROR_INSUFFICIENT_BUFFER (122) with nothing written; a larger one is accepted and only
// the request's size is answered.
//
// Answers (request and answer share one buffer; `in` and `out` may be the same bytes):
//   NVMe  the request's 152-byte header comes back with the completion entry filled: double
//         word 0 = the command's result (CQE DW0), double word 3 = phase tag (bit 16) | the
//         NVMe status field << 17, the way a controller writes it. A command the controller
//         completed with an error status is a delivered answer (0) whose double word 3 the
//         scan checks ("CheckNvmeStatus"); the data area holds the command's transfer
//         (4096 bytes for Identify, (NUMDL + 1) * 4 for the log), zero beyond it.
//   CISS  the request's 148-byte header comes back, the answer data follows at byte 148;
//         `returned` = 148 + the bytes the controller sent (less any underrun).
//   A failed ioctl (EACCES/EPERM without the capability, EIO, ENOTTY, ...) answers its errno
//   translated (platform/system_error.h, also set as the thread's last error with the errno),
//   nothing written. A CISS command the controller ends with a command status other than
//   success or data underrun answers ERROR_TIMEOUT (1460) for a time-out, else
//   ERROR_IO_DEVICE (1117).
//
// Not supported, ERROR_INVALID_FUNCTION (1), the code a Windows adapter gives for a
// signature its driver does not speak: every CSMI request; CISS on an NVMe controller, or on
// a SCSI host with no pass-through node (fd -1); NVMe on a SCSI host; an unknown signature;
// any control code other than IOCTL_SCSI_MINIPORT.
//
// Time-outs: the miniport header's time-out (seconds; the scan's "conf.hardware_timeout") is
// what each command carries, 0 raised to 1 s as for SG_IO (0 would hand the choice to the
// kernel's or the firmware's default); NVMe in milliseconds, clamped to 32 bits; CISS in
// seconds, clamped to 16 bits.
#pragma once

#include <cstdint>
#include <span>

#include "platform/linux/kernel_ioctl.h"

namespace qv {

// What the handle of a miniport request is: an NVMe controller (the scan's "\\.\ScsiN:" of an
// NVMe disk) or a SCSI host (a storage port adapter).
enum class miniport_target_kind { nvme_controller, scsi_host };

// NVME_IOCTL_ADMIN_CMD answers in two ways: -1 with errno when the command never completed,
// and a positive value, the NVMe status field, when the controller completed it with an error;
// the ioctl door hands the latter on as nvme_status_returned | status (kernel_ioctl.h).
inline constexpr int nvme_status_returned = ioctl_positive_return;

// Answers one device control on `fd` (opened read-only and non-blocking by the caller; -1 for
// a SCSI host without a CISS pass-through node), as described above. Returns 0 or a Windows
// code; `returned` is the answer's size, never more than out.size(), 0 on failure.
std::uint32_t miniport_device_control(miniport_target_kind kind, int fd, std::uint32_t code,
                                      std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                      std::uint32_t& returned,
                                      const ioctl_fn& ioctl = kernel_ioctl);

// IOCTL_STORAGE_PREDICT_FAILURE of an NVMe namespace, as the system's NVMe driver answers it:
// the SMART / health log (Get Log Page 2, all namespaces) read through the admin pass-through
// on `fd` (the namespace or its controller), failure predicted when any critical-warning bit
// is set, the vendor-specific bytes zero. A buffer under 516 bytes: 122; the controller
// failing the read: 1117; a failed ioctl: its errno's code.
std::uint32_t nvme_predict_failure(int fd, std::uint32_t timeout_seconds,
                                   std::span<std::uint8_t> out, std::uint32_t& returned,
                                   const ioctl_fn& ioctl = kernel_ioctl);

} // namespace qv
