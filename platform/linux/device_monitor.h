// Disks and volumes coming and going, as the window watches for them: a udev monitor on the
// block subsystem (whole disks added and removed) and a watch on /proc/self/mountinfo (file
// systems mounted and unmounted). Both are descriptors the caller's event loop polls; when one
// is readable the caller asks for the events that arrived.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    ~device_monitor();
    device_monitor(const device_monitor&) = delete;
    device_monitor& operator=(const device_monitor&) = delete;

    // Starts both watches. False when the udev monitor cannot be set up: `failed_call` names
    // the call and `code` is its error in the program's code space.
    bool start(std::string& failed_call, std::uint32_t& code);
    void stop();
    bool started() const;

    // Descriptors to poll for reading (udev) and for an exceptional condition (mountinfo
    // changes); -1 when not started.
    int udev_fd() const;
    int mountinfo_fd() const;

    // What arrived since the last call on each descriptor (never blocks).
    std::vector<device_event> read_udev_events();
    std::vector<device_event> read_mount_events();

private:
    struct impl;
    std::unique_ptr<impl> p;
};

// The mount events between two readings of a mountinfo file: a mount point present only in
// `after` arrived, one present only in `before` departed.
std::vector<device_event> mount_changes(const std::string& before, const std::string& after);

} // namespace qv
