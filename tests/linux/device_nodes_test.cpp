// Device nodes from a fabricated sysfs: a SATA disk behind an AHCI controller, two NVMe
// namespaces behind one PCI controller (itself behind a bridge), a USB disk behind a USB
// device, an external hub, a root hub and an xHCI controller, a loop device, and a SCSI disk
// whose every attribute is missing. The parent IDs are checked with the very parse the scan
// applies to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/device_nodes.h"
#include "tests/linux/fake_sysfs.h"

namespace qv {
namespace {

using test::fake_tree;

// The folders are built from one another, so each path nests inside its parent's exactly as sysfs
// nests them. The parent chains the tests expect follow from this nesting alone, and moving a
// folder here changes which parent a disk gets.
const std::string ahci = "/sys/devices/pci0000:00/0000:00:17.0";
const std::string sata_disk = ahci + "/ata1/host0/target0:0:0/0:0:0:0";
const std::string bridge = "/sys/devices/pci0000:00/0000:00:1d.0";
const std::string nvme_pci = bridge + "/0000:3d:00.0";
const std::string nvme_ctrl = nvme_pci + "/nvme/nvme0";
const std::string xhci = "/sys/devices/pci0000:00/0000:00:14.0";
const std::string root_hub = xhci + "/usb2";
const std::string hub = root_hub + "/2-1";
const std::string stick = hub + "/2-1.4";
const std::string usb_disk = stick + "/2-1.4:1.0/host6/target6:0:0/6:0:0:0";
const std::string bare_pci = "/sys/devices/pci0000:00/0000:00:1f.2";
const std::string bare_disk = bare_pci + "/ata2/host1/target1:0:0/1:0:0:0";

// PCI IDs are written with the 0x prefix that sysfs uses, while the USB helper below writes bare
// hex digits. The node IDs must come out in the same four-digit form from both. An empty driver
// name makes no driver link at all.
void pci(const fake_tree& t, const std::string& dir, const std::string& vendor,
         const std::string& device, const std::string& cls, const std::string& driver) {
    t.attr(dir + "/vendor", vendor);
    t.attr(dir + "/device", device);
    t.attr(dir + "/class", cls);
    if (!driver.empty()) {
        t.folder("/sys/bus/pci/drivers/" + driver);
        t.link(dir + "/driver", "/sys/bus/pci/drivers/" + driver);
    }
}

// Hubs and sticks alike are bound to the generic "usb" driver, since that driver owns the whole
// device and the interfaces below have their own.
void usb(const fake_tree& t, const std::string& dir, const std::string& vid,
         const std::string& pid, const std::string& device_class) {
    t.attr(dir + "/idVendor", vid);
    t.attr(dir + "/idProduct", pid);
    t.attr(dir + "/bDeviceClass", device_class);
    t.folder("/sys/bus/usb/drivers/usb");
    t.link(dir + "/driver", "/sys/bus/usb/drivers/usb");
}

// An empty removable value means the attribute could not be read. It is kept apart from false,
// because the node then has no removal policy instead of the one for a fixed disk.
block_device disk(const std::string& name, block_kind kind, const std::string& sysfs,
                  std::optional<bool> removable) {
    block_device d;
    d.name = name;
    d.kind = kind;
    d.sysfs_device = sysfs;
    d.removable = removable;
    return d;
}

// What the scan does with a parent ID: lower-case it, then "pci\ven_%04hx&dev_%04hx%n" or
// "usb\vid_%04hx&pid_%04hx%n", taken only with both numbers and exactly 21 characters.
enum class id_form { pci, usb };

// The length check rejects short numbers that sscanf would take: "pci\" 4, "ven_" 4, digits 4,
// "&dev_" 5 and digits 4 make 21. An ID with "ven_86" would give 19 and fail. Text after the
// second number, such as "&SUBSYS_", is not looked at.
bool scan_parse(const std::string& id, id_form form, unsigned short& vid, unsigned short& pid) {
    // sscanf matches literal letters by case, so an upper-case "PCI\VEN_" would not match the
    // lower-case format without this copy.
    std::string lower = id;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // %n is stored only when the whole format before it matched, and it is not counted in the
    // return value. Starting from 0 makes a parse that stops early fail the length test.
    int consumed = 0;
    const int read =
        form == id_form::pci
            ? std::sscanf(lower.c_str(), "pci\\ven_%04hx&dev_%04hx%n", &vid, &pid, &consumed)
            : std::sscanf(lower.c_str(), "usb\\vid_%04hx&pid_%04hx%n", &vid, &pid, &consumed);
    return read == 2 && consumed == 21;
}

// GoogleTest makes a new fixture object for each test, so every test has its own tree and table
// and cannot disturb another.
class DeviceNodesTest : public ::testing::Test {
protected:
    // The tree must be complete before the table is built at the end, as the tests look at the
    // table made from it and not at the files.
    DeviceNodesTest() {
        pci(t, ahci, "0x8086", "0xa282", "0x010601", "ahci");
        // The two subsystem values appear in the ID with the device first: 0x0869 and 0x1028
        // become SUBSYS_08691028. The NVMe function below has neither these nor a revision, and
        // its ID ends after the device number.
        t.attr(ahci + "/subsystem_vendor", "0x1028");
        t.attr(ahci + "/subsystem_device", "0x0869");
        t.attr(ahci + "/revision", "0x10");
        // Vendor and model carry the blank padding of the fixed 8 and 16 character SCSI fields.
        // The trailing blanks must be dropped, while those inside the model turn into underscores
        // in the ID and stay blanks in the friendly name.
        t.attr(sata_disk + "/vendor", "ATA     ");
        t.attr(sata_disk + "/model", "Samsung SSD 860 ");
        t.folder("/sys/bus/scsi/drivers/sd");
        // A relative link as the kernel makes them: seven steps up from the disk's folder lead to
        // /sys. The driver name is the last part of the target.
        t.link(sata_disk + "/driver", "../../../../../../../bus/scsi/drivers/sd");

        // The bridge has full attributes and a driver, so it is left out of the table for being a
        // bridge and not for lack of data.
        pci(t, bridge, "0x8086", "0xa330", "0x060400", "pcieport");
        pci(t, nvme_pci, "0x144d", "0xa809", "0x010802", "nvme");
        t.attr(nvme_ctrl + "/model", "Samsung SSD 980 1TB");

        pci(t, xhci, "0x8086", "0xa36d", "0x0c0330", "xhci_hcd");
        usb(t, root_hub, "1d6b", "0003", "09");
        // A root hub reports its host controller's PCI address as its serial number, and this ends
        // up as the last part of its node ID.
        t.attr(root_hub + "/serial", "0000:00:14.0");
        usb(t, hub, "05e3", "0626", "09");
        // Device class 00 means the class is stated per interface. The mass storage description
        // therefore has to come from the interface folder's class 08 written below.
        usb(t, stick, "0781", "5581", "00");
        t.attr(stick + "/serial", "4C530001 23");
        // The leading blank must be trimmed, or the friendly name would begin with it. The blank
        // inside the serial number above becomes an underscore in the ID.
        t.attr(stick + "/manufacturer", " SanDisk");
        t.attr(stick + "/product", "Ultra");
        t.attr(stick + "/2-1.4:1.0/bInterfaceClass", "08");
        t.attr(usb_disk + "/vendor", "SanDisk ");
        t.attr(usb_disk + "/model", "Ultra");

        // Only folders are made here, with no attribute files, so that every read for this disk
        // and its PCI function finds nothing.
        t.folder(bare_disk);
        t.folder("/sys/devices/virtual/block/loop0");

        // The tests address disks by their position in this list, so new entries belong at the
        // end. The USB disk says removable is false on purpose: its removal policy must come from
        // the bus.
        disks = {
            disk("sda", block_kind::scsi_disk, sata_disk, false),
            disk("nvme0n1", block_kind::nvme, nvme_ctrl, false),
            disk("nvme0n2", block_kind::nvme, nvme_ctrl, false),
            disk("sdb", block_kind::scsi_disk, usb_disk, false),
            disk("loop0", block_kind::loop, "/sys/devices/virtual/block/loop0", false),
            disk("sdc", block_kind::scsi_disk, bare_disk, std::nullopt),
        };
        table = device_node_table::build(paths(), disks);
    }

    system_paths paths() const { return system_paths(t.root_str()); }
    // A failed lookup is reported and the test goes on with a blank node, because a function that
    // returns a value cannot use ASSERT. The blank node is a member so that the returned reference
    // stays valid.
    const device_node& node(devinst n) const {
        const device_node* p = table.find(n);
        EXPECT_NE(p, nullptr) << n;
        return p ? *p : empty;
    }
    // The position in the disk list and the node number are different things; disk_node translates
    // one into the other and gives 0 for a position past the end.
    const device_node& disk_at(std::size_t i) const { return node(table.disk_node(i)); }

    fake_tree t;
    std::vector<block_device> disks;
    device_node_table table;
    device_node empty;
};

TEST_F(DeviceNodesTest, SataDiskHangsUnderItsAhciController) {
    const device_node& d = disk_at(0);
    EXPECT_EQ(d.kind, device_node_kind::disk);
    EXPECT_EQ(d.instance_id, "SCSI\\DISK&VEN_ATA&PROD_Samsung_SSD_860\\0:0:0:0");
    EXPECT_EQ(d.friendly_name, "ATA Samsung SSD 860");
    EXPECT_EQ(d.description, "Disk drive");
    EXPECT_EQ(d.manufacturer, "ATA");
    EXPECT_EQ(d.driver, "sd");
    EXPECT_EQ(d.class_name, "DiskDrive");
    // A disk that is not removable and not on USB gets 1, where the USB disk further down gets 3.
    EXPECT_EQ(d.removal_policy, 1u);

    const device_node& p = node(d.parent);
    EXPECT_EQ(p.kind, device_node_kind::pci);
    EXPECT_EQ(p.sysfs_path, ahci);
    EXPECT_EQ(p.instance_id, "PCI\\VEN_8086&DEV_A282&SUBSYS_08691028&REV_10\\0000:00:17.0");
    EXPECT_EQ(p.description, "SATA AHCI Controller");
    EXPECT_EQ(p.class_name, "HDC");
    EXPECT_EQ(p.driver, "ahci");
    // The address holds the device number in the upper 16 bits and the function in the lower: 0x17
    // shifted left by 16 is 0x170000. The same 0x17 is the decimal 23 of the location text.
    EXPECT_EQ(p.address, 0x170000u);
    EXPECT_EQ(p.location_info, "PCI bus 0, device 23, function 0");
    EXPECT_FALSE(p.friendly_name);
    EXPECT_FALSE(p.manufacturer);
    // Parent 0 ends the chain, as no node has that number.
    EXPECT_EQ(p.parent, 0u);

    unsigned short vid = 0, pid = 0;
    ASSERT_TRUE(scan_parse(p.instance_id, id_form::pci, vid, pid));
    EXPECT_EQ(vid, 0x8086);
    EXPECT_EQ(pid, 0xa282);
}

TEST_F(DeviceNodesTest, NvmeNamespacesShareTheirPciControllerAndSkipTheBridge) {
    const device_node& n1 = disk_at(1);
    const device_node& n2 = disk_at(2);
    EXPECT_EQ(n1.instance_id, "NVME\\DISK&PROD_Samsung_SSD_980_1TB\\nvme0n1");
    EXPECT_EQ(n2.instance_id, "NVME\\DISK&PROD_Samsung_SSD_980_1TB\\nvme0n2");
    EXPECT_EQ(n1.friendly_name, "Samsung SSD 980 1TB");
    EXPECT_EQ(n1.driver, "nvme"); // the PCI function's driver; the class device has none
    // Two namespaces are two nodes although their sysfs folder is the same, so the folder cannot
    // serve as a node's key.
    EXPECT_NE(n1.number, n2.number);
    ASSERT_EQ(n1.parent, n2.parent);

    const device_node& p = node(n1.parent);
    EXPECT_EQ(p.instance_id, "PCI\\VEN_144D&DEV_A809\\0000:3d:00.0");
    EXPECT_EQ(p.description, "NVM Express Controller");
    EXPECT_EQ(p.class_name, "SCSIAdapter");
    EXPECT_EQ(p.parent, 0u);
    // The parent of 0 only shows that the chain stops at the controller. This loop also rules out
    // a bridge node that nothing points to.
    for (const device_node& n : table.nodes()) EXPECT_NE(n.sysfs_path, bridge);

    unsigned short vid = 0, pid = 0;
    ASSERT_TRUE(scan_parse(p.instance_id, id_form::pci, vid, pid));
    EXPECT_EQ(vid, 0x144d);
    EXPECT_EQ(pid, 0xa809);
}

TEST_F(DeviceNodesTest, UsbDiskChainReachesTheHostController) {
    const device_node& d = disk_at(3);
    EXPECT_EQ(d.instance_id, "SCSI\\DISK&VEN_SanDisk&PROD_Ultra\\6:0:0:0");
    EXPECT_EQ(d.removal_policy, 3u) << "a disk on USB is surprise-removable";

    const device_node& dev = node(d.parent);
    EXPECT_EQ(dev.kind, device_node_kind::usb_device);
    EXPECT_EQ(dev.instance_id, "USB\\VID_0781&PID_5581\\4C530001_23");
    EXPECT_EQ(dev.description, "USB Mass Storage Device");
    // The USB friendly name joins manufacturer and product with one blank.
    EXPECT_EQ(dev.friendly_name, "SanDisk Ultra");
    EXPECT_EQ(dev.manufacturer, "SanDisk");
    EXPECT_EQ(dev.class_name, "USB");
    EXPECT_EQ(dev.driver, "usb");
    // The address of a USB device is its port, the last number of the folder name: 4 for "2-1.4",
    // and 1 for the hub "2-1".
    EXPECT_EQ(dev.address, 4u);

    const device_node& h = node(dev.parent);
    EXPECT_EQ(h.instance_id, "USB\\VID_05E3&PID_0626\\2-1"); // no serial: the bus-port path
    EXPECT_EQ(h.description, "Generic USB Hub");
    EXPECT_EQ(h.address, 1u);

    const device_node& r = node(h.parent);
    EXPECT_EQ(r.instance_id, "USB\\VID_1D6B&PID_0003\\0000:00:14.0");
    EXPECT_EQ(r.description, "USB Root Hub");
    // "usb2" names a bus and no port, so the root hub has no address.
    EXPECT_FALSE(r.address);

    const device_node& c = node(r.parent);
    EXPECT_EQ(c.kind, device_node_kind::pci);
    EXPECT_EQ(c.class_name, "USB");
    EXPECT_EQ(c.description, "USB xHCI Host Controller");
    EXPECT_EQ(c.parent, 0u);

    unsigned short vid = 0, pid = 0;
    ASSERT_TRUE(scan_parse(dev.instance_id, id_form::usb, vid, pid));
    EXPECT_EQ(vid, 0x0781);
    EXPECT_EQ(pid, 0x5581);

    // The host-controller search: climb while the class is "USB", stop at "ontroller".
    std::string found;
    // The climb passes the hub and the root hub, whose descriptions lack the word, and ends at the
    // xHCI controller. It works only if each node on the way has the class "USB"; one missing
    // class would break off the search with nothing found.
    for (devinst n = dev.parent; n != 0 && found.empty(); n = node(n).parent) {
        if (node(n).class_name != "USB") break;
        if (node(n).description && node(n).description->find("ontroller") != std::string::npos)
            found = *node(n).description;
    }
    EXPECT_EQ(found, "USB xHCI Host Controller");
}

TEST_F(DeviceNodesTest, LoopDeviceIsARootNodeWithoutParent) {
    const device_node& d = disk_at(4);
    EXPECT_EQ(d.instance_id, "ROOT\\LOOP\\loop0");
    EXPECT_EQ(d.parent, 0u);
    EXPECT_EQ(d.description, "Disk drive");
    EXPECT_FALSE(d.friendly_name);
    EXPECT_FALSE(d.driver);
    EXPECT_EQ(d.removal_policy, 1u);
}

TEST_F(DeviceNodesTest, MissingAttributesLeavePropertiesAbsent) {
    const device_node& d = disk_at(5);
    // The ID keeps its field names with empty values, so its shape does not depend on which
    // attributes could be read.
    EXPECT_EQ(d.instance_id, "SCSI\\DISK&VEN_&PROD_\\1:0:0:0");
    EXPECT_FALSE(d.friendly_name);
    EXPECT_FALSE(d.manufacturer);
    EXPECT_FALSE(d.driver);
    EXPECT_FALSE(d.removal_policy);

    const device_node& p = node(d.parent);
    // Without vendor and device numbers the ID falls back to a fixed word and the PCI address. The
    // parse then fails at "device" where it wants "ven_", so no made-up number reaches the scan.
    EXPECT_EQ(p.instance_id, "PCI\\DEVICE\\0000:00:1f.2");
    EXPECT_FALSE(p.description);
    EXPECT_FALSE(p.class_name);
    EXPECT_FALSE(p.driver);
    unsigned short vid = 0, pid = 0;
    EXPECT_FALSE(scan_parse(p.instance_id, id_form::pci, vid, pid));
}

TEST_F(DeviceNodesTest, NumbersAreDenseStableAndNeverZero) {
    // 6 disks + AHCI + NVMe PCI + USB device, hub, root hub, xHCI + bare PCI.
    ASSERT_EQ(table.nodes().size(), 13u);
    // A number is the position plus one, which leaves 0 free to mean no node. find must return the
    // very element of the list and not a copy.
    for (std::size_t i = 0; i < table.nodes().size(); ++i) {
        EXPECT_EQ(table.nodes()[i].number, i + 1);
        EXPECT_EQ(table.find(static_cast<devinst>(i + 1)), &table.nodes()[i]);
    }
    EXPECT_EQ(table.find(0), nullptr);
    // One past the last of the 13 nodes.
    EXPECT_EQ(table.find(14), nullptr);
    EXPECT_EQ(table.disk_node(disks.size()), 0u);

    // A second build from the same tree must give the same IDs and parents in the same order, so
    // numbers from one scan mean the same in the next while the hardware is unchanged.
    const device_node_table again = device_node_table::build(paths(), disks);
    ASSERT_EQ(again.nodes().size(), table.nodes().size());
    for (std::size_t i = 0; i < table.nodes().size(); ++i) {
        EXPECT_EQ(again.nodes()[i].instance_id, table.nodes()[i].instance_id);
        EXPECT_EQ(again.nodes()[i].parent, table.nodes()[i].parent);
    }
}

TEST_F(DeviceNodesTest, PropertiesByInterfaceKey) {
    const device_node& d = disk_at(0);
    EXPECT_EQ(d.text_property(device_property::friendly_name), d.friendly_name);
    EXPECT_EQ(d.text_property(device_property::description), "Disk drive");
    EXPECT_EQ(d.text_property(device_property::class_name), "DiskDrive");
    EXPECT_EQ(d.text_property(device_property::driver), "sd");
    EXPECT_EQ(d.number_property(device_property::removal_policy), 1u);
    // Asking for a number as text, or for text as a number, gives nothing; there is no conversion
    // between the two.
    EXPECT_FALSE(d.text_property(device_property::removal_policy));
    EXPECT_FALSE(d.number_property(device_property::description));
    const device_node& p = node(d.parent);
    EXPECT_EQ(p.number_property(device_property::address), 0x170000u);
    EXPECT_EQ(p.text_property(device_property::location_info), "PCI bus 0, device 23, function 0");
}

TEST(DeviceNodeTable, DiskWithoutSysfsPathOrTreeGetsBareNodes) {
    fake_tree t; // nothing in it at all
    const std::vector<block_device> disks = {
        disk("sda", block_kind::scsi_disk, "", true),
        disk("nvme0n1", block_kind::nvme, "/sys/block/nvme0n1", std::nullopt),
        disk("vda", block_kind::virtio, "/sys/devices/pci0000:00/0000:00:04.0/virtio1", false),
    };
    const device_node_table table = device_node_table::build(system_paths(t.root_str()), disks);
    // Three disks and one PCI function. The disks take the first numbers in list order and their
    // parents follow, which is why the virtio disk's parent is number 4.
    ASSERT_EQ(table.nodes().size(), 4u);
    // With no sysfs path there is no SCSI address to end the ID with, so the device name takes its
    // place.
    EXPECT_EQ(table.nodes()[0].instance_id, "SCSI\\DISK&VEN_&PROD_\\sda");
    EXPECT_EQ(table.nodes()[0].removal_policy, 3u);
    EXPECT_EQ(table.nodes()[0].parent, 0u);
    EXPECT_EQ(table.nodes()[1].instance_id, "NVME\\DISK&PROD_\\nvme0n1");
    // This path has no PCI folder in it, hence no parent.
    EXPECT_EQ(table.nodes()[1].parent, 0u);
    EXPECT_EQ(table.nodes()[2].instance_id, "VIRTIO\\DISK\\vda");
    // The PCI function is named by its folder even when the folder is missing.
    EXPECT_EQ(table.nodes()[3].instance_id, "PCI\\DEVICE\\0000:00:04.0");
    EXPECT_EQ(table.nodes()[2].parent, 4u);
}

TEST(DeviceNodeNames, PciAndUsbFolderNames) {
    // The edges of both name forms: a PCI domain may have more than four digits but not fewer, and
    // a function goes only up to 7. A USB name needs a number after "usb", after the dash and
    // after each dot; a colon marks an interface, which is not a device.
    struct { const char* name; bool pci; bool usb; } cases[] = {
        {"0000:00:17.0", true, false},  {"10000:e0:06.7", true, false},
        {"0000:00:17.8", false, false}, {"000:00:17.0", false, false},
        {"pci0000:00", false, false},   {"usb2", false, true},
        {"2-1", false, true},           {"2-1.4.3", false, true},
        {"2-1.4:1.0", false, false},    {"2-", false, false},
        {"usb", false, false},          {"0:0:0:0", false, false},
        {"target0:0:0", false, false},  {"2-1.", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_pci_address(c.name), c.pci) << c.name;
        EXPECT_EQ(is_usb_device_name(c.name), c.usb) << c.name;
    }
}

} // namespace
} // namespace qv
