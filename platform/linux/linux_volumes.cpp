/*
 * Gathers block devices, libblkid signatures, udev records and the mount list into a table of
 * volumes, and answers the Windows-style volume queries from it. The build step reads the mounts
 * first, then probes each disk that is not suspended and its partitions, leaves out containers,
 * RAID members and devices held by another, and sorts the rest. Later queries look a volume up by
 * name or mount point and go to statvfs, an ioctl or the NTFS boot sector and MFT only for what
 * the table does not hold. Volumes refer to their mounts by index into the one mount list, so that
 * list must keep its order once volumes have been added.
 */
#include "platform/linux/linux_volumes.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>

#include "platform/ioctl_volume.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"

namespace qv {

namespace {

// Serves twice: as the disk number of an extent whose device is not in the disk list, and as the
// largest value accepted for a parsed device number.
constexpr std::uint32_t none32 = 0xFFFFFFFFu;
// Bounds the recursion through stacked md and device-mapper devices. A device reached at depth 16
// is reported as an extent of its own instead of being followed further down.
constexpr std::size_t max_slave_depth = 16;

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Needs a character that passed is_hex: anything else would reach the last line and give a
// meaningless number.
unsigned hex_value(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// The hex digits of a UUID text, dashes skipped; empty when anything else is in it.
std::string hex_digits(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '-')
            continue;
        // One foreign character voids the whole text, so callers can take a result that is empty
        // or of the wrong length as "no usable ID".
        if (!is_hex(c))
            return {};
        out += c;
    }
    return out;
}

// Pairs digits in text order: "1A2B3C4D" gives the bytes 1A 2B 3C 4D. The loop needs a full pair,
// so an odd last digit is dropped.
std::vector<std::uint8_t> hex_bytes(std::string_view digits) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(
            static_cast<std::uint8_t>(hex_value(digits[i]) << 4 | hex_value(digits[i + 1])));
    return out;
}

// Meant for at most 8 digits; with more, the first ones are shifted out at the top. Callers cut
// the text to 8 beforehand.
std::uint32_t hex_u32(std::string_view digits) {
    std::uint32_t v = 0;
    for (char c : digits)
        v = v << 4 | hex_value(c);
    return v;
}

// A GUID text "01234567-89ab-cdef-0123-456789abcdef" in storage order (the first three fields
// little-endian); nullopt for anything else.
std::optional<std::array<std::uint8_t, 16>> guid_storage_bytes(std::string_view text) {
    std::uint8_t g[16];
    if (!guid_from_text(text, g))
        return std::nullopt;
    std::array<std::uint8_t, 16> out;
    std::copy(std::begin(g), std::end(g), out.begin());
    return out;
}

// Picks 32 bits of the UUID as the volume serial. NTFS has a 64-bit serial of 16 digits and the
// low half is taken: "0123456789ABCDEF" gives 0x89ABCDEF. Other types use the first 8 digits, so a
// FAT "ABCD-1234" gives 0xABCD1234. A UUID that is missing, too short or not hexadecimal gives 0.
std::uint32_t serial_of(const volume_probe& p) {
    const std::string digits = hex_digits(p.uuid);
    if (p.type == "ntfs")
        return digits.size() == 16 ? hex_u32(std::string_view(digits).substr(8)) : 0;
    return digits.size() >= 8 ? hex_u32(std::string_view(digits).substr(0, 8)) : 0;
}

// The flags a file-system type implies.
std::uint32_t flags_of_type(std::string_view type) {
    using namespace fs_flag;
    // "ntfs" is the name libblkid reports; "ntfs3" is the kernel driver's name, which turns up
    // when the type had to be taken from the mount list.
    if (type == "ntfs" || type == "ntfs3")
        return case_sensitive_search | case_preserved_names | unicode_on_disk | persistent_acls |
               file_compression | volume_quotas | sparse_files | reparse_points | object_ids |
               encryption | named_streams | hard_links | extended_attributes;
    if (type == "vfat" || type == "exfat" || type == "msdos")
        return case_preserved_names | unicode_on_disk;
    if (type == "iso9660" || type == "udf")
        return case_preserved_names | unicode_on_disk | read_only_volume;
    if (type == "squashfs" || type == "erofs" || type == "cramfs")
        return case_sensitive_search | case_preserved_names | unicode_on_disk | read_only_volume;
    // Every type not named above, unknown ones included, is treated as a native Linux file system;
    // the two tests below only add to this set.
    std::uint32_t f = case_sensitive_search | case_preserved_names | unicode_on_disk |
                      persistent_acls | sparse_files | hard_links | extended_attributes;
    if (type == "btrfs" || type == "f2fs")
        f |= file_compression;
    if (type == "ext4" || type == "xfs" || type == "btrfs" || type == "ext3")
        f |= volume_quotas;
    return f;
}

// The ID_* properties of a block device in the udev database ("E:ID_FS_TYPE=ext4" lines).
std::optional<std::map<std::string, std::string>>
udev_properties(const system_paths& paths, std::uint32_t major, std::uint32_t minor) {
    int error = 0;
    // The record is named after the device number: partition 8:1 has its properties in
    // /run/udev/data/b8:1.
    const std::optional<std::string> text = paths.read_attribute(
        "/run/udev/data/b" + std::to_string(major) + ":" + std::to_string(minor), error);
    if (!text)
        return std::nullopt;
    std::map<std::string, std::string> props;
    std::size_t at = 0;
    while (at < text->size()) {
        std::size_t end = text->find('\n', at);
        if (end == std::string::npos)
            end = text->size();
        const std::string_view line(text->data() + at, end - at);
        const std::size_t eq = line.find('=');
        // Records of other kinds are passed over. After "E:" the first '=' is at index 2 or later,
        // so eq - 2 cannot wrap: in "E:ID_FS_TYPE=ext4" it is at 12 and the key is the 10
        // characters from 2. The value may itself contain '='. For a repeated key emplace keeps
        // the first value.
        if (line.substr(0, 2) == "E:" && eq != std::string_view::npos)
            props.emplace(std::string(line.substr(2, eq - 2)), std::string(line.substr(eq + 1)));
        at = end + 1;
    }
    return props;
}

// udev's encoded label: "\x20" for a space, every other byte as is.
std::string decode_udev(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both hex digits must lie inside the text, so a sequence cut off at the end is copied as
        // it stands. In "My\x20Disk" the digits 2 and 0 give 2 << 4 | 0 = 32, a space.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && is_hex(s[i + 2]) &&
            is_hex(s[i + 3])) {
            out += static_cast<char>(hex_value(s[i + 2]) << 4 | hex_value(s[i + 3]));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// An absent key and an empty value look the same to the caller; both count as "not known".
std::string prop(const std::map<std::string, std::string>& m, const char* key) {
    const auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

// Accepts the hexadecimal type with and without the leading zero, because the text is compared as
// it is and not converted to a number.
bool is_extended_mbr_type(std::string_view t) {
    return t == "0x5" || t == "0xf" || t == "0x85" || t == "0x05" || t == "0x0f";
}

// A device with holders is a building block of something above it, such as an array, a logical
// volume or an unlocked encrypted device, so the callers do not list it as a volume. A folder that
// cannot be listed counts as having no holders.
bool has_holders(const system_paths& paths, const std::string& block_dir) {
    int error = 0;
    const auto entries = paths.list_directory(join_path(block_dir, "holders"), error);
    return entries && !entries->empty();
}

// Sets both numbers or neither, so later code may test them as a pair. For "8:1" the colon is at
// 1, and stoul must consume exactly the 1 character before it and the 1 after it. Text that is
// empty or out of range makes stoul throw, and the catch leaves the volume without numbers.
void read_dev(const system_paths& paths, const std::string& dir, linux_volume& v) {
    const std::optional<std::string> text = paths.read_attribute(join_path(dir, "dev"));
    if (!text)
        return;
    const std::size_t colon = text->find(':');
    if (colon == std::string::npos)
        return;
    try {
        std::size_t n1 = 0, n2 = 0;
        const unsigned long a = std::stoul(text->substr(0, colon), &n1);
        const unsigned long b = std::stoul(text->substr(colon + 1), &n2);
        if (n1 == colon && n2 == text->size() - colon - 1 && a <= none32 && b <= none32) {
            v.major = static_cast<std::uint32_t>(a);
            v.minor = static_cast<std::uint32_t>(b);
        }
    } catch (...) {
    }
}

// Probes the node of a candidate; on failure the udev database stands in. `props` receives
// the udev properties when they were used.
void probe_candidate(const system_paths& paths, const volume_probe_fn& probe, bool whole,
                     linux_volume& v, std::map<std::string, std::string>* props_out) {
    const int e = probe(paths.host_path(v.dev_node), whole, v.probe);
    if (e == 0)
        return;
    // Drops whatever the failed probe may have filled in, so that its values and udev's are never
    // mixed in one result.
    v.probe = volume_probe{};
    std::optional<std::map<std::string, std::string>> props;
    if (v.major && v.minor)
        props = udev_properties(paths, *v.major, *v.minor);
    // The error is kept only when udev has no record either. A non-zero probe_error therefore
    // means that neither source answered, and the queries translate it for their caller.
    if (!props) {
        v.probe_error = e;
        return;
    }
    v.probe.type = prop(*props, "ID_FS_TYPE");
    v.probe.usage = prop(*props, "ID_FS_USAGE");
    const std::string enc = prop(*props, "ID_FS_LABEL_ENC");
    // The encoded form is preferred because it keeps characters that the plain property may have
    // had replaced; the plain one is used only when the encoded one is empty.
    v.probe.label = enc.empty() ? prop(*props, "ID_FS_LABEL") : decode_udev(enc);
    v.probe.uuid = prop(*props, "ID_FS_UUID");
    // udev tells that a table exists but not what is in it: the partition list stays empty here,
    // and build falls back to each partition's own udev record.
    v.probe.has_table = !prop(*props, "ID_PART_TABLE_TYPE").empty();
    if (props_out)
        *props_out = std::move(*props);
}

// Finds the physical disks beneath a device name. It holds references only, so it must not outlive
// the disk list and the paths it was made from.
struct leaf_lookup {
    const std::vector<block_device>& disks;
    const system_paths& paths;

    const block_device* disk(std::string_view name) const {
        for (const block_device& d : disks)
            if (d.name == name)
                return &d;
        return nullptr;
    }
    // The disk and partition entry of a partition name.
    std::pair<const block_device*, const block_partition*> partition(std::string_view name) const {
        for (const block_device& d : disks)
            for (const block_partition& p : d.partitions)
                if (p.name == name)
                    return {&d, &p};
        return {nullptr, nullptr};
    }

    void extents(const std::string& name, std::size_t depth,
                 std::vector<linux_volume::extent>& out) const {
        // Partition names are tried first; the two pointers are set together, so testing d covers
        // p as well. Start and size count 512-byte sectors: a start of 2048 becomes offset
        // 1048576. An unknown start or size is given as 0.
        if (auto [d, p] = partition(name); d) {
            out.push_back(
                {d->device_number, p->start.value_or(0) * 512, p->size.value_or(0) * 512});
            return;
        }
        const block_device* d = disk(name);
        if (!d) {
            // A leaf outside the disk list (nbd, a device the scan does not take).
            const std::uint64_t size =
                paths.read_number(join_path(join_path("/sys/class/block", name), "size"))
                    .value_or(0);
            out.push_back({none32, 0, size * 512});
            return;
        }
        // A stacked device is replaced by the devices it is built on: an array over sda1 and sdb1
        // gives two extents, one on each disk. Each extent spans the whole lower device and not
        // just the part that is mapped, and a disk reached by two ways appears twice.
        if ((d->kind == block_kind::md || d->kind == block_kind::device_mapper) &&
            depth < max_slave_depth) {
            int error = 0;
            auto slaves =
                paths.list_directory(join_path(join_path("/sys/block", name), "slaves"), error);
            if (slaves && !slaves->empty()) {
                // A directory listing has no promised order; sorting keeps the order of the
                // extents the same from one scan to the next.
                std::sort(
                    slaves->begin(), slaves->end(),
                    [](const std::string& a, const std::string& b) { return natural_less(a, b); });
                for (const std::string& s : *slaves)
                    extents(s, depth + 1, out);
                return;
            }
        }
        // Reached by plain disks, by stacked devices whose slaves are missing or unreadable, and
        // at the depth limit: the device then stands for itself, from offset 0 over its full size.
        out.push_back({d->device_number, 0, d->size_sectors.value_or(0) * 512});
    }
};

// Writes `bytes` into `out`: a buffer under `min_size` gets 122 and nothing; a shorter one
// the first bytes and `short_error`.
std::uint32_t deliver(const std::vector<std::uint8_t>& bytes, std::size_t min_size,
                      std::uint32_t short_error, std::span<std::uint8_t> out,
                      std::uint32_t& returned) {
    returned = 0;
    if (out.size() < min_size)
        return win_error::insufficient_buffer;
    const std::size_t n = std::min(out.size(), bytes.size());
    // An empty span or vector may carry a null pointer, which memcpy must not be given even for
    // zero bytes.
    if (n != 0)
        std::memcpy(out.data(), bytes.data(), n);
    returned = static_cast<std::uint32_t>(n);
    // The caller chooses what truncation means: more_data asks for a retry with a larger buffer,
    // while a short_error of 0 reports the shortened answer as success.
    return n < bytes.size() ? short_error : 0;
}

// Grows the buffer with zeros as needed, so a structure can be written field by field from an
// empty vector. The copy goes through memcpy because the offset need not be aligned for T.
template <typename T> void put(std::vector<std::uint8_t>& b, std::size_t at, T v) {
    if (b.size() < at + sizeof v)
        b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}

std::vector<std::uint8_t> utf16_bytes(std::u16string_view s) {
    std::vector<std::uint8_t> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

// A value that does not fit entirely inside the buffer reads as 0 instead of reaching past the
// end. Where a real 0 and missing data must be told apart, the caller has to check the size
// itself.
template <typename T> T get(std::span<const std::uint8_t> b, std::size_t at) {
    T v{};
    if (at + sizeof v <= b.size())
        std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// One MFT file record with its update sequence applied (every 512-byte stride ends in the
// sequence number, which the array replaces); nullopt when it is not a sound "FILE" record.
std::optional<std::vector<std::uint8_t>> read_mft_record(int fd, const ntfs_boot_facts& f,
                                                         std::uint64_t index) {
    // Counts straight on from the start of the MFT without following its run list, so it suits
    // only the first few records; 0 and 3 are the ones read. With 4096-byte clusters, MFT cluster
    // 786432 and 1024-byte records, record 3 is at 3221225472 + 3072 = 3221228544.
    const std::uint64_t at = f.mft_lcn * f.bytes_per_cluster + index * f.bytes_per_record;
    std::vector<std::uint8_t> r(f.bytes_per_record);
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::pread(fd, r.data(), r.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(r.size()))
        return std::nullopt;
    if (std::memcmp(r.data(), "FILE", 4) != 0)
        return std::nullopt;
    const std::uint16_t usa = get<std::uint16_t>(r, 4);
    const std::uint16_t count = get<std::uint16_t>(r, 6);
    // The array holds the sequence number and one entry per 512-byte stride, so a 1024-byte record
    // has a count of 3. The tests keep the strides and the array itself inside the record before
    // the loop writes to it.
    if (count == 0 || (count - 1u) * 512u > r.size() || usa + 2u * count > r.size())
        return std::nullopt;
    const std::uint16_t usn = get<std::uint16_t>(r, usa);
    for (std::uint16_t i = 1; i < count; ++i) {
        const std::size_t end = i * 512u - 2;
        // A stride that does not end in the sequence number was not written together with the
        // others, so the record is refused as a whole. For a 1024-byte record the positions
        // checked are 510 and 1022.
        if (get<std::uint16_t>(r, end) != usn)
            return std::nullopt;
        std::memcpy(r.data() + end, r.data() + usa + 2 * i, 2);
    }
    return r;
}

// The first unnamed attribute of `type` in a file record: its offset, or nullopt.
std::optional<std::size_t> find_attribute(const std::vector<std::uint8_t>& r, std::uint32_t type) {
    std::size_t at = get<std::uint16_t>(r, 0x14);
    while (at + 16 <= r.size()) {
        const std::uint32_t t = get<std::uint32_t>(r, at);
        const std::uint32_t len = get<std::uint32_t>(r, at + 4);
        // 0xFFFFFFFF marks the end of the list. A length under 16 is refused because the offset
        // must advance for the loop to end, and an attribute running past the record is refused so
        // that callers may rely on its length.
        if (t == 0xFFFFFFFFu || len < 16 || at + len > r.size())
            return std::nullopt;
        // Byte 9 is the length of the attribute's name. A file may carry several $DATA attributes,
        // and only the one without a name is the file's own content.
        if (t == type && r[at + 9] == 0)
            return at;
        at += len;
    }
    return std::nullopt;
}

// Builds the answer in a zeroed copy of the structure. The type test precedes any read, so another
// file system is turned away without touching the device. Facts that cannot be found later (free
// clusters, the MFT's valid length) stay 0 and do not fail the call; an unreadable or unsound boot
// sector does.
std::uint32_t ntfs_volume_data(const linux_volume& v, int fd, std::optional<struct statvfs> st,
                               std::span<std::uint8_t> out, std::uint32_t& returned) {
    returned = 0;
    if (v.probe.type != "ntfs")
        return win_error::invalid_function;
    if (out.size() < sizeof(ntfs_volume_data_buffer))
        return win_error::insufficient_buffer;
    std::uint8_t sector[512];
    const ssize_t n = ::pread(fd, sector, sizeof sector, 0);
    if (n < 0)
        return win_error_from_errno(errno);
    // Only the bytes really read are passed on, so a short read is refused by the parser's size
    // test.
    const std::optional<ntfs_boot_facts> f =
        parse_ntfs_boot_sector(std::span<const std::uint8_t>(sector, static_cast<std::size_t>(n)));
    if (!f)
        return win_error::unrecognized_volume;

    using d = ntfs_volume_data_buffer;
    std::vector<std::uint8_t> b(sizeof(d), 0);
    // At least 1, because the parser forms the cluster size as a whole number of sectors; the
    // division by it below relies on that.
    const std::uint64_t per_cluster = f->bytes_per_cluster / f->bytes_per_sector;
    put<std::uint64_t>(b, offsetof(d, volume_serial_number), f->serial);
    put<std::uint64_t>(b, offsetof(d, number_sectors), f->sectors);
    put<std::uint64_t>(b, offsetof(d, total_clusters), f->sectors / per_cluster);
    // Free space is known only through a mount. It is converted from the file system's fragments
    // to clusters: 1000000 free fragments of 4096 bytes with 64 KiB clusters give 62500.
    if (st && st->f_frsize != 0)
        put<std::uint64_t>(b, offsetof(d, free_clusters),
                           static_cast<std::uint64_t>(st->f_bfree) * st->f_frsize /
                               f->bytes_per_cluster);
    put<std::uint32_t>(b, offsetof(d, bytes_per_sector), f->bytes_per_sector);
    put<std::uint32_t>(b, offsetof(d, bytes_per_cluster), f->bytes_per_cluster);
    put<std::uint32_t>(b, offsetof(d, bytes_per_file_record_segment), f->bytes_per_record);
    // Whole-number division: 1024-byte records give 2 on 512-byte clusters, but 0 on 4096-byte
    // clusters, where a record is smaller than a cluster.
    put<std::uint32_t>(b, offsetof(d, clusters_per_file_record_segment),
                       f->bytes_per_record / f->bytes_per_cluster);
    put<std::uint64_t>(b, offsetof(d, mft_start_lcn), f->mft_lcn);
    put<std::uint64_t>(b, offsetof(d, mft2_start_lcn), f->mft_mirror_lcn);

    // $MFT (record 0): the valid data length of its unnamed $DATA (0x80), non-resident,
    // initialised size at 0x38 of the attribute.
    if (auto mft = read_mft_record(fd, *f, 0)) {
        // Byte 8 is 1 for a non-resident attribute, the form that has the size fields. The length
        // must reach 0x40 because the 8 bytes read start at 0x38.
        if (auto a = find_attribute(*mft, 0x80);
            a && (*mft)[*a + 8] == 1 && get<std::uint32_t>(*mft, *a + 4) >= 0x40)
            put<std::uint64_t>(b, offsetof(d, mft_valid_data_length),
                               get<std::uint64_t>(*mft, *a + 0x38));
    }
    // $Volume (record 3): $VOLUME_INFORMATION (0x70), resident; major and minor version at 8
    // and 9 of its content.
    if (out.size() >= ntfs_extended_volume_data_offset + sizeof(ntfs_extended_volume_data)) {
        // Read only when the caller's buffer has room for the extension. If the version is not
        // found, the answer keeps its basic size, and the returned count shows the caller that the
        // extension is absent.
        if (auto vol = read_mft_record(fd, *f, 3)) {
            if (auto a = find_attribute(*vol, 0x70); a && (*vol)[*a + 8] == 0) {
                const std::size_t content = *a + get<std::uint16_t>(*vol, *a + 0x14);
                const std::size_t end = *a + get<std::uint32_t>(*vol, *a + 4);
                // The value must be at least 10 bytes long and lie inside the attribute, since
                // bytes 8 and 9 of it are read.
                if (get<std::uint32_t>(*vol, *a + 0x10) >= 10 && content + 10 <= end) {
                    using x = ntfs_extended_volume_data;
                    const std::size_t at = ntfs_extended_volume_data_offset;
                    b.resize(at + sizeof(x), 0); // the log-file versions stay 0: not read here
                    put<std::uint32_t>(b, at + offsetof(x, byte_count), sizeof(x));
                    put<std::uint16_t>(b, at + offsetof(x, major_version), (*vol)[content + 8]);
                    put<std::uint16_t>(b, at + offsetof(x, minor_version), (*vol)[content + 9]);
                    put<std::uint32_t>(b, at + offsetof(x, bytes_per_physical_sector),
                                       f->bytes_per_sector);
                }
            }
        }
    }
    return deliver(b, sizeof(d), 0, out, returned);
}

// Reduces "\\?\sda1\" to "sda1". Prefix and closing backslash are removed independently, so a bare
// name or a mount point such as /mnt/usb passes through unchanged.
std::u16string strip_volume_path(std::u16string_view path) {
    constexpr std::u16string_view prefix = u"\\\\?\\";
    if (path.substr(0, prefix.size()) == prefix)
        path.remove_prefix(prefix.size());
    if (!path.empty() && path.back() == u'\\')
        path.remove_suffix(1);
    return std::u16string(path);
}

} // namespace

// Returns the errno of a failed open, ENOMEM or EIO when the probe cannot be set up, and 0 for a
// device on which nothing was recognised; there the empty type tells the caller. The result is
// cleared first, so nothing of an earlier probe survives.
int blkid_volume_probe(const std::string& host_path, bool whole_disk, volume_probe& out) {
    out = volume_probe{};
    const int fd = ::open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result = 0;
    blkid_probe pr = blkid_new_probe();
    if (!pr || blkid_probe_set_device(pr, fd, 0, 0) != 0) {
        result = pr ? EIO : ENOMEM;
    } else {
        blkid_probe_enable_superblocks(pr, 1);
        blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID |
                                                  BLKID_SUBLKS_TYPE | BLKID_SUBLKS_USAGE);
        // Partition tables are looked for on whole disks only; a partition is asked just for its
        // own signature.
        blkid_probe_enable_partitions(pr, whole_disk ? 1 : 0);
        const int rc = blkid_do_safeprobe(pr);
        if (rc == 0) {
            auto value = [&](const char* key) {
                const char* data = nullptr;
                std::size_t len = 0;
                if (blkid_probe_lookup_value(pr, key, &data, &len) != 0 || !data)
                    return std::string();
                // The length given by libblkid may include the closing zero, which strnlen cuts
                // off. The text is copied because it belongs to the probe and goes away with it.
                return std::string(data, strnlen(data, len));
            };
            out.type = value("TYPE");
            out.usage = value("USAGE");
            out.label = value("LABEL");
            out.uuid = value("UUID");
            out.has_table = !value("PTTYPE").empty();
        }
        // rc 1: nothing found; -2: ambiguous signatures, left unrecognised.
    }
    if (pr)
        blkid_free_probe(pr);

    // The entries of the table come from a second probe with signatures switched off. It also runs
    // when the first one found nothing or was ambiguous, so has_table can still become true here.
    if (result == 0 && whole_disk) {
        blkid_probe pt = blkid_new_probe();
        if (pt && blkid_probe_set_device(pt, fd, 0, 0) == 0) {
            blkid_probe_enable_superblocks(pt, 0);
            blkid_probe_enable_partitions(pt, 1);
            if (blkid_partlist list = blkid_probe_get_partitions(pt)) {
                out.has_table = true;
                const char* scheme = nullptr;
                if (blkid_parttable tab = blkid_partlist_get_table(list))
                    scheme = blkid_parttable_get_type(tab);
                const int count = blkid_partlist_numof_partitions(list);
                for (int i = 0; i < count; ++i) {
                    blkid_partition p = blkid_partlist_get_partition(list, i);
                    if (!p)
                        continue;
                    volume_probe::partition e;
                    // libblkid reports an unknown number as negative; clamping to 0 keeps it from
                    // turning into a huge unsigned value. The start is treated the same way.
                    e.number =
                        static_cast<std::uint32_t>(std::max(0, blkid_partition_get_partno(p)));
                    e.extended = blkid_partition_is_extended(p) != 0;
                    e.start = static_cast<std::uint64_t>(
                        std::max<blkid_loff_t>(0, blkid_partition_get_start(p)));
                    if (const char* u = blkid_partition_get_uuid(p))
                        e.uuid = u;
                    // The partition's own table gives the scheme, which matters when one table is
                    // nested in another; the disk's main table is used only if that one has no
                    // name.
                    if (blkid_parttable t = blkid_partition_get_table(p))
                        if (const char* s = blkid_parttable_get_type(t))
                            e.scheme = s;
                    if (e.scheme.empty() && scheme)
                        e.scheme = scheme;
                    out.partitions.push_back(std::move(e));
                }
            }
        }
        // The list, its tables and its partitions all belong to this probe, so everything needed
        // has to be copied out before it is freed. The descriptor stays ours: libblkid only
        // borrows it, and it is closed after both probes are gone.
        if (pt)
            blkid_free_probe(pt);
    }
    ::close(fd);
    return result;
}

int system_statvfs(const std::string& path, struct statvfs& out) {
    return ::statvfs(path.c_str(), &out) == 0 ? 0 : errno;
}

// Gives one entry per well-formed line, in the order of the text, and skips a line it cannot read
// instead of failing the whole list.
std::vector<mount_entry> parse_mountinfo(std::string_view text) {
    // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    auto unescape = [](std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // The first octal digit is limited to 3 so that the value fits a byte: \377 is 255.
            // \040, the kernel's form of a space, gives 0 * 64 + 4 * 8 + 0 = 32.
            if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
                s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
                out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 +
                                         (s[i + 3] - '0'));
                i += 3;
            } else {
                out += s[i];
            }
        }
        return out;
    };
    std::vector<mount_entry> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        std::vector<std::string_view> f;
        std::size_t p = 0;
        while (p < line.size()) {
            while (p < line.size() && line[p] == ' ')
                ++p;
            const std::size_t q = line.find(' ', p);
            const std::size_t e = q == std::string_view::npos ? line.size() : q;
            if (e > p)
                f.push_back(line.substr(p, e - p));
            p = e;
        }
        // Six fixed fields come first, then any number of optional ones up to a lone "-". In the
        // line above "master:1" is field 6 and the dash 7, so the type is field 8 and the source
        // 9. A line lacking the dash or the two fields after it is skipped.
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (f.size() < 7 || dash + 2 >= f.size())
            continue;
        mount_entry m;
        const std::string_view dev = f[2];
        const std::size_t colon = dev.find(':');
        if (colon == std::string_view::npos)
            continue;
        try {
            std::size_t n1 = 0, n2 = 0;
            const std::string a(dev.substr(0, colon)), b(dev.substr(colon + 1));
            const unsigned long ma = std::stoul(a, &n1), mi = std::stoul(b, &n2);
            // Both halves must be numbers from end to end and fit 32 bits; otherwise the line is
            // dropped, as it is when stoul throws.
            if (n1 != a.size() || n2 != b.size() || ma > none32 || mi > none32)
                continue;
            m.major = static_cast<std::uint32_t>(ma);
            m.minor = static_cast<std::uint32_t>(mi);
        } catch (...) {
            continue;
        }
        // Escapes are undone only after the line was split, so a space inside a mount point cannot
        // be mistaken for a field separator.
        m.root = unescape(f[3]);
        m.mount_point = unescape(f[4]);
        m.options = std::string(f[5]);
        m.fs_type = unescape(f[dash + 1]);
        m.source = unescape(f[dash + 2]);
        out.push_back(std::move(m));
    }
    return out;
}

// Accepts a boot sector only if its sizes fit together, because later code divides by them,
// allocates buffers from them and computes disk offsets with them without checking again.
std::optional<ntfs_boot_facts> parse_ntfs_boot_sector(std::span<const std::uint8_t> s) {
    if (s.size() < 512 || std::memcmp(s.data() + 3, "NTFS    ", 8) != 0)
        return std::nullopt;
    ntfs_boot_facts f;
    f.bytes_per_sector = get<std::uint16_t>(s, 11);
    if (f.bytes_per_sector < 256 || f.bytes_per_sector > 4096 ||
        (f.bytes_per_sector & (f.bytes_per_sector - 1)) != 0)
        return std::nullopt;
    const std::uint8_t spc = s[13];
    std::uint64_t sectors_per_cluster = 0;
    if (spc == 0)
        return std::nullopt;
    // Up to 0x80 the byte is the number of sectors itself; above that it is a negative power of
    // two. 0xF4 means 2^(256 - 244) = 4096 sectors, which at 512 bytes is 2 MiB, the largest
    // cluster accepted; 0xF3 would give 4 MiB and is refused.
    if (spc <= 0x80)
        sectors_per_cluster = spc;
    else if (256 - spc <= 31)
        sectors_per_cluster = std::uint64_t{1} << (256 - spc);
    else
        return std::nullopt;
    if ((sectors_per_cluster & (sectors_per_cluster - 1)) != 0)
        return std::nullopt;
    const std::uint64_t cluster = sectors_per_cluster * f.bytes_per_sector;
    if (cluster > 2 * 1024 * 1024)
        return std::nullopt;
    f.bytes_per_cluster = static_cast<std::uint32_t>(cluster);
    f.sectors = get<std::uint64_t>(s, 40);
    f.mft_lcn = get<std::uint64_t>(s, 48);
    f.mft_mirror_lcn = get<std::uint64_t>(s, 56);
    // Signed: a positive value counts clusters, a negative one is a power of two in bytes. 0xF6 is
    // -10 and means 1024-byte records, while 1 with 4096-byte clusters means 4096. Zero has no
    // meaning and is refused.
    const auto rec = static_cast<std::int8_t>(s[64]);
    if (rec > 0)
        f.bytes_per_record = static_cast<std::uint32_t>(rec) * f.bytes_per_cluster;
    else if (rec < 0 && -rec <= 20)
        f.bytes_per_record = 1u << -rec;
    else
        return std::nullopt;
    // Keeps the record buffer between 512 bytes and 64 KiB, and makes sure that the MFT cluster
    // times the cluster size fits 64 bits, a product read_mft_record forms without a test of its
    // own.
    if (f.bytes_per_record < 512 || f.bytes_per_record > 65536 ||
        f.mft_lcn > std::numeric_limits<std::uint64_t>::max() / f.bytes_per_cluster)
        return std::nullopt;
    f.serial = get<std::uint64_t>(s, 72);
    return f;
}

// The mounts are collected before any disk is looked at, because both the matching of volumes and
// the decision on unreadable disks need them. The probe is called directly for each candidate, so
// a device that does not answer holds up the build unless the given function sets a limit itself.
linux_volume_table linux_volume_table::build(const system_paths& paths,
                                             const std::vector<block_device>& disks,
                                             volume_probe_fn probe, statvfs_fn stat) {
    linux_volume_table t;
    t.stat = std::move(stat);
    int error = 0;
    if (auto text = paths.read_attribute("/proc/self/mountinfo", error, 16 * 1024 * 1024))
        t.mount_list = parse_mountinfo(*text);
    // The /dev node each mount's source names once its links are followed (/dev/mapper/x ->
    // /dev/dm-0), for the file systems whose mount carries an anonymous device number.
    std::vector<std::string> sources;
    // Runs parallel to the mount list: each mount gets an entry, left empty when its source is not
    // under /dev (tmpfs, proc), so one index serves both. A link that cannot be resolved keeps the
    // source as written.
    for (const mount_entry& m : t.mount_list) {
        std::string s;
        if (m.source.rfind("/dev/", 0) == 0) {
            int e = 0;
            s = paths.resolve(m.source, e).value_or(m.source);
        }
        sources.push_back(std::move(s));
    }

    const leaf_lookup leaves{disks, paths};
    // Completes a volume with what sysfs and the mount list know and moves it into the table; the
    // caller must not use it afterwards.
    auto add = [&](linux_volume&& v, const std::string& dir) {
        int e = 0;
        v.interface = paths.resolve(dir, e).value_or(dir);
        v.read_only = paths.read_number(join_path(dir, "ro")).value_or(0) == 1;
        v.size_sectors = paths.read_number(join_path(dir, "size"));
        leaves.extents(v.name, 0, v.extents);
        for (std::size_t i = 0; i < t.mount_list.size(); ++i) {
            const mount_entry& m = t.mount_list[i];
            // Either match is enough. Indices are added in the order of the mount list, so the
            // first one stored is the volume's earliest mount there.
            const bool same_dev = v.major && v.minor && m.major == *v.major && m.minor == *v.minor;
            if (same_dev || sources[i] == v.dev_node)
                v.mounts.push_back(static_cast<std::uint32_t>(i));
        }
        t.vols.push_back(std::move(v));
    };

    for (const block_device& d : disks) {
        const std::string block = join_path("/sys/block", d.name);
        linux_volume whole;
        whole.name = d.name;
        whole.dev_node = d.dev_node;
        whole.whole_device = true;
        whole.major = d.major;
        whole.minor = d.minor;
        if (d.suspended) {
            // Not probed: a read would wait for the table's resume. Listed all the same, so
            // that the scan names it with the answer ERROR_NOT_READY.
            whole.suspended = true;
            // A held device is left out here as well, and the partitions of a suspended device are
            // not visited at all.
            if (!has_holders(paths, block))
                add(std::move(whole), block);
            continue;
        }
        probe_candidate(paths, probe, true, whole, nullptr);
        const bool holders = has_holders(paths, block);
        // Copied because add may move the whole-disk volume away before the partition loop reads
        // the table entries.
        const volume_probe disk_probe = whole.probe;

        // A RAID signature marks a member of an array, not a file system of its own, so it does
        // not make the disk a volume.
        const bool signature = !whole.probe.type.empty() && whole.probe.usage != "raid";
        // A disk is a volume itself only if nothing is stacked on it and it has neither partitions
        // nor a table; an empty table is enough to rule it out.
        if (!holders && d.partitions.empty() && !whole.probe.has_table) {
            if (signature) {
                add(std::move(whole), block);
            } else if (whole.probe_error != 0) {
                // Unreadable: a volume only when something of it is mounted.
                bool mounted = false;
                for (const mount_entry& m : t.mount_list)
                    mounted |= whole.major && whole.minor && m.major == *whole.major &&
                               m.minor == *whole.minor;
                if (mounted)
                    add(std::move(whole), block);
            }
        }

        for (const block_partition& p : d.partitions) {
            const std::string dir = join_path(block, p.name);
            if (has_holders(paths, dir))
                continue;
            linux_volume v;
            v.name = p.name;
            v.dev_node = join_path("/dev", p.name);
            read_dev(paths, dir, v);
            v.part_start = p.start.value_or(0);
            bool extended = false, table_known = false;
            for (const volume_probe::partition& e : disk_probe.partitions) {
                // Table entries and kernel partitions are matched by number. Without a match the
                // UUID and scheme stay empty and the sources below are tried.
                if (p.number && e.number == *p.number) {
                    table_known = true;
                    extended = e.extended;
                    v.part_uuid = e.uuid;
                    v.part_scheme = e.scheme;
                }
            }
            std::map<std::string, std::string> props;
            probe_candidate(paths, probe, false, v, &props);
            // The properties are filled only when probing the partition failed and udev stood in,
            // so this is the fallback for a disk whose table could not be read. Values from the
            // table itself are not overwritten.
            if (!table_known && !props.empty()) {
                const std::string type = prop(props, "ID_PART_ENTRY_TYPE");
                if (!type.empty()) {
                    table_known = true;
                    extended =
                        prop(props, "ID_PART_ENTRY_SCHEME") == "dos" && is_extended_mbr_type(type);
                }
                v.part_uuid = prop(props, "ID_PART_ENTRY_UUID");
                v.part_scheme = prop(props, "ID_PART_ENTRY_SCHEME");
            }
            // Without the table, a container shows as a partition of one or two sectors.
            if (!table_known && p.size && *p.size <= 2)
                extended = true;
            // Members of an array are skipped even while the array is stopped and shows no
            // holders. An encrypted partition that has not been unlocked stays in and later
            // answers as locked.
            if (extended || v.probe.usage == "raid")
                continue;
            add(std::move(v), dir);
        }
    }
    // Reordering the volumes is harmless to their mounts, which are indices into the separate,
    // unsorted mount list.
    std::stable_sort(
        t.vols.begin(), t.vols.end(),
        [](const linux_volume& a, const linux_volume& b) { return natural_less(a.name, b.name); });
    return t;
}

std::vector<std::u16string> linux_volume_table::volume_names() const {
    std::vector<std::u16string> out;
    // The same wrapping is taken off again by find, so a name from this list can be handed
    // straight back to the other queries.
    for (const linux_volume& v : vols)
        out.push_back(u"\\\\?\\" + from_utf8(v.name) + u"\\");
    return out;
}

std::vector<device_interface_entry> linux_volume_table::interfaces() const {
    std::vector<device_interface_entry> out;
    for (const linux_volume& v : vols) {
        device_interface_entry e;
        e.path = from_utf8(v.interface);
        out.push_back(std::move(e));
    }
    return out;
}

std::uint32_t linux_volume_table::query_dos_device(std::u16string_view name,
                                                   std::u16string& target) const {
    const std::string n = to_utf8(name);
    for (const linux_volume& v : vols) {
        // Accepts the short name as well as the sysfs folder that interfaces() hands out; both
        // lead to the node under /dev.
        if (v.name == n || v.interface == n) {
            target = from_utf8(v.dev_node);
            return 0;
        }
    }
    return win_error::file_not_found;
}

// Names are compared first across the whole table; mount points are tried only if the caller
// allows them. The pointer returned refers into the table and is valid only as long as the table
// lives.
const linux_volume* linux_volume_table::find(std::u16string_view path, bool mount_points) const {
    const std::string n = to_utf8(strip_volume_path(path));
    for (const linux_volume& v : vols)
        if (v.name == n)
            return &v;
    if (!mount_points || n.empty())
        return nullptr;
    std::string wanted = to_utf8(path);
    // The mount list has no closing slash, so "/mnt/usb/" is cut to "/mnt/usb". The size test
    // keeps the root "/" from becoming empty.
    while (wanted.size() > 1 && wanted.back() == '/')
        wanted.pop_back();
    for (const linux_volume& v : vols)
        for (std::uint32_t i : v.mounts)
            if (mount_list[i].mount_point == wanted)
                return &v;
    return nullptr;
}

std::optional<std::string> linux_volume_table::first_mount_point(const linux_volume& v) const {
    if (v.mounts.empty())
        return std::nullopt;
    return mount_list[v.mounts.front()].mount_point;
}

std::uint32_t linux_volume_table::get_volume_information(std::u16string_view root,
                                                         volume_information& out) const {
    out = volume_information{};
    const linux_volume* v = find(root, true);
    if (!v)
        return win_error::path_not_found;
    // Decided before anything else is asked, since statvfs on a suspended device could wait until
    // it is resumed.
    if (v->suspended)
        return win_error::not_ready;
    const std::optional<std::string> mount = first_mount_point(*v);
    // An encrypted container has no readable file system until it is unlocked, so it gets its own
    // answer and not "unrecognised".
    if (v->probe.usage == "crypto")
        return linux_volume_locked;
    std::string type;
    if (v->probe.usage == "filesystem")
        type = v->probe.type;
    else if (mount && v->probe.type.empty())
        type = mount_list[v->mounts.front()].fs_type; // unprobed, but the kernel mounted it
    // Tells the two failures apart: a device that could not be read reports that error, while one
    // that was read but holds no file system is unrecognised.
    if (type.empty())
        return v->probe_error != 0 ? win_error_from_errno(v->probe_error)
                                   : win_error::unrecognized_volume;
    out.label = from_utf8(v->probe.label);
    out.fs_name = from_utf8(type);
    out.serial = serial_of(v->probe);
    // The read-only bit is taken out here and decided separately, because the type only suggests
    // it and a mount can say otherwise.
    out.fs_flags = flags_of_type(type) & ~fs_flag::read_only_volume;
    out.max_component_length = 255;
    bool read_only = v->read_only || (flags_of_type(type) & fs_flag::read_only_volume) != 0;
    struct statvfs st {};
    // If statvfs is not available or fails, the query still succeeds with 255 as name length and
    // the read-only state from sysfs and the type. If it answers, the mount's own state replaces
    // that guess.
    if (mount && stat && stat(*mount, st) == 0) {
        if (st.f_namemax != 0 && st.f_namemax <= none32)
            out.max_component_length = static_cast<std::uint32_t>(st.f_namemax);
        read_only = (st.f_flag & ST_RDONLY) != 0;
    }
    if (read_only)
        out.fs_flags |= fs_flag::read_only_volume;
    return 0;
}

std::uint32_t linux_volume_table::get_disk_free_space(std::u16string_view root,
                                                      disk_free_space& out) const {
    out = disk_free_space{};
    const linux_volume* v = find(root, true);
    if (!v)
        return win_error::path_not_found;
    if (v->suspended)
        return win_error::not_ready;
    const std::optional<std::string> mount = first_mount_point(*v);
    // Sizes come only from a mounted file system. Without a mount the reason is given in order:
    // unreadable, encrypted, no file system, and last a sound file system that is simply not
    // mounted, which answers not_ready.
    if (!mount) {
        if (v->probe_error != 0)
            return win_error_from_errno(v->probe_error);
        if (v->probe.usage == "crypto")
            return linux_volume_locked;
        if (v->probe.usage != "filesystem")
            return win_error::unrecognized_volume;
        return win_error::not_ready;
    }
    struct statvfs st {};
    const int e = stat ? stat(*mount, st) : ENOSYS;
    if (e != 0)
        return win_error_from_errno(e);
    // statvfs counts in fragments; the block size stands in only when the fragment size is 0. With
    // 4096-byte fragments 1000 blocks are 4096000 bytes.
    const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    // f_bavail leaves out the blocks reserved for the administrator and f_bfree includes them, so
    // the user's free space may be below the total free space.
    out.free_for_user = static_cast<std::uint64_t>(st.f_bavail) * unit;
    out.total_for_user = static_cast<std::uint64_t>(st.f_blocks) * unit;
    out.total_free = static_cast<std::uint64_t>(st.f_bfree) * unit;
    return 0;
}

std::uint32_t linux_volume_table::get_volume_path_names(std::u16string_view name,
                                                        std::vector<std::u16string>& paths) const {
    paths.clear();
    const linux_volume* v = find(name);
    if (!v)
        return win_error::file_not_found;
    // Every path ends in exactly one added slash at most: "/mnt/usb" becomes "/mnt/usb/" and "/"
    // stays as it is. A volume that is not mounted succeeds with an empty list.
    for (std::uint32_t i : v->mounts) {
        std::string p = mount_list[i].mount_point;
        if (p.empty() || p.back() != '/')
            p += '/';
        paths.push_back(from_utf8(p));
    }
    return 0;
}

// None of the codes takes input, so the input buffer is ignored. The descriptor may be -1 for a
// handle without data access; codes answered from the table work all the same.
std::uint32_t linux_volume_table::volume_control(const linux_volume& v, int fd, std::uint32_t code,
                                                 std::span<const std::uint8_t>,
                                                 std::span<std::uint8_t> out,
                                                 std::uint32_t& returned,
                                                 const ioctl_fn& ioctl) const {
    returned = 0;
    switch (code) {
    case IOCTL_DISK_GET_LENGTH_INFO: {
        if (out.size() < sizeof(get_length_information))
            return win_error::insufficient_buffer;
        std::uint64_t size = 0;
        // BLKGETSIZE64 reports bytes, whereas sysfs counts 512-byte sectors whatever the device's
        // own sector size, hence the factor below.
        if (fd >= 0) {
            if (const int e = ioctl(fd, BLKGETSIZE64, &size); e != 0)
                return win_error_from_errno(e);
        } else if (v.size_sectors) {
            size = *v.size_sectors * 512; // a handle without the node: the kernel's size
        } else {
            return win_error::not_ready;
        }
        std::memcpy(out.data(), &size, sizeof size);
        returned = sizeof size;
        return 0;
    }
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        if (out.size() < sizeof(volume_disk_extents))
            return win_error::insufficient_buffer;
        const auto count = static_cast<std::uint32_t>(v.extents.size());
        const std::size_t need = volume_disk_extents_header_size + count * sizeof(disk_extent);
        // The header with the count is written before the size test, so a caller whose buffer is
        // too small gets more_data together with the number of extents, and can size its second
        // call by it.
        std::memset(out.data(), 0, volume_disk_extents_header_size);
        std::memcpy(out.data(), &count, sizeof count);
        if (out.size() < need) {
            returned = volume_disk_extents_header_size;
            return win_error::more_data;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            disk_extent e{};
            e.disk_number = v.extents[i].disk;
            e.starting_offset = v.extents[i].offset;
            e.extent_length = v.extents[i].length;
            std::memcpy(out.data() + volume_disk_extents_header_size + i * sizeof e, &e, sizeof e);
        }
        returned = static_cast<std::uint32_t>(need);
        return 0;
    }
    case FSCTL_GET_NTFS_VOLUME_DATA: {
        std::optional<struct statvfs> st;
        // Only free space depends on this; if nothing is mounted or statvfs fails, the rest of the
        // NTFS data is still delivered.
        if (const auto mount = first_mount_point(v); mount && stat) {
            struct statvfs s {};
            if (stat(*mount, s) == 0)
                st = s;
        }
        return ntfs_volume_data(v, fd, st, out, returned);
    }
    case IOCTL_MOUNTDEV_QUERY_DEVICE_NAME: {
        const std::vector<std::uint8_t> name = utf16_bytes(from_utf8(v.dev_node));
        std::vector<std::uint8_t> b;
        // The length counts bytes, not characters, and no closing zero follows: "/dev/sda1" has 9
        // characters and gives 18.
        put<std::uint16_t>(b, 0, static_cast<std::uint16_t>(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        return deliver(b, sizeof(mountdev_name), win_error::more_data, out, returned);
    }
    case IOCTL_MOUNTDEV_QUERY_UNIQUE_ID: {
        std::vector<std::uint8_t> id;
        if (v.part_scheme == "gpt") {
            if (auto g = guid_storage_bytes(v.part_uuid)) {
                // The array also holds a closing zero, so exactly 8 characters are taken; with the
                // 16 bytes of the GUID the ID is 24 bytes long.
                const char tag[] = "DMIO:ID:";
                id.assign(tag, tag + 8);
                id.insert(id.end(), g->begin(), g->end());
            }
        } else if (v.part_scheme == "dos" && v.part_uuid.size() >= 8) {
            // The UUID of an MBR partition starts with the 8 digits of the disk signature, as in
            // "1a2b3c4d-01"; the partition number behind them is not used.
            const std::string sig = hex_digits(std::string_view(v.part_uuid).substr(0, 8));
            if (sig.size() == 8) {
                put<std::uint32_t>(id, 0, hex_u32(sig));
                // Signature and byte offset make a 12-byte ID. A partition starting at sector 2048
                // has the offset 1048576.
                put<std::uint64_t>(id, 4, v.part_start * 512);
            }
        }
        // Without a usable partition ID, as on a whole-device volume, the bytes of the file
        // system's UUID serve instead; only if that is missing too does the query fail.
        if (id.empty())
            id = hex_bytes(hex_digits(v.probe.uuid));
        if (id.empty())
            return win_error::not_found;
        std::vector<std::uint8_t> b;
        put<std::uint16_t>(b, 0, static_cast<std::uint16_t>(id.size()));
        b.insert(b.end(), id.begin(), id.end());
        return deliver(b, sizeof(mountdev_unique_id), win_error::more_data, out, returned);
    }
    case IOCTL_MOUNTDEV_QUERY_STABLE_GUID: {
        // Only GPT gives a partition a GUID of its own, so volumes of other schemes answer as if
        // the request were not supported.
        const auto g = v.part_scheme == "gpt" ? guid_storage_bytes(v.part_uuid) : std::nullopt;
        if (!g)
            return win_error::invalid_function;
        return deliver(std::vector<std::uint8_t>(g->begin(), g->end()),
                       sizeof(mountdev_stable_guid), 0, out, returned);
    }
    case IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME:
        return win_error::file_not_found;
    default:
        return win_error::invalid_function;
    }
}

} // namespace qv
