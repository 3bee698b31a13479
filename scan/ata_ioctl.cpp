/*
 * Sends one ATA command to a drive through one of four DeviceIoControl request forms and hands
 * back at most one sector of data. Each sender turns the register set into what its form needs, a
 * task file or a SCSI command block, makes the call, and then checks the system error first and
 * the device or driver status after it. The caller's buffer is written only once those checks have
 * passed. A dispatcher picks the sender by kind number, and the identify read at the end goes
 * through it and then tests the sector it got. A separate entry sends a SCSI command block which
 * the caller has prepared.
 */
#include "scan/ata_ioctl.h"

#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

#include "drive/ata_identify.h"
#include "platform/api_error_cb.h"
#include "platform/assert.h"
#include "platform/system_error.h"
#include "scan/ata_regs_scsi_sat.h"

namespace qv {

namespace {

constexpr const char* buffer_shape_text = "!buf && !buf_len || buf && (buf_len == 512)";
constexpr std::uint32_t sector = 512;

// Accepts just two shapes: no buffer with length 0, or a buffer of exactly 512 bytes. The senders
// rely on this, because they copy a whole sector whenever `buf` is set and do not look at
// `buf_len` again.
void check_buffer_shape(const void* buf, std::uint32_t buf_len, const char* function) {
    QV_ASSERT_AT((!buf && !buf_len) || (buf && buf_len == sector), buffer_shape_text, function);
}

// A failed control: the thread's last error becomes the code, as after the system call.
void report_control_failure(api_error_cb* errors, std::uint32_t code, std::uint32_t error) {
    // Set even without a callback, so a caller that passes null can still read the cause from the
    // thread's last error.
    set_last_error(error);
    if (errors)
        errors->report("DeviceIoControl", error, "control 0x%08X", code);
}

// Unlike the helper above, this one does not set the last error itself; `code` may be a status
// byte or a byte count, depending on `check`.
void report(api_error_cb* errors, const char* check, std::uint32_t code) {
    if (errors)
        errors->report(check, code, nullptr);
}

// Packs bytes 4, 3 and 2 (cylinder high, cylinder low, sector number in IDEREGS order) into 24
// bits. Bytes 0x01, 0x4F, 0xC2 at places 2, 3, 4 give 0xC24F01.
std::uint32_t registers_value(const std::uint8_t* task_file) {
    return std::uint32_t(task_file[4]) << 16 | std::uint32_t(task_file[3]) << 8 |
           std::uint32_t(task_file[2]);
}

// Kinds 2 and 3 differ only in the header type and the control code.
template <class Buffer>
bool passthru_sat(system_interface& sys, sys_handle device, const ata_regs& regs, void* buf,
                  std::uint32_t buf_len, api_error_cb* errors, std::uint32_t timeout,
                  std::uint32_t control_code) {
    auto request = std::make_unique<Buffer>();
    std::memset(request.get(), 0, sizeof(Buffer));
    auto& h = request->header;
    h.length = sizeof h;
    h.sense_info_length = scsi_sense_length;
    // A command without a buffer is marked as outgoing, but with a transfer length of 0 no data
    // moves either way.
    h.data_in = buf ? scsi_data_direction::in : scsi_data_direction::out;
    h.data_transfer_length = buf_len;
    h.timeout_value = timeout;
    h.sense_info_offset = scsi_sense_offset;
    if constexpr (std::is_same_v<Buffer, scsi_pass_through_buffer>)
        h.data_buffer_offset = scsi_data_offset;
    else
        h.data_buffer = scsi_data_offset; // the data area's place in the answer buffer

    // Passed in as the room in the command block; whatever it holds after the conversion becomes
    // the header's command length.
    std::uint32_t cdb_len = sizeof h.cdb;
    if (!ata_regs_to_scsi_passthrough_cdb(
            regs, buf ? sat_direction::data_in : sat_direction::no_data, cdb_len, h.cdb)) {
        report(errors, "ata_regs_to_scsi_passthrough_cdb", win_error::invalid_parameter);
        return false;
    }
    h.cdb_length = static_cast<std::uint8_t>(cdb_len);

    std::uint32_t returned = 0;
    // Only the header is sent, while the whole buffer may be filled in return. Both are the same
    // memory, so after the call `h` shows the answer, and that is where the SCSI status is read
    // from.
    const std::uint32_t error = sys.device_control(device, control_code, request.get(), sizeof h,
                                                   request.get(), sizeof(Buffer), returned);
    if (error) {
        report_control_failure(errors, control_code, error);
        return false;
    }
    // The system call can succeed although the device refused the command, so this status needs
    // its own test; any nonzero value counts as failure.
    if (h.scsi_status) {
        report(errors, "CheckScsiStatus", h.scsi_status);
        return false;
    }
    if (buf)
        std::memcpy(buf, request->data, sector);
    return true;
}

} // namespace

const char* ata_transport_name(unsigned kind) {
    static constexpr const char* names[ata_transport_count] = {
        "SMART_RCV_DRIVE_DATA", "IOCTL_ATA_PASS_THROUGH", "IOCTL_SCSI_PASS_THROUGH",
        "IOCTL_SCSI_PASS_THROUGH_DIRECT"};
    return kind < ata_transport_count ? names[kind] : "?";
}

// One bit per kind, for use in a set of kinds: kind 2 gives 4. An unknown kind gives 0, which adds
// nothing to a set and matches nothing in it.
std::uint32_t ata_transport_bit(unsigned kind) {
    return kind < ata_transport_count ? std::uint32_t(1) << kind : 0;
}

// Kind 0: the registers travel in the request itself and the answer comes back in a separate
// structure with the driver's status ahead of the data.
bool ata_ioctl_direct(system_interface& sys, sys_handle device, const ata_regs& regs, void* buf,
                      std::uint32_t buf_len, std::uint32_t* returned_regs, api_error_cb* errors,
                      std::uint32_t control_code) {
    check_buffer_shape(buf, buf_len, "ata_ioctl_direct");

    std::array<std::uint8_t, 8> task_file{};
    if (!ata_regs_to_task_file(regs, task_file)) {
        report(errors, "ata_regs_to_task_file", win_error::invalid_parameter);
        return false;
    }
    send_cmd_in_params in{};
    in.buffer_size = buf_len;
    std::memcpy(&in.regs, task_file.data(), sizeof in.regs);
    in.drive_number = 0;

    auto out = std::make_unique<send_cmd_out_params>();
    std::memset(out.get(), 0, sizeof *out);
    std::uint32_t returned = 0;
    const std::uint32_t error =
        sys.device_control(device, control_code, &in, sizeof in, out.get(), sizeof *out, returned);
    if (error) {
        report_control_failure(errors, control_code, error);
        return false;
    }
    if (out->status.driver_error) {
        // Folds both error bytes into one code under a top byte of 0xFF: driver error 1 with IDE
        // error 4 gives 0xFF000104. The IDE error alone, with a driver error of 0, does not count
        // as a failure.
        const std::uint32_t code =
            0xFF000000u + (std::uint32_t(out->status.driver_error) << 8) + out->status.ide_error;
        set_last_error(code);
        report(errors, "CheckDriverStatus", code);
        return false;
    }
    if (buf) {
        // Only a full-size answer is copied, so a short one leaves the caller's buffer untouched.
        // Without a buffer the size is not checked.
        if (returned != sizeof *out) {
            report(errors, "CheckResponseSize", returned);
            return false;
        }
        std::memcpy(buf, out->buffer, sector);
    }
    // The driver puts the device's registers (IDEREGS order) at the start of the data area.
    if (returned_regs)
        *returned_regs = registers_value(out->buffer);
    return true;
}

// Kind 1: one block holds header and data, and the task file in the header carries the registers
// both ways.
bool ata_ioctl_passthru(system_interface& sys, sys_handle device, const ata_regs& regs, void* buf,
                        std::uint32_t buf_len, std::uint32_t* returned_regs, api_error_cb* errors,
                        std::uint32_t timeout) {
    check_buffer_shape(buf, buf_len, "ata_ioctl_passthru");

    std::array<std::uint8_t, 8> task_file{};
    if (!ata_regs_to_task_file(regs, task_file)) {
        report(errors, "ata_regs_to_task_file", win_error::invalid_parameter);
        return false;
    }
    auto request = std::make_unique<ata_pass_through_buffer>();
    std::memset(request.get(), 0, sizeof *request);
    auto& h = request->header;
    h.length = sizeof h;
    h.ata_flags = ata_flags::drdy_required | (buf ? ata_flags::data_in : 0);
    h.data_transfer_length = buf_len;
    h.timeout_value = timeout;
    h.data_buffer_offset = offsetof(ata_pass_through_buffer, data);
    std::memcpy(h.current_task_file, task_file.data(), sizeof h.current_task_file);

    std::uint32_t returned = 0;
    const std::uint32_t error =
        sys.device_control(device, ioctl_ata_pass_through, request.get(), sizeof h, request.get(),
                           sizeof *request, returned);
    if (error) {
        report_control_failure(errors, ioctl_ata_pass_through, error);
        return false;
    }
    // Place 6 of the task file holds the command on the way in and the status register on the way
    // out, so it has to be read after the call. A status of 0x50 passes; 0x51 fails on bit 0 and
    // 0x58 on bit 3.
    const std::uint8_t status = h.current_task_file[6];
    if (status & 0x09) { // error or data request
        report(errors, "AtaPassThrough", status);
        return false;
    }
    if (buf) {
        if (returned != sizeof *request) {
            report(errors, "CheckResponseSize", returned);
            return false;
        }
        std::memcpy(buf, request->data, sector);
    }
    if (returned_regs)
        *returned_regs = registers_value(h.current_task_file);
    return true;
}

// Kind 0 takes no timeout, and `kind0_control_code` matters to it alone. `returned_regs` is
// written only by kinds 0 and 1, and only on success, so a caller should give the slot a known
// value beforehand. `function` names the caller in the assertion for a kind above 3.
bool ata_ioctl_passthru_sat(system_interface& sys, sys_handle device, const ata_regs& regs,
                            void* buf, std::uint32_t buf_len, std::uint32_t* returned_regs,
                            api_error_cb* errors, std::uint32_t timeout) {
    check_buffer_shape(buf, buf_len, "ata_ioctl_passthru_sat");
    // No registers come back through SCSI pass-through (see the header): the slot stays as
    // the caller set it. The Linux back end fills kind 1 from CK_COND sense data instead.
    (void)returned_regs;
    return passthru_sat<scsi_pass_through_buffer>(sys, device, regs, buf, buf_len, errors, timeout,
                                                  ioctl_scsi_pass_through);
}

bool ata_ioctl_passthru_sat_direct(system_interface& sys, sys_handle device, const ata_regs& regs,
                                   void* buf, std::uint32_t buf_len, std::uint32_t* returned_regs,
                                   api_error_cb* errors, std::uint32_t timeout) {
    check_buffer_shape(buf, buf_len, "ata_ioctl_passthru_sat_direct");
    (void)returned_regs; // as for kind 2: left unset
    return passthru_sat<scsi_pass_through_direct_buffer>(sys, device, regs, buf, buf_len, errors,
                                                         timeout, ioctl_scsi_pass_through_direct);
}

bool ata_ioctl_by_kind(system_interface& sys, sys_handle device, unsigned kind,
                       const ata_regs& regs, void* buf, std::uint32_t buf_len,
                       std::uint32_t* returned_regs, api_error_cb* errors, std::uint32_t timeout,
                       std::uint32_t kind0_control_code, const char* function) {
    switch (kind) {
    case 0:
        return ata_ioctl_direct(sys, device, regs, buf, buf_len, returned_regs, errors,
                                kind0_control_code);
    case 1:
        return ata_ioctl_passthru(sys, device, regs, buf, buf_len, returned_regs, errors, timeout);
    case 2:
        return ata_ioctl_passthru_sat(sys, device, regs, buf, buf_len, returned_regs, errors,
                                      timeout);
    case 3:
        return ata_ioctl_passthru_sat_direct(sys, device, regs, buf, buf_len, returned_regs, errors,
                                             timeout);
    default:
        QV_ASSERT_AT(false, "false", function);
        return false;
    }
}

// The caller supplies the command block, its length and the wanted transfer length; the other
// header fields set here are overwritten. On success the transfer length has become the number of
// data bytes that arrived, so a caller reusing the request must set it again.
bool scsi_passthrough_command(system_interface& sys, sys_handle device,
                              scsi_pass_through_buffer& request, api_error_cb* errors) {
    auto& h = request.header;
    // This bound keeps the output length given to the system call within `request`.
    QV_ASSERT(h.data_transfer_length <= sizeof request.data);
    h.length = sizeof h;
    h.sense_info_length = scsi_sense_length;
    h.data_in = scsi_data_direction::in;
    // In seconds.
    h.timeout_value = 30;
    h.data_buffer_offset = scsi_data_offset;
    h.sense_info_offset = scsi_sense_offset;

    std::uint32_t returned = 0;
    // Asks for just the header, the sense area and the wanted data. With 36 bytes wanted, an
    // answer of `scsi_data_offset` + 20 bytes leaves a transfer length of 20.
    const std::uint32_t error =
        sys.device_control(device, ioctl_scsi_pass_through, &request, sizeof h, &request,
                           h.data_transfer_length + scsi_data_offset, returned);
    if (error) {
        report_control_failure(errors, ioctl_scsi_pass_through, error);
        return false;
    }
    if (h.scsi_status) {
        report(errors, "CheckScsiStatus", h.scsi_status);
        return false;
    }
    // An answer shorter than the header and sense areas carries no data.
    h.data_transfer_length = returned > scsi_data_offset ? returned - scsi_data_offset : 0;
    return true;
}

bool get_ata_identify(system_interface& sys, sys_handle device, block512& buf, unsigned kind,
                      api_error_cb* errors, std::uint32_t timeout) {
    // The senders write the buffer only on success, so after a failed command the caller finds
    // this pattern, 511 zeros and a final 0xFF, and no leftovers of an earlier read.
    buf.fill(0);
    buf[511] = 0xFF;
    if (!ata_ioctl_by_kind(sys, device, kind, ata_identify_regs, buf.data(), sector, nullptr,
                           errors, timeout, smart_rcv_drive_data, "get_ata_identify"))
        return false;
    // The tests run from left to right and stop at the first that fails. The sector stays in `buf`
    // even then, so its contents count only when the result is true.
    return NotAllZeroes(buf, errors) && VerifyChecksum(buf, errors) && CheckAtaStrings(buf, errors);
}

} // namespace qv
