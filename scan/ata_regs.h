// The register set of one ATA command, its addressing mode, and its 8-byte task file form
// (the register order of the legacy SMART interface and of the ATA pass-through header).
#pragma once

#include <array>
#include <cstdint>

namespace qv {

// All fields unsigned. features and count use their high byte only in 48-bit commands; only
// the low byte of device and command is ever sent.
struct ata_regs {
    std::uint16_t features = 0;
    std::uint16_t count = 0;
    std::uint64_t lba = 0; // LBA low, mid, high and their 48-bit extensions
    std::uint16_t device = 0;
    std::uint16_t command = 0;
};

enum class ata_regs_mode { invalid, lba28, lba48 };

// With last = lba + count - 1 (unsigned, so count 0 at lba 0 wraps to the largest value):
// invalid when last or lba needs more than 48 bits or device or command is above 0xFF;
// lba48 when last needs more than 28 bits or features or count is above 0xFF; else lba28.
ata_regs_mode get_ata_regs_mode(const ata_regs& regs);

// The eight task file bytes: features, count, LBA bits 0-7, 8-15, 16-23, device OR LBA bits
// 24-27, command, 0. False (and `task_file` untouched) unless the mode is lba28.
bool ata_regs_to_task_file(const ata_regs& regs, std::array<std::uint8_t, 8>& task_file);

// The commands the scan sends.
inline constexpr ata_regs ata_identify_regs{0, 1, 0, 0xA0, 0xEC};              // IDENTIFY DEVICE
inline constexpr ata_regs smart_read_data_regs{0xD0, 1, 0xC24F00, 0xE0, 0xB0}; // READ DATA
inline constexpr ata_regs smart_read_thresholds_regs{0xD1, 1, 0xC24F00, 0xE0, 0xB0}; // THRESHOLDS
inline constexpr ata_regs smart_return_status_regs{0xDA, 0, 0xC24F00, 0xE0, 0xB0};   // STATUS

} // namespace qv
