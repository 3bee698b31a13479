// md arrays and device-mapper devices as the software-array tree; see the header for the
// mapping. Everything is read from sysfs (and udev's database for UUIDs and table types)
// through system_paths; the dm tables come from DM_TABLE_STATUS, the one ioctl sent.
#include "platform/linux/software_arrays.h"

#include <fcntl.h>
#include <linux/dm-ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "platform/linux/sysfs_descriptors.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

// VDS codes the tree carries.
namespace vds {
constexpr std::uint32_t provider_software = 1;
constexpr std::uint32_t online = 1;       // volume, plex, pack and disk status
constexpr std::uint32_t no_media = 3;     // plex status of an empty slot
constexpr std::uint32_t offline = 4;      // volume status
constexpr std::uint32_t failed = 5;       // volume and plex status
constexpr std::uint32_t disk_missing = 6; // disk status
constexpr std::uint32_t t_unknown = 0, t_simple = 10, t_span = 11, t_stripe = 12, t_mirror = 13,
                        t_parity = 14;
// A lost member gives h_failed_redundancy while the volume still serves data, a member that only
// shows warning signs gives h_failing_redundancy, and h_failed means the data is out of reach;
// redundant_health picks between them.
constexpr std::uint32_t h_unknown = 0, h_healthy = 1, h_rebuilding = 2, h_failing = 4,
                        h_failing_redundancy = 5, h_failed_redundancy = 6, h_failed = 8;
constexpr std::uint32_t stable = 1, restriping = 5;
constexpr std::uint32_t extent_data = 2;
constexpr std::uint32_t volume_read_only = 0x8;
constexpr std::uint32_t device_disk = 7; // FILE_DEVICE_DISK
constexpr std::uint32_t media_removable = 11, media_fixed = 12;
} // namespace vds

// Ends the descent through stacked arrays. md_pack and dm_pack start walk at depth 1, each array
// followed adds 1, and an array met at depth 8 is recorded as a plain range instead of being
// opened.
constexpr int max_depth = 8;

// FNV-1a over 64 bits: XOR first, then multiply, with unsigned wrap-around. The start value is a
// parameter so that name_guid can run the same text from two different seeds.
std::uint64_t fnv1a(std::string_view text, std::uint64_t h) {
    for (const unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// A stable name-based ID (version 8, variant 1) for objects the kernel gives no UUID.
guid name_guid(std::string_view text) {
    // Both halves depend on nothing but the text, so the same name gives the same ID on every
    // scan. The second pass is seeded from the first result, which makes its 64 bits differ from
    // the first.
    const std::uint64_t a = fnv1a(text, 0xcbf29ce484222325ULL);
    const std::uint64_t b = fnv1a(text, a ^ 0x9e3779b97f4a7c15ULL);
    guid g;
    g.data1 = static_cast<std::uint32_t>(a >> 32);
    g.data2 = static_cast<std::uint16_t>(a >> 16);
    // Keeps the low 12 bits of the first hash and puts the version in the top four: low bits 0x2ab
    // give 0x82ab.
    g.data3 = static_cast<std::uint16_t>((a & 0x0fff) | 0x8000);
    for (int i = 0; i < 8; ++i)
        g.data4[i] = static_cast<std::uint8_t>(b >> (56 - 8 * i));
    // Forces the top two bits to binary 10, the variant: 0xff becomes 0xbf, 0x01 becomes 0x81.
    g.data4[0] = static_cast<std::uint8_t>((g.data4[0] & 0x3f) | 0x80);
    return g;
}

// "3f2a1b4c:5d6e7f80:91a2b3c4:d5e6f708" or "3f2a1b4c-5d6e-..." (32 hex digits with any
// separators) as a GUID written in the same digit order; nullopt otherwise.
std::optional<guid> uuid_guid(std::string_view text) {
    // Left uninitialised on purpose of the loop below: an even digit assigns its whole byte, and
    // the final count of 32 proves that all 16 bytes were written before they are read.
    std::uint8_t b[16];
    int n = 0;
    for (const char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ':' || c == '-' || c == '.')
            continue;
        else
            return std::nullopt;
        // Must come before the store, because a 33rd digit would write to b[16], past the array.
        if (n >= 32)
            return std::nullopt;
        // The first digit of a pair sets the high half and clears the low one, the second is ORed
        // in: "3f" stores 0x30, then 0x3f.
        if (n % 2 == 0)
            b[n / 2] = static_cast<std::uint8_t>(v << 4);
        else
            b[n / 2] = static_cast<std::uint8_t>(b[n / 2] | v);
        ++n;
    }
    // Fewer than 32 digits, the empty string included, is no UUID.
    if (n != 32)
        return std::nullopt;
    guid g;
    // The integer fields are assembled most significant byte first, so bytes 3f 2a 1b 4c become
    // data1 0x3f2a1b4c and the GUID prints with the digits of the input. A plain copy would swap
    // them on a little-endian machine.
    g.data1 = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
              static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    g.data2 = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
    g.data3 = static_cast<std::uint16_t>(b[6] << 8 | b[7]);
    std::memcpy(g.data4, b + 8, 8);
    return g;
}

// A property of udev's database entry for block device major:minor ("E:KEY=VALUE" lines).
std::optional<std::string> udev_property(const system_paths& paths, const block_device& d,
                                         std::string_view key) {
    // The database file is named by both numbers, so without either there is nothing to look up.
    if (!d.major || !d.minor)
        return std::nullopt;
    const std::string file =
        "/run/udev/data/b" + std::to_string(*d.major) + ":" + std::to_string(*d.minor);
    int error = 0;
    const std::optional<std::string> text = paths.read_attribute(file, error);
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    // The closing "=" makes the whole key match: looking for MD_UUID does not stop at a key that
    // merely begins with it.
    const std::string tag = "E:" + std::string(key) + "=";
    // The first matching line wins. An empty value comes back as an empty string, which callers
    // can tell from a missing property.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(tag, 0) == 0)
            return line.substr(tag.size());
    return std::nullopt;
}

// The result points into `disks`, and leaf keeps it, so the vector must not change while a tree is
// being built.
const block_device* find_disk(const std::vector<block_device>& disks, std::string_view name) {
    for (const block_device& d : disks)
        if (d.name == name)
            return &d;
    return nullptr;
}

// Accepts null, so a device the scan does not list counts as no array and walk treats it as an
// ordinary device.
bool is_array(const block_device* d) {
    return d && (d->kind == block_kind::md || d->kind == block_kind::device_mapper);
}

// A range of a whole disk that a member occupies.
struct leaf {
    const block_device* disk = nullptr; // null: not among the scanned disks
    std::string disk_name;              // the whole disk's kernel name
    std::uint64_t offset = 0, length = 0;
    // When this is not 0, offset and length say nothing; pack_builder::add_extents then makes the
    // disk but no extent.
    std::uint32_t error = 0; // the range could not be read
};

// Declared ahead because walk and walk_slaves call each other.
void walk_slaves(const system_paths& paths, const std::vector<block_device>& disks,
                 std::string_view device_name, int depth, std::vector<leaf>& out);

// The disk ranges under the block device folder `block_path` (a system path, links allowed):
// a partition is one range on its disk (an md or dm device's partition too, as the volume
// pass has it), a whole md or dm device is followed down through its slaves, any other whole
// device is one range from 0.
void walk(const system_paths& paths, const std::vector<block_device>& disks,
          std::string_view block_path, int depth, std::vector<leaf>& out) {
    int error = 0;
    // The links are resolved first because the name and the parent folder are only meaningful on
    // the real path: slaves/sda1 leads to .../sda/sda1, whose parent names the disk sda.
    const std::optional<std::string> real = paths.resolve(block_path, error);
    // The failure is kept as a range with an error instead of being dropped, so that it reaches
    // the plex's extent query.
    if (!real) {
        leaf l;
        l.disk_name = std::string(path_base_name(block_path));
        l.error = win_error_from_errno(error);
        out.push_back(l);
        return;
    }
    const std::string name(path_base_name(*real));
    // The kernel puts this attribute only in a partition's folder, so its presence tells a
    // partition from a whole device.
    const bool partition = paths.read_attribute(join_path(*real, "partition")).has_value();
    const std::string disk_name =
        partition ? std::string(path_base_name(path_parent(*real))) : name;
    const block_device* disk = find_disk(disks, disk_name);
    // An array at the depth limit, or one missing from `disks`, falls through and becomes one
    // range of its own size.
    if (!partition && is_array(disk) && depth < max_depth) {
        walk_slaves(paths, disks, disk_name, depth + 1, out);
        return;
    }
    leaf l;
    l.disk = disk;
    l.disk_name = disk_name;
    if (partition) {
        // sysfs counts both values in 512-byte units whatever the disk's logical block size: a
        // start of 2048 is byte 1048576. Both are needed, since an offset without a length makes
        // no usable extent.
        const std::optional<std::uint64_t> start = paths.read_number(join_path(*real, "start"));
        const std::optional<std::uint64_t> size = paths.read_number(join_path(*real, "size"));
        if (start && size) {
            l.offset = *start * 512;
            l.length = *size * 512;
        } else {
            l.error = win_error::file_not_found;
        }
    } else {
        // The size found by the scan is preferred; sysfs is read only when the disk is not listed
        // or its size is unknown.
        std::optional<std::uint64_t> size = disk ? disk->size_sectors : std::nullopt;
        if (!size)
            size = paths.read_number(join_path(*real, "size"));
        if (size)
            l.length = *size * 512;
        else
            l.error = win_error::file_not_found;
    }
    out.push_back(l);
}

void walk_slaves(const system_paths& paths, const std::vector<block_device>& disks,
                 std::string_view device_name, int depth, std::vector<leaf>& out) {
    // The depth is handed on unchanged, because walk already raised it on the way in. A device
    // with an empty slaves folder adds no range at all.
    const std::string folder = "/sys/block/" + std::string(device_name) + "/slaves";
    int error = 0;
    const auto names = paths.list_directory(folder, error);
    if (!names) {
        // An unreadable folder yields one failed range under the array's own name, so the gap
        // stays visible in the pack.
        leaf l;
        l.disk_name = std::string(device_name);
        l.error = win_error_from_errno(error);
        out.push_back(l);
        return;
    }
    for (const std::string& n : *names)
        walk(paths, disks, join_path(folder, n), depth, out);
}

// One member of an array: a folder naming a block device, and the disk ranges under it.
struct member {
    std::string name;               // the member's kernel name ("sda1")
    // Compared with the device numbers in a dm table to put members in table order; md_pack leaves
    // it empty.
    std::string dev;                // "8:1"
    std::vector<std::string> state; // md only: the words of dev-*/state
    std::optional<int> slot;        // md only
    // Windows code of a failed read of the state file. `state` is empty then, so the words must
    // not be trusted without looking here.
    std::uint32_t state_error = 0;
    std::vector<leaf> leaves;
    // Compares whole words, so "sync" does not match "in_sync".
    bool has(std::string_view word) const {
        return std::find(state.begin(), state.end(), word) != state.end();
    }
};

// The health and plex status of an md member from its state words.
void member_health(const member& m, std::uint32_t& health, std::uint32_t& status) {
    // The order of the tests sets the priority: a faulty member is failed whatever else its words
    // say, one not in sync is rebuilding, and warnings count only for a member that is in sync.
    // Only a faulty member changes the status; the other cases stay online.
    status = vds::online;
    if (m.has("faulty")) {
        health = vds::h_failed;
        status = vds::failed;
    } else if (!m.has("in_sync")) {
        health = vds::h_rebuilding; // a spare given a slot, or a replacement, being rebuilt
    } else if (m.has("write_error") || m.has("want_replacement") || m.has("blocked")) {
        health = vds::h_failing;
    } else {
        health = vds::h_healthy;
    }
}

// Builds the pack's disks and the extents of ranges, sharing one disk node per whole disk.
class pack_builder {
public:
    // Keeps references to `p` and `pack`, so both must outlive the builder. `key` must be final by
    // now, because the IDs of plexes and missing disks are derived from it.
    pack_builder(const system_paths& p, vds_pack_node& pack, std::string key)
        : paths(p), pack(pack), key(std::move(key)) {}

    // The pack disk for a range's disk, made on first use.
    const guid& disk_for(const leaf& l) {
        // The key leaves out the array, so a disk shared by two arrays gets the same ID in both
        // packs. Inside one pack it is what makes several partitions of a disk share one node.
        const std::string k = "disk:" + l.disk_name;
        if (auto it = ids.find(k); it != ids.end())
            return it->second;
        vds_disk_node n;
        n.id = name_guid(k);
        if (l.disk)
            fill_disk(*l.disk, n);
        else {
            n.get_properties = vds_s_properties_incomplete; // not a disk the scan lists
            n.status = vds::online;
            n.friendly_name = from_utf8(l.disk_name);
        }
        pack.disks.push_back(n);
        // The reference returned is into the map, whose entries stay put on later inserts. One
        // into pack.disks would dangle as soon as that vector grew.
        return ids.emplace(k, n.id).first->second;
    }

    // A disk for an md slot with no member.
    const guid& missing_disk(std::size_t slot, std::uint64_t size) {
        // Unlike a real disk's key, this one holds the array and the slot, so two empty slots, or
        // the same slot of two arrays, give different disks.
        const std::string k = key + ":missing:" + std::to_string(slot);
        if (auto it = ids.find(k); it != ids.end())
            return it->second;
        vds_disk_node n;
        n.id = name_guid(k);
        n.status = vds::disk_missing;
        n.size = size;
        n.friendly_name = u"Missing";
        pack.disks.push_back(n);
        return ids.emplace(k, n.id).first->second;
    }

    // Appends the extents of `ranges` to the plex (once per range); a range that could not be
    // read fails the plex's extent query with its code.
    void add_extents(vds_plex_info& plex, const vds_volume_node& v, const std::vector<leaf>& ranges,
                     std::uint32_t member_index) {
        for (const leaf& l : ranges) {
            // Asked for before the error check, so the disk is listed even when its range could
            // not be read.
            const guid& disk = disk_for(l);
            if (l.error != 0) {
                // The first error is kept; later ones do not replace it.
                if (plex.query_extents == 0)
                    plex.query_extents = l.error;
                continue;
            }
            // Stacked devices can lead to the same range by more than one way. The comparison
            // covers this plex only, so two legs of a mirror may each hold an equal range, and the
            // first member index found is the one that stays.
            bool seen = false;
            for (const vds_extent_info& x : plex.extents)
                seen = seen || (x.disk_id == disk && x.offset == l.offset && x.size == l.length);
            if (seen)
                continue;
            vds_extent_info x;
            x.disk_id = disk;
            x.volume_id = v.id;
            x.plex_id = plex.id;
            x.type = vds::extent_data;
            x.offset = l.offset;
            x.size = l.length;
            x.member_index = member_index;
            plex.extents.push_back(x);
        }
    }

    // `index` must be unique within the array, since it is all that tells the plex IDs apart.
    // Health, members and extents are left to the caller.
    vds_plex_info new_plex(std::size_t index, std::uint32_t type, std::uint64_t size) const {
        vds_plex_info p;
        p.id = name_guid(key + ":plex:" + std::to_string(index));
        p.type = type;
        p.status = vds::online;
        p.transition_state = vds::stable;
        p.size = size;
        return p;
    }

private:
    void fill_disk(const block_device& d, vds_disk_node& n) {
        n.status = vds::online;
        n.health = vds::h_healthy;
        n.device_type = vds::device_disk;
        n.media_type = d.removable.value_or(false) ? vds::media_removable : vds::media_fixed;
        // Without a size the rest is still filled in, and the node is marked incomplete so that a
        // size of 0 is not taken as real.
        if (d.size_sectors)
            n.size = *d.size_sectors * 512;
        else
            n.get_properties = vds_s_properties_incomplete;
        n.bytes_per_sector = d.logical_block_size.value_or(512);
        // The customary 255 by 63 geometry, set for each disk and not read from it.
        n.sectors_per_track = 63;
        n.tracks_per_cylinder = 255;
        n.bus_type = sysfs_bus_type(paths, d);
        // 2 stands for GPT, 1 for MBR ("dos") and 0 for any other table; with no udev property the
        // field keeps its default.
        if (const auto style = udev_property(paths, d, "ID_PART_TABLE_TYPE"))
            n.partition_style = *style == "gpt" ? 2 : *style == "dos" ? 1 : 0;
        if (d.kind == block_kind::scsi_disk) {
            unsigned h, c, t, l;
            // Catches text after the fourth number: sscanf then returns 5 and the name is refused.
            // "2:0:1:0" returns 4 and gives "Port2Path0Target1Lun0".
            char end;
            if (std::sscanf(std::string(path_base_name(d.sysfs_device)).c_str(), "%u:%u:%u:%u%c", &h, &c, &t, &l,
                            &end) == 4)
                n.disk_address =
                    from_utf8("Port" + std::to_string(h) + "Path" + std::to_string(c) + "Target" +
                              std::to_string(t) + "Lun" + std::to_string(l));
        }
        n.name = u"\\\\?\\PhysicalDrive" + from_utf8(std::to_string(d.device_number));
        std::string model;
        if (auto m = paths.read_attribute(join_path(d.sysfs_device, "model")))
            model = *m;
        // For a disk behind the kernel's ATA translation the vendor reads "ATA", which names no
        // maker, so it is left out. Otherwise vendor and model are joined by a space, or the
        // vendor stands alone when there is no model.
        if (d.kind == block_kind::scsi_disk)
            if (auto v = paths.read_attribute(join_path(d.sysfs_device, "vendor"));
                v && !v->empty() && *v != "ATA")
                model = model.empty() ? *v : *v + " " + model;
        if (!model.empty())
            n.friendly_name = from_utf8(model);
        n.device_path = from_utf8(d.sysfs_device);
    }

    const system_paths& paths;
    vds_pack_node& pack;
    std::string key;
    // IDs already handed out, by the text they were made from; an entry here means the disk is
    // already in pack.disks.
    std::map<std::string, guid> ids;
};

// Fills what the block device itself tells. Type, health and plexes are the caller's to set, and
// the status set here may still be overruled by the array's own state.
vds_volume_node new_volume(const block_device& d, const std::string& key) {
    vds_volume_node v;
    v.id = name_guid(key + ":volume");
    v.status = vds::online;
    v.transition_state = vds::stable;
    if (d.size_sectors)
        v.size = *d.size_sectors * 512;
    if (d.read_only.value_or(false))
        v.flags |= vds::volume_read_only;
    v.name = software_volume_name(d.name);
    return v;
}

// Volume health of a redundant layout from its members' healths (failed members and empty
// slots counted as failed) and how many it can lose.
void redundant_health(const std::vector<std::uint32_t>& healths, std::size_t tolerance,
                      std::uint32_t& health, std::uint32_t& status) {
    std::size_t failed = 0, rebuilding = 0, failing = 0;
    for (const std::uint32_t h : healths) {
        failed += h == vds::h_failed;
        rebuilding += h == vds::h_rebuilding;
        failing += h == vds::h_failing;
    }
    status = vds::online;
    // With two mirror legs (tolerance 1), one failed leg passes all tests here and the volume
    // stays online. If the other leg is still rebuilding, 1 + 1 >= 2 and the volume has failed,
    // since no member holds complete data. With tolerance 0, as for raid0, a single failed member
    // is enough. An empty list also counts as failed.
    if (healths.empty() || failed > tolerance || failed + rebuilding >= healths.size()) {
        health = vds::h_failed;
        // From here on the volume is online and the worst finding wins: a lost member hides a
        // rebuild, and a rebuild hides a member that only shows warnings.
        status = vds::failed;
    } else if (failed > 0) {
        health = vds::h_failed_redundancy;
    } else if (rebuilding > 0) {
        health = vds::h_rebuilding;
    } else if (failing > 0) {
        health = vds::h_failing_redundancy;
    } else {
        health = vds::h_healthy;
    }
}

// --- md ------------------------------------------------------------------------------------

std::optional<vds_pack_node>
md_pack(const system_paths& paths, const std::vector<block_device>& disks, const block_device& d) {
    const std::string md = "/sys/block/" + d.name + "/md";
    vds_pack_node pack;
    pack.name = from_utf8(d.name);
    pack.status = vds::online;
    // Fallback when udev has no usable UUID. IDs made from it follow the kernel name and change if
    // the array gets another one.
    std::string key = "md:" + d.name;
    // The UUID is parsed before it is used, so a text that is not 32 hex digits falls back to the
    // name for both the pack ID and the key.
    if (const auto uuid = udev_property(paths, d, "MD_UUID"); uuid && uuid_guid(*uuid)) {
        pack.id = *uuid_guid(*uuid);
        key = "md:" + *uuid;
    } else {
        pack.id = name_guid(key);
    }
    pack_builder build(paths, pack, key);
    vds_volume_node v = new_volume(d, key);

    int error = 0;
    const auto entries = paths.list_directory(md, error);
    // The array is still listed, with a volume but no plex, and the code stands in both the disk
    // and the plex query so that neither looks like an empty success.
    if (!entries) {
        pack.query_disks = win_error_from_errno(error);
        v.query_plexes = pack.query_disks;
        pack.volumes.push_back(v);
        return pack;
    }
    std::vector<member> members;
    for (const std::string& e : *entries) {
        if (e.rfind("dev-", 0) != 0)
            continue;
        member m;
        // Drops the four characters of "dev-": "dev-sda1" gives "sda1".
        m.name = e.substr(4);
        const std::string folder = join_path(md, e);
        int state_error = 0;
        if (auto s = paths.read_attribute(join_path(folder, "state"), state_error)) {
            // The kernel separates the words with commas: "in_sync,write_error" becomes two
            // entries that member::has can find.
            std::istringstream words(*s);
            for (std::string w; std::getline(words, w, ',');)
                if (!w.empty())
                    m.state.push_back(w);
        } else {
            m.state_error = win_error_from_errno(state_error);
        }
        // Stays empty when no number below 4096 is read, as for a spare. The cap also bounds the
        // slot table, which is sized from the largest slot below.
        if (auto slot = paths.read_number(join_path(folder, "slot")); slot && *slot < 4096)
            m.slot = static_cast<int>(*slot);
        // The array itself counts as the first level, so the ranges under its members start at
        // depth 1.
        walk(paths, disks, join_path(folder, "block"), 1, m.leaves);
        members.push_back(std::move(m));
    }
    // An array without members gives no pack, and build_software_array_tree leaves it out.
    if (members.empty())
        return std::nullopt;

    // Every member's disk is a pack disk, spares included, in member order.
    for (const member& m : members)
        for (const leaf& l : m.leaves)
            build.disk_for(l);

    int level_error = 0;
    const std::optional<std::string> level =
        paths.read_attribute(join_path(md, "level"), level_error);
    // Without the level the layout cannot be told, so the volume is added with the error and
    // without plexes; the pack's disks are already in place.
    if (!level) {
        v.get_properties = win_error_from_errno(level_error);
        pack.volumes.push_back(v);
        return pack;
    }
    const std::uint64_t chunk = paths.read_number(join_path(md, "chunk_size")).value_or(0);
    // The kernel gives component_size in KiB, unlike chunk_size, which is in bytes: 1048576 here
    // is 1 GiB.
    const std::uint64_t component =
        paths.read_number(join_path(md, "component_size")).value_or(0) * 1024;

    // Slots: members that hold one; faulty members that lost theirs fill the empty ones in
    // order (the kernel frees a failed member's slot); other members without one are spares.
    std::size_t slot_count = paths.read_number(join_path(md, "raid_disks")).value_or(0);
    // An implausible count is dropped before it can size the table; the members' own slots then
    // decide.
    if (slot_count > 4096)
        slot_count = 0;
    // Raises the count to cover the slots in use, so slot 3 needs at least 4 entries. This is what
    // keeps slots[*m.slot] within bounds below.
    for (const member& m : members)
        if (m.slot)
            slot_count = std::max(slot_count, static_cast<std::size_t>(*m.slot) + 1);
    // Holds pointers into `members`, which must not grow or be reordered from here on.
    std::vector<const member*> slots(slot_count, nullptr);
    // The first member to claim a slot keeps it, so a second one with the same slot is left out of
    // the plexes. A journal holds no array data and takes no slot.
    for (const member& m : members)
        if (m.slot && !slots[*m.slot] && !m.has("journal"))
            slots[*m.slot] = &m;
    // Each faulty member takes the first empty slot, and the break ends only the search for that
    // member. With slots sda1, empty, sdc1, a faulty sdb1 goes to slot 1; once no slot is empty,
    // further ones are skipped.
    for (const member& m : members)
        if (!m.slot && m.has("faulty"))
            for (auto& s : slots)
                if (!s) {
                    s = &m;
                    break;
                }

    // A level not named below keeps both types unknown, and its health is then not judged.
    std::uint32_t type = vds::t_unknown, plex_type = vds::t_unknown;
    // How many members may be lost before redundant_health calls the volume failed. It is not used
    // for raid1, where the number of slots decides.
    std::size_t tolerance = 0;
    bool mirror = false;
    if (*level == "raid1") {
        type = vds::t_mirror;
        mirror = true;
    } else if (*level == "raid0") {
        type = plex_type = vds::t_stripe;
    } else if (*level == "linear") {
        type = plex_type = vds::t_span;
    } else if (*level == "raid4" || *level == "raid5") {
        type = plex_type = vds::t_parity;
        tolerance = 1;
    } else if (*level == "raid6") {
        type = plex_type = vds::t_parity;
        tolerance = 2;
    } else if (*level == "raid10") {
        // Shown as a mirror volume with a single striped plex. One lost member is tolerated
        // whatever the number of members.
        type = vds::t_mirror;
        plex_type = vds::t_stripe;
        tolerance = 1;
    }
    v.type = type;
    // A chunk size is reported only for layouts that interleave their members; the others get 0
    // even if sysfs has a value.
    const std::uint32_t stripe = plex_type == vds::t_stripe || plex_type == vds::t_parity
                                     ? static_cast<std::uint32_t>(chunk)
                                     : 0;

    std::vector<std::uint32_t> healths;
    if (mirror) {
        // One plex per slot, the empty ones included, so a missing leg stays visible. Each plex
        // has the size of the volume because each leg holds all of it.
        for (std::size_t s = 0; s < slots.size(); ++s) {
            vds_plex_info p = build.new_plex(s, vds::t_simple, v.size);
            p.number_of_members = 1;
            if (const member* m = slots[s]) {
                p.get_properties = m->state_error;
                member_health(*m, p.health, p.status);
                // The member index is 0 for each leg, since its plex has just one member.
                build.add_extents(p, v, m->leaves, 0);
            } else {
                p.health = vds::h_failed;
                p.status = vds::no_media;
                // An empty slot gets an extent on a placeholder disk, at offset 0 and as long as
                // one component.
                vds_extent_info x;
                x.disk_id = build.missing_disk(s, component);
                x.volume_id = v.id;
                x.plex_id = p.id;
                x.type = vds::extent_data;
                x.size = component;
                p.extents.push_back(x);
            }
            // A leg whose state could not be read has no words, and member_health would call it
            // rebuilding. Unknown counts neither as failed nor as rebuilding.
            healths.push_back(p.get_properties == 0 ? p.health : vds::h_unknown);
            v.plexes.push_back(p);
        }
        // A mirror lives as long as one leg does, so three legs tolerate two losses. The test for
        // empty keeps 0 - 1 from wrapping to a huge unsigned value.
        redundant_health(healths, slots.empty() ? 0 : slots.size() - 1, v.health, v.status);
    } else {
        vds_plex_info p = build.new_plex(0, plex_type, v.size);
        p.stripe_size = stripe;
        p.number_of_members = static_cast<std::uint32_t>(slots.size());
        // With no slots known, all members are taken in listing order, so the plex still shows its
        // ranges. Otherwise the slot order gives the member index.
        const std::vector<const member*> order = slots.empty() ? [&] {
            std::vector<const member*> all;
            for (const member& m : members) all.push_back(&m);
            return all;
        }() : slots;
        for (std::size_t s = 0; s < order.size(); ++s) {
            // An empty slot keeps the starting value and so counts as failed. `st` is only there
            // for the call: the plex's status comes from redundant_health and not from any single
            // member.
            std::uint32_t h = vds::h_failed, st = 0;
            if (const member* m = order[s]) {
                // Only the first unreadable state is reported, as the plex has room for one code.
                if (m->state_error != 0 && p.get_properties == 0)
                    p.get_properties = m->state_error;
                member_health(*m, h, st);
                build.add_extents(p, v, m->leaves, static_cast<std::uint32_t>(s));
            } else {
                vds_extent_info x;
                x.disk_id = build.missing_disk(s, component);
                x.volume_id = v.id;
                x.plex_id = p.id;
                x.type = vds::extent_data;
                x.size = component;
                x.member_index = static_cast<std::uint32_t>(s);
                p.extents.push_back(x);
            }
            healths.push_back(h);
        }
        // The number of losses an unknown level survives is not known either, so only the health
        // is set and both statuses stay online.
        if (type == vds::t_unknown) {
            p.health = v.health = vds::h_unknown;
        } else {
            // The single plex holds all the data, so the volume takes over its health and status.
            redundant_health(healths, tolerance, p.health, p.status);
            v.health = p.health;
            v.status = p.status;
        }
        v.plexes.push_back(p);
    }

    // Comes after the plexes because the array's own state overrules what the members suggest: a
    // stopped array is offline with unknown health, and a broken one has failed even if its
    // members look healthy. The plexes keep their own values.
    const std::string state = paths.read_attribute(join_path(md, "array_state")).value_or("");
    if (state == "inactive" || state == "clear") {
        v.status = vds::offline;
        v.health = vds::h_unknown;
    } else if (state == "broken") {
        v.status = vds::failed;
        v.health = vds::h_failed;
    }
    // Only a reshape changes the layout; a resync or recovery leaves the volume stable and shows
    // in the members' health.
    if (paths.read_attribute(join_path(md, "sync_action")).value_or("") == "reshape")
        v.transition_state = vds::restriping;
    pack.volumes.push_back(v);
    return pack;
}

// --- device-mapper -------------------------------------------------------------------------

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Needs digits on both sides of a single colon: "253:0" passes, while ":0", "8:" and "8:1:2" do
// not. In the last, the second colon fails the digit test.
bool is_dev_number(std::string_view w) {
    const std::size_t colon = w.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == w.size())
        return false;
    for (std::size_t i = 0; i < w.size(); ++i)
        if (i != colon && (w[i] < '0' || w[i] > '9'))
            return false;
    return true;
}

// The layout a dm table describes, and its members (device numbers) in table order.
struct dm_layout {
    // The defaults also stand for an empty table and for a single kind of target that
    // classify_table does not know, so such a device shows as simple.
    std::uint32_t type = vds::t_simple, plex_type = vds::t_simple;
    std::uint32_t stripe = 0;
    bool per_leg_plexes = false; // mirrors: one plex per leg
    // Makes dm_pack report unknown health, since the table names the legs but does not say how
    // they are.
    bool redundant = false;      // legs' health not read
    std::vector<std::string> devices;
};

// Ignores words that are not device numbers, such as a "-" in place of a device. A device used by
// several segments is added once, which keeps the device count usable for telling span from
// simple.
void add_device(dm_layout& l, const std::string& dev) {
    if (is_dev_number(dev) && std::find(l.devices.begin(), l.devices.end(), dev) == l.devices.end())
        l.devices.push_back(dev);
}

std::uint32_t chunk_bytes(const std::string& sectors) {
    try {
        const unsigned long long n = std::stoull(sectors);
        // The limit is tested before multiplying, so the product fits in 32 bits: "128" gives
        // 65536. A larger value or a text that is no number gives 0.
        return n <= 0xFFFFFFFFull / 512 ? static_cast<std::uint32_t>(n * 512) : 0;
    } catch (...) {
        return 0;
    }
}

// An absent or unreadable count is 0, so the loops that depend on it add no devices.
std::size_t count_at(const std::vector<std::string>& w, std::size_t i) {
    if (i >= w.size())
        return 0;
    try {
        return static_cast<std::size_t>(std::stoul(w[i]));
    } catch (...) {
        return 0;
    }
}

dm_layout classify_table(const std::vector<dm_target_line>& targets) {
    // Works in two steps: the devices are gathered from all targets, then the layout is chosen
    // from the set of distinct target types, since several segments of one type still make one
    // layout.
    dm_layout l;
    std::set<std::string> types;
    for (const dm_target_line& t : targets)
        types.insert(t.type);
    for (const dm_target_line& t : targets) {
        const std::vector<std::string> w = split_words(t.params);
        if (t.type == "linear") {
            if (!w.empty())
                add_device(l, w[0]);
        } else if (t.type == "striped") {
            // <#stripes> <chunk sectors> (<dev> <offset>)*
            if (w.size() > 1)
                l.stripe = chunk_bytes(w[1]);
            // Starts after the two counts and steps over the offsets: "2 128 8:0 0 8:16 0" gives
            // 8:0 and 8:16.
            for (std::size_t i = 2; i < w.size(); i += 2)
                add_device(l, w[i]);
        } else if (t.type == "mirror") {
            // <log type> <#log args> <log args> <#legs> (<dev> <offset>)* ...
            const std::size_t legs_at = 2 + count_at(w, 1);
            const std::size_t legs = count_at(w, legs_at);
            // The count comes from the text, so each index is checked against the words really
            // there.
            for (std::size_t i = 0; i < legs; ++i)
                if (legs_at + 1 + 2 * i < w.size())
                    add_device(l, w[legs_at + 1 + 2 * i]);
        } else if (t.type == "raid") {
            // <raid type> <#params> <chunk sectors> <params> <#devs> (<meta dev> <data dev>)*
            if (w.size() > 2)
                l.stripe = chunk_bytes(w[2]);
            // Found like the mirror's legs: in "raid5_ls 3 128 region_size 1024 3 ..." the device
            // count is at index 5. The pairs begin at 6, and the extra 1 in the index below skips
            // each metadata device, giving 7, 9 and 11.
            const std::size_t devs_at = 2 + count_at(w, 1);
            const std::size_t devs = count_at(w, devs_at);
            for (std::size_t i = 0; i < devs; ++i)
                if (devs_at + 2 + 2 * i < w.size())
                    add_device(l, w[devs_at + 2 + 2 * i]);
        } else {
            // For other targets the position of the device is not known, so each word shaped like
            // a device number is taken.
            for (const std::string& word : w)
                add_device(l, word);
        }
    }
    if (types.size() == 1 && !targets.empty()) {
        const dm_target_line& t = targets.front();
        const std::vector<std::string> w = split_words(t.params);
        if (t.type == "linear") {
            // The number of devices decides, not the number of segments: three segments on one
            // device are still simple, and two devices make a span.
            l.type = l.plex_type = l.devices.size() > 1 ? vds::t_span : vds::t_simple;
        } else if (t.type == "striped") {
            l.type = l.plex_type = vds::t_stripe;
        } else if (t.type == "mirror") {
            l.type = vds::t_mirror;
            l.per_leg_plexes = l.redundant = true;
        } else if (t.type == "raid" && !w.empty()) {
            // The raid type is read from the first target and stands for the whole table.
            const std::string& r = w[0];
            l.redundant = r != "raid0";
            if (r == "raid1") {
                l.type = vds::t_mirror;
                l.per_leg_plexes = true;
            } else if (r == "raid0") {
                l.type = l.plex_type = vds::t_stripe;
            } else if (r == "raid10") {
                l.type = vds::t_mirror;
                l.plex_type = vds::t_stripe;
            } else if (r.rfind("raid4", 0) == 0 || r.rfind("raid5", 0) == 0 ||
                       r.rfind("raid6", 0) == 0) {
                l.type = l.plex_type = vds::t_parity;
            } else {
                l.type = l.plex_type = vds::t_unknown;
            }
        }
        // Drops a chunk size read from a raid1 table or an unknown raid type, where it describes
        // no striping.
        if (l.plex_type != vds::t_stripe && l.plex_type != vds::t_parity)
            l.stripe = 0;
    } else if (types.size() > 1) {
        l.type = l.plex_type = vds::t_span; // segments of different kinds one after the other
        l.stripe = 0;
    }
    return l;
}

std::optional<vds_pack_node> dm_pack(const system_paths& paths,
                                     const std::vector<block_device>& disks, const block_device& d,
                                     int control_fd, std::uint32_t control_error,
                                     const ioctl_fn& ioctl, std::string& version) {
    const std::string block = "/sys/block/" + d.name;
    const std::string slaves_folder = join_path(block, "slaves");
    const std::string dm_name = paths.read_attribute(join_path(block, "dm/name")).value_or("");
    const std::string dm_uuid = paths.read_attribute(join_path(block, "dm/uuid")).value_or("");
    vds_pack_node pack;
    pack.name = from_utf8(dm_name.empty() ? d.name : dm_name);
    pack.status = vds::online;
    // The dm UUID is the most lasting name, then the dm name. The kernel name (dm-0) comes last
    // because it depends on the order in which devices are set up.
    const std::string key = "dm:" + (!dm_uuid.empty()  ? dm_uuid
                                     : dm_name.empty() ? d.name
                                                       : dm_name);
    pack.id = name_guid(key);
    pack_builder build(paths, pack, key);
    vds_volume_node v = new_volume(d, key);
    if (paths.read_attribute(join_path(block, "dm/suspended")).value_or("0") == "1")
        v.status = vds::offline;

    int error = 0;
    const auto names = paths.list_directory(slaves_folder, error);
    if (!names) {
        pack.query_disks = win_error_from_errno(error);
        v.query_plexes = pack.query_disks;
        pack.volumes.push_back(v);
        return pack;
    }
    // A device with nothing beneath it has no member disks to show, so it gives no pack.
    if (names->empty())
        return std::nullopt;
    std::vector<member> members;
    for (const std::string& n : *names) {
        member m;
        m.name = n;
        // The table names devices by number and the slaves folder by kernel name; this attribute
        // ties the two together.
        m.dev = paths.read_attribute(join_path(join_path(slaves_folder, n), "dev")).value_or("");
        walk(paths, disks, join_path(slaves_folder, n), 1, m.leaves);
        members.push_back(std::move(m));
    }
    for (const member& m : members)
        for (const leaf& l : m.leaves)
            build.disk_for(l);

    std::vector<dm_target_line> targets;
    // A control device that could not be opened counts as a table that could not be read, so no
    // ioctl is sent on a bad descriptor.
    std::uint32_t table_error = control_error;
    if (table_error == 0) {
        if (!d.major || !d.minor)
            table_error = win_error::file_not_found;
        else
            table_error = read_dm_table(control_fd, *d.major, *d.minor, ioctl, targets, version);
    }

    dm_layout layout;
    // Points into `members`, which must stay unchanged from here on. Each member appears once,
    // whichever of the loops below adds it.
    std::vector<const member*> order;
    if (table_error == 0) {
        layout = classify_table(targets);
        for (const std::string& dev : layout.devices)
            for (const member& m : members)
                if (m.dev == dev && std::find(order.begin(), order.end(), &m) == order.end())
                    order.push_back(&m);
    } else {
        // Without the table the members are still shown, in one plex of unknown type.
        layout.type = layout.plex_type = vds::t_unknown;
    }
    // Members the table did not name follow in folder order. After a failed read that is all of
    // them.
    for (const member& m : members)
        if (std::find(order.begin(), order.end(), &m) == order.end())
            order.push_back(&m);

    // Healthy is claimed only for a known layout without redundancy whose table was read; in the
    // other cases nothing here shows the state of the legs.
    const std::uint32_t health =
        table_error != 0 || layout.redundant || layout.type == vds::t_unknown ? vds::h_unknown
                                                                              : vds::h_healthy;
    v.type = layout.type;
    v.health = health;
    // As with an md mirror, each leg is a simple plex of the volume's full size with a single
    // member, so the member index is 0.
    if (layout.per_leg_plexes) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            vds_plex_info p = build.new_plex(i, vds::t_simple, v.size);
            p.number_of_members = 1;
            p.health = health;
            build.add_extents(p, v, order[i]->leaves, 0);
            v.plexes.push_back(p);
        }
    } else {
        vds_plex_info p = build.new_plex(0, layout.plex_type, v.size);
        p.stripe_size = layout.stripe;
        p.number_of_members = static_cast<std::uint32_t>(order.size());
        p.health = health;
        for (std::size_t i = 0; i < order.size(); ++i)
            build.add_extents(p, v, order[i]->leaves, static_cast<std::uint32_t>(i));
        v.plexes.push_back(p);
    }
    // Reported next to the plex built from the slaves alone, so the caller sees both the members
    // and the reason why the layout is missing.
    if (table_error != 0)
        v.plexes_end = table_error;
    pack.volumes.push_back(v);
    return pack;
}

// The two prefixes keep the provider and version IDs apart though both come from the same name.
// `version` is left for the caller.
vds_provider_node new_provider(std::string_view name) {
    vds_provider_node p;
    p.id = name_guid(std::string("provider:") + std::string(name));
    p.version_id = name_guid(std::string("provider version:") + std::string(name));
    p.name = from_utf8(name);
    p.type = vds::provider_software;
    return p;
}

} // namespace

std::u16string software_volume_name(std::string_view name) {
    return from_utf8("/dev/" + std::string(name));
}

std::uint32_t read_dm_table(int control_fd, std::uint32_t major, std::uint32_t minor,
                            const ioctl_fn& ioctl, std::vector<dm_target_line>& targets,
                            std::string& version) {
    // Gives 0 or a Windows code. `targets` is emptied first, but a malformed answer may leave the
    // ones read before the fault; `version` is written only once an answer fits.
    targets.clear();
    constexpr std::size_t limit = 1 << 20;
    // The size of a table is not known beforehand, so the buffer starts at 16 KiB and doubles up
    // to 1 MiB.
    for (std::size_t size = 16384;; size *= 2) {
        // 8-byte aligned, as the kernel's structures are.
        std::vector<std::uint64_t> storage(size / 8, 0);
        auto* bytes = reinterpret_cast<std::uint8_t*>(storage.data());
        // Built afresh on each pass, because the kernel's answer overwrites the header.
        dm_ioctl io{};
        // The minor and patch numbers stay 0: the kernel insists on an equal major and accepts any
        // minor not above its own.
        io.version[0] = DM_VERSION_MAJOR;
        // Counts the whole buffer, header included; this is how the kernel knows how much it may
        // write.
        io.data_size = static_cast<std::uint32_t>(size);
        io.data_start = sizeof(dm_ioctl);
        // Asks for the table's parameters; without the flag the same command returns each target's
        // run-time status.
        io.flags = DM_STATUS_TABLE_FLAG;
        // The kernel's 32-bit device encoding: minor low byte, major, then the minor's rest.
        io.dev = (minor & 0xffu) | (static_cast<std::uint64_t>(major) << 8) |
                 (static_cast<std::uint64_t>(minor & ~0xffu) << 12);
        std::memcpy(bytes, &io, sizeof io);
        if (const int e = ioctl(control_fd, DM_TABLE_STATUS, bytes); e != 0)
            return win_error_from_errno(e);
        std::memcpy(&io, bytes, sizeof io);
        // A table that does not fit is no ioctl error: the call succeeds with this flag set. So it
        // has to be tested before any target is read.
        if (io.flags & DM_BUFFER_FULL_FLAG) {
            if (size * 2 > limit)
                return win_error::more_data;
            continue;
        }
        version = std::to_string(io.version[0]) + "." + std::to_string(io.version[1]) + "." +
                  std::to_string(io.version[2]);
        // Targets follow data_start; each one's `next` counts from data_start to the next.
        const std::size_t end = std::min<std::size_t>(io.data_size, size);
        std::size_t at = io.data_start;
        for (std::uint32_t i = 0; i < io.target_count; ++i) {
            // The order matters: `at > end` is ruled out before `end - at`, which would wrap in
            // unsigned arithmetic and let an offset beyond the buffer pass.
            if (at < io.data_start || at > end || end - at < sizeof(dm_target_spec))
                return win_error::gen_failure;
            dm_target_spec spec;
            std::memcpy(&spec, bytes + at, sizeof spec);
            dm_target_line t;
            t.start = spec.sector_start;
            t.length = spec.length;
            // The name may fill its array without a terminator, so the length is bounded by the
            // array.
            t.type.assign(spec.target_type, strnlen(spec.target_type, sizeof spec.target_type));
            const std::size_t p = at + sizeof spec;
            const auto* s = reinterpret_cast<const char*>(bytes + p);
            // The parameters follow the record directly and end at a NUL; the search for it stops
            // at the end of the data.
            t.params.assign(s, strnlen(s, end - p));
            targets.push_back(std::move(t));
            if (i + 1 < io.target_count) {
                // `next` counts from data_start, not from the current record: with data_start 312
                // and next 88, the second target is at 400. The last target's `next` is not used.
                const std::size_t next = io.data_start + static_cast<std::size_t>(spec.next);
                // Each record must lie beyond the one before it, so a bad offset cannot make the
                // loop read the same record again.
                if (next <= at)
                    return win_error::gen_failure;
                at = next;
            }
        }
        return 0;
    }
}

void build_software_array_tree(const system_paths& paths, const std::vector<block_device>& disks,
                               vds_service& out, const ioctl_fn& ioctl) {
    out = vds_service{};
    bool have_md = false, have_dm = false;
    for (const block_device& d : disks) {
        have_md = have_md || d.kind == block_kind::md;
        have_dm = have_dm || d.kind == block_kind::device_mapper;
    }
    if (have_md) {
        vds_provider_node prov = new_provider("Linux md software RAID");
        // Packs keep the order of the scan. Arrays that give none are skipped, and the provider is
        // added even if no pack is left.
        for (const block_device& d : disks)
            if (d.kind == block_kind::md)
                if (auto pack = md_pack(paths, disks, d))
                    prov.packs.push_back(std::move(*pack));
        out.providers.push_back(std::move(prov));
    }
    if (have_dm) {
        vds_provider_node prov = new_provider("Linux device-mapper");
        const std::string control = paths.host_path("/dev/mapper/control");
        // Opened once and shared by all dm devices. A failure does not stop the pass: dm_pack gets
        // the code and builds the packs without tables.
        const int fd = ::open(control.c_str(), O_RDONLY | O_CLOEXEC);
        // errno is read right after the open, before another call can change it.
        const std::uint32_t control_error = fd < 0 ? win_error_from_errno(errno) : 0;
        // Set by the tables that can be read and left empty when none can; the provider then has
        // no version.
        std::string version;
        for (const block_device& d : disks)
            if (d.kind == block_kind::device_mapper)
                if (auto pack = dm_pack(paths, disks, d, fd, control_error, ioctl, version))
                    prov.packs.push_back(std::move(*pack));
        // Closed only after the last dm_pack, as each of them uses the descriptor.
        if (fd >= 0)
            ::close(fd);
        if (!version.empty())
            prov.version = from_utf8(version);
        out.providers.push_back(std::move(prov));
    }
}

} // namespace qv
