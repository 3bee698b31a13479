// The four ATA transports, the plain SCSI command and the IDENTIFY read against scripted
// device answers: the request bytes each one sends, and what each makes of the answers.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive/ata_identify.h"
#include "platform/assert.h"
#include "platform/ioctl_ata.h"
#include "platform/system_error.h"
#include "scan/ata_ioctl.h"
#include "tests/scan/scripted_system.h"
#include "tests/test_loggers.h"
#include "tests/test_support.h"

namespace qv {
namespace {

using test::scripted_system;
using bytes = std::vector<std::uint8_t>;

// The open in SetUp and each scripted answer use this same path, which is how an answer finds the
// handle it is meant for.
const std::u16string disk = u"\\\\.\\PhysicalDrive0";

// Sets byte 511 so the block's byte sum is zero.
void fix_sum(block512& b) {
    // The sum wraps modulo 256, so the result is the low byte of the total over bytes 0 to 510.
    // Call this after the last change to the block, because a later change spoils the sum again.
    std::uint8_t sum = 0;
    for (unsigned i = 0; i < 511; ++i)
        sum = static_cast<std::uint8_t>(sum + b[i]);
    // A sum of 0x30 gives 0xD0. A sum of 0 gives 0x100, which the cast cuts to 0.
    b[511] = static_cast<std::uint8_t>(0x100 - sum);
}

// A block with model, serial and firmware text and a zero byte sum.
block512 good_block(std::uint8_t seed = 1) {
    // Serial text fills bytes 20 to 39, firmware text 46 to 53 and model text 54 to 93. The seed
    // shifts the model's letters (seed 1 starts at 'B', seed 3 at 'D') and is also stored at byte
    // 100, so blocks with different seeds differ inside and outside the text. The sum is fixed
    // last, over the finished contents.
    block512 b{};
    for (unsigned i = 0; i < 20; ++i)
        b[20 + i] = 'S';
    for (unsigned i = 0; i < 8; ++i)
        b[46 + i] = '1';
    for (unsigned i = 0; i < 40; ++i)
        b[54 + i] = static_cast<std::uint8_t>('A' + (i + seed) % 26);
    b[100] = seed;
    fix_sum(b);
    return b;
}

// Copies the request bytes into a zeroed header instead of casting, so alignment does not matter.
// A request that is too short fails the expectation, but the copy stays within the bytes that
// exist and the remaining fields read as zero.
template <class T> T header_of(const scripted_system::control_call& call) {
    T h{};
    EXPECT_GE(call.in.size(), sizeof h);
    std::memcpy(&h, call.in.data(), std::min(sizeof h, call.in.size()));
    return h;
}

// Legacy interface answer: driver status, data area, number of bytes returned.
scripted_system::control_fn direct_answer(std::uint8_t driver_error, std::uint8_t ide_error,
                                          const block512& data, std::uint32_t size = 528) {
    // Captures by value because the answer runs later, when the transport issues its control call.
    // By then a block passed as a temporary, such as good_block(), is gone.
    return [=](const scripted_system::control_call&, std::span<std::uint8_t> out,
               std::uint32_t& returned) {
        // The default count of 528 is a 16-byte header plus the 512-byte data area.
        send_cmd_out_params answer{};
        answer.buffer_size = 512;
        answer.status.driver_error = driver_error;
        answer.status.ide_error = ide_error;
        std::memcpy(answer.buffer, data.data(), 512);
        std::memcpy(out.data(), &answer, std::min<std::size_t>(out.size(), sizeof answer));
        // The reported count is independent of what was copied. A test can hand over a complete
        // block yet claim 527 bytes, so that the count alone decides the outcome.
        returned = size;
        return 0u;
    };
}

// ATA pass-through answer: the request header with the given registers, and the data.
scripted_system::control_fn passthru_answer(std::array<std::uint8_t, 8> task_file,
                                            const block512& data, std::uint32_t size = 552) {
    // The default count of 552 is the 40-byte header plus 512 data bytes.
    return [=](const scripted_system::control_call& call, std::span<std::uint8_t> out,
               std::uint32_t& returned) {
        ata_pass_through_buffer answer{};
        // Echoes the request header and then replaces just the current registers, so lengths and
        // offsets in the answer are those the transport itself sent.
        answer.header = header_of<ata_pass_through_ex>(call);
        std::memcpy(answer.header.current_task_file, task_file.data(), 8);
        std::memcpy(answer.data, data.data(), 512);
        std::memcpy(out.data(), &answer, std::min<std::size_t>(out.size(), sizeof answer));
        returned = size;
        return 0u;
    };
}

// SCSI pass-through answer (either header type): the request header with the status, data at
// offset 112.
scripted_system::control_fn sat_answer(std::uint8_t scsi_status, const block512& data,
                                       std::uint32_t size = 624) {
    // The default count of 624 is the data offset 112 plus 512 bytes. The 112 comes from the sense
    // area, which starts at 48 and is 64 bytes long.
    return [=](const scripted_system::control_call& call, std::span<std::uint8_t> out,
               std::uint32_t& returned) {
        scsi_pass_through_buffer answer{};
        answer.header = header_of<scsi_pass_through>(call);
        // The sense bytes stay zero whatever the status, so a failure here is signalled by the
        // status field and not by sense data.
        answer.header.scsi_status = scsi_status;
        std::memcpy(answer.data, data.data(), 512);
        std::memcpy(out.data(), &answer, std::min<std::size_t>(out.size(), sizeof answer));
        returned = size;
        return 0u;
    };
}

// Gives each test an open scripted handle, an error recorder and a caller's buffer with a known
// pattern. The tests queue answers, call a transport, then inspect the recorded calls, the
// failures and the buffer.
class AtaIoctl : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs with an invalid handle.
    void SetUp() override { ASSERT_EQ(sys.open(disk, 0, 3, 3, h), 0u); }
    scripted_system sys;
    sys_handle h = invalid_sys_handle;
    test::recording_errors errors;
    // The 0x5A pattern differs from the blocks the answers deliver, so a stray copy on a failure
    // path becomes visible.
    block512 buf = filled(0x5A);

    static block512 filled(std::uint8_t v) {
        block512 b;
        b.fill(v);
        return b;
    }
    // Requires exactly one recorded failure, so a test that makes several failing calls must clear
    // the list in between. The size is asserted first because the next lines index element 0; that
    // assertion leaves this helper, not the calling test.
    void expect_one_failure(const char* check, std::uint32_t code) {
        ASSERT_EQ(errors.failures.size(), 1u);
        EXPECT_EQ(errors.failures[0].function, check);
        EXPECT_EQ(errors.failures[0].code, code);
        EXPECT_EQ(buf, filled(0x5A)) << "the caller's buffer is touched only on success";
    }
};

TEST(AtaTransportNames, KindsNamesAndBits) {
    EXPECT_STREQ(ata_transport_name(0), "SMART_RCV_DRIVE_DATA");
    EXPECT_STREQ(ata_transport_name(1), "IOCTL_ATA_PASS_THROUGH");
    EXPECT_STREQ(ata_transport_name(2), "IOCTL_SCSI_PASS_THROUGH");
    EXPECT_STREQ(ata_transport_name(3), "IOCTL_SCSI_PASS_THROUGH_DIRECT");
    // The bit is 1 shifted by the kind: kind 0 gives 0x1 and kind 3 gives 0x8. Kind 4 is out of
    // range and gives 0, not 0x10, so it adds nothing to a mask.
    EXPECT_EQ(ata_transport_bit(0), 0x1u);
    EXPECT_EQ(ata_transport_bit(3), 0x8u);
    EXPECT_EQ(ata_transport_bit(4), 0u);
}

// ---- kind 0 ---------------------------------------------------------------------------------

TEST_F(AtaIoctl, DirectSendsSendCmdInParamsAndCopiesTheBlock) {
    const block512 data = good_block();
    sys.on_control(disk, smart_rcv_drive_data, direct_answer(0, 0, data));
    ASSERT_TRUE(ata_ioctl_direct(sys, h, ata_identify_regs, buf.data(), 512, nullptr, &errors,
                                 smart_rcv_drive_data));
    EXPECT_EQ(buf, data);
    EXPECT_TRUE(errors.failures.empty());
    ASSERT_EQ(sys.calls.size(), 1u);
    const auto& call = sys.calls[0];
    EXPECT_EQ(call.out_size, 528u);
    // The whole 33-byte request is compared, so any byte outside the size field and the registers
    // must be zero.
    bytes expected(33, 0);
    expected[1] = 0x02; // buffer size 512
    // Register order is features, count, LBA low, mid, high, device, command and a reserved byte.
    // 0xEC is IDENTIFY DEVICE, here with a count of 1. The registers start at offset 4, right
    // after the 32-bit buffer size.
    const std::uint8_t tf[8] = {0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00};
    std::memcpy(expected.data() + 4, tf, 8);
    EXPECT_EQ(call.in, expected);
}

TEST_F(AtaIoctl, DirectStatusWithoutDataReturnsRegisters) {
    block512 regs{};
    // In an answer without data the registers lie at the start of the data area, with LBA low, mid
    // and high at bytes 2, 3 and 4. They are joined with the high byte first: 0x2C, 0xF4, 0x00
    // become 0x2CF400.
    regs[2] = 0x00;
    regs[3] = 0xF4;
    regs[4] = 0x2C;
    // The count covers the 16-byte header and 8 register bytes. It is far below 528 but must be
    // accepted, since no block was asked for.
    sys.on_control(disk, smart_send_drive_command, direct_answer(0, 0, regs, 16 + 8));
    std::uint32_t value = 0;
    ASSERT_TRUE(ata_ioctl_direct(sys, h, smart_return_status_regs, nullptr, 0, &value, &errors,
                                 smart_send_drive_command));
    EXPECT_EQ(value, 0x2CF400u);
    const auto in = header_of<send_cmd_in_params>(sys.calls.at(0));
    EXPECT_EQ(in.buffer_size, 0u);
    EXPECT_EQ(in.regs.features, 0xDA);
    // The request carries 0x4F and 0xC2 while the answer holds 0xF4 and 0x2C, so the value checked
    // above can come only from the answer and not from an echo of the request.
    EXPECT_EQ(in.regs.lba_mid, 0x4F);
    EXPECT_EQ(in.regs.lba_high, 0xC2);
}

TEST_F(AtaIoctl, DirectDriverErrorIsCheckDriverStatus) {
    // The data is a good block on purpose: the untouched buffer then shows that the driver status
    // is checked before anything is copied.
    sys.on_control(disk, smart_rcv_drive_data, direct_answer(1, 4, good_block()));
    EXPECT_FALSE(ata_ioctl_direct(sys, h, ata_identify_regs, buf.data(), 512, nullptr, &errors,
                                  smart_rcv_drive_data));
    // The code packs the driver error into bits 8 to 15 and the IDE error into the low byte on top
    // of 0xFF000000, so 1 and 4 give 0xFF000104. The same value must also be left as the last
    // error.
    expect_one_failure("CheckDriverStatus", 0xFF000104);
    EXPECT_EQ(get_last_error(), 0xFF000104u);
}

TEST_F(AtaIoctl, DirectShortAnswerIsCheckResponseSize) {
    // One byte short of 528 is already a failure, and the recorded code is the byte count itself.
    sys.on_control(disk, smart_rcv_drive_data, direct_answer(0, 0, good_block(), 527));
    EXPECT_FALSE(ata_ioctl_direct(sys, h, ata_identify_regs, buf.data(), 512, nullptr, &errors,
                                  smart_rcv_drive_data));
    expect_one_failure("CheckResponseSize", 527);
}

TEST_F(AtaIoctl, FailedControlIsDeviceIoControlForEveryKind) {
    // Each transport has its own control code, so one refusal is queued per code. The closing
    // check that no answer is unused proves that the four calls used four different codes.
    for (std::uint32_t code : {smart_rcv_drive_data, ioctl_ata_pass_through,
                               ioctl_scsi_pass_through, ioctl_scsi_pass_through_direct})
        sys.on_control(disk, code, scripted_system::fail(win_error::access_denied));
    EXPECT_FALSE(ata_ioctl_direct(sys, h, ata_identify_regs, buf.data(), 512, nullptr, &errors,
                                  smart_rcv_drive_data));
    EXPECT_FALSE(
        ata_ioctl_passthru(sys, h, ata_identify_regs, buf.data(), 512, nullptr, &errors, 5));
    EXPECT_FALSE(
        ata_ioctl_passthru_sat(sys, h, ata_identify_regs, buf.data(), 512, nullptr, &errors, 5));
    EXPECT_FALSE(ata_ioctl_passthru_sat_direct(sys, h, ata_identify_regs, buf.data(), 512, nullptr,
                                               &errors, 5));
    ASSERT_EQ(errors.failures.size(), 4u);
    for (const auto& f : errors.failures) {
        EXPECT_EQ(f.function, "DeviceIoControl");
        EXPECT_EQ(f.code, win_error::access_denied);
    }
    EXPECT_EQ(buf, filled(0x5A));
    EXPECT_TRUE(sys.unused().empty());
}

// ---- kind 1 ---------------------------------------------------------------------------------

TEST_F(AtaIoctl, PassthruSendsTheHeaderAndCopiesTheBlock) {
    const block512 data = good_block();
    // The distinct bytes 0x11, 0x22 and 0x33 in LBA low, mid and high reveal any mix-up in order:
    // the result must be 0x332211.
    sys.on_control(disk, ioctl_ata_pass_through,
                   passthru_answer({0, 1, 0x11, 0x22, 0x33, 0xA0, 0x50, 0}, data));
    std::uint32_t value = 0;
    ASSERT_TRUE(ata_ioctl_passthru(sys, h, ata_identify_regs, buf.data(), 512, &value, &errors, 7));
    EXPECT_EQ(buf, data);
    EXPECT_EQ(value, 0x332211u);
    const auto& call = sys.calls.at(0);
    // Only the 40-byte header goes in, while the output has room for header and block: 40 + 512 =
    // 552. That is also why the data offset is 40.
    EXPECT_EQ(call.in.size(), 40u);
    EXPECT_EQ(call.out_size, 552u);
    const auto hdr = header_of<ata_pass_through_ex>(call);
    EXPECT_EQ(hdr.length, 40);
    EXPECT_EQ(hdr.ata_flags, ata_flags::drdy_required | ata_flags::data_in);
    EXPECT_EQ(hdr.data_transfer_length, 512u);
    EXPECT_EQ(hdr.timeout_value, 7u);
    EXPECT_EQ(hdr.data_buffer_offset, 40u);
    EXPECT_EQ(bytes(hdr.current_task_file, hdr.current_task_file + 8),
              (bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00}));
    // The previous registers carry the high-order bytes of 48-bit commands, and IDENTIFY has none.
    EXPECT_EQ(bytes(hdr.previous_task_file, hdr.previous_task_file + 8), bytes(8, 0));
}

TEST_F(AtaIoctl, PassthruWithoutDataAsksNoDataIn) {
    // With no data requested, an answer of just the 40-byte header is complete. The mid and high
    // bytes 0x4F and 0xC2 become 0xC24F00.
    sys.on_control(disk, ioctl_ata_pass_through,
                   passthru_answer({0, 0, 0, 0x4F, 0xC2, 0xE0, 0x50, 0}, {}, 40));
    std::uint32_t value = 0;
    ASSERT_TRUE(
        ata_ioctl_passthru(sys, h, smart_return_status_regs, nullptr, 0, &value, &errors, 3));
    EXPECT_EQ(value, 0xC24F00u);
    const auto hdr = header_of<ata_pass_through_ex>(sys.calls.at(0));
    EXPECT_EQ(hdr.ata_flags, ata_flags::drdy_required);
    EXPECT_EQ(hdr.data_transfer_length, 0u);
}

TEST_F(AtaIoctl, PassthruStatusErrorOrDataRequestIsAtaPassThrough) {
    // Both values add one bit to 0x50, a status that passes in the other tests: 0x51 sets bit 0,
    // error, and 0x58 sets bit 3, data request.
    for (std::uint8_t status : {0x51, 0x58}) {
        // The helper expects a single failure, so the one from the previous round has to go.
        errors.failures.clear();
        sys.on_control(disk, ioctl_ata_pass_through,
                       passthru_answer({0x04, 0, 0, 0, 0, 0xA0, status, 0}, good_block()));
        EXPECT_FALSE(
            ata_ioctl_passthru(sys, h, ata_identify_regs, buf.data(), 512, nullptr, &errors, 5));
        // The recorded code is the status byte, not the error register, which holds 0x04 in this
        // answer.
        expect_one_failure("AtaPassThrough", status);
    }
}

TEST_F(AtaIoctl, PassthruShortAnswerIsCheckResponseSize) {
    // The header alone was enough when no data was wanted, but here 512 bytes were asked for and
    // the same 40 bytes are too few.
    sys.on_control(disk, ioctl_ata_pass_through,
                   passthru_answer({0, 0, 0, 0, 0, 0xA0, 0x50, 0}, good_block(), 40));
    // The answer's LBA registers are zero, so a write to the caller's value on this failure path
    // would replace the marker.
    std::uint32_t value = 0xDEAD;
    EXPECT_FALSE(
        ata_ioctl_passthru(sys, h, ata_identify_regs, buf.data(), 512, &value, &errors, 5));
    expect_one_failure("CheckResponseSize", 40);
    EXPECT_EQ(value, 0xDEADu);
}

// ---- kinds 2 and 3 --------------------------------------------------------------------------

TEST_F(AtaIoctl, SatKindsSendTheCommandBlockAndCopyTheData) {
    const block512 data = good_block();
    sys.on_control(disk, ioctl_scsi_pass_through, sat_answer(0, data));
    sys.on_control(disk, ioctl_scsi_pass_through_direct, sat_answer(0, data));
    std::uint32_t value = 0xDEAD;
    ASSERT_TRUE(
        ata_ioctl_passthru_sat(sys, h, ata_identify_regs, buf.data(), 512, &value, &errors, 9));
    EXPECT_EQ(buf, data);
    // Clears the first transport's result, so the second comparison cannot pass on leftover data.
    buf = filled(0);
    ASSERT_TRUE(ata_ioctl_passthru_sat_direct(sys, h, ata_identify_regs, buf.data(), 512, &value,
                                              &errors, 9));
    EXPECT_EQ(buf, data);
    EXPECT_EQ(value, 0xDEADu) << "no registers come back through SCSI pass-through";

    // 0xA1 is the 12-byte ATA PASS-THROUGH command. 0x08 is protocol 4, PIO data-in, shifted left
    // by one. 0x0E combines transfer from the device (8), length in blocks (4) and length taken
    // from the count field (2). Features, count, the LBA bytes, device and command follow.
    const bytes identify_cdb{0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0, 0};
    for (const auto& call : sys.calls) {
        EXPECT_EQ(call.in.size(), 44u);
        EXPECT_EQ(call.out_size, 624u);
        const auto hdr = header_of<scsi_pass_through>(call);
        EXPECT_EQ(hdr.length, 44);
        EXPECT_EQ(hdr.cdb_length, 12);
        EXPECT_EQ(hdr.sense_info_length, 64);
        EXPECT_EQ(hdr.data_in, scsi_data_direction::in);
        EXPECT_EQ(hdr.data_transfer_length, 512u);
        EXPECT_EQ(hdr.timeout_value, 9u);
        EXPECT_EQ(hdr.data_buffer_offset, 112u); // the data area's place in both kinds
        EXPECT_EQ(hdr.sense_info_offset, 48u);
        EXPECT_EQ(bytes(hdr.cdb, hdr.cdb + 12), identify_cdb);
        EXPECT_EQ(bytes(hdr.cdb + 12, hdr.cdb + 16), bytes(4, 0));
    }
}

TEST_F(AtaIoctl, SatWithoutDataSendsNonDataBlock) {
    // A bare 44-byte header is accepted as a complete answer when no data is wanted.
    sys.on_control(disk, ioctl_scsi_pass_through, sat_answer(0, {}, 44));
    std::uint32_t value = 0;
    ASSERT_TRUE(
        ata_ioctl_passthru_sat(sys, h, smart_return_status_regs, nullptr, 0, &value, &errors, 9));
    const auto hdr = header_of<scsi_pass_through>(sys.calls.at(0));
    EXPECT_EQ(hdr.data_in, 0);
    EXPECT_EQ(hdr.data_transfer_length, 0u);
    // 0x06 is protocol 3, non-data, shifted left by one. 0x0C is the data-in value 0x0E without
    // its length bits, so no transfer is announced. The SMART registers follow, with 0x4F and 0xC2
    // in LBA mid and high.
    EXPECT_EQ(bytes(hdr.cdb, hdr.cdb + 12),
              (bytes{0xA1, 0x06, 0x0C, 0xDA, 0x00, 0x00, 0x4F, 0xC2, 0xE0, 0xB0, 0x00, 0x00}));
}

TEST_F(AtaIoctl, SatLba48CommandUsesSixteenBytes) {
    sys.on_control(disk, ioctl_scsi_pass_through_direct, sat_answer(0, good_block()));
    // The fields are features, count, LBA, device and command. 0x2F is READ LOG EXT, a 48-bit
    // command, and its count of 256 does not fit in a single register byte.
    const ata_regs read_log{0, 256, 0x1000, 0x40, 0x2F};
    ASSERT_TRUE(
        ata_ioctl_passthru_sat_direct(sys, h, read_log, buf.data(), 512, nullptr, &errors, 9));
    const auto hdr = header_of<scsi_pass_through>(sys.calls.at(0));
    EXPECT_EQ(hdr.cdb_length, 16);
    // 0x85 is the 16-byte ATA PASS-THROUGH command, which has two bytes each for features, count
    // and the LBA parts.
    EXPECT_EQ(hdr.cdb[0], 0x85);
}

TEST_F(AtaIoctl, SatScsiStatusIsCheckScsiStatus) {
    // Status 2 is CHECK CONDITION. The answer still carries a good block, so the untouched buffer
    // shows that the status is judged before the copy.
    sys.on_control(disk, ioctl_scsi_pass_through_direct, sat_answer(2, good_block()));
    EXPECT_FALSE(ata_ioctl_passthru_sat_direct(sys, h, ata_identify_regs, buf.data(), 512, nullptr,
                                               &errors, 9));
    expect_one_failure("CheckScsiStatus", 2);
}

TEST_F(AtaIoctl, UntranslatableRegistersAreRefusedBeforeSending) {
    const ata_regs bad{0, 0, 0, 0xA0, 0xEC}; // count 0 at lba 0
    EXPECT_FALSE(
        ata_ioctl_direct(sys, h, bad, buf.data(), 512, nullptr, &errors, smart_rcv_drive_data));
    EXPECT_FALSE(ata_ioctl_passthru(sys, h, bad, buf.data(), 512, nullptr, &errors, 5));
    EXPECT_FALSE(ata_ioctl_passthru_sat(sys, h, bad, buf.data(), 512, nullptr, &errors, 5));
    // The registers are converted before the control call, so a refused set never reaches the
    // device. No answer is scripted here for that reason.
    EXPECT_TRUE(sys.calls.empty());
    ASSERT_EQ(errors.failures.size(), 3u);
    // The recorded name tells which conversion refused: the register form for the direct kind, the
    // command block form for the SCSI kind.
    EXPECT_EQ(errors.failures[0].function, "ata_regs_to_task_file");
    EXPECT_EQ(errors.failures[2].function, "ata_regs_to_scsi_passthrough_cdb");
}

// ---- buffer shape ---------------------------------------------------------------------------

TEST_F(AtaIoctl, BufferShapeIsAnAssertionNamingTheTransport) {
    using transport = bool (*)(system_interface&, sys_handle, const ata_regs&, void*, std::uint32_t,
                               std::uint32_t*, api_error_cb*, std::uint32_t);
    // The four transports share one signature, so a single loop can run them all. Only the meaning
    // of the last argument differs: a control code for the direct kind, a timeout for the others.
    const std::pair<transport, const char*> transports[] = {
        {&ata_ioctl_direct, "ata_ioctl_direct"},
        {&ata_ioctl_passthru, "ata_ioctl_passthru"},
        {&ata_ioctl_passthru_sat, "ata_ioctl_passthru_sat"},
        {&ata_ioctl_passthru_sat_direct, "ata_ioctl_passthru_sat_direct"},
    };
    // Valid shapes are a null pointer with length 0 and a real pointer with length 512. These four
    // each miss one: a null pointer with a length, a pointer without one, one byte short, and two
    // blocks.
    const std::pair<void*, std::uint32_t> shapes[] = {
        {nullptr, 512}, {buf.data(), 0}, {buf.data(), 511}, {buf.data(), 1024}};
    // The throwing handler leaves the transport at the assertion and lets the test read its text.
    // The old handler is kept and put back afterwards, since it would otherwise stay replaced for
    // later tests.
    auto previous = set_assertion_handler(&test::throwing_assertion_handler);
    for (const auto& [fn, name] : transports)
        for (const auto& [p, len] : shapes) {
            // Fresh strings in each round: a call that raises no assertion leaves them empty and
            // fails both comparisons.
            std::string expression, function;
            try {
                fn(sys, h, ata_identify_regs, p, len, nullptr, &errors, 1);
            } catch (const test::assertion_thrown& a) {
                expression = a.expression;
                function = a.function;
            }
            // The expression is compared as text, so rewording the condition in a transport means
            // changing it here too.
            EXPECT_EQ(expression, "!buf && !buf_len || buf && (buf_len == 512)") << name << len;
            EXPECT_EQ(function, name);
        }
    set_assertion_handler(previous);
    EXPECT_TRUE(sys.calls.empty());
}

// ---- plain SCSI commands --------------------------------------------------------------------

TEST_F(AtaIoctl, ScsiCommandCompletesTheHeaderAndCountsTheData) {
    sys.on_control(disk, ioctl_scsi_pass_through,
                   [](const scripted_system::control_call& call, std::span<std::uint8_t> out,
                      std::uint32_t& returned) {
                       // Echoes the header and writes all 36 data bytes, which exactly fills the
                       // 148-byte output. The reported count then covers only 30 of them.
                       scsi_pass_through hdr = header_of<scsi_pass_through>(call);
                       std::memcpy(out.data(), &hdr, sizeof hdr);
                       for (unsigned i = 0; i < 36; ++i)
                           out[112 + i] = static_cast<std::uint8_t>(i + 1);
                       returned = 112 + 30; // fewer than asked
                       return 0u;
                   });
    // The caller supplies the address, the command block and its length, and the transfer length.
    // Header length, sense area, direction, timeout and offsets are left zero, and the checks on
    // the sent header show that the function fills them in.
    scsi_pass_through_buffer req{};
    req.header.path_id = 1;
    req.header.target_id = 2;
    req.header.lun = 3;
    req.header.cdb[0] = 0x12; // INQUIRY
    req.header.cdb[4] = 36;
    req.header.cdb_length = 6;
    req.header.data_transfer_length = 36;
    ASSERT_TRUE(scsi_passthrough_command(sys, h, req, &errors));
    // The field is both input and output: 36 bytes were asked for, and 142 returned minus the
    // offset 112 leaves 30.
    EXPECT_EQ(req.header.data_transfer_length, 30u);
    EXPECT_EQ(req.data[0], 1);
    EXPECT_EQ(req.data[29], 30);

    const auto& call = sys.calls.at(0);
    EXPECT_EQ(call.in.size(), 44u);
    EXPECT_EQ(call.out_size, 36u + 112u);
    const auto hdr = header_of<scsi_pass_through>(call);
    EXPECT_EQ(hdr.length, 44);
    EXPECT_EQ(hdr.path_id, 1);
    EXPECT_EQ(hdr.target_id, 2);
    EXPECT_EQ(hdr.lun, 3);
    EXPECT_EQ(hdr.cdb_length, 6);
    EXPECT_EQ(hdr.sense_info_length, 64);
    EXPECT_EQ(hdr.data_in, scsi_data_direction::in);
    EXPECT_EQ(hdr.timeout_value, 30u);
    EXPECT_EQ(hdr.data_buffer_offset, 112u);
    EXPECT_EQ(hdr.sense_info_offset, 48u);
}

TEST_F(AtaIoctl, ScsiCommandFailures) {
    // Answers queued for the same control code are used up in order, one per call: a bad SCSI
    // status, a failed control, then a success that is too short.
    sys.on_control(disk, ioctl_scsi_pass_through, sat_answer(0x02, {}, 112));
    sys.on_control(disk, ioctl_scsi_pass_through, scripted_system::fail(win_error::not_supported));
    sys.on_control(disk, ioctl_scsi_pass_through, sat_answer(0, {}, 20)); // shorter than 112
    scsi_pass_through_buffer req{};
    // The same request serves all three calls. It still asks for 192 bytes at the last one, so the
    // final 0 must come from that call's answer.
    req.header.data_transfer_length = 192;
    EXPECT_FALSE(scsi_passthrough_command(sys, h, req, &errors));
    EXPECT_FALSE(scsi_passthrough_command(sys, h, req, &errors));
    ASSERT_EQ(errors.failures.size(), 2u);
    EXPECT_EQ(errors.failures[0].function, "CheckScsiStatus");
    EXPECT_EQ(errors.failures[0].code, 2u);
    EXPECT_EQ(errors.failures[1].function, "DeviceIoControl");
    EXPECT_EQ(errors.failures[1].code, win_error::not_supported);
    ASSERT_TRUE(scsi_passthrough_command(sys, h, req, &errors));
    // 20 bytes do not even reach the data offset. The count must stop at 0, because 20 - 112 in
    // unsigned arithmetic would wrap to a huge length.
    EXPECT_EQ(req.header.data_transfer_length, 0u);
}

// ---- IDENTIFY -------------------------------------------------------------------------------

TEST_F(AtaIoctl, IdentifyThroughEveryKind) {
    const block512 data = good_block(3);
    sys.on_control(disk, smart_rcv_drive_data, direct_answer(0, 0, data));
    sys.on_control(disk, ioctl_ata_pass_through,
                   passthru_answer({0, 0, 0, 0, 0, 0xA0, 0x50, 0}, data));
    sys.on_control(disk, ioctl_scsi_pass_through, sat_answer(0, data));
    sys.on_control(disk, ioctl_scsi_pass_through_direct, sat_answer(0, data));
    for (unsigned kind = 0; kind < 4; ++kind) {
        // A new zeroed block for each kind, so a match cannot come from the previous round.
        block512 out{};
        EXPECT_TRUE(get_ata_identify(sys, h, out, kind, &errors, 4)) << kind;
        EXPECT_EQ(out, data) << kind;
    }
    EXPECT_TRUE(errors.failures.empty());
    EXPECT_TRUE(sys.unused().empty());
    // The kinds run in order, so call 1 is the ATA pass-through. Its header shows that the timeout
    // given to get_ata_identify is handed on.
    EXPECT_EQ(header_of<ata_pass_through_ex>(sys.calls[1]).timeout_value, 4u);
}

TEST_F(AtaIoctl, IdentifyChecksInOrder) {
    // An all-zero block also has a byte sum of zero and would pass the checksum, so it needs a
    // check of its own.
    block512 zeros{};
    block512 bad_sum = good_block();
    // Flipping one bit shifts the sum by one. Byte 200 lies outside the text fields, so the
    // strings stay valid.
    bad_sum[200] ^= 0x01;
    block512 bad_model = good_block();
    // Byte 60 is inside the model text, and 0x1F is a control character just below the space.
    bad_model[60] = 0x1F;
    fix_sum(bad_model); // only the string check fails
    sys.on_control(disk, smart_rcv_drive_data, direct_answer(0, 0, zeros));
    sys.on_control(disk, smart_rcv_drive_data, direct_answer(0, 0, bad_sum));
    sys.on_control(disk, smart_rcv_drive_data, direct_answer(0, 0, bad_model));
    // A SCSI pass-through that succeeds without moving data delivers an empty data area.
    sys.on_control(disk, ioctl_scsi_pass_through,
                   [](const scripted_system::control_call& call, std::span<std::uint8_t> out,
                      std::uint32_t& returned) {
                       // Only the header is written and 44 bytes are reported. The transport lets
                       // this pass, so the missing data is noticed by the zero check in the
                       // caller.
                       scsi_pass_through hdr = header_of<scsi_pass_through>(call);
                       std::memcpy(out.data(), &hdr, sizeof hdr);
                       returned = 44;
                       return 0u;
                   });
    block512 out;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(get_ata_identify(sys, h, out, 0, &errors, 4));
    EXPECT_FALSE(get_ata_identify(sys, h, out, 2, &errors, 4));
    // Four calls leave four failures, so each read stops at its first failed check and the
    // transports add none of their own.
    ASSERT_EQ(errors.failures.size(), 4u);
    EXPECT_EQ(errors.failures[0].function, "NotAllZeroes");
    EXPECT_EQ(errors.failures[1].function, "VerifyChecksum");
    EXPECT_EQ(errors.failures[2].function, "CheckAtaStrings");
    EXPECT_EQ(errors.failures[3].function, "NotAllZeroes");
}

TEST_F(AtaIoctl, IdentifyUnknownKindIsAnAssertion) {
    block512 out;
    auto previous = set_assertion_handler(&test::throwing_assertion_handler);
    std::string expression, function;
    try {
        // Kinds run from 0 to 3, so 4 is the first invalid one.
        get_ata_identify(sys, h, out, 4, &errors, 4);
    } catch (const test::assertion_thrown& a) {
        expression = a.expression;
        function = a.function;
    }
    set_assertion_handler(previous);
    // The asserted expression is a literal false, so the text says nothing about the kind; the
    // function name identifies the place.
    EXPECT_EQ(expression, "false");
    EXPECT_EQ(function, "get_ata_identify");
    EXPECT_TRUE(sys.calls.empty());
}

} // namespace
} // namespace qv
