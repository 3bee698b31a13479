/*
 * Builds, as raw bytes, the Windows-style answers about a disk's partitions, the devices on a SCSI
 * host and a device's hot-plug state. build_drive_layout reads the first sector, lets libblkid
 * recognise the partition table and passes on to the MBR, GPT or raw builder; the first two return
 * to the disk for what they need beyond libblkid's list, the chain of boot records and the GPT
 * header. The SCSI and hot-plug answers come from sysfs through system_paths. Buffers start zeroed
 * and are filled by offset, so a field that is not written reads as 0. Nothing is kept between
 * calls, and deliver_whole_answer copies a finished answer out completely or not at all.
 */
#include "platform/linux/disk_layout.h"

#include <blkid/blkid.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>

#include "platform/ioctl_storage.h"
#include "platform/linux/sysfs_descriptors.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"

namespace qv {

namespace {

// Offsets written below are those of platform/ioctl_storage.h.
static_assert(drive_layout_entries_offset == 48 && sizeof(partition_information_ex) == 144);
// If a structure changes its shape, the build stops here instead of the fields below landing at
// shifted offsets.
static_assert(offsetof(drive_layout_information_ex, mbr) == 8);
static_assert(offsetof(drive_layout_information_gpt, starting_usable_offset) == 16);
static_assert(offsetof(partition_information_ex, mbr) == 32);
static_assert(offsetof(partition_information_gpt, name) == 40);
static_assert(scsi_adapter_bus_data_offset == 4 && scsi_inquiry_data_header_size == 12);
static_assert(sizeof(storage_hotplug_info) == 8);

// Little-endian writer that grows its buffer to whatever offset is written.
class writer {
public:
    // The zero fill is part of the contract: the builders leave reserved and unknown fields
    // unwritten and count on them being 0.
    explicit writer(std::size_t size) : b(size, 0) {}
    void u8(std::size_t at, std::uint8_t v) { put(at, &v, 1); }
    // Shifting the bytes out gives the same order on any host: 0x1234 is stored as 34 12.
    void u16(std::size_t at, std::uint16_t v) {
        for (int i = 0; i < 2; ++i)
            u8(at + i, static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            u8(at + i, static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            u8(at + i, static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void bytes(std::size_t at, const void* p, std::size_t n) { put(at, p, n); }
    std::size_t size() const { return b.size(); }
    // Lets a caller reserve a zeroed record before filling in some of its fields.
    void resize(std::size_t n) { b.resize(n, 0); }
    // Moves the buffer out, so this is the last call on a writer.
    std::vector<std::uint8_t> take() { return std::move(b); }

private:
    void put(std::size_t at, const void* p, std::size_t n) {
        // Writing past the end extends the buffer and zeroes the gap. This happens for n == 0 as
        // well, while the copy is then skipped because memcpy must not be given a null pointer
        // even for no bytes.
        if (b.size() < at + n)
            b.resize(at + n, 0);
        if (n != 0)
            std::memcpy(b.data() + at, p, n);
    }
    std::vector<std::uint8_t> b;
};

// The bytes are widened before the shift; as plain ints, a top byte of 0x80 or more shifted by 24
// would not fit.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// ---- reading sectors -------------------------------------------------------------------

// Reads `n` bytes at `offset`; false on an error or a short read (errno 0 for short).
bool read_exact(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    // pread may deliver less than asked, so the loop goes on from `done`. It takes an explicit
    // offset and leaves the descriptor's file position alone.
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        // A signal that arrives before any data is not a failure of the disk, so the read is
        // repeated.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            // Clearing errno lets build_drive_layout tell the end of the device from an error the
            // kernel reported.
            if (r == 0)
                errno = 0;
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// One slot of an MBR or extended boot record: 0 status, 4 type, 8 first sector (relative),
// 12 number of sectors.
struct mbr_slot {
    std::uint8_t status = 0;
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint32_t count = 0;
};

// The four slots of the table sector at `lba` (in `sector_size` units); false when it cannot
// be read or lacks the 0x55 0xAA signature.
bool read_table_sector(int fd, std::uint64_t lba, std::uint32_t sector_size, mbr_slot (&slots)[4]) {
    // The table and its signature lie in the first 512 bytes even when the disk's sectors are
    // larger, so no more is read.
    std::uint8_t s[512];
    if (!read_exact(fd, lba * sector_size, s, sizeof s) || s[510] != 0x55 || s[511] != 0xAA)
        return false;
    for (int i = 0; i < 4; ++i) {
        // The slots start at 446, 462, 478 and 494 and end right before the signature at 510.
        const std::uint8_t* e = s + 446 + 16 * i;
        slots[i].status = e[0];
        slots[i].type = e[4];
        slots[i].start = le32(e + 8);
        slots[i].count = le32(e + 12);
    }
    return true;
}

// The extended partition types. Such a slot leads to a chain of boot records instead of holding
// data, so mbr_layout gives it no partition number.
bool is_container(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// The FAT and NTFS family of types, reported in the recognized_partition field; any other type,
// Linux's 0x83 included, is written as not recognised.
bool is_recognized(std::uint8_t type) {
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x0E:
        return true;
    default:
        return false;
    }
}

// The bitwise, reflected form of CRC-32, the checksum GPT headers use.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0 - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// What the layout takes from a GPT header: bytes 40 first usable LBA, 48 last usable LBA,
// 56 disk GUID, 80 number of partition entries; 8 "EFI PART", 12 header size, 16 its CRC32.
struct gpt_header {
    std::uint64_t first_usable = 0, last_usable = 0;
    std::uint32_t entries = 0;
    std::uint8_t disk_id[16] = {};
};

std::optional<gpt_header> read_gpt_header_at(int fd, std::uint64_t lba, std::uint32_t sector_size) {
    // At least 512 bytes, so that the fixed offsets read below lie inside the buffer whatever
    // sector size is passed.
    std::vector<std::uint8_t> s(std::max<std::uint32_t>(sector_size, 512));
    if (!read_exact(fd, lba * sector_size, s.data(), s.size()))
        return std::nullopt;
    if (std::memcmp(s.data(), "EFI PART", 8) != 0)
        return std::nullopt;
    const std::uint32_t size = le32(&s[12]);
    // 92 bytes cover the defined header fields. The upper bound keeps the checksum inside the one
    // sector that was read.
    if (size < 92 || size > s.size())
        return std::nullopt;
    // The checksum was made with its own field as zero, so the stored value must be saved before
    // the field is cleared and the sum taken.
    const std::uint32_t stored = le32(&s[16]);
    std::memset(&s[16], 0, 4);
    if (crc32(s.data(), size) != stored)
        return std::nullopt;
    gpt_header h;
    h.first_usable = le64(&s[40]);
    h.last_usable = le64(&s[48]);
    // The GUID is kept in its on-disk byte order, which is also the order it is written to the
    // answer in.
    std::memcpy(h.disk_id, &s[56], 16);
    h.entries = le32(&s[80]);
    return h;
}

// The primary header at LBA 1, else the backup at the disk's last sector.
std::optional<gpt_header> read_gpt_header(int fd, std::uint32_t sector_size,
                                          std::uint64_t disk_bytes) {
    if (auto h = read_gpt_header_at(fd, 1, sector_size))
        return h;
    // The test keeps the subtraction from wrapping and from pointing at sector 0. On a disk of
    // 1000 sectors the backup is read from LBA 999.
    if (disk_bytes / sector_size >= 2)
        return read_gpt_header_at(fd, disk_bytes / sector_size - 1, sector_size);
    return std::nullopt;
}

// A GUID text from libblkid (null when it has none) into the 16 bytes in storage order.
bool parse_guid(const char* text, std::uint8_t (&out)[16]) {
    // False for a missing text as well as a malformed one, so callers keep their fallback or a
    // zero field in both cases.
    return text && guid_from_text(text, out);
}

// ---- the layout answer -----------------------------------------------------------------

struct probe_deleter {
    // Freeing the probe also ends the partition list, table and partitions obtained from it, so an
    // answer has to be built while the probe is alive.
    void operator()(blkid_probe p) const { blkid_free_probe(p); }
};
using probe_ptr = std::unique_ptr<std::remove_pointer_t<blkid_probe>, probe_deleter>;

// One slot of the answer. The defaults describe an empty slot; offset and length are in bytes,
// while `hidden` counts sectors.
struct mbr_entry {
    std::uint64_t offset = 0, length = 0;
    std::uint32_t number = 0;
    std::uint8_t type = 0;
    bool boot = false;
    std::uint32_t hidden = 0;
};

void write_layout_header(writer& w, std::uint32_t style, std::uint32_t count) {
    w.u32(0, style);
    w.u32(4, count);
}

// The header alone, with no entries: 48 bytes.
std::vector<std::uint8_t> raw_layout() {
    writer w(drive_layout_entries_offset);
    write_layout_header(w, partition_style_raw, 0);
    return w.take();
}

// The entries come in groups of four: the primary slots, then the slots of each boot record in
// chain order, empty ones included so that positions are kept. libblkid supplies the primaries and
// refines the logicals; the chain itself is read here.
std::vector<std::uint8_t> mbr_layout(int fd, blkid_partlist ls, blkid_parttable tab,
                                     std::uint32_t sector_size, const std::uint8_t* sector0) {
    // The signature in the sector is the fallback. libblkid's text replaces it only when all of it
    // parses as hexadecimal; from_chars does not accept a "0x", which is why that is cut off
    // first.
    std::uint32_t signature = le32(sector0 + 440);
    if (const char* id = blkid_parttable_get_id(tab)) {
        std::string_view s(id);
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
            s.remove_prefix(2);
        std::uint32_t v = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size())
            signature = v;
    }

    // libblkid's partitions: primaries numbered by slot (1-4), logicals from 5 (in the disk's
    // table or in a nested "dos" one, as libblkid versions differ); other nested tables (BSD
    // labels in a partition, ...) are not the disk's.
    const int n = blkid_partlist_numof_partitions(ls);
    blkid_partition primary[4] = {};
    std::map<std::uint64_t, blkid_partition> logical_by_start; // in bytes
    for (int i = 0; i < n; ++i) {
        blkid_partition p = blkid_partlist_get_partition(ls, i);
        if (!p)
            continue;
        blkid_parttable t = blkid_partition_get_table(p);
        const int partno = blkid_partition_get_partno(p);
        // Stored by slot and not in list order, so a table using slots 1 and 3 keeps its gap at 2.
        if (t == tab && partno >= 1 && partno <= 4) {
            primary[partno - 1] = p;
            continue;
        }
        const char* type = t ? blkid_parttable_get_type(t) : nullptr;
        if (t && (t == tab || (type && std::string_view(type) == "dos")) &&
            blkid_partition_is_logical(p))
            logical_by_start.emplace(static_cast<std::uint64_t>(blkid_partition_get_start(p)) * 512,
                                     p);
    }

    // Counts data partitions only, on through the logicals. Slots holding data, extended, data and
    // nothing get 1, 0, 2 and 0, and the first logical gets 3.
    std::uint32_t number = 0;
    std::vector<mbr_entry> entries;
    std::vector<std::uint64_t> containers; // start LBAs of the extended partitions
    for (int s = 0; s < 4; ++s) {
        mbr_entry e;
        if (blkid_partition p = primary[s]) {
            // libblkid counts in 512-byte units whatever the disk's sector size. On a disk with
            // 4096-byte sectors a start of 2048 is byte 1048576, and `hidden` becomes 256.
            e.offset = static_cast<std::uint64_t>(blkid_partition_get_start(p)) * 512;
            e.length = static_cast<std::uint64_t>(blkid_partition_get_size(p)) * 512;
            e.type = static_cast<std::uint8_t>(blkid_partition_get_type(p));
            e.boot = (blkid_partition_get_flags(p) & 0x80) != 0;
            e.hidden = static_cast<std::uint32_t>(e.offset / sector_size);
            if (is_container(e.type))
                containers.push_back(e.offset / sector_size);
            else
                e.number = ++number;
        }
        entries.push_back(e);
    }

    // Each extended partition's chain of boot records, one group of four slots per record.
    constexpr int max_records = 256;
    // The limit is shared by all containers of the disk, whereas `visited` starts afresh for each.
    int records = 0;
    for (const std::uint64_t ext : containers) {
        std::set<std::uint64_t> visited;
        std::uint64_t at = ext;
        // Inserting the address doubles as the loop check: a chain that leads back to a record
        // already read ends here.
        while (records < max_records && visited.insert(at).second) {
            mbr_slot slots[4];
            // An unreadable or unsigned record ends its chain without failing the answer; the
            // entries gathered so far are kept.
            if (!read_table_sector(fd, at, sector_size, slots))
                break;
            ++records;
            std::uint64_t next = 0;
            for (const mbr_slot& slot : slots) {
                mbr_entry e;
                if (slot.type == 0) {
                    entries.push_back(e);
                    continue;
                }
                e.type = slot.type;
                e.hidden = slot.start;
                if (is_container(slot.type)) {
                    // Links count from the start of the whole extended partition, data slots from
                    // the record they stand in. With `ext` at 2048, a link of 10000 leads to
                    // sector 12048, and a data slot of 63 in that record starts at 12111.
                    e.offset = (ext + slot.start) * sector_size;
                    e.length = static_cast<std::uint64_t>(slot.count) * sector_size;
                    // The first link in a record is the one followed. A start of 0 would lead back
                    // to the first record and is not taken as a link.
                    if (next == 0 && slot.start != 0)
                        next = ext + slot.start;
                } else {
                    e.offset = (at + slot.start) * sector_size;
                    e.length = static_cast<std::uint64_t>(slot.count) * sector_size;
                    e.boot = slot.status == 0x80;
                    // libblkid's logicals are matched by byte offset because its numbering is not
                    // tied to the slots read here. Without a match, the slot's own length, type
                    // and flag stand.
                    const auto found = logical_by_start.find(e.offset);
                    if (found != logical_by_start.end()) {
                        blkid_partition p = found->second;
                        e.length = static_cast<std::uint64_t>(blkid_partition_get_size(p)) * 512;
                        e.type = static_cast<std::uint8_t>(blkid_partition_get_type(p));
                        e.boot = (blkid_partition_get_flags(p) & 0x80) != 0;
                    }
                    e.number = ++number;
                }
                entries.push_back(e);
            }
            if (next == 0)
                break;
            at = next;
        }
    }

    writer w(drive_layout_entries_offset + entries.size() * sizeof(partition_information_ex));
    write_layout_header(w, partition_style_mbr, static_cast<std::uint32_t>(entries.size()));
    w.u32(offsetof(drive_layout_information_ex, mbr), signature);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const mbr_entry& e = entries[i];
        // Entries follow the 48-byte header at 144 bytes each, so the first slot of the first boot
        // record, entry 4, starts at 624.
        const std::size_t at = drive_layout_entries_offset + i * sizeof(partition_information_ex);
        // Start of the MBR-specific part of the entry, 32 bytes in; the fields before it are
        // common to both styles.
        const std::size_t m = at + offsetof(partition_information_ex, mbr);
        w.u32(at, partition_style_mbr);
        w.u64(at + offsetof(partition_information_ex, starting_offset), e.offset);
        w.u64(at + offsetof(partition_information_ex, partition_length), e.length);
        w.u32(at + offsetof(partition_information_ex, partition_number), e.number);
        w.u8(m + offsetof(partition_information_mbr, partition_type), e.type);
        w.u8(m + offsetof(partition_information_mbr, boot_indicator), e.boot ? 1 : 0);
        w.u8(m + offsetof(partition_information_mbr, recognized_partition),
             is_recognized(e.type) ? 1 : 0);
        w.u32(m + offsetof(partition_information_mbr, hidden_sectors), e.hidden);
    }
    return w.take();
}

std::vector<std::uint8_t> gpt_layout(int fd, blkid_partlist ls, blkid_parttable tab,
                                     std::uint32_t sector_size, std::uint64_t disk_bytes) {
    // The usable range and the size of the entry table are taken from the header itself. When
    // neither copy is valid the answer is still built, with those fields 0.
    const std::optional<gpt_header> header = read_gpt_header(fd, sector_size, disk_bytes);
    std::uint8_t disk_id[16] = {};
    // libblkid's ID has precedence; the header's is copied only when that text is missing or does
    // not parse.
    if (!parse_guid(blkid_parttable_get_id(tab), disk_id) && header)
        std::memcpy(disk_id, header->disk_id, 16);

    std::vector<blkid_partition> parts;
    const int n = blkid_partlist_numof_partitions(ls);
    for (int i = 0; i < n; ++i) {
        blkid_partition p = blkid_partlist_get_partition(ls, i);
        // Partitions of a table nested inside one of the disk's partitions belong to another table
        // object and are left out.
        if (p && blkid_partition_get_table(p) == tab)
            parts.push_back(p);
    }

    writer w(drive_layout_entries_offset + parts.size() * sizeof(partition_information_ex));
    write_layout_header(w, partition_style_gpt, static_cast<std::uint32_t>(parts.size()));
    const std::size_t g = offsetof(drive_layout_information_ex, gpt);
    w.bytes(g, disk_id, 16);
    if (header) {
        // Both ends are inclusive, hence the + 1: 34 to 1000 is 967 sectors. A last LBA before the
        // first gives 0, where the subtraction would wrap.
        const std::uint64_t usable = header->last_usable >= header->first_usable
                                         ? header->last_usable - header->first_usable + 1
                                         : 0;
        w.u64(g + offsetof(drive_layout_information_gpt, starting_usable_offset),
              header->first_usable * sector_size);
        w.u64(g + offsetof(drive_layout_information_gpt, usable_length), usable * sector_size);
        w.u32(g + offsetof(drive_layout_information_gpt, max_partition_count), header->entries);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        blkid_partition p = parts[i];
        const std::size_t at = drive_layout_entries_offset + i * sizeof(partition_information_ex);
        const std::size_t x = at + offsetof(partition_information_ex, gpt);
        w.u32(at, partition_style_gpt);
        w.u64(at + offsetof(partition_information_ex, starting_offset),
              static_cast<std::uint64_t>(blkid_partition_get_start(p)) * 512);
        w.u64(at + offsetof(partition_information_ex, partition_length),
              static_cast<std::uint64_t>(blkid_partition_get_size(p)) * 512);
        // Numbers run from 1 without gaps in list order; libblkid's own partition number is not
        // used.
        w.u32(at + offsetof(partition_information_ex, partition_number),
              static_cast<std::uint32_t>(i + 1));
        std::uint8_t id[16] = {};
        if (parse_guid(blkid_partition_get_type_string(p), id))
            w.bytes(x + offsetof(partition_information_gpt, partition_type), id, 16);
        std::memset(id, 0, sizeof id);
        if (parse_guid(blkid_partition_get_uuid(p), id))
            w.bytes(x + offsetof(partition_information_gpt, partition_id), id, 16);
        w.u64(x + offsetof(partition_information_gpt, attributes), blkid_partition_get_flags(p));
        if (const char* name = blkid_partition_get_name(p)) {
            std::u16string wide = from_utf8(name);
            // The name field holds 36 UTF-16 units. Longer names are cut and shorter ones leave
            // zeros behind them; a name that fills the field has no terminator.
            wide.resize(std::min<std::size_t>(wide.size(), 36));
            for (std::size_t k = 0; k < wide.size(); ++k)
                w.u16(x + offsetof(partition_information_gpt, name) + 2 * k,
                      static_cast<std::uint16_t>(wide[k]));
        }
    }
    return w.take();
}

// ---- SCSI devices ----------------------------------------------------------------------

struct scsi_name {
    std::uint32_t host = 0, channel = 0, target = 0;
    std::uint64_t lun = 0;
};

// "0:0:1:0" -> host, channel, target, LUN; nullopt for "host0", "target0:0:0", ...
std::optional<scsi_name> parse_scsi_name(std::string_view s) {
    std::uint64_t v[4] = {};
    for (int i = 0; i < 4; ++i) {
        // The last part is all the remaining text, so a fifth number makes it fail to parse. An
        // empty part gives 0 here and is refused as well.
        const std::size_t colon = i < 3 ? s.find(':') : s.size();
        if (colon == std::string_view::npos || colon == 0)
            return std::nullopt;
        const std::string_view part = s.substr(0, colon);
        const auto r = std::from_chars(part.data(), part.data() + part.size(), v[i]);
        // Requiring the whole part to be consumed is what refuses "target0:0:0"; "host0" has
        // already failed for want of a colon.
        if (r.ec != std::errc() || r.ptr != part.data() + part.size())
            return std::nullopt;
        s.remove_prefix(i < 3 ? colon + 1 : colon);
    }
    if (v[0] > 0xFFFFFFFFu || v[1] > 0xFFFFFFFFu || v[2] > 0xFFFFFFFFu)
        return std::nullopt;
    return scsi_name{static_cast<std::uint32_t>(v[0]), static_cast<std::uint32_t>(v[1]),
                     static_cast<std::uint32_t>(v[2]), v[3]};
}

// One device of the host as collected from sysfs, held until all are known and can be sorted.
// `claimed` says whether a driver is bound.
struct inquiry_unit {
    scsi_name addr;
    bool claimed = false;
    std::string data;
};

// Rounds up to a multiple of four: 17 becomes 20, and 20 stays.
std::size_t align4(std::size_t n) {
    return (n + 3) / 4 * 4;
}

} // namespace

// Returns 0 with a filled answer, or an error code with the answer empty. A disk without a table
// libblkid knows is a success with the raw style.
std::uint32_t build_drive_layout(int fd, std::uint64_t disk_bytes,
                                 std::vector<std::uint8_t>& answer) {
    answer.clear();
    if (disk_bytes == 0)
        return win_error::not_ready;
    std::uint8_t sector0[512];
    // Read before libblkid is involved, so that a failing disk is reported by its own errno.
    // mbr_layout later takes the signature from the same bytes.
    if (!read_exact(fd, 0, sector0, sizeof sector0)) {
        if (errno == 0)
            return win_error::io_device;
        if (errno == ENOMEDIUM)
            return win_error::not_ready;
        return win_error_from_errno(errno);
    }
    probe_ptr probe(blkid_new_probe());
    if (!probe)
        return win_error::not_enough_memory;
    // libblkid may fail without setting errno. Clearing it first keeps an older value from being
    // reported; 0 afterwards becomes the general I/O error.
    errno = 0;
    if (blkid_probe_set_device(probe.get(), fd, 0, 0) != 0) {
        if (errno == ENOMEDIUM)
            return win_error::not_ready;
        return errno != 0 ? win_error_from_errno(errno) : win_error::io_device;
    }
    // Superblock probing is on by default and is not needed here; only the partition table is
    // wanted.
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    std::uint32_t sector_size = blkid_probe_get_sectorsize(probe.get());
    // An implausible size falls back to 512, so the divisions by sector_size further on cannot be
    // by zero.
    if (sector_size < 512 || sector_size % 512 != 0)
        sector_size = 512;

    blkid_partlist ls = blkid_probe_get_partitions(probe.get());
    // Each step passes a null on, so a disk without a table ends with a null `type`, which must be
    // tested before it becomes a string_view.
    blkid_parttable tab = ls ? blkid_partlist_get_table(ls) : nullptr;
    const char* type = tab ? blkid_parttable_get_type(tab) : nullptr;
    if (type && std::string_view(type) == "dos")
        answer = mbr_layout(fd, ls, tab, sector_size, sector0);
    else if (type && std::string_view(type) == "gpt")
        answer = gpt_layout(fd, ls, tab, sector_size, disk_bytes);
    else
        answer = raw_layout();
    return 0;
}

std::uint32_t build_scsi_inquiry_data(const system_paths& paths, std::uint32_t scsi_host,
                                      std::vector<std::uint8_t>& answer) {
    answer.clear();
    const std::string host_dir = "/sys/class/scsi_host/host" + std::to_string(scsi_host);
    int error = 0;
    // A host that does not exist is an error, whereas an existing host without devices gives a
    // valid answer with one empty bus.
    if (!paths.resolve(host_dir, error))
        return win_error::invalid_function;
    const auto names = paths.list_directory("/sys/bus/scsi/devices", error);
    if (!names)
        return win_error_from_errno(error);

    std::vector<inquiry_unit> units;
    for (const std::string& name : *names) {
        const std::optional<scsi_name> addr = parse_scsi_name(name);
        // The bus folder lists the devices of all hosts along with names that are not addresses.
        // Channel, target and LUN have one byte each in the answer, so anything above 255 is left
        // out, and the casts below rely on that.
        if (!addr || addr->host != scsi_host || addr->channel > 255 || addr->target > 255 ||
            addr->lun > 255)
            continue;
        const std::string dir = join_path("/sys/bus/scsi/devices", name);
        inquiry_unit u;
        u.addr = *addr;
        int e = 0;
        u.claimed = paths.resolve(join_path(dir, "driver"), e).has_value();
        // The first 36 bytes are the standard part of an INQUIRY answer. When the attribute cannot
        // be read the device is still listed, with a data length of 0.
        if (auto data = paths.read_bytes(join_path(dir, "inquiry"), e))
            u.data = data->substr(0, 36);
        units.push_back(std::move(u));
    }
    // The order gives each bus its entries by target and LUN, and puts the highest channel last,
    // where the bus count is taken from.
    std::sort(units.begin(), units.end(), [](const inquiry_unit& a, const inquiry_unit& b) {
        if (a.addr.channel != b.addr.channel)
            return a.addr.channel < b.addr.channel;
        if (a.addr.target != b.addr.target)
            return a.addr.target < b.addr.target;
        return a.addr.lun < b.addr.lun;
    });

    // Kept when `this_id` is missing, is not a number or lies outside 0 to 255, such as -1.
    std::uint8_t initiator = 0xFF;
    if (auto id = paths.read_attribute(join_path(host_dir, "this_id"))) {
        int v = -1;
        const auto r = std::from_chars(id->data(), id->data() + id->size(), v);
        if (r.ec == std::errc() && r.ptr == id->data() + id->size() && v >= 0 && v <= 255)
            initiator = static_cast<std::uint8_t>(v);
    }
    // Channels without devices below the highest one count too: devices on channels 0 and 2 give
    // three buses.
    const std::size_t buses = units.empty() ? 1 : units.back().addr.channel + 1;

    writer w(scsi_adapter_bus_data_offset + sizeof(scsi_bus_data) * buses);
    w.u8(0, static_cast<std::uint8_t>(buses));
    for (std::size_t b = 0; b < buses; ++b) {
        const std::size_t bus = scsi_adapter_bus_data_offset + sizeof(scsi_bus_data) * b;
        w.u8(bus + offsetof(scsi_bus_data, initiator_bus_id), initiator);
        // Where the offset of the next entry is to be written: first the bus's own field, then the
        // next-field of each entry in turn. The last one keeps its 0, which ends the chain, and a
        // bus without devices has 0 from the start.
        std::size_t link = bus + offsetof(scsi_bus_data, inquiry_data_offset);
        std::size_t count = 0;
        for (const inquiry_unit& u : units) {
            if (u.addr.channel != b)
                continue;
            ++count;
            // Taken from the size before the entry is added. An entry with 36 data bytes takes 12
            // + 36 = 48 and needs no padding; one with 5 takes 17, so the next begins 20 bytes
            // after it.
            const std::size_t entry = align4(w.size());
            w.resize(entry + scsi_inquiry_data_header_size);
            // Offsets count from the start of the whole answer, not from the bus or the previous
            // entry.
            w.u32(link, static_cast<std::uint32_t>(entry));
            w.u8(entry + offsetof(scsi_inquiry_data, path_id),
                 static_cast<std::uint8_t>(u.addr.channel));
            w.u8(entry + offsetof(scsi_inquiry_data, target_id),
                 static_cast<std::uint8_t>(u.addr.target));
            w.u8(entry + offsetof(scsi_inquiry_data, lun), static_cast<std::uint8_t>(u.addr.lun));
            w.u8(entry + offsetof(scsi_inquiry_data, device_claimed), u.claimed ? 1 : 0);
            w.u32(entry + offsetof(scsi_inquiry_data, inquiry_data_length),
                  static_cast<std::uint32_t>(u.data.size()));
            w.bytes(entry + offsetof(scsi_inquiry_data, inquiry_data), u.data.data(),
                    u.data.size());
            link = entry + offsetof(scsi_inquiry_data, next_inquiry_data_offset);
        }
        w.u8(bus + offsetof(scsi_bus_data, number_of_logical_units),
             static_cast<std::uint8_t>(std::min<std::size_t>(count, 255)));
    }
    answer = w.take();
    return 0;
}

std::string build_hotplug_info(const system_paths& paths, const block_device& dev) {
    // An unknown media flag counts as not removable.
    const bool removable = dev.removable.value_or(false);
    const bool usb = sysfs_bus_type(paths, dev) == storage_bus::usb;
    std::string b(sizeof(storage_hotplug_info), '\0');
    // The size, 8, fits the lowest byte of its field; the other bytes keep the zeros the string
    // was made with.
    b[0] = static_cast<char>(sizeof(storage_hotplug_info));
    b[offsetof(storage_hotplug_info, media_removable)] = removable ? 1 : 0;
    b[offsetof(storage_hotplug_info, media_hotplug)] = 0;
    // A device on USB can be unplugged even when its medium is fixed, so either fact is enough.
    b[offsetof(storage_hotplug_info, device_hotplug)] = (usb || removable) ? 1 : 0;
    b[offsetof(storage_hotplug_info, write_cache_enable_override)] = 0;
    return b;
}

std::uint32_t deliver_whole_answer(std::span<const std::uint8_t> answer,
                                   std::span<std::uint8_t> out, std::uint32_t& returned) {
    // Set before the size check, so a caller whose buffer is too small sees 0 bytes returned and
    // its buffer untouched.
    returned = 0;
    if (out.size() < answer.size())
        return win_error::insufficient_buffer;
    // An empty span may have a null pointer, which memcpy must not be given.
    if (!answer.empty())
        std::memcpy(out.data(), answer.data(), answer.size());
    returned = static_cast<std::uint32_t>(answer.size());
    return 0;
}

} // namespace qv
