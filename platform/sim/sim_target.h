// The device side of a simulated disk or controller: whatever answers the commands that travel
// through device controls (ATA SMART controls, ATA pass-through, SCSI pass-through and its direct
// form, the SCSI miniport with its SRB_IO_CONTROL requests for NVMe, CSMI and CISS, failure
// prediction). The simulated system owns the handles, the storage and volume controls and the
// per-control failure table of the machine file; every other control sent on the handle of a
// disk or controller with a target reaches that target's control().
//
// Machine file keys read by make_sim_target (the drive and controller objects own these):
//   a disk object of /disks/N may carry
//     "target":     "ata" | "scsi" | "nvme"   which kind of device answers the commands
//     "identify":   object                     the ATA IDENTIFY block (hex or fields)
//     "smart":      object                     SMART data, thresholds, status
//     "nvme":       object                     NVMe identify and log pages
//     "inquiry"/"mode_pages" for SCSI targets, "hang": true (answers ERROR_SEM_TIMEOUT, 121)
//     and any further keys the drive code defines.
//   a controller object of /controllers/N carries "target": "csmi" | "ciss" and a
//     "controller" object with what the controller reports.
// The simulated system reads everything else of the disk object and never interprets the keys
// above; it passes the whole disk or controller object to make_sim_target. Keys the system
// owns (the drive code must not give them another meaning): "number", "interface", "node",
// "dos_device", "device_type", "partition_number", "descriptor", "identifiers", "adapter",
// "trim", "seek_penalty", "geometry", "length", "layout", "scsi_address", "inquiry_data",
// "hotplug", "miniport", "controls" (per control failures and short answers, applied before
// a control reaches the target), "path", "paths".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace qv {

class sim_target {
public:
    virtual ~sim_target() = default;

    // Executes control `code` with the request bytes `in`; writes the answer into `out` (never
    // more than out.size() bytes) and its length into `returned`. Returns 0 or a Windows error
    // code of platform/system_error.h (ERROR_INVALID_FUNCTION, 1, for a control the target does
    // not know). Never trusts sizes inside the request: every length is checked against `in`
    // and `out`.
    virtual std::uint32_t control(std::uint32_t code, std::span<const std::uint8_t> in,
                                  std::span<std::uint8_t> out, std::uint32_t& returned) = 0;
};

// Builds the target of one disk or controller object of a machine file (the whole object, as
// described above). Returns null with an empty `error` when the object has no "target" (the
// disk answers no pass-through commands); null with `error` set ("/identify/model: expected a
// string", a JSON pointer relative to the object, then what is wrong) when it is malformed.
// Provided by the drive and controller simulation (sim_drive.cpp, sim_controller.cpp).
std::unique_ptr<sim_target> make_sim_target(const nlohmann::json& spec, std::string& error);

} // namespace qv
