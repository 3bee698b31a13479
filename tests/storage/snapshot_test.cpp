// Snapshot bytes: round trips, the exact encoding of the header and counts, files of the older
// versions, the 0xCAFE0005 retry, and damaged input (every failure leaves the stack empty).
//
// `layout_writer` below is a second, independent writer of the format that can write every
// version from 0xCAFE0005 to 0xCAFE0008 and notes where each bool and count lands, so that
// tests can damage a file at a known place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "storage/storage_stack.h"
#include "tests/test_support.h"

using namespace qv;

namespace {

// The values rise with the version, so the writer can test for a field with a plain comparison
// such as `version >= v7`.
constexpr std::uint32_t v5 = 0xCAFE0005, v6 = 0xCAFE0006, v7 = 0xCAFE0007, v8 = 0xCAFE0008;

// ---------------------------------------------------------------------------------------------
// The independent writer.

class layout_writer {
public:
    // `version` selects the fields that are written, and `magic` just the mark in the header. Zero
    // means the mark agrees with the layout. Keeping the two apart lets a test write, for example,
    // a 0xCAFE0006 layout under a 0xCAFE0005 mark.
    explicit layout_writer(std::uint32_t version, std::uint32_t magic = 0)
        : version(version) {
        u32(magic ? magic : version);
    }

    std::uint32_t version;
    // Grows at the end and is never rearranged here, so the offsets noted in the vectors below
    // stay valid for the finished file.
    std::string bytes;
    std::vector<std::size_t> bools;       // offset of every bool byte
    std::vector<std::size_t> counts;      // offset of every count (texts and lists)
    std::vector<std::size_t> list_counts; // offset of every list count
    std::vector<std::size_t> wide_counts; // offset of every wide text's count

    // Keeps just the low eight bits, which is why the wider writers can pass a shifted number
    // without masking it first.
    void u8(std::uint32_t v) { bytes.push_back(static_cast<char>(v & 0xFF)); }
    void flag(bool b) {
        // The offset is noted before the byte is written, so it points at the flag itself.
        bools.push_back(bytes.size());
        u8(b ? 1 : 0);
    }
    // Numbers are stored high byte first: 0x07E8 becomes 07 E8. The 32-bit and 64-bit writers
    // build on this one and keep the same order.
    void u16(std::uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(std::uint32_t v) {
        u16(v >> 16);
        u16(v);
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v >> 32));
        u32(static_cast<std::uint32_t>(v));
    }
    // Writes seven bits per byte, lowest group first, with the top bit set while more follow. 300
    // has the low group 0x2C and the rest 2, giving AC 02. The loop runs before it tests, so zero
    // still takes one byte.
    void count(std::size_t n) {
        counts.push_back(bytes.size());
        do {
            u8((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
            n >>= 7;
        } while (n);
    }
    // A list count lands in both `list_counts` and `counts`, so tests can damage list counts alone
    // or counts in general.
    void list(std::size_t n) {
        list_counts.push_back(bytes.size());
        count(n);
    }
    void narrow(const std::string& s) {
        count(s.size());
        bytes += s;
    }
    void wide(const std::u16string& s) {
        wide_counts.push_back(bytes.size());
        count(s.size() * 2);
        for (char16_t c : s) {
            u8(c);
            u8(c >> 8);
        }
    }
    void id(const guid& g) {
        u32(g.data1);
        u16(g.data2);
        u16(g.data3);
        for (std::uint8_t b : g.data4)
            u8(b);
    }
    // Raw blocks carry no count. Their length is fixed by the type, so a reader must know it in
    // advance.
    template <std::size_t N> void block(const std::array<std::uint8_t, N>& b) {
        bytes.append(reinterpret_cast<const char*>(b.data()), N);
    }
    void smart(const smart_record& s) {
        block(s.attributes);
        block(s.thresholds);
        u32(s.health);
    }

    // The order of the calls is the file format: header fields, then drives, controllers and
    // volumes, each list led by its count. Moving a line here changes the layout of all the
    // versions written.
    void stack(const storage_stack& s) {
        const system_time& t = s.scan_time;
        // The day of the week comes before the day of the month, as in the Windows SYSTEMTIME
        // structure.
        for (std::uint16_t f : {t.year, t.month, t.day_of_week, t.day, t.hour, t.minute,
                                t.second, t.milliseconds})
            u16(f);
        // The cast keeps the two's complement bits, so a bias of -60 is written as FF FF FF C4.
        u32(static_cast<std::uint32_t>(s.tz_bias));
        wide(s.computer_name);
        const os_version_info& o = s.os_version;
        u32(o.major);
        u32(o.minor);
        u32(o.build);
        u32(o.platform_id);
        wide(o.service_pack);
        u16(o.service_pack_major);
        u16(o.service_pack_minor);
        u16(o.suite_mask);
        u8(o.product_type);
        u8(o.reserved);
        list(s.devs.size());
        for (const drive_record& d : s.devs)
            drive(d);
        list(s.ctrls.size());
        for (const controller_record& c : s.ctrls)
            controller(c);
        list(s.vols.size());
        for (const volume_record& v : s.vols)
            volume(v);
    }

    // Writes one drive record. The parent's device instance and description are left out because
    // they exist just during a scan. Fields of later versions come at the end of the record, apart
    // from the additions inside the partitions.
    void drive(const drive_record& d) {
        u32(static_cast<std::uint32_t>(d.device_number));
        narrow(d.friendly_name);
        // Looping over pointers writes the texts in the listed order without copying them. The
        // order is part of the format.
        for (const std::u16string* w : {&d.dos_device, &d.device_path, &d.interface_path,
                                        &d.device_id, &d.parent_id, &d.extra_text})
            wide(*w);
        u16(d.parent_vendor_id);
        u16(d.parent_product_id);
        flag(d.opened);
        u32(d.open_error);
        for (const std::string* n : {&d.vendor, &d.product, &d.revision, &d.serial})
            narrow(*n);
        u32(d.bus_type);
        u32(d.adapter_bus_type);
        list(d.identifiers.size());
        for (const std::string& i : d.identifiers)
            narrow(i);
        flag(d.has_geometry);
        u64(d.cylinders);
        u32(d.tracks_per_cylinder);
        u32(d.sectors_per_track);
        u32(d.bytes_per_sector);
        u64(d.disk_size);
        u32(d.smart_capabilities);
        u32(d.partition_style);
        list(d.partitions.size());
        for (const partition_record& p : d.partitions)
            partition(p);
        u32(d.predict_status);
        flag(d.has_vendor_smart);
        // The block is written even when the flag before it is false, so a flag never changes the
        // length of the record. The same holds for the identify, SMART and NVMe blocks.
        block(d.vendor_smart);
        flag(d.have_scsi_addr);
        u8(d.lun);
        u8(d.target);
        u8(d.path);
        u8(d.port);
        u32(d.usb.protocols);
        u32(d.usb.max_speed);
        u32(d.usb.current_speed);
        u32(d.identify_sources);
        block(d.identify);
        u32(d.smart_sources);
        smart(d.smart);
        // Versions before this one end the drive after its SMART pages. A reader that picks the
        // wrong version therefore takes these bytes for the start of whatever comes next.
        if (version >= v6) {
            flag(d.has_nvme_identify);
            block(d.nvme_identify);
            flag(d.has_nvme_smart);
            block(d.nvme_smart);
        }
        if (version >= v7) {
            u32(d.removal_policy);
            flag(d.removable_media);
            narrow(d.raw_serial);
            // Both values are signed, with -1 as the default of a new record. The cast stores that
            // as FF FF FF FF.
            u32(static_cast<std::uint32_t>(d.trim_enabled));
            u32(static_cast<std::uint32_t>(d.incurs_seek_penalty));
        }
    }

    void partition(const partition_record& p) {
        u32(static_cast<std::uint32_t>(p.number));
        u64(p.length);
        u64(p.offset);
        u8(p.mbr_type);
        flag(p.boot);
        u32(p.hidden_sectors);
        id(p.gpt_type);
        id(p.gpt_id);
        u64(p.gpt_attributes);
        wide(p.gpt_name);
        // This addition sits inside each partition and so in the middle of the drive, which moves
        // everything after the partition list in a newer file.
        if (version >= v8) {
            list(p.extents.size());
            for (const partition_extent& e : p.extents) {
                u64(e.offset);
                u64(e.length);
                u32(e.vcx);
                u32(e.flags);
            }
            u32(p.flags);
        }
    }

    // Nothing in this part depends on the version, so controllers have the same bytes in the four
    // layouts.
    void controller(const controller_record& c) {
        wide(c.path);
        wide(c.device_id);
        narrow(c.description);
        u32(c.raid_interface);
        for (const std::string* n : {&c.csmi_version, &c.vendor, &c.product, &c.firmware})
            narrow(*n);
        list(c.drives.size());
        for (const raid_drive_record& r : c.drives) {
            u32(static_cast<std::uint32_t>(r.number));
            u32(r.status);
            u64(r.capacity);
            for (const std::string* n : {&r.model, &r.serial, &r.firmware, &r.address})
                narrow(*n);
            u32(r.link_rate);
            flag(r.has_identify);
            block(r.identify);
            flag(r.has_smart);
            smart(r.smart);
            // An OEM attribute stores both its number and its bytes whatever its kind, so a reader
            // needs no case distinction to find the next one.
            list(r.oem_attributes.size());
            for (const oem_attribute& a : r.oem_attributes) {
                u32(a.id);
                narrow(a.name);
                u32(a.kind);
                u64(a.value);
                narrow(a.bytes);
            }
        }
        list(c.volumes.size());
        for (const raid_volume_record& r : c.volumes) {
            u32(r.number);
            u32(r.level);
            u32(r.status);
            u8(r.progress);
            u64(r.capacity);
            u32(r.stripe_size);
            narrow(r.label);
            narrow(r.page83_id);
            list(r.drives.size());
            for (std::uint32_t n : r.drives)
                u32(n);
            list(r.spares.size());
            for (std::uint32_t n : r.spares)
                u32(n);
        }
    }

    void volume(const volume_record& v) {
        wide(v.name);
        wide(v.dos_device);
        flag(v.has_info);
        wide(v.label);
        u32(v.serial);
        wide(v.fs_name);
        u32(v.fs_flags);
        list(v.extents.size());
        for (const extent_record& e : v.extents) {
            u32(e.disk);
            u64(e.length);
            u64(e.offset);
            u32(e.plex_health);
            // The two fields are added to each extent, not once per volume, so the size of a list
            // element depends on the version.
            if (version >= v8) {
                u32(e.vcx);
                u32(e.flags);
            }
        }
        u64(v.length);
        u64(v.total_free);
        list(v.mount_points.size());
        for (const std::u16string& m : v.mount_points)
            wide(m);
        flag(v.has_ntfs_data);
        const ntfs_volume_data& n = v.ntfs_data;
        for (std::uint64_t x : {n.volume_serial, n.sectors, n.clusters, n.free_clusters,
                                n.reserved_clusters})
            u64(x);
        for (std::uint32_t x : {n.bytes_per_sector, n.bytes_per_cluster,
                                n.bytes_per_record_segment, n.clusters_per_record_segment})
            u32(x);
        for (std::uint64_t x :
             {n.mft_valid_data_length, n.mft_start, n.mft2_start, n.mft_zone_start,
              n.mft_zone_end})
            u64(x);
        u16(n.major_version);
        u16(n.minor_version);
        flag(v.has_vds);
        id(v.vds.id);
        for (std::uint32_t x :
             {v.vds.type, v.vds.status, v.vds.health, v.vds.transition_state, v.vds.flags})
            u32(x);
        u64(v.vds.size);
        flag(v.is_ram_disk);
        // The later fields stand at the very end of the volume, 0xCAFE0007 before 0xCAFE0008, and
        // an older layout simply stops earlier.
        if (version >= v7) {
            wide(v.symlink);
            flag(v.locked);
            u64(v.free_for_user);
            u64(v.total_for_user);
        }
        if (version >= v8)
            u32(v.vcx);
    }
};

std::string write_as(std::uint32_t version, const storage_stack& s, std::uint32_t magic = 0) {
    layout_writer w(version, magic);
    w.stack(s);
    return w.bytes;
}

// ---------------------------------------------------------------------------------------------
// A stack with every field set to something other than its default and every list non-empty.

template <std::size_t N> void fill(std::array<std::uint8_t, N>& b, unsigned seed) {
    // A step of 7 runs through all 256 byte values before repeating. Blocks made with different
    // seeds therefore differ at each position, and a swapped or shifted block is noticed.
    for (std::size_t i = 0; i < N; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + seed);
}

// Varies the parts of the identifier with the seed, so that two of them in one record can't be
// confused. The casts let the bytes wrap: with seed 20 the last one is 0xF0 + 7 + 20 = 0x10B,
// stored as 0x0B.
guid make_guid(std::uint32_t seed) {
    guid g{0xA1B2C3D4u + seed, static_cast<std::uint16_t>(0xE5F6 + seed),
           static_cast<std::uint16_t>(0x0718 + seed), {}};
    for (unsigned i = 0; i < 8; ++i)
        g.data4[i] = static_cast<std::uint8_t>(0xF0 + i + seed);
    return g;
}

smart_record make_smart(unsigned seed) {
    smart_record s;
    fill(s.attributes, seed);
    // The second page gets another seed, so reading the two pages in the wrong order would fail
    // the comparison.
    fill(s.thresholds, seed + 1);
    s.health = 0xC24F0000u + seed;
    return s;
}

// `n` must be a single digit from 0 to 9, because it is turned into one character of the device
// name. Two drives made with different numbers also show whether reading is still aligned after
// the first record.
drive_record make_drive(int n) {
    drive_record d;
    d.device_number = n;
    d.friendly_name = "Drive \xC3\xA9 " + std::to_string(n);
    d.dos_device = u"\\Device\\Harddisk" + std::u16string(1, static_cast<char16_t>(u'0' + n));
    d.device_path = u"\\\\.\\PhysicalDrive0";
    d.interface_path = u"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0";
    d.device_id = u"scsi\\disk&ven_&prod_\u00e9\U0001F600";
    d.parent_devinst = 77;                  // not stored
    d.parent_description = u"SATA AHCI";   // not stored
    d.parent_id = u"pci\\ven_8086&dev_a352";
    d.extra_text = std::u16string{0xFFFF, 0xD800, u'x'}; // any code units, even unpaired
    d.parent_vendor_id = 0x8086;
    d.parent_product_id = 0xA352;
    d.removal_policy = 3;
    d.opened = true;
    d.open_error = 5;
    d.vendor = "ATA";
    // The text is 206 bytes long, above the 127 that fit into one count byte, so its count is
    // written as CE 01.
    d.product = "Model " + std::string(200, 'M'); // a two-byte count
    d.revision = "1.0";
    d.serial = "S3Z1NB0K";
    d.bus_type = 11;
    d.removable_media = true;
    // The explicit length of 12 keeps the zero byte in the middle. Without it the string would end
    // there, and the test would not show that zeros survive.
    d.raw_serial = std::string("  S3Z1\0NB0K\xFF", 12);
    d.adapter_bus_type = 3;
    // The zero byte, the 0xFF and the empty text in the middle show that identifiers are stored as
    // counted bytes and not as terminated text.
    d.identifiers = {std::string("\x00\x01\xFF", 3), "", "naa.5000c500"};
    // 1 and 0 both differ from the default of -1, so a field that was not read back can't pass for
    // a stored one.
    d.trim_enabled = 1;
    d.incurs_seek_penalty = 0;
    d.has_geometry = true;
    d.cylinders = 0x0123456789ABCDEFull;
    d.tracks_per_cylinder = 255;
    d.sectors_per_track = 63;
    d.bytes_per_sector = 512;
    d.disk_size = 1000204886016ull;
    d.smart_capabilities = 7;
    d.partition_style = 2;
    for (int i = 0; i < 2; ++i) {
        partition_record p;
        p.number = i + 1;
        // The length needs 40 bits, so losing the upper half of the number would show.
        p.length = 0x8000000000ull + i;
        p.offset = 1048576ull * (i + 1);
        p.mbr_type = 0x07;
        p.boot = true;
        p.hidden_sectors = 2048;
        p.gpt_type = make_guid(1 + i);
        p.gpt_id = make_guid(9 + i);
        p.gpt_attributes = 0x8000000000000001ull;
        p.gpt_name = u"Basic data partition \u00e4";
        // Uses `p.offset`, so it has to come after that field is set. One extent has a real index
        // and the other none32, which covers both forms.
        p.extents = {{p.offset, 4096, 0, 0}, {p.offset + 4096, 8192, none32, 3}};
        p.flags = 2;
        d.partitions.push_back(p);
    }
    d.predict_status = 3;
    d.has_vendor_smart = true;
    fill(d.vendor_smart, 11);
    d.have_scsi_addr = true;
    d.lun = 1;
    d.target = 2;
    d.path = 3;
    d.port = 4;
    d.usb = {0x0E, 8, 4};
    d.identify_sources = identify_source::ata_pt | identify_source::ctrl;
    fill(d.identify, 21);
    d.smart_sources = identify_source::scsi_pt;
    d.smart = make_smart(31);
    d.has_nvme_identify = true;
    fill(d.nvme_identify, 41);
    d.has_nvme_smart = true;
    fill(d.nvme_smart, 51);
    return d;
}

controller_record make_controller() {
    controller_record c;
    c.path = u"\\\\?\\pci#ven_9005&dev_028d#scsiadapter";
    c.device_id = u"pci\\ven_9005&dev_028d";
    c.description = "RAID controller";
    c.raid_interface = raid_interface_ciss;
    c.csmi_version = "0.82";
    c.vendor = "HP";
    c.product = "Smart Array P410";
    c.firmware = "6.64";
    for (int i = 0; i < 2; ++i) {
        raid_drive_record r;
        // The numbers -5 and -4 check that the sign survives being stored as an unsigned 32-bit
        // value.
        r.number = -5 + i;
        r.status = 2;
        r.capacity = 300000000000ull;
        r.model = "MM0500";
        r.serial = "9XF";
        r.firmware = "HPD4";
        r.address = "port 1I box 1 bay " + std::to_string(i);
        r.link_rate = 3;
        r.has_identify = true;
        fill(r.identify, 61 + i);
        r.has_smart = true;
        r.smart = make_smart(71 + i);
        r.oem_attributes = {{1, "Temperature", 1, 0xFFFFFFFFFFull, ""},
                            {2, "", 2, 0, std::string("\x0A\xFF", 2)}};
        c.drives.push_back(r);
    }
    raid_volume_record v;
    v.number = 9;
    v.level = 0x10;
    v.status = 1;
    v.progress = 55;
    v.capacity = 600000000000ull;
    v.stripe_size = 262144;
    v.label = "Logical Drive 1";
    // The length is given because the identifier ends in zero bytes, which would otherwise be
    // lost.
    v.page83_id = std::string("\x60\x01\x43\x80\x00\x00", 6);
    v.drives = {0, 1};
    v.spares = {7};
    c.volumes.push_back(v);
    return c;
}

// As with the drives, `n` has to be a single digit, since it becomes one character of the volume
// name.
volume_record make_volume(int n) {
    volume_record v;
    v.name = u"\\\\?\\Volume{0000000" + std::u16string(1, static_cast<char16_t>(u'0' + n)) +
             u"}\\";
    v.dos_device = u"\\Device\\HarddiskVolume3";
    v.symlink = u"\\\\?\\STORAGE#Volume#{x}";
    v.vcx = 1;
    v.has_info = true;
    v.locked = true;
    v.label = u"Daten \u00fc";
    v.fs_name = u"NTFS";
    v.serial = 0xDEADBEEF;
    v.fs_flags = 0x03E700FF;
    // The sixth number, 0x22 in the first extent, is the plex health. The file stores it ahead of
    // the two version-dependent fields, so the order here is not the order of the bytes.
    v.extents = {{0, 4096, 1048576, 0, 0x11, 0x22}, {none32, 1, 2, 0, 5, 6}};
    v.length = 4096;
    v.total_free = 100;
    v.free_for_user = 90;
    v.total_for_user = 4000;
    v.mount_points = {u"E:\\", u"D:\\Mount\\"};
    v.has_ntfs_data = true;
    // The first fourteen values all differ, so two fields stored in each other's place would fail
    // the comparison.
    v.ntfs_data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 3, 1};
    v.has_vds = true;
    v.vds = {make_guid(20), 13, 1, 2, 3, 4, 0x123456789ull};
    v.is_ram_disk = true;
    return v;
}

// The list of items and the vcxs stay empty because a snapshot does not hold them. Each call
// builds a fresh, equal stack, so a test can alter one copy and compare it with another.
storage_stack make_rich() {
    storage_stack s;
    s.scan_time = {2024, 5, 3, 17, 9, 8, 7, 654};
    s.tz_bias = -60;
    s.computer_name = u"BOX-\u00c4";
    s.os_version = {6, 8, 12, 2, u"Debian GNU/Linux 12 (bookworm)", 1, 2, 0x0100, 1, 9};
    s.devs = {make_drive(0), make_drive(1)};
    s.ctrls.push_back(make_controller());
    s.vols = {make_volume(1), make_volume(2)};
    return s;
}

// Resets what a file of `version` does not hold to the values of new records.
void keep_only(std::uint32_t version, storage_stack& s) {
    // The defaults are taken from newly constructed records rather than spelled out, so this
    // function follows any change to them. The version checks below add up: 0xCAFE0005 passes
    // through all of them and 0xCAFE0008 through none.
    const drive_record nd;
    const partition_record np;
    const partition_extent ne;
    const volume_record nv;
    for (drive_record& d : s.devs) {
        if (version < v6) {
            d.has_nvme_identify = nd.has_nvme_identify;
            d.nvme_identify = nd.nvme_identify;
            d.has_nvme_smart = nd.has_nvme_smart;
            d.nvme_smart = nd.nvme_smart;
        }
        if (version < v7) {
            d.removal_policy = nd.removal_policy;
            d.removable_media = nd.removable_media;
            d.raw_serial = nd.raw_serial;
            d.trim_enabled = nd.trim_enabled;
            d.incurs_seek_penalty = nd.incurs_seek_penalty;
        }
        if (version < v8)
            for (partition_record& p : d.partitions) {
                p.extents = np.extents;
                p.flags = np.flags;
            }
    }
    for (volume_record& v : s.vols) {
        if (version < v7) {
            v.symlink = nv.symlink;
            v.locked = nv.locked;
            v.free_for_user = nv.free_for_user;
            v.total_for_user = nv.total_for_user;
        }
        if (version < v8) {
            v.vcx = nv.vcx;
            for (extent_record& e : v.extents) {
                e.vcx = ne.vcx;
                // Just the two fields that were added later are reset. The extent's disk, length,
                // offset and plex health exist in the older layouts too and have to survive.
                e.flags = 0;
            }
        }
    }
}

// Field-by-field comparison of what a snapshot stores.
void expect_same(const storage_stack& a, const storage_stack& b) {
    EXPECT_EQ(a.scan_time, b.scan_time);
    EXPECT_EQ(a.tz_bias, b.tz_bias);
    EXPECT_EQ(a.computer_name, b.computer_name);
    EXPECT_TRUE(a.os_version == b.os_version);
    // The sizes are asserted before the loops index both lists. A mismatch ends the comparison
    // here instead of reading past the shorter one.
    ASSERT_EQ(a.devs.size(), b.devs.size());
    for (std::size_t i = 0; i < a.devs.size(); ++i) {
        const drive_record &x = a.devs[i], &y = b.devs[i];
        // Uses the comparison of stored fields because scan-only fields, such as the parent's
        // description, differ after a round trip. The checks that follow repeat single fields so
        // that a failure names the one at fault.
        EXPECT_TRUE(x.same_stored(y)) << "drive " << i;
        ASSERT_EQ(x.partitions.size(), y.partitions.size()) << "drive " << i;
        for (std::size_t j = 0; j < x.partitions.size(); ++j)
            EXPECT_TRUE(x.partitions[j] == y.partitions[j]) << "drive " << i << " partition " << j;
        EXPECT_EQ(x.identifiers, y.identifiers) << "drive " << i;
        EXPECT_EQ(x.trim_enabled, y.trim_enabled) << "drive " << i;
        EXPECT_EQ(x.raw_serial, y.raw_serial) << "drive " << i;
        EXPECT_EQ(x.has_nvme_identify, y.has_nvme_identify) << "drive " << i;
        EXPECT_TRUE(x.nvme_identify == y.nvme_identify) << "drive " << i;
    }
    ASSERT_EQ(a.ctrls.size(), b.ctrls.size());
    for (std::size_t i = 0; i < a.ctrls.size(); ++i) {
        ASSERT_EQ(a.ctrls[i].drives.size(), b.ctrls[i].drives.size());
        for (std::size_t j = 0; j < a.ctrls[i].drives.size(); ++j)
            EXPECT_TRUE(a.ctrls[i].drives[j] == b.ctrls[i].drives[j])
                << "controller " << i << " drive " << j;
        // Comparing the volumes on their own first tells a difference in the list from one in the
        // controller's own fields.
        EXPECT_TRUE(a.ctrls[i].volumes == b.ctrls[i].volumes) << "controller " << i;
        EXPECT_TRUE(a.ctrls[i] == b.ctrls[i]) << "controller " << i;
    }
    ASSERT_EQ(a.vols.size(), b.vols.size());
    for (std::size_t i = 0; i < a.vols.size(); ++i) {
        EXPECT_TRUE(a.vols[i].extents == b.vols[i].extents) << "volume " << i;
        EXPECT_TRUE(a.vols[i] == b.vols[i]) << "volume " << i;
    }
}

// A failed parse has left the stack exactly as new.
void expect_untouched(const storage_stack& s) {
    EXPECT_TRUE(s.devs.empty() && s.ctrls.empty() && s.vols.empty() && s.items.empty() &&
                s.vcxs.empty());
    EXPECT_EQ(s.scan_time, system_time{});
    EXPECT_EQ(s.tz_bias, 0);
    EXPECT_TRUE(s.computer_name.empty());
    EXPECT_TRUE(s.os_version == os_version_info{});
}

std::string serialized(const storage_stack& s) {
    // Starting with old content shows that serialize replaces the string. If it appended, the
    // comparisons with expected bytes would fail.
    std::string out = "stale bytes";
    s.serialize(out);
    return out;
}

// Takes ints because values such as 0xCA can't be put into a braced list of signed chars without a
// narrowing error. Zeros are kept as ordinary bytes.
std::string bytes_of(std::initializer_list<int> list) {
    std::string out;
    for (int b : list)
        out.push_back(static_cast<char>(b));
    return out;
}

// ---------------------------------------------------------------------------------------------

TEST(snapshot_round_trip, rich_stack_comes_back_field_by_field) {
    const storage_stack rich = make_rich();
    const std::string bytes = serialized(rich);

    storage_stack back;
    ASSERT_TRUE(back.parse(bytes));
    expect_same(back, rich);
    // Scan-only fields are not stored; they read as in a new record.
    EXPECT_EQ(back.devs[0].parent_devinst, none32);
    EXPECT_TRUE(back.devs[0].parent_description.empty());
    EXPECT_TRUE(back.items.empty() && back.vcxs.empty());

    // Writing the parsed stack again must give the same bytes. This also catches a stored field
    // that the comparison above leaves out.
    EXPECT_EQ(serialized(back), bytes);
}

TEST(snapshot_round_trip, serializer_agrees_with_the_independent_layout) {
    const storage_stack rich = make_rich();
    // A round trip alone would accept a serializer and parser that share the same mistake. A
    // second writer that uses neither settles the layout itself.
    EXPECT_EQ(serialized(rich), write_as(v8, rich));
}

TEST(snapshot_bytes, empty_stack) {
    std::string expected = bytes_of({0xCA, 0xFE, 0x00, 0x08});
    expected += std::string(16, '\0');      // scan_time
    expected += std::string(4, '\0');       // tz_bias
    expected += std::string(1, '\0');       // computer_name
    // Four 32-bit numbers, the one-byte count of an empty service pack, three 16-bit numbers and
    // two single bytes. With the other parts an empty snapshot comes to 4 + 16 + 4 + 1 + 25 + 3 =
    // 53 bytes.
    expected += std::string(16 + 1 + 6 + 2, '\0'); // os_version
    expected += std::string(3, '\0');       // devs, ctrls, vols
    EXPECT_EQ(serialized(storage_stack()), expected);
}

TEST(snapshot_bytes, header_numbers_are_big_endian_and_wide_text_little_endian) {
    storage_stack s;
    // Year and milliseconds have two different non-zero bytes each, so the byte order shows:
    // 0x07E8 must come out as 07 E8 and 0x0309 as 03 09.
    s.scan_time = {0x07E8, 2, 3, 4, 5, 6, 7, 0x0309};
    s.tz_bias = -60;
    s.computer_name = u"P\u00c9";
    s.os_version = {0x0A, 0x0102, 0x4A61, 2, u"S", 0x0304, 5, 0x0110, 3, 0xEE};
    std::string expected = bytes_of({0xCA, 0xFE, 0x00, 0x08,                    // magic
                                     0x07, 0xE8, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 3, 9,
                                     0xFF, 0xFF, 0xFF, 0xC4,                    // -60
                                     4, 'P', 0, 0xC9, 0,                        // computer
                                     0, 0, 0, 0x0A, 0, 0, 1, 2, 0, 0, 0x4A, 0x61, 0, 0, 0, 2,
                                     2, 'S', 0,                                  // service pack
                                     3, 4, 0, 5, 1, 0x10, 3, 0xEE, 0, 0, 0});
    EXPECT_EQ(serialized(s), expected);
}

TEST(snapshot_bytes, count_300_is_two_varint_bytes) {
    storage_stack s;
    s.computer_name = std::u16string(150, u'n'); // 300 bytes
    const std::string bytes = serialized(s);
    // The count of the computer name starts at byte 24, after 4 bytes of magic, 16 of time and 4
    // of bias. 150 units make 300 bytes, hence AC 02, and the first letter follows at once.
    EXPECT_EQ(bytes.substr(24, 3), bytes_of({0xAC, 0x02, 'n'}));
}

TEST(snapshot_bytes, guid_numbers_are_big_endian_then_data4_as_is) {
    storage_stack s;
    // The parts are numbered so that the right order reads 1 to 16 without a gap. A number stored
    // low byte first would break the run.
    s.vols.emplace_back().vds.id = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    const std::string bytes = serialized(s);
    EXPECT_NE(bytes.find(bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})),
              std::string::npos);
}

TEST(snapshot_bytes, service_pack_text_is_written_at_most_127_units_long) {
    storage_stack s;
    // Of the 140 units the serializer keeps 127, the longest text the parser accepts. Without the
    // cut it would write files that it could not read back.
    s.os_version.service_pack = std::u16string(140, u's');
    storage_stack back;
    ASSERT_TRUE(back.parse(serialized(s)));
    EXPECT_EQ(back.os_version.service_pack, std::u16string(127, u's'));
}

TEST(snapshot_versions, older_files_load_with_defaults_for_missing_fields) {
    for (std::uint32_t version : {v5, v6, v7, v8}) {
        SCOPED_TRACE(testing::Message() << std::hex << version);
        const storage_stack rich = make_rich();
        storage_stack back;
        ASSERT_TRUE(back.parse(write_as(version, rich)));
        // The expected stack starts complete and then loses what the version can't hold, so fields
        // that the old file does have are still compared with their real values.
        storage_stack expected = make_rich();
        keep_only(version, expected);
        expect_same(back, expected);
    }
}

// States the defaults as literal values. The test above takes them from new records on both sides
// and would not notice if a default itself changed.
TEST(snapshot_versions, missing_fields_are_the_new_record_values) {
    storage_stack back;
    ASSERT_TRUE(back.parse(write_as(v5, make_rich())));
    const drive_record& d = back.devs[0];
    EXPECT_EQ(d.trim_enabled, -1);
    EXPECT_EQ(d.incurs_seek_penalty, -1);
    EXPECT_FALSE(d.has_nvme_identify || d.has_nvme_smart || d.removable_media);
    EXPECT_EQ(d.nvme_smart, block512{});
    EXPECT_TRUE(d.partitions[0].extents.empty());
    EXPECT_EQ(d.partitions[0].flags, 0u);
    const volume_record& v = back.vols[0];
    EXPECT_EQ(v.vcx, none32);
    EXPECT_EQ(v.extents[0].vcx, none32);
    EXPECT_EQ(v.extents[0].flags, 0u);
    EXPECT_EQ(v.free_for_user, none64);
    EXPECT_TRUE(v.symlink.empty());
    // What the file holds is there.
    EXPECT_EQ(d.identify, make_rich().devs[0].identify);
    EXPECT_EQ(v.extents[0].plex_health, 0x22u);
    EXPECT_EQ(v.extents[0].offset, 1048576u);
}

TEST(snapshot_versions, a_0xcafe0005_mark_over_nvme_fields_is_read_again_as_0xcafe0006) {
    const storage_stack rich = make_rich();
    storage_stack back;
    // The bytes have the NVMe fields but carry the older mark. Read as 0xCAFE0005 they stop lining
    // up after the first drive's SMART pages, so the parser has to start over with the newer
    // layout.
    ASSERT_TRUE(back.parse(write_as(v6, rich, v5)));
    storage_stack expected = make_rich();
    keep_only(v6, expected);
    expect_same(back, expected);
    // Looking at the second drive shows that reading was still aligned after the first one's NVMe
    // blocks.
    EXPECT_TRUE(back.devs[1].has_nvme_identify);
}

TEST(snapshot_versions, only_the_0xcafe0005_mark_gets_a_second_try) {
    const storage_stack rich = make_rich();
    struct row {
        std::uint32_t layout, mark;
    };
    // A 0xCAFE0005 layout marked 0xCAFE0006 would read as 0xCAFE0005, but is not retried; a
    // 0xCAFE0005 mark is retried only as 0xCAFE0006.
    for (row r : {row{v5, v6}, row{v7, v5}, row{v5, v7}, row{v6, v7}, row{v8, v7}}) {
        SCOPED_TRACE(testing::Message() << std::hex << r.layout << " marked " << r.mark);
        storage_stack back;
        EXPECT_FALSE(back.parse(write_as(r.layout, rich, r.mark)));
        // For the row with a 0xCAFE0005 mark two attempts have failed by now, and neither may
        // leave anything behind in the stack.
        expect_untouched(back);
    }
}

// Lists of the smallest possible elements placed last in their parents: a bound that
// overstated the smallest element by a single byte would refuse these files.
TEST(snapshot_versions, smallest_elements_pass_the_list_bounds) {
    struct row {
        const char* what;
        std::function<void(storage_stack&)> fill;
        // The first version that stores the list. Rows that leave it out run with all four
        // layouts.
        std::uint32_t from = v5;
    };
    // The lengths are chosen to exceed the bytes that follow the list. An overstatement of one
    // byte per element then asks for more than the file has left. Three drives are followed by two
    // count bytes, so 3 is enough, and 300 mount points by 169 bytes of volume data. Lists inside
    // a drive use 8000 because large raw blocks come after them.
    const row rows[] = {
        {"drives", [](storage_stack& s) { s.devs.resize(3); }},
        {"identifiers", [](storage_stack& s) { s.devs.emplace_back().identifiers.resize(8000); }},
        {"partitions", [](storage_stack& s) { s.devs.emplace_back().partitions.resize(8000); }},
        {"partition extents",
         [](storage_stack& s) {
             s.devs.emplace_back().partitions.emplace_back().extents.resize(8000);
         },
         v8},
        {"controllers", [](storage_stack& s) { s.ctrls.resize(3); }},
        {"raid drives", [](storage_stack& s) { s.ctrls.emplace_back().drives.resize(3); }},
        {"oem attributes",
         [](storage_stack& s) {
             s.ctrls.emplace_back().drives.emplace_back().oem_attributes.resize(3);
         }},
        {"raid volumes", [](storage_stack& s) { s.ctrls.emplace_back().volumes.resize(3); }},
        {"raid volume drives",
         [](storage_stack& s) { s.ctrls.emplace_back().volumes.emplace_back().drives.resize(3); }},
        {"raid volume spares",
         [](storage_stack& s) { s.ctrls.emplace_back().volumes.emplace_back().spares.resize(3); }},
        {"volumes", [](storage_stack& s) { s.vols.resize(3); }},
        {"volume extents", [](storage_stack& s) { s.vols.emplace_back().extents.resize(300); }},
        {"mount points", [](storage_stack& s) { s.vols.emplace_back().mount_points.resize(300); }},
    };
    for (const row& r : rows)
        for (std::uint32_t version : {v5, v6, v7, v8}) {
            if (version < r.from)
                continue;
            SCOPED_TRACE(testing::Message() << r.what << " " << std::hex << version);
            storage_stack s;
            r.fill(s);
            storage_stack back;
            ASSERT_TRUE(back.parse(write_as(version, s)));
            // `s` has been written by now, so it can be cut down in place to serve as the expected
            // result.
            keep_only(version, s);
            expect_same(back, s);
        }
}

// ---------------------------------------------------------------------------------------------
// Damaged files.

// A small file with one of everything, and where its bools and counts are.
struct small_file : ::testing::Test {
    // Kept as a member so that tests can reach its offsets. googletest creates a new fixture for
    // each test, so the writer starts empty each time.
    layout_writer w{v8};
    std::string good;

    // Lists hold exactly one element, and six wide texts exactly one code unit. The tests below
    // rely on both: they raise a list count to 2 and look for wide counts of 2. Adding a list, a
    // flag or a text here can change the numbers they assert.
    void SetUp() override {
        storage_stack s;
        s.computer_name = u"c";
        drive_record& d = s.devs.emplace_back();
        d.dos_device = u"d";
        d.identifiers = {"id"};
        d.partitions.emplace_back().extents.emplace_back();
        d.partitions[0].gpt_name = u"n";
        d.opened = true;
        controller_record& c = s.ctrls.emplace_back();
        c.path = u"p";
        c.drives.emplace_back().oem_attributes.emplace_back().name = "oem";
        c.volumes.emplace_back().drives = {1};
        c.volumes[0].spares = {2};
        volume_record& v = s.vols.emplace_back();
        v.label = u"L";
        v.extents.emplace_back();
        v.mount_points = {u"E:\\"};
        v.symlink = u"s";
        w.stack(s);
        good = w.bytes;
        storage_stack check;
        // The undamaged file has to parse first. Otherwise the failures expected below would prove
        // nothing about the damage.
        ASSERT_TRUE(check.parse(good));
    }

    // Works on a copy, so `good` stays intact for the next offset. `with` may be longer than the
    // part it replaces, in which case the file grows and later offsets no longer apply to the
    // result.
    static std::string replaced(const std::string& bytes, std::size_t at, std::size_t length,
                                const std::string& with) {
        std::string out = bytes;
        out.replace(at, length, with);
        return out;
    }

    // Parses into a new stack; a failure must leave it untouched.
    static bool parses(const std::string& bytes) {
        storage_stack s;
        const bool ok = s.parse(bytes);
        if (!ok)
            expect_untouched(s);
        return ok;
    }
};

TEST_F(small_file, one_byte_past_the_last_volume_fails) {
    // Both values are tried so that trailing zeros are not taken for harmless padding.
    EXPECT_FALSE(parses(good + '\0'));
    EXPECT_FALSE(parses(good + '\x01'));
}

TEST_F(small_file, every_truncation_fails) {
    // Runs from the empty file to one byte short of the whole. The full length is left out because
    // it is valid.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(parses(good.substr(0, n))) << "length " << n;
}

TEST_F(small_file, bool_bytes_above_one_fail) {
    // The drive has seven flags, its partition one, the RAID drive two and the volume five, which
    // makes 15. The check keeps the loop from passing on an empty list.
    ASSERT_GE(w.bools.size(), 15u);
    for (std::size_t at : w.bools) {
        const char flipped = good[at] == 1 ? '\0' : '\x01';
        // The opposite value must still parse, as a flag never changes how many bytes follow. This
        // also confirms that the offset really is that of a flag, so the refusals below are due to
        // the value.
        EXPECT_TRUE(parses(replaced(good, at, 1, std::string(1, flipped)))) << "offset " << at;
        EXPECT_FALSE(parses(replaced(good, at, 1, "\x02"))) << "offset " << at;
        EXPECT_FALSE(parses(replaced(good, at, 1, "\xFF"))) << "offset " << at;
    }
}

TEST_F(small_file, odd_wide_text_counts_fail) {
    int tried = 0;
    for (std::size_t at : w.wide_counts) {
        // A count of 2 means a single code unit. The mount point has three units and a count of 6,
        // so it is skipped, as are empty texts.
        if (good[at] != 2)
            continue; // one code unit
        ++tried;
        // Three bytes with a byte more in the file: everything after still lines up.
        EXPECT_FALSE(parses(replaced(good, at, 3, "\x03" + good.substr(at + 1, 2) + "z")))
            << "offset " << at;
        // The same edit with an even count of 4 and two bytes more is accepted, which leaves the
        // odd count as the reason for the refusal above.
        EXPECT_TRUE(parses(replaced(good, at, 3, "\x04" + good.substr(at + 1, 2) + "zz")))
            << "offset " << at;
    }
    // The six are the computer name, DOS device, partition name, controller path, label and
    // symbolic link.
    EXPECT_GE(tried, 6);
}

TEST_F(small_file, counts_of_more_than_five_bytes_or_32_bits_fail) {
    for (std::size_t at : w.counts) {
        const int v = static_cast<unsigned char>(good[at]);
        // The replacement covers one byte, so a count that already takes several can't be
        // rewritten this way.
        if (v >= 0x80)
            continue;
        const char lead = static_cast<char>(v | 0x80);
        // The same number in a longer form: 1 becomes 81 80 80 80 00. The final zero is added as a
        // string of its own because a zero in the literal would end it early.
        const std::string five = std::string(1, lead) + "\x80\x80\x80" + std::string(1, '\0');
        const std::string six = std::string(1, lead) + "\x80\x80\x80\x80" + std::string(1, '\0');
        // The fifth byte carries bits 28 to 34 of the number, so 0x10 there sets bit 32, the first
        // one that 32 bits can't hold.
        const std::string wide = std::string(1, lead) + "\x80\x80\x80\x10";   // bit 32 set
        const std::string widest = std::string(1, lead) + "\x80\x80\x80\x7F"; // bits 32 to 34
        // Five bytes are accepted even when fewer would do, so the failures below come from the
        // length or the size and not from the padding.
        EXPECT_TRUE(parses(replaced(good, at, 1, five))) << "offset " << at;
        EXPECT_FALSE(parses(replaced(good, at, 1, six))) << "offset " << at;
        EXPECT_FALSE(parses(replaced(good, at, 1, wide))) << "offset " << at;
        EXPECT_FALSE(parses(replaced(good, at, 1, widest))) << "offset " << at;
    }
}

TEST_F(small_file, list_counts_beyond_the_bytes_left_fail) {
    // Three lists in the stack, three in the drive and its partition, five in the controller and
    // two in the volume.
    ASSERT_EQ(w.list_counts.size(), 13u);
    for (std::size_t at : w.list_counts) {
        // Three kinds of excess: 4,294,967,295 is the largest 32-bit count, 134,217,728 is large
        // without being extreme, and 2 is just one more than the list holds. The first two have to
        // be refused without trying to create that many elements.
        EXPECT_FALSE(parses(replaced(good, at, 1, "\xFF\xFF\xFF\xFF\x0F"))) << "offset " << at;
        EXPECT_FALSE(parses(replaced(good, at, 1, "\x80\x80\x80\x40"))) << "offset " << at;
        EXPECT_FALSE(parses(replaced(good, at, 1, "\x02"))) << "offset " << at;
    }
}

TEST(snapshot_damage, service_pack_text_of_128_units_fails) {
    storage_stack s;
    s.os_version.service_pack = std::u16string(127, u'x');
    storage_stack back;
    // Goes through the independent writer because the serializer would cut the text to 127 units
    // and the limit would never be reached.
    EXPECT_TRUE(back.parse(write_as(v8, s)));
    s.os_version.service_pack += u'x';
    storage_stack again;
    EXPECT_FALSE(again.parse(write_as(v8, s)));
    expect_untouched(again);
}

TEST(snapshot_damage, magic_outside_the_read_versions_fails) {
    const std::string good = serialized(make_rich());
    // Covers a wrong upper half, the two halves swapped, versions just above and just below the
    // readable range, and the extreme values.
    for (std::uint32_t magic : {0xCAFF0008u, 0x0008CAFEu, 0xCAFE0009u, 0xCAFEFFFFu, 0xCAFE0004u,
                                0xCAFE0000u, 0u, 0xFFFFFFFFu}) {
        std::string bytes = good;
        // Overwrites the first four bytes, high byte first, with shifts of 24, 16, 8 and 0. The
        // rest of the file stays valid, so the mark alone has to cause the refusal.
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<char>(magic >> (24 - 8 * i));
        storage_stack s;
        EXPECT_FALSE(s.parse(bytes)) << std::hex << magic;
        expect_untouched(s);
    }
    storage_stack s;
    EXPECT_FALSE(s.parse(""));
    // Two bytes are too few for the mark. The same stack can be used again because the failed call
    // before left it empty, as parse requires.
    EXPECT_FALSE(s.parse("\xCA\xFE"));
    expect_untouched(s);
}

// Each row puts one element into a different list. The bytes themselves are valid, so a parse that
// skipped the check would succeed, leave `expression` empty and fail the comparison.
TEST(snapshot_parse, requires_an_empty_stack) {
    const std::string bytes = serialized(storage_stack());
    struct row {
        std::function<void(storage_stack&)> fill;
        const char* expression;
    };
    const row rows[] = {
        {[](storage_stack& s) { s.devs.emplace_back(); },
         "devs.empty() && ctrls.empty() && items.empty()"},
        {[](storage_stack& s) { s.ctrls.emplace_back(); },
         "devs.empty() && ctrls.empty() && items.empty()"},
        {[](storage_stack& s) { s.items.emplace_back(); },
         "devs.empty() && ctrls.empty() && items.empty()"},
        {[](storage_stack& s) { s.vols.emplace_back(); }, "vols.empty() && vcxs.empty()"},
        {[](storage_stack& s) { s.vcxs.emplace_back(); }, "vols.empty() && vcxs.empty()"},
    };
    for (const row& r : rows) {
        storage_stack s;
        r.fill(s);
        // The handler is global, so the previous one is kept and put back before the checks.
        // Throwing also stops parse at the assertion instead of letting it go on with a filled
        // stack.
        auto previous = set_assertion_handler(&test::throwing_assertion_handler);
        std::string expression, function;
        try {
            s.parse(bytes);
        } catch (const test::assertion_thrown& a) {
            expression = a.expression;
            function = a.function;
        }
        set_assertion_handler(previous);
        EXPECT_EQ(expression, r.expression);
        EXPECT_EQ(function, "storage_stack::parse");
    }
}

// Writes the fuzz target's seed files; run by hand with
//   qv_storage_tests --gtest_also_run_disabled_tests --gtest_filter='*write_fuzz_seeds'
// and QV_SEED_DIR set to fuzz/seeds/snapshot_parse_fuzz.
TEST(snapshot_seeds, DISABLED_write_fuzz_seeds) {
    // The DISABLED_ prefix keeps this out of normal runs. Without the variable the test stops
    // before it writes anything.
    const char* dir = std::getenv("QV_SEED_DIR");
    ASSERT_NE(dir, nullptr) << "set QV_SEED_DIR";
    const std::filesystem::path folder(dir);

    storage_stack small;
    small.computer_name = u"seed";
    small.ctrls.push_back(make_controller());
    // One drive is enough to cover the fields and keeps the seed small, which helps a fuzzer.
    small.ctrls[0].drives.resize(1);
    small.vols.push_back(make_volume(1));

    storage_stack one_drive;
    drive_record& d = one_drive.devs.emplace_back();
    d.product = "P";
    d.partitions.emplace_back().extents.emplace_back();
    one_drive.vols.push_back(make_volume(2));

    test::write_file(folder / "empty.quarvelle", serialized(storage_stack()));
    test::write_file(folder / "controller_volume.quarvelle", serialized(small));
    // The same stack is stored in the newest and the oldest layout. The old one has to come from
    // the independent writer, since the serializer writes just the newest.
    test::write_file(folder / "drive_v8.quarvelle", serialized(one_drive));
    test::write_file(folder / "drive_v5.quarvelle", write_as(v5, one_drive));
}

} // namespace
