// The software-array query over the system's tree and the matching of its volumes to the
// scanned volume records.
//
// The tree carries the outcome of every call the service was asked; a failed call is reported
// under the name of the interface method and skips the object concerned, a failed step of an
// enumeration ends that enumeration after the objects it did deliver.
#include "scan/vds_query.h"

#include <cinttypes>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "logging/api_error_logger.h"
#include "logging/logger.h"
#include "platform/assert.h"
#include "platform/vds.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

// An absent string prints as "<null>" and an empty one as no text at all, so the two stay
// distinguishable between the brackets of a log line.
std::string text_of(const std::optional<std::u16string>& s) {
    return s ? to_utf8(*s) : std::string("<null>");
}

// The identifier is first written out as 16 raw bytes, since guid_text works on bytes; sharing the
// name with the string overload lets log lines treat identifiers and names alike.
std::string text_of(const guid& g) {
    std::uint8_t b[16];
    g.bytes(b);
    return guid_text(b);
}

// How an enumeration ended: S_FALSE (or a back end that says nothing) is the normal end.
void check_enum_end(std::uint32_t end, api_error_cb& errors) {
    // Callers come here after their loop, so the objects delivered before a failed step have
    // already been handled and stay in the result; only a report is added.
    if (end != vds_s_false && end != 0)
        errors.report("IEnumVdsObject::Next", end, nullptr);
}

// The two calls every object starts with; false (after reporting) when either failed.
bool object_ok(std::uint32_t query_interface, const char* qi_name, std::uint32_t get_properties,
               const char* props_name, api_error_cb& errors) {
    // The first failure ends the check, so an object causes at most one report. Any nonzero value
    // counts as failure here, which is too strict for disks: query_disks makes its own two tests
    // because it accepts one nonzero outcome.
    if (query_interface != 0) {
        errors.report(qi_name, query_interface, nullptr);
        return false;
    }
    if (get_properties != 0) {
        errors.report(props_name, get_properties, nullptr);
        return false;
    }
    return true;
}

using disk_names = std::vector<std::pair<guid, std::u16string>>;

// A linear search, first entry wins. An empty result means that the pack listed no usable name for
// this identifier, and match_extents later takes it as the sign of a missing drive.
std::u16string disk_name_of(const disk_names& names, const guid& id) {
    for (const auto& [disk, name] : names)
        if (disk == id)
            return name;
    return {};
}

// The indent is raised after the numbered heading and lowered by the same amount at the end, so
// the heading of the next disk lines up with this one.
void log_disk(const vds_disk_node& d, unsigned counter, indenting_logger* log) {
    log->log(2, "%2u. ID                   %s\n", counter, text_of(d.id).c_str());
    log->inc_indent(4);
    log->log(2, "Status               %u\n", d.status);
    log->log(2, "ReserveMode          %u\n", d.reserve_mode);
    log->log(2, "Health               %u\n", d.health);
    log->log(2, "DeviceType           %u\n", d.device_type);
    log->log(2, "MediaType            %u\n", d.media_type);
    log->log(2, "Size                 %" PRIu64 "\n", d.size);
    log->log(2, "BPS / SPT / TPC      %u / %u / %u\n", d.bytes_per_sector, d.sectors_per_track,
             d.tracks_per_cylinder);
    log->log(2, "Flags                %08x\n", d.flags);
    log->log(2, "BusType              %u\n", d.bus_type);
    log->log(2, "PartitionStyle       %u\n", d.partition_style);
    log->log(2, "DiskAddress          [%s]\n", text_of(d.disk_address).c_str());
    log->log(2, "Name                 [%s]\n", text_of(d.name).c_str());
    log->log(2, "FriendlyName         [%s]\n", text_of(d.friendly_name).c_str());
    log->log(2, "AdaptorName          [%s]\n", text_of(d.adaptor_name).c_str());
    log->log(2, "DevicePath           [%s]\n", text_of(d.device_path).c_str());
    log->dec_indent(4);
}

// Fills `names` for query_volumes. A disk that is skipped here, or has no name, gets no entry, and
// extents lying on it end up with an empty disk name. If the whole call failed, that holds for
// every extent of the pack, but its volumes are still listed.
void query_disks(const vds_pack_node& pack, disk_names& names, indenting_logger* log,
                 api_error_cb& errors) {
    if (pack.query_disks != 0) {
        errors.report("IVdsPack::QueryDisks", pack.query_disks, nullptr);
        return;
    }
    log->log(2, "Disks:\n");
    unsigned counter = 0;
    for (const vds_disk_node& d : pack.disks) {
        // Counted before the checks, so the number is the position in the enumeration: if the
        // second of three disks fails, the log shows 1 and 3.
        ++counter;
        if (d.query_interface != 0) {
            errors.report("IUnknown::QueryInterface,IVdsDisk", d.query_interface, nullptr);
            continue;
        }
        // Incomplete properties still count as a usable disk; the fields that may be absent are
        // optional and log as "<null>".
        if (d.get_properties != 0 && d.get_properties != vds_s_properties_incomplete) {
            errors.report("IVdsDisk::GetProperties", d.get_properties, nullptr);
            continue;
        }
        // The first non-empty name of an identifier is kept and later ones are ignored. Empty
        // names are not stored, because a lookup could not tell them from a missing entry.
        if (d.name && !d.name->empty() && disk_name_of(names, d.id).empty())
            names.emplace_back(d.id, *d.name);
        log_disk(d, counter, log);
    }
    check_enum_end(pack.disks_end, errors);
}

// Appends the extents of one plex to the volume's item. All plexes share that one list, in plex
// order, and each extent carries the health of its own plex: two plexes with one extent each give
// extents 0 and 1, possibly with different health.
void query_plex(const vds_volume_node& v, const vds_plex_info& plex, unsigned counter,
                vds_item& item, const disk_names& names, indenting_logger* log,
                api_error_cb& errors) {
    if (!object_ok(plex.query_interface, "IUnknown::QueryInterface,IID_IVdsVolumePlex",
                   plex.get_properties, "IVdsVolumePlex::GetProperties", errors))
        return;
    log->log(2, "%2u. ID               %s\n", counter, text_of(plex.id).c_str());
    log->inc_indent(4);
    log->log(2, "PlexType         %u\n", plex.type);
    log->log(2, "PlexStatus       %u\n", plex.status);
    log->log(2, "PlexHealth       %u\n", plex.health);
    log->log(2, "PlexTState       %u\n", plex.transition_state);
    log->log(2, "PlexSize         %" PRIu64 "\n", plex.size);
    log->log(2, "PlexStripeSize   %u\n", plex.stripe_size);
    log->log(2, "NumberOfMembers  %u\n", plex.number_of_members);
    // No early return here: the indent has already been raised, and control must reach the
    // matching dec_indent below.
    if (plex.query_extents != 0) {
        errors.report("IVdsVolumePlex::QueryExtents", plex.query_extents, nullptr);
    } else {
        log->log(2, "Extents          %u\n", static_cast<unsigned>(plex.extents.size()));
        unsigned n = 0;
        for (const vds_extent_info& x : plex.extents) {
            // The disk identifier is replaced by its name now, because `names` lives only as long
            // as the pack is being read. The values are given by position, with size before
            // offset; both are 64-bit numbers, so a swap would compile without complaint.
            item.extents.push_back({disk_name_of(names, x.disk_id), x.size, x.offset, plex.health});
            log->log(2, "%2u. Disk         %s\n", ++n, text_of(x.disk_id).c_str());
            log->inc_indent(4);
            log->log(2, "Type         %u\n", x.type);
            log->log(2, "Offset       %" PRIu64 "\n", x.offset);
            log->log(2, "Size         %" PRIu64 "\n", x.size);
            // The parent identifiers are logged only where they disagree with the volume or plex
            // being read, marked with "!". The extent is kept either way.
            if (x.volume_id != v.id)
                log->log(2, "Volume ID  ! %s\n", text_of(x.volume_id).c_str());
            if (x.plex_id != plex.id)
                log->log(2, "Plex ID    ! %s\n", text_of(x.plex_id).c_str());
            log->log(2, "MemberIndex  %u\n", x.member_index);
            log->dec_indent(4);
        }
    }
    log->dec_indent(4);
}

void query_volumes(const vds_pack_node& pack, const disk_names& names, std::vector<vds_item>& items,
                   indenting_logger* log, api_error_cb& errors) {
    if (pack.query_volumes != 0) {
        errors.report("IVdsPack::QueryVolumes", pack.query_volumes, nullptr);
        return;
    }
    log->log(2, "Volumes:\n");
    unsigned counter = 0;
    for (const vds_volume_node& v : pack.volumes) {
        ++counter;
        if (!object_ok(v.query_interface, "IUnknown::QueryInterface,IVdsVolume", v.get_properties,
                       "IVdsVolume::GetProperties", errors))
            continue;
        // The item is created before the plexes are read, so a volume whose plex query fails is
        // still listed, without extents. The reference stays valid through the loop body because
        // nothing else is added to `items` until the next volume.
        vds_item& item = items.emplace_back();
        // A volume without a name gets an empty one, which match_vds can never match, so it shows
        // up there as unused.
        item.name = v.name.value_or(std::u16string());
        item.info.id = v.id;
        item.info.type = v.type;
        item.info.status = v.status;
        item.info.health = v.health;
        item.info.transition_state = v.transition_state;
        item.info.flags = v.flags;
        item.info.size = v.size;

        log->log(2, "%2u. [%s]\n", counter, text_of(v.name).c_str());
        log->inc_indent(4);
        log->log(2, "ID                   %s\n", text_of(v.id).c_str());
        log->log(2, "VolType              %u\n", v.type);
        log->log(2, "VolStatus            %u\n", v.status);
        log->log(2, "VolHealth            %u\n", v.health);
        log->log(2, "TransitionState      %u\n", v.transition_state);
        log->log(2, "Size                 %" PRIu64 "\n", v.size);
        log->log(2, "Flags                %08x\n", v.flags);
        log->log(2, "RecommFileSysType    %u\n", v.recommended_fs);
        log->log(2, "Plexes & extents:\n");
        if (v.query_plexes != 0) {
            errors.report("IVdsVolume::QueryPlexes", v.query_plexes, nullptr);
        } else {
            unsigned p = 0;
            for (const vds_plex_info& plex : v.plexes)
                query_plex(v, plex, ++p, item, names, log, errors);
            check_enum_end(v.plexes_end, errors);
        }
        log->dec_indent(4);
    }
    check_enum_end(pack.volumes_end, errors);
}

void query_pack(const vds_pack_node& pack, unsigned counter, std::vector<vds_item>& items,
                indenting_logger* log, api_error_cb& errors) {
    if (!object_ok(pack.query_interface, "IUnknown::QueryInterface,IVdsPack", pack.get_properties,
                   "IVdsPack::GetProperties", errors))
        return;
    log->log(2, "%2u. [%s]\n", counter, text_of(pack.name).c_str());
    log->inc_indent(4);
    log->log(2, "ID                       %s\n", text_of(pack.id).c_str());
    log->log(2, "PackStatus               %u\n", pack.status);
    log->log(2, "PackFlags                %08x\n", pack.flags);
    disk_names names; // disk ID -> name, within this pack only
    // Disks must come before volumes: query_volumes translates the disk identifiers of extents
    // through the names collected here.
    query_disks(pack, names, log, errors);
    query_volumes(pack, names, items, log, errors);
    log->dec_indent(4);
}

void query_provider(const vds_provider_node& prov, unsigned counter, std::vector<vds_item>& items,
                    indenting_logger* log, api_error_cb& errors) {
    if (!object_ok(prov.query_interface, "IUnknown::QueryInterface,IVdsProvider",
                   prov.get_properties, "IVdsProvider::GetProperties", errors))
        return;
    // Drops whatever indent is in force, so every provider heading starts at the left margin; the
    // dec_indent at the end leads back to zero.
    log->dec_indent(log->indent());
    log->log(2, "%2u. [%s]\n", counter, text_of(prov.name).c_str());
    log->inc_indent(4);
    log->log(2, "ID                           %s\n", text_of(prov.id).c_str());
    log->log(2, "GuidVersionId                %s\n", text_of(prov.version_id).c_str());
    log->log(2, "Version                      [%s]\n", text_of(prov.version).c_str());
    log->log(2, "Type                         %u\n", prov.type);
    log->log(2, "Flags                        %08x\n", prov.flags);
    log->log(2, "StripeSizeFlags              %08x\n", prov.stripe_size_flags);
    log->log(2, "RebuildPriority              %hu\n", prov.rebuild_priority);
    // Packs are reached only through the software provider interface. The outcome of the pack
    // query is looked at only when that interface was obtained, so at most one of the two is
    // reported.
    if (prov.query_sw_provider != 0) {
        errors.report("IVdsProvider::QueryInterface,IVdsSwProvider", prov.query_sw_provider,
                      nullptr);
    } else if (prov.query_packs != 0) {
        errors.report("IVdsSwProvider::QueryPacks", prov.query_packs, nullptr);
    } else {
        log->log(2, "Packs:\n");
        unsigned n = 0;
        for (const vds_pack_node& pack : prov.packs)
            query_pack(pack, ++n, items, log, errors);
        check_enum_end(prov.packs_end, errors);
    }
    log->dec_indent(4);
}

// The decimal number after "\PhysicalDrive" in a disk name, if there is one that fits in 32
// bits.
std::optional<std::uint32_t> physical_drive_number(std::u16string_view name) {
    // The tag may stand anywhere in the name and is compared with case. Text after the digits is
    // ignored: "\\?\PhysicalDrive12" gives 12, and so does "\\?\PhysicalDrive12x".
    constexpr std::u16string_view tag = u"\\PhysicalDrive";
    const std::size_t at = name.find(tag);
    if (at == std::u16string_view::npos)
        return std::nullopt;
    // At least one digit is required; otherwise a bare "\PhysicalDrive" would yield 0, which is a
    // valid drive number.
    std::size_t i = at + tag.size();
    if (i >= name.size() || name[i] < u'0' || name[i] > u'9')
        return std::nullopt;
    std::uint64_t n = 0;
    for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i) {
        n = n * 10 + static_cast<std::uint64_t>(name[i] - u'0');
        // Tested after every digit, so n is at most 4294967295 before the next multiplication and
        // the 64-bit value cannot overflow, however long the digits run. 4294967295 is accepted,
        // 4294967296 is not.
        if (n > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

// Each extent of the item has one of three outcomes: without a disk name it is added to the
// volume, with an unreadable name it is only logged, and otherwise it is looked up among the
// volume's extents. A scanned extent changes in nothing but its plex health.
void match_extents(volume_record& vol, const vds_item& item, indenting_logger* log) {
    for (std::size_t j = 0; j < item.extents.size(); ++j) {
        const vds_item_extent& x = item.extents[j];
        const unsigned jj = static_cast<unsigned>(j);
        if (x.disk_name.empty()) {
            extent_record added;
            // There is no drive number to give, so none32 stands in for it. Appending keeps the
            // positions of the scanned extents, which the log lines refer to.
            added.disk = none32;
            added.length = x.size;
            added.offset = x.offset;
            added.plex_health = x.plex_health;
            vol.extents.push_back(added);
            log_indented(log, 2, 4, "VDS extent %u - on a missing drive, added\n", jj);
            continue;
        }
        const std::optional<std::uint32_t> disk = physical_drive_number(x.disk_name);
        if (!disk) {
            log_indented(log, 2, 4, "VDS extent %u - bad disk name [%s]\n", jj,
                         to_utf8(x.disk_name).c_str());
            continue;
        }
        bool matched = false;
        for (std::size_t r = 0; r < vol.extents.size(); ++r) {
            extent_record& e = vol.extents[r];
            // Disk, offset and length must all be equal; an overlap is not enough. An extent is
            // not marked as taken, so if two entries of the item describe the same range, both
            // match the first such record and the later health stays.
            if (e.disk == *disk && e.offset == x.offset && e.length == x.size) {
                e.plex_health = x.plex_health;
                log_indented(log, 2, 4, "VDS extent %u - matched to extent %u\n", jj,
                             static_cast<unsigned>(r));
                matched = true;
                break;
            }
        }
        // An extent on a named drive that the scan did not find is logged but not added, unlike
        // one on a missing drive.
        if (!matched)
            log_indented(log, 2, 4,
                         "VDS extent %u - disk %u, offset %" PRIu64 ", size %" PRIu64
                         " - NO MATCH\n",
                         jj, *disk, x.offset, x.size);
    }
}

} // namespace

// Returns false only when one of the three steps leading to the providers failed; `items` is then
// empty. Failures further down are reported and skipped, so true can come with a partial or empty
// list.
bool query_vds(system_interface& sys, std::vector<vds_item>& items, indenting_logger* log) {
    QV_ASSERT(log);
    diskvol_logger errors(log);
    log->dec_indent(log->indent());
    log->log(2, "Querying VDS...\n");
    items.clear();

    vds_service service;
    // This one call delivers the whole tree. The code below only reads recorded outcomes, so the
    // order of its checks decides which error is reported, not which calls are made.
    sys.query_vds(service);
    if (service.create_loader != 0) {
        errors.report("CoCreateInstance,Loader", service.create_loader, nullptr);
        return false;
    }
    if (service.load_service != 0) {
        errors.report("IVdsServiceLoader::LoadService", service.load_service, nullptr);
        return false;
    }
    if (service.query_providers != 0) {
        errors.report("IVdsService::QueryProviders", service.query_providers, nullptr);
        return false;
    }
    unsigned counter = 0;
    for (const vds_provider_node& prov : service.providers)
        query_provider(prov, ++counter, items, log, errors);
    check_enum_end(service.providers_end, errors);
    return true;
}

// Gives each volume the first item whose name ends with its dos_device: "HarddiskVolume3" fits a
// name ending in "\HarddiskVolume3" but not one ending in "\HarddiskVolume13". An item already
// used may serve another volume. This belongs before storage_stack::assemble, which reads has_vds
// and the type to order extents and places the extents added here.
void match_vds(std::vector<volume_record>& vols, std::vector<vds_item>& items,
               indenting_logger* log) {
    QV_ASSERT(log);
    log->log(2, "Matching volumes to VDS info...\n");
    for (std::size_t i = 0; i < vols.size(); ++i) {
        volume_record& vol = vols[i];
        // An empty text is the end of every name, so without this test such a volume would take
        // the first item in the list.
        if (vol.dos_device.empty())
            continue;
        const std::u16string_view tail = vol.dos_device;
        for (std::size_t k = 0; k < items.size(); ++k) {
            vds_item& item = items[k];
            const std::u16string_view name = item.name;
            // The length test must come first: for a shorter name the subtraction would wrap
            // around and substr would throw.
            if (name.size() < tail.size() || name.substr(name.size() - tail.size()) != tail)
                continue;
            // The name alone decides the match; the volume keeps this information even if none of
            // its extents can be matched below.
            vol.has_vds = true;
            vol.vds = item.info;
            item.used = true;
            log_indented(log, 2, 2, "Volume %u matched to VDS item %u\n", static_cast<unsigned>(i),
                         static_cast<unsigned>(k));
            log_indented(log, 2, 2, "Matching volume extents...\n");
            match_extents(vol, item, log);
            break;
        }
    }
    // Runs after all volumes, when the `used` marks are final. Leftover items are only logged; no
    // volume record is created for them.
    for (std::size_t k = 0; k < items.size(); ++k)
        if (!items[k].used)
            log_indented(log, 2, 2, "Unused VDS item %u, [%s]\n", static_cast<unsigned>(k),
                         to_utf8(items[k].name).c_str());
}

} // namespace qv
