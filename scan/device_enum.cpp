/*
 * Lists the disks Windows presents as device interfaces and appends a record to the caller's list
 * for each one that can be identified, opened and numbered. For each interface the main loop
 * collects the node's identifier and names, then facts about its parent node, and then opens the
 * disk briefly to learn its device number, from which the physical drive path is built. The parent
 * step may climb further up the device tree to find the USB controller behind a generic mass
 * storage parent. A failure on one disk is reported and costs at most that disk; only a failed
 * listing ends the whole pass.
 */
#include "scan/device_enum.h"

#include <cstdio>
#include <string>

#include "logging/api_error_logger.h"
#include "logging/logger.h"
#include "platform/assert.h"
#include "platform/ioctl_storage.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"

namespace qv {

namespace {

// The most ancestors find_usb_controller climbs; a real device tree is far shallower, and the
// bound keeps a node that names itself (or a cycle) as parent from looping forever.
constexpr int max_ancestors = 64;

std::string utf8(std::u16string_view text) { return to_utf8(text); }

// Reads "pci\ven_%04hx&dev_%04hx%n" (or, for `usb`, "usb\vid_%04hx&pid_%04hx%n") the way
// the C library does and accepts it only when both numbers were read and exactly 21
// characters were consumed.
bool parse_ids(const std::string& id, bool usb, std::uint16_t& first, std::uint16_t& second) {
    // The patterns are lower case and sscanf matches literals by case, so callers pass an
    // identifier that is already lowered. Text after the second number is ignored.
    unsigned short a = 0, b = 0;
    int consumed = 0;
    const int n = usb ? std::sscanf(id.c_str(), "usb\\vid_%04hx&pid_%04hx%n", &a, &b, &consumed)
                      : std::sscanf(id.c_str(), "pci\\ven_%04hx&dev_%04hx%n", &a, &b, &consumed);
    // Four-digit numbers give 4 + 4 + 4 + 5 + 4 = 21 characters for either bus.
    // "pci\ven_8086&dev_12" also yields two numbers but consumes only 19, so it is refused, and
    // the outputs keep their old values.
    if (n != 2 || consumed != 21)
        return false;
    first = a;
    second = b;
    return true;
}

// The result is either a literal or `buffer` itself, so the buffer must outlive its use. The
// longest fallback, "[4294967295]", takes 13 bytes with its NUL and fits.
const char* removal_policy_text(std::uint32_t policy, char (&buffer)[16]) {
    switch (policy) {
    case 1:
        return "No removal";
    case 2:
        return "Orderly";
    case 3:
        return "Surprise";
    default:
        std::snprintf(buffer, sizeof buffer, "[%u]", policy);
        return buffer;
    }
}

bool starts_with_no_case(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && to_lower(text.substr(0, prefix.size())) ==
                                               to_lower(prefix);
}

} // namespace

// Climbs from `node` through its ancestors and takes the nearest one whose description names a
// controller; `node` itself is not tested. `description` is written only on success.
bool find_usb_controller(system_interface& sys, devinst node, std::u16string& description) {
    devinst current = node;
    for (int step = 0; step < max_ancestors; ++step) {
        devinst parent = 0;
        if (sys.get_parent(current, parent) != cr_code::success || parent == 0)
            return false;
        std::u16string cls;
        // Leaving the USB class ends the search, so a controller of another kind higher in the
        // tree, such as the one a USB host sits on, is not picked up.
        if (!sys.get_text_property(parent, device_property::class_name, cls) || cls != u"USB")
            return false;
        std::u16string desc;
        // Leaving off the first letter matches both "Controller" and "controller". An ancestor
        // without a description, such as a hub that reports none, is passed over and the climb
        // goes on.
        if (sys.get_text_property(parent, device_property::description, desc) &&
            desc.find(u"ontroller") != std::u16string::npos) {
            description = desc;
            return true;
        }
        current = parent;
    }
    return false;
}

// Returns false only when the parent or its identifier cannot be read; missing properties are
// simply not logged. `log` is required, while `errors` may be null, in which case reports go to a
// sink that stands in for it.
bool query_parent_device(system_interface& sys, devinst node, drive_record& dev,
                         indenting_logger* log, api_error_cb* errors) {
    QV_ASSERT(log);
    a_null_api_error_cb no_errors;
    api_error_cb& err = errors ? *errors : no_errors;

    devinst parent = 0;
    if (const std::uint32_t cr = sys.get_parent(node, parent); cr != cr_code::success) {
        err.report("CM_Get_Parent", cr, nullptr);
        return false;
    }
    dev.parent_devinst = parent;
    std::u16string id;
    if (const std::uint32_t cr = sys.get_device_id(parent, id); cr != cr_code::success) {
        err.report("CM_Get_Device_ID", cr, nullptr);
        return false;
    }
    // Lowering comes before parse_ids, whose patterns are lower case.
    dev.parent_id = to_lower(id);
    const std::string parent_id = utf8(dev.parent_id);
    log->log(2, "Parent                       %s\n", parent_id.c_str());

    // PCI is tried first, then USB: "usb\vid_1234&pid_abcd\..." fails the first pattern and gives
    // 0x1234 and 0xabcd through the second. A parent on another bus leaves both fields as they
    // were.
    if (!parse_ids(parent_id, false, dev.parent_vendor_id, dev.parent_product_id))
        parse_ids(parent_id, true, dev.parent_vendor_id, dev.parent_product_id);

    if (sys.has_node_properties()) {
        log->inc_indent(2);
        std::u16string value;
        if (sys.get_text_property(parent, device_property::friendly_name, value))
            log->log(2, "Friendly name              %s\n", utf8(value).c_str());
        if (sys.get_text_property(parent, device_property::description, value)) {
            log->log(2, "Description                %s\n", utf8(value).c_str());
            dev.parent_description = value;
        }
        if (sys.get_text_property(parent, device_property::manufacturer, value))
            log->log(2, "Manufacturer               %s\n", utf8(value).c_str());
        if (sys.get_text_property(parent, device_property::driver, value))
            log->log(2, "Driver                     %s\n", utf8(value).c_str());
        if (sys.get_text_property(parent, device_property::location_info, value))
            log->log(2, "Location info              %s\n", utf8(value).c_str());
        std::u16string controller;
        // This description is the same for many USB disks, so the controller's text replaces it in
        // the record when one is found. The search starts at the disk's parent, so the first node
        // it tests is the grandparent.
        if (dev.parent_description == u"USB Mass Storage Device" &&
            find_usb_controller(sys, parent, controller)) {
            dev.parent_description = controller;
            log->log(2, "USB controller             %s\n", utf8(controller).c_str());
        }
        log->dec_indent(2);
    }
    return true;
}

// Appends to `devs` and keeps what it already holds. An empty listing still returns true, so
// success does not mean that a disk was found.
bool enum_storage_devices(system_interface& sys, std::vector<drive_record>& devs,
                          indenting_logger* log) {
    QV_ASSERT(log);
    diskvol_logger errors(log);

    std::vector<device_interface_entry> members;
    std::uint32_t set_error = 0;
    if (!sys.enum_device_interfaces(device_class::disk, members, set_error)) {
        errors.report("SetupDiGetClassDevs", set_error, nullptr);
        return false;
    }

    // The `continue` paths below leave the body with the indentation still raised, so the level is
    // saved here and set again at the start of each pass and after the loop.
    const std::uint32_t level = log->indent();
    // Room for every member at once: growing the list would move the records already in it
    // (some 7 KB each) every time it fills.
    devs.reserve(devs.size() + members.size());
    for (std::size_t index = 0; index < members.size(); ++index) {
        const device_interface_entry& member = members[index];
        drive_record dev;
        log->set_indent(level);

        // An empty path can arrive with no error code; a general failure code is then reported so
        // that the log does not show an error of 0.
        if (member.detail_error != 0 || member.path.empty()) {
            errors.report("SetupDiGetDeviceInterfaceDetail",
                          member.detail_error ? member.detail_error : win_error::gen_failure,
                          "%zu", index);
            continue;
        }
        dev.interface_path = member.path;
        const std::string path = utf8(dev.interface_path);
        // The printed number counts interfaces, including those skipped later, so it can differ
        // from the record's position in `devs`.
        log->log(2, "%2u. %s\n", static_cast<unsigned>(index + 1), path.c_str());
        log->inc_indent(4);

        std::u16string id;
        if (const std::uint32_t cr = sys.get_device_id(member.node, id); cr != cr_code::success) {
            errors.report("CM_Get_Device_ID", cr, nullptr);
            continue;
        }
        dev.device_id = to_lower(id);
        log->log(2, "Device                       %s\n", utf8(dev.device_id).c_str());

        std::u16string text;
        if (sys.get_text_property(member.node, device_property::friendly_name, text)) {
            log->log(2, "Friendly name                %s\n", utf8(text).c_str());
            dev.friendly_name = utf8(text);
        }
        if (sys.get_text_property(member.node, device_property::description, text)) {
            log->log(2, "Description                  %s\n", utf8(text).c_str());
            // The description serves as the name only when the friendly name was missing or empty.
            if (dev.friendly_name.empty())
                dev.friendly_name = utf8(text);
        }
        std::uint32_t policy = 0;
        if (sys.get_number_property(member.node, device_property::removal_policy, policy) ==
            cr_code::success) {
            dev.removal_policy = policy;
            char buffer[16];
            log->log(2, "RemovalPolicy                %s\n", removal_policy_text(policy, buffer));
        }

        // The result is ignored on purpose: a disk whose parent cannot be read is still listed,
        // with the parent fields it did not get left at their defaults.
        query_parent_device(sys, member.node, dev, log, &errors);

        sys_handle h = invalid_sys_handle;
        // Asking for attribute access alone is enough for the device number query, and sharing
        // read and write lets the open succeed while others are using the disk.
        if (const std::uint32_t e = sys.open(dev.interface_path, sys_access::read_attributes,
                                             sys_share::read | sys_share::write,
                                             sys_open_existing, h);
            e != 0) {
            errors.report("CreateFile", e, "%s", path.c_str());
            continue;
        }
        log->log(2, "IOCTL_STORAGE_GET_DEVICE_NUMBER\n");
        storage_device_number number{};
        std::uint32_t returned = 0;
        std::uint32_t e = sys.device_control(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0,
                                             &number, sizeof number, returned);
        // An answer too short to hold the number would number the disk 0 by accident.
        if (e == 0 && returned < sizeof number)
            e = win_error::insufficient_buffer;
        // Closed before the error test so that the failing path releases the handle too.
        sys.close(h);
        if (e != 0) {
            errors.report("DeviceIoControl", e, "%s %08x", path.c_str(),
                          IOCTL_STORAGE_GET_DEVICE_NUMBER);
            continue;
        }
        log_indented(log, 2, 2, "DeviceType                 %u\n", number.device_type);
        log_indented(log, 2, 2, "DeviceNumber               %u\n", number.device_number);
        log_indented(log, 2, 2, "PartitionNumber            %u\n", number.partition_number);

        dev.device_number = static_cast<std::int32_t>(number.device_number);
        dev.device_path = u"\\\\.\\PhysicalDrive" + from_utf8(std::to_string(number.device_number));
        log->log(2, "DevicePath                   %s\n", utf8(dev.device_path).c_str());

        std::u16string target;
        // Device number 3 gives "\\.\PhysicalDrive3"; dropping the first four characters leaves
        // "PhysicalDrive3", the form QueryDosDevice expects. The view points into dev.device_path,
        // which must stay unchanged while it is in use.
        const std::u16string_view dos_name = std::u16string_view(dev.device_path).substr(4);
        if (const std::uint32_t de = sys.query_dos_device(dos_name, target); de == 0) {
            dev.dos_device = target;
            log->log(2, "MsDosDevice                  %s\n", utf8(target).c_str());
        } else {
            // A failed lookup only leaves the DOS target empty; the disk is kept.
            errors.report("QueryDosDevice", de, "%s", utf8(dos_name).c_str());
        }

        // Tested last, so an ignored virtual disk still appears in the log with its facts although
        // it never reaches `devs`.
        if (starts_with_no_case(dev.device_id, u"acronisvbus\\virtualdisk")) {
            log->log(2, "** Acronis virtual disk -- ignored\n");
            continue;
        }
        devs.push_back(std::move(dev));
    }
    log->set_indent(level);
    return true;
}

} // namespace qv
