// Device nodes from the sysfs device tree; see device_nodes.h for the ID forms.
#include "platform/linux/device_nodes.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <utility>

namespace qv {
namespace {

// The upward walk in link_ancestors ends at this folder, which itself never becomes a node: the
// loop there goes on only while the path is longer than this.
constexpr std::string_view devices_root = "/sys/devices";

// Plain ASCII ranges, so the result does not depend on the locale and a negative char is simply
// refused.
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of `min`..`max` characters accepted by `pred` at `pos`; advances `pos`.
template <typename Pred>
bool take_run(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max, Pred pred) {
    // The run is counted before `pos` moves, so a run that is too short leaves `pos` where it was.
    // Counting stops at `max`; further matching characters stay for the next step of the pattern,
    // which then decides whether they fit.
    std::size_t n = 0;
    while (pos + n < s.size() && n < max && pred(s[pos + n])) ++n;
    if (n < min) return false;
    pos += n;
    return true;
}

// The end of the text counts as a mismatch, so the chained tests in is_pci_address and
// is_usb_device_name can run off a short name without a length check of their own.
bool take_char(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// "0x8086", "8086" -> 0x8086; nullopt for anything else or more than eight digits.
std::optional<std::uint32_t> parse_hex(std::string_view text) {
    // The prefix is dropped only when something follows it; a bare "0x" keeps its 'x' and fails as
    // a non-digit below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    // Eight digits fill the 32 bits exactly, so the shifts below cannot push a digit out.
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (!is_hex(c)) return std::nullopt;
        // Setting bit 0x20 turns an upper case letter into its lower case one: 'A' (0x41) becomes
        // 'a' (0x61) and gives 10. It relies on is_hex having refused everything else.
        const std::uint32_t digit = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value << 4 | digit;
    }
    return value;
}

// A folder outside the system trees, a missing attribute and text that is not a number all come
// back as nullopt, so callers have a single case to handle.
std::optional<std::uint32_t> read_hex(const system_paths& paths, std::string_view folder,
                                      std::string_view name) {
    if (!is_system_tree_path(folder)) return std::nullopt;
    const auto text = paths.read_attribute(join_path(folder, name));
    return text ? parse_hex(*text) : std::nullopt;
}

// The readers below take any folder: one outside the system trees (an empty sysfs path of a
// disk whose links could not be read) simply has no attributes.

// A text attribute, absent when missing or empty after trimming.
std::optional<std::string> read_text(const system_paths& paths, std::string_view folder,
                                     std::string_view name) {
    if (!is_system_tree_path(folder)) return std::nullopt;
    auto text = paths.read_attribute(join_path(folder, name));
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// The name is the last part of the resolved `driver` link: a target ending in "/drivers/ahci"
// gives "ahci". A device with no driver bound has no such link and the property stays absent; the
// error code is not passed on.
std::optional<std::string> driver_name(const system_paths& paths, std::string_view folder) {
    if (!is_system_tree_path(folder)) return std::nullopt;
    int error = 0;
    const auto target = paths.resolve(join_path(folder, "driver"), error);
    if (!target) return std::nullopt;
    const std::string_view name = path_base_name(*target);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// One segment of an instance ID: printable ASCII without spaces or back slashes, which would
// split or end the segment.
std::string id_segment(std::string_view text) {
    std::string out(text);
    // Replacement goes byte by byte and keeps the length, so a two-byte UTF-8 letter becomes "__".
    // The unsigned copy makes bytes from 0x80 up compare as large values instead of negative ones.
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '\\') c = '_';
    }
    return out;
}

// `digits` is a minimum width: 0x86 with 4 gives "0086", but a larger value would print more
// digits. Callers therefore check the range first, 0xFFFF for four digits and 0xFF for two.
std::string hex_upper(std::uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

// "a" + " " + "b" with the empty ones left out; absent when both are.
std::optional<std::string> joined(const std::optional<std::string>& a,
                                  const std::optional<std::string>& b) {
    std::string out = a.value_or("");
    if (b && !b->empty()) {
        if (!out.empty()) out += ' ';
        out += *b;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// The description a PCI device's class code gives (base class, subclass, programming
// interface); nullopt for classes the scan has no use for.
std::optional<std::string> pci_class_description(std::uint32_t code) {
    // The class code is three bytes: 0x010601 splits into 0x0106 and interface 0x01, which gives
    // "SATA AHCI Controller".
    const std::uint32_t base_sub = code >> 8;
    const std::uint32_t prog_if = code & 0xFF;
    switch (base_sub) {
    case 0x0100: return "SCSI Controller";
    case 0x0101: return "IDE Controller";
    case 0x0104: return "RAID Controller";
    case 0x0105: return "ATA Controller";
    case 0x0106: return prog_if == 0x01 ? "SATA AHCI Controller" : "SATA Controller";
    case 0x0107: return "SAS Controller";
    case 0x0108: return prog_if == 0x02 ? "NVM Express Controller" : "Non-Volatile Memory Controller";
    case 0x0180: return "Mass Storage Controller";
    case 0x0C03:
        switch (prog_if) {
        case 0x00: return "USB UHCI Host Controller";
        case 0x10: return "USB OHCI Host Controller";
        case 0x20: return "USB EHCI Host Controller";
        case 0x30: return "USB xHCI Host Controller";
        case 0x40: return "USB4 Host Controller";
        default: return "USB Host Controller";
        }
    default: return std::nullopt;
    }
}

// The exact IDE and SATA tests must come before the test of the base class alone, which would
// otherwise take them as "SCSIAdapter". NVMe (0x0108) and RAID (0x0104) do end there.
std::optional<std::string> pci_class_name(std::uint32_t code) {
    const std::uint32_t base_sub = code >> 8;
    if (base_sub == 0x0C03) return "USB";
    if (base_sub == 0x0101 || base_sub == 0x0106) return "HDC";
    if ((base_sub >> 8) == 0x01) return "SCSIAdapter";
    return std::nullopt;
}

// `path` must end in a name that is_pci_address accepts, because the address is cut apart below
// without further checks. The number and parent stay 0 here; add and link_ancestors fill them in.
device_node make_pci_node(const system_paths& paths, std::string_view path) {
    device_node n;
    n.kind = device_node_kind::pci;
    n.sysfs_path = std::string(path);
    const std::string_view address = path_base_name(path);

    const auto vendor = read_hex(paths, path, "vendor");
    const auto device = read_hex(paths, path, "device");
    // Both values must be there and fit four digits, or the fixed-width VEN and DEV fields of the
    // ID would not hold.
    if (vendor && device && *vendor <= 0xFFFF && *device <= 0xFFFF) {
        n.instance_id = "PCI\\VEN_" + hex_upper(*vendor, 4) + "&DEV_" + hex_upper(*device, 4);
        const auto sub_vendor = read_hex(paths, path, "subsystem_vendor");
        const auto sub_device = read_hex(paths, path, "subsystem_device");
        if (sub_vendor && sub_device && *sub_vendor <= 0xFFFF && *sub_device <= 0xFFFF)
            n.instance_id += "&SUBSYS_" + hex_upper(*sub_device, 4) + hex_upper(*sub_vendor, 4);
        // Read only when vendor and device are known, so the PCI\DEVICE form carries neither
        // SUBSYS nor REV.
        const auto revision = read_hex(paths, path, "revision");
        if (revision && *revision <= 0xFF) n.instance_id += "&REV_" + hex_upper(*revision, 2);
    } else {
        n.instance_id = "PCI\\DEVICE";
    }
    // The address as last segment keeps two identical cards in different slots apart.
    n.instance_id += '\\';
    n.instance_id += id_segment(address);

    if (const auto code = read_hex(paths, path, "class")) {
        n.description = pci_class_description(*code);
        n.class_name = pci_class_name(*code);
    }
    n.driver = driver_name(paths, path);

    // "dddd:bb:dd.f": the name has already passed is_pci_address.
    const std::size_t colon = address.rfind(':');
    const std::size_t dot = address.rfind('.');
    // In "0000:00:17.0" the last colon is at 7 and the dot at 10, so the bus is taken from 5, the
    // device from 8 and the function from 11. The domain and its colon in front guarantee that
    // colon - 2 does not wrap.
    const auto bus = parse_hex(address.substr(colon - 2, 2));
    const auto dev = parse_hex(address.substr(colon + 1, 2));
    const auto fn = parse_hex(address.substr(dot + 1));
    if (bus && dev && fn) {
        // The parts are hexadecimal in the name but decimal in the text: "17.0" becomes 23 << 16 |
        // 0 and "device 23, function 0".
        n.address = *dev << 16 | *fn;
        n.location_info = "PCI bus " + std::to_string(*bus) + ", device " + std::to_string(*dev) +
                          ", function " + std::to_string(*fn);
    }
    return n;
}

// Whether one of the device's interfaces ("2-1.4:1.0") is of the mass-storage class (08).
bool has_mass_storage_interface(const system_paths& paths, std::string_view path) {
    if (!is_system_tree_path(path)) return false;
    int error = 0;
    const auto names = paths.list_directory(path, error);
    if (!names) return false;
    // The colon keeps child devices out: for "2-1" the interface "2-1:1.0" matches, while the
    // device "2-1.4" behind it does not.
    const std::string prefix = std::string(path_base_name(path)) + ":";
    for (const std::string& name : *names) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const auto cls = read_hex(paths, join_path(path, name), "bInterfaceClass");
        if (cls && *cls == 0x08) return true;
    }
    return false;
}

device_node make_usb_node(const system_paths& paths, std::string_view path) {
    device_node n;
    n.kind = device_node_kind::usb_device;
    n.sysfs_path = std::string(path);
    const std::string_view name = path_base_name(path);

    const auto vid = read_hex(paths, path, "idVendor");
    const auto pid = read_hex(paths, path, "idProduct");
    if (vid && pid && *vid <= 0xFFFF && *pid <= 0xFFFF)
        n.instance_id = "USB\\VID_" + hex_upper(*vid, 4) + "&PID_" + hex_upper(*pid, 4) + "\\";
    else
        n.instance_id = "USB\\DEVICE\\";
    // Without a serial the bus-port path stands in, so such a device gets another ID when it is
    // plugged into another port.
    const auto serial = read_text(paths, path, "serial");
    n.instance_id += id_segment(serial ? std::string_view(*serial) : name);

    n.manufacturer = read_text(paths, path, "manufacturer");
    const auto product = read_text(paths, path, "product");
    n.friendly_name = joined(n.manufacturer, product);
    const bool root_hub = name.substr(0, 3) == "usb";
    const auto device_class = read_hex(paths, path, "bDeviceClass");
    // Hubs are settled first, which spares them the interface search. The product name is the last
    // resort and may itself be absent.
    if (device_class && *device_class == 0x09)
        n.description = root_hub ? "USB Root Hub" : "Generic USB Hub";
    else if (has_mass_storage_interface(paths, path))
        n.description = "USB Mass Storage Device";
    else
        n.description = product;
    n.class_name = "USB";
    n.driver = driver_name(paths, path);

    if (!root_hub) {
        // "2-1.4": the port is the number after the last '.' or '-'.
        const std::size_t sep = name.find_last_of(".-");
        // is_usb_device_name lets at most three digits through per part, so the port stays below
        // 1000. "2-1.4" has its last separator at 3 and gives port 4; "2-1" gives port 1.
        std::uint32_t port = 0;
        for (char c : name.substr(sep + 1)) port = port * 10 + static_cast<std::uint32_t>(c - '0');
        n.address = port;
    }
    return n;
}

device_node make_disk_node(const system_paths& paths, const block_device& disk) {
    device_node n;
    n.kind = device_node_kind::disk;
    n.sysfs_path = disk.sysfs_device;
    n.description = "Disk drive";
    n.class_name = "DiskDrive";
    // An unknown media flag leaves the policy absent. build may still overwrite it, once the walk
    // up the tree has shown whether the disk is on USB.
    if (disk.removable) n.removal_policy = *disk.removable ? 3u : 1u;
    const std::string& dev = disk.sysfs_device;
    const std::string name = id_segment(disk.name);

    switch (disk.kind) {
    // Missing vendor or model text leaves its field empty but keeps the ID's shape. The last
    // segment is the name of the sysfs folder, or the disk's own name when that path is empty.
    case block_kind::scsi_disk: {
        const auto vendor = read_text(paths, dev, "vendor");
        const auto model = read_text(paths, dev, "model");
        n.instance_id = "SCSI\\DISK&VEN_" + id_segment(vendor.value_or("")) + "&PROD_" +
                        id_segment(model.value_or("")) + "\\" +
                        (path_base_name(dev).empty() ? name : id_segment(path_base_name(dev)));
        n.friendly_name = joined(vendor, model);
        n.manufacturer = vendor;
        n.driver = driver_name(paths, dev);
        break;
    }
    case block_kind::nvme: {
        const auto model = read_text(paths, dev, "model");
        n.instance_id = "NVME\\DISK&PROD_" + id_segment(model.value_or("")) + "\\" + name;
        n.friendly_name = model;
        // The driver is bound to the PCI function, not to the controller's class device: from
        // ".../0000:01:00.0/nvme/nvme0" two steps up reach the folder with the `driver` link.
        n.driver = driver_name(paths, path_parent(path_parent(dev)));
        break;
    }
    case block_kind::mmc: {
        const auto card = read_text(paths, dev, "name");
        n.instance_id = "MMC\\DISK&PROD_" + id_segment(card.value_or("")) + "\\" + name;
        n.friendly_name = card;
        n.driver = driver_name(paths, dev);
        break;
    }
    case block_kind::virtio:
        n.instance_id = "VIRTIO\\DISK\\" + name;
        n.driver = driver_name(paths, dev);
        break;
    case block_kind::xen:
        n.instance_id = "XEN\\DISK\\" + name;
        n.driver = driver_name(paths, dev);
        break;
    // The virtual kinds have no hardware to ask, so the kernel name alone makes the ID and the
    // driver stays absent.
    case block_kind::md: n.instance_id = "ROOT\\MD\\" + name; break;
    case block_kind::device_mapper: n.instance_id = "ROOT\\DM\\" + name; break;
    case block_kind::loop: n.instance_id = "ROOT\\LOOP\\" + name; break;
    case block_kind::ram: n.instance_id = "ROOT\\RAM\\" + name; break;
    case block_kind::zram: n.instance_id = "ROOT\\ZRAM\\" + name; break;
    }
    return n;
}

// build skips the ancestor walk for these kinds, which leaves their parent at 0.
bool is_virtual(block_kind kind) {
    return kind == block_kind::md || kind == block_kind::device_mapper ||
           kind == block_kind::loop || kind == block_kind::ram || kind == block_kind::zram;
}

} // namespace

// Each step moves `pos` on, and the final comparison refuses trailing text. A domain may be longer
// than four digits ("10000:e1:00.0"); the function is one digit up to 7.
bool is_pci_address(std::string_view name) {
    std::size_t pos = 0;
    return take_run(name, pos, 4, 8, is_hex) && take_char(name, pos, ':') &&
           take_run(name, pos, 2, 2, is_hex) && take_char(name, pos, ':') &&
           take_run(name, pos, 2, 2, is_hex) && take_char(name, pos, '.') &&
           take_run(name, pos, 1, 1, [](char c) { return c >= '0' && c <= '7'; }) &&
           pos == name.size();
}

bool is_usb_device_name(std::string_view name) {
    std::size_t pos = 0;
    if (name.substr(0, 3) == "usb") {
        pos = 3;
        return take_run(name, pos, 1, 3, is_digit) && pos == name.size();
    }
    if (!take_run(name, pos, 1, 3, is_digit) || !take_char(name, pos, '-') ||
        !take_run(name, pos, 1, 3, is_digit))
        return false;
    // Each further ".port" is one more hub on the way. In "2-1.4:1.0" the loop meets ':' where it
    // needs '.', which is how interfaces are refused.
    while (pos < name.size()) {
        if (!take_char(name, pos, '.') || !take_run(name, pos, 1, 3, is_digit)) return false;
    }
    return true;
}

std::optional<std::string> device_node::text_property(device_property property) const {
    switch (property) {
    case device_property::friendly_name: return friendly_name;
    case device_property::description: return description;
    case device_property::manufacturer: return manufacturer;
    case device_property::driver: return driver;
    case device_property::location_info: return location_info;
    case device_property::class_name: return class_name;
    case device_property::removal_policy:
    case device_property::address: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> device_node::number_property(device_property property) const {
    switch (property) {
    case device_property::removal_policy: return removal_policy;
    case device_property::address: return address;
    default: return std::nullopt;
    }
}

// The number is the position plus one, and nodes are not removed, so all[number - 1] stays right.
// push_back may move the nodes: a pointer from find does not outlive a later add.
devinst device_node_table::add(device_node n) {
    n.number = static_cast<devinst>(all.size() + 1);
    all.push_back(std::move(n));
    return all.back().number;
}

// `child` climbs with the walk while `nearest` keeps the first node met, which is the result. A
// disk under 0000:00:14.0/usb2/2-1 added as node 1 gets 2-1 as node 2, usb2 as 3 and the PCI
// device as 4, each the parent of the one before.
devinst device_node_table::link_ancestors(const system_paths& paths, std::string_view sysfs_path,
                                          devinst child, bool* on_usb) {
    devinst nearest = 0;
    for (std::string_view p = sysfs_path;
         p.size() > devices_root.size() && p.substr(0, devices_root.size() + 1) == "/sys/devices/";
         p = path_parent(p)) {
        const std::string_view name = path_base_name(p);
        const bool pci = is_pci_address(name);
        const bool usb = !pci && is_usb_device_name(name);
        // Folders such as ata ports, hosts and targets are passed over with `child` unchanged, so
        // the next match is linked straight to the node below them.
        if (!pci && !usb) continue;
        // Set before the lookup, because a second disk behind a known USB device leaves the loop
        // there and must still be marked.
        if (on_usb && usb) *on_usb = true;
        const auto known = by_path.find(p);
        if (known != by_path.end()) {
            if (child) all[child - 1].parent = known->second;
            if (!nearest) nearest = known->second;
            break; // its own ancestors are linked already
        }
        const devinst num = add(pci ? make_pci_node(paths, p) : make_usb_node(paths, p));
        by_path.emplace(std::string(p), num);
        // The link is stored by number after add has run, since add may have moved the vector's
        // contents.
        if (child) all[child - 1].parent = num;
        if (!nearest) nearest = num;
        child = num;
        // The walk ends at the first PCI device, so bridges above it do not become nodes.
        if (pci) break;
    }
    return nearest;
}

device_node_table device_node_table::build(const system_paths& paths,
                                           const std::vector<block_device>& disks) {
    device_node_table t;
    for (const block_device& disk : disks) {
        const devinst disk_num = t.add(make_disk_node(paths, disk));
        // Virtual disks are recorded too, before the skip below, so that disk_node's index keeps
        // matching the list given to build.
        t.disk_nums.push_back(disk_num);
        if (is_virtual(disk.kind)) continue;
        bool on_usb = false;
        t.link_ancestors(paths, disk.sysfs_device, disk_num, &on_usb);
        // Any disk on USB can be pulled out whatever its media flag says.
        if (on_usb) t.all[disk_num - 1].removal_policy = 3;
    }
    return t;
}

// With no child, nothing is linked below the node found. The table may grow here after build,
// which ends the validity of pointers find has returned.
devinst device_node_table::ancestor_node(const system_paths& paths, std::string_view sysfs_path) {
    return link_ancestors(paths, sysfs_path, 0, nullptr);
}

devinst device_node_table::node_by_id(std::string_view instance_id) const {
    for (const device_node& n : all) {
        // Equal length is what lets the loop below index both texts with one counter. When two
        // nodes share an ID, the lower number wins.
        if (n.instance_id.size() != instance_id.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < instance_id.size() && same; ++i) {
            // std::tolower is undefined for negative values, hence the unsigned copies.
            const auto a = static_cast<unsigned char>(n.instance_id[i]);
            const auto b = static_cast<unsigned char>(instance_id[i]);
            same = std::tolower(a) == std::tolower(b);
        }
        if (same) return n.number;
    }
    return 0;
}

const device_node* device_node_table::find(devinst number) const {
    // 0 has to be refused first, as number - 1 would wrap.
    if (number == 0 || number > all.size()) return nullptr;
    return &all[number - 1];
}

devinst device_node_table::disk_node(std::size_t index) const {
    return index < disk_nums.size() ? disk_nums[index] : 0;
}

} // namespace qv
