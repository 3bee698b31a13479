/*
 * Builds, byte for byte, what simulated disks, controllers, volumes and USB hubs answer to device
 * controls, and copies it into a caller's buffer. The answer functions choose by control code,
 * write the object's data at fixed offsets through the layout class, and return a sim_answer
 * holding either an error or the bytes with the smallest buffer that may receive them.
 * sim_find_rule picks a misbehaviour rule and sim_apply_rule edits an answer already built, so it
 * has to run before sim_deliver. Only sim_deliver weighs an answer against the size of the buffer.
 * Nothing is kept between calls.
 */
#include "platform/sim/sim_storage_answers.h"

#include <algorithm>
#include <cstring>

#include "platform/ioctl_storage.h"
#include "platform/ioctl_volume.h"
#include "platform/system_error.h"

namespace qv {

namespace {

// Control codes of the disk, SCSI port and USB hub controls answered here (the Windows values).
constexpr std::uint32_t code_device_number = 0x002D1080;
constexpr std::uint32_t code_hotplug = 0x002D0C14;
constexpr std::uint32_t code_geometry_ex = 0x000700A0;
constexpr std::uint32_t code_layout_ex = 0x00070050;
constexpr std::uint32_t code_scsi_inquiry = 0x0004100C;
constexpr std::uint32_t code_scsi_address = 0x00041018;
constexpr std::uint32_t code_usb_node_information = 0x00220408;
constexpr std::uint32_t code_usb_connection_ex = 0x00220448;
constexpr std::uint32_t code_usb_hub_capabilities_ex = 0x00220450;
constexpr std::uint32_t code_usb_hub_information_ex = 0x00220454;
constexpr std::uint32_t code_usb_connection_ex_v2 = 0x0022045C;

// The layouts written below by offset are those of platform/ioctl_storage.h.
static_assert(code_device_number == IOCTL_STORAGE_GET_DEVICE_NUMBER);
static_assert(code_hotplug == IOCTL_STORAGE_GET_HOTPLUG_INFO);
static_assert(code_geometry_ex == IOCTL_DISK_GET_DRIVE_GEOMETRY_EX);
static_assert(code_layout_ex == IOCTL_DISK_GET_DRIVE_LAYOUT_EX);
static_assert(code_scsi_inquiry == IOCTL_SCSI_GET_INQUIRY_DATA);
static_assert(code_scsi_address == IOCTL_SCSI_GET_ADDRESS);
static_assert(code_usb_node_information == IOCTL_USB_GET_NODE_INFORMATION);
static_assert(code_usb_connection_ex == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX);
static_assert(code_usb_hub_capabilities_ex == IOCTL_USB_GET_HUB_CAPABILITIES_EX);
static_assert(code_usb_hub_information_ex == IOCTL_USB_GET_HUB_INFORMATION_EX);
static_assert(code_usb_connection_ex_v2 == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2);
// This constant comes from the header and serves as a case label in sim_disk_answer.
static_assert(sim_query_property_code == IOCTL_STORAGE_QUERY_PROPERTY);
// The builders use literal offsets instead of the structures, so these checks stop the build if a
// structure in the header moves a field.
static_assert(offsetof(storage_device_descriptor, bus_type) == 28);
static_assert(storage_device_raw_properties_offset == 36);
static_assert(storage_device_id_first_offset == 12 && storage_identifier_header_size == 16);
static_assert(offsetof(storage_adapter_descriptor, bus_major_version) == 26);
static_assert(offsetof(storage_adapter_descriptor, address_type) == 31);
static_assert(disk_geometry_ex_data_offset == 32);
// 48 and 144 are the start and the stride that drive_layout uses to place its entries.
static_assert(drive_layout_entries_offset == 48 && sizeof(partition_information_ex) == 144);
static_assert(offsetof(partition_information_ex, mbr) == 32);
static_assert(offsetof(partition_information_gpt, name) == 40); // 72 within the entry
static_assert(offsetof(drive_layout_information_ex, gpt) == 8);
static_assert(scsi_adapter_bus_data_offset == 4 && scsi_inquiry_data_header_size == 12);

// Storage property ids.
constexpr std::uint32_t prop_device = 0, prop_adapter = 1, prop_device_id = 2, prop_miniport = 5,
                        prop_seek_penalty = 7, prop_trim = 8;

// Little-endian writer that grows its buffer to whatever offset is written.
class layout {
public:
    // The starting size reserves a zeroed header. Fields a builder does not write therefore read
    // as zero, and data appended at size() lands behind the header.
    explicit layout(std::size_t size = 0) : b(size, 0) {}
    void u8(std::size_t at, std::uint8_t v) { put(at, &v, 1); }
    void u16(std::size_t at, std::uint16_t v) {
        const std::uint8_t x[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
        put(at, x, 2);
    }
    // Bytes are split off by shifting, lowest first, so the order does not depend on the host.
    void u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(at + i, static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(at + i, static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // The order of the sixteen bytes is the one guid::bytes produces; nothing is swapped here.
    void id(std::size_t at, const guid& g) {
        std::uint8_t x[16];
        g.bytes(x);
        put(at, x, 16);
    }
    void bytes(std::size_t at, std::span<const std::uint8_t> x) { put(at, x.data(), x.size()); }
    // No terminator is written. Callers either store a length beside the text or write into space
    // that is already zeroed.
    void text16(std::size_t at, std::u16string_view s) {
        for (std::size_t i = 0; i < s.size(); ++i) u16(at + 2 * i, static_cast<std::uint16_t>(s[i]));
    }
    std::size_t size() const { return b.size(); }
    // Unlike the write methods this can also shrink the buffer. The builders use it to pad an
    // entry to its full size, with zeros in the new bytes.
    void resize(std::size_t n) { b.resize(n, 0); }
    // Moves the buffer out, so a builder has to read size() before this call or ask the returned
    // vector afterwards.
    std::vector<std::uint8_t> take() { return std::move(b); }

private:
    // Grows the buffer to cover the write and never shrinks it; a gap before the write is filled
    // with zeros. The copy is skipped for zero bytes because an empty span may carry a null
    // pointer.
    void put(std::size_t at, const void* p, std::size_t n) {
        if (b.size() < at + n) b.resize(at + n, 0);
        if (n != 0) std::memcpy(b.data() + at, p, n);
    }
    std::vector<std::uint8_t> b;
};

// Reads four little-endian bytes, highest first: 01 02 00 00 gives 0x201. There is no bounds
// check, so callers have to make sure that at + 4 bytes are present.
std::uint32_t read_u32(std::span<const std::uint8_t> in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | in[at + static_cast<std::size_t>(i)];
    return v;
}

// sim_deliver looks at the error before anything else, so an answer made here copies no bytes and
// reports a count of 0.
sim_answer fail(std::uint32_t error) {
    sim_answer a;
    a.error = error;
    return a;
}

// An answer of fixed size: a smaller buffer gets nothing.
sim_answer fixed(layout&& l) {
    sim_answer a;
    // Taken before take() empties the writer. With min_size equal to the whole length, sim_deliver
    // refuses a shorter buffer instead of cutting the answer.
    a.min_size = static_cast<std::uint32_t>(l.size());
    a.bytes = l.take();
    return a;
}

// A descriptor of IOCTL_STORAGE_QUERY_PROPERTY: cut to the buffer, which must hold at least
// the version and size words.
sim_answer descriptor(layout&& l) {
    sim_answer a;
    // Eight bytes hold the version and size words, so a caller can ask with a small buffer, read
    // the full size at offset 4 and ask again. The 32-byte adapter descriptor, for example, gives
    // an 8-byte buffer the words 32 and 32.
    a.min_size = 8;
    a.bytes = l.take();
    return a;
}

// Rounds up to a multiple of to, which must not be zero: align(21, 4) is 24, and align(24, 4)
// stays 24.
std::size_t align(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// STORAGE_DEVICE_DESCRIPTOR: 0 version, 4 size, 8 device type, 9 modifier, 10 removable,
// 11 command queueing, 12/16/20/24 vendor/product/revision/serial offsets, 28 bus type,
// 32 raw properties length, 36 raw properties; the NUL-terminated strings follow them.
sim_answer device_descriptor(const sim_descriptor& d) {
    layout l(36);
    l.u8(8, d.device_type);
    l.u8(9, d.device_type_modifier);
    l.u8(10, d.removable ? 1 : 0);
    l.u8(11, d.command_queueing ? 1 : 0);
    l.u32(28, d.bus_type);
    l.u32(32, static_cast<std::uint32_t>(d.raw_properties.size()));
    // Has to come before the strings, because each string is appended at the current end of the
    // buffer.
    l.bytes(36, d.raw_properties);
    const std::pair<std::size_t, const std::optional<std::string>*> texts[] = {
        {12, &d.vendor}, {16, &d.product}, {20, &d.revision}, {24, &d.serial}};
    for (const auto& [at, text] : texts) {
        // An absent string leaves its offset at 0. A string that is present but empty still gets a
        // real offset, pointing at its NUL.
        if (!*text) continue;
        // Each string starts where the last one ended. Without raw properties, vendor "ACME" sits
        // at 36 with its NUL at 40, and the product that follows starts at 41.
        const std::size_t offset = l.size();
        l.u32(at, static_cast<std::uint32_t>(offset));
        l.bytes(offset, std::span(reinterpret_cast<const std::uint8_t*>((*text)->data()),
                                  (*text)->size()));
        l.u8(offset + (*text)->size(), 0);
    }
    l.u32(0, 40); // the structure's declared size
    // Written last, since the raw properties and strings decide the final length.
    l.u32(4, static_cast<std::uint32_t>(l.size()));
    return descriptor(std::move(l));
}

// STORAGE_DEVICE_ID_DESCRIPTOR: 0 version, 4 size, 8 number of identifiers, 12 the first
// STORAGE_IDENTIFIER (0 code set, 4 type, 8 identifier size u16, 10 next offset u16,
// 12 association, 16 bytes), each next one at its next offset (4-byte aligned).
sim_answer device_id_descriptor(const std::vector<sim_identifier>& ids) {
    layout l(12);
    // This count is what ends the list: the last identifier also carries a non-zero next offset,
    // so that offset cannot mark the end.
    l.u32(8, static_cast<std::uint32_t>(ids.size()));
    std::size_t at = 12;
    for (const auto& id : ids) {
        // The header's 16 bytes count towards the step. An identifier of 5 bytes takes 21, rounded
        // up to 24, so the one after the first starts at 12 + 24 = 36.
        const std::size_t next = align(16 + id.bytes.size(), 4);
        l.u32(at, id.code_set);
        l.u32(at + 4, id.type);
        l.u16(at + 8, static_cast<std::uint16_t>(id.bytes.size()));
        l.u16(at + 10, static_cast<std::uint16_t>(std::min<std::size_t>(next, 0xFFFF)));
        l.u32(at + 12, id.association);
        l.bytes(at + 16, id.bytes);
        at += next;
        // bytes() stops at the identifier's last byte. This adds the padding up to the next start,
        // so that the size word covers it for the last identifier too.
        l.resize(at);
    }
    l.u32(0, 16);
    l.u32(4, static_cast<std::uint32_t>(l.size()));
    return descriptor(std::move(l));
}

// STORAGE_ADAPTER_DESCRIPTOR, 32 bytes: 8 max transfer, 12 max physical pages, 16 alignment
// mask, 20 uses PIO, 21 scans down, 22 command queueing, 23 accelerated transfer, 24 bus type,
// 26 bus major u16, 28 bus minor u16, 30 SRB type, 31 address type.
sim_answer adapter_descriptor(const sim_adapter& a) {
    layout l(32);
    l.u32(0, 32);
    l.u32(4, 32);
    l.u32(8, a.max_transfer);
    l.u32(12, a.max_physical_pages);
    l.u32(16, a.alignment_mask);
    l.u8(20, a.uses_pio);
    l.u8(21, a.scans_down);
    l.u8(22, a.command_queueing);
    l.u8(23, a.accelerated_transfer);
    l.u8(24, a.bus_type);
    // Byte 25 is skipped and stays zero, because the 16-bit version fields start at the even
    // offset 26.
    l.u16(26, a.bus_major);
    l.u16(28, a.bus_minor);
    l.u8(30, a.srb_type);
    l.u8(31, a.address_type);
    return descriptor(std::move(l));
}

// DEVICE_TRIM_DESCRIPTOR and DEVICE_SEEK_PENALTY_DESCRIPTOR, 12 bytes: the flag at 8.
sim_answer flag_descriptor(bool flag) {
    layout l(12);
    l.u32(0, 12);
    l.u32(4, 12);
    l.u8(8, flag ? 1 : 0);
    return descriptor(std::move(l));
}

// STORAGE_MINIPORT_DESCRIPTOR, 16 bytes: 8 port driver, 12 LUN reset, 13 target reset,
// 14 I/O time-out u16.
sim_answer miniport_descriptor(const sim_miniport& m) {
    layout l(16);
    l.u32(0, 16);
    l.u32(4, 16);
    l.u32(8, m.port_driver);
    l.u8(12, m.lun_reset);
    l.u8(13, m.target_reset);
    l.u16(14, m.io_timeout);
    return descriptor(std::move(l));
}

// STORAGE_PROPERTY_QUERY: 0 property id, 4 query type (0 standard, 1 exists), 8 parameters.
sim_answer query_property(const sim_disk& disk, std::span<const std::uint8_t> in) {
    // Both the property id and the query type are read below, which takes eight bytes; the
    // parameters after them are not used.
    if (in.size() < 8) return fail(win_error::invalid_parameter);
    const std::uint32_t property = read_u32(in, 0), type = read_u32(in, 4);
    // Stays empty when the machine has no data for the property. A seek_penalty or trim that is
    // present but false still counts as data and is answered with flag 0.
    std::optional<sim_answer> a;
    switch (property) {
    case prop_device:
        if (disk.descriptor) a = device_descriptor(*disk.descriptor);
        break;
    case prop_adapter:
        if (disk.adapter) a = adapter_descriptor(*disk.adapter);
        break;
    case prop_device_id:
        if (disk.identifiers) a = device_id_descriptor(*disk.identifiers);
        break;
    case prop_miniport:
        if (disk.miniport) a = miniport_descriptor(*disk.miniport);
        break;
    case prop_seek_penalty:
        if (disk.seek_penalty) a = flag_descriptor(*disk.seek_penalty);
        break;
    case prop_trim:
        if (disk.trim) a = flag_descriptor(*disk.trim);
        break;
    default:
        break;
    }
    // Tested before the query type, so a property without data gives invalid_function for every
    // type, including the existence query. An unknown type gives invalid_parameter only when the
    // property is there.
    if (!a) return fail(win_error::invalid_function);
    if (type == 1) return sim_answer{}; // the property exists: success, no bytes
    if (type != 0) return fail(win_error::invalid_parameter);
    return *a;
}

// DISK_GEOMETRY_EX: 0 cylinders u64, 8 media type, 12 tracks per cylinder, 16 sectors per
// track, 20 bytes per sector, 24 disk size u64, 32 data: DISK_PARTITION_INFO (0 size 24,
// 4 style, 8 MBR signature or GPT disk id) then DISK_DETECTION_INFO (0 size, 4 type none).
sim_answer geometry(const sim_disk& disk) {
    // The caller has to check that geometry is present; sim_disk_answer does so before calling.
    const sim_geometry& g = *disk.geometry;
    layout l(32);
    l.u64(0, g.cylinders);
    l.u32(8, g.media_type);
    l.u32(12, g.tracks_per_cylinder);
    l.u32(16, g.sectors_per_track);
    l.u32(20, g.bytes_per_sector);
    l.u64(24, g.disk_size);
    if (g.data) {
        // Bytes given by the machine replace the whole block after the first 32, so neither the
        // partition nor the detection part is built. An empty vector leaves an answer of exactly
        // 32 bytes.
        l.bytes(32, *g.data);
    } else {
        // A disk without a layout is reported as style 2, which is raw in sim_partition_style.
        const std::uint32_t style =
            disk.layout ? static_cast<std::uint32_t>(disk.layout->style) : 2;
        // The partition part covers 32 to 55, its 24 bytes, so the detection part begins at 56.
        // For a raw disk nothing is written from 40 to 55, and those bytes stay zero.
        l.u32(32, 24);
        l.u32(36, style);
        if (disk.layout && disk.layout->style == sim_partition_style::mbr)
            l.u32(40, disk.layout->signature);
        else if (disk.layout && disk.layout->style == sim_partition_style::gpt)
            l.id(40, disk.layout->disk_id);
        // The detection part is 8 bytes long, which makes the built answer 64 bytes in all.
        l.u32(56, 8);
        l.u32(60, 0);
    }
    sim_answer a;
    // Only the fixed geometry has to fit; what follows is cut to the buffer. A 40-byte buffer also
    // gets the size and style words of the partition part.
    a.min_size = 32;
    a.bytes = l.take();
    return a;
}

// DRIVE_LAYOUT_INFORMATION_EX: 0 style, 4 count, 8 MBR (signature, checksum) or GPT (disk id,
// 24 starting usable offset, 32 usable length, 40 max partition count), 48 the entries of
// 144 bytes: 0 style, 8 offset, 16 length, 24 number, 28 rewrite, 29 service partition,
// 32 MBR (type, 33 boot, 34 recognised, 36 hidden sectors, 40 partition id) or GPT (type,
// 48 id, 64 attributes, 72 name of 36 UTF-16 units).
sim_answer drive_layout(const sim_layout& lay) {
    layout l(48);
    l.u32(0, static_cast<std::uint32_t>(lay.style));
    l.u32(4, static_cast<std::uint32_t>(lay.partitions.size()));
    // The bytes from 8 to 47 depend on the style. A raw layout leaves them zero, and an MBR layout
    // leaves the checksum at 12 zero.
    if (lay.style == sim_partition_style::mbr) {
        l.u32(8, lay.signature);
    } else if (lay.style == sim_partition_style::gpt) {
        l.id(8, lay.disk_id);
        l.u64(24, lay.starting_usable_offset);
        l.u64(32, lay.usable_length);
        l.u32(40, lay.max_partition_count);
    }
    for (std::size_t i = 0; i < lay.partitions.size(); ++i) {
        const sim_partition& p = lay.partitions[i];
        // The third entry, with i = 2, starts at 48 + 288 = 336.
        const std::size_t at = 48 + 144 * i;
        // Makes the entry its full 144 bytes first. The MBR fields end at 40 and a GPT name may be
        // short, so without this the last entry would come out too small.
        l.resize(at + 144);
        l.u32(at, static_cast<std::uint32_t>(lay.style));
        l.u64(at + 8, p.offset);
        l.u64(at + 16, p.length);
        l.u32(at + 24, p.number);
        if (lay.style == sim_partition_style::gpt) {
            l.id(at + 32, p.gpt_type);
            l.id(at + 48, p.gpt_id);
            l.u64(at + 64, p.gpt_attributes);
            // 36 units take 72 bytes and end exactly at 144. Anything longer would run past the
            // entry, so it is cut; a name of 36 units fills the field and has no terminator.
            l.text16(at + 72, std::u16string_view(p.gpt_name).substr(0, 36));
        } else if (lay.style == sim_partition_style::mbr) {
            l.u8(at + 32, p.mbr_type);
            l.u8(at + 33, p.boot);
            l.u8(at + 34, p.recognized);
            l.u32(at + 36, p.hidden_sectors);
        }
    }
    sim_answer a;
    a.bytes = l.take();
    a.min_size = static_cast<std::uint32_t>(a.bytes.size()); // all entries or nothing
    return a;
}

// SCSI_ADDRESS, 8 bytes: 0 length, 4 port, 5 path, 6 target, 7 LUN.
sim_answer address_answer(const sim_scsi_address& s) {
    layout l(8);
    l.u32(0, 8);
    l.u8(4, s.port);
    l.u8(5, s.path);
    l.u8(6, s.target);
    l.u8(7, s.lun);
    return fixed(std::move(l));
}

// SCSI_ADAPTER_BUS_INFO: 0 number of buses, 4 one SCSI_BUS_DATA of 8 bytes per bus (0 units,
// 1 initiator, 4 offset of its first SCSI_INQUIRY_DATA); each SCSI_INQUIRY_DATA: 0 path,
// 1 target, 2 LUN, 3 claimed, 4 inquiry length, 8 offset of the next (0 ends), 12 the bytes.
// Offsets count from the start of the answer.
sim_answer inquiry_data(const std::vector<sim_inquiry_bus>& buses) {
    // Space for the whole bus table is set aside first, so the unit entries are appended after it
    // and never overlap it.
    layout l(4 + 8 * buses.size());
    l.u8(0, static_cast<std::uint8_t>(std::min<std::size_t>(buses.size(), 255)));
    for (std::size_t b = 0; b < buses.size() && b < 255; ++b) {
        const auto& bus = buses[b];
        const std::size_t at = 4 + 8 * b;
        l.u8(at, static_cast<std::uint8_t>(std::min<std::size_t>(bus.units.size(), 255)));
        l.u8(at + 1, bus.initiator);
        // Points at the field that must receive the next entry's offset: first the bus's own, then
        // the previous unit's. A bus without units keeps offset 0.
        std::size_t link = at + 4; // where the offset of the next entry goes
        for (const auto& u : bus.units) {
            // Entries start on 4-byte boundaries. With one bus and 5 bytes of inquiry data, the
            // first entry runs from 12 to 29 and the second starts at 32.
            const std::size_t entry = align(l.size(), 4);
            // Reserves the whole 12-byte header. With no inquiry data the writes below would stop
            // at entry + 8 and the next-offset field would be lost.
            l.resize(entry + 12);
            l.u32(link, static_cast<std::uint32_t>(entry));
            l.u8(entry, u.path);
            l.u8(entry + 1, u.target);
            l.u8(entry + 2, u.lun);
            l.u8(entry + 3, u.claimed);
            l.u32(entry + 4, static_cast<std::uint32_t>(u.data.size()));
            l.bytes(entry + 12, u.data);
            // The next unit fills this field in. For the bus's last unit nothing does, and the
            // zero left there ends the chain.
            link = entry + 8;
        }
    }
    sim_answer a;
    a.bytes = l.take();
    // The whole answer has to fit, so a reader never follows an offset that leads past a cut.
    a.min_size = static_cast<std::uint32_t>(a.bytes.size());
    return a;
}

// STORAGE_HOTPLUG_INFO, 8 bytes: 0 size, 4 media removable, 5 media hot-plug, 6 device
// hot-plug, 7 write cache enable override.
sim_answer hotplug(const sim_hotplug& h) {
    layout l(8);
    l.u32(0, 8);
    l.u8(4, h.media_removable);
    l.u8(5, h.media_hotplug);
    l.u8(6, h.device_hotplug);
    l.u8(7, h.write_cache_override);
    return fixed(std::move(l));
}

// A length-first answer (MOUNTDEV_NAME and kin): a buffer that holds the header but not the
// whole answer gets the header with the full length and ERROR_MORE_DATA.
sim_answer count_first(layout&& l, std::uint32_t header) {
    sim_answer a;
    a.bytes = l.take();
    // Below this size sim_deliver gives insufficient_buffer and copies nothing. From here up to
    // the full length it copies what fits and returns more_data.
    a.min_size = header;
    a.short_error = win_error::more_data;
    return a;
}

// Writes only the first 7 bytes of the descriptor. Callers size the layout for all 71 beforehand,
// so the rest stays zero. The 16-bit field sits at the odd offset 3 because the structure is
// packed.
void write_hub_descriptor(layout& l, std::size_t at, const sim_usb_descriptor& d) {
    l.u8(at, d.length);
    l.u8(at + 1, d.type);
    l.u8(at + 2, d.ports);
    l.u16(at + 3, d.characteristics);
    l.u8(at + 5, d.power_on_to_good);
    l.u8(at + 6, d.control_current);
}

// Returns the first entry with this number, so a later duplicate is ignored. Null means that the
// port is not listed, which callers answer with zeros rather than an error. The pointer refers
// into hub.ports.
const sim_usb_port* find_port(const sim_usb_hub& hub, std::uint32_t port) {
    for (const auto& p : hub.ports)
        if (p.port == port) return &p;
    return nullptr;
}

} // namespace

// An empty result means the code is not one handled here and leaves the decision to the caller.
// invalid_function means the control is known but this disk has no data for it.
std::optional<sim_answer> sim_disk_answer(const sim_disk& disk, std::uint32_t code,
                                          std::span<const std::uint8_t> in) {
    switch (code) {
    case sim_query_property_code:
        return query_property(disk, in);
    case code_device_number: {
        // STORAGE_DEVICE_NUMBER, 12 bytes: device type, device number, partition number.
        layout l(12);
        l.u32(0, disk.device_type);
        l.u32(4, disk.number);
        l.u32(8, disk.partition_number);
        return fixed(std::move(l));
    }
    case code_geometry_ex:
        if (!disk.geometry) return fail(win_error::invalid_function);
        return geometry(disk);
    case code_layout_ex:
        if (!disk.layout) return fail(win_error::invalid_function);
        return drive_layout(*disk.layout);
    case IOCTL_DISK_GET_LENGTH_INFO: {
        std::optional<std::uint64_t> length = disk.length;
        // A length given on its own wins; otherwise the geometry's disk size stands in. The
        // control fails only when both are absent.
        if (!length && disk.geometry) length = disk.geometry->disk_size;
        if (!length) return fail(win_error::invalid_function);
        layout l(8);
        l.u64(0, *length);
        return fixed(std::move(l));
    }
    case code_scsi_address:
        if (!disk.scsi_address) return fail(win_error::invalid_function);
        return address_answer(*disk.scsi_address);
    case code_scsi_inquiry:
        if (!disk.inquiry_data) return fail(win_error::invalid_function);
        return inquiry_data(*disk.inquiry_data);
    case code_hotplug:
        if (!disk.hotplug) return fail(win_error::invalid_function);
        return hotplug(*disk.hotplug);
    default:
        return std::nullopt;
    }
}

// Knows just the SCSI address and inquiry controls and ignores the input. As with disks, an empty
// result marks a code that is not handled here.
std::optional<sim_answer> sim_controller_answer(const sim_controller& controller,
                                                std::uint32_t code,
                                                std::span<const std::uint8_t>) {
    if (code == code_scsi_address) {
        if (!controller.scsi_address) return fail(win_error::invalid_function);
        return address_answer(*controller.scsi_address);
    }
    if (code == code_scsi_inquiry) {
        if (!controller.inquiry_data) return fail(win_error::invalid_function);
        return inquiry_data(*controller.inquiry_data);
    }
    return std::nullopt;
}

// Unlike the disk and controller functions this one has no empty result: an unknown code gets
// invalid_function, the same error as missing data.
sim_answer sim_volume_answer(const sim_volume& v, std::uint32_t code,
                             std::span<const std::uint8_t>) {
    switch (code) {
    case IOCTL_DISK_GET_LENGTH_INFO: {
        if (!v.length) return fail(win_error::invalid_function);
        layout l(sizeof(get_length_information));
        l.u64(offsetof(get_length_information, length), *v.length);
        return fixed(std::move(l));
    }
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        if (!v.extents) return fail(win_error::invalid_function);
        // The structure already has room for one extent, so a volume with an empty extent list
        // still answers with a complete structure and a count of 0.
        layout l(sizeof(volume_disk_extents));
        l.u32(offsetof(volume_disk_extents, number_of_disk_extents),
              static_cast<std::uint32_t>(v.extents->size()));
        for (std::size_t i = 0; i < v.extents->size(); ++i) {
            const std::size_t at = volume_disk_extents_header_size + sizeof(disk_extent) * i;
            l.u32(at + offsetof(disk_extent, disk_number), (*v.extents)[i].disk);
            l.u64(at + offsetof(disk_extent, starting_offset), (*v.extents)[i].offset);
            // The length is the last field of an extent, so this write grows the buffer to the
            // extent's end and no separate resize is needed.
            l.u64(at + offsetof(disk_extent, extent_length), (*v.extents)[i].length);
        }
        // The minimum is the structure with one extent. On a volume with two, a buffer of that
        // size gets the count 2, the first extent and more_data, and the caller can work out the
        // size to ask for.
        return count_first(std::move(l), sizeof(volume_disk_extents));
    }
    case FSCTL_GET_NTFS_VOLUME_DATA: {
        if (!v.ntfs) return fail(win_error::invalid_function);
        const sim_ntfs& n = *v.ntfs;
        using d = ntfs_volume_data_buffer;
        layout l(sizeof(d));
        l.u64(offsetof(d, volume_serial_number), n.serial);
        l.u64(offsetof(d, number_sectors), n.sectors);
        l.u64(offsetof(d, total_clusters), n.total_clusters);
        l.u64(offsetof(d, free_clusters), n.free_clusters);
        l.u64(offsetof(d, total_reserved), n.total_reserved);
        l.u32(offsetof(d, bytes_per_sector), n.bytes_per_sector);
        l.u32(offsetof(d, bytes_per_cluster), n.bytes_per_cluster);
        l.u32(offsetof(d, bytes_per_file_record_segment), n.bytes_per_record);
        l.u32(offsetof(d, clusters_per_file_record_segment), n.clusters_per_record);
        l.u64(offsetof(d, mft_valid_data_length), n.mft_valid_length);
        l.u64(offsetof(d, mft_start_lcn), n.mft_start);
        l.u64(offsetof(d, mft2_start_lcn), n.mft2_start);
        l.u64(offsetof(d, mft_zone_start), n.mft_zone_start);
        l.u64(offsetof(d, mft_zone_end), n.mft_zone_end);
        // The major version alone decides whether the extended block is added; a minor version
        // without it is ignored, and a missing minor is written as 0.
        if (n.major) {
            using x = ntfs_extended_volume_data;
            const std::size_t at = ntfs_extended_volume_data_offset;
            // Sized before the writes, so fields of the extended block that are not set below are
            // present and zero.
            l.resize(at + sizeof(x));
            l.u32(at + offsetof(x, byte_count), sizeof(x));
            l.u16(at + offsetof(x, major_version), *n.major);
            l.u16(at + offsetof(x, minor_version), n.minor.value_or(0));
            l.u32(at + offsetof(x, bytes_per_physical_sector), n.bytes_per_sector);
        }
        sim_answer a;
        a.min_size = sizeof(d); // the extended block only when the buffer holds it
        a.bytes = l.take();
        return a;
    }
    case IOCTL_MOUNTDEV_QUERY_DEVICE_NAME: {
        if (!v.device_name) return fail(win_error::invalid_function);
        // Starts with the length field alone; the name then grows the buffer to the exact answer
        // size.
        layout l(offsetof(mountdev_name, name));
        // The length counts bytes, not UTF-16 units. "\Device\HarddiskVolume1" has 23 units, so 46
        // is stored and the answer is 48 bytes long.
        l.u16(offsetof(mountdev_name, name_length),
              static_cast<std::uint16_t>(2 * v.device_name->size()));
        l.text16(offsetof(mountdev_name, name), *v.device_name);
        return count_first(std::move(l), sizeof(mountdev_name));
    }
    case IOCTL_MOUNTDEV_QUERY_UNIQUE_ID: {
        if (!v.unique_id) return fail(win_error::invalid_function);
        layout l(offsetof(mountdev_unique_id, unique_id));
        // The identifier is raw bytes, so its length is not doubled as it is for the names.
        l.u16(offsetof(mountdev_unique_id, unique_id_length),
              static_cast<std::uint16_t>(v.unique_id->size()));
        l.bytes(offsetof(mountdev_unique_id, unique_id), *v.unique_id);
        return count_first(std::move(l), sizeof(mountdev_unique_id));
    }
    case IOCTL_MOUNTDEV_QUERY_STABLE_GUID: {
        if (!v.stable_guid) return fail(win_error::invalid_function);
        layout l(sizeof(mountdev_stable_guid));
        l.id(0, *v.stable_guid);
        return fixed(std::move(l));
    }
    case IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME: {
        if (!v.suggested_link) return fail(win_error::invalid_function);
        using s = mountdev_suggested_link_name;
        layout l(offsetof(s, name));
        l.u8(offsetof(s, use_only_if_there_are_no_other_links), v.suggested_link_only_if_none);
        // Again in bytes, two for each UTF-16 unit, and without a terminator.
        l.u16(offsetof(s, name_length), static_cast<std::uint16_t>(2 * v.suggested_link->size()));
        l.text16(offsetof(s, name), *v.suggested_link);
        return count_first(std::move(l), sizeof(s));
    }
    default:
        return fail(win_error::invalid_function);
    }
}

// version_index decides which controls exist: a version that is too low gets invalid_function
// before the request is even looked at, so a malformed request then gives the same error.
sim_answer sim_hub_answer(const sim_usb_hub& hub, std::uint32_t version_index,
                          std::uint32_t code, std::span<const std::uint8_t> in) {
    switch (code) {
    case code_usb_node_information: {
        // USB_NODE_INFORMATION (packed), 76 bytes: 0 node type, 4 hub descriptor (71 bytes),
        // 75 hub is bus powered.
        layout l(76);
        l.u32(0, hub.node_type);
        write_hub_descriptor(l, 4, hub.descriptor);
        l.u8(75, hub.bus_powered);
        return fixed(std::move(l));
    }
    case code_usb_hub_information_ex: {
        // USB_HUB_INFORMATION_EX (packed), 77 bytes: 0 hub type, 4 highest port u16,
        // 6 the hub descriptor.
        if (version_index <= 8) return fail(win_error::invalid_function);
        layout l(77);
        l.u32(0, hub.hub_type);
        l.u16(4, hub.highest_port);
        write_hub_descriptor(l, 6, hub.descriptor);
        return fixed(std::move(l));
    }
    case code_usb_hub_capabilities_ex: {
        // This control is available from index 7, so indexes 7 and 8 have it but not the extended
        // hub information.
        if (version_index < 7) return fail(win_error::invalid_function);
        layout l(4);
        l.u32(0, hub.capabilities);
        return fixed(std::move(l));
    }
    case code_usb_connection_ex: {
        // USB_NODE_CONNECTION_INFORMATION_EX (packed), 365 bytes: 0 connection index,
        // 4 device descriptor (18 bytes), 22 configuration, 23 speed, 24 is hub, 25 address
        // u16, 27 open pipes, 31 connection status, 35 thirty pipe entries of 11 bytes.
        if (in.size() < 4) return fail(win_error::invalid_parameter);
        const std::uint32_t index = read_u32(in, 0);
        // Ports count from 1 up to highest_port, whatever the ports list holds. With highest_port
        // 4, both 0 and 5 are refused.
        if (index == 0 || index > hub.highest_port) return fail(win_error::invalid_parameter);
        // 35 bytes of fixed fields plus thirty pipe entries of 11 bytes make 365.
        layout l(365);
        l.u32(0, index);
        // A valid port that is not listed still succeeds: only its index is set, and the zero
        // connection status says that no device is connected.
        if (const sim_usb_port* p = find_port(hub, index)) {
            // The device descriptor's own length, 18, and its type, 1, are fixed by the USB
            // standard and so are not read from the machine.
            l.u8(4, 18);
            l.u8(5, 1);
            l.u16(6, p->bcd_usb);
            l.u8(8, p->device_class);
            l.u8(9, p->device_subclass);
            l.u8(10, p->device_protocol);
            l.u8(11, p->max_packet0);
            l.u16(12, p->vendor);
            l.u16(14, p->product);
            l.u16(16, p->bcd_device);
            l.u8(18, p->manufacturer_index);
            l.u8(19, p->product_index);
            l.u8(20, p->serial_index);
            l.u8(21, p->configurations);
            l.u8(22, p->configuration);
            l.u8(23, p->speed);
            l.u8(24, p->is_hub);
            l.u16(25, p->address);
            // The table has room for thirty pipes, so the count is held to 30. The pipe entries
            // themselves are left zero.
            l.u32(27, std::min<std::uint32_t>(p->open_pipes, 30));
            l.u32(31, p->status);
        }
        sim_answer a;
        a.bytes = l.take();
        a.min_size = 35; // the pipe list is cut to the buffer
        return a;
    }
    case code_usb_connection_ex_v2: {
        // USB_NODE_CONNECTION_INFORMATION_EX_V2, 16 bytes: 0 connection index, 4 length,
        // 8 supported protocols, 12 flags. The request names the port and carries length 16.
        if (version_index <= 8) return fail(win_error::invalid_function);
        // The size is tested first so that reading the length word at 4 stays within the request.
        if (in.size() < 16 || read_u32(in, 4) != 16) return fail(win_error::invalid_parameter);
        const std::uint32_t index = read_u32(in, 0);
        if (index == 0 || index > hub.highest_port) return fail(win_error::invalid_parameter);
        layout l(16);
        l.u32(0, index);
        l.u32(4, 16);
        // An unlisted port keeps protocols and flags at zero and is still a success.
        if (const sim_usb_port* p = find_port(hub, index)) {
            l.u32(8, p->protocols);
            l.u32(12, p->flags);
        }
        return fixed(std::move(l));
    }
    default:
        return fail(win_error::invalid_function);
    }
}

// The first match wins, so order matters: a rule without a property matches each query of its code
// and hides a more specific rule placed after it. The pointer refers into rules and lasts only as
// long as that vector is unchanged.
const sim_control_rule* sim_find_rule(const std::vector<sim_control_rule>& rules,
                                      std::uint32_t code, std::span<const std::uint8_t> in) {
    for (const auto& r : rules) {
        if (r.code != code) continue;
        // A request too short to hold a property id cannot match a rule that names one, so the
        // search goes on.
        if (r.property && (in.size() < 4 || read_u32(in, 0) != *r.property)) continue;
        return &r;
    }
    return nullptr;
}

// Acts on answer, truncate and returned in that order, so truncation also cuts a replaced answer.
// The rule's error field plays no part here.
void sim_apply_rule(const sim_control_rule& rule, sim_answer& answer) {
    if (rule.answer) {
        // The replacement also clears the error and the size limits, so a control that would have
        // failed now succeeds, and a buffer of any size gets what fits.
        answer.bytes = *rule.answer;
        answer.error = 0;
        answer.min_size = 0;
        answer.short_error = 0;
    }
    // A limit at or above the present length changes nothing.
    if (rule.truncate && *rule.truncate < answer.bytes.size()) {
        answer.bytes.resize(*rule.truncate);
        // The minimum has to drop with the bytes. If a 12-byte fixed answer is cut to 10, a
        // 10-byte buffer must be accepted rather than refused for being under 12.
        answer.min_size = std::min<std::uint32_t>(answer.min_size, *rule.truncate);
    }
    // Changes only the count that is reported, not the bytes that are copied.
    if (rule.returned) answer.claim = rule.returned;
}

std::uint32_t sim_deliver(const sim_answer& answer, std::span<std::uint8_t> out,
                          std::uint32_t& returned) {
    // Cleared first, so both early returns below report no bytes.
    returned = 0;
    if (answer.error != 0) return answer.error;
    // Too small a buffer is left untouched: a 12-byte device number asked for with 8 bytes gives
    // this error and a count of 0.
    if (out.size() < answer.min_size) return win_error::insufficient_buffer;
    const std::size_t n = std::min(out.size(), answer.bytes.size());
    if (n != 0) std::memcpy(out.data(), answer.bytes.data(), n);
    returned = static_cast<std::uint32_t>(n);
    // The claim may be above or below the number of bytes copied but never exceeds the buffer: a
    // claim of 100 with a 64-byte buffer reports 64. Bytes of the buffer past the copied ones keep
    // their old content.
    if (answer.claim) returned = static_cast<std::uint32_t>(std::min<std::size_t>(*answer.claim, out.size()));
    // The cut bytes and their count are already delivered at this point, so a caller that gets
    // more_data can still read the header. The test uses the copied length, so a claim does not
    // affect it.
    if (n < answer.bytes.size()) return answer.short_error;
    return 0;
}

} // namespace qv
