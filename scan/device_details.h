// The device pass's per-disk query: opens one disk and asks it, in a fixed order, for its
// storage descriptors, identifiers, adapter facts, TRIM and seek penalty, geometry, SMART
// version, partition table, failure prediction, SCSI address, diagnostic SCSI and USB facts,
// the IDENTIFY block through each ATA transport, the SMART data and, for NVMe disks, the NVMe
// identify and health data; every question and answer goes to the scan log. A failed query
// leaves its fields at their defaults and never stops the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/system_interface.h"
#include "storage/storage_stack.h"

namespace qv {

class indenting_logger;
class api_error_cb;

// Fills `dev` (which the enumeration has numbered) from the disk at dev.device_path. False
// only when the disk cannot be opened with any access mask; `opened` and `open_error` then
// say why, and the record has no geometry.
bool query_device_details(system_interface& sys, drive_record& dev,
                          std::uint32_t hardware_timeout, bool enforce_smart_crc,
                          indenting_logger* log);

// Lists the SCSI buses and logical units the device's port reports (IOCTL_SCSI_GET_INQUIRY_DATA).
// With probes, each logical unit is also sent an ATA PASS-THROUGH(12) IDENTIFY, a MODE SENSE(6)
// of all pages and an INQUIRY, and what they return is dumped. Diagnostic only: nothing is
// stored. A failed listing reports "DeviceIoControl".
void log_scsi_inquiry_data(system_interface& sys, sys_handle device, bool with_probes,
                           indenting_logger* log, api_error_cb* errors);

// Logs the hot-plug facts and the miniport descriptor of the device. Diagnostic only.
void log_hotplug_info(system_interface& sys, sys_handle device, indenting_logger* log,
                      api_error_cb* errors);

// For a disk on the USB bus: `parent` is the USB device node (its address property is its port
// on the hub). Asks the hub about itself and about that port and fills `usb` (protocols, maximum
// and current speed). True when every hub query ran; a failed one ends the block early, and the
// caller restores the logger's indentation.
bool query_usb_connection(system_interface& sys, devinst parent, usb_connection& usb,
                          indenting_logger* log, api_error_cb* errors);

// A text field of a storage descriptor: the bytes from `offset` to the first NUL or to the end
// of `answer`, whichever comes first; empty when the offset is 0 or not inside the answer, or
// when any byte of the run lies outside 0x20..0x7F. `trimmed` drops leading white space and
// trailing white space and NULs.
std::string descriptor_string(std::span<const std::uint8_t> answer, std::uint32_t offset,
                              bool trimmed);

} // namespace qv
