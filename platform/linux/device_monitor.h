// Disks and volumes coming and going, as the window watches for them: a udev monitor on the
// block subsystem (whole disks added and removed) and a watch on /proc/self/mountinfo (file
// systems mounted and unmounted). Both are descriptors the caller's event loop polls; when one
// is readable the caller asks for the events that arrived.
//
// Disks: netlink messages of subsystem "block", devtype "disk", from udevd when it runs
// (/run/udev/control exists), else straight from the kernel (containers and minimal systems
// have no udevd). Only the names the scan takes as disk interfaces count (block_devices.h:
// sd*, nvme*n*, mmcblk*, vd*, md*, dm-*, loop*, ...; no sr0, no partitions). "add" is an
// arrival and "remove" a departure, reported with the device's sysfs path
// ("/sys/devices/.../block/sda"), the same text the scan gives the disk's interface path. A
// loop device is a disk only while it is bound to a backing file, and binding or unbinding one
// is a "change" of a device that stays, so for loop devices the change of binding is the
// arrival or the departure.
//
// Volumes: the kernel flags the mountinfo descriptor with POLLPRI (and POLLERR) after any mount
// or unmount in the process's namespace; the flag is cleared by that poll itself, so a caller
// that sees it must call read_mount_events, which re-reads the file and reports the mount
// points that appeared or went away since the previous reading. There are no drive letters:
// drive_mask is always 0 here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/system_paths.h"

namespace qv {

struct device_event {
    enum class kind : std::uint8_t { disk_arrived, disk_departed, volume_arrived, volume_departed };
    kind what = kind::disk_arrived;
    // A disk: its device path (the sysfs device path, as the scan names disk interfaces).
    // A volume: its mount point.
    std::string path;
    // A volume: the drive letters it occupies (bit 0 = A:); 0 for a mount without one.
    std::uint32_t drive_mask = 0;
};

class device_monitor {
public:
    device_monitor();
    // /run/udev/control and /proc/self/mountinfo are looked up through `paths` (a test's
    // system root); the netlink socket is always the live machine's.
    explicit device_monitor(system_paths paths);
    ~device_monitor();
    device_monitor(const device_monitor&) = delete;
    device_monitor& operator=(const device_monitor&) = delete;

    // Starts both watches; true at once when already started. False, with nothing left
    // running, when either cannot be set up: `failed_call` names the call
    // ("udev_monitor_new_from_netlink", "open", ...) and `code` is its error in the program's
    // code space (also set as the thread's last error, with the errno).
    bool start(std::string& failed_call, std::uint32_t& code);
    void stop();
    bool started() const;

    // Descriptors to poll for reading (udev) and for an exceptional condition (mountinfo
    // changes: POLLPRI; POLLIN is always set on it and means nothing); -1 when not started.
    int udev_fd() const;
    int mountinfo_fd() const;

    // What arrived since the last call on each descriptor (never blocks).
    std::vector<device_event> read_udev_events();
    std::vector<device_event> read_mount_events();

private:
    struct impl;
    std::unique_ptr<impl> p;
};

// The mount events between two readings of a mountinfo file, by mount point (escapes such as
// \040 decoded): a point present only in `after` arrived, one present only in `before`
// departed, and a point where another file system is now on top (another device, root or
// source) departed and arrived again. A point listed several times (stacked mounts) counts
// once; a remount that only changes options gives nothing. Departures come first, in the order
// of `before`, then arrivals in the order of `after`.
std::vector<device_event> mount_changes(const std::string& before, const std::string& after);

} // namespace qv
