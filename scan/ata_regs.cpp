/*
 * Sorts an ATA register set by how many address bits it needs, and packs one that fits 28 bits
 * into the eight task file bytes.
 */
#include "scan/ata_regs.h"

namespace qv {

ata_regs_mode get_ata_regs_mode(const ata_regs& regs) {
    constexpr std::uint64_t limit48 = std::uint64_t(1) << 48;
    constexpr std::uint64_t limit28 = std::uint64_t(1) << 28;
    const std::uint64_t last = regs.lba + regs.count - std::uint64_t(1);
    // An LBA beyond 48 bits could wrap `last` back into range; it fits no register set.
    if (last >= limit48 || regs.lba >= limit48 || regs.command > 0xFF || regs.device > 0xFF)
        return ata_regs_mode::invalid;
    // With lba 0x0FFFFFFF, count 1 still ends inside 28 bits, while count 2 makes last 0x10000000
    // and needs the 48-bit form.
    if (last >= limit28 || regs.features > 0xFF || regs.count > 0xFF)
        return ata_regs_mode::lba48;
    return ata_regs_mode::lba28;
}

bool ata_regs_to_task_file(const ata_regs& regs, std::array<std::uint8_t, 8>& task_file) {
    if (get_ata_regs_mode(regs) != ata_regs_mode::lba28)
        return false;
    task_file[0] = static_cast<std::uint8_t>(regs.features);
    task_file[1] = static_cast<std::uint8_t>(regs.count);
    task_file[2] = static_cast<std::uint8_t>(regs.lba);
    task_file[3] = static_cast<std::uint8_t>(regs.lba >> 8);
    task_file[4] = static_cast<std::uint8_t>(regs.lba >> 16);
    // LBA bits 24-27 share this byte with the device flags, so device 0xE0 with LBA 0x5000000
    // gives 0xE5.
    task_file[5] = static_cast<std::uint8_t>(regs.device | ((regs.lba >> 24) & 0x0F));
    task_file[6] = static_cast<std::uint8_t>(regs.command);
    task_file[7] = 0;
    return true;
}

} // namespace qv
