// USB hub controls answered from sysfs; see usb_hub_controls.h for the sources of each field.
#include "platform/linux/usb_hub_controls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ioctl_storage.h"
#include "platform/system_error.h"

namespace qv {
namespace {

// Hub descriptor types.
constexpr std::uint8_t usb20_hub_descriptor_type = 0x29;
constexpr std::uint8_t usb30_hub_descriptor_type = 0x2A;
constexpr std::uint8_t usb30_hub_descriptor_length = 12;
constexpr std::uint8_t hub_device_class = 0x09;

// Capability flags of usb_hub_capabilities_ex.
constexpr std::uint32_t cap_high_speed_capable = 0x01;
constexpr std::uint32_t cap_high_speed = 0x02;
constexpr std::uint32_t cap_multi_tt_capable = 0x04;
constexpr std::uint32_t cap_multi_tt = 0x08;
constexpr std::uint32_t cap_root = 0x10;
constexpr std::uint32_t cap_bus_powered = 0x40;

// Connection status of usb_node_connection_information_ex.
constexpr std::uint32_t no_device_connected = 0;
constexpr std::uint32_t device_connected = 1;
// The speed byte when sysfs names no speed: outside the four Windows codes, so the scan keeps
// the speed it had.
constexpr std::uint8_t unknown_speed = 0xFF;

constexpr std::size_t max_pipes = 30;

// Link speeds in kbit/s, as `speed` gives them in Mbit/s ("1.5", "12", "480", "5000", ...).
constexpr std::uint32_t kbps_full = 12000;
constexpr std::uint32_t kbps_high = 480000;
constexpr std::uint32_t kbps_super = 5000000;
constexpr std::uint32_t kbps_super_plus = 10000000;

// BOS device capability types.
constexpr std::uint8_t bos_descriptor_type = 0x0F;
constexpr std::uint8_t device_capability_type = 0x10;
constexpr std::uint8_t cap_superspeed_usb = 0x03;
constexpr std::uint8_t cap_superspeed_plus = 0x0A;

bool is_root_hub_name(std::string_view name) {
    return name.substr(0, 3) == "usb";
}

std::optional<std::uint32_t> parse_hex(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            digit = static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

class usb_folder {
public:
    usb_folder(const system_paths& p, std::string path) : paths(p), folder(std::move(path)) {}

    const std::string& path() const { return folder; }
    std::string_view name() const { return path_base_name(folder); }
    std::string at(std::string_view child) const { return join_path(folder, child); }
    usb_folder sub(std::string_view child) const { return usb_folder(paths, at(child)); }
    usb_folder elsewhere(std::string system_path) const {
        return usb_folder(paths, std::move(system_path));
    }
    // The system path a link in the folder points to.
    std::optional<std::string> link(std::string_view child) const {
        int error = 0;
        return paths.resolve(at(child), error);
    }

    std::optional<std::string> text(std::string_view attr) const {
        return paths.read_attribute(at(attr));
    }
    std::optional<std::uint32_t> hex(std::string_view attr) const {
        const auto t = text(attr);
        return t ? parse_hex(*t) : std::nullopt;
    }
    std::optional<std::uint32_t> number(std::string_view attr) const {
        const auto n = paths.read_number(at(attr));
        if (!n || *n > 0xFFFFFFFFu)
            return std::nullopt;
        return static_cast<std::uint32_t>(*n);
    }
    std::optional<std::string> bytes(std::string_view attr) const {
        int error = 0;
        return paths.read_bytes(at(attr), error);
    }
    // The names in the folder, or nullopt with `error`.
    std::optional<std::vector<std::string>> names(int& error) const {
        return paths.list_directory(folder, error);
    }

    // `speed` in kbit/s ("1.5" -> 1500); nullopt for "unknown" or anything not a number.
    std::optional<std::uint32_t> speed_kbps() const {
        const auto t = text("speed");
        if (!t || t->empty())
            return std::nullopt;
        std::uint64_t whole = 0;
        std::size_t i = 0;
        for (; i < t->size() && (*t)[i] >= '0' && (*t)[i] <= '9'; ++i) {
            whole = whole * 10 + static_cast<std::uint64_t>((*t)[i] - '0');
            if (whole > 1000000)
                return std::nullopt;
        }
        if (i == 0)
            return std::nullopt;
        std::uint64_t kbps = whole * 1000;
        if (i < t->size()) {
            if ((*t)[i] != '.' || i + 1 == t->size())
                return std::nullopt;
            std::uint64_t scale = 100;
            for (++i; i < t->size(); ++i) {
                if ((*t)[i] < '0' || (*t)[i] > '9')
                    return std::nullopt;
                kbps += static_cast<std::uint64_t>((*t)[i] - '0') * scale;
                scale /= 10;
            }
        }
        return static_cast<std::uint32_t>(kbps);
    }

    // `version` (" 2.10", bcdUSB printed as "%2x.%02x") as its BCD value 0x0210.
    std::optional<std::uint16_t> bcd_usb() const {
        const auto t = text("version");
        if (!t)
            return std::nullopt;
        const std::size_t dot = t->find('.');
        if (dot == std::string::npos)
            return std::nullopt;
        const auto major = parse_hex(std::string_view(*t).substr(0, dot));
        const auto minor = parse_hex(std::string_view(*t).substr(dot + 1));
        if (!major || !minor || *major > 0xFF || *minor > 0xFF)
            return std::nullopt;
        return static_cast<std::uint16_t>(*major << 8 | *minor);
    }

    // The 18-byte device descriptor: the head of `descriptors` when that is one, else built
    // from the single attributes (string indexes 0, which sysfs does not give).
    usb_device_descriptor device_descriptor() const {
        usb_device_descriptor d{};
        if (const auto raw = bytes("descriptors");
            raw && raw->size() >= sizeof d && static_cast<std::uint8_t>((*raw)[0]) == sizeof d &&
            (*raw)[1] == 0x01) {
            std::memcpy(&d, raw->data(), sizeof d);
            return d;
        }
        d.length = sizeof d;
        d.descriptor_type = 0x01;
        d.bcd_usb = bcd_usb().value_or(0);
        d.device_class = static_cast<std::uint8_t>(hex("bDeviceClass").value_or(0));
        d.device_sub_class = static_cast<std::uint8_t>(hex("bDeviceSubClass").value_or(0));
        d.device_protocol = static_cast<std::uint8_t>(hex("bDeviceProtocol").value_or(0));
        d.max_packet_size0 = static_cast<std::uint8_t>(number("bMaxPacketSize0").value_or(0));
        d.id_vendor = static_cast<std::uint16_t>(hex("idVendor").value_or(0));
        d.id_product = static_cast<std::uint16_t>(hex("idProduct").value_or(0));
        d.bcd_device = static_cast<std::uint16_t>(hex("bcdDevice").value_or(0));
        d.num_configurations = static_cast<std::uint8_t>(number("bNumConfigurations").value_or(0));
        return d;
    }

    // bmAttributes of the active configuration: the attribute, else the configuration
    // descriptor in `descriptors` whose value is `bConfigurationValue`.
    std::optional<std::uint8_t> config_attributes() const {
        if (const auto a = hex("bmAttributes"); a && *a <= 0xFF)
            return static_cast<std::uint8_t>(*a);
        const auto active = number("bConfigurationValue");
        const auto raw = bytes("descriptors");
        if (!active || !raw || raw->size() < sizeof(usb_device_descriptor))
            return std::nullopt;
        const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>((*raw)[at]); };
        // After the device descriptor: configurations of wTotalLength bytes each, each starting
        // with its 9-byte descriptor (2 total length, 5 value, 7 attributes).
        std::size_t at = byte(0);
        while (at + 9 <= raw->size() && byte(at) >= 9 && byte(at + 1) == 0x02) {
            const std::size_t total = byte(at + 2) | std::size_t(byte(at + 3)) << 8;
            if (byte(at + 5) == *active)
                return byte(at + 7);
            if (total < 9)
                break;
            at += total;
        }
        return std::nullopt;
    }

    // SuperSpeed and SuperSpeedPlus capabilities of the BOS descriptor, when sysfs has it.
    void bos_capabilities(bool& superspeed, bool& superspeed_plus) const {
        const auto raw = bytes("bos_descriptors");
        if (!raw || raw->size() < 5 || (*raw)[1] != bos_descriptor_type)
            return;
        const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>((*raw)[at]); };
        const std::size_t total =
            std::min<std::size_t>(byte(2) | std::size_t(byte(3)) << 8, raw->size());
        std::size_t at = std::max<std::size_t>(byte(0), 5);
        while (at + 3 <= total) {
            const std::size_t len = byte(at);
            if (len < 3 || at + len > total)
                break;
            if (byte(at + 1) == device_capability_type) {
                if (byte(at + 2) == cap_superspeed_usb)
                    superspeed = true;
                if (byte(at + 2) == cap_superspeed_plus)
                    superspeed = superspeed_plus = true;
            }
            at += len;
        }
    }

private:
    const system_paths& paths;
    std::string folder;
};

// What the answers say of the hub itself.
struct hub_facts {
    bool is_hub = false;
    bool root = false;
    bool superspeed = false;
    std::uint32_t ports = 0;
    std::optional<std::uint32_t> speed;
    std::uint8_t device_protocol = 0;
    bool bus_powered = false;
    std::uint32_t interfaces = 0;
    std::vector<std::string> names; // the folder's entries
};

hub_facts read_hub(const usb_folder& hub, std::vector<std::string> names) {
    hub_facts f;
    f.names = std::move(names);
    f.root = is_root_hub_name(hub.name());
    f.ports = std::min<std::uint32_t>(hub.number("maxchild").value_or(0), 255);
    f.is_hub = f.ports > 0 || hub.hex("bDeviceClass").value_or(0) == hub_device_class;
    f.speed = hub.speed_kbps();
    f.superspeed = (f.speed && *f.speed >= kbps_super) || hub.bcd_usb().value_or(0) >= 0x0300;
    f.device_protocol = static_cast<std::uint8_t>(hub.hex("bDeviceProtocol").value_or(0));
    if (const auto a = hub.config_attributes())
        f.bus_powered = (*a & 0x40) == 0;
    f.interfaces = hub.number("bNumInterfaces").value_or(0);
    return f;
}

usb_hub_descriptor hub_descriptor(const hub_facts& f) {
    usb_hub_descriptor d{};
    d.number_of_ports = static_cast<std::uint8_t>(f.ports);
    if (f.superspeed) {
        d.descriptor_length = usb30_hub_descriptor_length;
        d.descriptor_type = usb30_hub_descriptor_type;
    } else {
        // DeviceRemovable then PortPwrCtrlMask, one bit per port and bit 0 reserved.
        const std::size_t mask_bytes = f.ports / 8 + 1;
        d.descriptor_length = static_cast<std::uint8_t>(7 + 2 * mask_bytes);
        d.descriptor_type = usb20_hub_descriptor_type;
        std::fill_n(d.remove_and_power_mask + mask_bytes, mask_bytes, std::uint8_t(0xFF));
    }
    return d;
}

// The interface folder ("2-1:1.0") names of a USB device's entries.
std::vector<std::string> interface_names(std::string_view device,
                                         const std::vector<std::string>& names) {
    // A root hub "usb2" has its interface as "2-0:1.0".
    std::string prefix = is_root_hub_name(device) ? std::string(device.substr(3)) + "-0:"
                                                  : std::string(device) + ":";
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (n.compare(0, prefix.size(), prefix) == 0)
            out.push_back(n);
    return out;
}

// Whether the hub interface runs its multi-TT setting (bInterfaceProtocol 2).
bool multi_tt_active(const usb_folder& hub, const hub_facts& f) {
    for (const std::string& i : interface_names(hub.name(), f.names)) {
        const usb_folder intf = hub.sub(i);
        if (intf.hex("bInterfaceClass").value_or(0) == hub_device_class &&
            intf.hex("bInterfaceProtocol").value_or(0) == 2)
            return true;
    }
    return false;
}

// "usb2" + 3 -> "2-3"; "2-1" + 3 -> "2-1.3".
std::string child_name(std::string_view hub, std::uint32_t port) {
    if (is_root_hub_name(hub))
        return std::string(hub.substr(3)) + "-" + std::to_string(port);
    return std::string(hub) + "." + std::to_string(port);
}

// The port folder ("usb2-port3", "2-1-port3") inside one of the hub's interface folders.
std::optional<usb_folder> port_folder(const usb_folder& hub, const hub_facts& f,
                                      std::uint32_t port) {
    const std::string name = std::string(hub.name()) + "-port" + std::to_string(port);
    for (const std::string& i : interface_names(hub.name(), f.names)) {
        const usb_folder p = hub.sub(i).sub(name);
        int error = 0;
        if (p.names(error))
            return p;
    }
    return std::nullopt;
}

// Protocol bits (usb_protocol_*) a hub of that speed offers on its ports.
std::uint32_t hub_protocols(std::optional<std::uint32_t> speed, bool superspeed) {
    if (superspeed)
        return usb_protocol_300;
    if (!speed)
        return 0;
    if (*speed >= kbps_high)
        return usb_protocol_110 | usb_protocol_200;
    return usb_protocol_110;
}

// The speed byte of the connection information.
std::uint8_t speed_code(std::optional<std::uint32_t> kbps) {
    if (!kbps)
        return unknown_speed;
    if (*kbps >= kbps_super)
        return usb_super_speed;
    if (*kbps >= kbps_high)
        return usb_high_speed;
    if (*kbps >= kbps_full)
        return usb_full_speed;
    if (*kbps > 0)
        return usb_low_speed;
    return unknown_speed;
}

template <typename T> void put(std::vector<std::uint8_t>& b, std::size_t at, const T& value) {
    if (b.size() < at + sizeof value)
        b.resize(at + sizeof value, 0);
    std::memcpy(b.data() + at, &value, sizeof value);
}

// Writes `answer` when the buffer holds at least `minimum` bytes of it, cut to the buffer.
std::uint32_t deliver(const std::vector<std::uint8_t>& answer, std::size_t minimum,
                      std::span<std::uint8_t> out, std::uint32_t& returned) {
    if (out.size() < minimum)
        return win_error::insufficient_buffer;
    const std::size_t n = std::min(out.size(), answer.size());
    if (n != 0)
        std::memmove(out.data(), answer.data(), n);
    returned = static_cast<std::uint32_t>(n);
    return win_error::success;
}

std::uint32_t read_u32(std::span<const std::uint8_t> in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | in[at + static_cast<std::size_t>(i)];
    return v;
}

std::vector<std::uint8_t> node_information(const hub_facts& f) {
    std::vector<std::uint8_t> b(sizeof(usb_node_information), 0);
    if (!f.is_hub) {
        put(b, offsetof(usb_node_information, node_type), usb_node_mi_parent);
        put(b, offsetof(usb_node_information, number_of_interfaces), f.interfaces);
        return b;
    }
    put(b, offsetof(usb_node_information, node_type), usb_node_hub);
    usb_hub_information info{};
    info.hub_descriptor = hub_descriptor(f);
    info.hub_is_bus_powered = f.bus_powered ? 1 : 0;
    put(b, offsetof(usb_node_information, hub_information), info);
    return b;
}

std::vector<std::uint8_t> hub_information_ex(const hub_facts& f) {
    usb_hub_information_ex info{};
    info.hub_type = f.root ? usb_root_hub : f.superspeed ? usb_30_hub : usb_20_hub;
    info.highest_port_number = static_cast<std::uint16_t>(f.ports);
    info.hub_descriptor = hub_descriptor(f);
    std::vector<std::uint8_t> b;
    put(b, 0, info);
    return b;
}

std::vector<std::uint8_t> hub_capabilities(const usb_folder& hub, const hub_facts& f) {
    std::uint32_t flags = 0;
    if (f.speed && *f.speed >= kbps_high)
        flags |= cap_high_speed_capable | cap_high_speed;
    if (f.device_protocol == 2)
        flags |= cap_multi_tt_capable;
    if (multi_tt_active(hub, f))
        flags |= cap_multi_tt;
    if (f.root)
        flags |= cap_root;
    if (f.bus_powered)
        flags |= cap_bus_powered;
    std::vector<std::uint8_t> b;
    put(b, 0, usb_hub_capabilities_ex{flags});
    return b;
}

// The endpoints of the current settings of the device's interfaces, in folder order.
std::vector<usb_pipe_info> open_pipes(const usb_folder& dev,
                                      const std::vector<std::string>& names) {
    std::vector<usb_pipe_info> pipes;
    for (const std::string& i : interface_names(dev.name(), names)) {
        const usb_folder intf = dev.sub(i);
        int error = 0;
        const auto entries = intf.names(error);
        if (!entries)
            continue;
        for (const std::string& e : *entries) {
            if (e.compare(0, 3, "ep_") != 0)
                continue;
            const usb_folder ep = intf.sub(e);
            usb_pipe_info p{};
            p.endpoint_length = static_cast<std::uint8_t>(ep.hex("bLength").value_or(7));
            p.endpoint_descriptor_type = 0x05;
            p.endpoint_address = static_cast<std::uint8_t>(ep.hex("bEndpointAddress").value_or(0));
            p.endpoint_attributes = static_cast<std::uint8_t>(ep.hex("bmAttributes").value_or(0));
            p.endpoint_max_packet_size =
                static_cast<std::uint16_t>(ep.hex("wMaxPacketSize").value_or(0));
            p.endpoint_interval = static_cast<std::uint8_t>(ep.hex("bInterval").value_or(0));
            pipes.push_back(p);
        }
    }
    return pipes;
}

// The device at `port`, or nullopt (with error 0) for an empty port.
struct attached {
    std::optional<usb_folder> folder;
    std::vector<std::string> names;
    std::uint32_t error = 0;
};

attached device_at(const usb_folder& hub, std::uint32_t port) {
    attached a;
    const usb_folder dev = hub.sub(child_name(hub.name(), port));
    int error = 0;
    if (auto names = dev.names(error)) {
        a.folder.emplace(dev);
        a.names = std::move(*names);
    } else if (error != ENOENT && error != ENOTDIR) {
        a.error = win_error_from_errno(error);
    }
    return a;
}

std::vector<std::uint8_t> connection_information(const attached& a, std::uint32_t port) {
    std::vector<std::uint8_t> b(sizeof(usb_node_connection_information_ex), 0);
    put(b, offsetof(usb_node_connection_information_ex, connection_index), port);
    if (!a.folder) {
        put(b, offsetof(usb_node_connection_information_ex, connection_status),
            no_device_connected);
        return b;
    }
    const usb_folder& dev = *a.folder;
    const usb_device_descriptor d = dev.device_descriptor();
    put(b, offsetof(usb_node_connection_information_ex, device_descriptor), d);
    const std::uint8_t config =
        static_cast<std::uint8_t>(dev.number("bConfigurationValue").value_or(0));
    put(b, offsetof(usb_node_connection_information_ex, current_configuration_value), config);
    put(b, offsetof(usb_node_connection_information_ex, speed), speed_code(dev.speed_kbps()));
    const std::uint8_t is_hub = d.device_class == hub_device_class ? 1 : 0;
    put(b, offsetof(usb_node_connection_information_ex, device_is_hub), is_hub);
    const std::uint16_t address = static_cast<std::uint16_t>(dev.number("devnum").value_or(0));
    put(b, offsetof(usb_node_connection_information_ex, device_address), address);
    std::vector<usb_pipe_info> pipes = open_pipes(dev, a.names);
    if (pipes.size() > max_pipes)
        pipes.resize(max_pipes);
    put(b, offsetof(usb_node_connection_information_ex, number_of_open_pipes),
        static_cast<std::uint32_t>(pipes.size()));
    put(b, offsetof(usb_node_connection_information_ex, connection_status), device_connected);
    for (std::size_t i = 0; i < pipes.size(); ++i)
        put(b, offsetof(usb_node_connection_information_ex, pipe_list) + i * sizeof(usb_pipe_info),
            pipes[i]);
    return b;
}

std::vector<std::uint8_t> connection_information_v2(const usb_folder& hub, const hub_facts& f,
                                                    const attached& a, std::uint32_t port) {
    std::uint32_t protocols = hub_protocols(f.speed, f.superspeed);
    if (const auto p = port_folder(hub, f, port)) {
        // The same connector on the companion hub: ".../usb1/1-0:1.0/usb1-port2".
        if (const auto peer = p->link("peer")) {
            const usb_folder peer_hub =
                hub.elsewhere(std::string(path_parent(path_parent(*peer))));
            protocols |= hub_protocols(peer_hub.speed_kbps(),
                                       peer_hub.speed_kbps().value_or(0) >= kbps_super ||
                                           peer_hub.bcd_usb().value_or(0) >= 0x0300);
        }
    }
    std::uint32_t flags = 0;
    if (a.folder) {
        const std::uint32_t speed = a.folder->speed_kbps().value_or(0);
        bool ss_capable = false, ssp_capable = false;
        a.folder->bos_capabilities(ss_capable, ssp_capable);
        if (speed >= kbps_super)
            flags |= usb_v2_operating_super_speed;
        if (speed >= kbps_super_plus)
            flags |= usb_v2_operating_super_speed_plus;
        if (speed >= kbps_super)
            protocols |= usb_protocol_300;
        if (speed >= kbps_super || ss_capable || a.folder->device_descriptor().bcd_usb >= 0x0300)
            flags |= usb_v2_super_speed_capable;
        if (speed >= kbps_super_plus || ssp_capable)
            flags |= usb_v2_super_speed_plus_capable;
    }
    usb_node_connection_information_ex_v2 v2{};
    v2.connection_index = port;
    v2.length = sizeof v2;
    v2.supported_usb_protocols = protocols;
    v2.flags = flags;
    std::vector<std::uint8_t> b;
    put(b, 0, v2);
    return b;
}

} // namespace

std::uint32_t usb_hub_device_control(const system_paths& paths, const std::string& hub_sysfs_path,
                                     std::uint32_t code, std::span<const std::uint8_t> in,
                                     std::span<std::uint8_t> out, std::uint32_t& returned) {
    returned = 0;
    switch (code) {
    case IOCTL_USB_GET_NODE_INFORMATION:
    case IOCTL_USB_GET_HUB_INFORMATION_EX:
    case IOCTL_USB_GET_HUB_CAPABILITIES_EX:
    case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX:
    case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2:
        break;
    default:
        return win_error::invalid_function;
    }

    const usb_folder hub(paths, hub_sysfs_path);
    int error = 0;
    auto names = hub.names(error);
    if (!names)
        return error == ENOENT || error == ENOTDIR ? win_error::device_not_connected
                                                   : win_error_from_errno(error);
    const hub_facts f = read_hub(hub, std::move(*names));

    if (code == IOCTL_USB_GET_NODE_INFORMATION)
        return deliver(node_information(f), sizeof(usb_node_information), out, returned);
    if (!f.is_hub)
        return win_error::invalid_function;

    switch (code) {
    case IOCTL_USB_GET_HUB_INFORMATION_EX:
        return deliver(hub_information_ex(f), sizeof(usb_hub_information_ex), out, returned);
    case IOCTL_USB_GET_HUB_CAPABILITIES_EX:
        return deliver(hub_capabilities(hub, f), sizeof(usb_hub_capabilities_ex), out, returned);
    case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX: {
        if (in.size() < sizeof(std::uint32_t))
            return win_error::invalid_parameter;
        const std::uint32_t port = read_u32(in, 0);
        if (port == 0 || port > f.ports)
            return win_error::invalid_parameter;
        const attached a = device_at(hub, port);
        if (a.error != 0)
            return a.error;
        return deliver(connection_information(a, port), usb_connection_fixed_size, out, returned);
    }
    case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2: {
        using v2 = usb_node_connection_information_ex_v2;
        if (in.size() < sizeof(v2) || read_u32(in, offsetof(v2, length)) != sizeof(v2))
            return win_error::invalid_parameter;
        const std::uint32_t port = read_u32(in, offsetof(v2, connection_index));
        if (port == 0 || port > f.ports)
            return win_error::invalid_parameter;
        const attached a = device_at(hub, port);
        if (a.error != 0)
            return a.error;
        return deliver(connection_information_v2(hub, f, a, port), sizeof(v2), out, returned);
    }
    default:
        return win_error::invalid_function;
    }
}

} // namespace qv
