#include "platform/linux/device_monitor.h"

#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "platform/linux/block_devices.h"
#include "platform/linux/linux_volumes.h"
#include "platform/system_error.h"

namespace qv {
namespace {

// One reading can hold many messages after a burst (a hub with a dozen disks); the caller's
// event loop calls again while the descriptor stays readable, so a bound keeps one call short.
constexpr int max_messages_per_read = 1024;

// The whole file from its start: a seq_file such as mountinfo is read afresh after a seek to 0.
std::optional<std::string> read_from_start(int fd, int& error) {
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        error = errno;
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return text;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// What is on top at each mount point: the last mount of that point in file order (mounts
// stacked on one point are listed bottom first), named by its device, root, type and source.
std::vector<std::pair<std::string, std::string>> visible_mounts(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::map<std::string, std::size_t> at;
    for (const mount_entry& m : parse_mountinfo(text)) {
        std::string identity = std::to_string(m.major) + ":" + std::to_string(m.minor);
        for (const std::string* part : {&m.root, &m.fs_type, &m.source}) {
            identity += '\0';
            identity += *part;
        }
        const auto [it, fresh] = at.emplace(m.mount_point, out.size());
        if (fresh)
            out.emplace_back(m.mount_point, std::move(identity));
        else
            out[it->second].second = std::move(identity);
    }
    return out;
}

std::uint32_t fail(const char* call, int native, std::string& failed_call) {
    // libudev reports some failures without setting errno; they are still failures.
    if (native == 0)
        native = ENOMEM;
    failed_call = call;
    set_last_error_from_errno(native);
    return win_error_from_errno(native);
}

} // namespace

std::vector<device_event> mount_changes(const std::string& before, const std::string& after) {
    const auto old_mounts = visible_mounts(before);
    const auto new_mounts = visible_mounts(after);
    const std::map<std::string, std::string> old_by_point(old_mounts.begin(), old_mounts.end());
    const std::map<std::string, std::string> new_by_point(new_mounts.begin(), new_mounts.end());
    std::vector<device_event> out;
    for (const auto& [point, identity] : old_mounts) {
        const auto it = new_by_point.find(point);
        if (it == new_by_point.end() || it->second != identity)
            out.push_back({device_event::kind::volume_departed, point, 0});
    }
    for (const auto& [point, identity] : new_mounts) {
        const auto it = old_by_point.find(point);
        if (it == old_by_point.end() || it->second != identity)
            out.push_back({device_event::kind::volume_arrived, point, 0});
    }
    return out;
}

struct device_monitor::impl {
    system_paths paths;
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int mount_fd = -1;
    std::string mountinfo; // the previous reading
    // Loop devices whose binding has been seen: true while bound to a backing file. A device
    // not in here has not been seen yet, so any binding it shows is news.
    std::map<std::string, bool> loop_bound;

    void release() {
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
        if (mount_fd >= 0)
            ::close(mount_fd);
        monitor = nullptr;
        context = nullptr;
        mount_fd = -1;
        mountinfo.clear();
        loop_bound.clear();
    }

    // The event a message stands for, if any.
    std::optional<device_event::kind> disk_event(udev_device* d) {
        const char* action = udev_device_get_action(d);
        const char* devtype = udev_device_get_devtype(d);
        const char* name = udev_device_get_sysname(d);
        if (!action || !devtype || !name || std::strcmp(devtype, "disk") != 0)
            return std::nullopt;
        const auto kind = classify_block_name(name);
        if (!kind)
            return std::nullopt;
        const std::string_view what(action);
        if (*kind != block_kind::loop) {
            if (what == "add")
                return device_event::kind::disk_arrived;
            if (what == "remove")
                return device_event::kind::disk_departed;
            return std::nullopt;
        }
        const auto known = loop_bound.find(name);
        if (what == "remove") {
            const bool was_bound = known != loop_bound.end() && known->second;
            if (known != loop_bound.end())
                loop_bound.erase(known);
            if (was_bound)
                return device_event::kind::disk_departed;
            return std::nullopt;
        }
        if (what != "add" && what != "change")
            return std::nullopt;
        const char* file = udev_device_get_sysattr_value(d, "loop/backing_file");
        const bool bound = file && *file;
        const bool news =
            known == loop_bound.end() ? bound || what == "change" : known->second != bound;
        loop_bound[name] = bound;
        if (!news)
            return std::nullopt;
        return bound ? device_event::kind::disk_arrived : device_event::kind::disk_departed;
    }
};

device_monitor::device_monitor() : p(std::make_unique<impl>()) {}

device_monitor::device_monitor(system_paths paths) : p(std::make_unique<impl>()) {
    p->paths = std::move(paths);
}

device_monitor::~device_monitor() {
    stop();
}

bool device_monitor::start(std::string& failed_call, std::uint32_t& code) {
    if (started())
        return true;
    impl& m = *p;
    errno = 0;
    m.context = udev_new();
    if (!m.context) {
        code = fail("udev_new", errno, failed_call);
        return false;
    }
    // Without udevd its own multicast group stays silent; the kernel's messages still come.
    const bool have_udevd = ::access(m.paths.host_path("/run/udev/control").c_str(), F_OK) == 0;
    errno = 0;
    m.monitor = udev_monitor_new_from_netlink(m.context, have_udevd ? "udev" : "kernel");
    if (!m.monitor) {
        code = fail("udev_monitor_new_from_netlink", errno, failed_call);
        m.release();
        return false;
    }
    if (const int r = udev_monitor_filter_add_match_subsystem_devtype(m.monitor, "block", "disk");
        r < 0) {
        code = fail("udev_monitor_filter_add_match_subsystem_devtype", -r, failed_call);
        m.release();
        return false;
    }
    // A larger queue rides out a burst of disks; without the privilege the default one stays.
    udev_monitor_set_receive_buffer_size(m.monitor, 1 << 20);
    if (const int r = udev_monitor_enable_receiving(m.monitor); r < 0) {
        code = fail("udev_monitor_enable_receiving", -r, failed_call);
        m.release();
        return false;
    }
    m.mount_fd = ::open(m.paths.host_path("/proc/self/mountinfo").c_str(), O_RDONLY | O_CLOEXEC);
    if (m.mount_fd < 0) {
        code = fail("open", errno, failed_call);
        m.release();
        return false;
    }
    int error = 0;
    if (auto text = read_from_start(m.mount_fd, error)) {
        m.mountinfo = std::move(*text);
    } else {
        code = fail("read", error, failed_call);
        m.release();
        return false;
    }
    failed_call.clear();
    code = win_error::success;
    return true;
}

void device_monitor::stop() {
    p->release();
}

bool device_monitor::started() const {
    return p->monitor != nullptr;
}

int device_monitor::udev_fd() const {
    return p->monitor ? udev_monitor_get_fd(p->monitor) : -1;
}

int device_monitor::mountinfo_fd() const {
    return p->mount_fd;
}

std::vector<device_event> device_monitor::read_udev_events() {
    std::vector<device_event> out;
    if (!p->monitor)
        return out;
    for (int i = 0; i < max_messages_per_read; ++i) {
        errno = 0;
        udev_device* d = udev_monitor_receive_device(p->monitor);
        if (!d) {
            // An overflowed queue lost messages but the later ones are still there.
            if (errno == ENOBUFS)
                continue;
            break; // EAGAIN: nothing more
        }
        if (const auto kind = p->disk_event(d)) {
            const char* path = udev_device_get_syspath(d);
            if (path)
                out.push_back({*kind, path, 0});
        }
        udev_device_unref(d);
    }
    return out;
}

std::vector<device_event> device_monitor::read_mount_events() {
    if (p->mount_fd < 0)
        return {};
    int error = 0;
    auto text = read_from_start(p->mount_fd, error);
    // A failed reading keeps the previous one, so the next good reading reports the change.
    if (!text || *text == p->mountinfo)
        return {};
    std::vector<device_event> out = mount_changes(p->mountinfo, *text);
    p->mountinfo = std::move(*text);
    return out;
}

} // namespace qv
