// The ATA and SCSI disk controls on Linux, against a fake kernel: the HDIO arguments and SG_IO
// headers (command block, direction, length, time-out, direct I/O) that reach the kernel, the
// answer bytes the scan reads back (healthy and threshold-exceeded SMART status through each
// transport, IDENTIFY through each kind, sense data from a bridge that answers with sense or
// garbage), truncated requests and refused write commands that must never be issued; and a
// real loop device, which refuses every transport with a code instead of crashing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <linux/hdreg.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/ioctl_ata.h"
#include "platform/linux/ata_controls.h"
#include "platform/linux/sg_io.h"
#include "platform/system_error.h"
#include "tests/linux/loop_device.h"
#include "tests/test_support.h"

namespace qv {
namespace {

using bytes = std::vector<std::uint8_t>;

// Byte i is (seed + 7 * i) modulo 256, so seed 0x11 gives 0x11, 0x18, 0x1F and so on. As 7 is odd,
// the sequence repeats only after 256 bytes, and a copy that lands a few bytes off differs from
// the expected sector. The two halves of a 512-byte pattern are equal.
bytes pattern(std::size_t n, std::uint8_t seed) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// Reads four bytes in host order. The copy through memcpy matters because the answer buffers are
// plain byte vectors and a field may sit at an address a 32-bit load is not allowed to use.
std::uint32_t rd32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// (LBA high << 16) | (LBA mid << 8) | LBA low of a task file or IDEREGS block, as the scan
// takes it for the SMART status check.
std::uint32_t registers_value(const std::uint8_t* tf) {
    // Index 2 is LBA low, 3 LBA mid and 4 LBA high. A healthy disk leaves 0x00, 0x4F, 0xC2 there,
    // which gives 0xC24F00; a disk past a threshold gives 0x00, 0xF4, 0x2C, hence 0x2CF400.
    return std::uint32_t(tf[4]) << 16 | std::uint32_t(tf[3]) << 8 | tf[2];
}

// ---- The fake kernel -------------------------------------------------------------------------

struct sg_call {
    // A copy of the command block, taken when the call arrives, so it can be compared after the
    // control has returned and its own block is gone.
    bytes cdb;
    int direction = 0;
    unsigned dxfer_len = 0;
    unsigned timeout_ms = 0;
    unsigned flags = 0;
    // Kept only to compare addresses: the direct transport must hand the kernel a pointer into the
    // caller's buffer. Nothing reads through it later, since for other transports it may point to
    // storage that no longer exists.
    void* dxferp = nullptr;
};

// Records every ioctl and SG_IO header it is handed and answers them through the scripted
// handlers (none: the ioctl succeeds and the command completes GOOD without data).
struct fake_kernel {
    // This vector and args grow together, one entry each per ioctl, so the same index in both
    // describes the same call.
    std::vector<unsigned long> requests;
    std::vector<bytes> args; // the argument as it came in
    // The handler may rewrite the argument in place, as the kernel does, and its return value is
    // the errno itself, with 0 for success. It does not return -1 and set errno.
    std::function<int(unsigned long, std::uint8_t*)> on_ioctl;

    std::vector<sg_call> sg_calls;
    // The second parameter is the zero-based number of the SG_IO call, which lets one handler
    // answer a control's first and second command differently. The return value is an errno; SCSI
    // and host errors go into the header instead.
    std::function<int(sg_io_hdr&, std::size_t call)> on_sg;

    // The ioctl argument is a bare pointer, so its length has to follow from the request code: 512
    // bytes of identify data, 4 register bytes plus one sector, or 7 task file registers. An
    // unknown request yields 0, which records an empty argument and reads nothing from the
    // pointer.
    static std::size_t arg_size(unsigned long request) {
        switch (request) {
        case HDIO_GET_IDENTITY:
            return 512;
        case HDIO_DRIVE_CMD:
            return 4 + 512;
        case HDIO_DRIVE_TASK:
            return 7;
        default:
            return 0;
        }
    }

    // The returned function holds a pointer to this object, so the fake must outlive the control
    // call that uses it. The argument is recorded before the handler runs, because the handler
    // overwrites the same bytes with its answer.
    ioctl_fn ioctl() {
        return [this](int, unsigned long request, void* arg) {
            auto* p = static_cast<std::uint8_t*>(arg);
            requests.push_back(request);
            args.emplace_back(p, p + arg_size(request));
            return on_ioctl ? on_ioctl(request, p) : 0;
        };
    }

    // Like ioctl(), this ties the result to the lifetime of the fake and records before answering.
    // The entry is already stored when the handler is called, hence size() - 1 as the index of the
    // current call: 0 for the first.
    sg_issue_fn sg() {
        return [this](int, sg_io_hdr& h) {
            sg_call c;
            c.cdb.assign(h.cmdp, h.cmdp + h.cmd_len);
            c.direction = h.dxfer_direction;
            c.dxfer_len = h.dxfer_len;
            c.timeout_ms = h.timeout;
            c.flags = h.flags;
            c.dxferp = h.dxferp;
            sg_calls.push_back(c);
            return on_sg ? on_sg(h, sg_calls.size() - 1) : 0;
        };
    }

    // Tests for refused requests rely on this: an error code alone would not show that the command
    // was held back before it reached either kernel interface.
    bool untouched() const { return requests.empty() && sg_calls.empty(); }
};

// A completed command: its data (at most the buffer) and, for a CHECK CONDITION, its sense.
void answer(sg_io_hdr& h, const bytes& data, std::uint8_t status = 0, const bytes& sense = {}) {
    // The data is cut to the transfer length, and the rest is reported as the residual: 100 bytes
    // for a 512-byte read give resid 412. A command without data skips the memcpy, because its
    // data pointer may be null.
    const std::size_t n = std::min<std::size_t>(data.size(), h.dxfer_len);
    if (n)
        std::memcpy(h.dxferp, data.data(), n);
    h.resid = static_cast<int>(h.dxfer_len - n);
    h.status = status;
    // With empty sense, the sense length and driver status stay as the control prepared them,
    // which is how a CHECK CONDITION without sense is staged. Otherwise the sense is cut to the
    // room offered in mx_sb_len, and sb_len_wr tells how much was really written.
    if (!sense.empty()) {
        const std::size_t s = std::min<std::size_t>(sense.size(), h.mx_sb_len);
        std::memcpy(h.sbp, sense.data(), s);
        h.sb_len_wr = static_cast<unsigned char>(s);
        h.driver_status = 0x08; // DRIVER_SENSE
    }
}

// Descriptor-format sense with the ATA Status Return descriptor.
bytes descriptor_sense(std::uint8_t key, std::uint8_t error, std::uint8_t status,
                       std::uint32_t lba24, std::uint8_t device = 0xE0, std::uint8_t count = 0,
                       bool extend = false, std::uint8_t count_hi = 0, std::uint32_t lba_hi = 0) {
    // Picks one byte out of a wider value by shifting and dropping the upper bits. The explicit
    // cast is required, since a braced list does not accept a narrowing conversion of a run-time
    // value.
    const auto b = [](std::uint64_t v, unsigned s) { return static_cast<std::uint8_t>(v >> s); };
    // Eight header bytes, whose last one announces the 14 bytes that follow, then the descriptor
    // itself. The LBA bytes alternate between upper and lower half: lba24 0xC24F00 puts 0x00, 0x4F
    // and 0xC2 in bytes 15, 17 and 19, while lba_hi fills bytes 14, 16 and 18. Device and status
    // close the block at 20 and 21.
    return {0x72,
            key,
            0x00,
            0x1D,
            0,
            0,
            0,
            14,
            0x09,
            0x0C,
            std::uint8_t(extend ? 1 : 0),
            error,
            count_hi,
            count,
            b(lba_hi, 0),
            b(lba24, 0),
            b(lba_hi, 8),
            b(lba24, 8),
            b(lba_hi, 16),
            b(lba24, 16),
            device,
            status};
}

// Fixed-format sense with ATA PASS-THROUGH INFORMATION AVAILABLE.
bytes fixed_sense(std::uint8_t error, std::uint8_t status, std::uint32_t lba24,
                  std::uint8_t device = 0xE0) {
    // The fixed format has no descriptor, so the registers sit in its general fields: error,
    // status and device in bytes 3 to 5, and the three LBA bytes in 9 to 11. Byte 7 announces 10
    // more bytes, 18 in total. There is room for the lower 24 LBA bits only, so 48-bit answers are
    // tested with the descriptor format.
    return {0x70,
            0,
            0x01,
            error,
            status,
            device,
            0,
            10,
            0,
            static_cast<std::uint8_t>(lba24),
            static_cast<std::uint8_t>(lba24 >> 8),
            static_cast<std::uint8_t>(lba24 >> 16),
            0x00,
            0x1D,
            0,
            0,
            0,
            0};
}

// Sense key 5 (ILLEGAL REQUEST) with additional code 0x20, the reply of a device that does not
// know the operation code. It carries no ATA registers. The ATA transport turns it into an error
// code, whereas the SCSI transport passes the bytes on to the caller.
const bytes illegal_request_sense = {0x70, 0, 0x05, 0,    0,    0, 0, 10, 0,
                                     0,    0, 0,    0x20, 0x00, 0, 0, 0,  0};

// ---- Requests --------------------------------------------------------------------------------

bytes send_cmd_in(std::initializer_list<std::uint8_t> task_file, std::uint32_t buffer_size) {
    // The buffer size goes into the first four bytes and the task file into the eight after it;
    // the remaining bytes stay zero. Passing a size of 0 builds a request that expects no data.
    bytes b(sizeof(send_cmd_in_params), 0);
    std::memcpy(b.data(), &buffer_size, 4);
    std::copy(task_file.begin(), task_file.end(), b.begin() + 4);
    return b;
}

// The order is features, count, LBA low, mid, high, device, command, reserved. An initializer_list
// does not own its elements, but these are namespace-scope objects whose arrays last as long as
// the program, so the test tables may copy the lists freely.
const std::initializer_list<std::uint8_t> tf_identify = {0x00, 0x01, 0x00, 0x00,
                                                         0x00, 0xA0, 0xEC, 0x00};
// The SMART requests share command 0xB0 and the key 0x4F, 0xC2 in LBA mid and high. What is asked
// for is told apart by the features byte alone: 0xD0 here, 0xD1 for the thresholds and 0xDA for
// the status.
const std::initializer_list<std::uint8_t> tf_read_data = {0xD0, 0x01, 0x00, 0x4F,
                                                          0xC2, 0xE0, 0xB0, 0x00};
const std::initializer_list<std::uint8_t> tf_read_thresholds = {0xD1, 0x01, 0x00, 0x4F,
                                                                0xC2, 0xE0, 0xB0, 0x00};
// There is no data and the count is 0. The answer is in the registers: the device leaves the 0x4F,
// 0xC2 key as it was, or changes it to 0xF4, 0x2C once a threshold is exceeded.
const std::initializer_list<std::uint8_t> tf_return_status = {0xDA, 0x00, 0x00, 0x4F,
                                                              0xC2, 0xE0, 0xB0, 0x00};

// An ATA_PASS_THROUGH_EX in a buffer of offset + 512 bytes, answered in place.
bytes ata_pt_request(std::initializer_list<std::uint8_t> task_file, std::uint16_t flags,
                     std::uint32_t timeout, std::uint32_t offset = 40, std::uint32_t length = 512,
                     std::initializer_list<std::uint8_t> previous = {}) {
    // The 0xEE filler makes bytes the control did not write recognisable. The data area has 512
    // bytes whatever length is claimed, so a claim of 513 reaches exactly one byte past the end.
    bytes b(offset + 512, 0xEE);
    ata_pass_through_ex h{};
    h.length = sizeof h;
    h.ata_flags = flags;
    // A request without the data-in flag claims no data, even though the buffer still has room for
    // a sector behind the header.
    h.data_transfer_length = (flags & ata_flags::data_in) ? length : 0;
    h.timeout_value = timeout;
    h.data_buffer_offset = offset;
    std::copy(task_file.begin(), task_file.end(), h.current_task_file);
    std::copy(previous.begin(), previous.end(), h.previous_task_file);
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

ata_pass_through_ex ata_pt_header(const bytes& b) {
    ata_pass_through_ex h;
    std::memcpy(&h, b.data(), sizeof h);
    return h;
}

// A SCSI_PASS_THROUGH(_DIRECT) with the sense area at 48 and the data area at 112, in a buffer
// of 112 + length bytes.
bytes scsi_request(const bytes& cdb, std::uint8_t direction, std::uint32_t length,
                   std::uint32_t timeout) {
    // The size follows the data length: 512 bytes of data give a buffer of 624, and 36 bytes give
    // 148. The filler between header, sense and data areas shows which parts an answer has
    // touched.
    bytes b(scsi_data_offset + std::max<std::uint32_t>(length, 0), 0xEE);
    scsi_pass_through h{};
    h.length = sizeof h;
    h.cdb_length = static_cast<std::uint8_t>(cdb.size());
    h.sense_info_length = scsi_sense_length;
    h.data_in = direction;
    h.data_transfer_length = length;
    h.timeout_value = timeout;
    h.data_buffer_offset = scsi_data_offset; // for the direct form: the position in the buffer
    h.sense_info_offset = scsi_sense_offset;
    // The block must fit the header's fixed array; the longest one passed in these tests has 16
    // bytes. cdb_length above is taken from the same vector, so a block of an odd length, such as
    // 7, reaches the control as such.
    std::copy(cdb.begin(), cdb.end(), h.cdb);
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

scsi_pass_through scsi_header(const bytes& b) {
    scsi_pass_through h;
    std::memcpy(&h, b.data(), sizeof h);
    return h;
}

// Sends `code` with `buffer` serving as request and answer, as the scan does.
std::uint32_t in_place(fake_kernel& k, std::uint32_t code, bytes& buffer, std::uint32_t& returned,
                       std::size_t in_size = 0) {
    // The input view can be shorter than the buffer, while the answer may still use all of it.
    // This is how a 40-byte header is sent with a 552-byte answer buffer, or how a request one
    // byte too short is staged.
    const std::size_t n = in_size ? in_size : buffer.size();
    // Input and output overlap from the first byte, so the control has to take what it needs from
    // the request before it writes the answer. Descriptor 3 is a mere placeholder here, as both
    // fake functions ignore it.
    return ata_device_control(3, code, std::span<const std::uint8_t>(buffer.data(), n), buffer,
                              returned, k.ioctl(), k.sg());
}

// Byte 1 holds the protocol shifted left by one: 4, PIO data-in, becomes 0x08. Byte 2, 0x0E, means
// from the device, counted in blocks, with the length in the count field; the 0x20 bit that asks
// for the registers is clear. Count, device and command follow at bytes 6, 13 and 14.
const bytes cdb16_identify = {0x85, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00};
// Protocol 3, non-data, becomes 0x06 in byte 1. Byte 2 has only the 0x20 bit (CK_COND) set, which
// asks for the registers in the sense data; for this command they are the whole answer. Features
// are in byte 4, and the SMART key in bytes 10 and 12.
const bytes cdb16_return_status = {0x85, 0x06, 0x20, 0x00, 0xDA, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x4F, 0x00, 0xC2, 0xE0, 0xB0, 0x00};
const bytes cdb16_read_data = {0x85, 0x08, 0x0E, 0x00, 0xD0, 0x00, 0x01, 0x00,
                               0x00, 0x00, 0x4F, 0x00, 0xC2, 0xE0, 0xB0, 0x00};
// The scan's own SAT blocks (CK_COND clear).
const bytes cdb12_identify = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0, 0};
// The 12-byte form packs the registers without gaps: features at 3, count at 4, the LBA at 5 to 7,
// device at 8 and command at 9. Tests that alter a single byte of these blocks depend on those
// positions.
const bytes cdb12_return_status = {0xA1, 0x06, 0x0C, 0xDA, 0x00, 0x00,
                                   0x4F, 0xC2, 0xE0, 0xB0, 0,    0};

// ---- Dispatch --------------------------------------------------------------------------------

TEST(ata_controls, answers_the_seven_ata_controls_and_no_other) {
    for (std::uint32_t code :
         {smart_get_version, smart_rcv_drive_data, smart_send_drive_command, ioctl_ata_pass_through,
          ioctl_scsi_pass_through, ioctl_scsi_pass_through_direct, ioctl_storage_predict_failure})
        EXPECT_TRUE(is_ata_control(code)) << std::hex << code;
    for (std::uint32_t code : {0x002D1400u /* storage query property */, 0x0004D008u, 0u})
        EXPECT_FALSE(is_ata_control(code)) << std::hex << code;

    fake_kernel k;
    bytes out(64, 0xEE);
    // Starts at a value no answer here has, so the check for 0 below proves that the control
    // resets the count on failure too, instead of leaving the caller's old value.
    std::uint32_t returned = 99;
    EXPECT_EQ(ata_device_control(3, 0x002D1400, {}, out, returned, k.ioctl(), k.sg()),
              win_error::invalid_function);
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(k.untouched());
    EXPECT_EQ(out, bytes(64, 0xEE));
}

// ---- SMART_GET_VERSION -----------------------------------------------------------------------

TEST(ata_controls_version, capabilities_come_from_the_kernels_identify_block) {
    // Word 0 with bit 15 set marks a packet device, and bit 0 of word 82 reports SMART. 0x746B has
    // that bit and 0x7468 does not. 0xFFFF has it as well, yet counts as not reported, and the
    // packet device gets capability 0x2 although its word 82 has the bit set.
    struct case_t {
        const char* name;
        std::uint16_t word0, word82;
        std::uint8_t map;
        std::uint32_t caps;
    } cases[] = {
        {"ATA disk with SMART", 0x0040, 0x746B, 0x01, 0x5},
        {"ATA disk without SMART", 0x0040, 0x7468, 0x01, 0x1},
        {"word 82 not reported", 0x0040, 0xFFFF, 0x01, 0x1},
        {"packet device", 0x85C0, 0x0001, 0x10, 0x2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_kernel k;
        k.on_ioctl = [&](unsigned long, std::uint8_t* arg) {
            // The identify block is an array of 16-bit words, so w[82] is bytes 164 and 165 of the
            // 512-byte argument.
            auto* w = reinterpret_cast<std::uint16_t*>(arg);
            w[0] = c.word0;
            w[82] = c.word82;
            return 0;
        };
        bytes out(32, 0xEE);
        std::uint32_t returned = 0;
        ASSERT_EQ(ata_device_control(3, smart_get_version, {}, out, returned, k.ioctl(), k.sg()),
                  0u);
        ASSERT_EQ(k.requests, std::vector<unsigned long>{HDIO_GET_IDENTITY});
        // The answer is 24 bytes: four single-byte fields, the 32-bit capabilities and 16 zero
        // bytes. The buffer has 8 bytes more, and the last check makes sure that they keep their
        // filler.
        EXPECT_EQ(returned, 24u);
        EXPECT_EQ(bytes(out.begin(), out.begin() + 4), (bytes{1, 1, 0, c.map}));
        EXPECT_EQ(rd32(out.data() + 4), c.caps);
        EXPECT_EQ(bytes(out.begin() + 8, out.begin() + 24), bytes(16, 0));
        EXPECT_EQ(bytes(out.begin() + 24, out.end()), bytes(8, 0xEE));
    }
}

TEST(ata_controls_version, a_node_without_hdio_answers_invalid_function) {
    // Three different errno values mean the same to the caller: the node offers no identify data
    // this way. The output must keep its filler, so a caller cannot mistake a partly built answer
    // for a result.
    for (int e : {ENOTTY, EINVAL, ENOMSG}) {
        fake_kernel k;
        k.on_ioctl = [e](unsigned long, std::uint8_t*) { return e; };
        bytes out(24, 0xEE);
        std::uint32_t returned = 0;
        EXPECT_EQ(ata_device_control(3, smart_get_version, {}, out, returned, k.ioctl(), k.sg()),
                  win_error::invalid_function)
            << e;
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(out, bytes(24, 0xEE));
    }
    fake_kernel k;
    // One byte less than the 24-byte answer. The size is checked before the disk is asked, as the
    // untouched kernel shows.
    bytes small(23);
    std::uint32_t returned = 0;
    EXPECT_EQ(ata_device_control(3, smart_get_version, {}, small, returned, k.ioctl(), k.sg()),
              win_error::invalid_parameter);
    EXPECT_TRUE(k.untouched());
}

// ---- Kind 0: SMART_RCV_DRIVE_DATA / SMART_SEND_DRIVE_COMMAND ---------------------------------

TEST(ata_controls_kind0, data_reads_go_out_as_hdio_drive_cmd_and_come_back_as_one_sector) {
    // The second argument byte depends on the command. For IDENTIFY it is the count, 1 in the task
    // file; for SMART it is LBA low, which is 0, and the count moves to the fourth byte. The 0x4F,
    // 0xC2 key is not part of the four bytes at all.
    struct case_t {
        const char* name;
        std::initializer_list<std::uint8_t> task_file;
        bytes args; // command, sector number / count, features, sectors
    } cases[] = {
        {"IDENTIFY DEVICE", tf_identify, {0xEC, 0x01, 0x00, 0x01}},
        {"SMART READ DATA", tf_read_data, {0xB0, 0x00, 0xD0, 0x01}},
        {"SMART READ THRESHOLDS", tf_read_thresholds, {0xB0, 0x00, 0xD1, 0x01}},
    };
    const bytes sector = pattern(512, 0x11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_kernel k;
        // Answers in the argument itself, as the kernel does: the leading bytes are overwritten by
        // registers and the sector starts at offset 4. The control must skip those four bytes when
        // it copies the data out.
        k.on_ioctl = [&](unsigned long, std::uint8_t* arg) {
            arg[0] = 0x50; // status, error, count as the kernel leaves them
            arg[1] = 0;
            std::copy(sector.begin(), sector.end(), arg + 4);
            return 0;
        };
        const bytes in = send_cmd_in(c.task_file, 512);
        bytes out(sizeof(send_cmd_out_params), 0xEE);
        std::uint32_t returned = 0;
        ASSERT_EQ(ata_device_control(3, smart_rcv_drive_data, in, out, returned, k.ioctl(), k.sg()),
                  0u);
        ASSERT_EQ(k.requests, std::vector<unsigned long>{HDIO_DRIVE_CMD});
        EXPECT_EQ(bytes(k.args[0].begin(), k.args[0].begin() + 4), c.args);
        // The 16-byte header plus one sector. The header repeats the data length of 512 in its
        // first field, and the twelve bytes after it are zero because the drive reported no error.
        EXPECT_EQ(returned, 528u);
        EXPECT_EQ(rd32(out.data()), 512u);
        EXPECT_EQ(bytes(out.begin() + 4, out.begin() + 16), bytes(12, 0)); // driver status
        EXPECT_EQ(bytes(out.begin() + 16, out.end()), sector);
    }
}

TEST(ata_controls_kind0, return_status_registers_come_back_through_hdio_drive_task) {
    struct case_t {
        const char* name;
        bool registers_back;
        std::uint8_t mid, high;
        std::uint32_t value; // what the scan's health check reads
    } cases[] = {
        {"healthy", true, 0x4F, 0xC2, 0xC24F00},
        {"threshold exceeded", true, 0xF4, 0x2C, 0x2CF400},
        {"registers not returned: not taken for healthy", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_kernel k;
        k.on_ioctl = [&](unsigned long, std::uint8_t* arg) {
            // When the registers are not returned, the argument keeps what was sent, and that
            // includes 0x4F and 0xC2 in the LBA mid and high positions. Read back naively this
            // would equal the healthy value 0xC24F00, so the control has to notice the case and
            // report zeros.
            if (c.registers_back) {
                // The order is status, error, count, LBA low, mid, high, device. It matches the
                // outgoing argument, in which command and features take the first two places.
                const std::uint8_t regs[7] = {0x50, 0x00, 0x00, 0x00, c.mid, c.high, 0xE0};
                std::memcpy(arg, regs, 7);
            }
            return 0;
        };
        const bytes in = send_cmd_in(tf_return_status, 0);
        bytes out(sizeof(send_cmd_out_params), 0xEE);
        std::uint32_t returned = 0;
        ASSERT_EQ(
            ata_device_control(3, smart_send_drive_command, in, out, returned, k.ioctl(), k.sg()),
            0u);
        ASSERT_EQ(k.requests, std::vector<unsigned long>{HDIO_DRIVE_TASK});
        EXPECT_EQ(k.args[0], (bytes{0xB0, 0xDA, 0x00, 0x00, 0x4F, 0xC2, 0xE0}));
        // The 16-byte header plus eight register bytes; the header's length field therefore reads
        // 8 and not 512.
        EXPECT_EQ(returned, 24u);
        EXPECT_EQ(rd32(out.data()), 8u);
        EXPECT_EQ(out[4], 0); // no driver error
        EXPECT_EQ(registers_value(out.data() + 16), c.value);
        // The register block keeps the task file layout. Its first byte repeats the features that
        // were sent, and byte 22, the command position at 16 + 6, carries the status.
        EXPECT_EQ(out[16], 0xDA); // features as sent
        EXPECT_EQ(out[22], c.registers_back ? 0x50 : 0x00);
    }

    // An answer buffer with room for the header only gets no registers.
    fake_kernel k;
    const bytes in = send_cmd_in(tf_return_status, 0);
    bytes out(16, 0xEE);
    std::uint32_t returned = 0;
    ASSERT_EQ(ata_device_control(3, smart_send_drive_command, in, out, returned, k.ioctl(), k.sg()),
              0u);
    // The call still succeeds, but the header's length field is 0 instead of 8, so a caller can
    // tell that no registers follow.
    EXPECT_EQ(returned, 16u);
    EXPECT_EQ(out, bytes(16, 0));
}

TEST(ata_controls_kind0, device_aborts_and_kernel_refusals) {
    // EIO alone does not decide the outcome. If the drive left its status and error registers, the
    // command reached it and was aborted, which is an answer; without registers the same errno is
    // a failure of the transport. The other errno values map straight to a code.
    struct case_t {
        const char* name;
        bool data;
        int error;
        bool abort_registers; // status 0x51, error 0x04 written back
        std::uint32_t code;
    } cases[] = {
        {"IDENTIFY aborted by the device", true, EIO, true, 0},
        {"RETURN STATUS aborted (SMART disabled)", false, EIO, true, 0},
        {"EIO without registers", true, EIO, false, win_error::io_device},
        {"EIO without registers, no data", false, EIO, false, win_error::io_device},
        {"not root", true, EACCES, false, win_error::access_denied},
        {"not a libata disk (EINVAL)", false, EINVAL, false, win_error::invalid_function},
        {"no HDIO at all (ENOTTY)", true, ENOTTY, false, win_error::invalid_function},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_kernel k;
        k.on_ioctl = [&](unsigned long, std::uint8_t* arg) {
            // Status 0x51 has the error bit set and error register 0x04 is the abort bit. In the
            // other cases the argument stays as it was sent, so its first byte is still the
            // command and must not be read as a status.
            if (c.abort_registers) {
                arg[0] = 0x51;
                arg[1] = 0x04;
            }
            return c.error;
        };
        const bytes in = c.data ? send_cmd_in(tf_identify, 512) : send_cmd_in(tf_return_status, 0);
        bytes out(sizeof(send_cmd_out_params), 0xEE);
        std::uint32_t returned = 0;
        EXPECT_EQ(ata_device_control(3, c.data ? smart_rcv_drive_data : smart_send_drive_command,
                                     in, out, returned, k.ioctl(), k.sg()),
                  c.code);
        if (c.code == 0) {
            // The scan turns this into CheckDriverStatus 0xFF000104.
            EXPECT_EQ(returned, 16u);
            EXPECT_EQ(rd32(out.data()), 0u);
            EXPECT_EQ(out[4], 1);
            EXPECT_EQ(out[5], 0x04);
        } else {
            EXPECT_EQ(returned, 0u);
            // On failure the whole answer buffer keeps its filler, so the return code is the only
            // information the caller gets.
            EXPECT_EQ(out, bytes(sizeof(send_cmd_out_params), 0xEE));
        }
    }
}

TEST(ata_controls_kind0, refuses_writes_and_malformed_requests_without_issuing) {
    // Takes the request by value and returns the shortened copy, which keeps the call usable
    // inside the table below.
    const auto cut = [](bytes b, std::size_t n) {
        b.resize(n);
        return b;
    };
    // Two kinds of refusal are told apart. A command outside the permitted set gives
    // access_denied, and that includes READ LOG, which only reads. A permitted command in the
    // wrong form gives invalid_parameter. The sizes are one byte below the limit: 527 against 528
    // for a sector answer, 15 against 16 for a bare header.
    struct case_t {
        const char* name;
        std::uint32_t code;
        bytes in;
        std::size_t out_size;
        std::uint32_t expected;
    } cases[] = {
        {"SMART WRITE LOG", smart_rcv_drive_data,
         send_cmd_in({0xD6, 1, 0x80, 0x4F, 0xC2, 0xE0, 0xB0, 0}, 512), 528,
         win_error::access_denied},
        {"SMART ENABLE OPERATIONS", smart_send_drive_command,
         send_cmd_in({0xD8, 0, 0, 0x4F, 0xC2, 0xE0, 0xB0, 0}, 0), 528, win_error::access_denied},
        {"SMART EXECUTE OFF-LINE", smart_send_drive_command,
         send_cmd_in({0xD4, 0, 0x02, 0x4F, 0xC2, 0xE0, 0xB0, 0}, 0), 528, win_error::access_denied},
        {"SMART READ LOG (not sent by the scan)", smart_rcv_drive_data,
         send_cmd_in({0xD5, 1, 0x01, 0x4F, 0xC2, 0xE0, 0xB0, 0}, 512), 528,
         win_error::access_denied},
        {"WRITE SECTORS", smart_rcv_drive_data, send_cmd_in({0, 1, 0, 0, 0, 0xE0, 0x30, 0}, 512),
         528, win_error::access_denied},
        {"SECURITY ERASE UNIT", smart_send_drive_command,
         send_cmd_in({0, 0, 0, 0, 0, 0xA0, 0xF4, 0}, 0), 528, win_error::access_denied},
        {"request of 31 bytes", smart_rcv_drive_data, cut(send_cmd_in(tf_identify, 512), 31), 528,
         win_error::invalid_parameter},
        {"answer buffer of 527 bytes", smart_rcv_drive_data, send_cmd_in(tf_identify, 512), 527,
         win_error::invalid_parameter},
        {"answer buffer of 15 bytes", smart_send_drive_command, send_cmd_in(tf_return_status, 0),
         15, win_error::invalid_parameter},
        {"data read with buffer size 0", smart_rcv_drive_data, send_cmd_in(tf_identify, 0), 528,
         win_error::invalid_parameter},
        {"IDENTIFY through the command without data", smart_send_drive_command,
         send_cmd_in(tf_identify, 0), 528, win_error::invalid_parameter},
        {"RETURN STATUS through the data read", smart_rcv_drive_data,
         send_cmd_in(tf_return_status, 512), 528, win_error::invalid_parameter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_kernel k;
        bytes out(c.out_size, 0xEE);
        // Any value but 0 would do; the check below needs to see the control overwrite it.
        std::uint32_t returned = 7;
        EXPECT_EQ(ata_device_control(3, c.code, c.in, out, returned, k.ioctl(), k.sg()),
                  c.expected);
        EXPECT_TRUE(k.untouched());
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(out, bytes(c.out_size, 0xEE));
    }
}

// ---- Kind 1: IOCTL_ATA_PASS_THROUGH ----------------------------------------------------------

TEST(ata_controls_kind1, identify_goes_out_as_ata_pass_through_16_without_ck_cond) {
    const bytes sector = pattern(512, 0x33);
    // Offset 40 puts the data right behind the header and 64 leaves a gap of 24 bytes. The second
    // round fails if the control assumes a fixed position instead of using the offset in the
    // request.
    for (std::uint32_t offset : {40u, 64u}) {
        SCOPED_TRACE(offset);
        fake_kernel k;
        k.on_sg = [&](sg_io_hdr& h, std::size_t) {
            // A translator may report registers through CHECK CONDITION although the command went
            // well. Sense key 1 and ATA status 0x50 mean success here, so the control has to judge
            // by the registers and not by the SCSI status.
            answer(h, sector, scsi_status_check_condition,
                   descriptor_sense(0x01, 0x00, 0x50, 0, 0xA0, 0x01));
            return 0;
        };
        bytes buf =
            ata_pt_request(tf_identify, ata_flags::drdy_required | ata_flags::data_in, 7, offset);
        std::uint32_t returned = 0;
        ASSERT_EQ(in_place(k, ioctl_ata_pass_through, buf, returned, 40), 0u);
        ASSERT_EQ(k.sg_calls.size(), 1u);
        const sg_call& c = k.sg_calls[0];
        EXPECT_EQ(c.cdb, cdb16_identify);
        EXPECT_EQ(c.direction, SG_DXFER_FROM_DEV);
        EXPECT_EQ(c.dxfer_len, 512u);
        // The request gives its time-out in seconds and SG_IO takes milliseconds, so 7 becomes
        // 7000.
        EXPECT_EQ(c.timeout_ms, 7000u);
        EXPECT_EQ(c.flags, 0u);

        // The returned count runs from the start of the buffer and includes any gap: 552 for
        // offset 40 and 576 for offset 64.
        EXPECT_EQ(returned, offset + 512);
        const ata_pass_through_ex h = ata_pt_header(buf);
        EXPECT_EQ(h.length, 40);
        EXPECT_EQ(h.data_transfer_length, 512u);
        // The registers replace the task file that was sent: error in place of features, and
        // status 0x50 where command 0xEC stood.
        EXPECT_EQ(bytes(h.current_task_file, h.current_task_file + 8),
                  (bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0x50, 0x00}));
        EXPECT_EQ(bytes(buf.begin() + offset, buf.end()), sector);
    }
}

// A data-in read is asked without CK_COND (libata of 6.1 kernels aborts it otherwise): GOOD
// with the data is success, the registers reading 0.
TEST(ata_controls_kind1, identify_answered_good_gives_its_data_and_zero_registers) {
    const bytes sector = pattern(512, 0x44);
    fake_kernel k;
    k.on_sg = [&](sg_io_hdr& h, std::size_t) {
        answer(h, sector, scsi_status_good, {});
        return 0;
    };
    bytes buf = ata_pt_request(tf_identify, ata_flags::drdy_required | ata_flags::data_in, 7, 40);
    std::uint32_t returned = 0;
    ASSERT_EQ(in_place(k, ioctl_ata_pass_through, buf, returned, 40), 0u);
    ASSERT_EQ(k.sg_calls.size(), 1u);
    // Bit 0x20 of byte 2 is CK_COND, the request for registers in the sense data.
    EXPECT_EQ(k.sg_calls[0].cdb[2] & 0x20, 0);
    EXPECT_EQ(returned, 40u + 512u);
    EXPECT_EQ(bytes(buf.begin() + 40, buf.end()), sector);
    const ata_pass_through_ex h = ata_pt_header(buf);
    // The request's own task file must not survive. Otherwise its command byte 0xEC would stand
    // where the caller looks for the status.
    EXPECT_EQ(bytes(h.current_task_file, h.current_task_file + 8), bytes(8, 0));
}

TEST(ata_controls_kind1, return_status_registers_are_written_back_into_the_task_file) {
    // The same registers arrive in both sense formats and must give the same value. Descriptor
    // sense spreads the LBA bytes over alternating positions, while fixed sense keeps them side by
    // side, so a mix-up of the two layouts shows in the result.
    struct case_t {
        const char* name;
        bytes sense;
        std::uint32_t value;
    } cases[] = {
        {"healthy, descriptor sense", descriptor_sense(0x01, 0, 0x50, 0xC24F00), 0xC24F00},
        {"exceeded, descriptor sense", descriptor_sense(0x01, 0, 0x50, 0x2CF400), 0x2CF400},
        {"healthy, fixed sense", fixed_sense(0, 0x50, 0xC24F00), 0xC24F00},
        {"exceeded, fixed sense", fixed_sense(0, 0x50, 0x2CF400), 0x2CF400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_kernel k;
        k.on_sg = [&](sg_io_hdr& h, std::size_t) {
            answer(h, {}, scsi_status_check_condition, c.sense);
            return 0;
        };
        bytes buf = ata_pt_request(tf_return_status, ata_flags::drdy_required, 5);
        std::uint32_t returned = 0;
        ASSERT_EQ(in_place(k, ioctl_ata_pass_through, buf, returned, 40), 0u);
        ASSERT_EQ(k.sg_calls.size(), 1u);
        EXPECT_EQ(k.sg_calls[0].cdb, cdb16_return_status);
        EXPECT_EQ(k.sg_calls[0].direction, SG_DXFER_NONE);
        EXPECT_EQ(k.sg_calls[0].dxfer_len, 0u);
        EXPECT_EQ(k.sg_calls[0].timeout_ms, 5000u);
        // Without data the answer ends with the 40-byte header, even though the buffer is 552
        // bytes long.
        EXPECT_EQ(returned, 40u);
        const ata_pass_through_ex h = ata_pt_header(buf);
        EXPECT_EQ(registers_value(h.current_task_file), c.value);
        EXPECT_EQ(h.current_task_file[6], 0x50);
        EXPECT_EQ(h.data_transfer_length, 0u);
    }
}

TEST(ata_controls_kind1, a_48_bit_request_gets_the_upper_registers_in_the_previous_task_file) {
    fake_kernel k;
    k.on_sg = [&](sg_io_hdr& h, std::size_t) {
        // The upper half is passed separately: count 0x12 and LBA bytes 0x563412. In the previous
        // task file this has to become 0x12 for the count and 0x12, 0x34, 0x56 for LBA low, mid
        // and high, while the current task file still shows the healthy key.
        answer(h, {}, scsi_status_check_condition,
               descriptor_sense(0x01, 0, 0x50, 0xC24F00, 0xE0, 0x00, true, 0x12, 0x563412));
        return 0;
    };
    bytes buf = ata_pt_request(tf_return_status, ata_flags::command_48bit, 5, 40, 0,
                               {0, 0, 0, 0, 0, 0, 0, 0});
    std::uint32_t returned = 0;
    ASSERT_EQ(in_place(k, ioctl_ata_pass_through, buf, returned, 40), 0u);
    ASSERT_EQ(k.sg_calls.size(), 1u);
    // Protocol byte 0x06 for a command without data, plus bit 0, which marks a 48-bit command.
    EXPECT_EQ(k.sg_calls[0].cdb[1], 0x07); // non-data, EXTEND
    const ata_pass_through_ex h = ata_pt_header(buf);
    EXPECT_EQ(registers_value(h.current_task_file), 0xC24F00u);
    EXPECT_EQ(bytes(h.previous_task_file, h.previous_task_file + 8),
              (bytes{0x00, 0x12, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00}));
}

TEST(ata_controls_kind1, bridge_and_kernel_failures) {
    // A command can fail at three levels, and a row sets the one it is about: the errno of the
    // ioctl, the host status of the adapter, or the SCSI status with its sense. The garbage sense
    // starts with 0x00, which is neither the fixed (0x70) nor the descriptor (0x72) format, so no
    // registers may be taken from it.
    struct case_t {
        const char* name;
        bool data;
        int error;           // the ioctl's errno
        std::uint16_t host;  // DID_*
        std::uint8_t status; // SCSI status
        bytes sense;
        std::uint32_t code;
    } cases[] = {
        {"bridge refuses ATA PASS-THROUGH", false, 0, 0, 2, illegal_request_sense,
         win_error::invalid_function},
        {"bridge answers garbage sense", true, 0, 0, 2, pattern(18, 0x00), win_error::io_device},
        {"CHECK CONDITION without sense", false, 0, 0, 2, {}, win_error::io_device},
        {"BUSY", true, 0, 0, 0x08, {}, win_error::busy},
        {"no SG_IO (ENOTTY)", true, ENOTTY, 0, 0, {}, win_error::invalid_function},
        {"no SG_IO (EINVAL)", false, EINVAL, 0, 0, {}, win_error::invalid_function},
        {"not root", false, EACCES, 0, 0, {}, win_error::access_denied},
        {"ran out of time", true, 0, 0x03, 0, {}, win_error::sem_timeout},
        {"host error", false, 0, 0x07, 0, {}, win_error::io_device},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_kernel k;
        k.on_sg = [&](sg_io_hdr& h, std::size_t) {
            // When the ioctl itself fails, the kernel has filled in nothing, so the header is left
            // alone and the control must go by the errno.
            if (c.error)
                return c.error;
            answer(h, {}, c.status, c.sense);
            h.host_status = c.host;
            return 0;
        };
        bytes buf = c.data ? ata_pt_request(tf_identify, ata_flags::data_in, 5)
                           : ata_pt_request(tf_return_status, 0, 5);
        const bytes before = buf;
        std::uint32_t returned = 0;
        EXPECT_EQ(in_place(k, ioctl_ata_pass_through, buf, returned, 40), c.code);
        EXPECT_EQ(returned, 0u);
        // The request shares its buffer with the answer. After a failure the header, task file
        // included, must read exactly as the caller wrote it.
        EXPECT_EQ(buf, before);
    }
}

TEST(ata_controls_kind1, device_errors_and_missing_registers_are_reported_in_the_task_file) {
    {
        SCOPED_TRACE("IDENTIFY aborted: status and error come back, no data");
        fake_kernel k;
        k.on_sg = [&](sg_io_hdr& h, std::size_t) {
            // The fake hands over a full sector together with the abort. The control has to drop
            // it: the length becomes 0 and the caller's data area keeps its filler, so stale bytes
            // cannot pass for identify data.
            answer(h, pattern(512, 1), scsi_status_check_condition,
                   descriptor_sense(0x0B, 0x04, 0x51, 0, 0xA0));
            return 0;
        };
        bytes buf = ata_pt_request(tf_identify, ata_flags::data_in, 5);
        std::uint32_t returned = 0;
        ASSERT_EQ(in_place(k, ioctl_ata_pass_through, buf, returned, 40), 0u);
        const ata_pass_through_ex h = ata_pt_header(buf);
        EXPECT_EQ(h.current_task_file[6], 0x51); // the scan: "AtaPassThrough" 0x51
        EXPECT_EQ(h.current_task_file[0], 0x04);
        EXPECT_EQ(h.data_transfer_length, 0u);
        EXPECT_EQ(returned, 40u);
        EXPECT_EQ(bytes(buf.begin() + 40, buf.end()), bytes(512, 0xEE));
    }
    {
        SCOPED_TRACE("a translator that ignores CK_COND: RETURN STATUS is not taken for healthy");
        fake_kernel k; // GOOD, no sense
        bytes buf = ata_pt_request(tf_return_status, 0, 5);
        std::uint32_t returned = 0;
        ASSERT_EQ(in_place(k, ioctl_ata_pass_through, buf, returned, 40), 0u);
        const ata_pass_through_ex h = ata_pt_header(buf);
        // The call succeeds and the value is 0, neither 0xC24F00 nor 0x2CF400. A caller therefore
        // has to compare the registers and cannot take the return code as a verdict on the disk's
        // health.
        EXPECT_EQ(registers_value(h.current_task_file), 0u);
        EXPECT_EQ(returned, 40u);
    }
    {
        SCOPED_TRACE("a short transfer is reported as such");
        fake_kernel k;
        k.on_sg = [&](sg_io_hdr& h, std::size_t) {
            // The transfer length is worked out from the residual: 512 requested less 412 left
            // over is 100, and with the 40-byte header the returned count is 140.
            answer(h, pattern(100, 5));
            return 0;
        };
        bytes buf = ata_pt_request(tf_identify, ata_flags::data_in, 5);
        std::uint32_t returned = 0;
        ASSERT_EQ(in_place(k, ioctl_ata_pass_through, buf, returned, 40), 0u);
        EXPECT_EQ(ata_pt_header(buf).data_transfer_length, 100u);
        EXPECT_EQ(returned, 140u); // the scan: "CheckResponseSize" 140
    }
}

TEST(ata_controls_kind1, refuses_writes_and_malformed_requests_without_issuing) {
    const auto with = [](bytes b, std::size_t at, std::uint8_t v) {
        b[at] = v;
        return b;
    };
    // The limits are tested close to the edge. Data of 513 bytes from offset 40 ends at 553 in a
    // buffer of 552, offset 20 would overlap the 40-byte header, and a 39-byte request cuts the
    // header itself. In the length field case, byte 0 is the low byte of the 16-bit length.
    struct case_t {
        const char* name;
        bytes buf;
        std::size_t in_size;
        std::uint32_t expected;
    } cases[] = {
        {"data-out flag", ata_pt_request(tf_identify, ata_flags::data_in | ata_flags::data_out, 5),
         40, win_error::access_denied},
        {"WRITE DMA", ata_pt_request({0, 1, 0, 0, 0, 0xE0, 0xCA, 0}, ata_flags::data_in, 5), 40,
         win_error::access_denied},
        {"SMART ENABLE OPERATIONS", ata_pt_request({0xD8, 0, 0, 0x4F, 0xC2, 0xE0, 0xB0, 0}, 0, 5),
         40, win_error::access_denied},
        {"DOWNLOAD MICROCODE", ata_pt_request({0x07, 1, 0, 0, 0, 0xE0, 0x92, 0}, 0, 5), 40,
         win_error::access_denied},
        {"IDENTIFY without the data-in flag", ata_pt_request(tf_identify, 0, 5), 40,
         win_error::invalid_parameter},
        {"IDENTIFY into 256 bytes", ata_pt_request(tf_identify, ata_flags::data_in, 5, 40, 256), 40,
         win_error::invalid_parameter},
        {"data area past the buffer", ata_pt_request(tf_identify, ata_flags::data_in, 5, 40, 513),
         40, win_error::invalid_parameter},
        {"data offset inside the header", ata_pt_request(tf_identify, ata_flags::data_in, 5, 20),
         40, win_error::invalid_parameter},
        {"length field not 40", with(ata_pt_request(tf_identify, ata_flags::data_in, 5), 0, 36), 40,
         win_error::invalid_parameter},
        {"request of 39 bytes", ata_pt_request(tf_identify, ata_flags::data_in, 5), 39,
         win_error::invalid_parameter},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_kernel k;
        // The copy is needed because the control gets c.buf for its answer as well and could
        // change it.
        const bytes before = c.buf;
        std::uint32_t returned = 0;
        EXPECT_EQ(in_place(k, ioctl_ata_pass_through, c.buf, returned, c.in_size), c.expected);
        EXPECT_TRUE(k.untouched());
        EXPECT_EQ(c.buf, before);
    }
}

// ---- Kinds 2 and 3: IOCTL_SCSI_PASS_THROUGH(_DIRECT) -----------------------------------------

TEST(ata_controls_scsi, the_scans_identify_block_goes_out_unchanged) {
    const bytes sector = pattern(512, 0x55);
    // Both forms use the same request layout here. They differ in where the kernel puts the data
    // and in how many bytes are reported as returned.
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct" : "buffered");
        fake_kernel k;
        k.on_sg = [&](sg_io_hdr& h, std::size_t) {
            answer(h, sector);
            return 0;
        };
        bytes buf = scsi_request(cdb12_identify, scsi_data_direction::in, 512, 9);
        std::uint32_t returned = 0;
        ASSERT_EQ(in_place(k, direct ? ioctl_scsi_pass_through_direct : ioctl_scsi_pass_through,
                           buf, returned, 44),
                  0u);
        ASSERT_EQ(k.sg_calls.size(), 1u);
        const sg_call& c = k.sg_calls[0];
        EXPECT_EQ(c.cdb, cdb12_identify);
        EXPECT_EQ(c.direction, SG_DXFER_FROM_DEV);
        EXPECT_EQ(c.dxfer_len, 512u);
        EXPECT_EQ(c.timeout_ms, 9000u);
        EXPECT_EQ(c.flags, direct ? unsigned(SG_FLAG_DIRECT_IO) : 0u);
        if (direct) {
            EXPECT_EQ(c.dxferp, buf.data() + 112); // straight into the caller's data area
        }
        const scsi_pass_through h = scsi_header(buf);
        EXPECT_EQ(h.scsi_status, 0);
        EXPECT_EQ(h.data_transfer_length, 512u);
        // The request offered room for sense. The answer sets the length to what was really
        // written, and that is nothing for a command that ended GOOD.
        EXPECT_EQ(h.sense_info_length, 0);
        EXPECT_EQ(bytes(buf.begin() + 112, buf.end()), sector);
        // The buffered form counts up to the end of the data, 112 + 512 = 624. The direct form
        // counts only the 44-byte header, although the sector is in the same buffer in this test.
        EXPECT_EQ(returned, direct ? 44u : 624u);
    }
}

TEST(ata_controls_scsi, the_inquiry_probe_answers_in_a_buffer_of_its_data_length) {
    // As the probes send it: a 44-byte request answered in place into 112 + 36 bytes.
    const bytes inquiry = pattern(36, 0x70);
    fake_kernel k;
    k.on_sg = [&](sg_io_hdr& h, std::size_t) {
        answer(h, inquiry);
        return 0;
    };
    bytes buf = scsi_request({0x12, 0, 0, 0, 36, 0}, scsi_data_direction::in, 36, 30);
    ASSERT_EQ(buf.size(), 148u);
    std::uint32_t returned = 0;
    ASSERT_EQ(in_place(k, ioctl_scsi_pass_through, buf, returned, 44), 0u);
    ASSERT_EQ(k.sg_calls.size(), 1u);
    EXPECT_EQ(k.sg_calls[0].timeout_ms, 30000u);
    EXPECT_EQ(k.sg_calls[0].dxfer_len, 36u);
    // The header, sense area and data together, 112 + 36, which is the whole buffer.
    EXPECT_EQ(returned, 148u);
    EXPECT_EQ(scsi_header(buf).data_transfer_length, 36u);
    EXPECT_EQ(bytes(buf.begin() + 112, buf.end()), inquiry);
}

TEST(ata_controls_scsi, check_condition_sense_is_copied_to_the_sense_area) {
    // The number of copied bytes is the smaller of what the device sent and what the request
    // allows: 18 of 18, 32 of 32, and 8 of 18 in the last case.
    struct case_t {
        const char* name;
        bytes cdb;
        std::uint32_t length;
        std::uint8_t sense_room;
        bytes sense;
        std::size_t copied;
    } cases[] = {
        {"bridge refuses ATA PASS-THROUGH", cdb12_identify, 512, 64, illegal_request_sense, 18},
        {"bridge answers garbage, passed on as given", cdb12_return_status, 0, 64,
         pattern(32, 0x90), 32},
        {"sense cut to the request's sense length",
         {0x1A, 0, 0x3F, 0, 192, 0},
         192,
         8,
         illegal_request_sense,
         8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_kernel k;
        k.on_sg = [&](sg_io_hdr& h, std::size_t) {
            answer(h, {}, scsi_status_check_condition, c.sense);
            return 0;
        };
        bytes buf = scsi_request(c.cdb, scsi_data_direction::in, c.length, 30);
        // Changes the sense length inside the finished request. The field is a single byte, so it
        // can be written in place without rebuilding the header.
        buf[offsetof(scsi_pass_through, sense_info_length)] = c.sense_room;
        std::uint32_t returned = 0;
        // A CHECK CONDITION counts as success for this transport: the command was delivered, and
        // its outcome is in scsi_status. The sense is handed over without being interpreted, so
        // even garbage comes through here, while the ATA transport answers garbage with io_device.
        ASSERT_EQ(in_place(k, ioctl_scsi_pass_through, buf, returned, 44), 0u);
        const scsi_pass_through h = scsi_header(buf);
        EXPECT_EQ(h.scsi_status, 2); // the scan: "CheckScsiStatus" 2
        EXPECT_EQ(h.sense_info_length, c.copied);
        EXPECT_EQ(h.data_transfer_length, 0u);
        EXPECT_EQ(bytes(buf.begin() + 48, buf.begin() + 48 + c.copied),
                  bytes(c.sense.begin(), c.sense.begin() + c.copied));
        // Without data the answer ends after the sense, which starts at 48: 18 bytes give 66, 32
        // give 80 and 8 give 56.
        EXPECT_EQ(returned, 48 + c.copied);
    }
}

TEST(ata_controls_scsi, the_allowed_reads_go_out) {
    const bytes cdbs[] = {
        {0x12, 0x01, 0x80, 0, 255, 0},                           // INQUIRY, VPD page
        {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 192, 0},                  // MODE SENSE(10)
        {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},                       // READ CAPACITY(10)
        {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, // READ CAPACITY(16)
        {0x4D, 0, 0x42, 0, 0, 0, 0, 0, 192, 0},                  // LOG SENSE
        cdb16_read_data,                                         // ATA PT(16) READ DATA
        {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0xA0, 0xA1, 0, 0},     // IDENTIFY PACKET DEVICE
    };
    for (const bytes& cdb : cdbs) {
        SCOPED_TRACE(testing::PrintToString(cdb));
        // A fresh fake per command, without a handler: it reports success with no data, since this
        // loop checks only that the block passes the filter and arrives unchanged.
        fake_kernel k;
        bytes buf = scsi_request(cdb, scsi_data_direction::in, 512, 30);
        std::uint32_t returned = 0;
        EXPECT_EQ(in_place(k, ioctl_scsi_pass_through, buf, returned, 44), 0u);
        ASSERT_EQ(k.sg_calls.size(), 1u);
        EXPECT_EQ(k.sg_calls[0].cdb, cdb);
    }
    fake_kernel k;
    // The direction says data-out but the length is 0, so nothing can be written to the disk. Such
    // a request is let through and goes to the kernel as a command without data; with a length of
    // 36 the same direction is refused in the next test.
    bytes buf = scsi_request(cdb12_return_status, scsi_data_direction::out, 0, 30);
    std::uint32_t returned = 0;
    EXPECT_EQ(in_place(k, ioctl_scsi_pass_through, buf, returned, 44), 0u);
    ASSERT_EQ(k.sg_calls.size(), 1u);
    EXPECT_EQ(k.sg_calls[0].direction, SG_DXFER_NONE);
}

TEST(ata_controls_scsi, refused_and_malformed_requests_never_reach_the_kernel) {
    const auto with = [](bytes b, std::size_t at, std::uint8_t v) {
        b[at] = v;
        return b;
    };
    const auto in = scsi_data_direction::in;
    // Refusals look past the operation code. For ATA pass-through the protocol, the direction bit
    // and the inner ATA command count as well: byte 1 set to 0x0A makes IDENTIFY a data-out
    // command, and 0x06 in byte 2 clears the direction bit 0x08. Malformed cases patch header
    // fields by offset: a data length of 37 from 112 ends at 149 in a buffer of 148, and a sense
    // area at 100 has only 12 bytes left.
    struct case_t {
        const char* name;
        bytes buf;
        std::size_t in_size;
        std::uint32_t expected;
    } cases[] = {
        {"WRITE(6)", scsi_request({0x0A, 0, 0, 0, 1, 0}, in, 512, 30), 44,
         win_error::access_denied},
        {"WRITE(10)", scsi_request({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, in, 512, 30), 44,
         win_error::access_denied},
        {"WRITE(16)",
         scsi_request(bytes{0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, in, 512, 30), 44,
         win_error::access_denied},
        {"FORMAT UNIT", scsi_request({0x04, 0, 0, 0, 0, 0}, in, 0, 30), 44,
         win_error::access_denied},
        {"MODE SELECT(6)", scsi_request({0x15, 0x11, 0, 0, 24, 0}, in, 24, 30), 44,
         win_error::access_denied},
        {"SYNCHRONIZE CACHE", scsi_request({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, in, 0, 30), 44,
         win_error::access_denied},
        {"UNMAP", scsi_request({0x42, 0, 0, 0, 0, 0, 0, 0, 24, 0}, in, 24, 30), 44,
         win_error::access_denied},
        {"LOG SENSE saving parameters",
         scsi_request({0x4D, 1, 0x42, 0, 0, 0, 0, 0, 192, 0}, in, 192, 30), 44,
         win_error::access_denied},
        {"SERVICE ACTION IN other than READ CAPACITY(16)",
         scsi_request({0x9E, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, in, 32, 30), 44,
         win_error::access_denied},
        {"ATA PT(12) WRITE SECTORS, PIO out",
         scsi_request({0xA1, 0x0A, 0x06, 0, 1, 0, 0, 0, 0xE0, 0x30, 0, 0}, in, 512, 30), 44,
         win_error::access_denied},
        {"ATA PT(16) SMART WRITE LOG, PIO out",
         scsi_request({0x85, 0x0A, 0x06, 0, 0xD6, 0, 1, 0, 0x80, 0, 0x4F, 0, 0xC2, 0xE0, 0xB0, 0},
                      in, 512, 30),
         44, win_error::access_denied},
        {"ATA PT(12) IDENTIFY with a PIO data-out protocol",
         scsi_request(with(cdb12_identify, 1, 0x0A), in, 512, 30), 44, win_error::access_denied},
        {"ATA PT(12) IDENTIFY with T_DIR to the device",
         scsi_request(with(cdb12_identify, 2, 0x06), in, 512, 30), 44, win_error::access_denied},
        {"ATA PT(16) hard reset", scsi_request(with(cdb16_identify, 1, 0x00), in, 512, 30), 44,
         win_error::access_denied},
        {"ATA PT(12) SMART ENABLE OPERATIONS",
         scsi_request(with(cdb12_return_status, 3, 0xD8), in, 0, 30), 44, win_error::access_denied},
        {"INQUIRY with data to the device",
         scsi_request({0x12, 0, 0, 0, 36, 0}, scsi_data_direction::out, 36, 30), 44,
         win_error::access_denied},
        {"INQUIRY with data of unspecified direction",
         scsi_request({0x12, 0, 0, 0, 36, 0}, scsi_data_direction::unspecified, 36, 30), 44,
         win_error::access_denied},
        {"command block of 7 bytes", scsi_request({0x12, 0, 0, 0, 36, 0, 0}, in, 36, 30), 44,
         win_error::invalid_parameter},
        {"INQUIRY in a 10-byte block", scsi_request({0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0}, in, 36, 30),
         44, win_error::invalid_parameter},
        {"request of 43 bytes", scsi_request({0x12, 0, 0, 0, 36, 0}, in, 36, 30), 43,
         win_error::invalid_parameter},
        {"length field not 44", with(scsi_request({0x12, 0, 0, 0, 36, 0}, in, 36, 30), 0, 48), 44,
         win_error::invalid_parameter},
        {"direction 3", scsi_request({0x12, 0, 0, 0, 36, 0}, 3, 36, 30), 44,
         win_error::invalid_parameter},
        {"sense area past the answer buffer",
         with(scsi_request({0x12, 0, 0, 0, 36, 0}, in, 0, 30), 24, 100), 44,
         win_error::invalid_parameter},
        {"data area past the answer buffer",
         with(scsi_request({0x12, 0, 0, 0, 36, 0}, in, 36, 30), 12, 37), 44,
         win_error::invalid_parameter},
        {"ATA PT IDENTIFY into 256 bytes", scsi_request(cdb12_identify, in, 256, 30), 44,
         win_error::invalid_parameter},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint32_t code : {ioctl_scsi_pass_through, ioctl_scsi_pass_through_direct}) {
            fake_kernel k;
            // Each control gets its own copy, so the second round starts from the same request
            // whatever the first one did to its buffer.
            bytes buf = c.buf;
            std::uint32_t returned = 0;
            EXPECT_EQ(in_place(k, code, buf, returned, c.in_size), c.expected);
            EXPECT_TRUE(k.untouched());
            EXPECT_EQ(buf, c.buf);
        }
    }
}

TEST(ata_controls_scsi, transport_failures_answer_a_code_and_nothing_else) {
    struct case_t {
        const char* name;
        int error;
        std::uint16_t host;
        std::uint32_t code;
    } cases[] = {
        {"no SG_IO on the node", ENOTTY, 0, win_error::invalid_function},
        {"not root", EPERM, 0, win_error::access_denied},
        {"ran out of time", 0, 0x03, win_error::sem_timeout},
        {"device gone", 0, 0x01, win_error::io_device},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_kernel k;
        k.on_sg = [&](sg_io_hdr& h, std::size_t) {
            // The fake sets only the host status and leaves the SCSI status alone. The time-out
            // case therefore shows that the control looks at the host status, since nothing else
            // in the header speaks of a failure.
            h.host_status = c.host;
            return c.error;
        };
        bytes buf = scsi_request({0x12, 0, 0, 0, 36, 0}, scsi_data_direction::in, 36, 30);
        const bytes before = buf;
        std::uint32_t returned = 0;
        EXPECT_EQ(in_place(k, ioctl_scsi_pass_through, buf, returned, 44), c.code);
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(buf, before);
    }
}

// ---- IOCTL_STORAGE_PREDICT_FAILURE -----------------------------------------------------------

TEST(ata_controls_predict, status_and_attribute_page_through_ata_pass_through) {
    const bytes page = pattern(512, 0x21);
    for (bool exceeded : {false, true}) {
        SCOPED_TRACE(exceeded ? "threshold exceeded" : "healthy");
        fake_kernel k;
        // The control issues two commands and the call number tells them apart: call 0 asks for
        // the health status and call 1 for the attribute page. Only the registers of the first
        // decide the prediction flag; the second reply carries the healthy key in both rounds.
        k.on_sg = [&](sg_io_hdr& h, std::size_t call) {
            if (call == 0)
                answer(h, {}, scsi_status_check_condition,
                       descriptor_sense(0x01, 0, 0x50, exceeded ? 0x2CF400 : 0xC24F00));
            else
                answer(h, page, scsi_status_check_condition,
                       descriptor_sense(0x01, 0, 0x50, 0xC24F00));
            return 0;
        };
        bytes out(520, 0xEE);
        std::uint32_t returned = 0;
        ASSERT_EQ(ata_device_control(3, ioctl_storage_predict_failure, {}, out, returned, k.ioctl(),
                                     k.sg()),
                  0u);
        ASSERT_EQ(k.sg_calls.size(), 2u);
        EXPECT_EQ(k.sg_calls[0].cdb, cdb16_return_status);
        EXPECT_EQ(k.sg_calls[0].direction, SG_DXFER_NONE);
        EXPECT_EQ(k.sg_calls[0].timeout_ms, predict_failure_timeout_seconds * 1000);
        EXPECT_EQ(k.sg_calls[1].cdb, cdb16_read_data);
        EXPECT_EQ(k.sg_calls[1].direction, SG_DXFER_FROM_DEV);
        EXPECT_EQ(k.sg_calls[1].dxfer_len, 512u);
        // A 32-bit flag followed by 512 vendor bytes. The buffer is 4 bytes longer, so that a
        // write past the answer would show in the last check.
        EXPECT_EQ(returned, 516u);
        EXPECT_EQ(rd32(out.data()), exceeded ? 1u : 0u);
        EXPECT_EQ(bytes(out.begin() + 4, out.begin() + 516), page);
        EXPECT_EQ(bytes(out.begin() + 516, out.end()), bytes(4, 0xEE));
    }
}

TEST(ata_controls_predict, a_disk_that_does_not_answer_smart_status_has_no_prediction) {
    // The prediction needs one of the two known register values. 0x123400 is neither, so it is an
    // error and not a guess. The aborted command carries the healthy key 0xC24F00 in its sense,
    // but status 0x51 overrides it. GOOD without registers, which the ATA transport reports as
    // success with zeros, is refused here.
    struct case_t {
        const char* name;
        int error;
        std::uint16_t host;
        std::uint8_t status;
        bytes sense;
        std::uint32_t code;
    } cases[] = {
        {"no SG_IO (a loop or virtio disk)", ENOTTY, 0, 0, {}, win_error::invalid_function},
        {"SCSI disk without ATA PASS-THROUGH", 0, 0, 2, illegal_request_sense,
         win_error::invalid_function},
        {"translator without CK_COND registers", 0, 0, 0, {}, win_error::invalid_function},
        {"SMART disabled: the command is aborted", 0, 0, 2,
         descriptor_sense(0x0B, 0x04, 0x51, 0xC24F00), win_error::invalid_function},
        {"undefined status registers", 0, 0, 2, descriptor_sense(0x01, 0, 0x50, 0x123400),
         win_error::io_device},
        {"bridge answers garbage", 0, 0, 2, pattern(24, 0), win_error::io_device},
        {"ran out of time", 0, 0x03, 0, {}, win_error::sem_timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_kernel k;
        k.on_sg = [&](sg_io_hdr& h, std::size_t) {
            if (c.error)
                return c.error;
            answer(h, {}, c.status, c.sense);
            h.host_status = c.host;
            return 0;
        };
        bytes out(516, 0xEE);
        std::uint32_t returned = 0;
        EXPECT_EQ(ata_device_control(3, ioctl_storage_predict_failure, {}, out, returned, k.ioctl(),
                                     k.sg()),
                  c.code);
        EXPECT_EQ(k.sg_calls.size(), 1u); // the page is not read
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(out, bytes(516, 0xEE));
    }

    {
        SCOPED_TRACE("attribute page unreadable: the flag stands, the vendor bytes are zero");
        fake_kernel k;
        k.on_sg = [&](sg_io_hdr& h, std::size_t call) {
            // The threshold is exceeded in the first reply and the second one is an abort that
            // still delivers data. The flag has to stay 1, the delivered bytes have to be dropped,
            // and the count remains 516, with zeros for the page.
            if (call == 0)
                answer(h, {}, scsi_status_check_condition,
                       descriptor_sense(0x01, 0, 0x50, 0x2CF400));
            else
                answer(h, pattern(512, 3), scsi_status_check_condition,
                       descriptor_sense(0x0B, 0x04, 0x51, 0));
            return 0;
        };
        bytes out(516, 0xEE);
        std::uint32_t returned = 0;
        ASSERT_EQ(ata_device_control(3, ioctl_storage_predict_failure, {}, out, returned, k.ioctl(),
                                     k.sg()),
                  0u);
        EXPECT_EQ(returned, 516u);
        EXPECT_EQ(rd32(out.data()), 1u);
        EXPECT_EQ(bytes(out.begin() + 4, out.end()), bytes(512, 0));
    }
    {
        SCOPED_TRACE("answer buffer of 515 bytes");
        fake_kernel k;
        // One byte less than the 4 + 512 the answer needs. The size is checked before the first
        // command goes out.
        bytes out(515, 0xEE);
        std::uint32_t returned = 0;
        EXPECT_EQ(ata_device_control(3, ioctl_storage_predict_failure, {}, out, returned, k.ioctl(),
                                     k.sg()),
                  win_error::invalid_parameter);
        EXPECT_TRUE(k.untouched());
    }
}

// ---- A real device ---------------------------------------------------------------------------

TEST(ata_controls_loop, a_loop_device_refuses_every_transport_with_a_code) {
    // The order of declaration matters. Objects are destroyed in reverse, so the descriptor is
    // closed first, then the loop disk goes, and the directory passed to it goes last.
    test::scratch_dir dir;
    std::string why;
    auto disk = test::loop_disk::make(dir.path(), 1 << 20, "", why);
    // Where a loop device cannot be set up, the test is skipped with the reason in why, so that
    // such a machine does not report a failure of the controls.
    if (!disk)
        GTEST_SKIP() << why;
    const int fd = ::open(disk->node().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << disk->node();
    // Closes the descriptor however the test body ends. It is created after the check above, so it
    // holds a valid descriptor.
    struct fd_closer {
        int fd;
        ~fd_closer() { ::close(fd); }
    } closer{fd};

    // The requests are well formed and use permitted commands. A refusal by the control's own
    // checks would give access_denied or invalid_parameter, so invalid_function shows that the
    // answer comes from the node.
    struct case_t {
        const char* name;
        std::uint32_t code;
        bytes buf;
        std::size_t in_size;
    } cases[] = {
        {"SMART_GET_VERSION", smart_get_version, bytes(24), 0},
        {"SMART_RCV_DRIVE_DATA", smart_rcv_drive_data, send_cmd_in(tf_identify, 512), 33},
        {"SMART_SEND_DRIVE_COMMAND", smart_send_drive_command, send_cmd_in(tf_return_status, 0),
         33},
        {"IOCTL_ATA_PASS_THROUGH", ioctl_ata_pass_through,
         ata_pt_request(tf_identify, ata_flags::data_in, 5), 40},
        {"IOCTL_SCSI_PASS_THROUGH", ioctl_scsi_pass_through,
         scsi_request({0x12, 0, 0, 0, 36, 0}, scsi_data_direction::in, 36, 5), 44},
        {"IOCTL_SCSI_PASS_THROUGH_DIRECT", ioctl_scsi_pass_through_direct,
         scsi_request(cdb12_identify, scsi_data_direction::in, 512, 5), 44},
        {"IOCTL_STORAGE_PREDICT_FAILURE", ioctl_storage_predict_failure, bytes(516), 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These two controls answer with a header and a sector, which is more than the request
        // holds. Growing may move the vector's storage, so the input view is built afterwards,
        // from the new address and with the old request length.
        if (c.code == smart_rcv_drive_data || c.code == smart_send_drive_command)
            c.buf.resize(sizeof(send_cmd_out_params)); // the request stays at the start
        std::uint32_t returned = 99;
        // No ioctl or SG_IO function is passed, unlike in the tests above, so the call goes to the
        // real descriptor instead of a fake.
        const std::uint32_t e = ata_device_control(
            fd, c.code, std::span<const std::uint8_t>(c.buf.data(), c.in_size), c.buf, returned);
        EXPECT_EQ(e, win_error::invalid_function);
        EXPECT_EQ(returned, 0u);
    }
}

} // namespace
} // namespace qv
