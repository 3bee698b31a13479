// SG_IO commands without a device: the header the wrapper hands the kernel (through an
// injected issue function), what it makes of the kernel's answer, sense data decoding in both
// formats (whole, truncated at every length, malformed), the ATA registers a SCSI/ATA
// translator returns, and the ATA PASS-THROUGH(16) block with CK_COND.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/sg_io.h"
#include "platform/system_error.h"

namespace qv {
namespace {

using bytes = std::vector<std::uint8_t>;

// Descriptor-format sense carrying one ATA Status Return descriptor.
bytes ata_descriptor_sense(std::uint8_t extend, std::uint8_t error, std::uint16_t count,
                           std::uint64_t lba, std::uint8_t device, std::uint8_t status) {
    // The cast keeps the low eight bits of the shifted value, so no mask is needed: b(0xC24F00, 8)
    // is 0x4F.
    const auto b = [](std::uint64_t v, unsigned shift) {
        return static_cast<std::uint8_t>(v >> shift);
    };
    // Byte 7 counts what follows the 8-byte header: 14, the 2 leading bytes of the descriptor plus
    // the 0x0C it announces, 22 bytes in all. The LBA bytes are interleaved, the upper half's byte
    // before the lower half's in each pair, so 0xC24F00 puts 0x00 in byte 15, 0x4F in byte 17 and
    // 0xC2 in byte 19.
    return {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14,
            0x09, 0x0C, extend, error, b(count, 8), b(count, 0), b(lba, 24), b(lba, 0),
            b(lba, 32), b(lba, 8), b(lba, 40), b(lba, 16), device, status};
}

// Fixed-format sense as SAT gives it for ATA PASS-THROUGH with CK_COND.
bytes ata_fixed_sense(std::uint8_t error, std::uint8_t status, std::uint8_t device,
                      std::uint8_t count, std::uint8_t flags, std::uint32_t lba24) {
    // The registers take over the information and command-specific fields, bytes 3 to 11. Bytes 12
    // and 13 (00/1D) are what marks them as registers, and the additional length of 10 covers the
    // rest of the 18 bytes. There is room for 24 LBA bits and 8 count bits; the upper halves show
    // up as bits in the flags byte.
    return {0x70, 0, 0x01, error, status, device, count, 10, flags,
            static_cast<std::uint8_t>(lba24), static_cast<std::uint8_t>(lba24 >> 8),
            static_cast<std::uint8_t>(lba24 >> 16), 0x00, 0x1D, 0, 0, 0, 0};
}

// ---- decode_sense ----

struct sense_case {
    // The rows fill these members by position, so their order matters. Rows that expect a refusal
    // stop after the decoded member and leave the rest at defaults that are not looked at.
    const char* name;
    bytes sense;
    bool decoded;
    bool descriptor = false, deferred = false, has_asc = false;
    std::uint8_t key = 0, asc = 0, ascq = 0;
};

TEST(sg_io_sense, decodes_key_asc_ascq_of_both_formats_and_refuses_others) {
    // The rows mix wanted bits with neighbours that must be masked off: 0xF0 is response code 0x70
    // under the VALID bit, 0xE3 is key 3 under the filemark bits, 0xF2 is key 2. With additional
    // length 5 the sense ends at byte 12, so the ASC pair in bytes 12 and 13 is incomplete and is
    // not reported, although the buffer holds 0x29.
    const sense_case cases[] = {
        {"fixed current, VALID bit set",
         {0xF0, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0},
         true, false, false, true, 0x05, 0x24, 0x00},
        {"fixed deferred, filemark bits beside the key",
         {0x71, 0, 0xE3, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x04, 0, 0, 0, 0},
         true, false, true, true, 0x03, 0x11, 0x04},
        {"fixed with additional length 5: no ASC",
         {0x70, 0, 0x06, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0x29, 0x00},
         true, false, false, false, 0x06, 0, 0},
        {"descriptor current", {0x72, 0x0B, 0x44, 0x71, 0, 0, 0, 0},
         true, true, false, true, 0x0B, 0x44, 0x71},
        {"descriptor deferred, reserved bits above the key", {0xF3, 0xF2, 0x3A, 0x01},
         true, true, true, true, 0x02, 0x3A, 0x01},
        {"empty", {}, false},
        {"no sense (zeros)", bytes(32, 0), false},
        {"vendor-specific response code", {0x7F, 0x05, 0x24, 0x00, 0, 0, 0, 0}, false},
        {"garbage", {0x45, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
    };
    for (const sense_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<scsi_sense> s = decode_sense(c.sense);
        ASSERT_EQ(s.has_value(), c.decoded);
        // A refused buffer has no fields to compare, so its row ends here.
        if (!s)
            continue;
        EXPECT_EQ(s->descriptor_format, c.descriptor);
        EXPECT_EQ(s->deferred, c.deferred);
        EXPECT_EQ(s->sense_key, c.key);
        EXPECT_EQ(s->has_asc, c.has_asc);
        EXPECT_EQ(s->asc, c.asc);
        EXPECT_EQ(s->ascq, c.ascq);
        // The response code is kept without its top bit, so 0xF0 is expected back as 0x70.
        EXPECT_EQ(s->response_code, c.sense[0] & 0x7F);
    }
}

// Every prefix of a sense buffer: each field appears exactly once enough bytes are there, and
// nothing reads past the prefix (the sanitizer build checks the reads).
TEST(sg_io_sense, truncated_sense_of_every_length) {
    // In fixed format the key sits in byte 2 and the ASC pair in bytes 12 and 13. Hence three
    // bytes give a key, while has_asc needs fourteen.
    const bytes fixed = ata_fixed_sense(0x00, 0x50, 0x00, 0x00, 0x00, 0xC24F00);
    for (std::size_t n = 0; n <= fixed.size(); ++n) {
        SCOPED_TRACE("fixed, " + std::to_string(n) + " bytes");
        const std::span<const std::uint8_t> part(fixed.data(), n);
        const auto s = decode_sense(part);
        ASSERT_EQ(s.has_value(), n >= 3);
        if (s) {
            EXPECT_EQ(s->sense_key, sense_key_recovered_error);
            EXPECT_EQ(s->has_asc, n >= 14);
        }
        const auto regs = decode_ata_return(part);
        // The LBA bytes are already there at twelve bytes, but ASCQ 0x1D in byte 13 is what tells
        // registers from ordinary sense. The registers therefore appear together with the ASC
        // pair.
        ASSERT_EQ(regs.has_value(), n >= 14);
        if (regs) {
            EXPECT_EQ(regs->lba, 0xC24F00u);
        }
    }

    const bytes desc = ata_descriptor_sense(0, 0, 0, 0xC24F00, 0xE0, 0x50);
    for (std::size_t n = 0; n <= desc.size(); ++n) {
        SCOPED_TRACE("descriptor, " + std::to_string(n) + " bytes");
        const std::span<const std::uint8_t> part(desc.data(), n);
        const auto s = decode_sense(part);
        // The descriptor header holds key, ASC and ASCQ in bytes 1 to 3, so four bytes decode
        // completely, even though the additional length still promises 14 more.
        ASSERT_EQ(s.has_value(), n >= 4);
        if (s) {
            EXPECT_EQ(s->ascq, 0x1D);
        }
        const auto regs = decode_ata_return(part);
        // The status register is the last of the 22 bytes. A prefix of 21 must give no registers
        // at all rather than a set without a status.
        ASSERT_EQ(regs.has_value(), n == desc.size());
        if (regs) {
            EXPECT_EQ(regs->status, 0x50);
        }
    }
}

// ---- decode_ata_return ----

TEST(sg_io_ata_return, smart_return_status_registers_from_the_descriptor) {
    // SMART RETURN STATUS answers in the LBA registers: 4F/C2 means no threshold was exceeded,
    // F4/2C means one was. The status register is 0x50 both times, so a mistake in the LBA byte
    // order would hide a failing drive.
    const auto healthy = decode_ata_return(ata_descriptor_sense(0, 0, 0, 0xC24F00, 0xE0, 0x50));
    ASSERT_TRUE(healthy);
    EXPECT_TRUE(healthy->descriptor_format);
    EXPECT_FALSE(healthy->upper_unknown);
    EXPECT_EQ(healthy->lba_mid(), 0x4F);
    EXPECT_EQ(healthy->lba_high(), 0xC2);
    EXPECT_EQ(healthy->device, 0xE0);
    EXPECT_EQ(healthy->status, 0x50);
    EXPECT_EQ(healthy->error, 0x00);

    const auto exceeded = decode_ata_return(ata_descriptor_sense(0, 0, 0, 0x2CF400, 0xE0, 0x50));
    ASSERT_TRUE(exceeded);
    EXPECT_EQ(exceeded->lba_mid(), 0xF4);
    EXPECT_EQ(exceeded->lba_high(), 0x2C);

    // Status 0x51 has the error bit set and error 0x04 is the abort bit. The LBA of zero matches
    // neither SMART answer, so a caller depends on these two registers to see that the command
    // failed.
    const auto aborted = decode_ata_return(ata_descriptor_sense(0, 0x04, 0, 0, 0xA0, 0x51));
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->error, 0x04);
    EXPECT_EQ(aborted->status, 0x51);
}

TEST(sg_io_ata_return, extend_bit_selects_the_48_bit_halves) {
    // Six different bytes, so that a swapped or lost byte changes the result.
    const std::uint64_t lba = 0x665544332211;
    const auto ext = decode_ata_return(ata_descriptor_sense(1, 0, 0x0A0B, lba, 0x40, 0x50));
    ASSERT_TRUE(ext);
    EXPECT_TRUE(ext->extend);
    EXPECT_EQ(ext->lba, lba);
    EXPECT_EQ(ext->count, 0x0A0B);

    // Without EXTEND the upper bytes are stale register contents and are dropped.
    const auto no_ext = decode_ata_return(ata_descriptor_sense(0, 0, 0x0A0B, lba, 0x40, 0x50));
    ASSERT_TRUE(no_ext);
    EXPECT_FALSE(no_ext->extend);
    // The 24-bit form keeps three LBA bytes and one count byte: 0x665544332211 becomes 0x332211
    // and 0x0A0B becomes 0x0B.
    EXPECT_EQ(no_ext->lba, 0x332211u);
    EXPECT_EQ(no_ext->count, 0x0Bu);
}

TEST(sg_io_ata_return, finds_the_descriptor_among_others_and_refuses_malformed_lists) {
    const bytes ata = ata_descriptor_sense(0, 0, 0, 0xC24F00, 0xE0, 0x50);
    // An information descriptor (code 0x00, 12 bytes) ahead of the ATA one.
    bytes two(ata.begin(), ata.begin() + 8);
    // The copied header still says 14. It has to cover both descriptors, 12 + 14 = 26 bytes, or
    // the list would end inside the second one.
    two[7] = 12 + 14;
    // The second byte, 0x0A, counts the bytes after itself. The step to the next descriptor is
    // therefore 2 + 10 = 12.
    const bytes info = {0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    two.insert(two.end(), info.begin(), info.end());
    two.insert(two.end(), ata.begin() + 8, ata.end());
    const auto found = decode_ata_return(two);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->lba_high(), 0xC2);

    // Header and information descriptor alone, 8 + 12 bytes, with the length corrected to match.
    // The list is well formed, so the refusal can come from nothing but the absent ATA descriptor.
    bytes no_ata(two.begin(), two.begin() + 20);
    no_ata[7] = 12;
    EXPECT_FALSE(decode_ata_return(no_ata));

    bytes short_addl = ata; // the additional length cuts the descriptor
    short_addl[7] = 13;
    EXPECT_FALSE(decode_ata_return(short_addl));

    bytes short_desc = ata; // a descriptor length too small for the registers
    // 2 + 10 = 12 bytes end just before the device and status registers. The additional length and
    // the buffer are cut to the same size, so the descriptor's own length is the one thing wrong.
    short_desc[9] = 0x0A;
    short_desc[7] = 12;
    short_desc.resize(20);
    EXPECT_FALSE(decode_ata_return(short_desc));

    bytes overrun = two; // the first descriptor claims more than there is
    // The first descriptor now claims 2 + 240 bytes in a 34-byte buffer. The intact ATA descriptor
    // behind it must not be found by guessing where it starts.
    overrun[9] = 0xF0;
    EXPECT_FALSE(decode_ata_return(overrun));

    bytes header_only(ata.begin(), ata.begin() + 8);
    header_only[7] = 0;
    EXPECT_FALSE(decode_ata_return(header_only));
}

TEST(sg_io_ata_return, fixed_format_pass_through_information) {
    // The flags byte is zero here and upper_unknown is still expected: fixed format has no room
    // for the upper register bytes, so a caller cannot take the LBA for a full 48-bit value.
    const auto regs = decode_ata_return(ata_fixed_sense(0x00, 0x50, 0xE0, 0x00, 0x00, 0x2CF400));
    ASSERT_TRUE(regs);
    EXPECT_FALSE(regs->descriptor_format);
    EXPECT_TRUE(regs->upper_unknown);
    EXPECT_EQ(regs->status, 0x50);
    EXPECT_EQ(regs->device, 0xE0);
    EXPECT_EQ(regs->lba_mid(), 0xF4);
    EXPECT_EQ(regs->lba_high(), 0x2C);

    // 0xE0 sets the top three flag bits, which come back as extend, count_upper_nonzero and
    // lba_upper_nonzero. They say that upper bytes exist, not what they are, so count and lba keep
    // their low parts.
    const auto flags = decode_ata_return(ata_fixed_sense(0x04, 0x51, 0x40, 0x07, 0xE0, 0x030201));
    ASSERT_TRUE(flags);
    EXPECT_TRUE(flags->extend);
    EXPECT_TRUE(flags->count_upper_nonzero);
    EXPECT_TRUE(flags->lba_upper_nonzero);
    EXPECT_EQ(flags->error, 0x04);
    EXPECT_EQ(flags->count, 0x07);
    EXPECT_EQ(flags->lba, 0x030201u);

    bytes other_asc = ata_fixed_sense(0, 0x50, 0, 0, 0, 0);
    other_asc[13] = 0x00; // 00/00: no pass-through information
    EXPECT_FALSE(decode_ata_return(other_asc));
    bytes short_addl = ata_fixed_sense(0, 0x50, 0, 0, 0, 0);
    // Length 5 ends the sense at byte 12, before the ASCQ, so the 00/1D mark does not count
    // although its bytes are in the buffer.
    short_addl[7] = 5;
    EXPECT_FALSE(decode_ata_return(short_addl));
}

// ---- ATA PASS-THROUGH(16) ----

TEST(sg_io_ata_pass_through, smart_return_status_with_ck_cond) {
    const auto cdb = ata_pass_through_16_ck_cond(sat_smart_return_status, sg_direction::none);
    ASSERT_TRUE(cdb);
    // Byte 1 is the protocol shifted left by one, 3 << 1 for a command without data, and 0x20 in
    // byte 2 is CK_COND, which asks for the registers back. Without the 4F and C2 in the LBA bytes
    // a drive rejects SMART commands.
    const std::array<std::uint8_t, 16> expected = {0x85, 0x06, 0x20, 0x00, 0xDA, 0x00, 0x00, 0x00,
                                                   0x00, 0x00, 0x4F, 0x00, 0xC2, 0xE0, 0xB0, 0x00};
    EXPECT_EQ(*cdb, expected);
}

TEST(sg_io_ata_pass_through, data_in_and_48_bit_blocks) {
    const sat_registers read_data{0xD0, 1, 0xC24F00, 0xE0, 0xB0, false};
    // With data the protocol is 4 (PIO in), giving 0x08. Byte 2 becomes 0x2E: CK_COND plus the
    // bits for "from the device", "length in blocks" and "length is in the count field".
    const std::array<std::uint8_t, 16> read_expected = {0x85, 0x08, 0x2E, 0x00, 0xD0, 0x00,
                                                        0x01, 0x00, 0x00, 0x00, 0x4F, 0x00,
                                                        0xC2, 0xE0, 0xB0, 0x00};
    EXPECT_EQ(ata_pass_through_16_ck_cond(read_data, sg_direction::from_device), read_expected);

    const sat_registers ext{0x0304, 0x0102, 0x665544332211, 0x40, 0x2F, true};
    // EXTEND is bit 0 of byte 1, so 0x08 becomes 0x09. Features and count go high byte first, and
    // the LBA alternates upper and lower bytes as in the returned descriptor: 44 11, 55 22, 66 33.
    const std::array<std::uint8_t, 16> ext_expected = {0x85, 0x09, 0x2E, 0x03, 0x04, 0x01,
                                                       0x02, 0x44, 0x11, 0x55, 0x22, 0x66,
                                                       0x33, 0x40, 0x2F, 0x00};
    EXPECT_EQ(ata_pass_through_16_ck_cond(ext, sg_direction::from_device), ext_expected);

    // No block is built for data going to the device, nor for a register value wider than its
    // field. Without EXTEND the limits are 8 bits for count and features and 24 for the LBA; with
    // it the LBA may have 48. Each value here is the first one past its limit.
    EXPECT_FALSE(ata_pass_through_16_ck_cond(sat_smart_return_status, sg_direction::to_device));
    EXPECT_FALSE(ata_pass_through_16_ck_cond({0, 0x100, 0, 0xE0, 0x25, false}, sg_direction::none));
    EXPECT_FALSE(ata_pass_through_16_ck_cond({0x100, 0, 0, 0xE0, 0x25, false}, sg_direction::none));
    EXPECT_FALSE(ata_pass_through_16_ck_cond({0, 0, 1u << 24, 0xE0, 0x25, false}, sg_direction::none));
    EXPECT_FALSE(ata_pass_through_16_ck_cond({0, 0, 1ull << 48, 0xE0, 0x25, true}, sg_direction::none));
}

// ---- sg_execute ----

// Records the header it was given and answers as scripted.
struct fake_issue {
    // A copy of the header as it arrived, taken before the scripted answer changes it.
    sg_io_hdr seen{};
    // The header holds just a pointer to the command, so the bytes are copied while the call is
    // running.
    bytes seen_cdb;
    int calls = 0;
    // Returned as the result of the call: 0 for success, otherwise an errno value.
    int error = 0;
    std::function<void(sg_io_hdr&)> answer;

    // The function captures this object by address. The fake has to outlive it and must not move,
    // while changes to error and answer between calls take effect.
    sg_issue_fn fn() {
        return [this](int fd, sg_io_hdr& hdr) {
            EXPECT_EQ(fd, 7);
            ++calls;
            seen = hdr;
            seen_cdb.assign(hdr.cmdp, hdr.cmdp + hdr.cmd_len);
            // Without a script the header goes back as it came, with success.
            if (answer)
                answer(hdr);
            return error;
        };
    }
};

TEST(sg_io_execute, header_fields) {
    const auto cdb = *ata_pass_through_16_ck_cond({0xD0, 1, 0xC24F00, 0xE0, 0xB0, false},
                                                  sg_direction::from_device);
    bytes data(512), sense(32, 0xAA);
    fake_issue f;
    sg_request req{cdb, sg_direction::from_device, data, sense, 30};
    const sg_result r = sg_execute(7, req, f.fn());
    ASSERT_EQ(f.calls, 1);
    EXPECT_TRUE(r.issued);
    EXPECT_EQ(f.seen.interface_id, 'S');
    EXPECT_EQ(f.seen.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(f.seen_cdb, bytes(cdb.begin(), cdb.end()));
    EXPECT_EQ(f.seen.mx_sb_len, 32);
    EXPECT_EQ(f.seen.sbp, sense.data());
    EXPECT_EQ(f.seen.dxfer_len, 512u);
    EXPECT_EQ(f.seen.dxferp, data.data());
    EXPECT_EQ(f.seen.timeout, 30000u);
    EXPECT_EQ(f.seen.flags, 0u);

    const std::uint8_t tur[6] = {};
    bytes sense64(64);
    // Seconds become milliseconds with both ends held. Zero is raised to one second, and UINT_MAX
    // seconds is cut to 4294967000 ms, the largest whole number of seconds the 32-bit field can
    // hold, instead of wrapping round to a short timeout.
    struct timeout_case {
        std::uint32_t seconds;
        unsigned int ms;
    } timeouts[] = {{0, 1000}, {1, 1000}, {300, 300000}, {UINT_MAX, UINT_MAX / 1000 * 1000}};
    for (const timeout_case& t : timeouts) {
        SCOPED_TRACE(t.seconds);
        // The final true asks for direct I/O. The request above left it out and had flags 0. An
        // empty data span has to arrive as a null pointer with length 0.
        sg_request none{tur, sg_direction::none, {}, sense64, t.seconds, true};
        EXPECT_TRUE(sg_execute(7, none, f.fn()).issued);
        EXPECT_EQ(f.seen.timeout, t.ms);
        EXPECT_EQ(f.seen.dxfer_direction, SG_DXFER_NONE);
        EXPECT_EQ(f.seen.cmd_len, 6);
        EXPECT_EQ(f.seen.mx_sb_len, 64);
        EXPECT_EQ(f.seen.dxfer_len, 0u);
        EXPECT_EQ(f.seen.dxferp, nullptr);
        EXPECT_EQ(f.seen.flags, unsigned{SG_FLAG_DIRECT_IO});
    }

    bytes out(4);
    sg_request to{cdb, sg_direction::to_device, out, sense, 5};
    EXPECT_TRUE(sg_execute(7, to, f.fn()).issued);
    EXPECT_EQ(f.seen.dxfer_direction, SG_DXFER_TO_DEV);
}

TEST(sg_io_execute, refused_requests_are_not_issued) {
    const std::uint8_t cdb7[7] = {}, cdb10[10] = {};
    bytes data(8), sense32(32), sense31(31), sense96(96);
    // One thing is wrong in each row. The two sense sizes lie just outside and well outside the 32
    // and 64 bytes used successfully above, and the last two rows have data and direction
    // disagreeing in both senses.
    struct bad_case {
        const char* name;
        sg_request req;
    } cases[] = {
        {"7-byte command", {cdb7, sg_direction::none, {}, sense32, 1}},
        {"no command", {{}, sg_direction::none, {}, sense32, 1}},
        {"31-byte sense", {cdb10, sg_direction::none, {}, sense31, 1}},
        {"96-byte sense", {cdb10, sg_direction::none, {}, sense96, 1}},
        {"data without a direction", {cdb10, sg_direction::none, data, sense32, 1}},
        {"data-in without data", {cdb10, sg_direction::from_device, {}, sense32, 1}},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_issue f;
        const sg_result r = sg_execute(7, c.req, f.fn());
        // The refusal has to come before the issue function, since a command that reached a device
        // could not be taken back.
        EXPECT_EQ(f.calls, 0);
        EXPECT_FALSE(r.issued);
        EXPECT_EQ(r.error, win_error::invalid_parameter);
    }
}

TEST(sg_io_execute, ioctl_errno_is_translated) {
    const struct {
        int native;
        std::uint32_t code;
    } cases[] = {{EIO, win_error::io_device},
                 {EINVAL, win_error::invalid_parameter},
                 {ENOTTY, win_error::not_supported},
                 {EACCES, win_error::access_denied}};
    const std::uint8_t cdb[6] = {};
    bytes sense(32);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.native);
        fake_issue f;
        f.error = c.native;
        const sg_result r = sg_execute(7, {cdb, sg_direction::none, {}, sense, 1}, f.fn());
        EXPECT_FALSE(r.issued);
        EXPECT_EQ(r.native_error, c.native);
        EXPECT_EQ(r.error, c.code);
        // The transport check hands on the translated code of a command that was not issued, so
        // callers can use it alone. The code and the raw errno are also left in the last-error
        // state.
        EXPECT_EQ(sg_transport_error(r), c.code);
        EXPECT_EQ(get_last_error(), c.code);
        EXPECT_EQ(last_native_error(), c.native);
        // Nothing was written to the sense buffer, so its 32 bytes must not be offered as an
        // answer.
        EXPECT_TRUE(r.sense.empty());
    }
}

// A translator answering SMART RETURN STATUS with CK_COND: CHECK CONDITION, DRIVER_SENSE and
// the registers in descriptor sense, which come back through the result and decode.
TEST(sg_io_execute, smart_return_status_round_trip) {
    const auto cdb = *ata_pass_through_16_ck_cond(sat_smart_return_status, sg_direction::none);
    const bytes reply = ata_descriptor_sense(0, 0, 0, 0x2CF400, 0xE0, 0x50);
    bytes sense(32);
    fake_issue f;
    f.answer = [&](sg_io_hdr& hdr) {
        // A failed ASSERT leaves just this lambda. The header then stays unanswered and the checks
        // after the call fail as well.
        ASSERT_EQ(hdr.cmdp[2] & 0x20, 0x20);
        std::copy(reply.begin(), reply.end(), hdr.sbp);
        hdr.sb_len_wr = static_cast<unsigned char>(reply.size());
        hdr.status = scsi_status_check_condition;
        // The older masked field carries the status shifted right by one, so 0x02 is stored there
        // as 1.
        hdr.masked_status = scsi_status_check_condition >> 1;
        hdr.driver_status = 0x08;
        hdr.duration = 12;
    };
    const sg_result r = sg_execute(7, {cdb, sg_direction::none, {}, sense, 30}, f.fn());
    ASSERT_TRUE(r.issued);
    // With CK_COND a CHECK CONDITION is the normal way to return registers. Were it treated as an
    // error, no drive could report its SMART status through this path.
    EXPECT_EQ(r.error, win_error::success);
    EXPECT_EQ(sg_transport_error(r), win_error::success);
    EXPECT_EQ(r.scsi_status, scsi_status_check_condition);
    EXPECT_EQ(r.duration_ms, 12u);
    // The result shows the 22 bytes that were written, not the whole 32-byte buffer.
    EXPECT_EQ(r.sense, reply);
    const auto regs = decode_ata_return(r.sense);
    ASSERT_TRUE(regs);
    EXPECT_EQ(regs->lba_mid(), 0xF4);
    EXPECT_EQ(regs->lba_high(), 0x2C);
}

TEST(sg_io_execute, residual_and_sense_length_are_held_to_the_buffers) {
    const std::uint8_t cdb[10] = {0x28};
    bytes data(512), sense(32);
    // The transferred count is 512 minus the residual, held between 0 and 512: 12 gives 500, -4
    // gives 512 rather than 516, and 600 gives 0 rather than an unsigned wrap. A claimed sense
    // length of 200 is cut to the 32 bytes of the buffer.
    const struct {
        int resid;
        unsigned char sb_len_wr;
        std::uint32_t transferred;
        std::size_t sense_len;
    } cases[] = {{0, 0, 512, 0}, {12, 18, 500, 18}, {-4, 32, 512, 32}, {600, 200, 0, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resid);
        fake_issue f;
        f.answer = [&](sg_io_hdr& hdr) {
            hdr.resid = c.resid;
            hdr.sb_len_wr = c.sb_len_wr;
        };
        const sg_result r = sg_execute(7, {cdb, sg_direction::from_device, data, sense, 1}, f.fn());
        ASSERT_TRUE(r.issued);
        // The residual itself is passed on as reported, even where it makes no sense for the
        // buffer.
        EXPECT_EQ(r.residual, c.resid);
        EXPECT_EQ(r.transferred, c.transferred);
        EXPECT_EQ(r.sense.size(), c.sense_len);
    }
}

TEST(sg_io_execute, transport_error_from_host_and_driver_status) {
    // Driver status 0x08 merely says that sense is present. The code is in the low four bits, so
    // 0x26 is a timeout just like 0x06. A host error counts even when sense came with it, as the
    // 0x07/0x08 row shows.
    const struct {
        std::uint16_t host, driver;
        std::uint32_t code;
    } cases[] = {{0, 0, win_error::success},       {0, 0x08, win_error::success},
                 {0x03, 0, win_error::timeout},    {0, 0x06, win_error::timeout},
                 {0, 0x26, win_error::timeout},    {0x01, 0, win_error::io_device},
                 {0x07, 0x08, win_error::io_device}, {0, 0x04, win_error::io_device}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.host) + "/" + std::to_string(c.driver));
        sg_result r;
        // Marked as issued by hand: for a command that was not issued, the check reports the
        // ioctl's own error instead of looking at these two fields.
        r.issued = true;
        r.host_status = c.host;
        r.driver_status = c.driver;
        EXPECT_EQ(sg_transport_error(r), c.code);
    }
}

} // namespace
} // namespace qv
