/*
 * Turns what sysfs says about a block device into the byte images of storage query answers:
 * device, adapter, identifier, trim, seek penalty and geometry descriptors. Each builder starts
 * from a zero-filled string of the fixed header's size, appends any variable data, then writes the
 * fields at their struct offsets through the little-endian put helpers. Identity text and VPD
 * pages come from the device folder, queue limits from the block folder, and size, rotation and
 * removability from the block_device record. Facts that cannot be read either stay zero in the
 * answer or make the builder return nullopt, depending on the query. fit_answer then cuts a
 * finished image to the caller's buffer.
 */
#include "platform/linux/sysfs_descriptors.h"

#include <algorithm>
#include <vector>

#include "platform/ioctl_storage.h"
#include "platform/linux/device_nodes.h"
#include "platform/system_error.h"

namespace qv {

namespace {

// The put helpers overwrite bytes that must already exist: nothing here checks the range or grows
// the string, so size `b` before calling them.
void put8(std::string& b, std::size_t at, std::uint8_t v) { b[at] = static_cast<char>(v); }
void put16(std::string& b, std::size_t at, std::uint16_t v) {
    for (int i = 0; i < 2; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Least significant byte first whatever the host order: 0x12345678 is stored as 78 56 34 12.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Saturates instead of wrapping, so a value too large for a 32-bit field reads as the maximum and
// not as some small number.
std::uint32_t clamp32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu));
}

// The folder found by kernel name. The queue limits are read below it, not below sysfs_device, so
// it also works for a device whose sysfs_device is empty.
std::string block_dir(const block_device& dev) { return "/sys/block/" + dev.name; }

// A text attribute of the device folder, cut at its first NUL; nullopt when absent or empty.
std::optional<std::string> device_text(const system_paths& paths, const block_device& dev,
                                       std::string_view name) {
    if (dev.sysfs_device.empty())
        return std::nullopt;
    std::optional<std::string> v = paths.read_attribute(join_path(dev.sysfs_device, name));
    if (!v)
        return std::nullopt;
    // Without a NUL, find gives npos, the largest size_t, so min keeps the full length.
    v->resize(std::min(v->size(), v->find('\0')));
    if (v->empty())
        return std::nullopt;
    return v;
}

// True only for the prefix followed by nothing but digits, at least one: with "usb", "usb2"
// matches while "usb" and "usb2-port1" do not.
bool starts_with_number(std::string_view comp, std::string_view prefix) {
    if (comp.size() <= prefix.size() || comp.substr(0, prefix.size()) != prefix)
        return false;
    return std::all_of(comp.begin() + prefix.size(), comp.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Splits on '/' and drops empty parts, so leading or doubled slashes add nothing. The views point
// into `path`, whose storage must outlive the result.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        std::string_view comp = path.substr(0, slash);
        if (!comp.empty())
            out.push_back(comp);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// The unit serial number of VPD page 0x80: byte 1 the page code, bytes 2-3 the length (big
// endian), the serial from byte 4, cut at a NUL and at the end of the file.
std::optional<std::string> vpd_serial(const system_paths& paths, const block_device& dev) {
    if (dev.sysfs_device.empty())
        return std::nullopt;
    int error = 0;
    const std::optional<std::string> page =
        paths.read_bytes(join_path(dev.sysfs_device, "vpd_pg80"), error);
    // Four header bytes are required before the page code and length are read; this also keeps
    // substr(4) in range, since a start equal to the size is allowed and gives an empty string.
    if (!page || page->size() < 4 || static_cast<std::uint8_t>((*page)[1]) != 0x80)
        return std::nullopt;
    // Length bytes 00 14 give 20. A length running past the data is harmless, because substr stops
    // at the end of the page.
    const std::size_t length = (static_cast<std::uint8_t>((*page)[2]) << 8) |
                               static_cast<std::uint8_t>((*page)[3]);
    std::string serial = page->substr(4, length);
    serial.resize(std::min(serial.size(), serial.find('\0')));
    if (serial.empty())
        return std::nullopt;
    return serial;
}

// The serial number of the USB device a disk sits on (its iSerialNumber string), which is
// what the system reports for a bridge that has no unit serial page of its own.
std::optional<std::string> usb_device_serial(const system_paths& paths, const block_device& dev) {
    // Climbs from the device folder towards the root. The first USB device met decides the result:
    // if it has no serial the search ends there, so the serial of a hub further up is not reported
    // as the disk's.
    for (std::string_view p = dev.sysfs_device; p.size() > 1; p = path_parent(p)) {
        const std::string_view name = path_base_name(p);
        // The nearest USB device; a root hub ("usb2") is the host controller, not the device.
        if (!is_usb_device_name(name) || name.substr(0, 3) == "usb")
            continue;
        std::optional<std::string> serial = paths.read_attribute(join_path(p, "serial"));
        if (serial && !serial->empty())
            return serial;
        return std::nullopt;
    }
    return std::nullopt;
}

// A string that is present is never empty: every reader that fills these fields turns empty text
// into nullopt. append_string relies on nullopt alone to mean "no text".
struct device_strings {
    std::optional<std::string> vendor, product, revision, serial;
};

device_strings read_strings(const system_paths& paths, const block_device& dev) {
    device_strings s;
    switch (dev.kind) {
    case block_kind::nvme:
        s.product = device_text(paths, dev, "model");
        s.revision = device_text(paths, dev, "firmware_rev");
        s.serial = device_text(paths, dev, "serial");
        break;
    case block_kind::mmc:
        s.product = device_text(paths, dev, "name");
        s.revision = device_text(paths, dev, "fwrev");
        s.serial = device_text(paths, dev, "serial");
        break;
    default:
        s.vendor = device_text(paths, dev, "vendor");
        s.product = device_text(paths, dev, "model");
        s.revision = device_text(paths, dev, "rev");
        // Serial sources in order of preference, each tried only when the ones before gave
        // nothing: the unit serial page, the device folder, the block folder, and last the USB
        // device above the disk. Changing the order can change the serial reported for a disk that
        // has several.
        s.serial = vpd_serial(paths, dev);
        if (!s.serial)
            s.serial = device_text(paths, dev, "serial");
        if (!s.serial) {
            std::optional<std::string> v = paths.read_attribute(join_path(block_dir(dev), "serial"));
            // Text holding a NUL is rejected whole here, while device_text would keep the part
            // before it.
            if (v && !v->empty() && v->find('\0') == std::string::npos)
                s.serial = v;
        }
        if (!s.serial)
            s.serial = usb_device_serial(paths, dev);
        break;
    }
    return s;
}

// Appends `text` and its NUL; returns its offset, or 0 for no text.
std::uint32_t append_string(std::string& b, const std::optional<std::string>& text) {
    // Zero can stand for "no text" because the fixed header already occupies the start of the
    // buffer, so no real string has offset 0.
    if (!text)
        return 0;
    const std::uint32_t at = clamp32(b.size());
    b += *text;
    b += '\0';
    return at;
}

} // namespace

std::uint32_t sysfs_bus_type(const system_paths& paths, const block_device& dev) {
    switch (dev.kind) {
    case block_kind::nvme:
        return storage_bus::nvme;
    case block_kind::mmc: {
        const std::optional<std::string> type = device_text(paths, dev, "type");
        // An unreadable card type falls to mmc; only the exact text "SD" selects sd.
        return type && *type == "SD" ? storage_bus::sd : storage_bus::mmc;
    }
    case block_kind::scsi_disk:
        break;
    default:
        return storage_bus::virtual_bus;
    }
    // The bus is recognised from the folder names on the device's sysfs path. The tests run from
    // first to last and the first match wins, so a path with both a usbN and an ataN part is USB.
    // An empty path has no parts and ends as plain SCSI.
    const std::vector<std::string_view> comps = components(dev.sysfs_device);
    const auto any = [&](auto pred) { return std::any_of(comps.begin(), comps.end(), pred); };
    if (any([](std::string_view c) { return starts_with_number(c, "usb"); }))
        return storage_bus::usb;
    if (any([](std::string_view c) { return starts_with_number(c, "ata"); }))
        return storage_bus::sata;
    // Plain prefix tests, since these names go on with forms such as "port-0:0", which
    // starts_with_number would refuse for the colon.
    if (any([](std::string_view c) {
            return c.starts_with("end_device-") || c.starts_with("port-") ||
                   c.starts_with("expander-");
        }))
        return 10; // SAS
    if (any([](std::string_view c) { return starts_with_number(c, "virtio"); }))
        return storage_bus::virtual_bus;
    return storage_bus::scsi;
}

std::string build_storage_device_descriptor(const system_paths& paths, const block_device& dev) {
    // Strings are appended before the header is filled in, because their offsets and the total
    // size are known only afterwards. With vendor "ATA" the vendor offset is the header size and
    // the product offset is 4 more, counting the NUL.
    std::string b(sizeof(storage_device_descriptor), '\0');
    const device_strings s = read_strings(paths, dev);
    const std::uint32_t vendor = append_string(b, s.vendor);
    const std::uint32_t product = append_string(b, s.product);
    const std::uint32_t revision = append_string(b, s.revision);
    const std::uint32_t serial = append_string(b, s.serial);

    // The version field carries the size of the fixed struct, while the size field counts the
    // appended strings as well.
    put32(b, offsetof(storage_device_descriptor, version), sizeof(storage_device_descriptor));
    put32(b, offsetof(storage_device_descriptor, size), clamp32(b.size()));
    std::uint8_t device_type = 0; // direct access
    std::uint8_t queueing = 0;
    if (dev.kind == block_kind::scsi_disk && !dev.sysfs_device.empty()) {
        // A SCSI peripheral device type has five bits, so 0x20 and above is ignored and the type
        // stays direct access, as it does when the attribute cannot be read.
        if (const auto t = paths.read_number(join_path(dev.sysfs_device, "type")); t && *t < 0x20)
            device_type = static_cast<std::uint8_t>(*t);
        // A depth of 32 reports queueing, a depth of 1 does not.
        if (const auto q = paths.read_number(join_path(dev.sysfs_device, "queue_depth")))
            queueing = *q > 1 ? 1 : 0;
    } else if (dev.kind == block_kind::nvme) {
        queueing = 1;
    }
    put8(b, offsetof(storage_device_descriptor, device_type), device_type);
    put8(b, offsetof(storage_device_descriptor, removable_media), dev.removable.value_or(false));
    put8(b, offsetof(storage_device_descriptor, command_queueing), queueing);
    put32(b, offsetof(storage_device_descriptor, vendor_id_offset), vendor);
    put32(b, offsetof(storage_device_descriptor, product_id_offset), product);
    put32(b, offsetof(storage_device_descriptor, product_revision_offset), revision);
    put32(b, offsetof(storage_device_descriptor, serial_number_offset), serial);
    put32(b, offsetof(storage_device_descriptor, bus_type), sysfs_bus_type(paths, dev));
    put32(b, offsetof(storage_device_descriptor, raw_properties_length), 0);
    return b;
}

// Converts the designators of VPD page 0x83 into a list of padded identifier entries. A missing,
// short or mismatched page is no failure: the answer is then a bare header with a count of 0.
std::string build_device_id_descriptor(const system_paths& paths, const block_device& dev) {
    std::string b(storage_device_id_first_offset, '\0');
    std::uint32_t count = 0;
    std::optional<std::string> page;
    if (!dev.sysfs_device.empty()) {
        int error = 0;
        page = paths.read_bytes(join_path(dev.sysfs_device, "vpd_pg83"), error);
    }
    if (page && page->size() >= 4 && static_cast<std::uint8_t>((*page)[1]) == 0x83) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>((*page)[i]); };
        // The end is the smaller of the bytes really read and the length the page claims, so a
        // page cut short is not read past its data.
        const std::size_t end = std::min(page->size(), 4 + ((std::size_t{byte(2)} << 8) | byte(3)));
        std::size_t at = 4;
        // Designation descriptor: 0 protocol (high nibble) and code set (low nibble),
        // 1 PIV, association (bits 5-4) and designator type (bits 3-0), 3 length, 4 the bytes.
        while (at + 4 <= end && at + 4 + byte(at + 3) <= end) {
            const std::size_t len = byte(at + 3);
            const std::size_t entry = b.size();
            // Rounds the entry up to a multiple of 4 so the next one starts aligned: header and
            // bytes totalling 21 take 24. identifier_size keeps the unpadded length, and the
            // padding stays zero.
            const std::size_t next = (storage_identifier_header_size + len + 3) & ~std::size_t{3};
            b.resize(entry + next, '\0');
            // Masks drop the neighbouring fields: byte 0 of 0x61 gives code set 1, and byte 1 of
            // 0x93 gives type 3 and association 1, without the PIV bit.
            put32(b, entry + offsetof(storage_identifier, code_set), byte(at) & 0x0F);
            put32(b, entry + offsetof(storage_identifier, type), byte(at + 1) & 0x0F);
            put16(b, entry + offsetof(storage_identifier, identifier_size),
                  static_cast<std::uint16_t>(len));
            // Set on the last entry too, so a reader must stop by number_of_identifiers and not by
            // looking for a zero offset.
            put16(b, entry + offsetof(storage_identifier, next_offset),
                  static_cast<std::uint16_t>(next));
            put32(b, entry + offsetof(storage_identifier, association), (byte(at + 1) >> 4) & 0x3);
            b.replace(entry + storage_identifier_header_size, len, *page, at + 4, len);
            ++count;
            // Steps by the unpadded length, as the page's designators are packed; at least 4 bytes
            // are consumed each time, so the loop ends even with zero-length designators.
            at += 4 + len;
        }
    }
    put32(b, offsetof(storage_device_id_descriptor, version), sizeof(storage_device_id_descriptor));
    put32(b, offsetof(storage_device_id_descriptor, size), clamp32(b.size()));
    put32(b, offsetof(storage_device_id_descriptor, number_of_identifiers), count);
    return b;
}

std::string build_adapter_descriptor(const system_paths& paths, const block_device& dev) {
    std::string b(sizeof(storage_adapter_descriptor), '\0');
    const std::string queue = join_path(block_dir(dev), "queue");
    put32(b, offsetof(storage_adapter_descriptor, version), sizeof(storage_adapter_descriptor));
    put32(b, offsetof(storage_adapter_descriptor, size), sizeof(storage_adapter_descriptor));
    // Kilobytes to bytes, saturating: 1280 gives 1310720, while 4194304 would need 33 bits and
    // becomes 0xFFFFFFFF. The test comes before the multiplication. Limits that cannot be read
    // leave their field at 0.
    if (const auto kb = paths.read_number(join_path(queue, "max_hw_sectors_kb")))
        put32(b, offsetof(storage_adapter_descriptor, maximum_transfer_length),
              clamp32(*kb > 0xFFFFFFFFu / 1024 ? 0xFFFFFFFFu : *kb * 1024));
    if (const auto seg = paths.read_number(join_path(queue, "max_segments")))
        put32(b, offsetof(storage_adapter_descriptor, maximum_physical_pages), clamp32(*seg));
    if (const auto mask = paths.read_number(join_path(queue, "dma_alignment")))
        put32(b, offsetof(storage_adapter_descriptor, alignment_mask), clamp32(*mask));
    put8(b, offsetof(storage_adapter_descriptor, command_queueing),
         dev.kind == block_kind::nvme ? 1 : 0);
    // The bus type is a single byte in this struct but four in the device descriptor, hence put8
    // here and put32 there.
    put8(b, offsetof(storage_adapter_descriptor, bus_type),
         static_cast<std::uint8_t>(sysfs_bus_type(paths, dev)));
    return b;
}

std::optional<std::string> build_trim_descriptor(const system_paths& paths,
                                                 const block_device& dev) {
    // An unreadable limit means no answer at all, whereas a readable 0 is an answer saying that
    // trim is off.
    const auto max = paths.read_number(join_path(block_dir(dev), "queue/discard_max_bytes"));
    if (!max)
        return std::nullopt;
    std::string b(sizeof(device_trim_descriptor), '\0');
    put32(b, offsetof(device_trim_descriptor, version), sizeof(device_trim_descriptor));
    put32(b, offsetof(device_trim_descriptor, size), sizeof(device_trim_descriptor));
    put8(b, offsetof(device_trim_descriptor, trim_enabled), *max > 0 ? 1 : 0);
    return b;
}

std::optional<std::string> build_seek_penalty_descriptor(const block_device& dev) {
    // Unknown rotation gives no answer, so it is not mistaken for a disk without seek penalty.
    if (!dev.rotational)
        return std::nullopt;
    std::string b(sizeof(device_seek_penalty_descriptor), '\0');
    put32(b, offsetof(device_seek_penalty_descriptor, version),
          sizeof(device_seek_penalty_descriptor));
    put32(b, offsetof(device_seek_penalty_descriptor, size), sizeof(device_seek_penalty_descriptor));
    put8(b, offsetof(device_seek_penalty_descriptor, incurs_seek_penalty), *dev.rotational ? 1 : 0);
    return b;
}

std::optional<std::string> build_drive_geometry_ex(const block_device& dev) {
    // size_sectors counts 512-byte units whatever the logical block size. The upper bound keeps
    // the byte size within a signed 64-bit value and the multiplication below from overflowing.
    if (!dev.size_sectors || *dev.size_sectors == 0 ||
        *dev.size_sectors > std::uint64_t{0x7FFFFFFFFFFFFFFF} / 512)
        return std::nullopt;
    const std::uint64_t disk_size = *dev.size_sectors * 512;
    std::uint32_t bps = dev.logical_block_size.value_or(512);
    if (bps == 0)
        bps = 512;
    constexpr std::uint32_t heads = 255;
    constexpr std::uint32_t sectors = 63;
    // Whole cylinders only: 1953525168 sectors are 1000204886016 bytes, and dividing by 255 * 63 *
    // 512 = 8225280 gives 121601. The remainder is dropped here, but disk_size keeps the exact
    // byte count. A bps of 0 would divide by zero, hence the fallback above.
    const std::uint64_t cylinders = disk_size / (std::uint64_t{heads} * sectors * bps);

    // Holds the geometry and the disk size, with nothing after them. The disk_geometry offsets are
    // used unshifted, which relies on the geometry being at the start of disk_geometry_ex.
    std::string b(disk_geometry_ex_data_offset, '\0');
    put64(b, offsetof(disk_geometry, cylinders), cylinders);
    put32(b, offsetof(disk_geometry, media_type),
          dev.removable.value_or(false) ? media_type_removable : media_type_fixed);
    put32(b, offsetof(disk_geometry, tracks_per_cylinder), heads);
    put32(b, offsetof(disk_geometry, sectors_per_track), sectors);
    put32(b, offsetof(disk_geometry, bytes_per_sector), bps);
    put64(b, offsetof(disk_geometry_ex, disk_size), disk_size);
    return b;
}

// With a minimum of 8 and an answer of 60 bytes, a buffer of 4 fails, one of 8 gets the first 8
// bytes and one of 100 gets all 60. A cut answer still counts as success with error 0, and its
// size field, if inside the part returned, still tells the full length.
std::optional<std::string> fit_answer(const std::string& answer, std::size_t buffer_size,
                                      std::size_t minimum, std::uint32_t& error) {
    if (buffer_size < minimum) {
        error = win_error::insufficient_buffer;
        return std::nullopt;
    }
    error = 0;
    return answer.substr(0, std::min(buffer_size, answer.size()));
}

} // namespace qv
