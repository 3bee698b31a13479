// Assembly of the storage stack: device entries, drive data merged from controllers, space
// entries and partition extents, and the volume-extent cross-references.
//
// Assembly is a function of the raw lists: whatever an earlier assembly (or a snapshot that
// carries derived partition data) left behind is cleared first, every sort is stable, and so
// running it again gives the same result. Volume extents are placed by binary search over
// compact per-drive arrays and found again through the position they were placed at, so the
// cost grows as n log n with the size of the stack, with no walk over partitions x volumes.
#include "scan/storage_stack_assemble.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "drive/ata_identify.h"
#include "logging/logger.h"
#include "platform/assert.h"
#include "platform/ref_counted.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

// Ends of byte ranges are computed in 128 bits: offsets and lengths come from devices and
// snapshot files and may add up past 2^64.
using u128 = unsigned __int128;

u128 end_of(std::uint64_t offset, std::uint64_t length) { return u128(offset) + length; }

// Clamps a range end to what a 64-bit offset can hold.
std::uint64_t clamp64(u128 v) { return v > none64 ? none64 : static_cast<std::uint64_t>(v); }

partition_record make_space_entry(std::uint64_t offset, std::uint64_t length) {
    partition_record space; // number -1 and the other defaults of a new record
    space.offset = offset;
    space.length = length;
    return space;
}

// A partition extent with no cross-reference yet: a volume part or free space.
partition_extent make_part(std::uint64_t offset, std::uint64_t length) {
    partition_extent part;
    part.offset = offset;
    part.length = length;
    return part;
}

// Splits one partition into the parts volumes occupy and the free space between them. The
// volume parts are already in `extents`; afterwards the list covers the partition from its
// offset to its end, in (offset, length) order, every part inside the partition. Bit 0 marks a part starting before the previous one ends,
// bit 1 one ending past the partition.
void partition_extent_walk(partition_record& p) {
    // Equal offsets by length, so that the finished list is ordered by (offset, length) and the
    // first of equal extents can be found by binary search.
    const auto by_extent_offset = [](const partition_extent& a, const partition_extent& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.length < b.length;
    };
    if (!std::is_sorted(p.extents.begin(), p.extents.end(), by_extent_offset))
        std::stable_sort(p.extents.begin(), p.extents.end(), by_extent_offset);
    const u128 end = end_of(p.offset, p.length);
    std::vector<partition_extent> out;
    out.reserve(p.extents.size() * 2 + 1);
    u128 pos = p.offset;
    for (partition_extent& e : p.extents) {
        if (e.offset > pos) {
            out.push_back(make_part(static_cast<std::uint64_t>(pos),
                                           e.offset - static_cast<std::uint64_t>(pos)));
            pos = e.offset;
        }
        if (e.offset < pos)
            e.flags |= 1;
        if (end_of(e.offset, e.length) > end)
            e.flags |= 2;
        e.vcx = none32;
        pos = end_of(e.offset, e.length);
        out.push_back(e);
    }
    // A partition whose end lies past 2^64 (only in damaged data) ends at the last offset for
    // its free space; so does a volume part running past it.
    const std::uint64_t last = clamp64(end);
    if (pos < last) {
        const std::uint64_t start = static_cast<std::uint64_t>(pos);
        out.push_back(make_part(start, last - start));
    }
    p.extents = std::move(out);
}

// Completes a drive's partition table (already in offset order) with space entries for the
// stretches no partition covers, flags overlapping partitions (bit 0) and partitions ending
// past the disk (bit 1), and splits every entry into partition extents. `moved_to[i]` receives
// the new position of the i-th partition.
void partition_walk(drive_record& d, std::vector<std::uint32_t>& moved_to) {
    moved_to.resize(d.partitions.size());
    const std::uint64_t size = d.disk_size;
    std::vector<partition_record> out;
    out.reserve(d.partitions.size() * 2 + 1);
    u128 pos = 0;
    for (std::size_t i = 0; i < d.partitions.size(); ++i) {
        partition_record& p = d.partitions[i];
        if (p.offset > pos) {
            const std::uint64_t start = static_cast<std::uint64_t>(pos);
            partition_record space = make_space_entry(start, p.offset - start);
            partition_extent_walk(space);
            out.push_back(std::move(space));
            pos = p.offset;
        }
        if (p.offset < pos)
            p.flags |= 1;
        if (end_of(p.offset, p.length) > size)
            p.flags |= 2;
        pos = end_of(p.offset, p.length);
        partition_extent_walk(p);
        moved_to[i] = static_cast<std::uint32_t>(out.size());
        out.push_back(std::move(p));
    }
    if (pos < size) {
        const std::uint64_t start = static_cast<std::uint64_t>(pos);
        partition_record space = make_space_entry(start, size - start);
        partition_extent_walk(space);
        out.push_back(std::move(space));
    }
    d.partitions = std::move(out);
}

bool by_offset(const partition_record& a, const partition_record& b) {
    return a.offset < b.offset;
}

// Lookups of one assembly over the stack's lists; discarded at its end.
class assembler {
public:
    assembler(storage_stack& stack, indenting_logger* log) : s(stack), log(log) {}
    void run();

private:
    struct controller_index {
        std::unordered_map<std::uint32_t, std::size_t> drive_by_number; // first record
        std::unordered_map<std::string, std::size_t> volume_by_page83;  // first record
        std::size_t csmi_next = 0; // RAID volume records handed out by position
    };

    void clear_derived();
    void index_controllers();
    void link_drive(drive_record& d, std::uint32_t n);
    raid_volume_record* match_raid_volume(const drive_record& d, std::size_t c);
    void fill_members(device_entry& entry, std::size_t c);
    // Index of the first drive in (sorted) devs with that device number, or none32.
    std::uint32_t drive_index(std::uint32_t disk) const;
    void sort_volumes();
    void place_volume_extents();
    void walk_partitions();
    void build_cross_references();

    // Where a volume extent was put: the drive and the partition (its position before the walk,
    // then after it); none32 when no partition contains it.
    struct placement {
        std::uint32_t dev = none32;
        std::uint32_t par = none32;
    };

    storage_stack& s;
    indenting_logger* log;
    std::vector<controller_index> ctrl_index;
    std::unordered_map<std::u16string, std::size_t> ctrl_by_device_id; // first record
    std::unordered_set<const raid_drive_record*> used;
    std::vector<std::size_t> first_extent; // per volume: its first entry in `placed`
    std::vector<placement> placed;         // per volume extent, volumes in order
};

void assembler::clear_derived() {
    s.items.clear();
    s.vcxs.clear();
    for (drive_record& d : s.devs) {
        std::erase_if(d.partitions, [](const partition_record& p) { return p.number == -1; });
        for (partition_record& p : d.partitions) {
            p.extents.clear();
            p.flags = 0;
        }
    }
    for (volume_record& v : s.vols)
        for (extent_record& e : v.extents)
            e.flags = 0;
}

void assembler::index_controllers() {
    ctrl_index.assign(s.ctrls.size(), {});
    for (std::size_t c = 0; c < s.ctrls.size(); ++c) {
        const controller_record& ctrl = s.ctrls[c];
        ctrl_by_device_id.emplace(ctrl.device_id, c);
        for (std::size_t i = 0; i < ctrl.drives.size(); ++i)
            ctrl_index[c].drive_by_number.emplace(
                static_cast<std::uint32_t>(ctrl.drives[i].number), i);
        for (std::size_t i = 0; i < ctrl.volumes.size(); ++i)
            ctrl_index[c].volume_by_page83.emplace(ctrl.volumes[i].page83_id, i);
    }
}

raid_volume_record* assembler::match_raid_volume(const drive_record& d, std::size_t c) {
    controller_record& ctrl = s.ctrls[c];
    if (ctrl.raid_interface == raid_interface_csmi) {
        // By position: the drives that get here, in device-number order, take the arrays in
        // list order.
        std::size_t& next = ctrl_index[c].csmi_next;
        if (next < ctrl.volumes.size())
            return &ctrl.volumes[next++];
        return nullptr;
    }
    // By identifier: the first array (in list order) whose identifier is one of the drive's.
    const auto& by_id = ctrl_index[c].volume_by_page83;
    std::size_t best = ctrl.volumes.size();
    for (const std::string& id : d.identifiers) {
        const auto it = by_id.find(id);
        if (it != by_id.end())
            best = std::min(best, it->second);
    }
    return best < ctrl.volumes.size() ? &ctrl.volumes[best] : nullptr;
}

void assembler::fill_members(device_entry& entry, std::size_t c) {
    controller_record& ctrl = s.ctrls[c];
    const auto& by_number = ctrl_index[c].drive_by_number;
    std::unordered_set<const raid_drive_record*> taken;
    auto add = [&](std::uint32_t number) {
        const auto it = by_number.find(number);
        if (it == by_number.end())
            return; // a member the controller did not list
        raid_drive_record* r = &ctrl.drives[it->second];
        if (taken.insert(r).second) {
            entry.raid_phy.push_back(r);
            used.insert(r);
        }
    };
    for (std::uint32_t number : entry.array->drives)
        add(number);
    for (std::uint32_t number : entry.array->spares)
        add(number);
}

void assembler::link_drive(drive_record& d, std::uint32_t n) {
    device_entry entry;
    entry.dev = &d;

    log->dec_indent(log->indent());
    log->log(2, "%2u. %s\n", n, to_utf8(d.device_path).c_str());
    log->inc_indent(4);
    log->log(2, "Serial                       [%s]\n", d.serial.c_str());
    log->log(2, "Bus types                    %u %u\n", d.bus_type, d.adapter_bus_type);

    const auto found = ctrl_by_device_id.find(d.parent_id);
    if (found == ctrl_by_device_id.end()) {
        log->log(2, "Storage controller           -\n");
    } else {
        const std::size_t c = found->second;
        controller_record& ctrl = s.ctrls[c];
        log->log(2, "Storage controller           %s\n", ctrl.description.c_str());
        entry.ctrl = &ctrl;

        raid_drive_record* phy = nullptr;
        bool try_array = true;
        if (d.identify_sources != 0 || d.adapter_bus_type != 8) {
            // The adapter does not present the disk as a RAID disk: look for the drive itself.
            phy = match_raid_drive(d, ctrl, log);
            if (!phy && ctrl.raid_interface == raid_interface_csmi) {
                log->log(0, "NOT FOUND on the controller drive list!\n");
                try_array = false;
            }
        } else if (!d.serial.empty()) {
            phy = match_raid_drive(d, ctrl, log);
        }

        if (phy) {
            if (!used.insert(phy).second)
                log->log(0, "WTH #1\n");
            entry.raid_phy = {phy};
            if (d.identify_sources == 0 && phy->has_identify) {
                d.identify_sources = identify_source::ctrl;
                d.identify = phy->identify;
                log->log(2, "Cloned IDENTIFY from PHY info\n");
                update_drive_info(d, log);
            }
            if (d.smart_sources == 0 && phy->has_smart) {
                d.smart_sources = identify_source::ctrl;
                d.smart = phy->smart;
                log->log(2, "Cloned SMART data from PHY info\n");
            }
        } else if (try_array) {
            entry.array = match_raid_volume(d, c);
            if (!entry.array) {
                log->log(2, "RAID volume                  -\n");
                log->log(0, "NOT FOUND on the controller drive list!\n");
            } else {
                fill_members(entry, c);
                log->log(2, "RAID volume                  #%u\n", entry.array->number);
                std::uint32_t k = 1;
                for (const raid_drive_record* r : entry.raid_phy)
                    log->log(2, "%2u. [%s]\n", k++, r->serial.c_str());
                s.items.push_back(std::move(entry));
                return; // an array's disk takes no attribute table of its own
            }
        }
    }

    if (d.smart_sources == 0 && d.has_vendor_smart) {
        d.smart_sources = identify_source::os;
        d.smart.attributes = d.vendor_smart;
        log->log(2, "Cloned SMART attributes from HealthRaw data\n");
    }
    s.items.push_back(std::move(entry));
}

std::uint32_t assembler::drive_index(std::uint32_t disk) const {
    const auto it = std::lower_bound(s.devs.begin(), s.devs.end(), disk,
                                     [](const drive_record& d, std::uint32_t key) {
                                         return static_cast<std::uint32_t>(d.device_number) < key;
                                     });
    if (it == s.devs.end() || static_cast<std::uint32_t>(it->device_number) != disk)
        return none32;
    return static_cast<std::uint32_t>(it - s.devs.begin());
}

// Volumes with extents first, ordered by the disk and offset of their first extent; then the
// others by name. Stable. The order is worked out on small keys and the records are moved once.
void assembler::sort_volumes() {
    struct key {
        bool no_extents;
        std::uint32_t disk;
        std::uint64_t offset;
        std::uint32_t index;
    };
    std::vector<key> keys;
    keys.reserve(s.vols.size());
    for (std::size_t i = 0; i < s.vols.size(); ++i) {
        const volume_record& v = s.vols[i];
        const bool none = v.extents.empty();
        keys.push_back({none, none ? 0 : v.extents.front().disk,
                        none ? 0 : v.extents.front().offset, static_cast<std::uint32_t>(i)});
    }
    std::stable_sort(keys.begin(), keys.end(), [this](const key& a, const key& b) {
        if (a.no_extents != b.no_extents)
            return b.no_extents;
        if (a.no_extents)
            return s.vols[a.index].name < s.vols[b.index].name;
        return a.disk != b.disk ? a.disk < b.disk : a.offset < b.offset;
    });
    bool moved = false;
    for (std::size_t i = 0; i < keys.size() && !moved; ++i)
        moved = keys[i].index != i;
    if (!moved)
        return;
    std::vector<volume_record> sorted;
    sorted.reserve(s.vols.size());
    for (const key& k : keys)
        sorted.push_back(std::move(s.vols[k.index]));
    s.vols = std::move(sorted);
}

// An extended-partition container of an MBR table: it holds the logical partitions, never a
// volume of its own, so a volume extent goes to the logical partition inside it.
bool is_partition_container(const partition_record& p) {
    return p.mbr_type == 0x05 || p.mbr_type == 0x0F || p.mbr_type == 0x85;
}

void assembler::place_volume_extents() {
    // Per drive, the partitions that can hold a volume (containers left out), their offsets
    // and the running maximum of their ends over the offset-ordered table: among the
    // partitions starting at or before an extent (a prefix), the first whose running maximum
    // reaches the extent's end is the first that contains it.
    std::vector<std::vector<std::uint32_t>> candidates(s.devs.size());
    std::vector<std::vector<std::uint64_t>> starts(s.devs.size());
    std::vector<std::vector<u128>> max_end(s.devs.size());
    for (std::size_t i = 0; i < s.devs.size(); ++i) {
        const auto& parts = s.devs[i].partitions;
        starts[i].reserve(parts.size());
        max_end[i].reserve(parts.size());
        u128 m = 0;
        for (std::size_t j = 0; j < parts.size(); ++j) {
            const partition_record& p = parts[j];
            if (is_partition_container(p))
                continue;
            m = std::max(m, end_of(p.offset, p.length));
            candidates[i].push_back(static_cast<std::uint32_t>(j));
            starts[i].push_back(p.offset);
            max_end[i].push_back(m);
        }
    }

    first_extent.clear();
    placed.clear();
    for (volume_record& v : s.vols) {
        first_extent.push_back(placed.size());
        for (extent_record& e : v.extents) {
            placement where;
            const std::uint32_t di = drive_index(e.disk);
            if (di != none32) {
                const auto& st = starts[di];
                const auto& ends = max_end[di];
                const auto prefix = std::upper_bound(st.begin(), st.end(), e.offset) - st.begin();
                const auto k = std::lower_bound(ends.begin(), ends.begin() + prefix,
                                                end_of(e.offset, e.length)) -
                               ends.begin();
                if (k < prefix) {
                    const std::uint32_t par = candidates[di][static_cast<std::size_t>(k)];
                    where = {di, par};
                    s.devs[di].partitions[par].extents.push_back(make_part(e.offset, e.length));
                }
            }
            if (where.dev == none32)
                e.flags |= 1;
            placed.push_back(where);
        }
    }
}

void assembler::walk_partitions() {
    std::vector<std::vector<std::uint32_t>> moved_to(s.devs.size());
    for (std::size_t i = 0; i < s.devs.size(); ++i)
        partition_walk(s.devs[i], moved_to[i]);
    for (placement& p : placed)
        if (p.dev != none32)
            p.par = moved_to[p.dev][p.par];
}

// The cross-references tie each volume extent to the first partition extent, in partition and
// extent order, with the same offset and length. Every partition extent lies inside its
// partition, so for an extent that was placed no partition before the one holding it can have
// such a part; within that partition the parts are in (offset, length) order. An extent that
// no partition contains can only equal the single free part of a space entry.
void assembler::build_cross_references() {
    struct space_key {
        std::uint64_t offset, length;
        std::uint32_t par;
        auto operator<=>(const space_key&) const = default;
    };
    std::vector<std::vector<space_key>> spaces(s.devs.size());
    for (std::size_t i = 0; i < s.devs.size(); ++i) {
        const auto& parts = s.devs[i].partitions;
        for (std::size_t p = 0; p < parts.size(); ++p)
            if (parts[p].number == -1)
                spaces[i].push_back({parts[p].offset, parts[p].length,
                                     static_cast<std::uint32_t>(p)});
        std::sort(spaces[i].begin(), spaces[i].end());
    }

    for (std::size_t v = 0; v < s.vols.size(); ++v) {
        volume_record& vol = s.vols[v];
        for (std::size_t e = 0; e < vol.extents.size(); ++e) {
            extent_record& ext = vol.extents[e];
            const placement where = placed[first_extent[v] + e];
            std::uint32_t dev = none32, par = none32, par_ext = none32;
            if (where.dev != none32) {
                const auto& parts = s.devs[where.dev].partitions[where.par].extents;
                const auto it = std::lower_bound(
                    parts.begin(), parts.end(), ext,
                    [](const partition_extent& pe, const extent_record& x) {
                        return pe.offset != x.offset ? pe.offset < x.offset
                                                     : pe.length < x.length;
                    });
                QV_ASSERT(it != parts.end() && it->offset == ext.offset &&
                          it->length == ext.length);
                dev = where.dev;
                par = where.par;
                par_ext = static_cast<std::uint32_t>(it - parts.begin());
            } else if (const std::uint32_t di = drive_index(ext.disk); di != none32) {
                const auto& list = spaces[di];
                const auto it = std::lower_bound(list.begin(), list.end(),
                                                 space_key{ext.offset, ext.length, 0});
                if (it != list.end() && it->offset == ext.offset && it->length == ext.length) {
                    dev = di;
                    par = it->par;
                    par_ext = 0;
                }
            }
            if (dev != none32)
                s.vcxs.push_back({dev, par, par_ext, static_cast<std::uint32_t>(v),
                                  static_cast<std::uint32_t>(e)});
            ext.vcx = none32;
        }
        vol.vcx = none32;
    }

    for (std::size_t k = 0; k < s.vcxs.size(); ++k) {
        const vcx& x = s.vcxs[k];
        const auto index = static_cast<std::uint32_t>(k);
        volume_record& vol = s.vols[x.vol];
        vol.vcx = index;
        vol.extents[x.vol_ext].vcx = index;
        if (x.par_ext != none32)
            s.devs[x.dev].partitions[x.par].extents[x.par_ext].vcx = index;
    }
}

void assembler::run() {
    log->log(2, "Building the storage stack...\n");
    log->inc_indent(2);

    clear_derived();

    sort_drives_by_number(s.devs);
    // Partition tables in offset order from the start, so that the partition chosen for a
    // volume extent does not depend on the order the table was read in.
    for (drive_record& d : s.devs)
        if (!std::is_sorted(d.partitions.begin(), d.partitions.end(), by_offset))
            std::stable_sort(d.partitions.begin(), d.partitions.end(), by_offset);

    index_controllers();
    // Device entries point into devs and ctrls: neither list changes size from here on.
    s.items.reserve(s.devs.size());
    std::uint32_t n = 1;
    for (drive_record& d : s.devs)
        link_drive(d, n++);

    for (controller_record& ctrl : s.ctrls)
        for (raid_drive_record& r : ctrl.drives)
            if (!used.contains(&r)) {
                device_entry entry;
                entry.ctrl = &ctrl;
                entry.raid_phy = {&r};
                s.items.push_back(std::move(entry));
            }

    // Extents of software arrays other than spanned ones go in disk and offset order; the
    // others keep the order the volume query reported. This comes before the volumes are
    // ordered by their first extent, so that a second assembly orders them alike.
    for (volume_record& v : s.vols)
        if (v.has_vds && v.vds.type != 11)
            std::stable_sort(v.extents.begin(), v.extents.end(),
                             [](const extent_record& a, const extent_record& b) {
                                 return a.disk != b.disk ? a.disk < b.disk
                                                         : a.offset < b.offset;
                             });
    sort_volumes();

    place_volume_extents();
    walk_partitions();
    build_cross_references();
}

} // namespace

void sort_drives_by_number(std::vector<drive_record>& devs) {
    const auto number = [](const drive_record& d) {
        return static_cast<std::uint32_t>(d.device_number);
    };
    if (std::is_sorted(devs.begin(), devs.end(), [&](const drive_record& a, const drive_record& b) {
            return number(a) < number(b);
        }))
        return;
    // (number, position) pairs are all distinct, so any sort of them is a stable sort of the
    // drives.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keys;
    keys.reserve(devs.size());
    for (std::size_t i = 0; i < devs.size(); ++i)
        keys.emplace_back(number(devs[i]), static_cast<std::uint32_t>(i));
    std::sort(keys.begin(), keys.end());
    // Position i receives the record now at keys[i].second. Each cycle of that permutation is
    // walked once, with one record held aside, so nothing is moved twice.
    std::vector<bool> placed(devs.size());
    for (std::size_t start = 0; start < devs.size(); ++start) {
        if (placed[start] || keys[start].second == start)
            continue;
        drive_record held = std::move(devs[start]);
        std::size_t to = start;
        for (;;) {
            placed[to] = true;
            const std::size_t from = keys[to].second;
            if (from == start) {
                devs[to] = std::move(held);
                break;
            }
            devs[to] = std::move(devs[from]);
            to = from;
        }
    }
}

raid_drive_record* match_raid_drive(const drive_record& d, controller_record& ctrl, logger* log) {
    // Words 0 to 46 of IDENTIFY data, which end with the model number.
    constexpr std::size_t identify_prefix = 94;
    for (std::size_t i = 0; i < ctrl.drives.size(); ++i) {
        raid_drive_record& r = ctrl.drives[i];
        if (r.has_identify && d.identify_sources != 0 &&
            std::memcmp(r.identify.data(), d.identify.data(), identify_prefix) == 0) {
            if (log)
                log->log(2, "Matched to                   %u via IDENTIFY\n",
                         static_cast<unsigned>(i));
            return &r;
        }
        if (r.serial == d.serial) {
            if (log)
                log->log(2, "Matched to                   %u via serial\n",
                         static_cast<unsigned>(i));
            return &r;
        }
    }
    return nullptr;
}

std::string get_nvme_string(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes || length == 0)
        return {};
    std::size_t first = 0;
    while (first < length && bytes[first] == ' ')
        ++first;
    std::size_t last = length;
    while (last > first && (bytes[last - 1] == ' ' || bytes[last - 1] == 0))
        --last;
    return std::string(reinterpret_cast<const char*>(bytes) + first, last - first);
}

bool update_drive_info(drive_record& d, indenting_logger* log) {
    std::string model, serial, firmware;
    const char* source;
    if (d.identify_sources != 0) {
        source = "ATA";
        model = get_ata_string(d.identify, 54, 40);
        serial = get_ata_string(d.identify, 20, 20);
        firmware = get_ata_string(d.identify, 46, 8);
    } else if (d.has_nvme_identify) {
        source = "NVMe";
        model = get_nvme_string(d.nvme_identify.data() + 24, 40);
        serial = get_nvme_string(d.nvme_identify.data() + 4, 20);
        firmware = get_nvme_string(d.nvme_identify.data() + 64, 8);
    } else {
        return false;
    }

    if (log) {
        log->log(2, "Updating drive info from its %s/IDENTIFY block...\n", source);
        log->inc_indent(2);
    }
    // `label` is the name padded to the value column.
    auto replace = [log](std::string& field, std::string& text, const char* label) {
        if (text.empty() || text == field)
            return;
        if (log)
            log->log(2, "%s[%s] -> [%s]\n", label, field.c_str(), text.c_str());
        field = std::move(text);
    };
    replace(d.product, model, "Product                    ");
    replace(d.serial, serial, "Serial                     ");
    replace(d.revision, firmware, "Revision                   ");
    if (log)
        log->dec_indent(2);
    return true;
}

void storage_stack::assemble(logger* log) {
    const auto own = ref_ptr<indenting_logger>::adopt(new_indenting_logger(log));
    assembler(*this, own.get()).run();
}

} // namespace qv
