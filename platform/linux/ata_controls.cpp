#include "platform/linux/ata_controls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include <linux/hdreg.h>

#include "platform/ioctl_ata.h"
#include "platform/system_error.h"

namespace qv {
namespace {

constexpr std::size_t sector = 512;

// HDIO_DRIVE_CMD argument: command, sector number (SMART) or count, features, sectors to
// read; on return status, error, count, -, then the data.
constexpr std::size_t drive_cmd_header = 4;
// HDIO_DRIVE_TASK argument: command, features, count, LBA low, mid, high, device; on return
// status, error, count, LBA low, mid, high, device.
constexpr std::size_t drive_task_size = 7;

// SMART_GET_VERSION capability bits and the legacy interface's "device reported an error".
constexpr std::uint32_t cap_ata_id = 0x1;
constexpr std::uint32_t cap_atapi_id = 0x2;
constexpr std::uint32_t cap_smart = 0x4;
constexpr std::uint8_t smart_ide_error = 1;

constexpr std::uint8_t ata_status_err = 0x01;
constexpr std::uint8_t sense_key_illegal_request = 0x05;
constexpr std::uint8_t scsi_status_busy = 0x08;

constexpr std::uint8_t ata_identify = 0xEC;
constexpr std::uint8_t ata_identify_packet = 0xA1;
constexpr std::uint8_t ata_smart = 0xB0;
constexpr std::uint8_t smart_read_data = 0xD0;
constexpr std::uint8_t smart_read_thresholds = 0xD1;
constexpr std::uint8_t smart_return_status = 0xDA;

// ---- What may be sent ----------------------------------------------------------------------

// How an allowed ATA command moves data; `refused` for every command not on the list.
enum class ata_read { refused, data_in, non_data };

ata_read classify_ata(std::uint8_t command, std::uint8_t features) {
    if (command == ata_identify || command == ata_identify_packet)
        return ata_read::data_in;
    if (command == ata_smart) {
        if (features == smart_read_data || features == smart_read_thresholds)
            return ata_read::data_in;
        if (features == smart_return_status)
            return ata_read::non_data;
    }
    return ata_read::refused;
}

// The command block length the opcode's group defines; 0 for the groups without one.
std::size_t cdb_group_length(std::uint8_t opcode) {
    switch (opcode >> 5) {
    case 0:
        return 6;
    case 1:
    case 2:
        return 10;
    case 4:
        return 16;
    case 5:
        return 12;
    default:
        return 0;
    }
}

// An ATA PASS-THROUGH block whose ATA command is allowed with the protocol it names: PIO
// data-in (4) with T_DIR set for the reads, non-data (3) for RETURN STATUS.
bool allowed_ata_pass_through(std::span<const std::uint8_t> cdb) {
    const bool twelve = cdb[0] == 0xA1;
    const std::uint8_t protocol = (cdb[1] >> 1) & 0x0F;
    const bool t_dir = (cdb[2] & 0x08) != 0;
    const std::uint8_t features = twelve ? cdb[3] : cdb[4];
    const std::uint8_t command = twelve ? cdb[9] : cdb[14];
    switch (classify_ata(command, features)) {
    case ata_read::data_in:
        return protocol == 4 && t_dir;
    case ata_read::non_data:
        return protocol == 3;
    case ata_read::refused:
        break;
    }
    return false;
}

// The SCSI commands the scan and its probes send, all reads. `cdb` has its group's length.
bool allowed_scsi_command(std::span<const std::uint8_t> cdb) {
    switch (cdb[0]) {
    case 0x12: // INQUIRY
    case 0x1A: // MODE SENSE(6)
    case 0x5A: // MODE SENSE(10)
    case 0x25: // READ CAPACITY(10)
        return true;
    case 0x4D: // LOG SENSE; SP (byte 1 bit 0) would save the parameters on the device
        return (cdb[1] & 0x01) == 0;
    case 0x9E: // SERVICE ACTION IN(16): READ CAPACITY(16) only
        return (cdb[1] & 0x1F) == 0x10;
    case 0xA1: // ATA PASS-THROUGH(12)
    case 0x85: // ATA PASS-THROUGH(16)
        return allowed_ata_pass_through(cdb);
    default:
        return false;
    }
}

// ---- Codes ---------------------------------------------------------------------------------

// An ioctl the node refused: the kernel's ways of saying "not this kind of device" answer as
// the system does for a control the driver does not know.
std::uint32_t refused_ioctl_code(int e) {
    switch (e) {
    case ENOTTY:
    case EINVAL:
    case ENOMSG:
        return win_error::invalid_function;
    case ETIMEDOUT:
        return win_error::sem_timeout;
    default:
        return win_error_from_errno(e);
    }
}

// Zero when the command reached a SCSI status, else the control's failure code.
std::uint32_t sg_failure_code(const sg_result& r) {
    if (!r.issued)
        return r.native_error ? refused_ioctl_code(r.native_error) : r.error;
    const std::uint32_t e = sg_transport_error(r);
    return e == win_error::timeout ? win_error::sem_timeout : e;
}

template <class T> T read_struct(std::span<const std::uint8_t> in) {
    T v{};
    std::memcpy(&v, in.data(), std::min(in.size(), sizeof v));
    return v;
}

template <class T> void write_struct(std::span<std::uint8_t> out, const T& v) {
    std::memcpy(out.data(), &v, sizeof v);
}

// Whether [offset, offset + length) lies in a buffer of `size` bytes past a header of `header`.
bool area_fits(std::uint32_t offset, std::uint32_t length, std::size_t header, std::size_t size) {
    return offset >= header && length <= size && offset <= size - length;
}

// ---- SMART_GET_VERSION ---------------------------------------------------------------------

std::uint32_t smart_version(int fd, std::span<std::uint8_t> out, std::uint32_t& returned,
                            const ioctl_fn& ioctl) {
    if (out.size() < sizeof(get_version_in_params))
        return win_error::invalid_parameter;
    // The kernel answers from the block it read when it attached the disk: 256 words in host
    // order (its copies of the strings are byte-swapped, the words read here are not).
    std::array<std::uint16_t, 256> id{};
    if (const int e = ioctl(fd, HDIO_GET_IDENTITY, id.data()); e != 0)
        return refused_ioctl_code(e);
    const bool packet = (id[0] & 0xC000) == 0x8000;
    const bool ata = (id[0] & 0x8000) == 0;
    const std::uint16_t w82 = id[82];
    const bool smart = ata && w82 != 0 && w82 != 0xFFFF && (w82 & 0x0001) != 0;

    get_version_in_params v{};
    v.version = 1;
    v.revision = 1;
    v.ide_device_map = packet ? 0x10 : 0x01;
    v.capabilities = (ata ? cap_ata_id : 0) | (packet ? cap_atapi_id : 0) | (smart ? cap_smart : 0);
    write_struct(out, v);
    returned = sizeof v;
    return win_error::success;
}

// ---- SMART_RCV_DRIVE_DATA / SMART_SEND_DRIVE_COMMAND ---------------------------------------

// The answer of a command the device aborted: driver error 1 and the device's error register.
std::uint32_t device_error_answer(std::uint8_t ide_error, std::span<std::uint8_t> out,
                                  std::uint32_t& returned) {
    std::fill_n(out.begin(), send_cmd_out_header_size, std::uint8_t{0});
    out[offsetof(send_cmd_out_params, status)] = smart_ide_error;
    out[offsetof(send_cmd_out_params, status) + 1] = ide_error;
    returned = send_cmd_out_header_size;
    return win_error::success;
}

std::uint32_t smart_command(int fd, bool data_cmd, std::span<const std::uint8_t> in,
                            std::span<std::uint8_t> out, std::uint32_t& returned,
                            const ioctl_fn& ioctl) {
    // The one-byte data area of SENDCMDINPARAMS may be left off.
    if (in.size() < sizeof(send_cmd_in_params) - 1 || out.size() < send_cmd_out_header_size)
        return win_error::invalid_parameter;
    const auto req = read_struct<send_cmd_in_params>(in);
    if (data_cmd ? req.buffer_size != sector || out.size() < sizeof(send_cmd_out_params)
                 : req.buffer_size != 0)
        return win_error::invalid_parameter;
    const ide_regs& r = req.regs;
    const ata_read kind = classify_ata(r.command, r.features);
    if (kind == ata_read::refused)
        return win_error::access_denied;
    if ((kind == ata_read::data_in) != data_cmd)
        return win_error::invalid_parameter; // the wrong control for this command

    if (data_cmd) {
        std::array<std::uint8_t, drive_cmd_header + sector> arg{};
        arg[0] = r.command;
        // SMART puts the sector number register here (the kernel supplies LBA mid and high);
        // other commands their count.
        arg[1] = r.command == ata_smart ? r.lba_low : r.sector_count;
        arg[2] = r.features;
        arg[3] = 1; // sectors to read
        const int e = ioctl(fd, HDIO_DRIVE_CMD, arg.data());
        // The status register comes back in byte 0 when the device answered; a status with
        // the error bit (and not the command byte left in place) is the device's refusal.
        if (e == EIO && arg[0] != r.command && (arg[0] & ata_status_err))
            return device_error_answer(arg[1], out, returned);
        if (e != 0)
            return refused_ioctl_code(e);
        std::fill_n(out.begin(), send_cmd_out_header_size, std::uint8_t{0});
        const std::uint32_t size = sector;
        std::memcpy(out.data(), &size, sizeof size);
        std::copy_n(arg.begin() + drive_cmd_header, sector, out.begin() + send_cmd_out_header_size);
        returned = sizeof(send_cmd_out_params);
        return win_error::success;
    }

    std::array<std::uint8_t, drive_task_size> task = {
        r.command, r.features, r.sector_count, r.lba_low, r.lba_mid, r.lba_high, r.device};
    const int e = ioctl(fd, HDIO_DRIVE_TASK, task.data());
    // The kernel writes the registers back only when the translator returned them. SMART's
    // command byte has BSY set, which no completed command's status has, so a byte 0 still
    // equal to it means nothing came back.
    const bool registers_back = task[0] != r.command;
    if (e == EIO && registers_back && (task[0] & ata_status_err))
        return device_error_answer(task[1], out, returned);
    if (e != 0)
        return refused_ioctl_code(e);
    std::fill_n(out.begin(), send_cmd_out_header_size, std::uint8_t{0});
    std::uint32_t size = 0;
    if (out.size() >= send_cmd_out_header_size + sizeof(ide_regs)) {
        ide_regs a{};
        a.features = r.features; // as sent, as the system reports it
        a.device = r.device;
        if (registers_back) {
            a.sector_count = task[2];
            a.lba_low = task[3];
            a.lba_mid = task[4];
            a.lba_high = task[5];
            a.device = task[6];
            a.command = task[0]; // the status register
        }
        std::memcpy(out.data() + send_cmd_out_header_size, &a, sizeof a);
        size = sizeof a;
    }
    std::memcpy(out.data(), &size, sizeof size);
    returned = send_cmd_out_header_size + size;
    return win_error::success;
}

// ---- ATA PASS-THROUGH(16) with CK_COND -----------------------------------------------------

struct ata_outcome {
    std::uint32_t error = 0;                  // non-zero: the control fails with it
    std::optional<ata_return_registers> regs; // absent: the translator returned none
    std::uint32_t transferred = 0;
};

// One ATA command through SG_IO. A GOOD status is a completed command without registers; a
// CHECK CONDITION carries them in the sense data, or, without them, is the translator's
// refusal: ILLEGAL REQUEST (it does not know ATA PASS-THROUGH) answers 1, anything else
// (other sense, unreadable sense) 1117. Other statuses: BUSY 170, else 1117.
ata_outcome ata_through_sg(int fd, const sat_registers& regs, sg_direction direction,
                           std::span<std::uint8_t> data, std::uint32_t timeout,
                           const sg_issue_fn& sg) {
    ata_outcome o;
    auto cdb = ata_pass_through_16_ck_cond(regs, direction);
    if (!cdb) {
        o.error = win_error::invalid_parameter;
        return o;
    }
    // CK_COND only where the registers are the answer (non-data commands such as SMART RETURN
    // STATUS). Translators such as libata of 6.1 kernels abort a PIO data-in command that has
    // it set, without moving the data; a data-in read is judged by its status and its data.
    if (direction != sg_direction::none)
        (*cdb)[2] &= static_cast<std::uint8_t>(~0x20);
    std::array<std::uint8_t, 64> sense{};
    sg_request req;
    req.cdb = *cdb;
    req.direction = direction;
    req.data = data;
    req.sense = sense;
    req.timeout_seconds = timeout;
    const sg_result r = sg_execute(fd, req, sg);
    if ((o.error = sg_failure_code(r)) != 0)
        return o;
    o.transferred = r.transferred;
    if (r.scsi_status == scsi_status_good)
        return o;
    if (r.scsi_status != scsi_status_check_condition) {
        o.error = r.scsi_status == scsi_status_busy ? win_error::busy : win_error::io_device;
        return o;
    }
    o.regs = decode_ata_return(r.sense);
    if (o.regs)
        return o;
    const auto s = decode_sense(r.sense);
    o.error = s && s->sense_key == sense_key_illegal_request ? win_error::invalid_function
                                                             : win_error::io_device;
    return o;
}

std::uint32_t ata_pass_through(int fd, std::span<const std::uint8_t> in,
                               std::span<std::uint8_t> out, std::uint32_t& returned,
                               const sg_issue_fn& sg) {
    if (in.size() < sizeof(ata_pass_through_ex) || out.size() < sizeof(ata_pass_through_ex))
        return win_error::invalid_parameter;
    const auto h = read_struct<ata_pass_through_ex>(in);
    if (h.length != sizeof h)
        return win_error::invalid_parameter;
    if (h.ata_flags & ata_flags::data_out)
        return win_error::access_denied;
    const bool data_in = (h.ata_flags & ata_flags::data_in) != 0;
    if (data_in && !area_fits(h.data_buffer_offset, h.data_transfer_length, sizeof h, out.size()))
        return win_error::invalid_parameter;

    const std::uint8_t* cur = h.current_task_file;
    const std::uint8_t* prev = h.previous_task_file;
    const bool ext = (h.ata_flags & ata_flags::command_48bit) != 0;
    const ata_read kind = classify_ata(cur[6], cur[0]);
    if (kind == ata_read::refused)
        return win_error::access_denied;
    // A read needs room for its sector; a non-data command takes no buffer.
    if (kind == ata_read::data_in ? !data_in || h.data_transfer_length < sector : data_in)
        return win_error::invalid_parameter;

    sat_registers s;
    s.extend = ext;
    s.features = static_cast<std::uint16_t>(cur[0] | (ext ? prev[0] << 8 : 0));
    s.count = static_cast<std::uint16_t>(cur[1] | (ext ? prev[1] << 8 : 0));
    s.lba = std::uint64_t{cur[2]} | std::uint64_t{cur[3]} << 8 | std::uint64_t{cur[4]} << 16;
    if (ext)
        s.lba |= std::uint64_t{prev[2]} << 24 | std::uint64_t{prev[3]} << 32 |
                 std::uint64_t{prev[4]} << 40;
    s.device = cur[5]; // a 28-bit command keeps LBA 27:24 in its low nibble
    s.command = cur[6];

    std::array<std::uint8_t, sector> data{};
    const sg_direction dir = data_in ? sg_direction::from_device : sg_direction::none;
    const ata_outcome o = ata_through_sg(
        fd, s, dir, data_in ? std::span<std::uint8_t>(data) : std::span<std::uint8_t>(),
        h.timeout_value, sg);
    if (o.error)
        return o.error;

    ata_pass_through_ex a = h;
    std::memset(a.current_task_file, 0, sizeof a.current_task_file);
    std::memset(a.previous_task_file, 0, sizeof a.previous_task_file);
    if (o.regs) {
        const ata_return_registers& g = *o.regs;
        a.current_task_file[0] = g.error;
        a.current_task_file[1] = static_cast<std::uint8_t>(g.count);
        a.current_task_file[2] = g.lba_low();
        a.current_task_file[3] = g.lba_mid();
        a.current_task_file[4] = g.lba_high();
        a.current_task_file[5] = g.device;
        a.current_task_file[6] = g.status;
        if (ext && g.extend && !g.upper_unknown) {
            a.previous_task_file[1] = static_cast<std::uint8_t>(g.count >> 8);
            a.previous_task_file[2] = static_cast<std::uint8_t>(g.lba >> 24);
            a.previous_task_file[3] = static_cast<std::uint8_t>(g.lba >> 32);
            a.previous_task_file[4] = static_cast<std::uint8_t>(g.lba >> 40);
        }
    }
    const bool failed = o.regs && (o.regs->status & ata_status_err);
    const std::uint32_t moved = data_in && !failed ? o.transferred : 0;
    if (moved)
        std::copy_n(data.begin(), moved, out.begin() + h.data_buffer_offset);
    a.data_transfer_length = moved;
    write_struct(out, a);
    returned = moved ? h.data_buffer_offset + moved : static_cast<std::uint32_t>(sizeof a);
    return win_error::success;
}

// ---- SCSI pass-through ---------------------------------------------------------------------

std::uint32_t scsi_pass_through_control(int fd, bool direct, std::span<const std::uint8_t> in,
                                        std::span<std::uint8_t> out, std::uint32_t& returned,
                                        const sg_issue_fn& sg) {
    // Both headers share one layout; the direct one names the data area's position in the
    // answer buffer where the buffered one names its offset.
    static_assert(sizeof(scsi_pass_through) == sizeof(scsi_pass_through_direct));
    if (in.size() < sizeof(scsi_pass_through) || out.size() < sizeof(scsi_pass_through))
        return win_error::invalid_parameter;
    const auto h = read_struct<scsi_pass_through>(in);
    const std::size_t size = out.size();
    if (h.length != sizeof h || h.data_in > scsi_data_direction::unspecified)
        return win_error::invalid_parameter;
    if (h.cdb_length == 0 || h.cdb_length > sizeof h.cdb ||
        cdb_group_length(h.cdb[0]) != h.cdb_length)
        return win_error::invalid_parameter;
    if (h.sense_info_length != 0 &&
        !area_fits(h.sense_info_offset, h.sense_info_length, sizeof h, size))
        return win_error::invalid_parameter;
    if (h.data_transfer_length != 0 &&
        !area_fits(h.data_buffer_offset, h.data_transfer_length, sizeof h, size))
        return win_error::invalid_parameter;

    const std::span<const std::uint8_t> cdb(h.cdb, h.cdb_length);
    if (h.data_transfer_length != 0 && h.data_in != scsi_data_direction::in)
        return win_error::access_denied; // data to the device, or of unknown direction
    if (!allowed_scsi_command(cdb))
        return win_error::access_denied;
    const bool ata = cdb[0] == 0xA1 || cdb[0] == 0x85;
    if (ata && h.data_in == scsi_data_direction::in && h.data_transfer_length != 0 &&
        h.data_transfer_length < sector)
        return win_error::invalid_parameter; // no room for the sector

    std::vector<std::uint8_t> copy;
    std::span<std::uint8_t> data;
    if (h.data_transfer_length != 0) {
        if (direct) {
            data = out.subspan(h.data_buffer_offset, h.data_transfer_length);
        } else {
            copy.assign(h.data_transfer_length, 0);
            data = copy;
        }
    }
    std::array<std::uint8_t, 64> sense{};
    sg_request req;
    req.cdb = cdb;
    req.direction = data.empty() ? sg_direction::none : sg_direction::from_device;
    req.data = data;
    req.sense = sense;
    req.timeout_seconds = h.timeout_value;
    req.direct_io = direct;
    const sg_result r = sg_execute(fd, req, sg);
    if (const std::uint32_t e = sg_failure_code(r); e != 0)
        return e;

    scsi_pass_through a = h;
    a.scsi_status = r.scsi_status;
    a.data_transfer_length = r.transferred;
    std::uint32_t end = sizeof a;
    if (r.scsi_status != scsi_status_good && h.sense_info_length != 0) {
        const std::size_t n = std::min<std::size_t>(h.sense_info_length, r.sense.size());
        std::copy_n(r.sense.begin(), n, out.begin() + h.sense_info_offset);
        a.sense_info_length = static_cast<std::uint8_t>(n);
        end = h.sense_info_offset + static_cast<std::uint32_t>(n);
    } else {
        a.sense_info_length = 0;
    }
    if (!direct && r.transferred != 0) {
        std::copy_n(copy.begin(), r.transferred, out.begin() + h.data_buffer_offset);
        end = h.data_buffer_offset + r.transferred;
    }
    write_struct(out, a);
    returned = end;
    return win_error::success;
}

// ---- IOCTL_STORAGE_PREDICT_FAILURE ---------------------------------------------------------

std::uint32_t predict_failure(int fd, std::span<std::uint8_t> out, std::uint32_t& returned,
                              const sg_issue_fn& sg, std::uint32_t timeout_seconds) {
    if (out.size() < sizeof(storage_predict_failure))
        return win_error::invalid_parameter;
    const ata_outcome status = ata_through_sg(fd, sat_smart_return_status, sg_direction::none, {},
                                              timeout_seconds, sg);
    if (status.error)
        return status.error;
    // Without registers the answer cannot be told; an aborted SMART (disabled or absent) is
    // a disk without failure prediction.
    if (!status.regs || (status.regs->status & ata_status_err))
        return win_error::invalid_function;
    const std::uint16_t key =
        static_cast<std::uint16_t>(status.regs->lba_high() << 8 | status.regs->lba_mid());
    std::uint32_t predicted = 0;
    if (key == 0x2CF4)
        predicted = 1;
    else if (key != 0xC24F)
        return win_error::io_device;

    storage_predict_failure answer{};
    answer.predict_failure = predicted;
    std::array<std::uint8_t, sector> page{};
    constexpr sat_registers read_data{smart_read_data, 1, 0xC24F00, 0xE0, ata_smart, false};
    const ata_outcome read = ata_through_sg(fd, read_data, sg_direction::from_device, page,
                                            timeout_seconds, sg);
    const bool page_ok = read.error == 0 && read.transferred == sector &&
                         !(read.regs && (read.regs->status & ata_status_err));
    if (page_ok)
        std::copy(page.begin(), page.end(), answer.vendor_specific);
    write_struct(out, answer);
    returned = sizeof answer;
    return win_error::success;
}

} // namespace

bool is_ata_control(std::uint32_t code) {
    switch (code) {
    case smart_get_version:
    case smart_rcv_drive_data:
    case smart_send_drive_command:
    case ioctl_ata_pass_through:
    case ioctl_scsi_pass_through:
    case ioctl_scsi_pass_through_direct:
    case ioctl_storage_predict_failure:
        return true;
    default:
        return false;
    }
}

std::uint32_t ata_device_control(int fd, std::uint32_t code, std::span<const std::uint8_t> in,
                                 std::span<std::uint8_t> out, std::uint32_t& returned,
                                 const ioctl_fn& ioctl, const sg_issue_fn& sg,
                                 std::uint32_t timeout_seconds) {
    returned = 0;
    switch (code) {
    case smart_get_version:
        return smart_version(fd, out, returned, ioctl);
    case smart_rcv_drive_data:
        return smart_command(fd, true, in, out, returned, ioctl);
    case smart_send_drive_command:
        return smart_command(fd, false, in, out, returned, ioctl);
    case ioctl_ata_pass_through:
        return ata_pass_through(fd, in, out, returned, sg);
    case ioctl_scsi_pass_through:
        return scsi_pass_through_control(fd, false, in, out, returned, sg);
    case ioctl_scsi_pass_through_direct:
        return scsi_pass_through_control(fd, true, in, out, returned, sg);
    case ioctl_storage_predict_failure:
        return predict_failure(fd, out, returned, sg, timeout_seconds);
    default:
        return win_error::invalid_function;
    }
}

} // namespace qv
