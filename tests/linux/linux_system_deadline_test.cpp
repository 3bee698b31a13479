// The Linux back end with devices that do not answer, over a fabricated tree of two virtio
// disks (vda, vdb, each with one partition), a dm device and an md array: reads of a silent
// disk end at the deadline with ERROR_SEM_TIMEOUT and the scan goes on; a suspended dm table is
// never read; making the back end reads nothing; a handle without the node still answers the
// volume's length.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "platform/ioctl_storage.h"
#include "platform/ioctl_volume.h"
#include "platform/linux/linux_system.h"
#include "platform/system_error.h"
#include "scan/storage_scan.h"
#include "storage/storage_stack.h"
#include "tests/linux/fake_sysfs.h"
#include "tests/linux/silent_device.h"

namespace qv {
namespace {

using test::fake_tree;

class text_log final : public logger {
public:
    std::string text;
    __attribute__((format(printf, 3, 0))) void vlog(const char*, const char* format,
                                                    va_list args) override {
        char line[4096];
        std::vsnprintf(line, sizeof line, format, args);
        text += line;
    }
};

// Names written by calls on the back end's workers, some of them abandoned.
class shared_list {
public:
    void add(std::string s) {
        std::lock_guard<std::mutex> g(lock);
        items.push_back(std::move(s));
    }
    std::vector<std::string> get() const {
        std::lock_guard<std::mutex> g(lock);
        return items;
    }

private:
    mutable std::mutex lock;
    std::vector<std::string> items;
};

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void add_disk(const fake_tree& t, const std::string& dir, const std::string& name,
              const std::string& dev, const std::string& size) {
    t.attr(dir + "/dev", dev);
    t.attr(dir + "/size", size);
    t.attr(dir + "/removable", "0");
    t.attr(dir + "/ro", "0");
    t.attr(dir + "/queue/logical_block_size", "512");
    t.link("/sys/block/" + name, ".." + dir.substr(4));
    t.attr("/dev/" + name, ""); // stands in for the device node
}

void add_partition(const fake_tree& t, const std::string& disk_dir, const std::string& name,
                   const std::string& dev) {
    t.attr(disk_dir + "/" + name + "/partition", "1");
    t.attr(disk_dir + "/" + name + "/start", "2048");
    t.attr(disk_dir + "/" + name + "/size", "4096");
    t.attr(disk_dir + "/" + name + "/dev", dev);
    t.attr(disk_dir + "/" + name + "/ro", "0");
    t.attr("/dev/" + name, "");
}

const std::string vda = "/sys/devices/pci0000:00/0000:00:04.0/virtio1/block/vda";
const std::string vdb = "/sys/devices/pci0000:00/0000:00:05.0/virtio2/block/vdb";

class SilentDeviceTest : public ::testing::Test {
protected:
    SilentDeviceTest() {
        add_disk(t, vda, "vda", "254:0", "1048576");
        add_partition(t, vda, "vda1", "254:1");
        add_disk(t, vdb, "vdb", "254:16", "1048576");
        add_partition(t, vdb, "vdb1", "254:17");
    }
    ~SilentDeviceTest() override { gate.open(); } // lets abandoned calls end

    // Every probe of a node named in `silent` waits at the gate; the others find ext4.
    linux_kernel_calls calls(std::vector<std::string> silent) {
        linux_kernel_calls c;
        c.ioctl = [](int, unsigned long, void*) { return ENOTTY; };
        c.sg = [](int, sg_io_hdr&) { return ENOTTY; };
        c.probe = [gate = gate, probes = probes, silent](const std::string& node, bool,
                                                         volume_probe& out) {
            probes->add(node.substr(node.rfind('/') + 1));
            for (const std::string& s : silent)
                if (ends_with(node, "/dev/" + s))
                    gate.wait();
            out.type = "ext4";
            out.usage = "filesystem";
            out.uuid = "2f1c0a6e-0000-4000-8000-000000000001";
            return 0;
        };
        return c;
    }

    fake_tree t;
    test::silent_gate gate;
    // Written by the probe on the back end's workers; read once the scan is over.
    std::shared_ptr<shared_list> probes = std::make_shared<shared_list>();
};

TEST_F(SilentDeviceTest, ScanGoesOnPastADiskThatNeverAnswersAndLogsTheTimeOut) {
    linux_system sys(system_paths(t.root_str()), calls({"vda", "vda1"}));
    sys.set_hardware_timeout(1);
    EXPECT_TRUE(probes->get().empty()) << "making the back end reads no device";

    auto* log = new text_log;
    storage_stack stack;
    run_storage_scan(sys, stack, 1, true, log, nullptr);

    // The disk cost one time-out: its partition was not probed after the disk went silent.
    EXPECT_EQ(gate.calls(), 1);
    const std::vector<std::string> probed = probes->get();
    EXPECT_EQ(std::count(probed.begin(), probed.end(), "vda1"), 0);
    const std::string& text = log->text;
    const std::size_t vda1 = text.find("\\\\?\\vda1\\");
    ASSERT_NE(vda1, std::string::npos) << text;
    EXPECT_NE(text.find("GetVolumeInformation() failed with 121", vda1), std::string::npos) << text;
    // The other disk's volume was scanned in full.
    ASSERT_EQ(stack.vols.size(), 1u) << text;
    EXPECT_EQ(stack.vols[0].name, u"\\\\?\\vdb1\\");
    EXPECT_EQ(stack.vols[0].fs_name, u"ext4");
    EXPECT_EQ(stack.devs.size(), 2u);
    log->decref();
}

TEST_F(SilentDeviceTest, LayoutReadThatNeverAnswersEndsAtTheDeadlineOnce) {
    linux_kernel_calls c = calls({});
    auto layouts = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto closed_fd = std::make_shared<std::atomic<bool>>(false);
    c.layout = [gate = gate, layouts, finished, closed_fd](int fd, std::uint64_t,
                                                           std::vector<std::uint8_t>&) {
        if (++*layouts == 1)
            gate.wait();
        // The worker reads its own descriptor, open even after the handle was closed.
        if (::fcntl(fd, F_GETFD) < 0)
            closed_fd->store(true);
        ++*finished;
        return win_error::not_ready;
    };
    linux_system sys(system_paths(t.root_str()), c);
    sys.set_hardware_timeout(1);
    std::vector<device_interface_entry> disks;
    std::uint32_t error = 0;
    ASSERT_TRUE(sys.enum_device_interfaces(device_class::disk, disks, error));
    EXPECT_FALSE(probes->get().empty()) << "the machine is read on first use";

    std::vector<std::uint8_t> buffer(4096);
    std::uint32_t returned = 0;
    auto layout = [&](const char16_t* path) {
        sys_handle h = invalid_sys_handle;
        EXPECT_EQ(sys.open(path, sys_access::generic_read, 3, sys_open_existing, h), 0u);
        const std::uint32_t e = sys.device_control(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0,
                                                   buffer.data(), 4096, returned);
        sys.close(h); // the abandoned worker keeps its own descriptor
        return e;
    };
    EXPECT_EQ(layout(u"\\\\.\\PhysicalDrive0"), win_error::sem_timeout);
    EXPECT_EQ(layout(u"\\\\.\\PhysicalDrive0"), win_error::sem_timeout);
    EXPECT_EQ(layout(u"\\\\.\\PhysicalDrive1"), win_error::not_ready);
    EXPECT_EQ(layouts->load(), 2) << "the silent disk was read once";
    gate.open();
    for (int i = 0; i < 500 && finished->load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(finished->load(), 2);
    EXPECT_FALSE(closed_fd->load());
    EXPECT_EQ(sys.open_handles(), 0u);
}

TEST(SuspendedDm, SuspendedTableIsNeverReadAndTheScanSaysSo) {
    fake_tree t;
    const std::string dm = "/sys/devices/virtual/block/dm-0";
    add_disk(t, dm, "dm-0", "253:0", "409600");
    t.attr(dm + "/dm/name", "vg-data");
    t.attr(dm + "/dm/suspended", "1");
    auto read = std::make_shared<shared_list>();
    linux_kernel_calls c;
    c.ioctl = [](int, unsigned long, void*) { return ENOTTY; };
    c.sg = [](int, sg_io_hdr&) { return ENOTTY; };
    c.probe = [read](const std::string& node, bool, volume_probe&) {
        read->add(node);
        return 0;
    };
    c.layout = [read](int, std::uint64_t, std::vector<std::uint8_t>&) {
        read->add("layout");
        return 0u;
    };
    c.stat = [read](const std::string& path, struct statvfs&) {
        read->add(path);
        return 0;
    };
    t.attr("/proc/self/mountinfo", "30 1 253:0 / /data rw - ext4 /dev/mapper/vg-data rw");
    linux_system sys(system_paths(t.root_str()), c);

    auto* log = new text_log;
    storage_stack stack;
    run_storage_scan(sys, stack, 1, true, log, nullptr);
    EXPECT_EQ(read->get(), std::vector<std::string>{});
    const std::size_t name = log->text.find("\\\\?\\dm-0\\");
    ASSERT_NE(name, std::string::npos) << log->text;
    EXPECT_NE(log->text.find("GetVolumeInformation() failed with 21", name), std::string::npos)
        << log->text;
    EXPECT_TRUE(stack.vols.empty());
    log->decref();
}

// The volume pass opens a volume for its attributes when the node is refused; the length then
// comes from the kernel's size, not from the sum of the members' extents.
TEST(AttributeHandle, VolumeLengthComesFromTheKernelsSize) {
    fake_tree t;
    const std::string md = "/sys/devices/virtual/block/md0";
    add_disk(t, md, "md0", "9:0", "2883584"); // 1.4 GB, the size of each mirror
    t.attr(md + "/md/level", "raid1");
    ::chmod(t.host("/dev/md0").c_str(), 0);
    linux_kernel_calls c;
    c.probe = [](const std::string&, bool, volume_probe& out) {
        out.type = "ext4";
        out.usage = "filesystem";
        return 0;
    };
    const std::string root = t.root_str();
    EXPECT_EXIT(
        {
            // Root opens any node: the check runs as nobody, who may read the tree only.
            if (::geteuid() == 0) {
                std::filesystem::permissions(root, std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    std::_Exit(3);
            }
            linux_system sys(system_paths(root), c);
            sys_handle h = invalid_sys_handle;
            if (sys.open(u"\\\\?\\md0", sys_access::generic_read, 3, sys_open_existing, h) !=
                win_error::access_denied)
                std::_Exit(4);
            if (sys.open(u"\\\\?\\md0", sys_access::read_attributes, 3, sys_open_existing, h) != 0)
                std::_Exit(5);
            std::uint64_t length = 0;
            std::uint32_t returned = 0;
            const std::uint32_t e = sys.device_control(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0,
                                                       &length, sizeof length, returned);
            std::_Exit(e == 0 && returned == 8 && length == 2883584ull * 512 ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace qv
