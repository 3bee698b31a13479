// Framing and checking of the two RAID management interfaces carried by IOCTL_SCSI_MINIPORT on
// an adapter's handle: CSMI commands (with ATA commands tunnelled to SATA drives through the
// STP pass-through) and CISS/BMIC commands of Smart Array controllers. What the controller
// query does with the answers lives in scan/controllers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/ioctl_miniport.h"
#include "platform/system_interface.h"

namespace qv {

class api_error_cb;
struct ata_regs;
using block512 = std::array<std::uint8_t, 512>;

// Fills the miniport header of a CSMI request (the signature of the code's group) and sends
// it, `buffer` holding request and answer. Failures report "DeviceIoControl" (the system
// error) or "CsmiIoctl" (the header's return code). `returned` may be null. A code that no
// CSMI group owns (5..9, 12..19) is a programming error.
bool csmi_ioctl(system_interface& sys, sys_handle device, std::uint32_t code, void* buffer,
                std::uint32_t size, std::uint32_t* returned, api_error_cb* errors,
                std::uint32_t timeout);

// Sends a prepared STP pass-through request (code 25). After the call: a non-zero connection
// status reports "CsmiPassThrough_ConnStatus", an error bit in the returned status register
// "CsmiPassThrough_FisStatus"; both are failures.
bool csmi_stp_passthru(system_interface& sys, sys_handle device, csmi_stp_passthru_buffer& buf,
                       std::uint32_t* returned, api_error_cb* errors, std::uint32_t timeout);

// The 20-byte register host-to-device FIS for `regs`.
std::array<std::uint8_t, 20> ata_regs_to_fis(const ata_regs& regs);

// A PIO data-in command through the phy (its own phy and port identifiers, the attached SAS
// address). On success copies up to 512 returned data bytes into `data`.
bool csmi_stp_read(system_interface& sys, sys_handle device, const csmi_phy_entity& phy,
                   const ata_regs& regs, block512& data, std::uint32_t* returned,
                   api_error_cb* errors, std::uint32_t timeout);

// SMART RETURN STATUS through the phy; `health` (0 first) is set by the SMART health check of
// the returned LBA registers. True when the health was determined.
bool csmi_stp_smart_status(system_interface& sys, sys_handle device, const csmi_phy_entity& phy,
                           std::uint32_t& health, api_error_cb* errors, std::uint32_t timeout);

// "%02x:%02x.%02x.%02x:%02x%02x%02x%02x" of an 8-byte SAS address.
std::string sas_address_text(const std::uint8_t* address);

// One BMIC read: zeroes the request part, frames it ("CPQCISS", control code 2) with the
// command block for `command` and `drive_index` (logical or physical by command), sends the
// whole buffer as input and output. True on the call's own success; `returned` is the bytes
// the call returned and `error` (when given) the call's error. Reports nothing: the caller
// reports "DeviceIoControl".
bool ciss_command(system_interface& sys, sys_handle device, std::uint8_t command,
                  std::uint32_t drive_index, std::uint8_t* buffer, std::uint32_t size,
                  std::uint32_t timeout, std::uint32_t& returned, std::uint32_t* error = nullptr);

} // namespace qv
