// SCSI commands through the kernel's SG_IO ioctl, and the decoding of what comes back: the
// sense data (fixed and descriptor formats) and the ATA registers a SCSI/ATA translator returns
// for an ATA PASS-THROUGH command. The back end sends only read commands through here; the
// "to device" direction exists so the header can be built for every direction the kernel has,
// not because anything writes.
//
// Issuing goes through an injectable function (sg_issue_fn), so the building of the header and
// the reading of the answer are tested without a device.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <scsi/sg.h>

namespace qv {

enum class sg_direction : std::uint8_t { none, from_device, to_device };

// One command. The command block is 6, 10, 12 or 16 bytes; the sense buffer 32 or 64 bytes;
// `data` is empty for `none` and non-empty otherwise. The time-out is in seconds (the
// configured hardware time-out): 0 is raised to 1 s, because 0 would hand the choice to the
// kernel's default; values that do not fit in milliseconds are clamped.
struct sg_request {
    std::span<const std::uint8_t> cdb;
    sg_direction direction = sg_direction::none;
    std::span<std::uint8_t> data;
    std::span<std::uint8_t> sense;
    std::uint32_t timeout_seconds = 0;
    bool direct_io = false; // SG_FLAG_DIRECT_IO: a hint the kernel may ignore
};

// Sends a prepared header on `fd`: 0 when the ioctl succeeded, else its errno (never 0).
using sg_issue_fn = std::function<int(int fd, sg_io_hdr& hdr)>;

// The default: ioctl(fd, SG_IO, &hdr).
int sg_issue_ioctl(int fd, sg_io_hdr& hdr);

// What one command gave. When the ioctl itself failed (`issued` false) only `error` and
// `native_error` mean anything. Otherwise `error` is success and the statuses say how the
// command went: a CHECK CONDITION (scsi_status 0x02) with DRIVER_SENSE in driver_status is
// how an ATA PASS-THROUGH with CK_COND set returns its registers, and is no failure.
struct sg_result {
    bool issued = false;
    std::uint32_t error = 0; // Windows code of the ioctl's errno (platform/system_error.h)
    int native_error = 0;    // the errno itself; 0 when issued
    std::uint8_t scsi_status = 0;
    std::uint16_t host_status = 0;   // DID_* of the low-level driver
    std::uint16_t driver_status = 0; // DRIVER_* (0x08: sense data present)
    std::int32_t residual = 0;       // as the kernel reported it
    std::uint32_t transferred = 0;   // data length less the residual, within [0, data length]
    std::uint32_t duration_ms = 0;
    std::vector<std::uint8_t> sense; // the sense bytes written, at most the buffer's size
};

inline constexpr std::uint8_t scsi_status_good = 0x00;
inline constexpr std::uint8_t scsi_status_check_condition = 0x02;

// Fills `hdr` for `req` (pointers into req's buffers). False, `hdr` unspecified, when the
// request breaks the rules above (command block length, sense size, data for the direction,
// a data length beyond the header's 32 bits).
bool sg_build_header(const sg_request& req, sg_io_hdr& hdr);

// Builds the header and issues it. A request that sg_build_header refuses is not issued and
// gives ERROR_INVALID_PARAMETER. A failed ioctl also becomes the thread's last error (with its
// errno), so a report can name both.
sg_result sg_execute(int fd, const sg_request& req, const sg_issue_fn& issue = sg_issue_ioctl);

// The Windows code for a command that was issued but did not reach a SCSI status: a time-out
// of the host or the driver gives ERROR_TIMEOUT (1460), another host or driver failure
// ERROR_IO_DEVICE (1117); otherwise (the SCSI status is the target's answer, to be judged by
// the caller) success. A result that was not issued gives its `error`.
std::uint32_t sg_transport_error(const sg_result& result);

// ---- Sense data ----

// Sense key, ASC and ASCQ of fixed-format (response code 0x70 current, 0x71 deferred) and
// descriptor-format (0x72, 0x73) sense data. Fixed format needs 3 bytes for the key and 14,
// with an additional length of at least 6, for ASC and ASCQ (has_asc false otherwise);
// descriptor format needs 4 bytes. Anything else (other response codes, too short) gives
// nullopt.
struct scsi_sense {
    std::uint8_t response_code = 0; // without the VALID bit
    bool descriptor_format = false;
    bool deferred = false;
    std::uint8_t sense_key = 0;
    bool has_asc = false;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
};
std::optional<scsi_sense> decode_sense(std::span<const std::uint8_t> sense);

inline constexpr std::uint8_t sense_key_recovered_error = 0x01;
inline constexpr std::uint8_t sense_key_aborted_command = 0x0B;

// The ATA registers returned after an ATA PASS-THROUGH command.
//
// Descriptor format: the ATA Status Return descriptor (code 0x09, additional length 12):
//   0 code 0x09 | 1 length 0x0C | 2 bit 0 EXTEND | 3 error | 4 count 15:8 | 5 count 7:0 |
//   6 LBA 31:24 | 7 LBA 7:0 | 8 LBA 39:32 | 9 LBA 15:8 | 10 LBA 47:40 | 11 LBA 23:16 |
//   12 device | 13 status
// The upper halves (count 15:8, LBA 47:24) are taken only with EXTEND set and are 0 otherwise.
//
// Fixed format, ASC/ASCQ 0x00/0x1D "ATA pass through information available" (with CK_COND
// the sense key is RECOVERED ERROR; the key is not checked, the ASC/ASCQ is what names the
// fields): information bytes 3-6 are error, status, device, count 7:0; command-specific byte 8
// holds EXTEND (bit 7), "count upper non-zero" (bit 6), "LBA upper non-zero" (bit 5); bytes
// 9-11 are LBA 7:0, 15:8, 23:16. The upper halves are not returned in this form: they read
// 0 and `upper_unknown` is set.
struct ata_return_registers {
    bool descriptor_format = false;
    bool extend = false;
    bool upper_unknown = false;       // fixed format: only the flags below say what was there
    bool count_upper_nonzero = false; // fixed format only
    bool lba_upper_nonzero = false;   // fixed format only
    std::uint8_t error = 0;
    std::uint16_t count = 0;
    std::uint64_t lba = 0; // bits 0-7 LBA low, 8-15 mid, 16-23 high, 24-47 their upper halves
    std::uint8_t device = 0;
    std::uint8_t status = 0;

    std::uint8_t lba_low() const { return static_cast<std::uint8_t>(lba); }
    std::uint8_t lba_mid() const { return static_cast<std::uint8_t>(lba >> 8); }
    std::uint8_t lba_high() const { return static_cast<std::uint8_t>(lba >> 16); }
};
// nullopt when the sense data holds no ATA registers in either form, or holds them truncated.
// A descriptor that runs past the sense data's additional length or the bytes present ends
// the search.
std::optional<ata_return_registers> decode_ata_return(std::span<const std::uint8_t> sense);

// ---- ATA PASS-THROUGH(16) with CK_COND ----
//
// Through SG_IO the only way to read the ATA output registers of a command that completed
// without error is to ask the translator for them: with CK_COND (byte 2 bit 5) set it ends the
// command with CHECK CONDITION and puts the registers in the sense data. Without it a
// successful SMART RETURN STATUS answers GOOD with nothing else, and a healthy disk cannot be
// told from one whose thresholds are exceeded (LBA mid/high 0x4F/0xC2 against 0xF4/0x2C).
// The scan's own SAT builder (scan/ata_regs_scsi_sat.h) follows the command block a Windows
// caller passes through unchanged and leaves CK_COND clear; this one is the Linux back end's.

struct sat_registers {
    std::uint16_t features = 0;
    std::uint16_t count = 0;
    std::uint64_t lba = 0; // up to 48 bits
    std::uint8_t device = 0;
    std::uint8_t command = 0;
    bool extend = false; // a 48-bit command: the upper halves are sent
};

// The 16-byte block (opcode 0x85): byte 1 protocol << 1 | EXTEND (protocol 3 non-data for
// `none`, 4 PIO data-in for `from_device`, count taken as the transfer length in 512-byte
// blocks); byte 2 CK_COND, and for data-in T_DIR, BYT_BLOK and T_LENGTH = 2 (0x2E; 0x20 for
// non-data); bytes 3-14 features, count, LBA, device, command, the upper halves in the odd
// bytes (3, 5, 7, 9, 11). A 28-bit command carries LBA 27:24 in `device`, as the ATA
// register does. nullopt for `to_device`, or when bits above 0xFF (features, count) or
// 0xFFFFFF (LBA) are set without `extend`, or the LBA needs more than 48 bits.
std::optional<std::array<std::uint8_t, 16>> ata_pass_through_16_ck_cond(const sat_registers& regs,
                                                                        sg_direction direction);

// SMART RETURN STATUS: SMART (0xB0), feature 0xDA, LBA mid/high 0x4F/0xC2, device 0xE0.
inline constexpr sat_registers sat_smart_return_status{0xDA, 0, 0xC24F00, 0xE0, 0xB0, false};

} // namespace qv
