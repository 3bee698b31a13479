/*
 * Checks how storage devices are enumerated and how a disk's parent device is looked up, using a
 * scripted system in place of the real one. A test first fills the script with interfaces, device
 * IDs, parents, properties and control answers, then runs the enumeration or the parent query on
 * it. The results are judged twice: by the drive records that come back and by the exact lines
 * that reach the capture logger, indentation included. A fixture shares the script and the loggers
 * with its tests, and a second one builds a USB device tree on top of it. The script has to be
 * complete before the call that reads it.
 */
#include "scan/device_enum.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "logging/api_error_logger.h"
#include "logging/logger.h"
#include "platform/ioctl_storage.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"

#include "tests/scan/scripted_system.h"
#include "tests/test_loggers.h"

namespace qv {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using test::capture_logger;
using test::scripted_system;

// A level-2 line as the capture logger records it: marker, space, indentation, text.
std::string at(unsigned indent, const std::string& text) {
    return "2 " + std::string(indent, ' ') + text;
}
// A failure line of the diskvol logger: level 0, two columns deeper than the indentation.
std::string failed(unsigned indent, const std::string& function, unsigned code) {
    // With failed(4, "CreateFile", 5) the result is "0 ", six spaces, then "CreateFile() failed
    // with 5" and a newline.
    return "0 " + std::string(indent + 2, ' ') + function + "() failed with " +
           std::to_string(code) + "\n";
}

// Copies the struct byte for byte, so the answer has exactly the size and layout the caller
// expects from a successful control call. Type 7 and partition 0 stay fixed; only the device
// number varies.
std::vector<std::uint8_t> device_number_answer(std::uint32_t number) {
    storage_device_number n{7, number, 0};
    std::vector<std::uint8_t> bytes(sizeof n);
    std::memcpy(bytes.data(), &n, sizeof n);
    return bytes;
}

// Holds one reference to each logger and gives both back in the destructor. The indenting logger
// goes first, because it was built on the capture logger and its target should outlast it. Tests
// may therefore read the captured lines up to their very end.
struct device_enum_fixture : ::testing::Test {
    scripted_system sys;
    capture_logger* cap = new capture_logger;
    indenting_logger* log = new_indenting_logger(cap);

    ~device_enum_fixture() override {
        log->decref();
        cap->decref();
    }

    // A disk interface on node `node` whose parent is `parent` (id given), numbered `number`.
    void add_disk(devinst node, std::u16string path, std::u16string id, std::uint32_t number) {
        // The path is copied here because the control answer below is registered under the same
        // path; the ID is needed once and can be moved.
        sys.interfaces[device_class::disk].push_back({path, node, 0});
        sys.device_ids[node] = std::move(id);
        sys.on_control(path, IOCTL_STORAGE_GET_DEVICE_NUMBER,
                       scripted_system::answer(device_number_answer(number)));
        sys.dos_devices[u"PhysicalDrive" + from_utf8(std::to_string(number))] =
            u"\\Device\\Harddisk" + from_utf8(std::to_string(number)) + u"\\DR0";
    }
};

TEST_F(device_enum_fixture, numbered_disk_is_logged_and_recorded_in_full) {
    add_disk(10, u"/sys/block/sda", u"SCSI\\Disk&Ven_ATA&Prod_X\\4&1", 2);
    sys.text_properties[{10, device_property::friendly_name}] = u"Rotor 2000";
    sys.text_properties[{10, device_property::description}] = u"Disk drive";
    sys.number_properties[{10, device_property::removal_policy}] = 3;
    sys.parents[10] = 20;
    sys.device_ids[20] = u"PCI\\VEN_8086&DEV_A102&SUBSYS_1\\3";
    sys.text_properties[{20, device_property::description}] = u"Standard SATA AHCI Controller";
    sys.text_properties[{20, device_property::manufacturer}] = u"Standard";

    std::vector<drive_record> devs;
    // Starting at 2 instead of 0 shows that the enumeration indents relative to its caller and
    // puts the level back before it returns.
    log->inc_indent(2);
    ASSERT_TRUE(enum_storage_devices(sys, devs, log));
    EXPECT_EQ(log->indent(), 2u);

    // ElementsAre fixes the order as well as the text. The item line sits at the starting level 2,
    // its details four columns deeper at 6, and nested values at 8. Labels at 8 are padded two
    // columns less than those at 6, so that all values begin in the same column.
    EXPECT_THAT(cap->lines,
                ElementsAre(at(2, " 1. /sys/block/sda\n"),
                            at(6, "Device                       scsi\\disk&ven_ata&prod_x\\4&1\n"),
                            at(6, "Friendly name                Rotor 2000\n"),
                            at(6, "Description                  Disk drive\n"),
                            at(6, "RemovalPolicy                Surprise\n"),
                            at(6, "Parent                       pci\\ven_8086&dev_a102&subsys_1\\3\n"),
                            at(8, "Description                Standard SATA AHCI Controller\n"),
                            at(8, "Manufacturer               Standard\n"),
                            at(6, "IOCTL_STORAGE_GET_DEVICE_NUMBER\n"),
                            at(8, "DeviceType                 7\n"),
                            at(8, "DeviceNumber               2\n"),
                            at(8, "PartitionNumber            0\n"),
                            at(6, "DevicePath                   \\\\.\\PhysicalDrive2\n"),
                            at(6, "MsDosDevice                  \\Device\\Harddisk2\\DR0\n")));
    ASSERT_EQ(devs.size(), 1u);
    const drive_record& d = devs[0];
    EXPECT_EQ(d.device_number, 2);
    EXPECT_EQ(d.device_path, u"\\\\.\\PhysicalDrive2");
    EXPECT_EQ(d.interface_path, u"/sys/block/sda");
    // Device IDs are stored in lower case although the script supplies mixed case; interface path
    // and friendly name keep their spelling.
    EXPECT_EQ(d.device_id, u"scsi\\disk&ven_ata&prod_x\\4&1");
    EXPECT_EQ(d.friendly_name, "Rotor 2000");
    EXPECT_EQ(d.removal_policy, 3u);
    EXPECT_EQ(d.dos_device, u"\\Device\\Harddisk2\\DR0");
    EXPECT_EQ(d.parent_devinst, 20u);
    EXPECT_EQ(d.parent_id, u"pci\\ven_8086&dev_a102&subsys_1\\3");
    EXPECT_EQ(d.parent_vendor_id, 0x8086);
    EXPECT_EQ(d.parent_product_id, 0xA102);
    EXPECT_EQ(d.parent_description, u"Standard SATA AHCI Controller");
    EXPECT_THAT(sys.unused(), IsEmpty());
}

TEST_F(device_enum_fixture, disks_that_cannot_be_numbered_are_logged_and_left_out) {
    // 1: no interface detail; 2: no instance ID; 3: cannot be opened; 4: no device number;
    // 5: the Acronis virtual disk; 6: a good disk without an MS-DOS name.
    sys.interfaces[device_class::disk].push_back({u"", 1, win_error::insufficient_buffer});
    sys.interfaces[device_class::disk].push_back({u"/sys/block/sdb", 2, 0});
    sys.interfaces[device_class::disk].push_back({u"/sys/block/sdc", 3, 0});
    sys.device_ids[3] = u"SCSI\\Disk\\3";
    sys.open_errors[u"/sys/block/sdc"] = win_error::access_denied;
    sys.interfaces[device_class::disk].push_back({u"/sys/block/sdd", 4, 0});
    sys.device_ids[4] = u"SCSI\\Disk\\4";
    sys.on_control(u"/sys/block/sdd", IOCTL_STORAGE_GET_DEVICE_NUMBER,
                   scripted_system::fail(win_error::not_ready));
    // Apart from its device ID this disk is scripted just like a good one, including a valid
    // number 5, so the ID is what keeps it out of the records.
    add_disk(5, u"/sys/block/sde", u"AcronisVBus\\VirtualDisk\\5", 5);
    add_disk(6, u"/sys/block/sdf", u"SCSI\\Disk\\6", 6);
    sys.dos_devices.erase(u"PhysicalDrive6");

    std::vector<drive_record> devs;
    // A disk that has to be skipped does not fail the enumeration; the call still returns true and
    // goes on with the next item.
    ASSERT_TRUE(enum_storage_devices(sys, devs, log));
    EXPECT_EQ(log->indent(), 0u);

    const auto& l = cap->lines;
    EXPECT_EQ(l[0], failed(0, "SetupDiGetDeviceInterfaceDetail", 122));
    EXPECT_EQ(l[1], at(0, " 2. /sys/block/sdb\n"));
    EXPECT_EQ(l[2], failed(4, "CM_Get_Device_ID", cr_code::no_such_devnode));
    // Every item starts again at the starting level, whatever the one before left behind.
    EXPECT_THAT(l, Contains(at(0, " 3. /sys/block/sdc\n")));
    EXPECT_THAT(l, Contains(failed(4, "CreateFile", win_error::access_denied)));
    EXPECT_THAT(l, Contains(failed(4, "DeviceIoControl", win_error::not_ready)));
    EXPECT_THAT(l, Contains(at(4, "** Acronis virtual disk -- ignored\n")));
    EXPECT_THAT(l, Contains(at(0, " 6. /sys/block/sdf\n")));
    EXPECT_THAT(l, Contains(failed(4, "QueryDosDevice", win_error::file_not_found)));
    // Parents are missing here: their failure lines are part of the log too.
    EXPECT_THAT(l, Contains(failed(4, "CM_Get_Parent", cr_code::no_such_devnode)));

    ASSERT_EQ(devs.size(), 1u);
    EXPECT_EQ(devs[0].device_number, 6);
    EXPECT_TRUE(devs[0].dos_device.empty());
    // A missing parent or MS-DOS name is logged but does not cost the disk its record. The parent
    // node then reads none32 and the name stays empty.
    EXPECT_EQ(devs[0].parent_devinst, none32);
    EXPECT_THAT(sys.unused(), IsEmpty());
}

// The control call itself succeeds here, but delivers six bytes: the whole device type and only
// half of the device number. The number must not be taken from such a fragment, so the disk is
// dropped and the short answer is logged as an insufficient buffer.
TEST_F(device_enum_fixture, short_device_number_answer_counts_as_failure) {
    sys.device_ids[3] = u"SCSI\\Disk\\3";
    sys.interfaces[device_class::disk].push_back({u"/sys/block/sdx", 3, 0});
    sys.on_control(u"/sys/block/sdx", IOCTL_STORAGE_GET_DEVICE_NUMBER,
                   scripted_system::answer({7, 0, 0, 0, 1, 0}));
    std::vector<drive_record> devs;
    ASSERT_TRUE(enum_storage_devices(sys, devs, log));
    EXPECT_THAT(devs, IsEmpty());
    EXPECT_THAT(cap->lines, Contains(failed(4, "DeviceIoControl", win_error::insufficient_buffer)));
}

// Unlike trouble with a single disk, failing to get the interface set leaves nothing to enumerate,
// so the call returns false. The logged code 5 is access_denied.
TEST_F(device_enum_fixture, missing_interface_set_fails_the_enumeration) {
    sys.interface_set_errors[device_class::disk] = win_error::access_denied;
    std::vector<drive_record> devs;
    EXPECT_FALSE(enum_storage_devices(sys, devs, log));
    EXPECT_THAT(cap->lines, ElementsAre(failed(0, "SetupDiGetClassDevs", 5)));
}

// Values 1 to 3 have a text; others, 0 included, are printed as the number in brackets, so 9 gives
// "[9]". The record keeps the raw number in either case.
TEST_F(device_enum_fixture, removal_policy_texts) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {1, "No removal"}, {2, "Orderly"}, {3, "Surprise"}, {0, "[0]"}, {9, "[9]"}};
    // The node also serves as device number and as part of the path, so the five cases become
    // disks 100 to 104 and each property belongs to one disk only.
    devinst node = 100;
    for (const auto& [policy, text] : cases) {
        const std::u16string path = u"/sys/block/p" + from_utf8(std::to_string(node));
        add_disk(node, path, u"SCSI\\Disk\\p", node);
        sys.number_properties[{node, device_property::removal_policy}] = policy;
        ++node;
    }
    std::vector<drive_record> devs;
    ASSERT_TRUE(enum_storage_devices(sys, devs, log));
    // Stops the test before the loop indexes devs by case; records come back in the order in which
    // the interfaces were added.
    ASSERT_EQ(devs.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_THAT(cap->lines, Contains(at(4, std::string("RemovalPolicy                ") +
                                                   cases[i].second + "\n")));
        EXPECT_EQ(devs[i].removal_policy, cases[i].first);
    }
}

// --- parent device ------------------------------------------------------------------------

TEST(query_parent_device, vendor_and_product_parse_only_exact_ids) {
    struct parse_case {
        const char16_t* id;
        std::uint16_t vendor, product;
    };
    // An ID counts only if its whole 21-character head matches: "pci\ven_1b4b&dev_9230" is 4 + 4 +
    // 4 + 5 + 4 characters, and with "1b4" it is 20. Text after the head is allowed, as the first
    // and third cases show. Vendor and product stand or fall together: "usb\vid_0781" has a
    // readable vendor, yet both stay 0.
    const parse_case cases[] = {
        {u"PCI\\VEN_1B4B&DEV_9230&SUBSYS_0\\1", 0x1B4B, 0x9230},
        {u"pci\\ven_1b4b&dev_9230", 0x1B4B, 0x9230},
        {u"USB\\VID_0781&PID_5583\\4C53", 0x0781, 0x5583},
        {u"pci\\ven_1b4&dev_9230", 0, 0},  // three digits: 20 characters consumed
        {u"usb\\vid_0781&pid_55", 0, 0},   // cut short
        {u"usb\\vid_0781", 0, 0},          // one number only
        {u"scsi\\disk&ven_ata", 0, 0},
        {u"hid\\vid_0781&pid_5583", 0, 0}, // another bus
    };
    for (const parse_case& c : cases) {
        scripted_system sys;
        // With node properties switched off, the outcome depends on the ID alone.
        sys.node_properties = false;
        sys.parents[1] = 2;
        sys.device_ids[2] = c.id;
        drive_record d;
        test::recording_errors errors;
        indenting_logger* log = new_indenting_logger(nullptr);
        // An ID that yields no numbers is not a failure: the query still returns true and stores
        // the ID in lower case.
        EXPECT_TRUE(query_parent_device(sys, 1, d, log, &errors)) << to_utf8(c.id);
        log->decref();
        EXPECT_EQ(d.parent_vendor_id, c.vendor) << to_utf8(c.id);
        EXPECT_EQ(d.parent_product_id, c.product) << to_utf8(c.id);
        EXPECT_EQ(d.parent_id, to_lower(c.id));
    }
}

// Nodes 20, 30 and 40 are of class USB and node 50 is not, so a walk up from the disk's parent
// passes the hub, can find the controller and has a natural end above it.
struct usb_tree_fixture : device_enum_fixture {
    // disk 10 -> USB device 20 -> hub 30 -> host controller 40 -> PCI root 50
    usb_tree_fixture() {
        sys.parents = {{10, 20}, {20, 30}, {30, 40}, {40, 50}};
        sys.device_ids[20] = u"USB\\VID_0781&PID_5583\\4C53";
        sys.text_properties[{20, device_property::description}] = u"USB Mass Storage Device";
        sys.text_properties[{20, device_property::class_name}] = u"USB";
        sys.text_properties[{30, device_property::class_name}] = u"USB";
        sys.text_properties[{30, device_property::description}] = u"USB Root Hub (USB 3.0)";
        sys.text_properties[{40, device_property::class_name}] = u"USB";
        sys.text_properties[{40, device_property::description}] =
            u"eXtensible Host Controller - 1.0";
        sys.text_properties[{50, device_property::class_name}] = u"System";
    }
};

// The record takes its description from node 40 but its vendor and product from the ID of node 20,
// the direct parent. The log keeps both descriptions, each on its own line.
TEST_F(usb_tree_fixture, mass_storage_parent_takes_the_host_controller_description) {
    drive_record d;
    test::recording_errors errors;
    ASSERT_TRUE(query_parent_device(sys, 10, d, log, &errors));
    EXPECT_EQ(d.parent_description, u"eXtensible Host Controller - 1.0");
    EXPECT_EQ(d.parent_vendor_id, 0x0781);
    EXPECT_EQ(d.parent_product_id, 0x5583);
    EXPECT_THAT(cap->lines,
                ElementsAre(at(0, "Parent                       usb\\vid_0781&pid_5583\\4c53\n"),
                            at(2, "Description                USB Mass Storage Device\n"),
                            at(2, "USB controller             eXtensible Host Controller - 1.0\n")));
    EXPECT_EQ(log->indent(), 0u);
    EXPECT_THAT(errors.failures, IsEmpty());
}

TEST_F(usb_tree_fixture, controller_search_stops_at_the_first_non_usb_ancestor) {
    // The controller is now above a node of another class: the walk never reaches it.
    sys.text_properties[{30, device_property::class_name}] = u"System";
    std::u16string description;
    EXPECT_FALSE(find_usb_controller(sys, 20, description));
    drive_record d;
    // Finding no controller does not fail the query; the parent's own description simply stays in
    // the record. The error receiver is optional and may be null.
    ASSERT_TRUE(query_parent_device(sys, 10, d, log, nullptr));
    EXPECT_EQ(d.parent_description, u"USB Mass Storage Device");
    EXPECT_THAT(cap->all(), Not(::testing::HasSubstr("USB controller")));

    // A class read without regard to case does not count either: it must be exactly "USB".
    sys.text_properties[{30, device_property::class_name}] = u"usb";
    EXPECT_FALSE(find_usb_controller(sys, 20, description));
    // A missing class ends the walk.
    sys.text_properties.erase({30, device_property::class_name});
    EXPECT_FALSE(find_usb_controller(sys, 20, description));
}

// Each step up leads back to node 1, whose class is still USB, so the class check alone would not
// end the walk. The search has to notice the repeated node, give up and leave the description
// empty.
TEST(find_usb_controller, node_that_is_its_own_parent_does_not_loop) {
    scripted_system sys;
    sys.parents[1] = 1;
    sys.text_properties[{1, device_property::class_name}] = u"USB";
    sys.text_properties[{1, device_property::description}] = u"USB Root Hub";
    std::u16string description;
    EXPECT_FALSE(find_usb_controller(sys, 1, description));
    EXPECT_TRUE(description.empty());
}

// The three calls each get one step further: no parent, then a parent without an ID, then a parent
// with an ID but no readable properties. Only the first two return false.
TEST_F(device_enum_fixture, parent_failures_are_reported_and_node_properties_are_optional) {
    test::recording_errors errors;
    drive_record d;
    EXPECT_FALSE(query_parent_device(sys, 10, d, log, &errors));
    sys.parents[10] = 20;
    EXPECT_FALSE(query_parent_device(sys, 10, d, log, &errors));
    // Both failures are collected in call order. They go to the error receiver and not to the log,
    // which is why the final check finds the Parent line alone.
    ASSERT_EQ(errors.failures.size(), 2u);
    EXPECT_EQ(errors.failures[0].function, "CM_Get_Parent");
    EXPECT_EQ(errors.failures[0].code, cr_code::no_such_devnode);
    EXPECT_EQ(errors.failures[1].function, "CM_Get_Device_ID");

    sys.device_ids[20] = u"ACPI\\PNP0A08\\0";
    sys.text_properties[{20, device_property::description}] = u"PCI Express Root Complex";
    // The description is scripted but cannot be read in this mode, so it stays empty while the
    // query still succeeds.
    sys.node_properties = false;
    EXPECT_TRUE(query_parent_device(sys, 10, d, log, &errors));
    EXPECT_TRUE(d.parent_description.empty());
    EXPECT_THAT(cap->lines, ElementsAre(at(0, "Parent                       acpi\\pnp0a08\\0\n")));
}

} // namespace
} // namespace qv
