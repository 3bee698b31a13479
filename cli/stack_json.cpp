/*
 * Turns a storage_stack into one JSON value that holds the raw records as well as what the program
 * concludes from them. stack_to_json walks the stack's lists and hands each record to its builder;
 * byte blocks go out as hex text and UTF-16 texts as UTF-8. Conclusions about drives sit under an
 * "interpreted" key beside the raw fields. Items refer to drives and controllers by position, so
 * the builders must keep the order and length of each list. The stack itself is only read.
 */
#include "cli/stack_json.h"

#include <optional>

#include "drive/ata_identify.h"

#include "drive/names.h"
#include "drive/smart_database.h"
#include "drive/smart_summary.h"
#include "drive/temperature.h"
#include "drive/vendor_recognition.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

using nlohmann::json;

// Two lower-case digits for each byte, the high half first: the bytes 0x0A 0xF3 give "0af3". With
// n of 0 the text is empty and p is not read.
std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 15];
    }
    return s;
}
// The length comes from the array's type, so the whole block is written, trailing zeros included.
template <std::size_t N> std::string hex(const std::array<std::uint8_t, N>& b) {
    return hex(b.data(), N);
}
// Goes by size(), so a zero byte inside does not cut the text short. The cast to unsigned matters:
// where char is signed, a byte from 0x80 up would shift to a negative index into the digits.
std::string hex(const std::string& bytes) {
    return hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// JSON wants standard UTF-8; a text with an unpaired surrogate keeps the program's own form,
// which the dump shows with replacement characters.
std::string w(const std::u16string& s) {
    std::string out;
    return to_interchange_utf8(s, out) ? out : to_utf8(s);
}

std::string guid_json(const guid& g) {
    // guid_text works on bytes and not on the structure, so the GUID is laid out in a buffer
    // first.
    std::uint8_t b[16];
    g.bytes(b);
    return guid_text(b, true);
}

// The record undecoded, with both blocks as hex text; smart_interpretation gives the decoded form.
json smart_json(const smart_record& s) {
    return {
        {"attributes", hex(s.attributes)}, {"thresholds", hex(s.thresholds)}, {"health", s.health}};
}

// What the program concludes from a SMART record: the interpreted attributes, the health and
// the temperature.
json smart_interpretation(const std::string& vendor, const std::string& model,
                          const std::string& firmware, bool solid_state, const smart_record& smart,
                          std::optional<std::uint32_t> health) {
    // Filled by build_smart_summary and then used twice, for the attribute list and as the source
    // of the temperature, so the summary has to come first.
    std::vector<smart_attribute> list;
    build_smart_summary(vendor, model, firmware, solid_state, smart, list);
    json attrs = json::array();
    for (const smart_attribute& a : list) {
        // A missing threshold becomes null, which keeps it apart from a threshold of 0.
        json t = a.threshold() ? json(*a.threshold()) : json();
        // The name has two fallbacks: a null pointer shows as unknown, a name that is there but
        // empty as undocumented. The pointer has to be tested before its first character is looked
        // at.
        attrs.push_back({{"id", a.id()},
                         {"name", !a.name    ? "[ Unknown ]"
                                  : !*a.name ? "[ Undocumented ]"
                                             : a.name},
                         {"table", a.group ? json(a.group->name) : json()},
                         {"current", a.current()},
                         {"worst", a.worst()},
                         {"threshold", t},
                         {"raw", a.raw},
                         {"text", to_utf8(a.text)},
                         {"pre_fail", a.pre_fail},
                         {"failing", a.failing()}});
    }
    json j = {{"attributes", attrs}};
    // The caller works out the health and it is only named here; without a value the key stays, as
    // null.
    j["health"] = health ? json(health_name(*health)) : json();
    auto celsius = smart_temperature(list);
    j["temperature_celsius"] = celsius ? json(*celsius) : json();
    return j;
}

json drive_interpretation(const drive_record& d) {
    // Split into vendor and model once and used for both the output and the SMART summary, so the
    // two cannot disagree.
    vendor_model vm = drive_vendor_model(d);
    json j = {{"vendor", vm.vendor},
              {"model", vm.model},
              {"kind", to_utf8(drive_kind_name(drive_kind(d)))},
              {"ssd", is_ssd(d)},
              {"nvme", is_nvme(d)}};
    // Without a source there is no SMART record to interpret. Both keys are still written, as
    // null, so a reader finds them on each drive.
    if (d.smart_sources) {
        j["smart"] = smart_interpretation(vm.vendor, vm.model, d.revision, is_ssd(d), d.smart,
                                          smart_health(d));
        // Repeated one level up, where the value from the NVMe log can take its place.
        j["temperature_celsius"] = j["smart"]["temperature_celsius"];
    } else {
        j["smart"] = nullptr;
        j["temperature_celsius"] = nullptr;
    }
    j["health"] = health_name(drive_health(d));
    // A health log that reports no temperature gives none (not 239 degrees).
    if (d.has_nvme_smart) {
        // Has to follow the SMART branch: the NVMe log overrides the temperature found there, with
        // null too when the log gives none.
        const auto celsius = nvme_celsius(d.nvme_smart);
        j["temperature_celsius"] = celsius ? json(*celsius) : json();
    }
    return j;
}

json partition_json(const partition_record& p) {
    json extents = json::array();
    for (const auto& e : p.extents)
        extents.push_back(
            {{"offset", e.offset}, {"length", e.length}, {"vcx", e.vcx}, {"flags", e.flags}});
    // The MBR and the GPT fields are all written whatever the partition style; partition_style in
    // the drive's object tells the reader which kind applies.
    return {{"number", p.number},
            {"length", p.length},
            {"offset", p.offset},
            {"mbr_type", p.mbr_type},
            {"boot", p.boot},
            {"hidden_sectors", p.hidden_sectors},
            {"gpt_type", guid_json(p.gpt_type)},
            {"gpt_id", guid_json(p.gpt_id)},
            {"gpt_attributes", p.gpt_attributes},
            {"gpt_name", w(p.gpt_name)},
            {"extents", extents},
            {"flags", p.flags}};
}

json drive_json(const drive_record& d) {
    json parts = json::array();
    for (const auto& p : d.partitions)
        parts.push_back(partition_json(p));
    json ids = json::array();
    for (const auto& id : d.identifiers)
        ids.push_back(hex(id));
    // Blocks such as identify, smart and nvme_smart are null unless their flag or source field is
    // set, so a block that was not read differs from one full of zeros. Byte strings such as
    // revision go in unchanged. Bytes that are not UTF-8 matter only at the dump, which show calls
    // with the replace handler because the library's default handler throws.
    json j = {
        {"device_number", d.device_number},
        {"friendly_name", d.friendly_name},
        {"dos_device", w(d.dos_device)},
        {"device_path", w(d.device_path)},
        {"interface_path", w(d.interface_path)},
        {"device_id", w(d.device_id)},
        {"parent_id", w(d.parent_id)},
        {"extra_text", w(d.extra_text)},
        {"parent_vendor_id", d.parent_vendor_id},
        {"parent_product_id", d.parent_product_id},
        {"removal_policy", d.removal_policy},
        {"opened", d.opened},
        {"open_error", d.open_error},
        {"vendor", d.vendor},
        {"product", d.product},
        {"revision", d.revision},
        {"serial", d.serial},
        {"bus_type", d.bus_type},
        {"removable_media", d.removable_media},
        {"raw_serial", d.raw_serial},
        {"adapter_bus_type", d.adapter_bus_type},
        {"identifiers", ids},
        {"trim_enabled", d.trim_enabled},
        {"incurs_seek_penalty", d.incurs_seek_penalty},
        {"has_geometry", d.has_geometry},
        {"cylinders", d.cylinders},
        {"tracks_per_cylinder", d.tracks_per_cylinder},
        {"sectors_per_track", d.sectors_per_track},
        {"bytes_per_sector", d.bytes_per_sector},
        {"disk_size", d.disk_size},
        {"smart_capabilities", d.smart_capabilities},
        {"partition_style", d.partition_style},
        {"partitions", parts},
        {"predict_status", d.predict_status},
        {"vendor_smart", d.has_vendor_smart ? json(hex(d.vendor_smart)) : json()},
        {"have_scsi_addr", d.have_scsi_addr},
        {"scsi_address",
         {{"port", d.port}, {"path", d.path}, {"target", d.target}, {"lun", d.lun}}},
        {"usb",
         {{"protocols", d.usb.protocols},
          {"max_speed", d.usb.max_speed},
          {"current_speed", d.usb.current_speed}}},
        {"identify_sources", d.identify_sources},
        {"identify", d.identify_sources ? json(hex(d.identify)) : json()},
        {"smart_sources", d.smart_sources},
        {"smart", d.smart_sources ? smart_json(d.smart) : json()},
        {"nvme_identify", d.has_nvme_identify ? json(hex(d.nvme_identify)) : json()},
        {"nvme_smart", d.has_nvme_smart ? json(hex(d.nvme_smart)) : json()},
    };
    // Kept under its own key because vendor and smart occur both as raw fields and as conclusions;
    // merged into j, one would overwrite the other.
    j["interpreted"] = drive_interpretation(d);
    return j;
}

json controller_json(const controller_record& c) {
    json drives = json::array();
    // One object for each drive in the order of c.drives, none skipped, since raid_phy in
    // item_json names drives by that position.
    for (const auto& r : c.drives) {
        json oem = json::array();
        for (const auto& a : r.oem_attributes)
            oem.push_back({{"id", a.id},
                           {"name", a.name},
                           {"kind", a.kind},
                           {"value", a.value},
                           {"bytes", hex(a.bytes)}});
        drives.push_back({{"number", r.number},
                          {"status", r.status},
                          {"capacity", r.capacity},
                          {"model", r.model},
                          {"serial", r.serial},
                          {"firmware", r.firmware},
                          {"address", r.address},
                          {"link_rate", r.link_rate},
                          {"identify", r.has_identify ? json(hex(r.identify)) : json()},
                          {"smart", r.has_smart ? smart_json(r.smart) : json()},
                          {"oem_attributes", oem}});
        vendor_model vm = raid_drive_vendor_model(r);
        // Refers to the object just added. It holds only until the next push_back, which may move
        // the elements, so it must not be kept beyond this round.
        json& added = drives.back();
        added["interpreted"] = {{"vendor", vm.vendor}, {"model", vm.model}};
        // Without a record the interpreted smart key is left out here, while drive_interpretation
        // writes null; a reader has to allow for both.
        if (r.has_smart) {
            // has_identify is tested first, so is_solid_state never sees a block that was not
            // read. Such a drive is summarised as not solid state.
            const bool ssd = r.has_identify && is_solid_state(r.identify);
            added["interpreted"]["smart"] = smart_interpretation(vm.vendor, vm.model, r.firmware,
                                                                 ssd, r.smart, smart_health(r));
        }
    }
    // The order matters as it does for the drives: item_json names an array by its position in
    // c.volumes.
    json volumes = json::array();
    for (const auto& v : c.volumes)
        volumes.push_back({{"number", v.number},
                           {"level", v.level},
                           {"status", v.status},
                           {"progress", v.progress},
                           {"capacity", v.capacity},
                           {"stripe_size", v.stripe_size},
                           {"label", v.label},
                           {"page83_id", hex(v.page83_id)},
                           {"drives", v.drives},
                           {"spares", v.spares}});
    return {{"path", w(c.path)},
            {"device_id", w(c.device_id)},
            {"description", c.description},
            {"raid_interface", c.raid_interface},
            {"csmi_version", c.csmi_version},
            {"vendor", c.vendor},
            {"product", c.product},
            {"firmware", c.firmware},
            {"drives", drives},
            {"volumes", volumes}};
}

json volume_json(const volume_record& v) {
    json extents = json::array();
    for (const auto& e : v.extents)
        extents.push_back({{"disk", e.disk},
                           {"length", e.length},
                           {"offset", e.offset},
                           {"vcx", e.vcx},
                           {"flags", e.flags},
                           {"plex_health", e.plex_health}});
    json mounts = json::array();
    for (const auto& m : v.mount_points)
        mounts.push_back(w(m));
    // No field is held back when has_info is false: the values are written as they stand and the
    // flag goes out beside them.
    json j = {{"name", w(v.name)},
              {"dos_device", w(v.dos_device)},
              {"symlink", w(v.symlink)},
              {"vcx", v.vcx},
              {"has_info", v.has_info},
              {"locked", v.locked},
              {"label", w(v.label)},
              {"fs_name", w(v.fs_name)},
              {"serial", v.serial},
              {"fs_flags", v.fs_flags},
              {"extents", extents},
              {"length", v.length},
              {"total_free", v.total_free},
              {"free_for_user", v.free_for_user},
              {"total_for_user", v.total_for_user},
              {"mount_points", mounts},
              {"is_ram_disk", v.is_ram_disk}};
    // Either the whole object or null, so the key is there for each volume. The vds key below
    // follows the same pattern.
    if (v.has_ntfs_data) {
        const auto& n = v.ntfs_data;
        j["ntfs_data"] = {{"volume_serial", n.volume_serial},
                          {"sectors", n.sectors},
                          {"clusters", n.clusters},
                          {"free_clusters", n.free_clusters},
                          {"reserved_clusters", n.reserved_clusters},
                          {"bytes_per_sector", n.bytes_per_sector},
                          {"bytes_per_cluster", n.bytes_per_cluster},
                          {"bytes_per_record_segment", n.bytes_per_record_segment},
                          {"clusters_per_record_segment", n.clusters_per_record_segment},
                          {"mft_valid_data_length", n.mft_valid_data_length},
                          {"mft_start", n.mft_start},
                          {"mft2_start", n.mft2_start},
                          {"mft_zone_start", n.mft_zone_start},
                          {"mft_zone_end", n.mft_zone_end},
                          {"major_version", n.major_version},
                          {"minor_version", n.minor_version}};
    } else {
        j["ntfs_data"] = nullptr;
    }
    if (v.has_vds)
        j["vds"] = {{"id", guid_json(v.vds.id)},
                    {"type", v.vds.type},
                    {"status", v.vds.status},
                    {"health", v.vds.health},
                    {"transition_state", v.vds.transition_state},
                    {"flags", v.vds.flags},
                    {"size", v.vds.size}};
    else
        j["vds"] = nullptr;
    return j;
}

// Index of an element inside a vector, from a pointer into it.
template <class T> json index_of(const std::vector<T>& list, const T* p) {
    // An item without that drive, controller or array gets null instead of a number.
    if (!p)
        return nullptr;
    // The difference counts elements and not bytes: a pointer to the third element gives 2. It
    // holds only while p points into this very list; a pointer to a copy, or to a list that has
    // since moved, gives no usable index.
    return static_cast<std::size_t>(p - list.data());
}

// An item names its drive, controller and array by index and lists the members of its own
// array only, and there is one cross-reference per volume extent placed in a partition, so
// the output grows with the stack, never with its square.
json item_json(const storage_stack& s, const device_entry& e) {
    // Positions in the stack's lists are also positions in the devs and ctrls arrays of the
    // output, which stack_to_json fills in the same order.
    json j = {{"dev", index_of(s.devs, static_cast<const drive_record*>(e.dev))},
              {"ctrl", index_of(s.ctrls, static_cast<const controller_record*>(e.ctrl))}};
    const controller_record* c = e.ctrl;
    // Counts within the volumes of the item's own controller, so it has a meaning only together
    // with ctrl. Without a controller there is no list to count in, and the result is null.
    j["array"] = c ? index_of(c->volumes, static_cast<const raid_volume_record*>(e.array)) : json();
    json phys = json::array();
    // Each member keeps its place: without a controller its entry becomes null and is not dropped,
    // so the length still gives the number of members.
    for (const raid_drive_record* r : e.raid_phy)
        phys.push_back(c ? index_of(c->drives, r) : json());
    j["raid_phy"] = phys;
    return j;
}

} // namespace

json stack_to_json(const storage_stack& s) {
    // nlohmann::json keeps the keys of an object sorted, so the order of the assignments does not
    // show in the text, unlike in the pages' JSON with its ordered type.
    json j;
    const auto& t = s.scan_time;
    j["scan_time"] = {{"year", t.year},
                      {"month", t.month},
                      {"day_of_week", t.day_of_week},
                      {"day", t.day},
                      {"hour", t.hour},
                      {"minute", t.minute},
                      {"second", t.second},
                      {"milliseconds", t.milliseconds}};
    j["tz_bias"] = s.tz_bias;
    j["computer_name"] = w(s.computer_name);
    const auto& o = s.os_version;
    j["os_version"] = {{"major", o.major},
                       {"minor", o.minor},
                       {"build", o.build},
                       {"platform_id", o.platform_id},
                       {"service_pack", w(o.service_pack)},
                       {"service_pack_major", o.service_pack_major},
                       {"service_pack_minor", o.service_pack_minor},
                       {"suite_mask", o.suite_mask},
                       {"product_type", o.product_type}};
    // Made an array before the loop, so that a stack without drives gives [] and not null. The
    // lists below start the same way.
    j["devs"] = json::array();
    for (const auto& d : s.devs)
        j["devs"].push_back(drive_json(d));
    j["ctrls"] = json::array();
    for (const auto& c : s.ctrls)
        j["ctrls"].push_back(controller_json(c));
    j["vols"] = json::array();
    for (const auto& v : s.vols)
        j["vols"].push_back(volume_json(v));
    // Each item is converted together with the whole stack, whose lists item_json needs to turn
    // pointers into positions.
    j["items"] = json::array();
    for (const auto& e : s.items)
        j["items"].push_back(item_json(s, e));
    j["vcxs"] = json::array();
    for (const auto& x : s.vcxs)
        j["vcxs"].push_back({{"dev", x.dev},
                             {"par", x.par},
                             {"par_ext", x.par_ext},
                             {"vol", x.vol},
                             {"vol_ext", x.vol_ext}});
    return j;
}

} // namespace qv
