/*
 * Sends SCSI commands through the Linux SG_IO ioctl and interprets what comes back. sg_execute
 * validates and fills the kernel header with sg_build_header, issues it through a replaceable
 * function, and copies status, byte count and sense into a result. sg_transport_error then tells
 * whether the command was delivered, while decode_sense and decode_ata_return read the sense
 * bytes. ata_pass_through_16_ck_cond builds the command block that asks for ATA registers to be
 * returned, which decode_ata_return later extracts from the sense.
 */
#include "platform/linux/sg_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include <sys/ioctl.h>

#include "platform/system_error.h"

namespace qv {
namespace {

// Host (DID_*) and driver (DRIVER_*) status values of the kernel's SCSI layer.
constexpr std::uint16_t did_time_out = 0x03;
constexpr std::uint16_t driver_status_mask = 0x07; // 0x08 (DRIVER_SENSE) is no failure
constexpr std::uint16_t driver_timeout = 0x06;

constexpr std::uint8_t ata_return_descriptor = 0x09;
constexpr std::size_t ata_return_descriptor_size = 14;

std::uint32_t timeout_ms(std::uint32_t seconds) {
    const std::uint32_t s = std::max<std::uint32_t>(seconds, 1);
    // The largest whole number of seconds whose milliseconds still fit: 4,294,967, giving
    // 4,294,967,000. Anything longer is cut to that, and 0 becomes 1000 ms.
    const std::uint32_t max_s = std::numeric_limits<unsigned int>::max() / 1000u;
    return std::min(s, max_s) * 1000u;
}

} // namespace

int sg_issue_ioctl(int fd, sg_io_hdr& hdr) {
    if (::ioctl(fd, SG_IO, &hdr) == 0)
        return 0;
    const int e = errno;
    // sg_execute takes 0 as success, so a failed call must never return it, even if errno was left
    // at zero.
    return e != 0 ? e : EIO;
}

// Returns false for a request the header cannot express. On success hdr holds pointers into the
// request's command, data and sense buffers, so these must stay alive until the ioctl has
// returned.
bool sg_build_header(const sg_request& req, sg_io_hdr& hdr) {
    const std::size_t cl = req.cdb.size();
    if (cl != 6 && cl != 10 && cl != 12 && cl != 16)
        return false;
    if (req.sense.size() != 32 && req.sense.size() != 64)
        return false;
    // Direction and data must agree both ways: no direction with a buffer is refused, and so is a
    // direction without one.
    if ((req.direction == sg_direction::none) != req.data.empty())
        return false;
    if (req.data.size() > std::numeric_limits<unsigned int>::max())
        return false;

    std::memset(&hdr, 0, sizeof hdr);
    hdr.interface_id = 'S';
    switch (req.direction) {
    case sg_direction::none:
        hdr.dxfer_direction = SG_DXFER_NONE;
        break;
    case sg_direction::from_device:
        hdr.dxfer_direction = SG_DXFER_FROM_DEV;
        break;
    case sg_direction::to_device:
        hdr.dxfer_direction = SG_DXFER_TO_DEV;
        break;
    default:
        return false;
    }
    hdr.cmd_len = static_cast<unsigned char>(cl);
    // The kernel only reads the command block; the header's field is not const-qualified.
    hdr.cmdp = const_cast<unsigned char*>(req.cdb.data());
    hdr.mx_sb_len = static_cast<unsigned char>(req.sense.size());
    hdr.sbp = req.sense.data();
    hdr.dxfer_len = static_cast<unsigned int>(req.data.size());
    hdr.dxferp = req.data.empty() ? nullptr : req.data.data();
    hdr.timeout = timeout_ms(req.timeout_seconds);
    hdr.flags = req.direct_io ? SG_FLAG_DIRECT_IO : 0;
    return true;
}

// A rejected request and a failed ioctl both leave `issued` false, but only the failed ioctl fills
// native_error and the thread's last error.
sg_result sg_execute(int fd, const sg_request& req, const sg_issue_fn& issue) {
    sg_result r;
    sg_io_hdr hdr;
    if (!sg_build_header(req, hdr)) {
        r.error = win_error::invalid_parameter;
        return r;
    }
    std::fill(req.sense.begin(), req.sense.end(), std::uint8_t{0});
    // An empty function object is reported as EINVAL instead of being called, which would throw.
    int e = issue ? issue(fd, hdr) : EINVAL;
    if (e != 0) {
        r.native_error = e;
        r.error = win_error_from_errno(e);
        set_last_error_from_errno(e);
        return r;
    }
    // Means only that the ioctl returned 0. The device or the transport may still have failed,
    // which the status fields below record.
    r.issued = true;
    r.error = win_error::success;
    r.scsi_status = hdr.status;
    r.host_status = hdr.host_status;
    r.driver_status = hdr.driver_status;
    r.residual = hdr.resid;
    // The residual is signed and set by the driver, hence the 64-bit subtraction and the clamp.
    // For 512 bytes, a residual of 100 gives 412, one of -8 gives 520 and is held to 512, and one
    // of 600 gives 0.
    const std::int64_t moved = static_cast<std::int64_t>(hdr.dxfer_len) - hdr.resid;
    r.transferred = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(moved, 0, static_cast<std::int64_t>(req.data.size())));
    r.duration_ms = hdr.duration;
    // A driver that claims more sense than the buffer holds is held to the buffer.
    const std::size_t written = std::min<std::size_t>(hdr.sb_len_wr, req.sense.size());
    r.sense.assign(req.sense.begin(), req.sense.begin() + static_cast<std::ptrdiff_t>(written));
    return r;
}

// Judges delivery only. scsi_status is not consulted, so a command that ended in a check condition
// still yields success here and the caller has to look at the status and sense itself.
std::uint32_t sg_transport_error(const sg_result& result) {
    if (!result.issued)
        return result.error;
    const std::uint16_t drv = result.driver_status & driver_status_mask;
    // Tested before the general check, since a time-out is also a non-zero status and would
    // otherwise come out as a device error.
    if (result.host_status == did_time_out || drv == driver_timeout)
        return win_error::timeout;
    if (result.host_status != 0 || drv != 0)
        return win_error::io_device;
    return win_error::success;
}

std::optional<scsi_sense> decode_sense(std::span<const std::uint8_t> s) {
    if (s.empty())
        return std::nullopt;
    scsi_sense out;
    // Bit 7 is not part of the code in the fixed format: 0xF0 is read as 0x70.
    out.response_code = s[0] & 0x7F;
    switch (out.response_code) {
    case 0x70:
    case 0x71:
        if (s.size() < 3)
            return std::nullopt;
        out.deferred = out.response_code == 0x71;
        out.sense_key = s[2] & 0x0F;
        // Byte 7 counts the bytes that follow it, so 6 is the least that reaches byte 13 (8 + 6 =
        // 14). Shorter sense still gives its key, with has_asc left unset.
        if (s.size() >= 14 && s[7] >= 6) {
            out.has_asc = true;
            out.asc = s[12];
            out.ascq = s[13];
        }
        return out;
    case 0x72:
    case 0x73:
        if (s.size() < 4)
            return std::nullopt;
        out.descriptor_format = true;
        out.deferred = out.response_code == 0x73;
        out.sense_key = s[1] & 0x0F;
        out.has_asc = true;
        out.asc = s[2];
        out.ascq = s[3];
        return out;
    default:
        return std::nullopt;
    }
}

std::optional<ata_return_registers> decode_ata_return(std::span<const std::uint8_t> s) {
    const std::optional<scsi_sense> sense = decode_sense(s);
    if (!sense)
        return std::nullopt;
    ata_return_registers r;

    if (sense->descriptor_format) {
        if (s.size() < 8)
            return std::nullopt;
        // The end is the smaller of what was received and what the sense declares, so neither a
        // truncated buffer nor stray bytes after the list are parsed.
        const std::size_t end = std::min<std::size_t>(s.size(), 8u + s[7]);
        std::size_t pos = 8;
        while (pos + 2 <= end) {
            // The length byte excludes the two header bytes, so len is at least 2 and the loop
            // always advances, even past an empty descriptor.
            const std::size_t len = 2u + s[pos + 1];
            if (pos + len > end)
                return std::nullopt;
            if (s[pos] == ata_return_descriptor) {
                if (len < ata_return_descriptor_size)
                    return std::nullopt;
                const std::uint8_t* d = s.data() + pos;
                r.descriptor_format = true;
                r.extend = (d[2] & 0x01) != 0;
                r.error = d[3];
                r.count = d[5];
                // The low bytes sit at odd offsets with their high-order partners just before
                // them. d[7] = 0x56, d[9] = 0x34 and d[11] = 0x12 give 0x123456; with extend set,
                // d[6] = 0x78 makes it 0x78123456.
                r.lba = std::uint64_t{d[7]} | std::uint64_t{d[9]} << 8 | std::uint64_t{d[11]} << 16;
                if (r.extend) {
                    r.count = static_cast<std::uint16_t>(r.count | d[4] << 8);
                    r.lba |= std::uint64_t{d[6]} << 24 | std::uint64_t{d[8]} << 32 |
                             std::uint64_t{d[10]} << 40;
                }
                r.device = d[12];
                r.status = d[13];
                return r;
            }
            pos += len;
        }
        return std::nullopt;
    }

    // In the fixed format nothing marks the registers except this code pair, 00h/1Dh. has_asc also
    // proves that at least 14 bytes are present, which the reads up to s[11] depend on.
    if (!sense->has_asc || sense->asc != 0x00 || sense->ascq != 0x1D)
        return std::nullopt;
    r.error = s[3];
    r.status = s[4];
    r.device = s[5];
    r.count = s[6];
    // This format has room only for the low bytes and tells through flags whether the upper ones
    // were non-zero: s[8] = 0xA0 means extend is set and the upper LBA is non-zero, but not the
    // upper count.
    r.extend = (s[8] & 0x80) != 0;
    r.count_upper_nonzero = (s[8] & 0x40) != 0;
    r.lba_upper_nonzero = (s[8] & 0x20) != 0;
    r.upper_unknown = true;
    r.lba = std::uint64_t{s[9]} | std::uint64_t{s[10]} << 8 | std::uint64_t{s[11]} << 16;
    return r;
}

std::optional<std::array<std::uint8_t, 16>> ata_pass_through_16_ck_cond(const sat_registers& regs,
                                                                        sg_direction direction) {
    if (regs.lba >> 48)
        return std::nullopt;
    // Without extend the upper register bytes do not exist, so values needing them are refused
    // rather than truncated. The LBA is limited to 24 bits; any higher address bits have to be in
    // the device register already.
    if (!regs.extend && (regs.features > 0xFF || regs.count > 0xFF || regs.lba >> 24))
        return std::nullopt;

    std::uint8_t protocol = 0, byte2 = 0x20; // CK_COND
    switch (direction) {
    case sg_direction::none:
        protocol = 3; // non-data
        break;
    case sg_direction::from_device:
        protocol = 4;        // PIO data-in
        // Together with CK_COND this makes byte 2 equal to 0x2E.
        byte2 |= 0x08 | 0x04 | 0x02; // T_DIR in, BYT_BLOK blocks, T_LENGTH from the count
        break;
    default:
        return std::nullopt;
    }
    const auto b = [](std::uint64_t v, unsigned shift) {
        return static_cast<std::uint8_t>(v >> shift);
    };
    std::array<std::uint8_t, 16> c{};
    c[0] = 0x85;
    // The protocol starts at bit 1, above the extend flag: PIO data-in with extend gives 4 << 1 |
    // 1 = 9.
    c[1] = static_cast<std::uint8_t>(protocol << 1 | (regs.extend ? 1 : 0));
    c[2] = byte2;
    c[3] = b(regs.features, 8);
    c[4] = b(regs.features, 0);
    c[5] = b(regs.count, 8);
    c[6] = b(regs.count, 0);
    // Each register pair goes high-order byte first, which interleaves the LBA: 0x12345678 puts
    // 0x12 in c[7], 0x78 in c[8], 0x56 in c[10] and 0x34 in c[12]. The last byte, c[15], stays
    // zero.
    c[7] = b(regs.lba, 24);
    c[8] = b(regs.lba, 0);
    c[9] = b(regs.lba, 32);
    c[10] = b(regs.lba, 8);
    c[11] = b(regs.lba, 40);
    c[12] = b(regs.lba, 16);
    c[13] = regs.device;
    c[14] = regs.command;
    return c;
}

} // namespace qv
