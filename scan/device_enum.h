// The device pass's enumeration: every present disk interface becomes a drive record with its
// instance ID, names, removal policy, parent device and device number. Every step and answer
// is written to the scan log; a disk that cannot be numbered is logged and left out, and so is
// the virtual disk of the Acronis virtual bus.
#pragma once

#include <string>
#include <vector>

#include "platform/system_interface.h"
#include "storage/storage_stack.h"

namespace qv {

class indenting_logger;
class api_error_cb;

// Appends one record per numbered disk to `devs`. False (after reporting
// "SetupDiGetClassDevs") when the interface set cannot be obtained. The logger's indentation
// is the same on return as on entry, whatever failed halfway through an item.
bool enum_storage_devices(system_interface& sys, std::vector<drive_record>& devs,
                          indenting_logger* log);

// Fills parent_devinst, parent_id (lower case), the vendor and product numbers parsed from a
// "pci\ven_XXXX&dev_XXXX" or "usb\vid_XXXX&pid_XXXX" ID, and, where node properties are
// offered, parent_description (the USB host controller's description for a generic USB mass
// storage parent). False, after reporting the failed call, when there is no parent or its ID
// cannot be read.
bool query_parent_device(system_interface& sys, devinst node, drive_record& dev,
                         indenting_logger* log, api_error_cb* errors);

// Walks up from `node` through ancestors of device class "USB" and gives the description of
// the first one whose description contains "ontroller". False when the walk meets a node
// without a parent, without a readable class, or of another class.
bool find_usb_controller(system_interface& sys, devinst node, std::u16string& description);

} // namespace qv
