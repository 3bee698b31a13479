// The answers of the storage, volume and USB hub controls of a simulated machine, built from
// the fields of its machine file into the Windows answer layouts (platform/ioctl_storage.h,
// platform/ioctl_volume.h). Building is separate from delivery: an answer is the whole byte
// string the device would give into an unlimited buffer plus the rule for smaller buffers, and
// deliver() cuts it to the caller's buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/sim/sim_machine.h"

namespace qv {

struct sim_answer {
    std::uint32_t error = 0;         // non-zero: the control fails with it, nothing written
    std::vector<std::uint8_t> bytes; // the whole answer
    // A buffer smaller than this fails with ERROR_INSUFFICIENT_BUFFER (122), nothing written.
    std::uint32_t min_size = 0;
    // A buffer at least min_size but smaller than the answer gets the first bytes and this
    // code (0: success with the answer cut; ERROR_MORE_DATA, 234: the count-first layouts).
    std::uint32_t short_error = 0;
    // Bytes reported as returned instead of the bytes written (a lying driver); capped at the
    // caller's buffer.
    std::optional<std::uint32_t> claim;
};

// Control code and property id of IOCTL_STORAGE_QUERY_PROPERTY, used to match failure rules.
inline constexpr std::uint32_t sim_query_property_code = 0x002D1400;

// The storage controls of a disk (query property, device number, geometry, layout, length,
// SCSI address and inquiry data, hot-plug facts). Nullopt: not a storage control (the caller
// hands it to the disk's target).
std::optional<sim_answer> sim_disk_answer(const sim_disk& disk, std::uint32_t code,
                                          std::span<const std::uint8_t> in);
// The SCSI address and inquiry data a controller answers; nullopt for other controls.
std::optional<sim_answer> sim_controller_answer(const sim_controller& controller,
                                                std::uint32_t code,
                                                std::span<const std::uint8_t> in);
// The volume controls (length, extents, NTFS data, mount-manager queries). Every other control
// answers ERROR_INVALID_FUNCTION.
sim_answer sim_volume_answer(const sim_volume& volume, std::uint32_t code,
                             std::span<const std::uint8_t> in);
// The USB hub controls (node information, hub information and capabilities, connection
// information of a port). Every other control answers ERROR_INVALID_FUNCTION.
sim_answer sim_hub_answer(const sim_usb_hub& hub, std::uint32_t version_index,
                          std::uint32_t code, std::span<const std::uint8_t> in);

// The first failure rule for this control (and, for IOCTL_STORAGE_QUERY_PROPERTY, the property
// the request names), or null.
const sim_control_rule* sim_find_rule(const std::vector<sim_control_rule>& rules,
                                      std::uint32_t code, std::span<const std::uint8_t> in);
// Applies a rule's replacement and cut to an answer (its error is the caller's).
void sim_apply_rule(const sim_control_rule& rule, sim_answer& answer);

// Writes `answer` into `out` by its rules; returns the code for the caller and sets
// `returned`, which never exceeds out.size().
std::uint32_t sim_deliver(const sim_answer& answer, std::span<std::uint8_t> out,
                          std::uint32_t& returned);

} // namespace qv
