// The ATA SMART reads (attribute page, threshold page, overall health) through the four ATA
// transports, the health test, the device query's loop over the transports, and the disk
// class driver's failure prediction with its vendor-specific copy of the attribute page.
#pragma once

#include <cstdint>

#include "platform/system_interface.h"
#include "storage/storage_stack.h"

namespace qv {

class api_error_cb;
class diskvol_logger;
class indenting_logger;

// SMART READ DATA through transport `kind` (0..3; `timeout` in seconds for kinds 1..3). True
// when the command succeeded and the page passed NotAllZeroes and VerifyChecksum. The buffer
// holds whatever the transport delivered, also when a check refused it. A kind outside 0..3
// fails the assertion "false" in get_smart_attributes.
bool get_smart_attributes(system_interface& sys, sys_handle device, block512& buf, unsigned kind,
                          api_error_cb* errors, std::uint32_t timeout);
// SMART READ THRESHOLDS, the same way.
bool get_smart_thresholds(system_interface& sys, sys_handle device, block512& buf, unsigned kind,
                          api_error_cb* errors, std::uint32_t timeout);
// SMART RETURN STATUS: `health` 1 good, 3 threshold exceeded, 0 when it could not be
// determined (then false). Through kinds 2 and 3 no registers come back, so it fails there
// with "CheckSmartHealth".
bool get_smart_prediction(system_interface& sys, sys_handle device, unsigned kind,
                          api_error_cb* errors, std::uint32_t timeout, std::uint32_t& health);

// `value` is (LBA high << 16) | (LBA mid << 8) | LBA low after SMART RETURN STATUS. High and
// mid C2 4F: health 1; 2C F4: health 3; both true. Anything else reports "CheckSmartHealth"
// with the whole value, sets health 0 and returns false.
bool CheckSmartHealth(std::uint32_t value, std::uint32_t& health, api_error_cb* errors);

// The device query's SMART step: reads the three SMART answers through kinds 0..3 in turn
// and fills dev.smart_sources and dev.smart, logging each read, each refused page (dump) and
// how later sets compare with the first accepted one. `errors` must be the device query's
// reporter: the loop reads its last check name to tell checksum refusals from others.
// Never fails the query.
void read_smart_data(system_interface& sys, sys_handle device, drive_record& dev,
                     std::uint32_t hardware_timeout, bool enforce_smart_crc, indenting_logger* log,
                     diskvol_logger& errors);

// The device query's failure-prediction step (IOCTL_STORAGE_PREDICT_FAILURE): fills
// dev.predict_status and, when the vendor-specific bytes hold a plausible attribute page,
// dev.has_vendor_smart and dev.vendor_smart.
void read_failure_prediction(system_interface& sys, sys_handle device, drive_record& dev,
                             bool enforce_smart_crc, indenting_logger* log, diskvol_logger& errors);

// Whether two attribute pages describe the same attribute set: equal revisions and, for all
// 30 entries, equal id and flag bytes (values and raw values may differ).
bool same_attribute_layout(const block512& a, const block512& b);

} // namespace qv
