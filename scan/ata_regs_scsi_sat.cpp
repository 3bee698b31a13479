/*
 * Turns an ATA register set into a SCSI command block, choosing the 12-byte or the 16-byte layout
 * from the addressing mode. The checks on mode, length and direction come before the first write,
 * and both layouts share the protocol and transfer bits worked out from the direction.
 */
#include "scan/ata_regs_scsi_sat.h"

#include <cstring>

#include "platform/assert.h"

namespace qv {

bool ata_regs_to_scsi_passthrough_cdb(const ata_regs& regs, sat_direction direction,
                                      std::uint32_t& cdb_len, std::uint8_t* cdb_buf) {
    QV_ASSERT_AT(cdb_len >= 12 && cdb_buf, "cdb_len >= 12 && cdb_buf",
                 "ata_regs_to_scsi_passthrough_cdb");
    const ata_regs_mode mode = get_ata_regs_mode(regs);
    if (mode == ata_regs_mode::invalid)
        return false;
    if (mode == ata_regs_mode::lba48 && cdb_len < 16)
        return false;

    std::uint8_t protocol = 3, t_dir = 1, t_length = 0; // non-data
    switch (direction) {
    case sat_direction::no_data:
        break;
    case sat_direction::data_in: // PIO data-in
        protocol = 4;
        t_length = 2;
        break;
    case sat_direction::data_out: // PIO data-out
        protocol = 5;
        t_dir = 0;
        t_length = 2;
        break;
    default:
        return false;
    }
    // Direction goes in bit 3, the count-in-blocks flag in bit 2 and the length field in bits 0-1:
    // no data gives 0x0C, data in 0x0E, data out 0x06.
    const std::uint8_t byte2 = static_cast<std::uint8_t>(t_dir << 3 | 1 << 2 | t_length);
    const auto b = [](std::uint64_t v, unsigned shift) {
        return static_cast<std::uint8_t>(v >> shift);
    };

    if (mode == ata_regs_mode::lba28) {
        std::memset(cdb_buf, 0, 12);
        cdb_buf[0] = 0xA1;
        cdb_buf[1] = static_cast<std::uint8_t>(protocol << 1);
        cdb_buf[2] = byte2;
        cdb_buf[3] = b(regs.features, 0);
        cdb_buf[4] = b(regs.count, 0);
        cdb_buf[5] = b(regs.lba, 0);
        cdb_buf[6] = b(regs.lba, 8);
        cdb_buf[7] = b(regs.lba, 16);
        cdb_buf[8] = static_cast<std::uint8_t>(regs.device | ((regs.lba >> 24) & 0x0F));
        cdb_buf[9] = b(regs.command, 0);
        cdb_len = 12;
        return true;
    }

    std::memset(cdb_buf, 0, 16);
    cdb_buf[0] = 0x85;
    cdb_buf[1] = static_cast<std::uint8_t>(protocol << 1 | 1); // extend
    cdb_buf[2] = byte2;
    // The 16-byte layout puts the high-order byte of each register ahead of its low-order byte, so
    // LBA bits 24-31 land in byte 7, just before bits 0-7.
    cdb_buf[3] = b(regs.features, 8);
    cdb_buf[4] = b(regs.features, 0);
    cdb_buf[5] = b(regs.count, 8);
    cdb_buf[6] = b(regs.count, 0);
    cdb_buf[7] = b(regs.lba, 24);
    cdb_buf[8] = b(regs.lba, 0);
    cdb_buf[9] = b(regs.lba, 32);
    cdb_buf[10] = b(regs.lba, 8);
    cdb_buf[11] = b(regs.lba, 40);
    cdb_buf[12] = b(regs.lba, 16);
    // LBA bits 24-27 already travel in byte 7, so the device byte goes out unmerged.
    cdb_buf[13] = b(regs.device, 0);
    cdb_buf[14] = b(regs.command, 0);
    cdb_len = 16;
    return true;
}

} // namespace qv
