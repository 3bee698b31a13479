/*
 * Wraps a back end and turns the calls a scan makes through it into an account of failures per
 * disk, then words that account for people and for the exit status. A call to scanning() starts a
 * record for each disk of the device pass, and open() and device_control() write to the newest
 * record until another pass, another device class or the volume listing begins. The notes share
 * one lock, which is not held while the back end works. The functions after the class work on the
 * copied report.
 */
#include "cli/disk_access.h"

#include <algorithm>
#include <cstring>

#include "cli/error_words.h"
#include "cli/exit_status.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

bool is_refusal(std::uint32_t code) {
    return code == win_error::access_denied || code == win_error::privilege_not_held;
}

bool is_timeout(std::uint32_t code) {
    return code == win_error::sem_timeout || code == win_error::timeout;
}

// An open that asks for none of these bits reads no data from the disk, so open() does not count
// it as a try.
constexpr std::uint32_t data_access =
    sys_access::generic_read | sys_access::generic_write | sys_access::read_data;

// The errno the back end left for this thread's last call, when it matches its answer.
int native_of(std::uint32_t code) {
    // A native error that translates to another code belongs to some other call, so it is dropped
    // and 0 stands for unknown.
    const int native = last_native_error();
    return native != 0 && win_error_from_errno(native) == code ? native : 0;
}

} // namespace

void access_watch::scanning(const char* pass, std::uint32_t, std::u16string_view path) {
    std::lock_guard<std::mutex> g(lock);
    in_device_pass = std::strcmp(pass, "device") == 0;
    if (!in_device_pass)
        return;
    // The node is looked up once, here, so query_dos_device() must have been answered before this
    // call for the disk to get its "/dev/sda" name. The record goes to the back of the list, where
    // current_disk() finds it.
    disk_access d;
    d.device_path = path;
    // "\\.\PhysicalDrive0" was named "PhysicalDrive0" when its node was asked for.
    const std::u16string_view name = path.size() > 4 ? path.substr(4) : path;
    for (const auto& [asked, node] : nodes)
        if (asked == name)
            d.node = node;
    disks.push_back(std::move(d));
}

bool access_watch::enum_device_interfaces(device_class cls,
                                          std::vector<device_interface_entry>& out,
                                          std::uint32_t& error) {
    const bool ok = below.enum_device_interfaces(cls, out, error);
    std::lock_guard<std::mutex> g(lock);
    // Another class listed: the device pass is over, the calls that follow are not a disk's.
    if (cls != device_class::disk)
        in_device_pass = false;
    // These paths let open() tell a disk that fails while the disks are being listed from any
    // other path that fails outside the device pass.
    if (ok && cls == device_class::disk) {
        for (const device_interface_entry& e : out)
            if (!e.path.empty())
                disk_interfaces.push_back(e.path);
    }
    return ok;
}

disk_access* access_watch::current_disk() {
    // Points into the vector, so it must not be used after the lock is released or another record
    // is added. Null outside the device pass, which keeps failures on volumes or other devices
    // from being charged to the last disk.
    return in_device_pass && !disks.empty() ? &disks.back() : nullptr;
}

std::u16string access_watch::node_of(std::u16string_view device_path) const {
    std::lock_guard<std::mutex> g(lock);
    const std::u16string_view name = device_path.size() > 4 ? device_path.substr(4) : device_path;
    for (const auto& [asked, node] : nodes)
        if (asked == name)
            return node;
    return {};
}

access_report access_watch::report() const {
    std::lock_guard<std::mutex> g(lock);
    return {disks, volumes_refused};
}

std::uint32_t access_watch::open(std::u16string_view path, std::uint32_t access,
                                 std::uint32_t share, std::uint32_t disposition, sys_handle& out) {
    // Cleared before the call, so that native_of() does not pick up an error left by an earlier
    // one.
    set_last_error(0);
    const std::uint32_t e = below.open(path, access, share, disposition, out);
    const int native = e ? native_of(e) : 0;
    std::lock_guard<std::mutex> g(lock);
    disk_access* d = current_disk();
    if (!d) {
        // A disk whose interface cannot be opened while the disks are listed is left out of
        // the scan: it is named by its interface path, and its node where that tells it.
        if (e != 0 && !in_device_pass &&
            std::find(disk_interfaces.begin(), disk_interfaces.end(), path) !=
                disk_interfaces.end()) {
            disk_access gone;
            gone.device_path = path;
            // For a path such as "/sys/devices/x/block/sda", the part before the last slash ends
            // in "/block", so the node becomes "/dev/sda". Any other shape leaves the node empty
            // and disk_name() falls back to the path.
            const std::size_t slash = path.rfind(u'/');
            if (path.starts_with(u"/sys/") && slash != std::u16string_view::npos &&
                path.substr(0, slash).ends_with(u"/block"))
                gone.node = u"/dev/" + std::u16string(path.substr(slash + 1));
            gone.listed = false;
            gone.open_tried = true;
            gone.open_error = e;
            gone.open_errno = native;
            disks.push_back(std::move(gone));
        }
        return e;
    }
    if (path == d->device_path) {
        if ((access & data_access) == 0)
            return e;
        d->open_tried = true;
        // One success settles the matter: later failures are not stored, and an error stored
        // earlier is ignored because readers test opened first. Until then the latest failure
        // replaces the one before.
        if (e == 0) {
            d->opened = true;
        } else if (!d->opened) {
            d->open_error = e;
            d->open_errno = native;
        }
    } else if (is_refusal(e)) {
        // The drive's controller, opened for its NVMe commands.
        if (d->refused++ == 0) {
            d->refused_error = e;
            d->refused_errno = native;
        }
    }
    return e;
}

std::uint32_t access_watch::device_control(sys_handle h, std::uint32_t code, const void* in,
                                           std::uint32_t in_size, void* out, std::uint32_t out_size,
                                           std::uint32_t& returned) {
    set_last_error(0);
    const std::uint32_t e = below.device_control(h, code, in, in_size, out, out_size, returned);
    if (e == 0)
        return e;
    const int native = native_of(e);
    std::lock_guard<std::mutex> g(lock);
    disk_access* d = current_disk();
    if (!d)
        return e;
    // The increment is part of the test. A first refusal takes the count to 1 and stores its
    // error; a second takes it to 2 and falls through to the time-out test, which a refusal code
    // does not meet. Other errors leave no note at all.
    if (is_refusal(e) && d->refused++ == 0) {
        d->refused_error = e;
        d->refused_errno = native;
    } else if (is_timeout(e) && d->timed_out++ == 0) {
        d->timeout_error = e;
    }
    return e;
}

std::uint32_t access_watch::query_dos_device(std::u16string_view name, std::u16string& target) {
    const std::uint32_t e = below.query_dos_device(name, target);
    // Only a node of this system names the disk for people; a Windows device name does not.
    if (e == 0 && target.starts_with(u"/dev/")) {
        std::lock_guard<std::mutex> g(lock);
        // Kept by the name asked for, such as "PhysicalDrive0", which is why lookups by device
        // path strip the four characters of the "\\.\" prefix first.
        nodes.emplace_back(name, target);
    }
    return e;
}

std::uint32_t access_watch::find_volumes(std::vector<std::u16string>& names) {
    {
        std::lock_guard<std::mutex> g(lock);
        // Cleared before the volumes are listed, so calls made from here on are not charged to the
        // last disk. The inner block releases the lock before the back end is called.
        in_device_pass = false;
    }
    return below.find_volumes(names);
}

std::uint32_t access_watch::get_volume_information(std::u16string_view root,
                                                   volume_information& out) {
    const std::uint32_t e = below.get_volume_information(root, out);
    if (is_refusal(e)) {
        std::lock_guard<std::mutex> g(lock);
        ++volumes_refused;
    }
    return e;
}

std::string disk_name(const std::u16string& node, const std::u16string& device_path) {
    const std::string path = to_utf8(device_path);
    if (node.empty())
        return path.empty() ? std::string("a disk") : path;
    return to_utf8(node) + " (" + path + ")";
}

namespace {

// The failure that counts most for a person, with its code: an open, else refused queries,
// else time-outs. Code 0: none.
std::string failure_of(const disk_access& d, std::uint32_t& code) {
    code = 0;
    int native = 0;
    std::string what;
    // Only the first kind that applies is worded: a disk with 3 refused queries and 2 time-outs
    // reads "3 queries refused" and the time-outs go unmentioned. Time-outs carry no errno, so
    // native stays 0 for them.
    if (d.open_tried && !d.opened) {
        code = d.open_error;
        native = d.open_errno;
        what = d.listed ? "cannot be opened for reading" : "cannot be opened";
    } else if (d.refused) {
        code = d.refused_error;
        native = d.refused_errno;
        what = d.refused == 1 ? "1 query refused" : std::to_string(d.refused) + " queries refused";
    } else if (d.timed_out) {
        code = d.timeout_error;
        what = d.timed_out == 1 ? "1 command got no answer in time"
                                : std::to_string(d.timed_out) + " commands got no answer in time";
    } else {
        return {};
    }
    return what + ": " + error_words(code, native);
}

} // namespace

std::string access_failure(const disk_access& d) {
    std::uint32_t code = 0;
    return failure_of(d, code);
}

std::string access_problem(const disk_access& d, bool as_root, bool live) {
    std::uint32_t code = 0;
    const std::string failure = failure_of(d, code);
    if (failure.empty())
        return {};
    std::string line = disk_name(d.node, d.device_path) + ": " + failure;
    // The advice is chosen by the same code that failure_of() put into words, so the two parts of
    // the line agree.
    const std::string help = live ? error_help(code, as_root) : std::string();
    if (!help.empty())
        line += "; " + help;
    return line;
}

int access_exit_bits(const access_report& r) {
    int bits = 0;
    for (const disk_access& d : r.disks) {
        // Each disk adds at most one bit, an unopened one hiding its own refusals, while bits of
        // different disks add up: one disk not opened and another with a time-out give both.
        if (d.open_tried && !d.opened)
            bits |= exit_bit::disk_not_opened;
        else if (d.refused || d.timed_out)
            bits |= exit_bit::command_failed;
    }
    return bits;
}

std::string not_root_summary(const access_report& r) {
    std::size_t refused = 0;
    for (const disk_access& d : r.disks)
        if ((d.open_tried && !d.opened && is_refusal(d.open_error)) || d.refused)
            ++refused;
    if (refused == 0 && r.volumes_refused == 0)
        return {};
    std::string line = "not root: ";
    if (refused) {
        line += std::to_string(refused) + " of " + std::to_string(r.disks.size()) +
                (r.disks.size() == 1 ? " drive" : " drives") +
                " could not be read for SMART, IDENTIFY, NVMe health and partition tables";
        if (r.volumes_refused)
            line += ", and ";
    }
    if (r.volumes_refused)
        line += std::to_string(r.volumes_refused) +
                (r.volumes_refused == 1 ? " volume" : " volumes") +
                " could not be probed for their file system";
    return line + "; run as root (sudo) to see everything";
}

} // namespace qv
