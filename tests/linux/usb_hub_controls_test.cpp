// USB hub controls answered from fabricated sysfs trees: an xHCI root hub pair (SuperSpeed
// "usb2" with a UAS disk on port 2, its high-speed companion "usb1" linked port by port), and
// an EHCI root hub with a multi-TT USB 2 hub carrying a 480M disk on port 4 and a full-speed
// device without `descriptors` on port 2. The `descriptors` bytes and endpoint attributes are
// those a QEMU guest's kernel gave (lsusb -v there reads the same device descriptor:
// bcdUSB 3.00, bMaxPacketSize0 9, 46f4:0003, strings 1/2/3, one configuration).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ioctl_storage.h"
#include "platform/linux/usb_hub_controls.h"
#include "platform/system_error.h"
#include "tests/linux/fake_sysfs.h"
#include "tests/linux/loop_device.h"

namespace qv {
namespace {

using test::fake_tree;

// Gathers hex digits in pairs, high digit first, and appends one byte per pair. Blanks and
// newlines may stand anywhere. Any other character would be converted as if it were a digit, and
// an odd last digit is dropped, so the text must hold whole bytes.
std::string from_hex(const char* text) {
    std::string b;
    unsigned v = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\n')
            continue;
        // Setting bit 0x20 folds capitals to lower case, so 'F' and 'f' both give 15. For "f4" v
        // becomes 15, then 15 << 4 | 4 = 0xF4.
        v = v << 4 | unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (++digits == 2) {
            b.push_back(static_cast<char>(v));
            v = 0;
            digits = 0;
        }
    }
    return b;
}

// `descriptors` of a QEMU usb-uas device at 5000M: the device descriptor and one
// configuration (interface class 08, protocol 0x62, four bulk endpoints).
const std::string uas_descriptors = from_hex(
    "12 01 00 03 00 00 00 09 f4 46 03 00 00 00 01 02 03 01 09 02 56 00 01 01 05 c0 00 09 04 00"
    "00 04 08 06 62 00 07 05 01 02 00 04 00 06 30 0f 00 00 00 04 24 01 00 07 05 82 02 00 04 00"
    "06 30 0f 04 00 00 04 24 02 00 07 05 83 02 00 04 00 06 30 0f 04 00 00 04 24 03 00 07 05 04"
    "02 00 04 00 06 30 0f 04 00 00 04 24 04 00");
// `descriptors` of a QEMU usb-storage device at 480M (bulk-only, two endpoints of 512).
const std::string bot_descriptors = from_hex(
    "12 01 00 02 00 00 00 40 f4 46 01 00 00 00 01 02 03 01 09 02 20 00 01 01 05 c0 00 09 04 00"
    "00 02 08 06 50 00 07 05 81 02 00 02 00 07 05 02 02 00 02 00");
// The xHCI SuperSpeed root hub's own.
const std::string xhci_ss_root_descriptors = from_hex(
    "12 01 00 03 09 00 03 09 6b 1d 03 00 01 06 03 02 01 01 09 02 1f 00 01 01 00 e0 00 09 04 00"
    "00 01 09 00 00 00 07 05 81 03 02 00 0c 06 30 00 00 02 00");
// A USB 2 multi-TT hub with no bmAttributes attribute: its configuration says bus powered
// (0xa0) and its second configuration, which is not active, self powered.
const std::string hub_descriptors =
    from_hex("12 01 00 02 09 00 02 40 09 04 4b 00 00 01 00 00 00 02"
             "09 02 19 00 01 01 00 a0 32 09 04 00 00 01 09 00 02 00 07 05 81 03 01 00 0c"
             "09 02 09 00 01 02 00 e0 00");

// These strings are built from one another. Within one source file such objects are initialised
// from top to bottom, so each must stay below those it uses.
const std::string pci = "/sys/devices/pci0000:00";
const std::string ss_root = pci + "/0000:00:01.0/usb2";
// Shares its parent folder with ss_root, which the relative peer links in SetUp rely on.
const std::string hs_root = pci + "/0000:00:01.0/usb1";
const std::string ehci_root = pci + "/0000:00:02.0/usb3";
const std::string hub2 = ehci_root + "/3-1";

// For attributes that hold raw bytes. The parent folder is made first, because the write goes
// straight to the host path.
void binary(const fake_tree& t, const std::string& system_path, const std::string& bytes) {
    t.folder(system_path.substr(0, system_path.rfind('/')));
    test::write_file(t.host(system_path), bytes);
}

// Lays out one endpoint folder the way sysfs does, with values as bare hex text: a max_packet of
// "0400" means 1024 bytes. The address serves both as the folder's suffix and as bEndpointAddress.
void endpoint(const fake_tree& t, const std::string& intf, const char* address,
              const char* attributes, const char* max_packet) {
    const std::string ep = intf + "/ep_" + address;
    t.attr(ep + "/bLength", "07");
    t.attr(ep + "/bEndpointAddress", address);
    t.attr(ep + "/bmAttributes", attributes);
    t.attr(ep + "/wMaxPacketSize", max_packet);
    t.attr(ep + "/bInterval", "00");
}

// Writes the attributes a device has by default: no ports, configuration 1 active, self powered,
// one interface. Callers turn it into something else by writing an attribute again or removing it,
// so such changes must follow this call. The leading blanks in version and bNumInterfaces are part
// of the format that the reader has to cope with.
void usb_device(const fake_tree& t, const std::string& dev, const char* speed, const char* version,
                int devnum) {
    t.attr(dev + "/speed", speed);
    t.attr(dev + "/version", version);
    t.attr(dev + "/devnum", std::to_string(devnum));
    t.attr(dev + "/maxchild", "0");
    t.attr(dev + "/bConfigurationValue", "1");
    t.attr(dev + "/bmAttributes", "c0");
    t.attr(dev + "/bNumInterfaces", " 1");
}

// googletest builds a new fixture for each test, so a test may add devices or overwrite attributes
// without disturbing the others.
struct UsbHubControlsTest : ::testing::Test {
    fake_tree t;
    // Initialised from t, so it has to stay declared after it.
    system_paths paths{t.root_str()};

    void SetUp() override {
        // xHCI: the SuperSpeed root hub and its high-speed companion.
        usb_device(t, ss_root, "5000", " 3.00", 1);
        // Replaces the "0" from usb_device; a port count above zero is what marks a hub, and it is
        // also the highest port number accepted.
        t.attr(ss_root + "/maxchild", "4");
        t.attr(ss_root + "/bDeviceClass", "09");
        t.attr(ss_root + "/bDeviceProtocol", "03");
        // Bit 0x40 of this byte means self powered. It is set in e0 as in the default c0, and
        // clear in a0.
        t.attr(ss_root + "/bmAttributes", "e0");
        binary(t, ss_root + "/descriptors", xhci_ss_root_descriptors);
        usb_device(t, hs_root, "480", " 2.00", 1);
        t.attr(hs_root + "/maxchild", "4");
        t.attr(hs_root + "/bDeviceClass", "09");
        // In the kernel's naming "2-0:1.0" is bus 2, the root hub itself, configuration 1,
        // interface 0. The port folders hang below this interface and not below the device.
        t.attr(ss_root + "/2-0:1.0/bInterfaceClass", "09");
        t.attr(ss_root + "/2-0:1.0/bInterfaceProtocol", "00");
        for (int p = 1; p <= 4; ++p) {
            const std::string n = std::to_string(p);
            t.attr(ss_root + "/2-0:1.0/usb2-port" + n + "/connect_type", "unknown");
            // The link lies inside the port folder, so three ".." climb past the port, the
            // interface and usb2 to the controller's folder. For port 3 the way then goes down to
            // usb1/1-0:1.0/usb1-port3. That folder is only made by the next statement, so the link
            // dangles for a moment.
            t.link(ss_root + "/2-0:1.0/usb2-port" + n + "/peer",
                   "../../../usb1/1-0:1.0/usb1-port" + n);
            t.attr(hs_root + "/1-0:1.0/usb1-port" + n + "/connect_type", "unknown");
            t.link(hs_root + "/1-0:1.0/usb1-port" + n + "/peer",
                   "../../../usb2/2-0:1.0/usb2-port" + n);
        }
        // The UAS disk on port 2 of the SuperSpeed root hub.
        const std::string uas = ss_root + "/2-2";
        // "2-2" reads as bus 2, port 2, and the devnum 3 is what the connection answer must give
        // as the device address.
        usb_device(t, uas, "5000", " 3.00", 3);
        binary(t, uas + "/descriptors", uas_descriptors);
        t.attr(uas + "/bDeviceClass", "00");
        t.attr(uas + "/ep_00/bEndpointAddress", "00"); // endpoint 0 is not a pipe
        t.attr(uas + "/2-2:1.0/bInterfaceClass", "08");
        // The order differs from the one in `descriptors`, where the endpoints come as 01, 82, 83,
        // 04. The pipe checks below can thus tell which source was used.
        for (const char* ep : {"01", "04", "82", "83"})
            endpoint(t, uas + "/2-2:1.0", ep, "02", "0400");

        // EHCI root hub, a multi-TT USB 2 hub on its port 1.
        usb_device(t, ehci_root, "480", " 2.00", 1);
        t.attr(ehci_root + "/maxchild", "6");
        t.attr(ehci_root + "/bDeviceClass", "09");
        usb_device(t, hub2, "480", " 2.00", 2);
        t.attr(hub2 + "/maxchild", "4");
        t.attr(hub2 + "/bDeviceClass", "09");
        t.attr(hub2 + "/bDeviceProtocol", "02");
        // usb_device wrote "c0" here, which says self powered. With the file gone the power source
        // has to come from the active configuration in `descriptors`.
        std::filesystem::remove(t.host(hub2 + "/bmAttributes"));
        binary(t, hub2 + "/descriptors", hub_descriptors);
        t.attr(hub2 + "/3-1:1.0/bInterfaceClass", "09");
        // In USB 2.0, protocol 02 on the device says that the hub can run one transaction
        // translator per port; on the interface's active setting it says that it does.
        t.attr(hub2 + "/3-1:1.0/bInterfaceProtocol", "02");
        t.attr(hub2 + "/3-1:1.0/bAlternateSetting", " 1");
        // No peer links here, unlike the root hub ports, so these ports must not be reported as
        // supporting USB 3.
        for (int p = 1; p <= 4; ++p)
            t.attr(hub2 + "/3-1:1.0/3-1-port" + std::to_string(p) + "/connect_type", "hotplug");
        // A 480M bulk-only disk on port 4.
        const std::string bot = hub2 + "/3-1.4";
        // "3-1.4" is bus 3, port 1 of the root hub, then port 4 of the hub there.
        usb_device(t, bot, "480", " 2.00", 7);
        binary(t, bot + "/descriptors", bot_descriptors);
        endpoint(t, bot + "/3-1.4:1.0", "81", "02", "0200");
        endpoint(t, bot + "/3-1.4:1.0", "02", "02", "0200");
        // A full-speed device on port 2 whose `descriptors` cannot be read.
        const std::string fs = hub2 + "/3-1.2";
        usb_device(t, fs, "12", " 1.10", 5);
        t.attr(fs + "/bDeviceClass", "00");
        t.attr(fs + "/bDeviceSubClass", "00");
        t.attr(fs + "/bDeviceProtocol", "00");
        // Decimal text, expected back as 64, whereas idVendor, idProduct and bcdDevice around it
        // are hex.
        t.attr(fs + "/bMaxPacketSize0", "64");
        t.attr(fs + "/idVendor", "0781");
        t.attr(fs + "/idProduct", "5581");
        t.attr(fs + "/bcdDevice", "0126");
        t.attr(fs + "/bNumConfigurations", "1");
    }

    // Runs one control and checks what holds for each call: no more bytes returned than the buffer
    // has, and zero bytes on an error. The size of `out` on entry is the capacity offered. On
    // success it is cut to the bytes returned; on an error it is left alone, so the caller can
    // check that nothing was written.
    std::uint32_t control(const std::string& hub, std::uint32_t code,
                          const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
        // Neither zero nor within the size of the buffers used here, so a control that forgets to
        // set it fails the checks below.
        std::uint32_t returned = 0xDEAD;
        const std::uint32_t e = usb_hub_device_control(paths, hub, code, in, out, returned);
        EXPECT_LE(returned, out.size());
        if (e != 0) {
            EXPECT_EQ(returned, 0u);
        } else {
            out.resize(returned);
        }
        return e;
    }

    template <typename T>
    T answer(const std::string& hub, std::uint32_t code, std::vector<std::uint8_t> in = {}) {
        // Filled with 0xCC so that a byte the control leaves unwritten does not pass for a zero.
        // The checks for zero fields further down depend on this.
        std::vector<std::uint8_t> out(sizeof(T), 0xCC);
        EXPECT_EQ(control(hub, code, in, out), 0u);
        T v{};
        EXPECT_EQ(out.size(), sizeof(T));
        // EXPECT_EQ does not stop the test, so the copy is bounded in case the answer came back
        // short.
        std::memcpy(&v, out.data(), std::min(out.size(), sizeof v));
        return v;
    }

    usb_node_connection_information_ex connection(const std::string& hub, std::uint32_t port) {
        // The request is just the port number in four bytes; the answer is the full structure.
        std::vector<std::uint8_t> in(4);
        std::memcpy(in.data(), &port, 4);
        return answer<usb_node_connection_information_ex>(
            hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, in);
    }

    usb_node_connection_information_ex_v2 connection_v2(const std::string& hub,
                                                        std::uint32_t port) {
        // This control takes its whole 16-byte structure as the request: port, length, protocols
        // asked about, flags. A different length is refused, as BadRequestsAndSmallBuffers shows.
        usb_node_connection_information_ex_v2 req{port, 16, usb_protocol_300, 0};
        std::vector<std::uint8_t> in(16);
        std::memcpy(in.data(), &req, 16);
        return answer<usb_node_connection_information_ex_v2>(
            hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2, in);
    }
};

TEST_F(UsbHubControlsTest, SuperSpeedRootHubDescribesItself) {
    const auto node = answer<usb_node_information>(ss_root, IOCTL_USB_GET_NODE_INFORMATION);
    // The unary plus passes a copy of the value. EXPECT_EQ takes its arguments by reference, and
    // the compiler refuses to bind one to a multi-byte field of a packed structure.
    EXPECT_EQ(+(node.node_type), usb_node_hub);
    const usb_hub_descriptor& d = node.hub_information.hub_descriptor;
    // A USB 3 hub descriptor has a fixed length of 12 and type 0x2A; the USB 2 form below has type
    // 0x29 and a length that depends on the port count.
    EXPECT_EQ(d.descriptor_length, 12);
    EXPECT_EQ(d.descriptor_type, 0x2A);
    EXPECT_EQ(d.number_of_ports, 4);
    EXPECT_EQ(+(d.hub_characteristics), 0);                // not in sysfs
    EXPECT_EQ(node.hub_information.hub_is_bus_powered, 0); // bmAttributes e0: self powered

    const auto info = answer<usb_hub_information_ex>(ss_root, IOCTL_USB_GET_HUB_INFORMATION_EX);
    EXPECT_EQ(+(info.hub_type), usb_root_hub);
    EXPECT_EQ(+(info.highest_port_number), 4);
    EXPECT_EQ(info.hub_descriptor.descriptor_type, 0x2A);

    const auto caps = answer<usb_hub_capabilities_ex>(ss_root, IOCTL_USB_GET_HUB_CAPABILITIES_EX);
    // 0x13 is 0x01 + 0x02 + 0x10, in the order of the remark beside it.
    EXPECT_EQ(+(caps.capability_flags), 0x13u); // high-speed capable, high speed, root
}

TEST_F(UsbHubControlsTest, MultiTtUsb2HubDescribesItself) {
    const auto node = answer<usb_node_information>(hub2, IOCTL_USB_GET_NODE_INFORMATION);
    EXPECT_EQ(+(node.node_type), usb_node_hub);
    const usb_hub_descriptor& d = node.hub_information.hub_descriptor;
    // Each of the two bitmaps needs a reserved bit and one bit per port, 5 bits for 4 ports, which
    // fits in one byte: 7 + 1 + 1 = 9.
    EXPECT_EQ(d.descriptor_length, 9); // 7 + removable and power-control bytes for 4 ports
    EXPECT_EQ(d.descriptor_type, 0x29);
    EXPECT_EQ(d.number_of_ports, 4);
    EXPECT_EQ(d.remove_and_power_mask[0], 0x00);
    EXPECT_EQ(d.remove_and_power_mask[1], 0xFF);
    // From the active configuration (value 1, bmAttributes a0) found in `descriptors`.
    EXPECT_EQ(node.hub_information.hub_is_bus_powered, 1);

    const auto info = answer<usb_hub_information_ex>(hub2, IOCTL_USB_GET_HUB_INFORMATION_EX);
    EXPECT_EQ(+(info.hub_type), usb_20_hub);
    EXPECT_EQ(+(info.highest_port_number), 4);
    EXPECT_EQ(info.hub_descriptor.descriptor_length, 9);

    const auto caps = answer<usb_hub_capabilities_ex>(hub2, IOCTL_USB_GET_HUB_CAPABILITIES_EX);
    // 0x0F holds the two high-speed and the two multi-TT bits, and 0x40 is bus power. The root bit
    // 0x10 stays clear, as this hub hangs on a port of another.
    EXPECT_EQ(+(caps.capability_flags),
              0x4Fu); // HS capable, HS, multi-TT capable and on, bus powered
}

TEST_F(UsbHubControlsTest, SuperSpeedDiskOnRootHubPort2) {
    const auto c = connection(ss_root, 2);
    EXPECT_EQ(+(c.connection_index), 2u);
    // The 18 bytes of the device descriptor are passed on unchanged. Its fields are little-endian,
    // so the bytes f4 46 read as vendor 0x46F4 below.
    EXPECT_EQ(0, std::memcmp(&c.device_descriptor, uas_descriptors.data(), 18));
    const usb_device_descriptor& d = c.device_descriptor;
    // What lsusb -v printed for the same device.
    EXPECT_EQ(+(d.bcd_usb), 0x0300);
    EXPECT_EQ(d.max_packet_size0, 9);
    EXPECT_EQ(+(d.id_vendor), 0x46F4);
    EXPECT_EQ(+(d.id_product), 0x0003);
    EXPECT_EQ(d.i_serial_number, 3);
    EXPECT_EQ(d.num_configurations, 1);
    EXPECT_EQ(c.current_configuration_value, 1);
    EXPECT_EQ(c.speed, usb_super_speed);
    EXPECT_EQ(c.device_is_hub, 0);
    EXPECT_EQ(+(c.device_address), 3);
    EXPECT_EQ(+(c.connection_status), 1u);
    // Stops the test on a wrong count, since the entries below mean nothing without it.
    ASSERT_EQ(+(c.number_of_open_pipes), 4u);
    EXPECT_EQ(c.pipe_list[0].endpoint_address, 0x01);
    // The pipes are in the order of the endpoint folders: 01, 04, 82, 83. In the order of
    // `descriptors` this entry would be 0x83.
    EXPECT_EQ(c.pipe_list[2].endpoint_address, 0x82);
    EXPECT_EQ(+(c.pipe_list[2].endpoint_max_packet_size), 1024);
    EXPECT_EQ(c.pipe_list[2].endpoint_attributes, 2); // bulk
    EXPECT_EQ(c.pipe_list[4].endpoint_address, 0);    // past the count: zero

    const auto v2 = connection_v2(ss_root, 2);
    EXPECT_EQ(+(v2.connection_index), 2u);
    EXPECT_EQ(+(v2.length), 16u);
    // SuperSpeed port with a high-speed peer: 1.1, 2.0 and 3.0.
    EXPECT_EQ(+(v2.supported_usb_protocols), 0x7u);
    EXPECT_EQ(+(v2.flags), usb_v2_operating_super_speed | usb_v2_super_speed_capable);
}

TEST_F(UsbHubControlsTest, HighSpeedDiskOnUsb2HubPort4) {
    const auto c = connection(hub2, 4);
    EXPECT_EQ(0, std::memcmp(&c.device_descriptor, bot_descriptors.data(), 18));
    EXPECT_EQ(+(c.device_descriptor.bcd_usb), 0x0200);
    EXPECT_EQ(c.speed, usb_high_speed);
    EXPECT_EQ(+(c.device_address), 7);
    EXPECT_EQ(+(c.number_of_open_pipes), 2u);
    EXPECT_EQ(+(c.connection_status), 1u);

    const auto v2 = connection_v2(hub2, 4);
    EXPECT_EQ(+(v2.supported_usb_protocols), 0x3u); // no SuperSpeed peer
    // The device reports version 2.00 and has no BOS, so nothing claims SuperSpeed for it.
    EXPECT_EQ(+(v2.flags), 0u);
}

TEST_F(UsbHubControlsTest, EmptyPortsAnswerNoDeviceConnected) {
    // An empty port is a successful answer with zeroed fields, not an error. What the port
    // supports is still told: port 4 of the high-speed root hub has a SuperSpeed peer and gives
    // 0x7, while port 1 of the USB 2 hub has none and gives 0x3.
    for (const auto& [hub, port, protocols] :
         {std::tuple{ss_root, 3u, 0x7u}, std::tuple{hub2, 1u, 0x3u},
          std::tuple{hs_root, 4u, 0x7u}}) {
        SCOPED_TRACE(hub + " port " + std::to_string(port));
        const auto c = connection(hub, port);
        EXPECT_EQ(+(c.connection_index), port);
        EXPECT_EQ(+(c.connection_status), 0u);
        EXPECT_EQ(+(c.device_descriptor.id_vendor), 0);
        EXPECT_EQ(+(c.device_descriptor.length), 0);
        EXPECT_EQ(+(c.number_of_open_pipes), 0u);
        const auto v2 = connection_v2(hub, port);
        EXPECT_EQ(+(v2.supported_usb_protocols), protocols);
        EXPECT_EQ(+(v2.flags), 0u);
    }
}

TEST_F(UsbHubControlsTest, DeviceWithoutDescriptorsIsBuiltFromAttributes) {
    const auto c = connection(hub2, 2);
    const usb_device_descriptor& d = c.device_descriptor;
    // No attribute holds the length or the type, so both are filled in as constants of the
    // descriptor format. The version text " 1.10" becomes the BCD value 0x0110.
    EXPECT_EQ(+(d.length), 18);
    EXPECT_EQ(d.descriptor_type, 1);
    EXPECT_EQ(+(d.bcd_usb), 0x0110);
    EXPECT_EQ(d.max_packet_size0, 64);
    EXPECT_EQ(+(d.id_vendor), 0x0781);
    EXPECT_EQ(+(d.id_product), 0x5581);
    EXPECT_EQ(+(d.bcd_device), 0x0126);
    EXPECT_EQ(d.i_manufacturer, 0);
    EXPECT_EQ(d.num_configurations, 1);
    EXPECT_EQ(c.speed, usb_full_speed);
    EXPECT_EQ(+(c.device_address), 5);
    EXPECT_EQ(+(c.connection_status), 1u);
}

TEST_F(UsbHubControlsTest, MalformedBinaryAttributesAreNotTrusted) {
    // A device whose `descriptors` is cut short and whose BOS lies about its lengths: the
    // descriptor comes from the attributes, the BOS adds nothing.
    const std::string dev = hub2 + "/3-1.3";
    usb_device(t, dev, "480", " 2.10", 8);
    t.attr(dev + "/idVendor", "1234");
    // Ten bytes reach just past the vendor id at offsets 8 and 9. If the cut descriptor were used
    // in part, the vendor would read 0x46F4 and not the 0x1234 of the attribute.
    binary(t, dev + "/descriptors", uas_descriptors.substr(0, 10));
    // The header claims 255 bytes where 13 are present, and the SuperSpeed capability claims 10
    // where 8 are left. Accepting it would set the SuperSpeed capable flag.
    binary(t, dev + "/bos_descriptors", from_hex("05 0f ff 00 01 0a 10 03 00 0e 00 01 0a"));
    const auto c = connection(hub2, 3);
    EXPECT_EQ(+(c.device_descriptor.id_vendor), 0x1234);
    EXPECT_EQ(+(c.device_descriptor.bcd_usb), 0x0210);
    EXPECT_EQ(+(connection_v2(hub2, 3).flags), 0u);

    // A hub whose bmAttributes is missing and whose `descriptors` holds no configuration
    // (cut, or with a zero total length looping on itself): bus powered stays 0.
    for (const std::string& raw :
         {hub_descriptors.substr(0, 5), hub_descriptors.substr(0, 18),
          hub_descriptors.substr(0, 18) + from_hex("09 02 00 00 01 02 00 a0 32")}) {
        // Replaces the file from SetUp. The 5-byte piece does not even cover the device
        // descriptor, and the 18-byte one ends exactly behind it. In the third, stepping on by the
        // total length would never advance, and its a0 would read as bus powered if taken.
        binary(t, hub2 + "/descriptors", raw);
        EXPECT_EQ(answer<usb_node_information>(hub2, IOCTL_USB_GET_NODE_INFORMATION)
                      .hub_information.hub_is_bus_powered,
                  0);
    }
}

TEST_F(UsbHubControlsTest, SpeedsAndCapabilitiesOfTheAttachedDevice) {
    // A SuperSpeedPlus device, a USB 3 device held at high speed whose BOS says SuperSpeed
    // capable (on the companion port, which has a SuperSpeed peer), and one whose speed the
    // kernel does not know.
    const std::string ssp = ss_root + "/2-4";
    // The connection answer has no speed value of its own for 10000M, so it says SuperSpeed; the
    // faster mode shows only in the v2 flags, 0xF against 0x3 for the plain SuperSpeed disk.
    usb_device(t, ssp, "10000", " 3.20", 9);
    const std::string held = hs_root + "/1-3";
    usb_device(t, held, "480", " 2.10", 4);
    // A well-formed BOS: a 5-byte header, a 7-byte USB 2.0 extension and a 10-byte SuperSpeed
    // capability (type 03) make 22 bytes, the 0x16 in its length field.
    binary(t, held + "/bos_descriptors",
           from_hex("05 0f 16 00 02 07 10 02 06 00 00 00 0a 10 03 00 0e 00 01 0a ff 07"));
    const std::string unknown = ss_root + "/2-1";
    // With the speed unknown the answer is 0xFF, but version 3.00 still makes the device
    // SuperSpeed capable, flag 0x2, without the operating bit.
    usb_device(t, unknown, "unknown", " 3.00", 2);

    struct row {
        std::string hub;
        std::uint32_t port;
        std::uint8_t speed;
        std::uint32_t flags;
        std::uint32_t protocols;
    };
    for (const row& r : {row{ss_root, 4, usb_super_speed, 0xFu, 0x7u},
                         row{hs_root, 3, usb_high_speed, usb_v2_super_speed_capable, 0x7u},
                         row{ss_root, 1, 0xFF, 0x2u, 0x7u}}) {
        SCOPED_TRACE(r.hub + " port " + std::to_string(r.port));
        EXPECT_EQ(connection(r.hub, r.port).speed, r.speed);
        const auto v2 = connection_v2(r.hub, r.port);
        EXPECT_EQ(+(v2.flags), +(r.flags));
        EXPECT_EQ(+(v2.supported_usb_protocols), r.protocols);
    }
}

TEST_F(UsbHubControlsTest, BadRequestsAndSmallBuffers) {
    // Builds a 16-byte request out of four words. For the v2 control the first is the port and the
    // second the length, so u32_le(2, 15) asks for port 2 with a wrong length.
    const auto u32_le = [](std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0,
                           std::uint32_t d = 0) {
        std::vector<std::uint8_t> v(16);
        const std::uint32_t w[4] = {a, b, c, d};
        std::memcpy(v.data(), w, 16);
        return v;
    };
    // Takes its own copy and shortens it, which gives the 4-byte port request or one that is too
    // short.
    const auto cut = [](std::vector<std::uint8_t> v, std::size_t n) {
        v.resize(n);
        return v;
    };
    struct row {
        const char* what;
        std::uint32_t code;
        std::vector<std::uint8_t> in;
        std::size_t out_size;
        std::uint32_t error;
    };
    const std::uint32_t conn = IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX;
    const std::uint32_t v2 = IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2;
    // Each row breaks one thing and keeps the rest valid, so the error can be traced to it. Port 5
    // is the first one past the root hub's four, and an answer buffer of 15 is one byte short of
    // the v2 structure.
    const row rows[] = {
        {"port in 3 bytes", conn, cut(u32_le(2), 3), 365, win_error::invalid_parameter},
        {"port 0", conn, cut(u32_le(0), 4), 365, win_error::invalid_parameter},
        {"port past maxchild", conn, cut(u32_le(5), 4), 365, win_error::invalid_parameter},
        {"connection below fixed part", conn, cut(u32_le(2), 4), 34,
         win_error::insufficient_buffer},
        {"v2 request of 12 bytes", v2, cut(u32_le(2, 16), 12), 16, win_error::invalid_parameter},
        {"v2 length 15", v2, u32_le(2, 15), 16, win_error::invalid_parameter},
        {"v2 port past maxchild", v2, u32_le(5, 16), 16, win_error::invalid_parameter},
        {"v2 answer of 15", v2, u32_le(2, 16), 15, win_error::insufficient_buffer},
        {"node information of 75",
         IOCTL_USB_GET_NODE_INFORMATION,
         {},
         75,
         win_error::insufficient_buffer},
        {"hub information of 76",
         IOCTL_USB_GET_HUB_INFORMATION_EX,
         {},
         76,
         win_error::insufficient_buffer},
        {"capabilities of 3",
         IOCTL_USB_GET_HUB_CAPABILITIES_EX,
         {},
         3,
         win_error::insufficient_buffer},
        {"not a hub control", IOCTL_STORAGE_QUERY_PROPERTY, cut(u32_le(0), 12), 64,
         win_error::invalid_function},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::uint8_t> out(r.out_size, 0xCC);
        EXPECT_EQ(control(ss_root, r.code, r.in, out), r.error);
        // control leaves the buffer at its full size on an error, so this compares every byte with
        // the fill value.
        EXPECT_EQ(out, std::vector<std::uint8_t>(r.out_size, 0xCC)) << "written on failure";
    }

    // Exactly the fixed part: the pipe list is cut off, the count still told.
    std::vector<std::uint8_t> out(usb_connection_fixed_size, 0);
    ASSERT_EQ(control(ss_root, conn, cut(u32_le(2), 4), out), 0u);
    ASSERT_EQ(out.size(), usb_connection_fixed_size);
    std::uint32_t pipes = 0;
    // Copied from its offset, because the buffer is shorter than the structure and cannot be read
    // as a whole one.
    std::memcpy(&pipes,
                out.data() + offsetof(usb_node_connection_information_ex, number_of_open_pipes), 4);
    EXPECT_EQ(pipes, 4u);
}

TEST_F(UsbHubControlsTest, RequestAndAnswerInOneBuffer) {
    // The scan hands the same structure as request and answer.
    std::vector<std::uint8_t> buf(sizeof(usb_node_connection_information_ex), 0);
    // The low byte of the little-endian port number, which makes the request port 2.
    buf[0] = 2;
    std::uint32_t returned = 0;
    // Called directly so that one vector is both input and output. The control has to take the
    // port from the request before it writes the answer over it.
    ASSERT_EQ(usb_hub_device_control(paths, ss_root, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
                                     buf, buf, returned),
              0u);
    EXPECT_EQ(returned, buf.size());
    usb_node_connection_information_ex c{};
    std::memcpy(&c, buf.data(), sizeof c);
    EXPECT_EQ(+(c.connection_index), 2u);
    EXPECT_EQ(+(c.device_descriptor.id_product), 0x0003);
}

TEST_F(UsbHubControlsTest, VanishedHubAndDevicesThatAreNoHub) {
    for (const std::uint32_t code :
         {IOCTL_USB_GET_NODE_INFORMATION, IOCTL_USB_GET_HUB_INFORMATION_EX,
          IOCTL_USB_GET_HUB_CAPABILITIES_EX, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
          IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2}) {
        std::vector<std::uint8_t> out(400);
        // Folder 3-5 does not exist, although port 5 is within the root hub's range. The request
        // is filled with ones, so its port reads 0x01010101 and would be invalid as well; the
        // missing hub must be reported first.
        EXPECT_EQ(control(ehci_root + "/3-5", code, std::vector<std::uint8_t>(16, 1), out),
                  win_error::device_not_connected)
            << std::hex << code;
    }

    // The disk itself: a composite-parent node with its interfaces; no hub controls.
    const auto node =
        answer<usb_node_information>(ss_root + "/2-2", IOCTL_USB_GET_NODE_INFORMATION);
    EXPECT_EQ(+(node.node_type), usb_node_mi_parent);
    EXPECT_EQ(+(node.number_of_interfaces), 1u);
    // 77 bytes are enough for this answer, as 76 is the refused size above, so the error comes
    // from the device not being a hub.
    std::vector<std::uint8_t> out(77);
    EXPECT_EQ(control(ss_root + "/2-2", IOCTL_USB_GET_HUB_INFORMATION_EX, {}, out),
              win_error::invalid_function);
}

// The value after `field` on its line of `lsusb -v` ("  idVendor           0x46f4 QEMU").
// With `section`, only the lines after the first line that is exactly that text count.
std::optional<std::string> lsusb_field(const std::string& text, const std::string& field,
                                       const std::string& section = "") {
    // The newlines on both sides make the section match a whole line and not a part of one. The
    // search stops on the newline before it, so the first line read below is empty and is passed
    // over.
    const std::size_t from = section.empty() ? 0 : text.find("\n" + section + "\n");
    if (from == std::string::npos)
        return std::nullopt;
    std::istringstream lines(text.substr(from));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, value;
        // Compares the first word as a whole, and the first matching line wins. bLength and
        // bDescriptorType occur in each descriptor of the output, so they need the section to
        // reach the hub's own.
        if (words >> name >> value && name == field)
            return value;
    }
    return std::nullopt;
}

// On a machine with USB devices: every device the kernel lists, asked through its hub, gives
// the device descriptor that lsusb -v reads for the same bus and device number, and every hub
// the number of ports and descriptor type of the hub descriptor lsusb reads from the hub.
TEST(UsbHubControlsLive, DeviceDescriptorsMatchLsusb) {
    // Built without a root, so it reads the machine's own /sys.
    const system_paths live;
    int error = 0;
    const auto names = live.list_directory("/sys/bus/usb/devices", error);
    if (!names)
        GTEST_SKIP() << "no USB in sysfs here";
    if (!test::have_program("lsusb"))
        GTEST_SKIP() << "lsusb is not installed (usbutils)";
    int checked = 0;
    for (const std::string& name : *names) {
        // Names with a colon, such as "2-2:1.0", are interfaces and not devices.
        if (name.find(':') != std::string::npos)
            continue;
        // The entries are links into /sys/devices. The real path is needed because there a
        // device's parent folder is the hub it is plugged into.
        const auto dev = live.resolve("/sys/bus/usb/devices/" + name, error);
        ASSERT_TRUE(dev) << name;
        // Only hubs have ports; a missing maxchild counts as none.
        if (live.read_number(*dev + "/maxchild").value_or(0) > 0) {
            std::vector<std::uint8_t> node(sizeof(usb_node_information));
            std::uint32_t returned = 0;
            ASSERT_EQ(usb_hub_device_control(live, *dev, IOCTL_USB_GET_NODE_INFORMATION, {}, node,
                                             returned),
                      0u)
                << name;
            std::string text;
            const std::string where =
                std::to_string(live.read_number(*dev + "/busnum").value_or(0)) + ":" +
                std::to_string(live.read_number(*dev + "/devnum").value_or(0));
            // A hub for which lsusb fails or prints no hub descriptor is passed over and not
            // counted.
            if (test::run_program({"lsusb", "-v", "-s", where}, &text) == 0 &&
                text.find("\nHub Descriptor:\n") != std::string::npos) {
                SCOPED_TRACE(name + "\n" + text.substr(text.find("\nHub Descriptor:\n"), 400));
                const usb_hub_descriptor& d =
                    reinterpret_cast<const usb_node_information*>(node.data())
                        ->hub_information.hub_descriptor;
                EXPECT_EQ(lsusb_field(text, "nNbrPorts", "Hub Descriptor:"),
                          std::to_string(d.number_of_ports));
                EXPECT_EQ(lsusb_field(text, "bDescriptorType", "Hub Descriptor:"),
                          std::to_string(d.descriptor_type));
                EXPECT_EQ(lsusb_field(text, "bLength", "Hub Descriptor:"),
                          std::to_string(d.descriptor_length));
                ++checked;
            }
        }
        // Root hubs, named "usb1" and so on, are plugged into no other hub, so only their own part
        // above applies. This also keeps their names away from the port parsing below.
        if (name.rfind("usb", 0) == 0)
            continue;
        const std::size_t slash = dev->rfind('/');
        // For .../usb3/3-1/3-1.4 this gives .../usb3/3-1, the hub to ask.
        const std::string hub = dev->substr(0, slash);
        // The port is the number after the last dot or dash: 4 for "3-1.4", 2 for "2-2".
        const std::uint32_t port =
            static_cast<std::uint32_t>(std::stoul(name.substr(name.find_last_of(".-") + 1)));
        const auto bus = live.read_number(*dev + "/busnum");
        const auto devnum = live.read_number(*dev + "/devnum");
        if (!bus || !devnum)
            continue; // gone meanwhile
        std::vector<std::uint8_t> in(4), out(sizeof(usb_node_connection_information_ex));
        std::memcpy(in.data(), &port, 4);
        std::uint32_t returned = 0;
        ASSERT_EQ(usb_hub_device_control(live, hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
                                         in, out, returned),
                  0u)
            << name;
        usb_node_connection_information_ex c{};
        std::memcpy(&c, out.data(), sizeof c);
        std::string text;
        // lsusb selects a device by bus and device number, here for instance "3:7".
        const std::string where = std::to_string(*bus) + ":" + std::to_string(*devnum);
        if (test::run_program({"lsusb", "-v", "-s", where}, &text) != 0)
            continue;
        SCOPED_TRACE(name + "\n" + text.substr(0, 600));
        char expect[16];
        // lsusb prints ids as text with four lower-case hex digits, so the number is brought into
        // the same form before comparing.
        std::snprintf(expect, sizeof expect, "0x%04x", unsigned(c.device_descriptor.id_vendor));
        EXPECT_EQ(lsusb_field(text, "idVendor"), expect);
        std::snprintf(expect, sizeof expect, "0x%04x", unsigned(c.device_descriptor.id_product));
        EXPECT_EQ(lsusb_field(text, "idProduct"), expect);
        // The high byte goes before the dot without padding and the low byte after it with two
        // digits: 0x0210 becomes "2.10".
        std::snprintf(expect, sizeof expect, "%x.%02x", unsigned(c.device_descriptor.bcd_usb >> 8),
                      unsigned(c.device_descriptor.bcd_usb & 0xFF));
        EXPECT_EQ(lsusb_field(text, "bcdUSB"), expect);
        EXPECT_EQ(lsusb_field(text, "bMaxPacketSize0"),
                  std::to_string(c.device_descriptor.max_packet_size0));
        EXPECT_EQ(lsusb_field(text, "bNumConfigurations"),
                  std::to_string(c.device_descriptor.num_configurations));
        EXPECT_EQ(+(c.device_address), static_cast<int>(*devnum));
        EXPECT_EQ(+(c.connection_status), 1u);
        ++checked;
    }
    // A run in which nothing could be compared is reported as skipped and not as passed.
    if (checked == 0)
        GTEST_SKIP() << "no USB device beyond the root hubs";
}

} // namespace
} // namespace qv
