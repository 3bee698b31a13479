// The miniport control on Linux without a device: the NVMe admin command and the CISS
// pass-through command the kernel receives (through an injected ioctl), the answer bytes the
// scan reads back, the failure codes, and the refusal of every command that is not one of the
// scan's reads. Requests are built as the scan builds them (platform/ioctl_miniport.h), in one
// buffer that receives the answer in place. An NVMe controller on this machine, if any, is
// asked for its Identify data read-only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/cciss_ioctl.h>
#include <linux/nvme_ioctl.h>
#include <unistd.h>

#include "platform/ioctl_miniport.h"
#include "platform/linux/miniport_controls.h"
#include "platform/system_error.h"
#include "tests/test_support.h"

namespace qv {
namespace {

using bytes = std::vector<std::uint8_t>;
using kind = miniport_target_kind;

// Any number will do, because the fake only records the descriptor and never uses it. The tests
// compare it with what the fake received to show that it is passed on unchanged.
constexpr int some_fd = 7;

// Copies the four bytes instead of casting a pointer, so `off` need not be aligned. The value is
// in host byte order. Nothing checks the range: `off` + 4 must lie within `b`.
std::uint32_t rd32(const bytes& b, std::size_t off) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

// The completion entry is four dwords, and the tests read two of them: dword 0 carries the
// command's result, and dword 3, 12 bytes further on, carries the phase tag in bit 16 and the
// status from bit 17 up.
constexpr std::size_t completion_dw0 = offsetof(nvme_passthrough_header, completion);
constexpr std::size_t completion_dw3 = offsetof(nvme_passthrough_header, completion) + 12;

// An NVMe pass-through request laid out as the scan sends it.
bytes nvme_request(std::uint32_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                   std::uint32_t size, std::uint32_t timeout = 30) {
    // `size` counts header and data together and must be at least the header's 152 bytes, since
    // the whole header is copied in below and the data length is found by subtraction. 664 leaves
    // 512 data bytes, 4248 leaves 4096.
    bytes b(size, 0);
    nvme_passthrough_header h{};
    fill_srb_io_control(h.srb, nvme_mini_signature, timeout, nvme_passthrough_control_code, size);
    // Dword 0 holds the opcode in its low byte. Only dwords 0, 1 and 10 are set; the rest stay
    // zero, and the refusal cases below rely on that when they change a single dword.
    h.command[0] = opcode;
    h.command[1] = nsid;
    h.command[10] = cdw10;
    h.direction = nvme_direction_from_device;
    h.data_buffer_length = size - static_cast<std::uint32_t>(nvme_passthrough_data_offset);
    h.return_buffer_length = size;
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}
// A valid Identify Controller request of 4248 bytes: the 152-byte header and room for the 4096
// bytes Identify returns. Tests of bad requests start from this one and change one thing.
bytes identify_request(std::uint32_t timeout = 30) {
    return nvme_request(nvme_opcode_identify, 0, nvme_identify_cns_controller,
                        nvme_identify_request_size, timeout);
}
// A valid health log request of 664 bytes, 152 of header and 512 of log. Dword 10 is 0x007F0002:
// the low byte selects log 2, and 0x7F is a zero-based dword count, so 128 dwords or 512 bytes.
bytes smart_request(std::uint32_t timeout = 30) {
    return nvme_request(nvme_opcode_get_log_page, nvme_smart_log_nsid, nvme_smart_log_cdw10,
                        nvme_smart_request_size, timeout);
}

// A CISS request carrying `cdb` (10 bytes), laid out as the scan sends it.
bytes ciss_request(const bytes& cdb, std::uint32_t size, std::uint32_t timeout = 30) {
    // As with the NVMe builder, `size` covers header and answer and must be no smaller than the
    // header, which takes 148 bytes here.
    bytes b(size, 0);
    ciss_request_header h{};
    fill_srb_io_control(h.srb, ciss_signature, timeout, ciss_control_code, size);
    // This field has only 16 bits, so a large time-out is cut: 70000 becomes 4464. The miniport
    // header filled above takes the uncut value, and the time-out test depends on the two
    // differing.
    h.timeout = static_cast<std::uint16_t>(timeout);
    h.cdb_length = bmic_cdb::length;
    // Copies as many bytes as `cdb` has, without checking them against the array in the header;
    // callers pass exactly 10.
    std::copy(cdb.begin(), cdb.end(), h.cdb);
    h.data_in_flag = 1;
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}
// The identify controller command: 26 00 00 00 00 00 11 02 00 00 (512 bytes).
bytes ciss_identify_request() {
    // Bytes 7 and 8 of the block give the answer length, high byte first: 0x0200 is 512, which
    // with the 148-byte header makes the 660 bytes requested. The two must agree or the request is
    // refused.
    return ciss_request({0x26, 0, 0, 0, 0, 0, 0x11, 0x02, 0x00, 0}, ciss_identify_controller_size);
}

// Bytes step by 7 modulo 256, so neighbours differ and the sequence repeats only after 256 bytes.
// An answer copied to a slightly wrong offset therefore fails the comparison, which a constant
// fill would not show.
bytes pattern(std::size_t n, std::uint8_t seed) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// Stands in for the kernel: records what it was handed and answers like the driver would.
struct fake_kernel {
    // Zero after a call proves that the request was turned down before it reached the kernel.
    int calls = 0;
    int fd = -1;
    unsigned long request = 0;
    // The commands as they arrived, copied before the fake writes any answer field into the
    // caller's structure.
    nvme_admin_cmd nvme{};
    IOCTL_Command_struct ciss{};
    // What the "device" sends (cut to the buffer) and how the call ends.
    bytes payload;
    // Handed back as the ioctl's outcome: 0 for success, an errno value, or `nvme_status_returned`
    // combined with an NVMe status when the controller itself rejected the command.
    int result = 0;
    std::uint32_t dw0 = 0;
    std::uint16_t command_status = CMD_SUCCESS;
    // Bytes of the requested answer that did not arrive, as the CISS driver reports them. It does
    // not shorten `payload`; a test has to set both to match.
    std::uint32_t residual = 0;

    // The callable keeps a pointer to this object, so the fake must outlive it. The same object
    // collects what was received, which is why tests set the answer fields before the call and
    // read the records after it.
    ioctl_fn fn() {
        return [this](int f, unsigned long req, void* arg) {
            // Recorded for any request code, so a call with an unexpected code still shows up in
            // `calls`, though it gets no answer data.
            ++calls;
            fd = f;
            request = req;
            if (req == NVME_IOCTL_ADMIN_CMD) {
                std::memcpy(&nvme, arg, sizeof nvme);
                auto* cmd = static_cast<nvme_admin_cmd*>(arg);
                // An empty payload leaves the data buffer as the caller prepared it. Otherwise the
                // copy is cut to the length in the command, so a request that asks for too little
                // gets too little and cannot be overrun.
                if (!payload.empty())
                    std::memcpy(reinterpret_cast<void*>(cmd->addr), payload.data(),
                                std::min<std::size_t>(payload.size(), cmd->data_len));
                // Written even when `result` reports a failure, so the code under test has to look
                // at the return value before it uses the answer.
                cmd->result = dw0;
            } else if (req == CCISS_PASSTHRU) {
                std::memcpy(&ciss, arg, sizeof ciss);
                auto* cmd = static_cast<IOCTL_Command_struct*>(arg);
                if (!payload.empty())
                    std::memcpy(cmd->buf, payload.data(),
                                std::min<std::size_t>(payload.size(), cmd->buf_size));
                // The CISS driver reports in two layers: the ioctl's return value says whether the
                // command was delivered, and this status says how the controller finished it.
                // Tests set the two separately.
                cmd->error_info.CommandStatus = command_status;
                cmd->error_info.ResidualCnt = residual;
            }
            return result;
        };
    }
};

// Sends `req` in place (request and answer in one buffer, as the scan does).
std::uint32_t send(kind k, bytes& req, fake_kernel& fake, std::uint32_t& returned,
                   std::uint32_t code = ioctl_scsi_miniport, int fd = some_fd) {
    // `req` is both input and output, so the code under test must have taken what it needs from
    // the request before it writes the answer over it.
    return miniport_device_control(k, fd, code, req, req, returned, fake.fn());
}

// ---- NVMe ---------------------------------------------------------------------------------

// Failure prediction of an NVMe namespace reads the health log once and predicts failure on
// any critical-warning bit; failures of the read are failures of the prediction.
TEST(miniport_nvme, failure_prediction_follows_the_critical_warning) {
    // A nonzero warning byte must give exactly 1, not the byte itself: 0x04 gives 1. The last two
    // rows keep the warning at zero and fail the read instead, once with a controller status and
    // once with an errno, so that a failed read is not taken for a healthy device.
    const struct {
        std::uint8_t warning;
        int result;
        std::uint32_t code;
        std::uint32_t predicted;
    } cases[] = {
        {0x00, 0, 0, 0},
        {0x04, 0, 0, 1}, // reliability degraded
        {0x01, 0, 0, 1}, // spare below threshold
        {0x00, nvme_status_returned | 0x4002, win_error::io_device, 0},
        {0x00, EACCES, win_error::access_denied, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.warning));
        fake_kernel fake;
        // The critical-warning byte is the first of the 512-byte health log; the other bytes stay
        // zero.
        fake.payload = bytes(512, 0);
        fake.payload[0] = c.warning;
        fake.result = c.result;
        // 516 bytes are a four-byte prediction followed by 512 vendor bytes. The 0xEE fill shows
        // whether the bytes checked below were really written.
        bytes out(516, 0xEE);
        std::uint32_t returned = 99;
        ASSERT_EQ(nvme_predict_failure(some_fd, 0, out, returned, fake.fn()), c.code);
        EXPECT_EQ(fake.nvme.opcode, 0x02);
        EXPECT_EQ(fake.nvme.cdw10, 0x007F0002u);
        // The all-ones namespace asks for the log of the whole controller rather than of one
        // namespace.
        EXPECT_EQ(fake.nvme.nsid, 0xFFFFFFFFu);
        EXPECT_EQ(fake.nvme.timeout_ms, 1000u); // no time-out given: one second
        if (c.code == 0) {
            EXPECT_EQ(returned, 516u);
            EXPECT_EQ(out[0], c.predicted);
            EXPECT_EQ(out[4], 0); // vendor bytes zero
        } else {
            EXPECT_EQ(returned, 0u);
        }
    }
    // One byte less than the 516 needed. The size has to be checked before the log is read, so the
    // kernel must not be called at all.
    fake_kernel fake;
    bytes small(515);
    std::uint32_t returned = 0;
    EXPECT_EQ(nvme_predict_failure(some_fd, 10, small, returned, fake.fn()),
              win_error::insufficient_buffer);
    EXPECT_EQ(fake.calls, 0);
}

TEST(miniport_nvme, identify_controller_is_one_admin_command_answered_in_place) {
    bytes req = identify_request();
    std::fill(req.begin() + nvme_passthrough_data_offset, req.end(), 0xEE); // stale data
    // Kept for comparison, because the answer overwrites the request in the same buffer.
    const bytes sent = req;
    fake_kernel fake;
    fake.payload = pattern(4096, 3);
    // An arbitrary value with four different bytes, so that a wrong offset or byte order in
    // completion dword 0 would show.
    fake.dw0 = 0x12345678;
    std::uint32_t returned = 99;
    ASSERT_EQ(send(kind::nvme_controller, req, fake, returned), 0u);

    ASSERT_EQ(fake.calls, 1);
    EXPECT_EQ(fake.fd, some_fd);
    EXPECT_EQ(fake.request, static_cast<unsigned long>(NVME_IOCTL_ADMIN_CMD));
    const nvme_admin_cmd& c = fake.nvme;
    EXPECT_EQ(c.opcode, 0x06);
    EXPECT_EQ(c.flags, 0);
    EXPECT_EQ(c.nsid, 0u);
    // One check for seven fields: the OR is zero only if each of them is zero, so nothing beyond
    // the intended command reaches the device.
    EXPECT_EQ(c.cdw2 | c.cdw3 | c.cdw11 | c.cdw12 | c.cdw13 | c.cdw14 | c.cdw15, 0u);
    EXPECT_EQ(c.metadata, 0u);
    EXPECT_EQ(c.metadata_len, 0u);
    EXPECT_EQ(c.data_len, 4096u);
    EXPECT_EQ(c.cdw10, 1u);
    EXPECT_EQ(c.timeout_ms, 30000u);

    EXPECT_EQ(returned, nvme_identify_request_size);
    // The header comes back unchanged but for the completion entry.
    EXPECT_TRUE(std::equal(req.begin(), req.begin() + completion_dw0, sent.begin()));
    // The miniport's own return code stays 0, and a controller error would appear in the
    // completion entry instead.
    EXPECT_EQ(rd32(req, offsetof(srb_io_control, return_code)), 0u);
    EXPECT_EQ(rd32(req, completion_dw0), 0x12345678u);
    EXPECT_EQ(rd32(req, completion_dw3), 0x00010000u); // phase tag only: success
    // Checks the fields between the completion entry and the data at 152. Together with the
    // comparison before it this covers the whole header except the completion entry.
    EXPECT_TRUE(std::equal(req.begin() + completion_dw3 + 4, req.begin() + 152,
                           sent.begin() + completion_dw3 + 4));
    EXPECT_EQ(bytes(req.begin() + 152, req.end()), fake.payload);
}

TEST(miniport_nvme, smart_log_reads_512_bytes_of_log_2_into_a_separate_larger_buffer) {
    const bytes req = smart_request(7);
    // 16 bytes longer than the answer, filled with a marker, to show that the code writes only as
    // much as the request describes and not as much as the buffer holds.
    bytes out(req.size() + 16, 0xAA);
    fake_kernel fake;
    fake.payload = pattern(512, 0x40);
    std::uint32_t returned = 0;
    // Called directly because `send` passes one buffer for both roles. Here the header has to be
    // copied over to `out` as well as the data.
    ASSERT_EQ(miniport_device_control(kind::nvme_controller, some_fd, ioctl_scsi_miniport, req, out,
                                      returned, fake.fn()),
              0u);
    EXPECT_EQ(fake.nvme.opcode, 0x02);
    EXPECT_EQ(fake.nvme.nsid, 0xFFFFFFFFu);
    EXPECT_EQ(fake.nvme.cdw10, 0x007F0002u);
    EXPECT_EQ(fake.nvme.data_len, 512u);
    EXPECT_EQ(fake.nvme.timeout_ms, 7000u);
    EXPECT_EQ(returned, nvme_smart_request_size);
    EXPECT_EQ(rd32(out, completion_dw3), 0x00010000u);
    EXPECT_EQ(bytes(out.begin() + 152, out.begin() + 664), fake.payload);
    EXPECT_EQ(bytes(out.begin() + 664, out.end()), bytes(16, 0xAA)); // beyond the answer
}

TEST(miniport_nvme, error_status_of_the_controller_lands_in_completion_dword_3) {
    // `dw3` is the status shifted left by 17, plus the phase tag in bit 16. Status 0x0002 gives
    // 0x00040000 + 0x00010000 = 0x00050000, and 0x4109 gives 0x82120000 + 0x00010000 = 0x82130000.
    struct status_case {
        std::uint32_t status, dw3;
    };
    // 0x0001 invalid opcode; 0x0002 invalid field; 0x4109 DNR | invalid log page (type 1).
    for (const status_case c : {status_case{0x0001, 0x00030000}, status_case{0x0002, 0x00050000},
                                status_case{0x4109, 0x82130000}}) {
        SCOPED_TRACE(c.status);
        bytes req = smart_request();
        fake_kernel fake;
        // The flag keeps controller statuses apart from errno values. Without it, status 0x0001
        // would look the same as errno 1, which is EPERM.
        fake.result = nvme_status_returned | static_cast<int>(c.status);
        std::uint32_t returned = 0;
        // The call succeeds and returns the full size although the command failed: the exchange
        // with the controller worked, and the caller learns of the error from the completion
        // entry.
        ASSERT_EQ(send(kind::nvme_controller, req, fake, returned), 0u);
        EXPECT_EQ(returned, nvme_smart_request_size);
        EXPECT_EQ(rd32(req, completion_dw3), c.dw3);
        EXPECT_EQ(rd32(req, completion_dw3) >> 17, c.status); // what "CheckNvmeStatus" reports
    }
}

TEST(miniport_nvme, failed_ioctl_answers_its_translated_errno_and_writes_nothing) {
    struct errno_case {
        int native;
        std::uint32_t code;
    };
    // EACCES and EPERM share one translated code, so the raw errno is the only way to tell them
    // apart; the checks at the end of the loop want both values kept.
    for (const errno_case c :
         {errno_case{EACCES, win_error::access_denied}, errno_case{EPERM, win_error::access_denied},
          errno_case{EIO, win_error::io_device}, errno_case{ENOTTY, win_error::not_supported},
          errno_case{ENODEV, win_error::device_not_connected},
          errno_case{ETIMEDOUT, win_error::timeout}}) {
        SCOPED_TRACE(c.native);
        bytes req = identify_request();
        const bytes sent = req;
        fake_kernel fake;
        fake.result = c.native;
        std::uint32_t returned = 5;
        EXPECT_EQ(send(kind::nvme_controller, req, fake, returned), c.code);
        EXPECT_EQ(fake.calls, 1);
        EXPECT_EQ(returned, 0u);
        // Compares header and data, so not even the completion entry may be touched when the ioctl
        // itself fails.
        EXPECT_EQ(req, sent);
        EXPECT_EQ(get_last_error(), c.code);
        EXPECT_EQ(last_native_error(), c.native);
    }
}

TEST(miniport_nvme, door_that_drops_the_status_reads_as_eio_not_a_stale_errno) {
    // A door that drops a positive return gives errno, or EIO when errno is 0.
    const ioctl_fn errno_only = [](int, unsigned long, void*) { return errno != 0 ? errno : EIO; };
    bytes req = identify_request();
    std::uint32_t returned = 0;
    // The door returns errno if it is nonzero, so this old value would come back as access denied.
    // The expected device error appears only if errno is cleared before the door is called.
    errno = EACCES; // left over from an earlier call
    EXPECT_EQ(miniport_device_control(kind::nvme_controller, some_fd, ioctl_scsi_miniport, req, req,
                                      returned, errno_only),
              win_error::io_device);
}

TEST(miniport_nvme, time_out_is_the_request_s_in_milliseconds_at_least_one_second) {
    struct timeout_case {
        std::uint32_t seconds, ms;
    };
    // Seconds times 1000, held between one second and the largest 32-bit value. 300 gives 300000;
    // 0xFFFFFFFF would wrap around when multiplied in 32 bits, so it has to stop at 0xFFFFFFFF.
    for (const timeout_case c : {timeout_case{0, 1000}, timeout_case{1, 1000},
                                 timeout_case{300, 300000}, timeout_case{0xFFFFFFFF, 0xFFFFFFFF}}) {
        SCOPED_TRACE(c.seconds);
        bytes req = identify_request(c.seconds);
        fake_kernel fake;
        std::uint32_t returned = 0;
        ASSERT_EQ(send(kind::nvme_controller, req, fake, returned), 0u);
        EXPECT_EQ(fake.nvme.timeout_ms, c.ms);
    }
}

// A change to a valid request and the code it must give, without reaching the kernel.
struct request_case {
    const char* name;
    // A function rather than ready bytes, so that the request is built when the case runs, inside
    // the trace that names it.
    std::function<bytes()> make;
    std::uint32_t code;
};

// Overwrites sizeof(T) bytes, so the type of `v` decides how much of the request changes. The
// offset is not checked against the buffer.
template <class T> void put(bytes& b, std::size_t off, T v) {
    std::memcpy(b.data() + off, &v, sizeof v);
}

// Replaces a whole 32-bit field of an otherwise valid Identify request, so the code a test gets
// back can only come from that field.
bytes identify_with(std::size_t off, std::uint32_t v) {
    bytes b = identify_request();
    put(b, off, v);
    return b;
}
bytes smart_with(std::size_t off, std::uint32_t v) {
    bytes b = smart_request();
    put(b, off, v);
    return b;
}
// Byte offset of command dword `i`, four bytes each: dword 10 lies 40 bytes into the command.
constexpr std::size_t cmd_dw(int i) {
    return offsetof(nvme_passthrough_header, command) + 4 * i;
}

// Checks the three things a rejected request must keep to: no kernel call, a returned count of 0
// and an untouched output buffer. `out_size` is given only when the size of the answer buffer is
// itself the subject of the test.
void expect_not_issued(kind k, const request_case& c, std::size_t out_size = 0) {
    SCOPED_TRACE(c.name);
    bytes req = c.make();
    // With `out_size` 0 the output starts as a copy of the request and so has its size, like a
    // call in place. Otherwise it is a marker-filled buffer of the given size.
    bytes out = out_size ? bytes(out_size, 0x5A) : req;
    const bytes before = out;
    fake_kernel fake;
    // Starts at a nonzero value, so the check for 0 fails if the rejecting path forgets to set it.
    std::uint32_t returned = 3;
    EXPECT_EQ(
        miniport_device_control(k, some_fd, ioctl_scsi_miniport, req, out, returned, fake.fn()),
        c.code);
    EXPECT_EQ(fake.calls, 0);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(out, before);
}

TEST(miniport_nvme, malformed_or_truncated_requests_and_small_buffers_are_not_issued) {
    // Each row breaks one rule of the layout. 27 and 151 are one byte less than the two headers,
    // 28 and 152. The length field excludes the miniport header, so 4248 - 28 is right and 4248 -
    // 29 is one short. In the last row 0x03FF asks for 1024 dwords, 4096 bytes, where 664 - 152
    // leaves 512.
    const request_case cases[] = {
        {"shorter than the miniport header", [] { return bytes(27, 0); },
         win_error::invalid_parameter},
        {"shorter than the pass-through header",
         [] {
             bytes b = identify_request();
             // The length field still says 4248 after the cut, so the actual buffer size has to be
             // checked before any header field beyond it is read.
             b.resize(151);
             return b;
         },
         win_error::invalid_parameter},
        {"header length 24", [] { return identify_with(0, 24); }, win_error::invalid_parameter},
        {"length field one short",
         [] { return identify_with(offsetof(srb_io_control, length), 4248 - 29); },
         win_error::invalid_parameter},
        {"other miniport control code",
         [] { return identify_with(offsetof(srb_io_control, control_code), 0xE0002001); },
         win_error::invalid_parameter},
        {"data buffer length",
         [] { return identify_with(offsetof(nvme_passthrough_header, data_buffer_length), 4000); },
         win_error::invalid_parameter},
        {"return buffer length",
         [] { return identify_with(offsetof(nvme_passthrough_header, return_buffer_length), 152); },
         win_error::invalid_parameter},
        {"metadata",
         [] { return identify_with(offsetof(nvme_passthrough_header, metadata_length), 8); },
         win_error::invalid_parameter},
        {"identify in a 664-byte buffer",
         [] { return nvme_request(0x06, 0, 1, nvme_smart_request_size); },
         win_error::invalid_parameter},
        {"log of 4096 bytes in a 664-byte buffer",
         [] { return nvme_request(0x02, 0xFFFFFFFF, 0x03FF0002, nvme_smart_request_size); },
         win_error::invalid_parameter},
    };
    for (const request_case& c : cases)
        expect_not_issued(kind::nvme_controller, c);
    // The request itself is valid here, hence a different code from the cases above: the caller
    // can tell a buffer that is too small from a bad request.
    expect_not_issued(kind::nvme_controller,
                      {"answer buffer one byte short", [] { return identify_request(); },
                       win_error::insufficient_buffer},
                      nvme_identify_request_size - 1);
}

TEST(miniport_nvme, every_command_but_the_two_reads_is_refused_unsent) {
    // These rows are refused for what they ask, so they give access denied, not invalid parameter.
    // Near misses matter most: 0x00010001 still has CNS 1 in its low half, 0x0106 still has opcode
    // 0x06 in its low byte, and 0x007F0102 still names log 2 with 128 dwords. Comparing only those
    // parts would let them through; the whole dword has to match.
    const request_case cases[] = {
        {"set features", [] { return nvme_request(0x09, 0, 0x06, 664); }, win_error::access_denied},
        {"create I/O submission queue", [] { return nvme_request(0x01, 0, 0, 664); },
         win_error::access_denied},
        {"firmware image download", [] { return nvme_request(0x11, 0, 0, 4248); },
         win_error::access_denied},
        {"firmware commit", [] { return nvme_request(0x10, 0, 0, 664); }, win_error::access_denied},
        {"format NVM", [] { return nvme_request(0x80, 0xFFFFFFFF, 0, 664); },
         win_error::access_denied},
        {"security send", [] { return nvme_request(0x81, 0, 0, 664); }, win_error::access_denied},
        {"sanitize", [] { return nvme_request(0x84, 0, 1, 664); }, win_error::access_denied},
        {"vendor specific", [] { return nvme_request(0xC1, 0, 0, 4248); },
         win_error::access_denied},
        {"identify namespace (CNS 0)", [] { return nvme_request(0x06, 1, 0, 4248); },
         win_error::access_denied},
        {"identify with a controller ID", [] { return identify_with(cmd_dw(10), 0x00010001); },
         win_error::access_denied},
        {"identify, fused", [] { return identify_with(cmd_dw(0), 0x0106); },
         win_error::access_denied},
        {"identify with a data pointer", [] { return identify_with(cmd_dw(6), 0x1000); },
         win_error::access_denied},
        {"error log (log 1)", [] { return smart_with(cmd_dw(10), 0x007F0001); },
         win_error::access_denied},
        {"log 2 with a log-specific field", [] { return smart_with(cmd_dw(10), 0x007F0102); },
         win_error::access_denied},
        {"log 2 at an offset", [] { return smart_with(cmd_dw(12), 512); },
         win_error::access_denied},
        {"log 2 with NUMDU", [] { return smart_with(cmd_dw(11), 1); }, win_error::access_denied},
        {"data towards the device",
         [] { return smart_with(offsetof(nvme_passthrough_header, direction), 1); },
         win_error::access_denied},
        {"an I/O queue", [] { return smart_with(offsetof(nvme_passthrough_header, queue_id), 1); },
         win_error::access_denied},
    };
    for (const request_case& c : cases)
        expect_not_issued(kind::nvme_controller, c);
}

// ---- Routing and CSMI ---------------------------------------------------------------------

bytes csmi_request(std::uint32_t code, std::uint32_t size) {
    bytes b(size, 0);
    srb_io_control h{};
    // Null for a code that has no signature of its own; the next line then falls back to the
    // general one, so a request can be built for any code.
    const char* signature = csmi_signature_for(code);
    fill_srb_io_control(h, signature ? signature : csmi_all_signature, 30, code, size);
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

TEST(miniport_routing, csmi_and_foreign_requests_answer_invalid_function_unsent) {
    struct csmi_case {
        std::uint32_t code, size;
    };
    // Each code is tried on both kinds of target, as neither handles CSMI. The rows include plain
    // queries as well as a firmware download, because the answer depends on the signature and not
    // on what the command would do.
    for (const csmi_case c :
         {csmi_case{csmi_code::get_driver_info, 204}, csmi_case{csmi_code::get_cntlr_config, 208},
          csmi_case{csmi_code::get_raid_info, 128}, csmi_case{csmi_code::get_raid_config, 34744},
          csmi_case{csmi_code::get_phy_info, 2080}, csmi_case{csmi_code::stp_passthru, 2212},
          csmi_case{csmi_code::firmware_download, 2212}, csmi_case{7, 64}})
        for (const kind k : {kind::scsi_host, kind::nvme_controller})
            expect_not_issued(k, {"CSMI", [c] { return csmi_request(c.code, c.size); },
                                  win_error::invalid_function});

    // A valid request, but for the other kind of target. The signature alone is not enough to
    // route it: NVMe requests are taken only on an NVMe controller and CISS requests only on a
    // SCSI host.
    expect_not_issued(kind::scsi_host, {"NVMe on a SCSI host", [] { return identify_request(); },
                                        win_error::invalid_function});
    expect_not_issued(kind::nvme_controller,
                      {"CISS on an NVMe controller", [] { return ciss_identify_request(); },
                       win_error::invalid_function});
    expect_not_issued(kind::scsi_host, {"unknown signature",
                                        [] {
                                            bytes b = ciss_identify_request();
                                            // The signature is the eight bytes after the four-byte
                                            // header length. Exactly eight are copied, without a
                                            // terminating zero, because the control code follows
                                            // directly.
                                            std::memcpy(b.data() + 4, "ACMEVNDR", 8);
                                            return b;
                                        },
                                        win_error::invalid_function});
}

TEST(miniport_routing, controls_other_than_the_miniport_control_answer_invalid_function) {
    // The request is valid and its target fits, so the control code is the only reason left to
    // turn it down.
    for (const std::uint32_t code :
         {0x0004D004u /* SCSI pass-through */, 0x002D1400u /* storage query property */, 0u}) {
        SCOPED_TRACE(code);
        bytes req = identify_request();
        const bytes sent = req;
        fake_kernel fake;
        std::uint32_t returned = 1;
        EXPECT_EQ(send(kind::nvme_controller, req, fake, returned, code),
                  win_error::invalid_function);
        EXPECT_EQ(fake.calls, 0);
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(req, sent);
    }
}

// ---- CISS ---------------------------------------------------------------------------------

TEST(miniport_ciss, each_bmic_read_reaches_cciss_passthru_with_its_command_block) {
    // The size is 148 plus the length in bytes 7 and 8: 0x09D5 is 2517, giving 2665. Drive numbers
    // are split, with the high byte in byte 9 and the low byte in byte 1 for logical drives but
    // byte 2 for physical ones: 0x2C and 0x01 make 300, 0xFF and 0x01 make 511.
    struct ciss_case {
        const char* name;
        bytes cdb;
        std::uint32_t size;
    };
    // The command blocks of the scan's six reads; 300 = 0x12C, 511 = 0x1FF.
    const ciss_case cases[] = {
        {"identify controller", {0x26, 0, 0, 0, 0, 0, 0x11, 0x02, 0x00, 0}, 660},
        {"logical drive status / 300", {0x26, 0x2C, 0, 0, 0, 0, 0x12, 0x09, 0xD5, 0x01}, 2665},
        {"identify logical drive / 5", {0x26, 0x05, 0, 0, 0, 0, 0x10, 0x02, 0x00, 0}, 660},
        {"logical drive config / 1", {0x26, 0x01, 0, 0, 0, 0, 0x50, 0x02, 0x4C, 0}, 736},
        {"physical drive status / 511", {0x26, 0, 0xFF, 0, 0, 0, 0x15, 0x08, 0x00, 0x01}, 2196},
        {"physical drive statistics / 7", {0x26, 0, 0x07, 0x00, 0x02, 0, 0xA0, 0x02, 0x00, 0}, 660},
    };
    for (const ciss_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes req = ciss_request(c.cdb, c.size, 45);
        const bytes sent = req;
        fake_kernel fake;
        // Exactly as long as the answer area, so the comparison at the end covers the last byte
        // too.
        fake.payload = pattern(c.size - 148, 0x11);
        std::uint32_t returned = 0;
        ASSERT_EQ(send(kind::scsi_host, req, fake, returned), 0u);
        ASSERT_EQ(fake.calls, 1);
        EXPECT_EQ(fake.fd, some_fd);
        EXPECT_EQ(fake.request, static_cast<unsigned long>(CCISS_PASSTHRU));
        const IOCTL_Command_struct& k = fake.ciss;
        // An all-zero address means the controller itself; drives are selected inside the command
        // block.
        EXPECT_EQ(bytes(k.LUN_info.LunAddrBytes, k.LUN_info.LunAddrBytes + 8), bytes(8, 0));
        EXPECT_EQ(k.Request.CDBLen, 10);
        EXPECT_EQ(k.Request.Type.Type, TYPE_CMD);
        EXPECT_EQ(k.Request.Type.Attribute, ATTR_SIMPLE);
        EXPECT_EQ(k.Request.Type.Direction, XFER_READ);
        // Seconds, as in the request, whereas the NVMe command takes milliseconds.
        EXPECT_EQ(k.Request.Timeout, 45);
        EXPECT_EQ(bytes(k.Request.CDB, k.Request.CDB + 10), c.cdb);
        // The driver's array holds 16 bytes and the command uses 10, so the remaining six must be
        // zero and not leftovers.
        EXPECT_EQ(bytes(k.Request.CDB + 10, k.Request.CDB + 16), bytes(6, 0));
        EXPECT_EQ(k.buf_size, c.size - 148);

        EXPECT_EQ(returned, c.size);
        EXPECT_TRUE(std::equal(req.begin(), req.begin() + 148, sent.begin()));
        EXPECT_EQ(bytes(req.begin() + 148, req.end()), fake.payload);
    }
}

TEST(miniport_ciss, underrun_counts_what_came_and_failed_commands_write_nothing) {
    {
        bytes req = ciss_identify_request();
        // Old bytes in the answer area, to show that the part the device did not fill is cleared.
        std::fill(req.begin() + 148, req.end(), 0xEE);
        fake_kernel fake;
        fake.payload = pattern(412, 1);
        fake.command_status = CMD_DATA_UNDERRUN;
        // 100 of the 512 bytes are missing, which leaves the 412 in `payload`. The answer then
        // ends at 148 + 412 = 560, and the checks below expect zeros from there to 660.
        fake.residual = 100;
        std::uint32_t returned = 0;
        ASSERT_EQ(send(kind::scsi_host, req, fake, returned), 0u);
        EXPECT_EQ(returned, 660u - 100u);
        EXPECT_EQ(bytes(req.begin() + 148, req.begin() + 560), fake.payload);
        EXPECT_EQ(bytes(req.begin() + 560, req.end()), bytes(100, 0));
    }
    {
        bytes req = ciss_identify_request();
        fake_kernel fake;
        fake.command_status = CMD_DATA_UNDERRUN;
        // The missing count has to be limited to the 512 bytes asked for. Subtracting it unchecked
        // would wrap around; limited, it leaves no data, and only the 148 header bytes count as
        // returned.
        fake.residual = 100000; // more than was asked for
        std::uint32_t returned = 0;
        ASSERT_EQ(send(kind::scsi_host, req, fake, returned), 0u);
        EXPECT_EQ(returned, 148u);
    }
    struct failure_case {
        std::uint16_t command_status;
        int native;
        std::uint32_t code;
    };
    // The first four rows deliver the command but have the controller fail it. The last two fail
    // the ioctl itself while the status still says success, so the errno has to be looked at
    // first.
    for (const failure_case c : {failure_case{CMD_TIMEOUT, 0, win_error::timeout},
                                 failure_case{CMD_TARGET_STATUS, 0, win_error::io_device},
                                 failure_case{CMD_INVALID, 0, win_error::io_device},
                                 failure_case{CMD_HARDWARE_ERR, 0, win_error::io_device},
                                 failure_case{CMD_SUCCESS, EPERM, win_error::access_denied},
                                 failure_case{CMD_SUCCESS, ENOTTY, win_error::not_supported}}) {
        SCOPED_TRACE(testing::Message() << c.command_status << " / " << c.native);
        bytes req = ciss_identify_request();
        const bytes sent = req;
        fake_kernel fake;
        // The fake copies these bytes into the command's buffer even for a failing case. The
        // request stays equal to `sent` only if the kernel is given a separate buffer, copied back
        // after success.
        fake.payload = pattern(512, 9);
        fake.command_status = c.command_status;
        fake.result = c.native;
        std::uint32_t returned = 4;
        EXPECT_EQ(send(kind::scsi_host, req, fake, returned), c.code);
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(req, sent);
    }
}

TEST(miniport_ciss, time_out_is_the_request_s_in_seconds_within_16_bits) {
    struct timeout_case {
        std::uint32_t seconds;
        std::uint16_t sent;
    };
    // 0 is raised to 1, and 70000 is held at the 16-bit limit of 65535. Cutting it to 16 bits
    // would send 4464, the value in the request's own 16-bit field, so the limit must be applied
    // to the 32-bit time-out of the miniport header.
    for (const timeout_case c :
         {timeout_case{0, 1}, timeout_case{30, 30}, timeout_case{70000, 65535}}) {
        SCOPED_TRACE(c.seconds);
        bytes req = ciss_request({0x26, 0, 0, 0, 0, 0, 0x11, 0x02, 0, 0}, 660, c.seconds);
        fake_kernel fake;
        std::uint32_t returned = 0;
        ASSERT_EQ(send(kind::scsi_host, req, fake, returned), 0u);
        EXPECT_EQ(fake.ciss.Request.Timeout, c.sent);
    }
}

// Changes a single byte, unlike `identify_with`, which replaces four. In a wider field only the
// byte at `off` changes and the others keep their valid values.
bytes ciss_identify_with(std::size_t off, std::uint8_t v) {
    bytes b = ciss_identify_request();
    b[off] = v;
    return b;
}
// Offset within the whole request of byte `i` of the command block.
constexpr std::size_t cdb_at(std::size_t i) {
    return offsetof(ciss_request_header, cdb) + i;
}

TEST(miniport_ciss, no_pass_through_node_malformed_and_non_read_requests_are_not_issued) {
    {
        bytes req = ciss_identify_request();
        const bytes sent = req;
        fake_kernel fake;
        std::uint32_t returned = 0;
        // Descriptor -1 stands for a host without a pass-through node. The request is valid, and
        // the answer is the same as for an unsupported function, without an ioctl on a bad
        // descriptor.
        EXPECT_EQ(send(kind::scsi_host, req, fake, returned, ioctl_scsi_miniport, -1),
                  win_error::invalid_function);
        EXPECT_EQ(fake.calls, 0);
        EXPECT_EQ(req, sent);
    }
    // Two groups: a wrong layout gives invalid parameter, a well-formed request that is not one of
    // the permitted reads gives access denied. In the length row the block asks for 0x0201, 513
    // bytes, while the buffer has room for 512.
    const request_case cases[] = {
        {"no room for an answer",
         [] {
             // The block's length of 0 agrees with a buffer of 148 bytes, so no mismatch is left
             // to find; the request fails because it has no answer area.
             return ciss_request({0x26, 0, 0, 0, 0, 0, 0x11, 0, 0, 0}, 148);
         },
         win_error::invalid_parameter},
        {"header length", [] { return ciss_identify_with(0, 20); }, win_error::invalid_parameter},
        {"control code 1",
         [] { return ciss_identify_with(offsetof(srb_io_control, control_code), 1); },
         win_error::invalid_parameter},
        {"command block length 6",
         [] { return ciss_identify_with(offsetof(ciss_request_header, cdb_length), 6); },
         win_error::invalid_parameter},
        {"answer length of the block differs from the buffer",
         [] { return ciss_identify_with(cdb_at(bmic_cdb::length_low), 0x01); },
         win_error::invalid_parameter},
        {"BMIC write", [] { return ciss_identify_with(cdb_at(bmic_cdb::opcode), 0x27); },
         win_error::access_denied},
        {"other BMIC command", [] { return ciss_identify_with(cdb_at(bmic_cdb::command), 0x64); },
         win_error::access_denied},
        {"no data-in flag",
         [] { return ciss_identify_with(offsetof(ciss_request_header, data_in_flag), 0); },
         win_error::access_denied},
    };
    for (const request_case& c : cases)
        expect_not_issued(kind::scsi_host, c);
    expect_not_issued(kind::scsi_host,
                      {"answer buffer one byte short", [] { return ciss_identify_request(); },
                       win_error::insufficient_buffer},
                      ciss_identify_controller_size - 1);
}

// ---- The kernel itself ----------------------------------------------------------------------

struct fd_guard {
    // Owned by the guard and closed on every way out of the test, including a skip or a failed
    // assertion. A negative value means that the open failed and there is nothing to close. The
    // guard must not be copied, since each copy would close the descriptor.
    int fd;
    ~fd_guard() {
        if (fd >= 0)
            ::close(fd);
    }
};

TEST(miniport_kernel, a_node_without_the_ioctl_answers_not_supported) {
    // A node that opens without special rights but does not know these ioctls, so the real path
    // through the kernel can be tested on a machine without either controller.
    fd_guard null{::open("/dev/null", O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    ASSERT_GE(null.fd, 0);
    nvme_admin_cmd cmd{};
    // The door returns the errno as its value instead of -1, the same convention the fake follows.
    EXPECT_EQ(kernel_ioctl(null.fd, NVME_IOCTL_ADMIN_CMD, &cmd), ENOTTY);
    bytes req = identify_request();
    // No ioctl function is passed from here on, so the calls use the default and reach the real
    // kernel.
    std::uint32_t returned = 0;
    EXPECT_EQ(miniport_device_control(kind::nvme_controller, null.fd, ioctl_scsi_miniport, req, req,
                                      returned),
              win_error::not_supported);
    bytes ciss = ciss_identify_request();
    EXPECT_EQ(miniport_device_control(kind::scsi_host, null.fd, ioctl_scsi_miniport, ciss, ciss,
                                      returned),
              win_error::not_supported);
}

// Read-only: Identify Controller and the health log of the first NVMe controller, if any.
TEST(miniport_kernel, nvme0_answers_identify_and_the_health_log) {
    // The controller's character device, not a namespace block device; Identify Controller and the
    // health log concern the controller as a whole.
    const char* node = "/dev/nvme0";
    if (!std::filesystem::exists(node))
        GTEST_SKIP() << "no NVMe controller on this machine (" << node << ")";
    fd_guard dev{::open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (dev.fd < 0)
        GTEST_SKIP() << node << " cannot be opened: " << std::strerror(errno);
    bytes req = identify_request();
    std::uint32_t returned = 0;
    // Kept in a variable rather than asserted at once, because a refusal without root is a reason
    // to skip and not a failure. The same refusal as root still fails the test.
    const std::uint32_t rc = miniport_device_control(kind::nvme_controller, dev.fd,
                                                     ioctl_scsi_miniport, req, req, returned);
    if (rc == win_error::access_denied && !test::running_as_root())
        GTEST_SKIP() << "the NVMe admin pass-through needs root";
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(returned, nvme_identify_request_size);
    // Below 0x20000 means that all bits from 17 up, the status, are zero. The phase tag in bit 16
    // may have either value.
    EXPECT_LT(rd32(req, completion_dw3), 0x20000u);
    // Model number (offset 24, 40 bytes): printable ASCII, not all blank.
    const auto model = req.begin() + 152 + 24;
    // The field has a fixed width and is padded with spaces, so spaces have to pass here. An
    // entirely blank field would pass too, which is why the next check is needed.
    EXPECT_TRUE(
        std::all_of(model, model + 40, [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; }));
    EXPECT_FALSE(std::all_of(model, model + 40, [](std::uint8_t c) { return c == ' '; }));

    bytes smart = smart_request();
    // Access was settled by the first command, so a failure here is a real one and there is no
    // second skip.
    ASSERT_EQ(miniport_device_control(kind::nvme_controller, dev.fd, ioctl_scsi_miniport, smart,
                                      smart, returned),
              0u);
    EXPECT_EQ(returned, nvme_smart_request_size);
    EXPECT_LT(rd32(smart, completion_dw3), 0x20000u);
}

} // namespace
} // namespace qv
