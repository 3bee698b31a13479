// The Linux back end as the scan meets it, over a fabricated tree: a SATA disk on SCSI host 0
// of an AHCI controller, an empty host 1, an NVMe controller with two namespaces, a USB disk
// behind a hub, and a loop device. Device nodes are plain files in the tree, so opens work and
// every kernel ioctl is answered by a recording fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <linux/fs.h>
#include <linux/nvme_ioctl.h>
#include <string>
#include <vector>

#include "platform/ioctl_ata.h"
#include "platform/ioctl_storage.h"
#include "platform/ioctl_volume.h"
#include "platform/linux/linux_system.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"
#include "tests/linux/fake_sysfs.h"

namespace qv {
namespace {

using test::fake_tree;

// The strings are built from one another, and namespace-scope objects of one file are initialised
// in the order they stand, so a parent path has to stay above the paths that extend it. They are
// written as on a real machine, starting at /sys; the folder that holds the fabricated tree is not
// part of them.
const std::string ahci = "/sys/devices/pci0000:00/0000:00:17.0";
const std::string host0 = ahci + "/ata1/host0";
const std::string host1 = ahci + "/ata2/host1";
const std::string sata = host0 + "/target0:0:0/0:0:0:0";
const std::string nvme_pci = "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0";
const std::string nvme_ctrl = nvme_pci + "/nvme/nvme0";
const std::string xhci = "/sys/devices/pci0000:00/0000:00:14.0";
const std::string root_hub = xhci + "/usb2";
const std::string stick = root_hub + "/2-1";
const std::string host6 = stick + "/2-1:1.0/host6";
const std::string usb_disk = host6 + "/target6:0:0/6:0:0:0";

// dir has to begin with /sys: substr(4) cuts those four characters, so "/sys/devices/x" becomes
// the link target "../devices/x", which resolves from /sys/block. The size is given in 512-byte
// sectors, as sysfs counts them whatever the logical block size: "2097152" is 1 GiB.
void add_disk(const fake_tree& t, const std::string& dir, const std::string& name,
              const std::string& dev, const std::string& size) {
    t.attr(dir + "/dev", dev);
    t.attr(dir + "/size", size);
    t.attr(dir + "/removable", "0");
    t.attr(dir + "/ro", "0");
    t.attr(dir + "/queue/rotational", "0");
    t.attr(dir + "/queue/logical_block_size", "512");
    t.link("/sys/block/" + name, ".." + dir.substr(4));
    t.attr("/dev/" + name, ""); // stands in for the device node
}

// The class link lies one level deeper than the links in /sys/block, so it climbs twice to reach
// /sys before the rest of dir follows. A host needs no disk beneath it; host 1 gets its folder and
// link here and nothing else.
void add_host(const fake_tree& t, const std::string& dir, const std::string& name) {
    t.folder(dir + "/scsi_host/" + name);
    t.link("/sys/class/scsi_host/" + name, "../.." + dir.substr(4) + "/scsi_host/" + name);
}

class LinuxSystemTest : public ::testing::Test {
protected:
    // Lays out the whole tree before the test body runs, so a system from make() finds it
    // complete. The nesting of the folders matters as much as the attributes: port, controller and
    // hub of a disk are checked later against the folders above it.
    LinuxSystemTest() {
        t.attr(ahci + "/vendor", "0x8086");
        t.attr(ahci + "/device", "0xa282");
        t.attr(ahci + "/class", "0x010601");
        add_host(t, host0, "host0");
        add_host(t, host1, "host1");
        add_disk(t, sata + "/block/sda", "sda", "8:0", "2097152");
        // A link resolves from the folder it lies in: three steps up from block/sda is
        // target0:0:0, and the last component comes back down to the SCSI device that carries
        // vendor and model.
        t.link(sata + "/block/sda/device", "../../../0:0:0:0");
        t.attr(sata + "/vendor", "ATA");
        t.attr(sata + "/model", "HARNESS SATA HDD");

        t.attr(nvme_pci + "/vendor", "0x1b36");
        t.attr(nvme_pci + "/device", "0x0010");
        t.attr(nvme_ctrl + "/model", "QEMU NVMe Ctrl");
        t.link("/sys/class/nvme/nvme0", "../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0");
        t.attr("/dev/nvme0", "");
        for (const char* ns : {"nvme0n1", "nvme0n2"}) {
            add_disk(t, nvme_ctrl + "/" + ns, ns, "259:0", "1048576");
            // Two steps up from the namespace folder is "nvme", so the link ends at the controller
            // nvme0, the folder with the model attribute.
            t.link(nvme_ctrl + "/" + ns + "/device", "../../nvme0");
            // Index 6 of "nvme0n1" is the digit after the second "n". Namespace IDs start at 1,
            // while the LUNs expected further down start at 0.
            t.attr(nvme_ctrl + "/" + ns + "/nsid", ns[6] == '1' ? "1" : "2");
        }

        t.attr(xhci + "/vendor", "0x1b36");
        t.attr(xhci + "/device", "0x000d");
        t.attr(xhci + "/class", "0x0c0330");
        t.attr(root_hub + "/idVendor", "1d6b");
        t.attr(root_hub + "/idProduct", "0003");
        t.attr(root_hub + "/bDeviceClass", "09");
        t.attr(stick + "/idVendor", "46f4");
        t.attr(stick + "/idProduct", "0001");
        t.attr(stick + "/serial", "HUSB0001");
        // The class that marks the stick as a mass-storage device stands on its interface folder,
        // 2-1:1.0, and not on the device folder 2-1. SCSI host 6 hangs below that same interface.
        t.attr(stick + "/2-1:1.0/bInterfaceClass", "08");
        add_host(t, host6, "host6");
        add_disk(t, usb_disk + "/block/sdb", "sdb", "8:16", "4096");
        t.link(usb_disk + "/block/sdb/device", "../../../6:0:0:0");

        // 2048 sectors are 1 MiB. The ioctl fake reports another length for the same disk, so a
        // test can tell which of the two sources was used.
        add_disk(t, "/sys/devices/virtual/block/loop0", "loop0", "7:0", "2048");
        t.attr("/sys/devices/virtual/block/loop0/loop/backing_file", "/tmp/disk.img");
    }

    // Builds the system under test on the tree with fakes in place of the kernel calls. The fakes
    // hold a pointer to this fixture and write to its vectors, so the system must not outlive the
    // test. They return 0 or a positive errno value directly, not -1 with errno set.
    linux_system make() {
        linux_kernel_calls calls;
        calls.ioctl = [this](int, unsigned long request, void* arg) {
            requests.push_back(request);
            if (request == NVME_IOCTL_ADMIN_CMD) {
                // Only the time-out is recorded and the data buffer of the command is left as the
                // caller prepared it.
                nvme_timeouts.push_back(static_cast<nvme_admin_cmd*>(arg)->timeout_ms);
                return 0; // a health log of zeros: no critical warning
            }
            if (request == BLKGETSIZE64) {
                // 1 GiB for whichever descriptor asks, without regard to the sizes in the tree.
                const std::uint64_t bytes = 1073741824;
                std::memcpy(arg, &bytes, sizeof bytes);
                return 0;
            }
            return ENOTTY;
        };
        // Refusing the SCSI command after noting its time-out is enough for a test that looks at
        // the time-out alone; such a test must not expect the request behind it to succeed.
        calls.sg = [this](int, sg_io_hdr& h) {
            sg_timeouts.push_back(h.timeout);
            return ENOTTY;
        };
        return linux_system(system_paths(t.root_str()), calls);
    }

    fake_tree t;
    std::vector<unsigned long> requests;
    std::vector<unsigned> sg_timeouts, nvme_timeouts;
};

TEST_F(LinuxSystemTest, DisksAreInterfacesNumberedInNaturalOrder) {
    linux_system sys = make();
    std::vector<device_interface_entry> entries;
    // Starts at 1 so that the check for 0 shows that the call wrote it.
    std::uint32_t error = 1;
    ASSERT_TRUE(sys.enum_device_interfaces(device_class::disk, entries, error));
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(entries.size(), 5u); // nvme0n1, nvme0n2, sda, sdb, loop0
    EXPECT_EQ(to_utf8(entries[2].path), sata + "/block/sda");
    // The namespaces of one controller have interfaces of their own.
    EXPECT_NE(entries[0].path, entries[1].path);

    // The position in the list has to equal the device number the opened disk reports and the N of
    // its PhysicalDriveN name. The other tests rely on this when they open disks by number.
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        sys_handle h = invalid_sys_handle;
        ASSERT_EQ(sys.open(entries[i].path, sys_access::read_attributes, 3, sys_open_existing, h),
                  0u);
        storage_device_number n{};
        std::uint32_t returned = 0;
        ASSERT_EQ(sys.device_control(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n,
                                     returned),
                  0u);
        EXPECT_EQ(returned, sizeof n);
        EXPECT_EQ(n.device_number, i);
        EXPECT_EQ(n.device_type, 7u);
        sys.close(h);

        std::u16string target;
        ASSERT_EQ(sys.query_dos_device(u"PhysicalDrive" + from_utf8(std::to_string(i)), target),
                  0u);
        std::u16string id;
        // This holds for loop0 too, although it lies under /sys/devices/virtual with no controller
        // above it.
        ASSERT_EQ(sys.get_device_id(entries[i].node, id), cr_code::success);
        EXPECT_FALSE(id.empty());
    }
    std::u16string target;
    ASSERT_EQ(sys.query_dos_device(u"PhysicalDrive2", target), 0u);
    EXPECT_EQ(target, u"/dev/sda");
    // Five disks take the numbers 0 to 4, so 9 names none.
    EXPECT_EQ(sys.query_dos_device(u"PhysicalDrive9", target), win_error::file_not_found);
    // Each pass of the loop closed its handle; a count other than 0 would mean that a query or an
    // open left one behind.
    EXPECT_EQ(sys.open_handles(), 0u);
}

TEST_F(LinuxSystemTest, ScsiAddressesNameTheHostAndNvmePortsFollowTheLastHost) {
    linux_system sys = make();
    std::vector<device_interface_entry> entries;
    std::uint32_t error = 0;
    ASSERT_TRUE(sys.enum_device_interfaces(device_class::disk, entries, error));

    // port, target_id and lun are compared only where code is 0. The row for loop0 expects a
    // refusal, as a loop device has no SCSI address.
    struct expected {
        const char16_t* path;
        std::uint32_t code;
        std::uint8_t port, target_id, lun;
    };
    // Hosts 0, 1 and 6 exist, so the NVMe controller is port 7; its namespaces are LUNs.
    const expected cases[] = {
        {u"\\\\.\\PhysicalDrive2", 0, 0, 0, 0},
        {u"\\\\.\\PhysicalDrive3", 0, 6, 0, 0},
        {u"\\\\.\\PhysicalDrive0", 0, 7, 0, 0},
        {u"\\\\.\\PhysicalDrive1", 0, 7, 0, 1},
        {u"\\\\.\\PhysicalDrive4", win_error::invalid_function, 0, 0, 0},
    };
    for (const expected& c : cases) {
        sys_handle h = invalid_sys_handle;
        ASSERT_EQ(sys.open(c.path, sys_access::generic_read, 3, sys_open_existing, h), 0u);
        scsi_address a{};
        std::uint32_t returned = 0;
        EXPECT_EQ(sys.device_control(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof a, returned),
                  c.code)
            << to_utf8(c.path);
        if (c.code == 0) {
            EXPECT_EQ(a.length, 8u);
            EXPECT_EQ(a.port_number, c.port) << to_utf8(c.path);
            EXPECT_EQ(a.target_id, c.target_id);
            EXPECT_EQ(a.lun, c.lun);
        }
        sys.close(h);
    }
    sys_handle h = invalid_sys_handle;
    // A port can be opened by name as well. Port 7 belongs to the NVMe controller and has no
    // folder in /sys/class/scsi_host; port 8 is the first number past it and must fail.
    EXPECT_EQ(sys.open(u"\\\\.\\Scsi7:", sys_access::generic_read, 3, sys_open_existing, h), 0u);
    sys.close(h);
    EXPECT_EQ(sys.open(u"\\\\.\\Scsi8:", sys_access::generic_read, 3, sys_open_existing, h),
              win_error::file_not_found);
    EXPECT_EQ(sys.open_handles(), 0u);
}

TEST_F(LinuxSystemTest, StoragePortsAreTheScsiHostsUnderTheirControllers) {
    linux_system sys = make();
    std::vector<device_interface_entry> ports;
    std::uint32_t error = 0;
    ASSERT_TRUE(sys.enum_device_interfaces(device_class::storage_port, ports, error));
    // The NVMe controller is missing from this list although Scsi7: opens: the interfaces listed
    // are the three SCSI hosts.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(to_utf8(ports[0].path), host0);
    EXPECT_EQ(to_utf8(ports[1].path), host1);
    EXPECT_EQ(to_utf8(ports[2].path), host6);
    std::u16string id;
    ASSERT_EQ(sys.get_device_id(ports[0].node, id), cr_code::success);
    // The node of a port is its controller, not the host folder. The prefix compared has 21
    // characters: 4 for "PCI\", 8 for the vendor, 1 for "&" and 8 for the device. The attribute
    // "0xa282" must come out in upper case.
    EXPECT_EQ(to_utf8(id).substr(0, 21), "PCI\\VEN_8086&DEV_A282");
    EXPECT_EQ(ports[0].node, ports[1].node); // both ports of one AHCI function
    ASSERT_EQ(sys.get_device_id(ports[2].node, id), cr_code::success);
    // For the USB disk the nearest device above the host is the stick, not the xHCI controller
    // further up.
    EXPECT_EQ(to_utf8(id).substr(0, 21), "USB\\VID_46F4&PID_0001");

    sys_handle h = invalid_sys_handle;
    // Host 1 has neither a disk nor a file in /dev, yet its interface path must open, and with
    // write access requested.
    ASSERT_EQ(sys.open(ports[1].path, sys_access::generic_read | sys_access::generic_write, 3,
                       sys_open_existing, h),
              0u);
    sys.close(h);
}

TEST_F(LinuxSystemTest, UsbHubPathReachesTheHubNode) {
    linux_system sys = make();
    std::vector<device_interface_entry> entries;
    std::uint32_t error = 0;
    ASSERT_TRUE(sys.enum_device_interfaces(device_class::disk, entries, error));
    devinst stick_node = 0, hub_node = 0;
    // Index 3 is sdb. Its parent has to be the stick and the parent of that the root hub; the SCSI
    // and interface folders in between are not nodes of their own.
    ASSERT_EQ(sys.get_parent(entries[3].node, stick_node), cr_code::success);
    ASSERT_EQ(sys.get_parent(stick_node, hub_node), cr_code::success);
    std::u16string hub_id;
    ASSERT_EQ(sys.get_device_id(hub_node, hub_id), cr_code::success);
    // The form the device pass builds from a hub's instance ID.
    std::u16string path = u"\\\\?\\" + hub_id;
    std::replace(path.begin() + 4, path.end(), u'\\', u'#');
    path += u"#";
    path += usb_hub_interface_class;
    sys_handle h = invalid_sys_handle;
    ASSERT_EQ(sys.open(path, sys_access::generic_write, 2, sys_open_existing, h), 0u);
    sys.close(h);
    // Index 8 lies inside the instance ID, behind the prefix, so the path keeps its form but names
    // no existing hub.
    path[8] = u'X';
    EXPECT_EQ(sys.open(path, sys_access::generic_write, 2, sys_open_existing, h),
              win_error::file_not_found);
}

TEST_F(LinuxSystemTest, OpensAreReadOnlyAndRefuseCreation) {
    linux_system sys = make();
    sys_handle h = invalid_sys_handle;
    // PhysicalDrive3 exists, so the refusal comes from the creation mode and not from a missing
    // disk.
    EXPECT_EQ(sys.open(u"\\\\.\\PhysicalDrive3", sys_access::generic_read, 3, 1 /* create new */, h),
              win_error::access_denied);
    EXPECT_EQ(sys.open(u"/sys/devices/nothing", sys_access::generic_read, 3, sys_open_existing, h),
              win_error::file_not_found);
    // A vanished node fails the open with the code of its errno.
    std::filesystem::remove(t.host("/dev/sda"));
    // The disk keeps its number because its sysfs folder is still there; only the file in /dev is
    // gone, and that shows when the open is tried.
    EXPECT_EQ(sys.open(u"\\\\.\\PhysicalDrive2", sys_access::generic_read, 3, sys_open_existing, h),
              win_error::file_not_found);

    // Length comes from the kernel on a handle with a node.
    ASSERT_EQ(sys.open(u"\\\\.\\PhysicalDrive4", sys_access::generic_read, 3, sys_open_existing, h),
              0u);
    std::uint64_t length = 0;
    std::uint32_t returned = 0;
    EXPECT_EQ(sys.device_control(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length,
                                 sizeof length, returned),
              0u);
    // The 1 GiB of the fake and not the 1 MiB that the size attribute of loop0 would give.
    EXPECT_EQ(length, 1073741824u);
    // No open returned this handle value, so the call must fail before any ioctl is tried.
    EXPECT_EQ(sys.device_control(h + 100, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length,
                                 sizeof length, returned),
              win_error::invalid_handle);
    sys.close(h);
}

// Failure prediction has no time-out in its request; its commands take the configured one.
TEST_F(LinuxSystemTest, FailurePredictionTakesTheHardwareTimeout) {
    linux_system sys = make();
    // Given in seconds, while both kernel interfaces take milliseconds: 42 becomes 42000.
    sys.set_hardware_timeout(42);
    storage_predict_failure answer{};
    std::uint32_t returned = 0;
    sys_handle h = invalid_sys_handle;
    ASSERT_EQ(sys.open(u"\\\\.\\PhysicalDrive0", sys_access::generic_read, 3, sys_open_existing,
                       h),
              0u);
    EXPECT_EQ(sys.device_control(h, ioctl_storage_predict_failure, nullptr, 0, &answer,
                                 sizeof answer, returned),
              0u);
    EXPECT_EQ(answer.predict_failure, 0u);
    sys.close(h);
    // Comparing the whole vector also proves that the request sent exactly one admin command.
    EXPECT_EQ(nvme_timeouts, std::vector<unsigned>{42000});

    ASSERT_EQ(sys.open(u"\\\\.\\PhysicalDrive2", sys_access::generic_read, 3, sys_open_existing,
                       h),
              0u);
    // The result is ignored because the fake refuses each SCSI command. Several may have been
    // tried, so only the first recorded time-out is compared.
    sys.device_control(h, ioctl_storage_predict_failure, nullptr, 0, &answer, sizeof answer,
                       returned);
    sys.close(h);
    ASSERT_FALSE(sg_timeouts.empty());
    EXPECT_EQ(sg_timeouts[0], 42000u);
}

} // namespace
} // namespace qv
