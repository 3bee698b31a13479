// Register modes, task files and ATA PASS-THROUGH command blocks.
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "scan/ata_regs.h"
#include "scan/ata_regs_scsi_sat.h"
#include "tests/test_support.h"

namespace qv {
namespace {

using bytes = std::vector<std::uint8_t>;

// Checks how a set of ATA registers is classed as 28-bit, 48-bit or invalid, and how that class
// decides what is built from it: an 8-byte task file, a 12-byte pass-through block or a 16-byte
// one. The block tests go through cdb_of, which hands the builder a pre-filled buffer and returns
// just the bytes it claims to have written, so one comparison covers both length and content. The
// remaining tests cover refusals, which must leave the caller's buffer alone, and the asserted
// preconditions.
bytes cdb_of(const ata_regs& regs, sat_direction dir, std::uint32_t in_len = 16) {
    std::array<std::uint8_t, 16> buf;
    buf.fill(0xEE);
    std::uint32_t len = in_len;
    // A refusal becomes an empty vector, which equals none of the expected blocks, so the
    // comparison in the caller fails.
    if (!ata_regs_to_scsi_passthrough_cdb(regs, dir, len, buf.data()))
        return {};
    // len goes in as the room available and comes back as the block's size: with 16 offered, an
    // IDENTIFY block still comes back as 12 bytes.
    return bytes(buf.begin(), buf.begin() + len);
}

TEST(AtaRegsMode, Table) {
    struct row {
        ata_regs regs;
        ata_regs_mode mode;
    };
    // The last block is lba + count - 1. Count 1 at 0x0FFFFFFF ends there and stays 28-bit; count
    // 2 ends at 0x10000000 and needs 48-bit. Features or a count above 0xFF need 48-bit as well,
    // even at lba 0.
    const row rows[] = {
        {ata_identify_regs, ata_regs_mode::lba28},
        {smart_read_data_regs, ata_regs_mode::lba28},
        {smart_return_status_regs, ata_regs_mode::lba28}, // count 0: last = 0xC24EFF
        {{0, 0, 0, 0xA0, 0xEC}, ata_regs_mode::invalid},  // count 0 at lba 0 wraps
        {{0, 256, 0, 0xE0, 0x25}, ata_regs_mode::lba48},
        {{0x100, 1, 0, 0xE0, 0x25}, ata_regs_mode::lba48},
        {{0, 1, 0x0FFFFFFF, 0xE0, 0x25}, ata_regs_mode::lba28}, // last block of 28 bits
        {{0, 2, 0x0FFFFFFF, 0xE0, 0x25}, ata_regs_mode::lba48},
        {{0, 1, 0xFFFFFFFFFFFF, 0xE0, 0x25}, ata_regs_mode::lba48},
        {{0, 2, 0xFFFFFFFFFFFF, 0xE0, 0x25}, ata_regs_mode::invalid},
        {{0, 0, 0x10, 0x100, 0x25}, ata_regs_mode::invalid}, // device above 0xFF
        {{0, 1, 0, 0xE0, 0x125}, ata_regs_mode::invalid},    // command above 0xFF
        // An LBA beyond 48 bits whose `last` wraps back into range is still refused.
        {{0, 2, 0xFFFFFFFFFFFFFFFF, 0xE0, 0x25}, ata_regs_mode::invalid},
    };
    for (const auto& r : rows)
        EXPECT_EQ(get_ata_regs_mode(r.regs), r.mode)
            << "count " << r.regs.count << " lba " << r.regs.lba << " features " << r.regs.features;
}

TEST(AtaRegsTaskFile, BuildsLba28AndRefusesOthers) {
    std::array<std::uint8_t, 8> tf{};
    ASSERT_TRUE(ata_regs_to_task_file(smart_read_data_regs, tf));
    EXPECT_EQ(tf, (std::array<std::uint8_t, 8>{0xD0, 0x01, 0x00, 0x4F, 0xC2, 0xE0, 0xB0, 0x00}));

    // LBA bits 24..27 go into the device register's low nibble.
    ASSERT_TRUE(ata_regs_to_task_file({0x12, 0x34, 0x0ABCDEF1, 0xE0, 0xC8}, tf));
    // 0x0ABCDEF1 is stored low byte first as F1, DE, BC; the remaining 0xA is merged into device
    // 0xE0, giving 0xEA.
    EXPECT_EQ(tf, (std::array<std::uint8_t, 8>{0x12, 0x34, 0xF1, 0xDE, 0xBC, 0xEA, 0xC8, 0x00}));

    std::array<std::uint8_t, 8> untouched;
    untouched.fill(0x77);
    // A known pattern in every byte shows a partial write before a refusal.
    tf = untouched;
    EXPECT_FALSE(ata_regs_to_task_file({0, 256, 0, 0xE0, 0x25}, tf)); // lba48
    EXPECT_FALSE(ata_regs_to_task_file({0, 0, 0, 0xA0, 0xEC}, tf));   // invalid
    EXPECT_EQ(tf, untouched);
}

TEST(AtaRegsCdb, TwelveByteBlocks) {
    // Byte 1 is the protocol shifted left by one: 4 (PIO in) gives 0x08, and 3 (non-data) gives
    // 0x06 in the next block.
    EXPECT_EQ(cdb_of(ata_identify_regs, sat_direction::data_in),
              (bytes{0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00, 0x00}));
    EXPECT_EQ(cdb_of(smart_return_status_regs, sat_direction::no_data),
              (bytes{0xA1, 0x06, 0x0C, 0xDA, 0x00, 0x00, 0x4F, 0xC2, 0xE0, 0xB0, 0x00, 0x00}));
    // PIO data-out: protocol 5, T_DIR 0; LBA bits 24..27 in the device byte.
    EXPECT_EQ(cdb_of({0xD6, 1, 0x09C24F00, 0xE0, 0xB0}, sat_direction::data_out, 12),
              (bytes{0xA1, 0x0A, 0x06, 0xD6, 0x01, 0x00, 0x4F, 0xC2, 0xE9, 0xB0, 0x00, 0x00}));
}

TEST(AtaRegsCdb, SixteenByteBlocks) {
    // count 256 forces 48-bit; each LBA register pair in the standard's order.
    EXPECT_EQ(cdb_of({0x0102, 0x0100, 0x665544332211, 0x40, 0x25}, sat_direction::data_in),
              (bytes{0x85, 0x09, 0x0E, 0x01, 0x02, 0x01, 0x00, 0x44, 0x11, 0x55, 0x22, 0x66, 0x33,
                     0x40, 0x25, 0x00}));
    // Here features 0x1FF alone forces the 16-byte form: count 0 at lba 0x10 ends at 0x0F. The low
    // bit of byte 1 marks the extended command, so protocol 3 becomes 0x07.
    EXPECT_EQ(cdb_of({0x1FF, 0, 0x10, 0xE0, 0xB0}, sat_direction::no_data),
              (bytes{0x85, 0x07, 0x0C, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,
                     0xE0, 0xB0, 0x00}));
}

TEST(AtaRegsCdb, RefusalsLeaveLengthAndBuffer) {
    std::array<std::uint8_t, 16> buf;
    buf.fill(0xEE);
    std::uint32_t len = 16;
    EXPECT_FALSE(ata_regs_to_scsi_passthrough_cdb({0, 0, 0, 0xA0, 0xEC}, sat_direction::data_in,
                                                  len, buf.data()));
    // A 48-bit command does not fit a 12-byte buffer.
    len = 12;
    EXPECT_FALSE(ata_regs_to_scsi_passthrough_cdb({0, 256, 0, 0xE0, 0x25}, sat_direction::data_in,
                                                  len, buf.data()));
    EXPECT_EQ(len, 12u);
    for (auto b : buf)
        EXPECT_EQ(b, 0xEE);
}

TEST(AtaRegsCdb, AssertsOnShortOrMissingBuffer) {
    std::array<std::uint8_t, 16> buf{};
    // One byte below the 12 that the shortest block needs. Both halves of the precondition sit in
    // one assertion, so the null buffer further down reports the same text.
    std::uint32_t len = 11;
    EXPECT_EQ(test::failed_assertion([&] {
                  ata_regs_to_scsi_passthrough_cdb(ata_identify_regs, sat_direction::data_in, len,
                                                   buf.data());
              }),
              "cdb_len >= 12 && cdb_buf");
    len = 16;
    EXPECT_EQ(test::failed_assertion([&] {
                  ata_regs_to_scsi_passthrough_cdb(ata_identify_regs, sat_direction::data_in, len,
                                                   nullptr);
              }),
              "cdb_len >= 12 && cdb_buf");
}

} // namespace
} // namespace qv
