/*
 * Gathers SMART pages and a health verdict for a drive and judges whether they can be used.
 * read_smart_data tries each ATA transport, takes the first usable set into dev.smart and compares
 * later sets with it; dev.smart_sources says which transports delivered and doubles as the mark
 * that a reference set exists. read_failure_prediction asks the disk class driver instead and
 * keeps its page apart in dev.vendor_smart. Both let a page with a bad checksum through only when
 * enforcement is off and its layout looks right.
 */
#include "scan/smart_read.h"

#include <cstring>
#include <memory>

#include "drive/ata_identify.h"
#include "drive/smart_summary.h"
#include "logging/api_error_logger.h"
#include "logging/logger.h"
#include "platform/api_error_cb.h"
#include "platform/assert.h"
#include "platform/ioctl_ata.h"
#include "platform/system_error.h"
#include "scan/ata_ioctl.h"
#include "scan/ata_regs.h"

namespace qv {

namespace {

constexpr int detail_level = 2;
constexpr std::uint32_t step = 2;
// Page layout: a two-byte revision, then 30 slots of 12 bytes, so the slots fill bytes 2 to 361 of
// the 512.
constexpr unsigned entry_count = 30;
constexpr unsigned entry_size = 12;
constexpr unsigned first_entry = 2;

bool read_page(system_interface& sys, sys_handle device, const ata_regs& regs, block512& buf,
               unsigned kind, api_error_cb* errors, std::uint32_t timeout, const char* function) {
    if (!ata_ioctl_by_kind(sys, device, kind, regs, buf.data(), 512, nullptr, errors, timeout,
                           smart_rcv_drive_data, function))
        return false;
    // Zeroes are tested first because a page of nothing but zeroes also sums to zero, which is
    // what the ATA checksum asks for.
    return NotAllZeroes(buf, errors) && VerifyChecksum(buf, errors);
}

// A page whose read failed: only a checksum refusal is looked at further. The page is dumped,
// kept in the drive's record while no set has been accepted (for the dump and the snapshot),
// and used anyway when checksums are not enforced and its ids look like an attribute set.
bool use_refused_page(const block512& page, block512& stored, const drive_record& dev,
                      bool enforce_smart_crc, indenting_logger* log, const diskvol_logger& errors) {
    // The name of the last reported check is all that tells a bad checksum from a failed command
    // or an empty page, so nothing else may report to `errors` between the read and this test.
    if (errors.last_function() != "VerifyChecksum")
        return false;
    log->inc_indent(step);
    hex_dump(log, page.data(), page.size());
    log->dec_indent(step);
    if (dev.smart_sources == 0)
        stored = page;
    // Refusal under enforcement comes only after the dump and the copy, so the page can still be
    // seen though it is not used.
    if (enforce_smart_crc)
        return false;
    if (!looks_like_attribute_set(page, log))
        return false;
    log_indented(log, detail_level, step, "Still using it...\n");
    return true;
}

// Checks of the failure-prediction data, at the logger's current indent.
void check_vendor_specific(const block512& page, drive_record& dev, bool enforce_smart_crc,
                           indenting_logger* log, diskvol_logger& errors) {
    if (!NotAllZeroes(page, &errors))
        return;
    // A bad checksum ends the check only under enforcement; otherwise the page still has to pass
    // the layout test below.
    if (VerifyChecksum(page, &errors))
        log_indented(log, detail_level, step, "Checksum is OK\n");
    else if (enforce_smart_crc)
        return;
    if (!looks_like_attribute_set(page, log))
        return;
    for (unsigned i = 0; i < entry_count; ++i) {
        const std::uint8_t* entry = page.data() + first_entry + i * entry_size;
        // Id 0 marks an unused slot, which is skipped rather than taken as the end, since used
        // slots may follow.
        if (entry[0] == 0)
            continue;
        bool raw_zero = true;
        // Bytes 5 to 10 of a slot are its raw value; for the first slot that is page bytes 7 to
        // 12. One non-zero byte in a used slot is enough to accept the page.
        for (unsigned b = 5; b < 11; ++b)
            raw_zero = raw_zero && entry[b] == 0;
        if (!raw_zero) {
            log_indented(log, detail_level, step, "Looks like a valid attribute set\n");
            dev.vendor_smart = page;
            dev.has_vendor_smart = true;
            return;
        }
    }
    log_indented(log, detail_level, step, "All raw values are null\n");
}

} // namespace

bool get_smart_attributes(system_interface& sys, sys_handle device, block512& buf, unsigned kind,
                          api_error_cb* errors, std::uint32_t timeout) {
    return read_page(sys, device, smart_read_data_regs, buf, kind, errors, timeout,
                     "get_smart_attributes");
}

bool get_smart_thresholds(system_interface& sys, sys_handle device, block512& buf, unsigned kind,
                          api_error_cb* errors, std::uint32_t timeout) {
    return read_page(sys, device, smart_read_thresholds_regs, buf, kind, errors, timeout,
                     "get_smart_thresholds");
}

bool get_smart_prediction(system_interface& sys, sys_handle device, unsigned kind,
                          api_error_cb* errors, std::uint32_t timeout, std::uint32_t& health) {
    health = 0;
    std::uint32_t value = 0; // stays 0 where the transport brings no registers back
    if (!ata_ioctl_by_kind(sys, device, kind, smart_return_status_regs, nullptr, 0, &value, errors,
                           timeout, smart_send_drive_command, "get_smart_prediction"))
        return false;
    // Without registers `value` is still 0, which matches neither signature, so such a transport
    // ends in a reported failure with health 0.
    return CheckSmartHealth(value, health, errors);
}

bool CheckSmartHealth(std::uint32_t value, std::uint32_t& health, api_error_cb* errors) {
    // The shift drops LBA low: 0xC24F01 becomes 0xC24F and gives 1, 0x2CF400 becomes 0x2CF4 and
    // gives 3.
    switch (value >> 8) {
    case 0xC24F:
        health = 1;
        return true;
    case 0x2CF4:
        health = 3;
        return true;
    default:
        health = 0;
        if (errors)
            errors->report("CheckSmartHealth", value, nullptr);
        return false;
    }
}

bool same_attribute_layout(const block512& a, const block512& b) {
    if (a[0] != b[0] || a[1] != b[1])
        return false;
    for (unsigned i = 0; i < entry_count; ++i) {
        const unsigned at = first_entry + i * entry_size;
        if (std::memcmp(a.data() + at, b.data() + at, 3) != 0) // id and the two flag bytes
            return false;
    }
    return true;
}

void read_smart_data(system_interface& sys, sys_handle device, drive_record& dev,
                     std::uint32_t hardware_timeout, bool enforce_smart_crc, indenting_logger* log,
                     diskvol_logger& errors) {
    QV_ASSERT(log);
    for (unsigned kind = 0; kind < ata_transport_count; ++kind) {
        const char* name = ata_transport_name(kind);
        // A new record for each transport, so that nothing read through the previous one can show
        // up in this set.
        smart_record work;

        log->log(detail_level, "%s / SMART_GET_ATTRIBUTES\n", name);
        if (!get_smart_attributes(sys, device, work.attributes, kind, &errors, hardware_timeout) &&
            !use_refused_page(work.attributes, dev.smart.attributes, dev, enforce_smart_crc, log,
                              errors))
            continue;

        log->log(detail_level, "%s / SMART_GET_THRESHOLDS\n", name);
        // A transport counts only when both pages are usable: failing here gives up the set,
        // although its attributes were usable, and leaves its bit unset.
        if (!get_smart_thresholds(sys, device, work.thresholds, kind, &errors, hardware_timeout) &&
            !use_refused_page(work.thresholds, dev.smart.thresholds, dev, enforce_smart_crc, log,
                              errors))
            continue;

        log->log(detail_level, "%s / SMART_GET_PREDICTION\n", name);
        // A failed prediction does not reject the set; its health just stays 0, not determined.
        get_smart_prediction(sys, device, kind, &errors, hardware_timeout, work.health);

        if (dev.smart_sources == 0) {
            log->inc_indent(step);
            log->log(detail_level, "Attributes:\n");
            hex_dump(log, work.attributes.data(), work.attributes.size());
            log->log(detail_level, "Thresholds:\n");
            hex_dump(log, work.thresholds.data(), work.thresholds.size());
            log->log(detail_level, "Health                     %u\n", work.health);
            log->dec_indent(step);
            // Replaces the whole record, including any refused pages kept there by an earlier
            // transport.
            dev.smart = work;
        } else {
            bool same = true;
            if (!same_attribute_layout(work.attributes, dev.smart.attributes)) {
                same = false;
                log->log(detail_level, "Attributes are different (!)\n");
                hex_dump(log, work.attributes.data(), work.attributes.size());
            }
            // Thresholds must match byte for byte, while attributes are compared by layout only,
            // because their values can change between two reads.
            if (work.thresholds != dev.smart.thresholds) {
                same = false;
                log->log(detail_level, "Thresholds are different (!)\n");
                hex_dump(log, work.thresholds.data(), work.thresholds.size());
            }
            if (work.health != dev.smart.health) {
                same = false;
                log->log(detail_level, "Health                     %u\n", work.health);
            }
            if (same)
                log_indented(log, detail_level, step, "OK, the same\n");
        }
        // Set last, because the branch above reads it: a bit set sooner would have the first set
        // compared with a record that is not filled yet.
        dev.smart_sources |= ata_transport_bit(kind);
    }
}

void read_failure_prediction(system_interface& sys, sys_handle device, drive_record& dev,
                             bool enforce_smart_crc, indenting_logger* log,
                             diskvol_logger& errors) {
    QV_ASSERT(log);
    log->log(detail_level, "IOCTL_STORAGE_PREDICT_FAILURE\n");
    auto answer = std::make_unique<storage_predict_failure>();
    std::memset(answer.get(), 0, sizeof *answer);
    std::uint32_t returned = 0;
    const std::uint32_t error = sys.device_control(device, ioctl_storage_predict_failure, nullptr,
                                                   0, answer.get(), sizeof *answer, returned);
    if (error) {
        dev.predict_status = 0;
        set_last_error(error);
        errors.report("DeviceIoControl", error, "control 0x%08X", ioctl_storage_predict_failure);
        return;
    }
    // Same scale as the SMART health: any non-zero answer gives 3, zero gives 1, and 0 is left for
    // a failed call.
    dev.predict_status = answer->predict_failure ? 3 : 1;

    block512 page;
    std::memcpy(page.data(), answer->vendor_specific, page.size());
    log->inc_indent(step);
    log->log(detail_level, "PredictFailure             %lu\n",
             static_cast<unsigned long>(answer->predict_failure));
    log->log(detail_level, "VendorSpecific:\n");
    hex_dump(log, page.data(), page.size());
    log->log(detail_level, "Checking vendor-specific data...\n");
    check_vendor_specific(page, dev, enforce_smart_crc, log, errors);
    log->dec_indent(step);
}

} // namespace qv
