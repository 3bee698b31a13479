// The snapshot format: the raw lists of a storage stack as bytes, and back.
//
// Primitives, back to back without alignment:
//   u8                one byte
//   bool              one byte, 0 or 1 (anything else fails the read)
//   u16, u32, u64     big-endian; signed 32-bit fields as their unsigned pattern
//   count             unsigned 32-bit value as a base-128 varint, least significant group
//                     first, bit 7 set on every byte but the last; at most five bytes
//   narrow text       count of bytes, then the bytes
//   wide text         count of bytes (even), then the UTF-16 code units little-endian
//   GUID              Data1 u32, Data2 u16, Data3 u16, then the 8 bytes of Data4
//   block(n)          n bytes
//   list of X         count of elements, then the elements
//
// Only 0xCAFE0008 is written. Files from 0xCAFE0005 on are read; a field that came with a later
// version than the file's keeps the default of a new record. Device entries, cross-references
// and the scan-only fields are never stored: the stack is assembled again after parsing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/assert.h"
#include "storage/storage_stack.h"

namespace qv {
namespace {

constexpr std::uint32_t version6 = 0xCAFE0006u; // NVMe identify and health blocks
constexpr std::uint32_t version7 = 0xCAFE0007u; // removal, TRIM, raw serial; volume symlink,
                                                // lock and user quotas
constexpr std::uint32_t version8 = 0xCAFE0008u; // partition and volume extent links

constexpr std::size_t max_service_pack_units = 127;

// ---------------------------------------------------------------------------------------------
// Smallest encoding of one list element (every text and list empty), per version. A list count
// is refused when that many of the smallest elements could not fit in the bytes left, which
// also bounds every allocation by the input's size.

constexpr std::size_t smart_record_size = 512 + 512 + 4;

constexpr std::size_t min_partition_extent = 8 + 8 + 4 + 4;

constexpr std::size_t min_partition(std::uint32_t v) {
    // number, length, offset, mbr_type, boot, hidden_sectors, two GUIDs, attributes, name
    std::size_t n = 4 + 8 + 8 + 1 + 1 + 4 + 16 + 16 + 8 + 1;
    if (v >= version8)
        n += 1 + 4; // extents, flags
    return n;
}

constexpr std::size_t min_drive(std::uint32_t v) {
    std::size_t n = 4        // device_number
                    + 1      // friendly_name
                    + 6      // six wide texts
                    + 2 + 2  // parent vendor and product ids
                    + 1 + 4  // opened, open_error
                    + 4      // vendor, product, revision, serial
                    + 4 + 4  // bus types
                    + 1      // identifiers
                    + 1 + 8  // has_geometry, cylinders
                    + 12     // tracks, sectors, bytes per sector
                    + 8      // disk_size
                    + 4 + 4  // smart_capabilities, partition_style
                    + 1      // partitions
                    + 4      // predict_status
                    + 1 + 512 // vendor SMART
                    + 1 + 4  // SCSI address
                    + 12     // usb
                    + 4 + 512 // identify
                    + 4 + smart_record_size;
    if (v >= version6)
        n += 1 + 4096 + 1 + 512;
    if (v >= version7)
        n += 4 + 1 + 1 + 4 + 4; // removal_policy, removable_media, raw_serial, trim, seek
    return n;
}

constexpr std::size_t min_oem_attribute = 4 + 1 + 4 + 8 + 1;
constexpr std::size_t min_raid_drive = 4 + 4 + 8 + 4 + 4 + 1 + 512 + 1 + smart_record_size + 1;
constexpr std::size_t min_raid_volume = 4 + 4 + 4 + 1 + 8 + 4 + 1 + 1 + 1 + 1;
// path, device_id, description, raid_interface, four texts, drives, volumes
constexpr std::size_t min_controller = 1 + 1 + 1 + 4 + 4 + 1 + 1;

constexpr std::size_t ntfs_data_size = 5 * 8 + 4 * 4 + 5 * 8 + 2 + 2;
constexpr std::size_t vds_size = 16 + 5 * 4 + 8;

constexpr std::size_t min_extent(std::uint32_t v) {
    return 4 + 8 + 8 + 4 + (v >= version8 ? 4 + 4 : 0);
}

constexpr std::size_t min_volume(std::uint32_t v) {
    std::size_t n = 1 + 1       // name, dos_device
                    + 1 + 1     // has_info, label
                    + 4 + 1 + 4 // serial, fs_name, fs_flags
                    + 1         // extents
                    + 8 + 8     // length, total_free
                    + 1         // mount_points
                    + 1 + ntfs_data_size + 1 + vds_size + 1;
    if (v >= version7)
        n += 1 + 1 + 8 + 8; // symlink, locked, free_for_user, total_for_user
    if (v >= version8)
        n += 4; // vcx
    return n;
}

// ---------------------------------------------------------------------------------------------
// Writing: one growing buffer, filled through a cursor.

class writer {
public:
    writer(std::string& out, std::size_t estimate) : out_(out) {
        out_.clear();
        out_.resize(estimate);
        base_ = reinterpret_cast<std::uint8_t*>(out_.data());
        p_ = base_;
        end_ = base_ + out_.size();
    }

    void finish() { out_.resize(static_cast<std::size_t>(p_ - base_)); }

    void u8(std::uint8_t v) { *room(1) = v; }
    void flag(bool v) { *room(1) = v ? 1 : 0; }
    void u16(std::uint16_t v) {
        std::uint8_t* d = room(2);
        d[0] = static_cast<std::uint8_t>(v >> 8);
        d[1] = static_cast<std::uint8_t>(v);
    }
    void u32(std::uint32_t v) {
        std::uint8_t* d = room(4);
        d[0] = static_cast<std::uint8_t>(v >> 24);
        d[1] = static_cast<std::uint8_t>(v >> 16);
        d[2] = static_cast<std::uint8_t>(v >> 8);
        d[3] = static_cast<std::uint8_t>(v);
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v >> 32));
        u32(static_cast<std::uint32_t>(v));
    }
    void count(std::size_t n) {
        QV_ASSERT(n <= 0xFFFFFFFFu);
        std::uint32_t v = static_cast<std::uint32_t>(n);
        std::uint8_t* d = room(5);
        while (v >= 0x80) {
            *d++ = static_cast<std::uint8_t>(v | 0x80);
            v >>= 7;
        }
        *d++ = static_cast<std::uint8_t>(v);
        p_ = d; // give back what the five reserved bytes did not need
    }
    void narrow(const std::string& s) {
        count(s.size());
        bytes(s.data(), s.size());
    }
    void wide(const std::u16string& s, std::size_t max_units = static_cast<std::size_t>(-1)) {
        const std::size_t units = std::min(s.size(), max_units);
        count(units * 2);
        std::uint8_t* d = room(units * 2);
        for (std::size_t i = 0; i < units; ++i) {
            d[2 * i] = static_cast<std::uint8_t>(s[i]);
            d[2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
        }
    }
    void id(const guid& g) {
        u32(g.data1);
        u16(g.data2);
        u16(g.data3);
        bytes(g.data4, sizeof g.data4);
    }
    template <std::size_t N> void block(const std::array<std::uint8_t, N>& b) {
        bytes(b.data(), N);
    }
    void bytes(const void* src, std::size_t n) {
        if (n)
            std::memcpy(room(n), src, n);
    }

private:
    // n writable bytes at the cursor; the cursor moves past them.
    std::uint8_t* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n)
            grow(n);
        std::uint8_t* at = p_;
        p_ += n;
        return at;
    }
    void grow(std::size_t n) {
        const std::size_t used = static_cast<std::size_t>(p_ - base_);
        out_.resize(std::max(out_.size() * 2, used + n + 4096));
        base_ = reinterpret_cast<std::uint8_t*>(out_.data());
        p_ = base_ + used;
        end_ = base_ + out_.size();
    }

    std::string& out_;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* p_ = nullptr;
    std::uint8_t* end_ = nullptr;
};

void write_smart(writer& w, const smart_record& s) {
    w.block(s.attributes);
    w.block(s.thresholds);
    w.u32(s.health);
}

void write_partition(writer& w, const partition_record& p) {
    w.i32(p.number);
    w.u64(p.length);
    w.u64(p.offset);
    w.u8(p.mbr_type);
    w.flag(p.boot);
    w.u32(p.hidden_sectors);
    w.id(p.gpt_type);
    w.id(p.gpt_id);
    w.u64(p.gpt_attributes);
    w.wide(p.gpt_name);
    w.count(p.extents.size());
    for (const partition_extent& e : p.extents) {
        w.u64(e.offset);
        w.u64(e.length);
        w.u32(e.vcx);
        w.u32(e.flags);
    }
    w.u32(p.flags);
}

void write_drive(writer& w, const drive_record& d) {
    w.i32(d.device_number);
    w.narrow(d.friendly_name);
    w.wide(d.dos_device);
    w.wide(d.device_path);
    w.wide(d.interface_path);
    w.wide(d.device_id);
    w.wide(d.parent_id);
    w.wide(d.extra_text);
    w.u16(d.parent_vendor_id);
    w.u16(d.parent_product_id);
    w.flag(d.opened);
    w.u32(d.open_error);
    w.narrow(d.vendor);
    w.narrow(d.product);
    w.narrow(d.revision);
    w.narrow(d.serial);
    w.u32(d.bus_type);
    w.u32(d.adapter_bus_type);
    w.count(d.identifiers.size());
    for (const std::string& id : d.identifiers)
        w.narrow(id);
    w.flag(d.has_geometry);
    w.u64(d.cylinders);
    w.u32(d.tracks_per_cylinder);
    w.u32(d.sectors_per_track);
    w.u32(d.bytes_per_sector);
    w.u64(d.disk_size);
    w.u32(d.smart_capabilities);
    w.u32(d.partition_style);
    w.count(d.partitions.size());
    for (const partition_record& p : d.partitions)
        write_partition(w, p);
    w.u32(d.predict_status);
    w.flag(d.has_vendor_smart);
    w.block(d.vendor_smart);
    w.flag(d.have_scsi_addr);
    w.u8(d.lun);
    w.u8(d.target);
    w.u8(d.path);
    w.u8(d.port);
    w.u32(d.usb.protocols);
    w.u32(d.usb.max_speed);
    w.u32(d.usb.current_speed);
    w.u32(d.identify_sources);
    w.block(d.identify);
    w.u32(d.smart_sources);
    write_smart(w, d.smart);
    w.flag(d.has_nvme_identify);
    w.block(d.nvme_identify);
    w.flag(d.has_nvme_smart);
    w.block(d.nvme_smart);
    w.u32(d.removal_policy);
    w.flag(d.removable_media);
    w.narrow(d.raw_serial);
    w.i32(d.trim_enabled);
    w.i32(d.incurs_seek_penalty);
}

void write_raid_drive(writer& w, const raid_drive_record& r) {
    w.i32(r.number);
    w.u32(r.status);
    w.u64(r.capacity);
    w.narrow(r.model);
    w.narrow(r.serial);
    w.narrow(r.firmware);
    w.narrow(r.address);
    w.u32(r.link_rate);
    w.flag(r.has_identify);
    w.block(r.identify);
    w.flag(r.has_smart);
    write_smart(w, r.smart);
    w.count(r.oem_attributes.size());
    for (const oem_attribute& a : r.oem_attributes) {
        w.u32(a.id);
        w.narrow(a.name);
        w.u32(a.kind);
        w.u64(a.value);
        w.narrow(a.bytes);
    }
}

void write_raid_volume(writer& w, const raid_volume_record& r) {
    w.u32(r.number);
    w.u32(r.level);
    w.u32(r.status);
    w.u8(r.progress);
    w.u64(r.capacity);
    w.u32(r.stripe_size);
    w.narrow(r.label);
    w.narrow(r.page83_id);
    w.count(r.drives.size());
    for (std::uint32_t n : r.drives)
        w.u32(n);
    w.count(r.spares.size());
    for (std::uint32_t n : r.spares)
        w.u32(n);
}

void write_controller(writer& w, const controller_record& c) {
    w.wide(c.path);
    w.wide(c.device_id);
    w.narrow(c.description);
    w.u32(c.raid_interface);
    w.narrow(c.csmi_version);
    w.narrow(c.vendor);
    w.narrow(c.product);
    w.narrow(c.firmware);
    w.count(c.drives.size());
    for (const raid_drive_record& r : c.drives)
        write_raid_drive(w, r);
    w.count(c.volumes.size());
    for (const raid_volume_record& r : c.volumes)
        write_raid_volume(w, r);
}

void write_volume(writer& w, const volume_record& v) {
    w.wide(v.name);
    w.wide(v.dos_device);
    w.flag(v.has_info);
    w.wide(v.label);
    w.u32(v.serial);
    w.wide(v.fs_name);
    w.u32(v.fs_flags);
    w.count(v.extents.size());
    for (const extent_record& e : v.extents) {
        w.u32(e.disk);
        w.u64(e.length);
        w.u64(e.offset);
        w.u32(e.plex_health);
        w.u32(e.vcx);
        w.u32(e.flags);
    }
    w.u64(v.length);
    w.u64(v.total_free);
    w.count(v.mount_points.size());
    for (const std::u16string& m : v.mount_points)
        w.wide(m);
    w.flag(v.has_ntfs_data);
    const ntfs_volume_data& n = v.ntfs_data;
    w.u64(n.volume_serial);
    w.u64(n.sectors);
    w.u64(n.clusters);
    w.u64(n.free_clusters);
    w.u64(n.reserved_clusters);
    w.u32(n.bytes_per_sector);
    w.u32(n.bytes_per_cluster);
    w.u32(n.bytes_per_record_segment);
    w.u32(n.clusters_per_record_segment);
    w.u64(n.mft_valid_data_length);
    w.u64(n.mft_start);
    w.u64(n.mft2_start);
    w.u64(n.mft_zone_start);
    w.u64(n.mft_zone_end);
    w.u16(n.major_version);
    w.u16(n.minor_version);
    w.flag(v.has_vds);
    w.id(v.vds.id);
    w.u32(v.vds.type);
    w.u32(v.vds.status);
    w.u32(v.vds.health);
    w.u32(v.vds.transition_state);
    w.u32(v.vds.flags);
    w.u64(v.vds.size);
    w.flag(v.is_ram_disk);
    w.wide(v.symlink);
    w.flag(v.locked);
    w.u64(v.free_for_user);
    w.u64(v.total_for_user);
    w.u32(v.vcx);
}

// A close upper estimate of the serialised size: fixed parts exactly, texts from their lengths
// where they are many (partition names, mount points), a small allowance elsewhere.
std::size_t estimate_size(const storage_stack& s) {
    constexpr std::size_t text_allowance = 48;
    std::size_t n = 128 + s.computer_name.size() * 2 + s.os_version.service_pack.size() * 2;
    for (const drive_record& d : s.devs) {
        n += min_drive(version8) + 16 * text_allowance;
        for (const std::string& id : d.identifiers)
            n += 5 + id.size();
        for (const partition_record& p : d.partitions)
            n += min_partition(version8) + 8 + p.gpt_name.size() * 2 +
                 p.extents.size() * min_partition_extent;
    }
    for (const controller_record& c : s.ctrls) {
        n += min_controller + 8 * text_allowance;
        for (const raid_drive_record& r : c.drives)
            n += min_raid_drive + 4 * text_allowance +
                 r.oem_attributes.size() * (min_oem_attribute + text_allowance);
        for (const raid_volume_record& r : c.volumes)
            n += min_raid_volume + 2 * text_allowance + (r.drives.size() + r.spares.size()) * 4;
    }
    for (const volume_record& v : s.vols) {
        n += min_volume(version8) + 6 * text_allowance + v.extents.size() * min_extent(version8);
        for (const std::u16string& m : v.mount_points)
            n += 5 + m.size() * 2;
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// Reading: a cursor over the input with the version of this pass. The first failure moves the
// cursor to the end and makes every later read return zero, so a pass runs to its end cheaply
// and reports the failure once.

class reader {
public:
    reader(const std::uint8_t* begin, const std::uint8_t* end, std::uint32_t version)
        : p_(begin), end_(end), version_(version) {}

    std::uint32_t version() const { return version_; }
    bool ok() const { return ok_; }
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    bool at_end() const { return p_ == end_; }

    void fail() {
        ok_ = false;
        p_ = end_;
    }

    std::uint8_t u8() {
        const std::uint8_t* d = take(1);
        return d ? d[0] : 0;
    }
    bool flag() {
        const std::uint8_t* d = take(1);
        if (!d)
            return false;
        if (d[0] > 1) {
            fail();
            return false;
        }
        return d[0] == 1;
    }
    std::uint16_t u16() {
        const std::uint8_t* d = take(2);
        return d ? static_cast<std::uint16_t>((d[0] << 8) | d[1]) : 0;
    }
    std::uint32_t u32() {
        const std::uint8_t* d = take(4);
        if (!d)
            return 0;
        return (std::uint32_t(d[0]) << 24) | (std::uint32_t(d[1]) << 16) |
               (std::uint32_t(d[2]) << 8) | std::uint32_t(d[3]);
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64() {
        const std::uint64_t high = u32();
        return (high << 32) | u32();
    }
    // A varint of at most five bytes whose value fits in 32 bits.
    std::uint32_t count() {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < 5; ++i) {
            const std::uint8_t* d = take(1);
            if (!d)
                return 0;
            const std::uint32_t group = d[0] & 0x7Fu;
            if (i == 4 && (d[0] & 0x80 || group > 0x0F)) // past five bytes, or past 32 bits
                break;
            v |= group << (7 * i);
            if (!(d[0] & 0x80))
                return v;
        }
        fail();
        return 0;
    }
    void narrow(std::string& s) {
        const std::uint32_t n = count();
        const std::uint8_t* d = take(n);
        if (d)
            s.assign(reinterpret_cast<const char*>(d), n);
    }
    void wide(std::u16string& s) {
        const std::uint32_t n = count();
        if (n % 2) {
            fail();
            return;
        }
        const std::uint8_t* d = take(n);
        if (!d)
            return;
        s.resize(n / 2);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<char16_t>(d[2 * i] | (d[2 * i + 1] << 8));
    }
    void id(guid& g) {
        g.data1 = u32();
        g.data2 = u16();
        g.data3 = u16();
        if (const std::uint8_t* d = take(sizeof g.data4))
            std::memcpy(g.data4, d, sizeof g.data4);
    }
    template <std::size_t N> void block(std::array<std::uint8_t, N>& b) {
        if (const std::uint8_t* d = take(N))
            std::memcpy(b.data(), d, N);
    }
    // A list count, refused when `min_size` bytes per element could not fit in what is left.
    std::uint32_t list_count(std::size_t min_size) {
        const std::uint32_t n = count();
        if (n > left() / min_size) {
            fail();
            return 0;
        }
        return n;
    }
    // Reads a list of elements of at least `min_size` bytes each into `out` (which is empty).
    template <class T, class Read> void list(std::vector<T>& out, std::size_t min_size, Read read) {
        const std::uint32_t n = list_count(min_size);
        out.reserve(n);
        for (std::uint32_t i = 0; i < n && ok_; ++i)
            read(out.emplace_back());
    }

private:
    // n readable bytes at the cursor, or null (and failure) when fewer remain.
    const std::uint8_t* take(std::size_t n) {
        if (left() < n) {
            fail();
            return nullptr;
        }
        const std::uint8_t* at = p_;
        p_ += n;
        return at;
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint32_t version_;
    bool ok_ = true;
};

void read_smart(reader& r, smart_record& s) {
    r.block(s.attributes);
    r.block(s.thresholds);
    s.health = r.u32();
}

void read_partition(reader& r, partition_record& p) {
    p.number = r.i32();
    p.length = r.u64();
    p.offset = r.u64();
    p.mbr_type = r.u8();
    p.boot = r.flag();
    p.hidden_sectors = r.u32();
    r.id(p.gpt_type);
    r.id(p.gpt_id);
    p.gpt_attributes = r.u64();
    r.wide(p.gpt_name);
    if (r.version() >= version8) {
        r.list(p.extents, min_partition_extent, [&r](partition_extent& e) {
            e.offset = r.u64();
            e.length = r.u64();
            e.vcx = r.u32();
            e.flags = r.u32();
        });
        p.flags = r.u32();
    }
}

void read_drive(reader& r, drive_record& d) {
    d.device_number = r.i32();
    r.narrow(d.friendly_name);
    r.wide(d.dos_device);
    r.wide(d.device_path);
    r.wide(d.interface_path);
    r.wide(d.device_id);
    r.wide(d.parent_id);
    r.wide(d.extra_text);
    d.parent_vendor_id = r.u16();
    d.parent_product_id = r.u16();
    d.opened = r.flag();
    d.open_error = r.u32();
    r.narrow(d.vendor);
    r.narrow(d.product);
    r.narrow(d.revision);
    r.narrow(d.serial);
    d.bus_type = r.u32();
    d.adapter_bus_type = r.u32();
    r.list(d.identifiers, 1, [&r](std::string& s) { r.narrow(s); });
    d.has_geometry = r.flag();
    d.cylinders = r.u64();
    d.tracks_per_cylinder = r.u32();
    d.sectors_per_track = r.u32();
    d.bytes_per_sector = r.u32();
    d.disk_size = r.u64();
    d.smart_capabilities = r.u32();
    d.partition_style = r.u32();
    r.list(d.partitions, min_partition(r.version()),
           [&r](partition_record& p) { read_partition(r, p); });
    d.predict_status = r.u32();
    d.has_vendor_smart = r.flag();
    r.block(d.vendor_smart);
    d.have_scsi_addr = r.flag();
    d.lun = r.u8();
    d.target = r.u8();
    d.path = r.u8();
    d.port = r.u8();
    d.usb.protocols = r.u32();
    d.usb.max_speed = r.u32();
    d.usb.current_speed = r.u32();
    d.identify_sources = r.u32();
    r.block(d.identify);
    d.smart_sources = r.u32();
    read_smart(r, d.smart);
    if (r.version() >= version6) {
        d.has_nvme_identify = r.flag();
        r.block(d.nvme_identify);
        d.has_nvme_smart = r.flag();
        r.block(d.nvme_smart);
    }
    if (r.version() >= version7) {
        d.removal_policy = r.u32();
        d.removable_media = r.flag();
        r.narrow(d.raw_serial);
        d.trim_enabled = r.i32();
        d.incurs_seek_penalty = r.i32();
    }
}

void read_raid_drive(reader& r, raid_drive_record& d) {
    d.number = r.i32();
    d.status = r.u32();
    d.capacity = r.u64();
    r.narrow(d.model);
    r.narrow(d.serial);
    r.narrow(d.firmware);
    r.narrow(d.address);
    d.link_rate = r.u32();
    d.has_identify = r.flag();
    r.block(d.identify);
    d.has_smart = r.flag();
    read_smart(r, d.smart);
    r.list(d.oem_attributes, min_oem_attribute, [&r](oem_attribute& a) {
        a.id = r.u32();
        r.narrow(a.name);
        a.kind = r.u32();
        a.value = r.u64();
        r.narrow(a.bytes);
    });
}

void read_raid_volume(reader& r, raid_volume_record& v) {
    v.number = r.u32();
    v.level = r.u32();
    v.status = r.u32();
    v.progress = r.u8();
    v.capacity = r.u64();
    v.stripe_size = r.u32();
    r.narrow(v.label);
    r.narrow(v.page83_id);
    r.list(v.drives, 4, [&r](std::uint32_t& n) { n = r.u32(); });
    r.list(v.spares, 4, [&r](std::uint32_t& n) { n = r.u32(); });
}

void read_controller(reader& r, controller_record& c) {
    r.wide(c.path);
    r.wide(c.device_id);
    r.narrow(c.description);
    c.raid_interface = r.u32();
    r.narrow(c.csmi_version);
    r.narrow(c.vendor);
    r.narrow(c.product);
    r.narrow(c.firmware);
    r.list(c.drives, min_raid_drive, [&r](raid_drive_record& d) { read_raid_drive(r, d); });
    r.list(c.volumes, min_raid_volume, [&r](raid_volume_record& v) { read_raid_volume(r, v); });
}

void read_volume(reader& r, volume_record& v) {
    r.wide(v.name);
    r.wide(v.dos_device);
    v.has_info = r.flag();
    r.wide(v.label);
    v.serial = r.u32();
    r.wide(v.fs_name);
    v.fs_flags = r.u32();
    r.list(v.extents, min_extent(r.version()), [&r](extent_record& e) {
        e.disk = r.u32();
        e.length = r.u64();
        e.offset = r.u64();
        e.plex_health = r.u32();
        if (r.version() >= version8) {
            e.vcx = r.u32();
            e.flags = r.u32();
        }
    });
    v.length = r.u64();
    v.total_free = r.u64();
    r.list(v.mount_points, 1, [&r](std::u16string& m) { r.wide(m); });
    v.has_ntfs_data = r.flag();
    ntfs_volume_data& n = v.ntfs_data;
    n.volume_serial = r.u64();
    n.sectors = r.u64();
    n.clusters = r.u64();
    n.free_clusters = r.u64();
    n.reserved_clusters = r.u64();
    n.bytes_per_sector = r.u32();
    n.bytes_per_cluster = r.u32();
    n.bytes_per_record_segment = r.u32();
    n.clusters_per_record_segment = r.u32();
    n.mft_valid_data_length = r.u64();
    n.mft_start = r.u64();
    n.mft2_start = r.u64();
    n.mft_zone_start = r.u64();
    n.mft_zone_end = r.u64();
    n.major_version = r.u16();
    n.minor_version = r.u16();
    v.has_vds = r.flag();
    r.id(v.vds.id);
    v.vds.type = r.u32();
    v.vds.status = r.u32();
    v.vds.health = r.u32();
    v.vds.transition_state = r.u32();
    v.vds.flags = r.u32();
    v.vds.size = r.u64();
    v.is_ram_disk = r.flag();
    if (r.version() >= version7) {
        r.wide(v.symlink);
        v.locked = r.flag();
        v.free_for_user = r.u64();
        v.total_for_user = r.u64();
    }
    if (r.version() >= version8)
        v.vcx = r.u32();
}

// One pass over the whole buffer as `version` into `s` (a new stack). False on any failure,
// including bytes left after the last volume.
bool read_pass(const std::string& bytes, std::uint32_t version, storage_stack& s) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    reader r(begin, begin + bytes.size(), version);

    r.u32(); // the magic; the pass's version governs
    system_time& t = s.scan_time;
    t.year = r.u16();
    t.month = r.u16();
    t.day_of_week = r.u16();
    t.day = r.u16();
    t.hour = r.u16();
    t.minute = r.u16();
    t.second = r.u16();
    t.milliseconds = r.u16();
    s.tz_bias = r.i32();
    r.wide(s.computer_name);
    os_version_info& o = s.os_version;
    o.major = r.u32();
    o.minor = r.u32();
    o.build = r.u32();
    o.platform_id = r.u32();
    r.wide(o.service_pack);
    if (o.service_pack.size() > max_service_pack_units)
        r.fail();
    o.service_pack_major = r.u16();
    o.service_pack_minor = r.u16();
    o.suite_mask = r.u16();
    o.product_type = r.u8();
    o.reserved = r.u8();

    r.list(s.devs, min_drive(version), [&r](drive_record& d) { read_drive(r, d); });
    r.list(s.ctrls, min_controller, [&r](controller_record& c) { read_controller(r, c); });
    r.list(s.vols, min_volume(version), [&r](volume_record& v) { read_volume(r, v); });
    return r.ok() && r.at_end();
}

} // namespace

void storage_stack::serialize(std::string& out) const {
    writer w(out, estimate_size(*this));
    w.u32(snapshot_version);
    w.u16(scan_time.year);
    w.u16(scan_time.month);
    w.u16(scan_time.day_of_week);
    w.u16(scan_time.day);
    w.u16(scan_time.hour);
    w.u16(scan_time.minute);
    w.u16(scan_time.second);
    w.u16(scan_time.milliseconds);
    w.i32(tz_bias);
    w.wide(computer_name);
    w.u32(os_version.major);
    w.u32(os_version.minor);
    w.u32(os_version.build);
    w.u32(os_version.platform_id);
    // A longer text would make the file unreadable; the record holds at most 127 units.
    w.wide(os_version.service_pack, max_service_pack_units);
    w.u16(os_version.service_pack_major);
    w.u16(os_version.service_pack_minor);
    w.u16(os_version.suite_mask);
    w.u8(os_version.product_type);
    w.u8(os_version.reserved);
    w.count(devs.size());
    for (const drive_record& d : devs)
        write_drive(w, d);
    w.count(ctrls.size());
    for (const controller_record& c : ctrls)
        write_controller(w, c);
    w.count(vols.size());
    for (const volume_record& v : vols)
        write_volume(w, v);
    w.finish();
}

bool storage_stack::parse(const std::string& bytes) {
    QV_ASSERT_AT(devs.empty() && ctrls.empty() && items.empty(),
                 "devs.empty() && ctrls.empty() && items.empty()", "storage_stack::parse");
    QV_ASSERT_AT(vols.empty() && vcxs.empty(), "vols.empty() && vcxs.empty()",
                 "storage_stack::parse");

    if (bytes.size() < 4)
        return false;
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint32_t version = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                                  (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
    if (version < snapshot_oldest_version || version > snapshot_version)
        return false;

    storage_stack fresh;
    bool ok = read_pass(bytes, version, fresh);
    if (!ok && version == snapshot_oldest_version) {
        // Some files carry the 0xCAFE0005 mark but already hold the NVMe fields.
        fresh = storage_stack();
        ok = read_pass(bytes, version6, fresh);
    }
    if (!ok)
        return false;
    *this = std::move(fresh);
    return true;
}

} // namespace qv
