// The hot-plug monitor: mount events between two mountinfo readings; starting and stopping
// the watches, and a start that cannot open mountinfo; then, as root, a real tmpfs mount seen
// through the mountinfo descriptor and a real loop device seen through the udev descriptor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <linux/netlink.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/device_monitor.h"
#include "platform/linux/system_paths.h"
#include "platform/system_error.h"
#include "tests/linux/fake_sysfs.h"
#include "tests/linux/loop_device.h"
#include "tests/test_support.h"

namespace qv {
namespace {

using kind = device_event::kind;

// Three mounts in mountinfo form. The fifth field is the mount point, and the file system type and
// its source follow the lone hyphen. The table's rows append lines with ids from 40 up to this
// text, so whatever differs between two readings comes from the row itself.
const std::string base =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "26 22 0:24 / /proc rw,relatime shared:12 - proc proc rw\n"
    "30 22 8:1 / /boot/efi rw,relatime shared:3 - vfat /dev/sda1 rw,fmask=0077\n";

// Flattens events into one string in the order given, so a single comparison checks kind, path,
// order and count together: a departure and then an arrival at /mnt/usb give
// "-/mnt/usb;+/mnt/usb;". A nonzero drive mask adds " mask", which no expected text holds, so such
// an event fails its row.
std::string describe(const std::vector<device_event>& events) {
    std::string s;
    for (const device_event& e : events) {
        s += e.what == kind::volume_arrived    ? "+"
             : e.what == kind::volume_departed ? "-"
             : e.what == kind::disk_arrived    ? "disk+"
                                               : "disk-";
        s += e.path;
        if (e.drive_mask != 0)
            s += " mask";
        s += ";";
    }
    return s;
}

TEST(MountChanges, ComparesMountPoints) {
    struct row {
        const char* name;
        std::string before, after;
        std::string expected;
    };
    // The remount row changes only the options of mount 40 and expects no event. A different file
    // system at the same point, or a mount stacked on it, expects a departure followed by an
    // arrival, although the path is in both readings.
    const std::vector<row> rows = {
        {"unchanged file", base, base, ""},
        {"mount", base, base + "40 22 8:17 / /mnt/usb rw,nosuid shared:20 - exfat /dev/sdb1 rw\n",
         "+/mnt/usb;"},
        {"unmount", base + "40 22 8:17 / /mnt/usb rw shared:20 - exfat /dev/sdb1 rw\n", base,
         "-/mnt/usb;"},
        {"remount with other options",
         base + "40 22 8:17 / /mnt/usb rw,nosuid shared:20 - exfat /dev/sdb1 rw\n",
         base + "40 22 8:17 / /mnt/usb ro,nosuid shared:20 - exfat /dev/sdb1 ro\n", ""},
        {"another file system at the same point",
         base + "40 22 8:17 / /mnt/usb rw shared:20 - exfat /dev/sdb1 rw\n",
         base + "41 22 8:33 / /mnt/usb rw shared:21 - ext4 /dev/sdc1 rw\n", "-/mnt/usb;+/mnt/usb;"},
        {"a mount stacked on a mounted point",
         base + "40 22 8:17 / /mnt/usb rw shared:20 - exfat /dev/sdb1 rw\n",
         base + "40 22 8:17 / /mnt/usb rw shared:20 - exfat /dev/sdb1 rw\n"
                "41 40 0:50 / /mnt/usb rw - tmpfs tmpfs rw\n",
         "-/mnt/usb;+/mnt/usb;"},
        {"the stacked mount goes away again",
         base + "40 22 8:17 / /mnt/usb rw shared:20 - exfat /dev/sdb1 rw\n"
                "41 40 0:50 / /mnt/usb rw - tmpfs tmpfs rw\n",
         base + "40 22 8:17 / /mnt/usb rw shared:20 - exfat /dev/sdb1 rw\n",
         "-/mnt/usb;+/mnt/usb;"},
        {"escaped names decoded", base,
         base + "40 22 8:17 / /media/My\\040Disk rw - vfat /dev/sdb1 rw\n"
                "41 22 8:18 / /media/tab\\011and\\134slash rw - vfat /dev/sdb2 rw\n",
         "+/media/My Disk;+/media/tab\tand\\slash;"},
        {"a bind mount is one more mount point", base,
         base + "40 22 8:17 / /data rw - ext4 /dev/sdb1 rw\n"
                "41 22 8:17 /www /srv/www rw - ext4 /dev/sdb1 rw\n",
         "+/data;+/srv/www;"},
        {"the same bind twice on one point counts once", base,
         base + "40 22 8:17 /www /srv/www rw - ext4 /dev/sdb1 rw\n"
                "41 40 8:17 /www /srv/www rw - ext4 /dev/sdb1 rw\n",
         "+/srv/www;"},
        {"departures first, each in its reading's order",
         base + "40 22 8:17 / /mnt/b rw - ext4 /dev/sdb1 rw\n"
                "41 22 8:18 / /mnt/a rw - ext4 /dev/sdb2 rw\n",
         base + "42 22 8:33 / /mnt/d rw - ext4 /dev/sdc1 rw\n"
                "43 22 8:34 / /mnt/c rw - ext4 /dev/sdc2 rw\n",
         "-/mnt/b;-/mnt/a;+/mnt/d;+/mnt/c;"},
        {"malformed lines are skipped", base,
         base + "garbage line\n40 22 8:17 / /mnt/usb rw - exfat /dev/sdb1 rw\n41 22 x\n",
         "+/mnt/usb;"},
        {"from nothing", "", base, "+/;+/proc;+/boot/efi;"},
    };
    for (const row& r : rows)
        EXPECT_EQ(describe(mount_changes(r.before, r.after)), r.expected) << r.name;
}

TEST(DeviceMonitor, StartsAndStops) {
    device_monitor m;
    EXPECT_FALSE(m.started());
    EXPECT_EQ(m.udev_fd(), -1);
    EXPECT_EQ(m.mountinfo_fd(), -1);
    // Reading before a start must give an empty list, just as it must again after a stop.
    EXPECT_TRUE(m.read_udev_events().empty());
    EXPECT_TRUE(m.read_mount_events().empty());

    std::string call = "untouched";
    std::uint32_t code = 99;
    ASSERT_TRUE(m.start(call, code)) << call << " failed with " << code;
    EXPECT_TRUE(m.started());
    // Kept so that the second start can be compared with the first, and so that the old mountinfo
    // number can be tested after the stop.
    const int udev = m.udev_fd(), mounts = m.mountinfo_fd();
    EXPECT_GE(udev, 0);
    EXPECT_GE(mounts, 0);
    // Both descriptors must never block the window's thread.
    EXPECT_TRUE(fcntl(udev, F_GETFL) & O_NONBLOCK);
    // Close-on-exec keeps a program started from this process from inheriting the watches.
    EXPECT_TRUE(fcntl(udev, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(mounts, F_GETFD) & FD_CLOEXEC);

    // A second start keeps the running watches.
    ASSERT_TRUE(m.start(call, code));
    EXPECT_EQ(m.udev_fd(), udev);
    EXPECT_EQ(m.mountinfo_fd(), mounts);

    m.stop();
    EXPECT_FALSE(m.started());
    EXPECT_EQ(m.udev_fd(), -1);
    EXPECT_EQ(m.mountinfo_fd(), -1);
    // F_GETFD fails on a number that is no longer open. Asking the kernel this way catches a
    // monitor that forgets its descriptor without closing it.
    EXPECT_EQ(fcntl(mounts, F_GETFD), -1) << "the mountinfo descriptor was left open";
    EXPECT_TRUE(m.read_udev_events().empty());

    // And it starts again after a stop.
    ASSERT_TRUE(m.start(call, code));
    EXPECT_GE(m.mountinfo_fd(), 0);
}

TEST(DeviceMonitor, StartWithoutMountinfoFails) {
    test::fake_tree tree;
    // The folder is there but mountinfo is not, so opening the file is what fails, with ENOENT.
    tree.folder("/proc/self");
    device_monitor m{system_paths(tree.root_str())};
    std::string call;
    std::uint32_t code = 0;
    EXPECT_FALSE(m.start(call, code));
    EXPECT_EQ(call, "open");
    // The failure has to show in every channel: the out parameters name the call and carry the
    // translated code, the last error repeats that code, and the native error keeps the errno it
    // came from.
    EXPECT_EQ(code, win_error::file_not_found);
    EXPECT_EQ(get_last_error(), win_error::file_not_found);
    EXPECT_EQ(last_native_error(), ENOENT);
    // Nothing is left half started.
    EXPECT_FALSE(m.started());
    EXPECT_EQ(m.udev_fd(), -1);
    EXPECT_EQ(m.mountinfo_fd(), -1);

    // The file in place, the same monitor starts.
    test::write_file(tree.host("/proc/self/mountinfo"), base);
    EXPECT_TRUE(m.start(call, code)) << call << " failed with " << code;
    // The variable still held file_not_found from the failed start, so this also proves that a
    // successful start overwrites it.
    EXPECT_EQ(code, win_error::success);
}

// Polls `fd` for `events` and collects what `read` gives until `found` holds or `seconds` pass.
template <class Read, class Found>
bool wait_for(int fd, short events, Read read, Found found, std::vector<device_event>& seen,
              int seconds = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // The time left is worked out anew in each round, so interruptions and unrelated events
        // cannot stretch the wait past the one deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd pfd{fd, events, 0};
        // The deadline can pass between the loop's check and this line. A negative timeout would
        // make poll wait forever, so it is raised to 0, which polls once and returns.
        const int n = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the time ran out and a negative value a real poll error; both end the wait as
        // not found.
        if (n <= 0)
            break;
        // poll may report POLLERR or POLLHUP without being asked, and those alone are no reason to
        // read.
        if (!(pfd.revents & events))
            continue;
        for (device_event& e : read())
            seen.push_back(std::move(e));
        // Events pile up in the caller's list over the rounds, so a failure message can show
        // everything that came, not just the last batch.
        for (const device_event& e : seen)
            if (found(e))
                return true;
    }
    return false;
}

TEST(DeviceMonitor, SeesATmpfsMountAndUnmount) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    test::scratch_dir dir;
    // A blank in the name: mountinfo writes it as \040 and the event gives it back decoded.
    const std::filesystem::path point = std::filesystem::canonical(dir.path()) / "mount point";
    std::filesystem::create_directory(point);

    // The watch starts before the mount, so that the mount is a change between two readings and
    // not part of the first one.
    device_monitor m;
    std::string call;
    std::uint32_t code = 0;
    ASSERT_TRUE(m.start(call, code)) << call << " failed with " << code;

    if (::mount("tmpfs", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "mounting is not permitted here: " << std::strerror(errno);
    // Unmounts when an assertion leaves the test early. It is declared after the scratch folder
    // and so destroyed before it, which takes the mount away before the folder goes. MNT_DETACH
    // works even while the mount is busy.
    struct unmount_at_end {
        std::string path;
        bool done = false;
        ~unmount_at_end() {
            if (!done)
                ::umount2(path.c_str(), MNT_DETACH);
        }
    } guard{point.string()};

    // Paths are compared exactly. The kernel reports the mount point with links resolved, hence
    // the canonical path above.
    const auto is = [&](kind k) {
        return [&point, k](const device_event& e) {
            return e.what == k && e.path == point.string() && e.drive_mask == 0;
        };
    };
    const auto read = [&] { return m.read_mount_events(); };
    std::vector<device_event> seen;
    // The kernel signals a changed mount table as POLLPRI. Waiting for POLLIN would not do,
    // because mountinfo always counts as readable.
    EXPECT_TRUE(wait_for(m.mountinfo_fd(), POLLPRI, read, is(kind::volume_arrived), seen))
        << "seen: " << describe(seen);

    ASSERT_EQ(::umount(point.c_str()), 0) << std::strerror(errno);
    // Set only once the unmount has succeeded; if it fails, the assertion returns and the guard
    // still detaches the mount.
    guard.done = true;
    seen.clear();
    EXPECT_TRUE(wait_for(m.mountinfo_fd(), POLLPRI, read, is(kind::volume_departed), seen))
        << "seen: " << describe(seen);
}

// The kernel's own hot-plug messages, read beside the monitor: they tell a namespace that never
// receives them from a monitor that misses them.
class kernel_messages {
public:
    // Messages queue in the socket from the bind on, so the object must exist before the device is
    // attached. If the socket or the bind fails, fd stays -1 and named() answers false.
    kernel_messages() {
        fd =
            ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
        sockaddr_nl addr{};
        addr.nl_family = AF_NETLINK;
        addr.nl_groups = 1; // the kernel's group
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~kernel_messages() {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor twice.
    kernel_messages(const kernel_messages&) = delete;
    kernel_messages& operator=(const kernel_messages&) = delete;

    // Whether a message so far named `devpath` ("/devices/virtual/block/loop3").
    bool named(const std::string& devpath) {
        char buffer[8192];
        // Drains what is queued without blocking and stops when recv has nothing more. Messages
        // read here are gone, so a match is remembered in seen for later calls.
        for (ssize_t n; fd >= 0 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            // A kernel message opens with "action@devpath" and a NUL, then its variables. From
            // "change@/devices/virtual/block/loop3" the '@' is found at 6 and the path starts at
            // 7. The whole path must match, so loop30 is not taken for loop3.
            const std::string header(buffer, strnlen(buffer, static_cast<std::size_t>(n)));
            const std::size_t at = header.find('@');
            if (at != std::string::npos && header.substr(at + 1) == devpath)
                seen = true;
        }
        return seen;
    }

private:
    int fd = -1;
    bool seen = false;
};

TEST(DeviceMonitor, SeesALoopDeviceAttachedAndDetached) {
    // Opened before the loop device is made, so that it hears the same attach as the monitor.
    kernel_messages kernel;
    device_monitor m;
    std::string call;
    std::uint32_t code = 0;
    ASSERT_TRUE(m.start(call, code)) << call << " failed with " << code;

    test::scratch_dir dir;
    std::string why;
    auto disk = test::loop_disk::make(dir.path(), 1 << 20, "", why);
    if (!disk)
        GTEST_SKIP() << why;
    const std::string name = disk->name();
    // The text the scan gives this disk as its interface path.
    int error = 0;
    const auto interface_path = system_paths().resolve("/sys/block/" + name, error);
    ASSERT_TRUE(interface_path) << std::strerror(error);

    const auto is = [&](kind k) {
        return [&interface_path, k](const device_event& e) {
            return e.what == k && e.path == *interface_path;
        };
    };
    const auto read = [&] { return m.read_udev_events(); };
    std::vector<device_event> seen;
    if (!wait_for(m.udev_fd(), POLLIN, read, is(kind::disk_arrived), seen)) {
        // Dropping the first four characters turns "/sys/devices/virtual/block/loop3" into the
        // kernel's own "/devices/virtual/block/loop3". If the kernel did announce the disk, the
        // monitor missed it and the test fails; otherwise the test is skipped.
        ASSERT_FALSE(kernel.named(interface_path->substr(4)))
            << "the kernel announced " << name << " but the monitor gave: " << describe(seen);
        GTEST_SKIP() << "the kernel's block device messages do not reach this network namespace"
                     << " (" << name << " was attached and nothing came within 5 s)";
    }

    disk.reset(); // detaches
    // Forgets the arrival already matched, so that the check at the end sees only what came after
    // it.
    seen.clear();
    EXPECT_TRUE(wait_for(m.udev_fd(), POLLIN, read, is(kind::disk_departed), seen))
        << "seen: " << describe(seen);
    // One binding is one arrival: the second change message of the attach was no news.
    for (const device_event& e : seen)
        EXPECT_FALSE(is(kind::disk_arrived)(e)) << describe(seen);
}

} // namespace
} // namespace qv
