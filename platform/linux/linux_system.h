// The Linux back end of the system interface: the scan's calls answered from sysfs, procfs,
// libblkid and the kernel's read-only ioctls, through the bricks of this folder.
//
// What the scan sees:
//   disk interfaces    every whole block device of block_devices.h; the interface path is the
//                      resolved /sys/block/NAME folder, the node its device_nodes.h node
//   "\\.\PhysicalDriveN"  the disk with device number N, opened as /dev/NAME
//   storage ports      every SCSI host (/sys/class/scsi_host/hostN), path the resolved host
//                      folder, node the nearest PCI or USB device above it
//   "\\.\ScsiN:"       port N: SCSI host N, or, past the last SCSI host, the NVMe controllers
//                      in the order of their numbers (the SCSI address of an NVMe namespace
//                      names that port, so the NVMe queries reach /dev/nvmeX)
//   volumes            linux_volumes.h ("\\?\NAME\" for the block device NAME)
//   USB hubs           "\\?\<instance ID with '#' for '\'>#{GUID}" of a USB hub node
//   software arrays    md and device-mapper (software_arrays.h)
//
// Opens: whatever access the caller asks for, device nodes are opened read-only, non-blocking
// and close-on-exec; a read-write open of a disk can spin it up, and nothing here writes. An
// open that asks for no data access (FILE_READ_ATTRIBUTES or 0) of a disk the process may not
// open still succeeds, as it does on Windows: such a handle answers what sysfs knows (device
// number, descriptors, geometry, length, address; a volume's length and extents) and refuses
// the rest with ERROR_ACCESS_DENIED.
//
// The machine is read on the first call that needs it (on the scanning thread: making the
// back end touches no device) and again whenever the disk interfaces are enumerated (the start
// of the device pass) while no handle is open, so one scan sees one consistent set of numbers
// and no open handle ever names another device than it opened.
//
// Deadlines (deadline_call.h): every call that reads a device (libblkid's probes, the layout
// and boot-sector reads, statvfs of a mount) runs on a worker the caller abandons after the
// hardware time-out; the answer is then ERROR_SEM_TIMEOUT (121) (a probe gives ETIME, which
// the volume queries answer as 121), and the disk counts as silent until the next
// enumeration: later reads of it (or of its partitions) answer 121 at once. A device-mapper
// device whose table is suspended is never read at all.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/block_devices.h"
#include "platform/linux/deadline_call.h"
#include "platform/linux/disk_layout.h"
#include "platform/linux/device_nodes.h"
#include "platform/linux/kernel_ioctl.h"
#include "platform/linux/linux_volumes.h"
#include "platform/linux/sg_io.h"
#include "platform/linux/system_paths.h"
#include "platform/system_interface.h"

namespace qv {

// The partition table of the disk open on `fd` (disk_layout.h's build_drive_layout).
using drive_layout_fn =
    std::function<std::uint32_t(int fd, std::uint64_t disk_bytes, std::vector<std::uint8_t>&)>;

// The kernel calls the back end makes, replaceable in tests.
struct linux_kernel_calls {
    ioctl_fn ioctl = kernel_ioctl;
    sg_issue_fn sg = sg_issue_ioctl;
    // The reads that can wait on a device run on workers abandoned at the deadline, so these
    // own whatever they touch (a copy of the function outlives the call that was abandoned).
    // Signatures of volumes and statvfs of mount points. Under a system root (a captured or
    // fabricated tree) the mount points are not this machine's: statvfs is not asked unless a
    // function is given.
    volume_probe_fn probe = blkid_volume_probe;
    statvfs_fn stat;
    drive_layout_fn layout = build_drive_layout;
};

class linux_system : public system_interface {
public:
    explicit linux_system(system_paths paths = system_paths::from_environment(),
                          linux_kernel_calls calls = {});
    ~linux_system() override;
    linux_system(const linux_system&) = delete;
    linux_system& operator=(const linux_system&) = delete;

    bool enum_device_interfaces(device_class cls, std::vector<device_interface_entry>& out,
                                std::uint32_t& error) override;
    std::uint32_t get_device_id(devinst node, std::u16string& id) override;
    std::uint32_t get_parent(devinst node, devinst& parent) override;
    bool get_text_property(devinst node, device_property property,
                           std::u16string& value) override;
    std::uint32_t get_number_property(devinst node, device_property property,
                                      std::uint32_t& value) override;
    bool has_node_properties() override { return true; }
    std::uint32_t system_version_index() override { return 14; }

    std::uint32_t open(std::u16string_view path, std::uint32_t access, std::uint32_t share,
                       std::uint32_t disposition, sys_handle& out) override;
    void close(sys_handle h) override;
    std::uint32_t device_control(sys_handle h, std::uint32_t code, const void* in,
                                 std::uint32_t in_size, void* out, std::uint32_t out_size,
                                 std::uint32_t& returned) override;
    std::uint32_t query_dos_device(std::u16string_view name, std::u16string& target) override;

    std::uint32_t find_volumes(std::vector<std::u16string>& names) override;
    std::uint32_t get_volume_information(std::u16string_view root,
                                         volume_information& out) override;
    std::uint32_t get_disk_free_space(std::u16string_view root, disk_free_space& out) override;
    std::uint32_t get_volume_path_names(std::u16string_view name,
                                        std::vector<std::u16string>& paths) override;

    void query_vds(vds_service& out) override;
    machine_facts machine() override;

    // Handles still open (a scan must leave none).
    std::size_t open_handles() const;
    // The time-out of the commands whose request carries none (failure prediction, emulated
    // over ATA and NVMe pass-through) and the deadline of the device reads: the configured
    // hardware time-out (0 gives the reads 1 s). 10 s until set.
    void set_hardware_timeout(std::uint32_t seconds);

private:
    enum class object_kind : std::uint8_t { disk, scsi_host, nvme_controller, volume, usb_hub };
    struct open_object {
        object_kind kind = object_kind::disk;
        int fd = -1;           // -1: a handle without data access
        std::size_t index = 0; // into disks, hosts, nvme_controllers, the volume table, nodes
    };
    struct scsi_host {
        std::uint32_t number = 0;
        std::string sysfs_path; // resolved host folder
        devinst node = 0;
        // Driven by hpsa or cciss, the drivers that take CISS pass-through commands; no other
        // driver is ever sent one (an ioctl number means what each driver makes of it).
        bool ciss = false;
    };
    struct nvme_controller {
        std::string name; // "nvme0"
        std::uint32_t port = 0;
    };
    struct scsi_address_fact {
        std::uint8_t port = 0, path = 0, target = 0, lun = 0;
    };

    void read_tables_once();
    void refresh();
    // The name under which the deadlines know the device of a host node path: the whole
    // disk's node for a disk or one of its partitions, else the path itself.
    std::string device_key(const std::string& host_node) const;
    std::uint32_t read_layout(const open_object& o, std::span<std::uint8_t> out,
                              std::uint32_t& returned);
    std::uint32_t read_ntfs_volume_data(const open_object& o, std::span<std::uint8_t> out,
                                        std::uint32_t& returned);
    std::optional<scsi_address_fact> scsi_address_of(const block_device& d) const;
    std::uint32_t open_node(const std::string& node_path, std::uint32_t access, bool allow_no_fd,
                            int& fd) const;
    std::uint32_t disk_control(const open_object& o, std::uint32_t code,
                               std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               std::uint32_t& returned);
    std::uint32_t port_control(const open_object& o, std::uint32_t code,
                               std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               std::uint32_t& returned);

    system_paths paths;
    linux_kernel_calls calls;

    mutable std::mutex lock;
    std::vector<block_device> disks;
    std::vector<std::string> disk_interface_paths; // parallel to disks
    device_node_table nodes;
    std::vector<scsi_host> hosts;
    std::vector<nvme_controller> nvme_controllers;
    // Shared with the workers of abandoned reads, which may still use a table a refresh has
    // replaced.
    std::shared_ptr<const linux_volume_table> volumes;
    std::shared_ptr<device_deadlines> deadlines = std::make_shared<device_deadlines>();
    std::map<std::string, std::string> disk_of_node; // host node path -> device key
    std::map<sys_handle, open_object> handles;
    sys_handle next_handle = 1;
    std::uint32_t hardware_timeout = 10;
    bool tables_read = false;
    bool just_read = false; // the tables were read and no disk enumeration has used them yet
};

} // namespace qv
