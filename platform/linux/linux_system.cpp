/*
 * Answers Windows-style device calls on Linux: it lists device interfaces, opens them, runs
 * control codes and looks up volumes, using sysfs, device nodes and ioctls. refresh() builds the
 * tables of disks, device nodes, SCSI hosts, NVMe controllers and volumes, and the first call that
 * needs them starts it. open() turns a path into a handle that holds a table position and perhaps
 * a descriptor; device_control() sends a code on according to the handle's kind. Handles are
 * positions, so the tables may be rebuilt only while none is open. One lock guards both, and reads
 * that could hang run in workers with a deadline.
 */
#include "platform/linux/linux_system.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/ioctl_ata.h"
#include "platform/ioctl_miniport.h"
#include "platform/ioctl_storage.h"
#include "platform/ioctl_volume.h"
#include "platform/linux/ata_controls.h"
#include "platform/linux/disk_layout.h"
#include "platform/linux/linux_volumes.h"
#include "platform/linux/miniport_controls.h"
#include "platform/linux/software_arrays.h"
#include "platform/linux/sysfs_descriptors.h"
#include "platform/linux/usb_hub_controls.h"
#include "platform/system_error.h"
#include "platform/vds.h"
#include "platform/wstring_wtf.h"

namespace qv {

namespace {

constexpr std::u16string_view device_prefix = u"\\\\.\\";
constexpr std::u16string_view volume_prefix = u"\\\\?\\";
// The interface class of USB hubs, as the scan appends it to a hub's instance ID.
constexpr std::u16string_view usb_hub_class = usb_hub_interface_class;
// FILE_DEVICE_DISK, the device type of a disk's number.
constexpr std::uint32_t file_device_disk = 0x07;

// Upper and lower case count as equal, so \\.\PhysicalDrive0 and \\.\PHYSICALDRIVE0 name the same
// disk. The sizes are compared first, which spares two lowered copies when they differ.
bool same_text(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && to_lower(a) == to_lower(b);
}

bool starts_with_text(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && same_text(s.substr(0, prefix.size()), prefix);
}

// The decimal number that is all of `s`, or nullopt.
std::optional<std::uint32_t> whole_number(std::u16string_view s) {
    // Nine digits at most, so the sum cannot overflow: 999999999 fits in 32 bits, while ten digits
    // might not. Leading zeros are accepted, so "007" gives 7.
    if (s.empty() || s.size() > 9) return std::nullopt;
    std::uint32_t n = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') return std::nullopt;
        n = n * 10 + static_cast<std::uint32_t>(c - u'0');
    }
    return n;
}

// Unlike the wide version this one has no digit limit; from_chars reports a value over 32 bits
// through ec. The test on `end` refuses trailing text, so "0" is a number and "0c0" is not.
std::optional<std::uint32_t> whole_number(std::string_view s) {
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return n;
}

// A fixed-size answer: the whole of it, or ERROR_INSUFFICIENT_BUFFER (122) with nothing written.
template <class T>
std::uint32_t deliver_struct(const T& value, std::span<std::uint8_t> out, std::uint32_t& returned) {
    return deliver_whole_answer(
        std::span(reinterpret_cast<const std::uint8_t*>(&value), sizeof value), out, returned);
}

bool is_scsi_family(block_kind k) { return k == block_kind::scsi_disk; }

// A descriptor of its own for a worker that may be abandoned: closed when the last copy of the
// work lets go, whether it ran, finished late or never ran.
struct owned_fd {
    int fd;
    // A second descriptor, not a copy of the number: once the handle is closed, the kernel may
    // give its number to another file while a late worker is still reading. If it fails, fd is -1
    // and errno holds the reason, so callers test fd before they start the work.
    explicit owned_fd(int original) : fd(::fcntl(original, F_DUPFD_CLOEXEC, 0)) {}
    ~owned_fd() {
        if (fd >= 0)
            ::close(fd);
    }
    // Two copies would close the same number twice, so the object is shared through a shared_ptr
    // instead.
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
};

// The probe with the deadline of the disk it reads; ETIME when the disk did not answer.
volume_probe_fn probe_before_deadline(volume_probe_fn probe,
                                      std::shared_ptr<device_deadlines> deadlines,
                                      std::map<std::string, std::string> disk_of_node) {
    // The returned function owns copies of the probe, the deadlines and the node map, so it
    // depends on nothing that refresh() changes later.
    return [probe = std::move(probe), deadlines = std::move(deadlines),
            disk_of_node = std::move(disk_of_node)](const std::string& host_node, bool whole_disk,
                                                    volume_probe& out) {
        const auto disk = disk_of_node.find(host_node);
        // A partition is timed under the key of its disk: a probe of sda1 and one of sda2 both use
        // the key of sda. A node that the map does not hold is its own key.
        const std::string& key = disk != disk_of_node.end() ? disk->second : host_node;
        // The worker takes copies and fills a result of its own. It may still be running after
        // this call has given up, when the references to host_node and out are no longer valid.
        auto answer = deadlines->call<std::pair<int, volume_probe>>(
            key, [probe, host_node, whole_disk] {
                std::pair<int, volume_probe> r;
                r.first = probe(host_node, whole_disk, r.second);
                return r;
            });
        // On a timeout the output is emptied, so the caller cannot take what was in it before for
        // an answer.
        if (!answer) {
            out = volume_probe{};
            return ETIME;
        }
        out = std::move(answer->second);
        return answer->first;
    };
}

// statvfs of a mount point with the deadline; ETIME when the file system did not answer.
statvfs_fn stat_before_deadline(statvfs_fn stat, std::shared_ptr<device_deadlines> deadlines) {
    return [stat = std::move(stat), deadlines = std::move(deadlines)](const std::string& path,
                                                                      struct statvfs& out) {
        // The "mount " in front keeps these keys apart from those of device nodes. The path and
        // the result belong to the worker, for the same reason as in the probe above.
        auto answer = deadlines->call<std::pair<int, struct statvfs>>(
            "mount " + path, [stat, path] {
                std::pair<int, struct statvfs> r{};
                r.first = stat(path, r.second);
                return r;
            });
        // `out` is left untouched on a timeout; only the return value tells of it.
        if (!answer)
            return ETIME;
        out = answer->second;
        return answer->first;
    };
}

} // namespace

linux_system::linux_system(system_paths p, linux_kernel_calls c)
    : paths(std::move(p)), calls(std::move(c)) {
    // A stat function given by the caller is kept. Without one, an empty system root means the
    // running machine, and the real statvfs is used. With another root the mount points belong to
    // the tree under it, and statvfs would measure this machine's file systems instead, so each
    // path answers ENOENT.
    if (!calls.stat) {
        if (paths.system_root().empty())
            calls.stat = system_statvfs;
        else
            calls.stat = [](const std::string&, struct statvfs&) { return ENOENT; };
    }
    deadlines->set_seconds(hardware_timeout);
}

// A handle may have no descriptor (fd -1), as when a disk was opened for its attributes only.
// Workers still running have duplicates of their own and are not disturbed.
linux_system::~linux_system() {
    for (auto& [h, o] : handles)
        if (o.fd >= 0) ::close(o.fd);
}

// Called with the lock held. The tables are read on first use, not in the constructor.
// device_control() does not need this call, because a handle exists only after open() has made it.
void linux_system::read_tables_once() {
    if (!tables_read)
        refresh();
}

// Needs the lock held and no open handle, since handles keep positions in these tables. The order
// matters: nodes need the disks, hosts need the nodes, NVMe ports follow the host numbers, and the
// volume table needs the disks and the finished node map.
void linux_system::refresh() {
    tables_read = true;
    just_read = true;
    deadlines->new_scan();
    int error = 0;
    disks.clear();
    enumerate_block_devices(paths, disks, error);
    // Runs parallel to `disks`: entry i belongs to disks[i]. A folder that cannot be resolved
    // still gets an entry, its /sys/block path, so the positions stay in step.
    disk_interface_paths.clear();
    for (const block_device& d : disks) {
        int e = 0;
        const std::string folder = "/sys/block/" + d.name;
        disk_interface_paths.push_back(paths.resolve(folder, e).value_or(folder));
    }
    nodes = device_node_table::build(paths, disks);

    hosts.clear();
    int e = 0;
    if (const auto names = paths.list_directory("/sys/class/scsi_host", e)) {
        for (const std::string& name : *names) {
            // Only "host" followed by nothing but digits counts: "host12" gives 12, and any other
            // name is skipped.
            if (name.rfind("host", 0) != 0) continue;
            const auto number = whole_number(std::string_view(name).substr(4));
            if (!number) continue;
            scsi_host h;
            h.number = *number;
            h.sysfs_path = paths.resolve("/sys/class/scsi_host/" + name, e)
                               .value_or("/sys/class/scsi_host/" + name);
            // The class device sits in the host folder ("host0/scsi_host/host0").
            const std::string suffix = "/scsi_host/" + name;
            // A resolved path such as /sys/devices/x/host0/scsi_host/host0 is cut to
            // /sys/devices/x/host0. That is where the search for an ancestor node starts, the path
            // handed out as the interface, and the text open() compares with.
            if (h.sysfs_path.size() > suffix.size() &&
                h.sysfs_path.compare(h.sysfs_path.size() - suffix.size(), suffix.size(), suffix) ==
                    0)
                h.sysfs_path.resize(h.sysfs_path.size() - suffix.size());
            h.node = nodes.ancestor_node(paths, h.sysfs_path);
            const auto driver = paths.read_attribute("/sys/class/scsi_host/" + name + "/proc_name");
            // Marks the hosts for which open() borrows the descriptor of a disk.
            h.ciss = driver && (*driver == "hpsa" || *driver == "cciss");
            hosts.push_back(std::move(h));
        }
        // Must come before the NVMe ports are given out, because hosts.back() is taken there as
        // the highest number.
        std::sort(hosts.begin(), hosts.end(),
                  [](const scsi_host& a, const scsi_host& b) { return a.number < b.number; });
    }

    nvme_controllers.clear();
    // NVMe controllers have no SCSI host number, so they get the numbers after the last host. With
    // hosts 0, 1 and 5 the first controller is port 6 and the next 7, and a name like Scsi6: can
    // mean only one thing. With no hosts they start at 0.
    std::uint32_t next_port = hosts.empty() ? 0 : hosts.back().number + 1;
    if (const auto names = paths.list_directory("/sys/class/nvme", e)) {
        std::vector<std::string> sorted(*names);
        // Sorted so that the port numbers do not depend on the order in which the directory
        // happens to list the names.
        std::sort(sorted.begin(), sorted.end(),
                  [](const std::string& a, const std::string& b) { return natural_less(a, b); });
        for (const std::string& name : sorted) {
            if (name.rfind("nvme", 0) != 0 || !whole_number(std::string_view(name).substr(4)))
                continue;
            nvme_controllers.push_back({name, next_port++});
        }
    }

    // Maps the host path of a disk, and of each of its partitions, to that of the disk. It has to
    // be full before the volume table is built, since the probe wrapper takes a copy of it.
    disk_of_node.clear();
    for (const block_device& d : disks) {
        const std::string key = paths.host_path(d.dev_node);
        disk_of_node[key] = key;
        for (const block_partition& p : d.partitions)
            disk_of_node[paths.host_path(join_path("/dev", p.name))] = key;
    }
    // A new table replaces the old one and is never changed in place. A worker that still holds
    // the old shared_ptr keeps that table alive.
    volumes = std::make_shared<const linux_volume_table>(linux_volume_table::build(
        paths, disks, probe_before_deadline(calls.probe, deadlines, disk_of_node),
        stat_before_deadline(calls.stat, deadlines)));
}

// The same rule as in probe_before_deadline, so later reads of a disk share the key its probes
// used.
std::string linux_system::device_key(const std::string& host_node) const {
    const auto disk = disk_of_node.find(host_node);
    return disk != disk_of_node.end() ? disk->second : host_node;
}

// ---- device nodes ------------------------------------------------------------------------

bool linux_system::enum_device_interfaces(device_class cls,
                                          std::vector<device_interface_entry>& out,
                                          std::uint32_t& error) {
    std::lock_guard<std::mutex> g(lock);
    out.clear();
    error = 0;
    read_tables_once();
    switch (cls) {
    case device_class::disk: {
        // Open handles index the current tables; they are read again only when none is open,
        // and not when they were read just now (the first scan after the back end was made).
        if (handles.empty() && !just_read)
            refresh();
        // refresh() sets this flag too, so it is cleared after either path; otherwise the next
        // disk enumeration would keep the old tables. Listing volumes or ports does not read the
        // tables again, so those lists are as old as the last refresh.
        just_read = false;
        for (std::size_t i = 0; i < disks.size(); ++i) {
            device_interface_entry e;
            // This is the disk's sysfs folder, and open() finds the disk again by exactly this
            // text.
            e.path = from_utf8(disk_interface_paths[i]);
            e.node = nodes.disk_node(i);
            out.push_back(std::move(e));
        }
        return true;
    }
    case device_class::volume:
        out = volumes->interfaces();
        return true;
    case device_class::storage_port:
        for (const scsi_host& h : hosts) {
            device_interface_entry e;
            e.path = from_utf8(h.sysfs_path);
            e.node = h.node;
            // A host with no PCI or USB device above it (a virtual host) has no node to name.
            if (e.node == 0) e.detail_error = win_error::not_found;
            out.push_back(std::move(e));
        }
        return true;
    }
    // Reached only for a class outside the three cases; `out` is already empty.
    error = win_error::invalid_parameter;
    return false;
}

std::uint32_t linux_system::get_device_id(devinst node, std::u16string& id) {
    std::lock_guard<std::mutex> g(lock);
    read_tables_once();
    id.clear();
    const device_node* n = nodes.find(node);
    if (!n) return cr_code::invalid_devnode;
    id = from_utf8(n->instance_id);
    return cr_code::success;
}

std::uint32_t linux_system::get_parent(devinst node, devinst& parent) {
    std::lock_guard<std::mutex> g(lock);
    read_tables_once();
    parent = 0;
    const device_node* n = nodes.find(node);
    if (!n) return cr_code::invalid_devnode;
    // A node without a parent is the top of its tree. The code differs from that of an unknown
    // node, so a caller walking upwards can tell the end from a bad number.
    if (n->parent == 0) return cr_code::no_such_devnode;
    parent = n->parent;
    return cr_code::success;
}

bool linux_system::get_text_property(devinst node, device_property property,
                                     std::u16string& value) {
    std::lock_guard<std::mutex> g(lock);
    read_tables_once();
    value.clear();
    const device_node* n = nodes.find(node);
    // An unknown node and a missing property both give false with an empty value;
    // get_number_property tells the two apart by its code.
    if (!n) return false;
    const auto text = n->text_property(property);
    if (!text) return false;
    value = from_utf8(*text);
    return true;
}

std::uint32_t linux_system::get_number_property(devinst node, device_property property,
                                                std::uint32_t& value) {
    std::lock_guard<std::mutex> g(lock);
    read_tables_once();
    value = 0;
    const device_node* n = nodes.find(node);
    if (!n) return cr_code::invalid_devnode;
    const auto number = n->number_property(property);
    if (!number) return cr_code::no_such_value;
    value = *number;
    return cr_code::success;
}

// ---- opens ---------------------------------------------------------------------------------

std::uint32_t linux_system::open_node(const std::string& node_path, std::uint32_t access,
                                      bool allow_no_fd, int& fd) const {
    // Opened for reading even when the caller asks for write access; `access` only decides below
    // whether a refusal is tolerated. O_NONBLOCK keeps the open from waiting on the device, and
    // O_CLOEXEC keeps the descriptor out of programs started later.
    fd = ::open(paths.host_path(node_path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        paths.note_device_node(node_path);
        return 0;
    }
    // Saved at once, because later calls may change errno.
    const int native = errno;
    // Windows lets anyone open a disk for its attributes; here such a handle answers from
    // sysfs alone.
    const bool data_access =
        (access & (sys_access::generic_read | sys_access::generic_write | sys_access::read_data)) !=
        0;
    // Success with fd still -1. With access 0, EACCES gives such a handle when allow_no_fd is set;
    // with generic_read the same EACCES is an error. Other errors, such as ENOENT, fail either
    // way.
    if (allow_no_fd && !data_access && (native == EACCES || native == EPERM)) return 0;
    set_last_error_from_errno(native);
    return win_error_from_errno(native);
}

std::uint32_t linux_system::open(std::u16string_view path, std::uint32_t access, std::uint32_t,
                                 std::uint32_t disposition, sys_handle& out) {
    std::lock_guard<std::mutex> g(lock);
    read_tables_once();
    out = invalid_sys_handle;
    // Only existing devices can be opened; a request to create one is refused before any lookup.
    if (disposition != sys_open_existing) return win_error::access_denied;

    open_object o;
    std::string node_path;
    bool allow_no_fd = false;
    bool found = false;

    if (starts_with_text(path, device_prefix)) {
        const std::u16string_view rest = path.substr(device_prefix.size());
        constexpr std::u16string_view drive = u"physicaldrive";
        constexpr std::u16string_view scsi = u"scsi";
        if (starts_with_text(rest, drive)) {
            if (const auto n = whole_number(rest.substr(drive.size()))) {
                for (std::size_t i = 0; i < disks.size() && !found; ++i) {
                    // The number is matched with the disk's own device_number, not with its
                    // position in the table.
                    if (disks[i].device_number != *n) continue;
                    o = {object_kind::disk, -1, i};
                    node_path = disks[i].dev_node;
                    allow_no_fd = true;
                    found = true;
                }
            }
        } else if (starts_with_text(rest, scsi) && !rest.empty() && rest.back() == u':') {
            // The length less five drops "scsi" and the colon: "Scsi2:" has six characters, which
            // leaves one, "2". The test above makes sure there are at least five, and "scsi:"
            // leaves an empty number, which is refused.
            if (const auto port = whole_number(rest.substr(scsi.size(), rest.size() - 5))) {
                for (std::size_t i = 0; i < hosts.size() && !found; ++i) {
                    if (hosts[i].number != *port) continue;
                    o = {object_kind::scsi_host, -1, i};
                    found = true;
                }
                // Cannot clash with the hosts, whose numbers all lie below the first NVMe port.
                // allow_no_fd stays false, so a controller whose node cannot be opened gives no
                // handle.
                for (std::size_t i = 0; i < nvme_controllers.size() && !found; ++i) {
                    if (nvme_controllers[i].port != *port) continue;
                    o = {object_kind::nvme_controller, -1, i};
                    node_path = "/dev/" + nvme_controllers[i].name;
                    found = true;
                }
            }
        }
    } else if (starts_with_text(path, volume_prefix)) {
        const std::u16string_view rest = path.substr(volume_prefix.size());
        // A hub's path is its ID, a '#' and the interface class. The size test requires at least
        // one character of ID, which also keeps the index of the '#' within the text.
        if (rest.size() > usb_hub_class.size() + 1 &&
            same_text(rest.substr(rest.size() - usb_hub_class.size()), usb_hub_class) &&
            rest[rest.size() - usb_hub_class.size() - 1] == u'#') {
            std::string id = to_utf8(rest.substr(0, rest.size() - usb_hub_class.size() - 1));
            // Turns the path form back into an instance ID: USB#A#1 becomes USB\A\1, the form the
            // node table is searched by.
            std::replace(id.begin(), id.end(), '#', '\\');
            const devinst hub = nodes.node_by_id(id);
            // Zero means no such node. The kind is tested as well, so that the ID of some other
            // device with the hub class appended does not open as a hub.
            if (hub && nodes.find(hub)->kind == device_node_kind::usb_device) {
                // For a hub the index is the node number itself, not a position in a table;
                // device_control() casts it back.
                o = {object_kind::usb_hub, -1, hub};
                found = true;
            }
        } else if (const linux_volume* v = volumes->find(path)) {
            // find() gives a pointer into the vector of volumes, so subtracting its start gives
            // the position.
            o = {object_kind::volume, -1,
                 static_cast<std::size_t>(v - volumes->volumes().data())};
            node_path = v->dev_node;
            allow_no_fd = true;
            found = true;
        }
    } else {
        // Compared exactly, case included, because sysfs paths are case-sensitive.
        const std::string text = to_utf8(path);
        for (std::size_t i = 0; i < disks.size() && !found; ++i) {
            if (disk_interface_paths[i] != text) continue;
            o = {object_kind::disk, -1, i};
            node_path = disks[i].dev_node;
            allow_no_fd = true;
            found = true;
        }
        for (std::size_t i = 0; i < hosts.size() && !found; ++i) {
            if (hosts[i].sysfs_path != text) continue;
            o = {object_kind::scsi_host, -1, i};
            found = true;
        }
    }
    if (!found) return win_error::file_not_found;

    if (o.kind == object_kind::scsi_host && hosts[o.index].ciss) {
        // A host has no node of its own; CISS commands for the controller go to the first
        // disk on it, when there is one the process may open.
        for (const block_device& d : disks) {
            const auto a = scsi_address_of(d);
            // A disk is on this host when the first part of its SCSI address is the host's number.
            if (!is_scsi_family(d.kind) || !a || a->port != hosts[o.index].number) continue;
            int fd = -1;
            // allow_no_fd is false here because the descriptor is all that is wanted; a disk that
            // refuses is passed over for the next. If none opens, the host still gets a handle,
            // with fd -1.
            if (open_node(d.dev_node, access, false, fd) == 0) {
                o.fd = fd;
                break;
            }
        }
    } else if (!node_path.empty()) {
        // A failure returns before a handle is made, so there is nothing to undo.
        if (const std::uint32_t e = open_node(node_path, access, allow_no_fd, o.fd); e != 0)
            return e;
    }
    out = next_handle++;
    handles.emplace(out, o);
    return 0;
}

// An unknown handle is ignored. Erasing the entry matters beyond the descriptor: once no handle is
// left, the next disk enumeration may read the tables again.
void linux_system::close(sys_handle h) {
    std::lock_guard<std::mutex> g(lock);
    const auto it = handles.find(h);
    if (it == handles.end()) return;
    if (it->second.fd >= 0) ::close(it->second.fd);
    handles.erase(it);
}

std::size_t linux_system::open_handles() const {
    std::lock_guard<std::mutex> g(lock);
    return handles.size();
}

// The value is kept in two places: the deadlines use it for workers, and hardware_timeout goes
// along with ATA and NVMe commands. They have to change together.
void linux_system::set_hardware_timeout(std::uint32_t seconds) {
    std::lock_guard<std::mutex> g(lock);
    hardware_timeout = seconds;
    deadlines->set_seconds(seconds);
}

// ---- controls ------------------------------------------------------------------------------

std::optional<linux_system::scsi_address_fact>
linux_system::scsi_address_of(const block_device& d) const {
    if (d.kind == block_kind::scsi_disk) {
        // The SCSI device folder is named host:channel:target:lun.
        const std::string name(path_base_name(d.sysfs_device));
        std::uint32_t part[4] = {};
        std::size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            // The first three parts end at a colon and the last takes the rest: "2:0:1:0" gives 2,
            // 0, 1 and 0. With too few colons there is no address, and with too many the last part
            // is not a number and is refused.
            const std::size_t end = i < 3 ? name.find(':', at) : name.size();
            if (end == std::string::npos) return std::nullopt;
            const auto n = whole_number(std::string_view(name).substr(at, end - at));
            // Each part has to fit the one-byte field it goes into; cutting 256 down to a byte
            // would name host 0 instead.
            if (!n || *n > 255) return std::nullopt;
            part[i] = *n;
            at = end + 1;
        }
        return scsi_address_fact{static_cast<std::uint8_t>(part[0]),
                                 static_cast<std::uint8_t>(part[1]),
                                 static_cast<std::uint8_t>(part[2]),
                                 static_cast<std::uint8_t>(part[3])};
    }
    if (d.kind == block_kind::nvme) {
        const std::string controller(path_base_name(d.sysfs_device));
        for (const nvme_controller& c : nvme_controllers) {
            // A port over 255 does not fit the address either, so such a controller has none.
            if (c.name != controller || c.port > 255) continue;
            const auto nsid = paths.read_number("/sys/block/" + d.name + "/nsid");
            // Namespaces count from 1 and LUNs from 0, so namespace 1 is LUN 0. A missing or zero
            // number also gives 0. The cap in the return comes before the cast: namespace 257
            // gives 255, where a bare cast of 256 would give 0.
            const std::uint64_t lun = nsid && *nsid > 0 ? *nsid - 1 : 0;
            return scsi_address_fact{static_cast<std::uint8_t>(c.port), 0, 0,
                                     static_cast<std::uint8_t>(std::min<std::uint64_t>(lun, 255))};
        }
    }
    return std::nullopt;
}

std::uint32_t linux_system::device_control(sys_handle h, std::uint32_t code, const void* in,
                                           std::uint32_t in_size, void* out,
                                           std::uint32_t out_size, std::uint32_t& returned) {
    // Held for the whole call, waiting for a slow device included. The handle and the tables it
    // points into stay put, and other calls wait their turn.
    std::lock_guard<std::mutex> g(lock);
    returned = 0;
    const auto it = handles.find(h);
    if (it == handles.end()) return win_error::invalid_handle;
    // A null buffer is accepted only with size 0, so the spans below never pair null with a
    // length.
    if ((in_size != 0 && in == nullptr) || (out_size != 0 && out == nullptr))
        return win_error::noaccess;
    const std::span<const std::uint8_t> request(static_cast<const std::uint8_t*>(in), in_size);
    const std::span<std::uint8_t> answer(static_cast<std::uint8_t*>(out), out_size);
    const open_object& o = it->second;
    switch (o.kind) {
    case object_kind::disk: return disk_control(o, code, request, answer, returned);
    case object_kind::scsi_host:
    case object_kind::nvme_controller: return port_control(o, code, request, answer, returned);
    case object_kind::volume: {
        // Without the node only what sysfs knows: the length and the extents.
        if (o.fd < 0 && code != IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS &&
            code != IOCTL_DISK_GET_LENGTH_INFO)
            return win_error::access_denied;
        // This control reads the file system, so it takes the path with a deadline; the others go
        // straight to the volume table.
        if (code == FSCTL_GET_NTFS_VOLUME_DATA)
            return read_ntfs_volume_data(o, answer, returned);
        return volumes->volume_control(volumes->volumes()[o.index], o.fd, code, request, answer,
                                       returned, calls.ioctl);
    }
    case object_kind::usb_hub: {
        const device_node* hub = nodes.find(static_cast<devinst>(o.index));
        if (!hub) return win_error::device_not_connected;
        return usb_hub_device_control(paths, hub->sysfs_path, code, request, answer, returned);
    }
    }
    // Only a kind outside the cases above gets here, since each of them returns.
    return win_error::invalid_function;
}

std::uint32_t linux_system::disk_control(const open_object& o, std::uint32_t code,
                                         std::span<const std::uint8_t> in,
                                         std::span<std::uint8_t> out, std::uint32_t& returned) {
    const block_device& d = disks[o.index];
    switch (code) {
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
        storage_device_number n{};
        n.device_type = file_device_disk;
        n.device_number = d.device_number;
        // Partition 0 stands for the whole disk.
        n.partition_number = 0;
        return deliver_struct(n, out, returned);
    }
    case IOCTL_STORAGE_QUERY_PROPERTY: {
        // The first eight bytes hold the property and the query type, and only they are read. They
        // are copied out because the caller's buffer need not be aligned for the struct.
        if (in.size() < 8) return win_error::invalid_parameter;
        storage_property_query q{};
        std::memcpy(&q, in.data(), 8);
        std::optional<std::string> answer;
        switch (q.property_id) {
        case storage_property::device: answer = build_storage_device_descriptor(paths, d); break;
        case storage_property::adapter: answer = build_adapter_descriptor(paths, d); break;
        case storage_property::device_id: answer = build_device_id_descriptor(paths, d); break;
        case storage_property::trim: answer = build_trim_descriptor(paths, d); break;
        case storage_property::seek_penalty: answer = build_seek_penalty_descriptor(d); break;
        default: break;
        }
        // Comes before the query type is looked at, so "does it exist" is answered by building the
        // descriptor: a property that cannot be built for this disk does not exist. If it does,
        // success is returned with no bytes.
        if (!answer) return win_error::invalid_function;
        if (q.query_type == property_exists_query) return 0;
        if (q.query_type != property_standard_query)
            return win_error::invalid_function;
        std::uint32_t error = 0;
        const auto fitted = fit_answer(*answer, out.size(), descriptor_header_size, error);
        if (!fitted) return error;
        std::memcpy(out.data(), fitted->data(), fitted->size());
        // Counts the bytes written, which is the size after fitting and not that of the full
        // descriptor.
        returned = static_cast<std::uint32_t>(fitted->size());
        return 0;
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
        const auto answer = build_drive_geometry_ex(d);
        if (!answer) return win_error::not_ready;
        std::uint32_t error = 0;
        const auto fitted = fit_answer(*answer, out.size(), drive_geometry_ex_minimum, error);
        if (!fitted) return error;
        std::memcpy(out.data(), fitted->data(), fitted->size());
        returned = static_cast<std::uint32_t>(fitted->size());
        return 0;
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
        // With a descriptor the kernel is asked, so the length is the present one. Without, it
        // comes from the table, whose sectors are 512 bytes: 1000 sectors give 512000. If that is
        // missing too, the disk is not ready.
        std::uint64_t bytes = 0;
        if (o.fd >= 0) {
            if (const int e = calls.ioctl(o.fd, BLKGETSIZE64, &bytes); e != 0)
                return win_error_from_errno(e);
        } else if (d.size_sectors) {
            bytes = *d.size_sectors * 512;
        } else {
            return win_error::not_ready;
        }
        return deliver_struct(bytes, out, returned);
    }
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX: return read_layout(o, out, returned);
    case IOCTL_SCSI_GET_ADDRESS: {
        const auto a = scsi_address_of(d);
        if (!a) return win_error::invalid_function;
        scsi_address s{};
        s.length = sizeof s;
        s.port_number = a->port;
        s.path_id = a->path;
        s.target_id = a->target;
        s.lun = a->lun;
        return deliver_struct(s, out, returned);
    }
    case IOCTL_SCSI_GET_INQUIRY_DATA: {
        const auto a = scsi_address_of(d);
        // An NVMe disk has an address as well, but its port number is one this code made up, with
        // no SCSI host behind it. The answer is built from the port alone, not from the disk's own
        // target and LUN.
        if (!a || d.kind != block_kind::scsi_disk) return win_error::invalid_function;
        std::vector<std::uint8_t> answer;
        if (const std::uint32_t e = build_scsi_inquiry_data(paths, a->port, answer); e != 0)
            return e;
        return deliver_whole_answer(answer, out, returned);
    }
    case IOCTL_STORAGE_GET_HOTPLUG_INFO: {
        const std::string answer = build_hotplug_info(paths, d);
        return deliver_whole_answer(
            std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()), out,
            returned);
    }
    default: break;
    }
    // Tested before the ATA controls so that an NVMe disk gets its own answer; for another kind of
    // disk the same code goes on to the ATA test.
    if (code == ioctl_storage_predict_failure && d.kind == block_kind::nvme) {
        if (o.fd < 0) return win_error::access_denied;
        return nvme_predict_failure(o.fd, hardware_timeout, out, returned, calls.ioctl);
    }
    if (is_ata_control(code)) {
        // A handle opened for attributes only cannot send commands to the disk.
        if (o.fd < 0) return win_error::access_denied;
        return ata_device_control(o.fd, code, in, out, returned, calls.ioctl, calls.sg,
                                  hardware_timeout);
    }
    return win_error::invalid_function;
}

std::uint32_t linux_system::port_control(const open_object& o, std::uint32_t code,
                                         std::span<const std::uint8_t> in,
                                         std::span<std::uint8_t> out, std::uint32_t& returned) {
    // Only for a real host, since the answer is built from its number; an NVMe controller falls
    // through to invalid_function.
    if (o.kind == object_kind::scsi_host && code == IOCTL_SCSI_GET_INQUIRY_DATA) {
        std::vector<std::uint8_t> answer;
        if (const std::uint32_t e = build_scsi_inquiry_data(paths, hosts[o.index].number, answer);
            e != 0)
            return e;
        return deliver_whole_answer(answer, out, returned);
    }
    if (code == ioctl_scsi_miniport) {
        // Both kinds of handle share the control code, and the target kind tells the callee which
        // it has. A host's fd is -1 unless open() borrowed one from a disk, and it is passed on as
        // it is.
        const miniport_target_kind kind = o.kind == object_kind::nvme_controller
                                              ? miniport_target_kind::nvme_controller
                                              : miniport_target_kind::scsi_host;
        return miniport_device_control(kind, o.fd, code, in, out, returned, calls.ioctl);
    }
    return win_error::invalid_function;
}

// ---- reads with a deadline -----------------------------------------------------------------

std::uint32_t linux_system::read_layout(const open_object& o, std::span<std::uint8_t> out,
                                        std::uint32_t& returned) {
    if (o.fd < 0) return win_error::access_denied;
    const block_device& d = disks[o.index];
    // Tested before the worker starts, because reads from a suspended device-mapper device wait
    // until it is resumed.
    if (d.suspended) return win_error::not_ready;
    auto fd = std::make_shared<owned_fd>(o.fd);
    if (fd->fd < 0) return win_error_from_errno(errno);
    // An unknown size is passed on as 0.
    const std::uint64_t bytes = d.size_sectors.value_or(0) * 512;
    // The worker holds the descriptor, the layout function and the size, but not `this`, so it can
    // outlive both the handle and this object. It must not take `lock` either: the caller holds it
    // while waiting.
    auto answer = deadlines->call<std::pair<std::uint32_t, std::vector<std::uint8_t>>>(
        device_key(paths.host_path(d.dev_node)), [layout = calls.layout, fd, bytes] {
            std::pair<std::uint32_t, std::vector<std::uint8_t>> r;
            r.first = layout(fd->fd, bytes, r.second);
            return r;
        });
    if (!answer) return win_error::sem_timeout;
    if (answer->first != 0) return answer->first;
    return deliver_whole_answer(answer->second, out, returned);
}

std::uint32_t linux_system::read_ntfs_volume_data(const open_object& o,
                                                  std::span<std::uint8_t> out,
                                                  std::uint32_t& returned) {
    const linux_volume& v = volumes->volumes()[o.index];
    if (v.probe.type != "ntfs") // answered without a read
        return volumes->volume_control(v, o.fd, FSCTL_GET_NTFS_VOLUME_DATA, {}, out, returned,
                                       calls.ioctl);
    auto fd = std::make_shared<owned_fd>(o.fd);
    if (fd->fd < 0) return win_error_from_errno(errno);
    // The worker fills a buffer of its own. `out` is the caller's memory and may be gone by the
    // time an abandoned read finishes.
    struct answer_t {
        std::uint32_t error = 0, returned = 0;
        std::vector<std::uint8_t> bytes;
    };
    auto answer = deadlines->call<answer_t>(
        device_key(paths.host_path(v.dev_node)),
        [table = volumes, index = o.index, fd, size = out.size(), ioctl = calls.ioctl] {
            answer_t r;
            // As large as the caller's buffer, so size checks in volume_control come out as they
            // would on `out` itself.
            r.bytes.resize(size);
            r.error = table->volume_control(table->volumes()[index], fd->fd,
                                            FSCTL_GET_NTFS_VOLUME_DATA, {}, r.bytes, r.returned,
                                            ioctl);
            return r;
        });
    if (!answer) return win_error::sem_timeout;
    // Copies no more than the buffer holds, even if the reported size is larger. The size and the
    // error are then both handed on, so a size that comes with an error is not lost.
    std::copy_n(answer->bytes.begin(), std::min<std::size_t>(answer->returned, out.size()),
                out.begin());
    returned = answer->returned;
    return answer->error;
}

// ---- names and volumes -------------------------------------------------------------------

std::uint32_t linux_system::query_dos_device(std::u16string_view name, std::u16string& target) {
    std::lock_guard<std::mutex> g(lock);
    read_tables_once();
    target.clear();
    constexpr std::u16string_view drive = u"physicaldrive";
    if (starts_with_text(name, drive)) {
        if (const auto n = whole_number(name.substr(drive.size()))) {
            for (const block_device& d : disks) {
                if (d.device_number != *n) continue;
                target = from_utf8(d.dev_node);
                return 0;
            }
        }
        // A physical drive number that no disk has ends here; the volume table is asked only about
        // other names.
        return win_error::file_not_found;
    }
    return volumes->query_dos_device(name, target);
}

std::uint32_t linux_system::find_volumes(std::vector<std::u16string>& names) {
    std::lock_guard<std::mutex> g(lock);
    read_tables_once();
    names = volumes->volume_names();
    // A machine without volumes gives success and an empty list, not an error.
    return 0;
}

std::uint32_t linux_system::get_volume_information(std::u16string_view root,
                                                   volume_information& out) {
    std::lock_guard<std::mutex> g(lock);
    read_tables_once();
    return volumes->get_volume_information(root, out);
}

std::uint32_t linux_system::get_disk_free_space(std::u16string_view root, disk_free_space& out) {
    std::lock_guard<std::mutex> g(lock);
    read_tables_once();
    return volumes->get_disk_free_space(root, out);
}

std::uint32_t linux_system::get_volume_path_names(std::u16string_view name,
                                                  std::vector<std::u16string>& out) {
    std::lock_guard<std::mutex> g(lock);
    read_tables_once();
    return volumes->get_volume_path_names(name, out);
}

void linux_system::query_vds(vds_service& out) {
    std::lock_guard<std::mutex> g(lock);
    read_tables_once();
    // Emptied first, so a second query into the same object does not add to the results of the
    // first.
    out = vds_service{};
    build_software_array_tree(paths, disks, out, calls.ioctl);
}

// Takes no lock and reads no tables, since nothing of this object is used.
machine_facts linux_system::machine() { return read_machine_facts(); }

} // namespace qv
