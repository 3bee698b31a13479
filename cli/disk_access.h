// What a scan could not read, disk by disk: a system interface that passes every call on to
// the back end below it and notes, for the drive being queried, whether it could be opened for
// reading and which commands were refused or got no answer in time. The scan log holds every
// failure already; this is what a person gets on standard error at the end of a scan, one
// line per disk, and what the exit status says of it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system_interface.h"

namespace qv {

// One disk the device pass queried.
struct disk_access {
    // "\\.\PhysicalDrive0"; the interface path for a disk that could not even be numbered.
    std::u16string device_path;
    std::u16string node;     // "/dev/sda", when the system named one
    bool listed = true;      // false: dropped while the disks were enumerated
    bool open_tried = false; // an open for reading was asked for
    bool opened = false;     // and one succeeded
    std::uint32_t open_error = 0;
    int open_errno = 0;
    std::uint32_t refused = 0; // commands (or opens of the drive's controller) refused
    std::uint32_t refused_error = 0;
    int refused_errno = 0;
    std::uint32_t timed_out = 0; // commands that got no answer in time
    std::uint32_t timeout_error = 0;
};

struct access_report {
    std::vector<disk_access> disks;
    std::uint32_t volumes_refused = 0; // volumes whose file system could not be probed
};

class access_watch final : public system_interface {
public:
    explicit access_watch(system_interface& below) : below(below) {}

    // The scan's progress: which object the calls that follow are made for.
    void scanning(const char* pass, std::uint32_t number, std::u16string_view path);
    access_report report() const;
    // The node the system named for a disk's device path ("/dev/sda"), or "".
    std::u16string node_of(std::u16string_view device_path) const;

    bool enum_device_interfaces(device_class cls, std::vector<device_interface_entry>& out,
                                std::uint32_t& error) override;
    std::uint32_t get_device_id(devinst node, std::u16string& id) override {
        return below.get_device_id(node, id);
    }
    std::uint32_t get_parent(devinst node, devinst& parent) override {
        return below.get_parent(node, parent);
    }
    bool get_text_property(devinst node, device_property property, std::u16string& value) override {
        return below.get_text_property(node, property, value);
    }
    std::uint32_t get_number_property(devinst node, device_property property,
                                      std::uint32_t& value) override {
        return below.get_number_property(node, property, value);
    }
    bool has_node_properties() override { return below.has_node_properties(); }
    std::uint32_t system_version_index() override { return below.system_version_index(); }
    std::uint32_t open(std::u16string_view path, std::uint32_t access, std::uint32_t share,
                       std::uint32_t disposition, sys_handle& out) override;
    void close(sys_handle h) override { below.close(h); }
    std::uint32_t device_control(sys_handle h, std::uint32_t code, const void* in,
                                 std::uint32_t in_size, void* out, std::uint32_t out_size,
                                 std::uint32_t& returned) override;
    std::uint32_t query_dos_device(std::u16string_view name, std::u16string& target) override;
    std::uint32_t find_volumes(std::vector<std::u16string>& names) override;
    std::uint32_t get_volume_information(std::u16string_view root,
                                         volume_information& out) override;
    std::uint32_t get_disk_free_space(std::u16string_view root, disk_free_space& out) override {
        return below.get_disk_free_space(root, out);
    }
    std::uint32_t get_volume_path_names(std::u16string_view name,
                                        std::vector<std::u16string>& paths) override {
        return below.get_volume_path_names(name, paths);
    }
    void query_vds(vds_service& out) override { below.query_vds(out); }
    machine_facts machine() override { return below.machine(); }

private:
    disk_access* current_disk(); // under the lock

    system_interface& below;
    mutable std::mutex lock;
    bool in_device_pass = false;
    std::vector<disk_access> disks;
    std::vector<std::u16string> disk_interfaces; // as enumerated, before the device pass
    std::vector<std::pair<std::u16string, std::u16string>> nodes; // "PhysicalDrive0", "/dev/sda"
    std::uint32_t volumes_refused = 0;
};

// The disk's name for people: "/dev/sda (\\.\PhysicalDrive0)", or the device path alone.
std::string disk_name(const std::u16string& node, const std::u16string& device_path);

// What could not be read of the disk, with the reason: "cannot be opened for reading:
// Permission denied (error 5)", "3 queries refused: ...", "1 command got no answer in time:
// ..."; empty for a disk that was read.
std::string access_failure(const disk_access& d);

// The standard-error line of a disk that could not be read whole, without its line feed:
// "/dev/sda (\\.\PhysicalDrive0): cannot be opened for reading: Permission denied (error 5);
// run as root to read SMART and IDENTIFY". Empty for a disk that was read. `live`: a scan of
// this computer, where privileges and cables can help; a simulated one gets no advice.
std::string access_problem(const disk_access& d, bool as_root, bool live = true);

// The exit bits of the report: disk_not_opened, command_failed.
int access_exit_bits(const access_report& r);

// The line at the end of a scan of this computer by another user than root, saying what it
// could not see; empty when nothing was refused.
std::string not_root_summary(const access_report& r);

} // namespace qv
