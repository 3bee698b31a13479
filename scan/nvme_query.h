// NVMe identify and health data of a drive, fetched through the NVMe miniport pass-through of
// the drive's SCSI port device ("\\.\Scsi%u:"): Identify Controller (4096 bytes) and the
// SMART / Health Information log page (512 bytes), stored raw in the drive record.
#pragma once

#include <cstdint>
#include <span>

#include "platform/system_interface.h"

namespace qv {

class api_error_cb;
struct drive_record;

// One admin command: submission dword 0 (opcode), dword 1 (namespace ID), dword 10.
struct nvme_command {
    std::uint32_t opcode = 0;
    std::uint32_t nsid = 0;
    std::uint32_t cdw10 = 0;
};

inline constexpr nvme_command nvme_identify_controller_command{0x06, 0, 1};
inline constexpr nvme_command nvme_smart_log_command{0x02, 0xFFFFFFFF, 0x007F0002};

// Frames `cmd` in `request` (at least 152 bytes; the data area is the rest) and sends it with
// IOCTL_SCSI_MINIPORT, request and answer in place. True when the command completed with a
// zero status field. Failures report "DeviceIoControl" (the system error), "CheckSrbStatus"
// (the header's return code) or "CheckNvmeStatus" (completion dword 3 >> 17).
bool nvme_passthru(system_interface& sys, std::span<std::uint8_t> request, sys_handle device,
                   const nvme_command& cmd, std::uint32_t timeout, api_error_cb* errors);

// Opens the drive's SCSI port device, trying read | write, read, read-attributes and no
// access in turn (each failure reports "CreateFile" with the attempt's name as detail), and
// fills has_nvme_identify / nvme_identify and has_nvme_smart / nvme_smart from the two
// commands. False only when the device cannot be opened. The record must have a SCSI address.
bool fetch_nvme_info(system_interface& sys, drive_record& dev, std::uint32_t hardware_timeout,
                     api_error_cb* errors);

} // namespace qv
