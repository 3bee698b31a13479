/*
 * Answers storage-adapter control requests by turning each one into a Linux ioctl and rebuilding
 * the reply in the layout the requester expects. miniport_device_control picks a handler from the
 * signature and the kind of target; nvme_request and ciss_request then check the request's shape,
 * the output size and the command itself before anything is issued. Both read into a vector of
 * their own and write the output only after success, which is what lets the input and output spans
 * overlap. nvme_predict_failure stands apart: it builds its own log read and reduces the result to
 * one flag.
 */
#include "platform/linux/miniport_controls.h"

#include "platform/ioctl_ata.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include <linux/cciss_ioctl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>

#include "platform/ioctl_ata.h"
#include "platform/ioctl_miniport.h"
#include "platform/system_error.h"

namespace qv {

// The kernel ABI this file relies on (64-bit layouts of the UAPI structures).
static_assert(sizeof(nvme_admin_cmd) == 72);
static_assert(offsetof(nvme_admin_cmd, opcode) == 0);
static_assert(offsetof(nvme_admin_cmd, nsid) == 4);
static_assert(offsetof(nvme_admin_cmd, metadata) == 16);
static_assert(offsetof(nvme_admin_cmd, addr) == 24);
static_assert(offsetof(nvme_admin_cmd, metadata_len) == 32);
static_assert(offsetof(nvme_admin_cmd, data_len) == 36);
static_assert(offsetof(nvme_admin_cmd, cdw10) == 40);
static_assert(offsetof(nvme_admin_cmd, cdw15) == 60);
static_assert(offsetof(nvme_admin_cmd, timeout_ms) == 64);
static_assert(offsetof(nvme_admin_cmd, result) == 68);
static_assert(sizeof(RequestBlock_struct) == 20);
static_assert(sizeof(ErrorInfo_struct) == 48);
// The offsets follow from the sizes checked above: an 8-byte LUN address, then the 20-byte request
// block up to 28, then the 48-byte error block up to 76. A build where one of these differs stops
// here instead of sending a misplaced field to the driver.
static_assert(offsetof(IOCTL_Command_struct, Request) == 8);
static_assert(offsetof(IOCTL_Command_struct, error_info) == 28);
static_assert(offsetof(IOCTL_Command_struct, buf_size) == 76);

namespace {

constexpr std::uint32_t nvme_identify_bytes = 4096;
// Completion double word 3: bit 16 the phase tag, bits 31:17 the status field.
constexpr std::uint32_t nvme_phase_tag = 0x00010000;
// Fifteen bits, so that a status shifted left by 17 fills bits 31:17 exactly and cannot disturb
// the phase tag.
constexpr std::uint32_t nvme_status_mask = 0x7FFF;

// Compares all eight bytes. A shorter name is padded with zeros, so a seven-letter signature
// matches only if the request's eighth byte is zero too; an eight-letter one needs no terminator.
bool has_signature(const srb_io_control& h, const char* signature) {
    char expected[8] = {};
    std::memcpy(expected, signature, std::min<std::size_t>(std::strlen(signature), 8));
    return std::memcmp(h.signature, expected, 8) == 0;
}

// Only the first four characters count, so every signature of that family matches whatever its
// suffix.
bool is_csmi(const srb_io_control& h) {
    return std::memcmp(h.signature, "CSMI", 4) == 0;
}

std::uint32_t at_least_one_second(std::uint32_t seconds) {
    return seconds == 0 ? 1 : seconds;
}

// A failed ioctl: its errno translated, and kept as the thread's last error for the report.
std::uint32_t ioctl_failure(int native) {
    set_last_error_from_errno(native);
    return win_error_from_errno(native);
}

// ---- NVMe ---------------------------------------------------------------------------------

// The data the command moves, when it is one of the two reads the scan sends; 0 when the
// command is anything else. Double words 2 to 9 (reserved, metadata and data pointers) must
// be zero, double word 0 the bare opcode (no fused operation, no PRP/SGL choice).
std::uint32_t nvme_read_transfer(const std::uint32_t (&c)[16]) {
    // The zero checks also keep the caller simple: nvme_request forwards only double words 0, 1
    // and 10, so a non-zero value elsewhere has to be refused here or it would be dropped
    // silently.
    for (int i = 2; i <= 9; ++i)
        if (c[i] != 0)
            return 0;
    for (int i = 11; i <= 15; ++i)
        if (c[i] != 0)
            return 0;
    // The whole double word is compared, not just its low byte, so any flag set above the opcode
    // makes the command unknown.
    if (c[0] == nvme_opcode_identify)
        return c[10] == nvme_identify_cns_controller ? nvme_identify_bytes : 0; // CNTID 0
    if (c[0] == nvme_opcode_get_log_page) {
        const std::uint32_t log_id = c[10] & 0xFF;
        const std::uint32_t lsp = (c[10] >> 8) & 0x7F; // bit 15 (retain event) may be either
        // The count field is zero-based: CDW10 = 0x007F0002 gives 0x7F + 1 = 128 double words, or
        // 512 bytes. Its upper half lives in CDW11, already known to be zero, so the largest
        // result is 65536 * 4 = 262144 and the smallest is 4, never the 0 that means refusal.
        const std::uint32_t dwords = (c[10] >> 16) + 1;
        if (log_id != 0x02 || lsp != 0)
            return 0;
        return dwords * 4;
    }
    return 0;
}

// The order of the checks decides the error code: inconsistent lengths are reported before a short
// output buffer, and that before a forbidden command. `returned` is set only on the last step, so
// the zero stored by miniport_device_control stands on every failure.
std::uint32_t nvme_request(int fd, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                           std::uint32_t& returned, const ioctl_fn& ioctl) {
    const std::size_t size = in.size();
    if (size < sizeof(nvme_passthrough_header) || size > std::numeric_limits<std::uint32_t>::max())
        return win_error::invalid_parameter;
    nvme_passthrough_header h;
    std::memcpy(&h, in.data(), sizeof h);
    const std::size_t data_area = size - nvme_passthrough_data_offset;
    // All length fields must describe the same buffer. With the 152-byte header and a 4096-byte
    // data area, size is 4248, srb.length 4248 - 28 = 4220, data_buffer_length 4096 and
    // return_buffer_length 4248.
    if (h.srb.header_length != sizeof(srb_io_control) ||
        h.srb.control_code != nvme_passthrough_control_code ||
        h.srb.length != size - sizeof(srb_io_control) || h.data_buffer_length != data_area ||
        h.return_buffer_length != size || h.metadata_length != 0)
        return win_error::invalid_parameter;
    if (out.size() < size)
        return win_error::insufficient_buffer;
    // Only the admin queue, and only data from the device.
    if (h.direction != nvme_direction_from_device || h.queue_id != 0)
        return win_error::access_denied;
    const std::uint32_t transfer = nvme_read_transfer(h.command);
    if (transfer == 0)
        return win_error::access_denied;
    // Needed before the reply is built: the copy of `transfer` bytes and the zero fill of
    // data_area - transfer both rely on the transfer fitting.
    if (transfer > data_area)
        return win_error::invalid_parameter;

    // Sized to exactly what the command moves, because the kernel is given this address and
    // length. Reading here rather than into `out` leaves the output untouched if the ioctl fails.
    std::vector<std::uint8_t> data(transfer, 0);
    nvme_admin_cmd cmd{};
    cmd.opcode = static_cast<std::uint8_t>(h.command[0]);
    cmd.nsid = h.command[1];
    cmd.cdw10 = h.command[10];
    cmd.addr = reinterpret_cast<std::uintptr_t>(data.data());
    cmd.data_len = transfer;
    // Multiplied in 64 bits before clamping: 5,000,000 s would be 5,000,000,000 ms, which does not
    // fit the 32-bit field and becomes 4,294,967,295.
    cmd.timeout_ms = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{at_least_one_second(h.srb.timeout)} * 1000,
                                std::numeric_limits<std::uint32_t>::max()));

    // A door that reports only errno (one that drops positive returns) then reads EIO, not a
    // stale errno of some earlier call.
    errno = 0;
    const int rc = ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    std::uint32_t status = 0;
    // Three outcomes are told apart here. A positive value with the flag is a status from the
    // controller and still yields a full reply; any other non-zero value is treated as an errno
    // and ends the request; zero leaves status 0.
    if (rc > 0 && (rc & nvme_status_returned) != 0)
        status = static_cast<std::uint32_t>(rc) & nvme_status_mask;
    else if (rc != 0)
        return ioctl_failure(rc);

    h.srb.return_code = 0;
    h.completion[0] = cmd.result;
    h.completion[1] = 0;
    h.completion[2] = 0;
    // The shift binds tighter than the OR. A status of 0x4002 gives 0x80040000, and with the phase
    // tag 0x80050000.
    h.completion[3] = nvme_phase_tag | status << 17;
    std::memcpy(out.data(), &h, sizeof h);
    std::uint8_t* answer = out.data() + nvme_passthrough_data_offset;
    std::memcpy(answer, data.data(), transfer);
    std::memset(answer + transfer, 0, data_area - transfer);
    returned = static_cast<std::uint32_t>(size);
    return 0;
}

// ---- CISS ---------------------------------------------------------------------------------

bool is_ciss_read_command(std::uint8_t command) {
    // An allow list: a command code missing here is refused, so adding a case is what permits it
    // to reach the controller.
    switch (command) {
    case bmic_command::identify_controller:
    case bmic_command::query_logical_drive_status:
    case bmic_command::identify_logical_drive:
    case bmic_command::query_logical_drive_config:
    case bmic_command::query_physical_drive_status:
    case bmic_command::query_physical_drive_statistics:
        return true;
    default:
        return false;
    }
}

// Follows the same pattern as nvme_request, but here the controller's own verdict arrives in the
// error block rather than in the ioctl's return value, so a zero return is not yet success.
std::uint32_t ciss_request(int fd, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                           std::uint32_t& returned, const ioctl_fn& ioctl) {
    if (fd < 0)
        return win_error::invalid_function; // no Smart Array pass-through on this host
    const std::size_t size = in.size();
    // Equality is refused too, so there is always at least one answer byte.
    if (size <= ciss_data_offset)
        return win_error::invalid_parameter;
    ciss_request_header h;
    std::memcpy(&h, in.data(), sizeof h);
    const std::size_t answer_length = size - ciss_data_offset;
    // The length is stored high byte first: 0x02 and 0x00 mean 512. It must equal the space after
    // the header, so a 512-byte answer needs a request of 148 + 512 = 660 bytes.
    const std::size_t cdb_length =
        std::size_t{h.cdb[bmic_cdb::length_high]} << 8 | h.cdb[bmic_cdb::length_low];
    // The command block's 16-bit answer length bounds the buffer (and so CCISS_PASSTHRU's
    // 16-bit buf_size).
    if (h.srb.header_length != sizeof(srb_io_control) || h.srb.control_code != ciss_control_code ||
        h.srb.length != size - sizeof(srb_io_control) || h.cdb_length != bmic_cdb::length ||
        cdb_length != answer_length)
        return win_error::invalid_parameter;
    if (out.size() < size)
        return win_error::insufficient_buffer;
    if (h.cdb[bmic_cdb::opcode] != bmic_read || h.data_in_flag != 1 ||
        !is_ciss_read_command(h.cdb[bmic_cdb::command]))
        return win_error::access_denied;

    std::vector<std::uint8_t> data(answer_length, 0);
    IOCTL_Command_struct cmd;
    std::memset(&cmd, 0, sizeof cmd); // LUN address 0: the controller itself
    cmd.Request.CDBLen = bmic_cdb::length;
    cmd.Request.Type.Type = TYPE_CMD;
    cmd.Request.Type.Attribute = ATTR_SIMPLE;
    cmd.Request.Type.Direction = XFER_READ;
    // The field has 16 bits, so 70000 s is sent as 65535 instead of wrapping to a short time.
    cmd.Request.Timeout = static_cast<std::uint16_t>(std::min<std::uint32_t>(
        at_least_one_second(h.srb.timeout), std::numeric_limits<std::uint16_t>::max()));
    std::memcpy(cmd.Request.CDB, h.cdb, bmic_cdb::length);
    cmd.buf_size = static_cast<std::uint16_t>(answer_length);
    cmd.buf = data.data();

    errno = 0;
    const int rc = ioctl(fd, CCISS_PASSTHRU, &cmd);
    // A flagged positive return is not an errno and would be mistranslated, so it is turned into
    // EIO first.
    if (rc != 0)
        return ioctl_failure(rc > 0 && (rc & nvme_status_returned) != 0 ? EIO : rc);
    std::size_t transferred = answer_length;
    switch (cmd.error_info.CommandStatus) {
    case CMD_SUCCESS:
        break;
    case CMD_DATA_UNDERRUN: // a shorter answer than asked for: the rest stays zero
        // The residual comes from the driver and is capped so the subtraction cannot go below
        // zero. With 512 bytes asked for and 100 missing, 412 were transferred and `returned`
        // becomes 148 + 412 = 560.
        transferred -= std::min<std::size_t>(cmd.error_info.ResidualCnt, answer_length);
        break;
    case CMD_TIMEOUT:
        return win_error::timeout;
    default:
        return win_error::io_device;
    }

    h.srb.return_code = 0;
    std::memcpy(out.data(), &h, sizeof h);
    // Copies the full answer area, including the zeroed tail after an underrun, so no old output
    // bytes remain there; only `returned` tells how much is real data.
    std::memcpy(out.data() + ciss_data_offset, data.data(), answer_length);
    returned = static_cast<std::uint32_t>(ciss_data_offset + transferred);
    return 0;
}

} // namespace

std::uint32_t nvme_predict_failure(int fd, std::uint32_t timeout_seconds,
                                   std::span<std::uint8_t> out, std::uint32_t& returned,
                                   const ioctl_fn& ioctl) {
    returned = 0;
    if (out.size() < sizeof(storage_predict_failure))
        return win_error::insufficient_buffer;
    std::uint8_t health[512] = {};
    nvme_admin_cmd cmd{};
    cmd.opcode = nvme_opcode_get_log_page;
    cmd.nsid = nvme_smart_log_nsid;
    cmd.cdw10 = nvme_smart_log_cdw10;
    cmd.addr = reinterpret_cast<std::uintptr_t>(health);
    cmd.data_len = sizeof health;
    cmd.timeout_ms = at_least_one_second(timeout_seconds) * 1000;
    // A door that reports only errno (one that drops positive returns) then reads EIO, not a
    // stale errno of some earlier call.
    errno = 0;
    const int rc = ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    // Unlike nvme_request, which passes the controller's status on in its reply, this answer has
    // no place for one, so it becomes a plain error. This test must come before the errno branch,
    // since a flagged value is non-zero too.
    if (rc > 0 && (rc & nvme_status_returned) != 0)
        return win_error::io_device; // the controller failed the read
    if (rc != 0)
        return ioctl_failure(rc);
    storage_predict_failure answer{};
    // Which bit is set does not matter: 0x04 and 0x01 both give 1.
    answer.predict_failure = health[0] != 0 ? 1 : 0; // any critical warning bit
    std::memcpy(out.data(), &answer, sizeof answer);
    returned = sizeof answer;
    return 0;
}

std::uint32_t miniport_device_control(miniport_target_kind kind, int fd, std::uint32_t code,
                                      std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                      std::uint32_t& returned, const ioctl_fn& ioctl) {
    // Cleared first, so every early return below reports an empty answer.
    returned = 0;
    if (code != ioctl_scsi_miniport)
        return win_error::invalid_function;
    if (in.size() < sizeof(srb_io_control))
        return win_error::invalid_parameter;
    // Copied out because a byte span promises no alignment for the structure. The size check above
    // makes the copy valid; each handler checks again for its own larger header.
    srb_io_control h;
    std::memcpy(&h, in.data(), sizeof h);
    if (is_csmi(h))
        return win_error::invalid_function; // no CSMI interface on Linux
    if (has_signature(h, nvme_mini_signature))
        return kind == miniport_target_kind::nvme_controller
                   ? nvme_request(fd, in, out, returned, ioctl)
                   : win_error::invalid_function;
    if (has_signature(h, ciss_signature))
        return kind == miniport_target_kind::scsi_host ? ciss_request(fd, in, out, returned, ioctl)
                                                       : win_error::invalid_function;
    return win_error::invalid_function;
}

} // namespace qv
