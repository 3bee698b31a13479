// The device-node tree of the Linux back end: for every disk block_devices finds, a node for
// the disk and one for each of its ancestors the scan cares about, up to the PCI device that
// carries it (through any USB devices and hubs in between). Each node has a small number
// (`devinst`, from 1, never 0), its parent's number (0: none in the table), an instance ID in
// the forms the scan parses, and the properties it reads.
//
// Instance IDs (hex digits upper case; characters outside the printable ASCII range, spaces
// and back slashes inside a segment become '_'):
//   PCI device      PCI\VEN_8086&DEV_A282&SUBSYS_72708086&REV_00\0000:00:17.0
//                   (SUBSYS is subsystem device then subsystem vendor; a missing part is left
//                   out, and without both `vendor` and `device` the ID is PCI\DEVICE\<address>)
//   USB device      USB\VID_0781&PID_5581\<serial>, or the bus-port path ("2-1.4") when the
//                   device has no serial; hubs and root hubs take the same form
//   SCSI disk       SCSI\DISK&VEN_<vendor>&PROD_<model>\<host:channel:target:lun>
//   NVMe namespace  NVME\DISK&PROD_<controller model>\<namespace name> ("nvme0n1")
//   MMC, virtio, Xen MMC\DISK&PROD_<name>\<disk>, VIRTIO\DISK\<disk>, XEN\DISK\<disk>
//   virtual disks   ROOT\LOOP\loop0, ROOT\ZRAM\zram0, ROOT\DM\dm-0, ROOT\MD\md0, ROOT\RAM\ram0
//                   (no parent)
// Nodes between a disk and its PCI or USB ancestor (ata ports, SCSI hosts and targets, USB
// interfaces, the NVMe controller's class device) are not nodes: the disk's parent is the
// nearest PCI or USB device, as the scan expects.
//
// Every attribute is read through system_paths; a missing or unreadable attribute leaves its
// property absent (or its part of the ID out), never an error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/block_devices.h"
#include "platform/linux/system_paths.h"
#include "platform/system_interface.h"

namespace qv {

enum class device_node_kind : std::uint8_t {
    pci,
    usb_device, // a USB device, hub or root hub
    disk,       // a disk of the block_devices list
};

struct device_node {
    devinst number = 0; // from 1
    devinst parent = 0; // 0: no parent
    device_node_kind kind = device_node_kind::disk;
    // The system path of the sysfs folder the node was read from: the PCI or USB device
    // folder, or for a disk its block_device::sysfs_device.
    std::string sysfs_path;
    std::string instance_id;

    std::optional<std::string> friendly_name;
    std::optional<std::string> description;
    std::optional<std::string> manufacturer;
    std::optional<std::string> driver;        // name of the `driver` link's target
    std::optional<std::string> class_name;    // "USB", "DiskDrive", "HDC", "SCSIAdapter"
    std::optional<std::string> location_info; // PCI: "PCI bus 0, device 23, function 0"
    // 1 no removal, 3 surprise removal (removable media, or any disk on USB).
    std::optional<std::uint32_t> removal_policy;
    // PCI: device << 16 | function; USB: the port on its hub (the last number of its
    // bus-port path); absent for root hubs.
    std::optional<std::uint32_t> address;

    // The property by the system interface's key; nullopt when the node does not have it
    // (a text key asked as a number, or the other way round, is absent too).
    std::optional<std::string> text_property(device_property property) const;
    std::optional<std::uint32_t> number_property(device_property property) const;
};

class device_node_table {
public:
    // Builds the nodes of `disks` (in that order) and their ancestors. Numbers follow the order
    // of discovery: each disk, then those of its ancestors not yet in the table, nearest
    // first, so the same tree always gives the same numbers.
    static device_node_table build(const system_paths& paths,
                                   const std::vector<block_device>& disks);

    const std::vector<device_node>& nodes() const { return all; }
    // nullptr for 0 or a number not in the table.
    const device_node* find(devinst number) const;
    // The node of disks[index] as given to build; 0 when index is out of range.
    devinst disk_node(std::size_t index) const;
    // The nearest PCI or USB device above `sysfs_path` (a SCSI host, say), added with its own
    // ancestors when not yet in the table; 0 when there is none.
    devinst ancestor_node(const system_paths& paths, std::string_view sysfs_path);
    // The node whose instance ID is `instance_id` (letters compared without case), or 0.
    devinst node_by_id(std::string_view instance_id) const;

private:
    devinst add(device_node n);
    // Walks up from `sysfs_path`, adding the PCI and USB devices not yet known and linking
    // `child` (0: none) to the nearest; sets *on_usb when a USB device lies on the way.
    devinst link_ancestors(const system_paths& paths, std::string_view sysfs_path, devinst child,
                           bool* on_usb);

    std::vector<device_node> all;   // all[n - 1] is node n
    std::vector<devinst> disk_nums; // parallel to the disks given to build
    std::map<std::string, devinst, std::less<>> by_path; // PCI and USB nodes by sysfs path
};

// "0000:00:17.0" (a domain of four or more hex digits, bus, device, function).
bool is_pci_address(std::string_view name);
// "usb2" (a root hub) or "2-1.4" (bus 2, port 1, port 4); interfaces ("2-1.4:1.0") are not.
bool is_usb_device_name(std::string_view name);

} // namespace qv
