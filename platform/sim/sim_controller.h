// Simulated RAID controllers behind an adapter's handle, answering the SCSI miniport requests
// of the CSMI and CISS management interfaces (platform/ioctl_miniport.h), and SCSI
// pass-through requests addressed to the devices on their buses.
//
// A /controllers/N object: "target": "csmi" | "ciss", "controller": object, and optionally
// "hang": true (every control answers ERROR_SEM_TIMEOUT, 121) and "scsi_devices": array of
// disk objects (sim_drive.h) with "path", "target_id", "lun", answering the pass-through
// requests sent to that address (others end with ERROR_INVALID_FUNCTION).
//
// CSMI "controller" object (all keys optional):
//   "driver"  {"name", "description" (80), "version": [major, minor, build, release],
//              "csmi_version": [major, minor]}
//   "config"  {"base_io_address", "base_memory_high", "base_memory_low", "board_id",
//              "slot_number", "controller_class", "bus_type", "bus_address": [bus, device,
//              function], "serial" (80), "firmware", "bios", "firmware_redundant",
//              "bios_redundant" (each [major, minor, build, release]), "flags"}
//   "phy_count"  the count reported (default: the number of phys)
//   "phys"    array (at most 32) of {"port", "phy_id" (index), "type" (0x10), "sas_address"
//              (16 hex digits), "initiator_protocols", "target_protocols", "link_rate"
//              (negotiated, 0x0A), "min_rate" (0x08), "max_rate" (0x0A), "changes",
//              "auto_discover", "attached": {"type" (0x10), "sas_address", "phy_id",
//              "initiator_protocols", "target_protocols"} (absent: nothing attached),
//              "drive": member drive}
//   "phyless_drives"  array of member drives with "sas_address" and "port": reached by STP
//              with phy identifier 0xFF and that port identifier
//   "raid"    {"max_drives_per_set", "sets": array of {"capacity_mib", "stripe_kib", "type",
//              "status", "information", "drive_count" (default: the entries), "drives":
//              array of {"model" (40), "firmware" (8), "serial" (40), "sas_address", "lun"
//              (16 hex digits), "status", "usage", "reserved" (hex, up to 30 bytes)}}}
//   "errors"  command -> {"error": code} (the control fails) or {"return_code": n} (the
//              header's return code); commands "driver_info", "controller_config",
//              "phy_info", "raid_info", "raid_config", "stp"
//   A member drive: "identify", "smart" (sim_blocks.h), "connection_status" (answered
//   instead of 0), "fis_status" (the status register answered).
//
// CISS "controller" object:
//   "identify" {"vendor" (8), "product" (16), "firmware_version" (4), "firmware_version2"
//              (4), "firmware_timestamp" (24), "board_id", "scsi_chips", "max_logical" (32),
//              "max_physical" (128), "configured" (default: the configured logical drives)}
//   "logical_drives"  array of {"index" (position), "unit_status" (0; 2 = not configured),
//              "block_size" (512), "blocks", "fault_tolerance", "volume_id", "label" (64),
//              "page83" (32 hex digits), "stripe_blocks", "members", "spares", "failed"
//              (arrays of physical indexes below 128), "errors": {"status" | "identify" |
//              "config": code}}
//   "physical_drives" array of {"index" (position), "bus", "target_id", "block_size" (512),
//              "blocks", "model" (40), "serial" (40), "firmware" (8), "flags": [4 bytes]
//              (bytes 103, 104, 106, 107), "port" (2), "box", "bay", "rpm", "wwid" (hex, up
//              to 20 bytes), "temperature": [now, threshold, max], "power_on_hours",
//              "statistics": {"power_on_minutes", "power_on_count", and the counters
//              "predictive_failure_errors", "drive_rebuild_count", "reallocated_sectors",
//              "spin_up_failures", "hardware_errors", "media_failures", "self_test_failures",
//              "not_ready_failures", "aborted_command_failures", "bus_faults",
//              "read_errors_hard", "read_errors_recovered", "read_errors_ecc_corrected",
//              "write_errors_hard", "write_errors_recovered", "seek_errors"} or "zero",
//              "errors": {"status" | "statistics": code}}
//   "errors"   {"identify_controller": code}
// Every request's header, signature, control code, sizes and command block are checked;
// a malformed request answers ERROR_INVALID_PARAMETER (87). A request with a signature the
// controller does not speak answers ERROR_INVALID_FUNCTION (1).
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/sim/sim_target.h"

namespace qv {

// Builds a controller from a /controllers/N object with "target": "csmi" or "ciss"; null
// with `error` ("<JSON pointer>: <what>") when malformed.
std::unique_ptr<sim_target> make_sim_controller(const nlohmann::json& spec, std::string& error);

} // namespace qv
