// The device entry page (a drive the system exposes, or a hardware array) and the member drive
// page (a drive behind a controller): their sections in order, with the shared blocks of
// drive_page_blocks.h.
#include "pages/drive_page.h"

#include <algorithm>
#include <cinttypes>

#include "drive/ata_identify.h"
#include "drive/names.h"
#include "drive/smart_summary.h"
#include "drive/temperature.h"
#include "drive/vendor_recognition.h"
#include "pages/drive_page_blocks.h"
#include "platform/wstring_wtf.h"

namespace qv {

namespace {

// Controller attribute ids (see the controller scan).
namespace oem {
inline constexpr std::uint32_t world_wide_id = 1, rotational_speed = 2, temperature = 3,
                               power_on_count = 6, power_on_hours = 7, power_on_minutes = 8,
                               smart_enabled = 9, standard_format = 10, named_counter = 11;
}

constexpr std::uint32_t bus_usb = 7;
constexpr std::uint32_t array_failed = 2, array_ok = 1, array_rebuilding = 6;
constexpr std::uint32_t member_unknown = 0, member_ok = 1, member_failed = 2, member_offline = 4;

// The first attribute with the id wins when it occurs more than once. The pointer leads into the
// record, so it holds as long as the record's attribute list is not changed.
const oem_attribute* find_oem(const raid_drive_record& m, std::uint32_t id) {
    for (const oem_attribute& a : m.oem_attributes)
        if (a.id == id)
            return &a;
    return nullptr;
}

// A number attribute's value; none when absent or 0.
std::optional<std::uint64_t> oem_number(const raid_drive_record& m, std::uint32_t id) {
    // A caller cannot tell a reported 0 from a missing attribute here; where the difference
    // matters, as for smart_enabled, find_oem is used directly.
    const oem_attribute* a = find_oem(m, id);
    if (!a || a->value == 0)
        return std::nullopt;
    return a->value;
}

// The controller's world wide name in hexadecimal; empty when it holds only zeros (none).
std::u16string hex_text(const std::string& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::u16string out;
    // This is true for no bytes at all as well, so an absent name and a zero name both give an
    // empty text.
    if (std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == 0; }))
        return out;
    // The bytes are taken as unsigned: with a signed char, 0xC5 would shift to a negative index.
    // Here it gives digits 12 and 5, "C5".
    for (unsigned char b : bytes) {
        out += static_cast<char16_t>(digits[b >> 4]);
        out += static_cast<char16_t>(digits[b & 15]);
    }
    return out;
}

// Empty when no source gave SMART data; add_drive_status takes an empty list as the sign to look
// for NVMe data or show a dash.
std::vector<smart_attribute> drive_attributes(const drive_record& d, const vendor_model& names) {
    std::vector<smart_attribute> list;
    if (d.smart_sources != 0)
        build_smart_summary(names.vendor, names.model, d.revision, is_ssd(d), d.smart, list);
    return list;
}

std::vector<smart_attribute> member_attributes(const raid_drive_record& m,
                                               const vendor_model& names) {
    std::vector<smart_attribute> list;
    // Without identify data the member is summarised as a drive that is not solid state, because
    // the identify block is not to be read then.
    if (m.has_smart)
        build_smart_summary(names.vendor, names.model, m.firmware,
                            m.has_identify && is_solid_state(m.identify), m.smart, list);
    return list;
}

} // namespace

std::optional<int> member_temperature(const raid_drive_record& m) {
    // The drive's own SMART reading comes first. When it has SMART data but no temperature among
    // it, the controller's attribute is still tried.
    if (m.has_smart) {
        const vendor_model names = raid_drive_vendor_model(m);
        if (auto t = smart_temperature(member_attributes(m, names)))
            return t;
    }
    // The upper bound is checked on the 64-bit value, before the cast to int could cut it; a
    // larger number counts as no temperature.
    if (auto t = oem_number(m, oem::temperature); t && *t <= 255)
        return static_cast<int>(*t);
    return std::nullopt;
}

namespace {

std::u16string vendor_cell(const std::string& text) {
    return or_dash(trimmed_u16(text));
}

// "Serial number" with " / WWN" or " / Label" when there is one.
void add_serial_row(page_context& c, const block512* identify, const std::string& stored,
                    const std::u16string& extra_label, const std::u16string& extra) {
    std::u16string serial;
    // The serial in the identify data wins; the stored one fills in when that is blank or there is
    // no identify data, and a dash when both are empty.
    if (identify)
        serial = trimmed_u16(get_ata_string(*identify, 20, 20));
    if (serial.empty())
        serial = trimmed_u16(stored);
    serial = or_dash(std::move(serial));
    std::u16string label = u"Serial number";
    // Identify data also decides the second half of the row: with it the drive's world wide name
    // is shown and `extra` is ignored, so an array's label or the controller's name appears only
    // without it.
    if (identify) {
        // A name of all zeros is a drive that reports none.
        std::u16string wwn = from_utf8(world_wide_name_text(*identify));
        // The search also finds nothing in an empty text, so a missing name and a name of zeros
        // both become a dash.
        if (wwn.find_first_not_of(u'0') == std::u16string::npos)
            wwn = dash;
        label += u" / WWN";
        serial += u" / " + wwn;
    } else if (!extra.empty()) {
        label += u" / " + extra_label;
        serial += u" / " + extra;
    }
    c.b.add_row(std::move(label), std::move(serial));
}

std::u16string array_type_text(std::uint32_t level) {
    const std::u16string name = raid_level_name(level);
    // "?" is the name table's answer for a level it does not know. Of the known levels, three get
    // an explanation in brackets and the others show the name alone.
    if (name == u"?")
        return u"(no information)";
    std::u16string text = u"RAID " + name;
    if (level == 16)
        text += u" (striping)";
    else if (level == 17)
        text += u" (mirroring)";
    else if (level == 21)
        text += u" (striping with parity)";
    return text;
}

void add_array_status(page_context& c, const device_entry& entry) {
    page_builder& b = c.b;
    const raid_volume_record& a = *entry.array;
    const std::size_t type =
        b.add_row(u"Array type", array_type_text(a.level), section::array_type);
    b.add_subrow(u"Stripe size",
                 a.stripe_size == 0 ? std::u16string(dash) : size_text(a.stripe_size));
    c.apply_expansion(type);

    std::u16string status = raid_volume_status_name(a.status);
    // The progress is added for a rebuilding array alone: 40 appends "...  40%" to the status
    // name.
    if (a.status == array_rebuilding)
        status += u16_printf("...  %u%%", unsigned{a.progress});
    const std::size_t status_row = b.add_row(u"Array status", std::move(status));
    // Whatever is neither failed nor OK gets the warning colour, rebuilding included.
    if (a.status == array_failed)
        b.row(status_row).badge = c.settings.crit_colour;
    else if (a.status != array_ok)
        b.row(status_row).badge = c.settings.warn_colour;

    // The cell starts as "OK" and is rewritten after the loop, when the members have been looked
    // at. It stays "OK", without a badge, when no member is in trouble and none has a temperature.
    const std::size_t drives = b.add_row(u"Physical drives", u"OK", section::physical_drives);
    add_table_row(b, {u"Serial", u"Status in array", u"SMART health", u"Temperature"},
                  right_columns::member_table, true);
    bool flagged_any = false;
    std::optional<int> highest;
    std::u16string temperatures;
    for (const raid_drive_record* m : entry.raid_phy) {
        if (!m)
            continue;
        // A member whose health cannot be told counts as undetermined, which does not flag it.
        const std::uint32_t health = smart_health(*m).value_or(health_undetermined);
        const std::optional<int> t = member_temperature(*m);
        const std::u16string t_text = t ? c.temperature(*t) : std::u16string(dash);
        const std::size_t row =
            add_table_row(b,
                          {or_dash(from_utf8(m->serial)), raid_drive_status_name(m->status),
                           from_utf8(health_name(health)), t_text},
                          right_columns::member_table);
        // A member in trouble keeps the critical colour; only a sound one is coloured by its
        // temperature. A status of 0 is one the controller did not report: unknown, not a fault.
        const bool flagged =
            (m->status != member_unknown && m->status != member_ok) || health == health_failing;
        if (flagged)
            b.row(row).row_colour = c.settings.crit_colour;
        else if (t)
            b.row(row).row_colour = c.colour_by_temperature(*t);
        flagged_any |= flagged;
        // The first temperature seeds the maximum, so readings below zero are handled too.
        if (t)
            highest = std::max(highest.value_or(*t), *t);
        // A member without a temperature adds a dash, which keeps the texts in the members' order:
        // 35, none and 41 give three entries, not two.
        if (!temperatures.empty())
            temperatures += dot_separator;
        temperatures += t_text;
    }
    // The row is fetched by index only after the table rows have been added, so no reference is
    // held while the page grows.
    right_row& r = b.row(drives);
    // Trouble in any member takes precedence and hides the temperatures; the row is made clickable
    // only in the temperature case.
    if (flagged_any) {
        r.cells[1] = u"Not OK";
        r.badge = c.settings.crit_colour;
    } else if (highest) {
        // "OK" is shown only while the hottest member is below the warning threshold. With a
        // threshold of 50, a maximum of 49 gives "OK  /  " and the list, and 50 gives the list
        // alone. The comparison is signed, so -5 stays below the threshold.
        r.cells[1] = *highest < static_cast<std::int64_t>(c.settings.temperature_warn)
                         ? u"OK  /  " + temperatures
                         : temperatures;
        r.clickable = true;
        r.badge = c.colour_by_temperature(*highest);
    }
    c.apply_expansion(drives);
}

void add_drive_status(page_context& c, const drive_record& d,
                      const std::vector<smart_attribute>& list) {
    page_builder& b = c.b;
    const std::uint32_t health = drive_health(d);
    const std::size_t health_row =
        b.add_row(u"Health", from_utf8(health_name(health)), section::health);
    if (health == health_not_ok || health == health_failing)
        b.row(health_row).badge = c.settings.crit_colour;
    if (d.has_nvme_smart)
        add_nvme_warnings(c, health_row, d.nvme_smart[0]);
    else
        c.apply_expansion(health_row);

    // NVMe drives report their temperature in the health log, so the SMART list is consulted only
    // without that log.
    const std::optional<int> t =
        d.has_nvme_smart ? nvme_celsius(d.nvme_smart) : smart_temperature(list);
    const std::size_t t_row = b.add_row(u"Temperature", t ? c.temperature(*t) : dash);
    right_row& tr = b.row(t_row);
    tr.clickable = true;
    // Bit 1 of the log's first byte is the drive's own temperature warning. It outranks the colour
    // from the settings and applies even when no temperature could be read.
    if (d.has_nvme_smart && (d.nvme_smart[0] & 0x02))
        tr.badge = c.settings.crit_colour;
    else if (t)
        tr.badge = c.colour_by_temperature(*t);

    // Interpreted attributes are preferred, then the NVMe log; with neither, a "SMART data" row
    // with a dash keeps the place.
    if (!list.empty()) {
        add_smart_table(c, list);
    } else if (d.has_nvme_smart) {
        add_nvme_health(c, d.nvme_smart);
    } else {
        c.apply_expansion(b.add_row(u"SMART data", dash, section::smart_data));
    }
}

std::u16string geometry_text(const drive_record& d) {
    // One unknown part makes the whole text a dash, so that no marker value is printed as a
    // number.
    if (!d.has_geometry || d.tracks_per_cylinder == none32 || d.sectors_per_track == none32 ||
        d.bytes_per_sector == none32)
        return dash;
    return u16_printf("%" PRIu64 " cylinders \u00D7 %u tracks \u00D7 %u sectors \u00D7 %u bytes",
                      d.cylinders, d.tracks_per_cylinder, d.sectors_per_track, d.bytes_per_sector);
}

void add_usb_section(page_context& c, const usb_connection& usb) {
    page_builder& b = c.b;
    b.add_section(u"USB connection");
    const std::uint32_t max = usb_version_of_speed(usb.max_speed);
    const std::uint32_t now = usb_version_of_speed(usb.current_speed);
    b.add_row(u"Device type", usb_version_name(max));

    const std::size_t mode =
        b.add_row(u"Current mode", usb_version_name(now), section::current_mode);
    // The badge marks a device running below what it can do, such as a USB 3 drive on a USB 2
    // connection. An unknown version is 0 and must not count as slower. The test relies on newer
    // versions having larger numbers.
    if (max != 0 && now != 0 && now < max)
        b.row(mode).badge = c.settings.warn_colour;
    b.add_subrow(u"Also known as", now == 8    ? u"USB 3.1 Gen 1"
                                   : now == 16 ? u"USB 3.1 Gen 2"
                                               : dash);
    c.apply_expansion(mode);

    const std::size_t speed =
        b.add_row(u"Signaling speed", usb_speed_name(usb.current_speed), section::signaling_speed);
    const char16_t* known_as = dash;
    // This goes by the reported speed and not by the version in `now`; a speed not listed keeps
    // the dash.
    switch (usb.current_speed) {
    case 1:
        known_as = u"Low Speed";
        break;
    case 2:
        known_as = u"Full Speed";
        break;
    case 4:
        known_as = u"High Speed";
        break;
    case 8:
        known_as = u"SuperSpeed";
        break;
    case 16:
        known_as = u"SuperSpeed 10Gbit";
        break;
    default:
        break;
    }
    b.add_subrow(u"Also known as", known_as);
    b.add_subrow(u"Typical I/O performance", usb_performance_text(now));
    c.apply_expansion(speed);
}

// The member's place among its controller's drives, counted from 1.
std::size_t member_position(const device_entry& entry, const raid_drive_record& member) {
    // Drives are matched by address, so `member` must be the very record held by the controller or
    // listed in raid_phy, not a copy; a copy would end at the fallback of 1. The controller's list
    // is searched first, so the number is the place among all its drives: the third gives 3.
    if (entry.ctrl)
        for (std::size_t i = 0; i < entry.ctrl->drives.size(); ++i)
            if (&entry.ctrl->drives[i] == &member)
                return i + 1;
    for (std::size_t i = 0; i < entry.raid_phy.size(); ++i)
        if (entry.raid_phy[i] == &member)
            return i + 1;
    return 1;
}

// The "SMART" row of a member without interpreted attributes, from what the controller says.
void add_member_smart_row(page_context& c, const raid_drive_record& m) {
    // The two attributes are looked up with find_oem because a value of 0 has a meaning here:
    // switched off for the first, not in the standard format's "on" state for the second. When
    // smart_enabled is missing, the text stays a dash.
    const oem_attribute* enabled = find_oem(m, oem::smart_enabled);
    const oem_attribute* standard = find_oem(m, oem::standard_format);
    std::u16string text = dash;
    bool disabled = false;
    if (enabled) {
        if (enabled->value == 0) {
            text = u"Supported, but disabled";
            disabled = true;
        } else if (standard && standard->value == 0) {
            text = u"Supported";
        } else {
            text = u"Enabled, but the attributes are reported in a non-standard way";
        }
    }
    const std::size_t row = c.b.add_row(u"SMART", std::move(text), section::member_smart);
    // A missing smart_enabled does not count as disabled, so named counters are still listed under
    // a dash; an explicit 0 suppresses them.
    if (!disabled && find_oem(m, oem::named_counter))
        add_oem_health(c, m.oem_attributes);
    c.apply_expansion(row);
}

void add_member_counters(page_context& c, const raid_drive_record& m) {
    auto number = [](std::optional<std::uint64_t> v, const char* suffix) {
        return v ? u16_printf("%" PRIu64 "%s", *v, suffix) : std::u16string(dash);
    };
    std::optional<std::uint64_t> hours = oem_number(m, oem::power_on_hours);
    // Minutes stand in when there are no hours, rounded down: 150 gives 2. Below 60 the row shows
    // a dash and not 0.
    if (!hours)
        if (auto minutes = oem_number(m, oem::power_on_minutes); minutes && *minutes >= 60)
            hours = *minutes / 60;
    c.b.add_row(u"Power-on count", number(oem_number(m, oem::power_on_count), ""));
    c.b.add_row(u"Power-on hours", number(hours, ""));
    c.b.add_row(u"Rotational speed", number(oem_number(m, oem::rotational_speed), " RPM"));
}

} // namespace

void build_device_entry_page(const storage_stack& stack, const device_entry& entry,
                             const page_settings& settings, detail_page& out) {
    // Cleared before the check below, so an entry without a drive leaves an empty page and not the
    // previous one's rows.
    out.rows.clear();
    if (!entry.dev)
        return;
    const drive_record& d = *entry.dev;
    page_builder b(out);
    page_context c{b, settings};
    const vendor_model names = drive_vendor_model(d);
    const std::vector<smart_attribute> list = drive_attributes(d, names);
    const bool has_identify = d.identify_sources != 0;

    b.add_section(u"General information");
    const std::size_t device = b.add_row(u"Device", or_dash(d.device_path), section::device);
    b.add_subrow(u"PNP ID", or_dash(d.device_id));
    b.add_subrow(u"Parent", or_dash(d.parent_id));
    c.apply_expansion(device);
    // none64 marks an unknown size; the flag tells the shared block whether the number may be
    // shown.
    add_capacity_rows(c, d.disk_size, d.disk_size != none64);
    b.add_row(u"Vendor", vendor_cell(names.vendor));
    b.add_row(u"Product", vendor_cell(names.model));
    const std::u16string label = entry.array ? trimmed_u16(entry.array->label) : std::u16string();
    add_serial_row(c, has_identify ? &d.identify : nullptr, d.serial, u"Label", label);

    b.add_section(u"Operational status");
    // An array is described by its controller's records and its members; the SMART list read above
    // is used for a single drive.
    if (entry.array)
        add_array_status(c, entry);
    else
        add_drive_status(c, d, list);

    add_volume_sections(c, stack, d);
    add_partition_sections(c, stack, d);

    if (!entry.array && has_identify) {
        b.add_section(u"Drive information");
        // The link rate comes from the first record in raid_phy, which may be missing or null; 0
        // is passed then.
        const std::uint32_t rate =
            !entry.raid_phy.empty() && entry.raid_phy[0] ? entry.raid_phy[0]->link_rate : 0;
        add_ata_drive_info(c, d.identify, list, rate);
        b.add_row(u"Logical geometry", geometry_text(d));
    }

    if (d.adapter_bus_type == bus_usb)
        add_usb_section(c, d.usb);
}

void build_member_drive_page(const storage_stack& stack, const device_entry& entry,
                             const raid_drive_record& member, const page_settings& settings,
                             detail_page& out) {
    (void)stack;
    out.rows.clear();
    page_builder b(out);
    page_context c{b, settings};
    const vendor_model names = raid_drive_vendor_model(member);
    // The list is built once and serves the SMART table and the drive information.
    // member_temperature builds its own from the same record.
    const std::vector<smart_attribute> list = member_attributes(member, names);

    b.add_section(u"General information");
    const std::u16string controller =
        entry.ctrl ? clean_driver_name(from_utf8(entry.ctrl->description)) : std::u16string();
    const std::size_t location = b.add_row(
        u"Location", u16_printf("Drive %zu on ", member_position(entry, member)) + controller,
        section::location);
    b.add_subrow(u"Address", or_dash(trimmed_u16(member.address)));
    c.apply_expansion(location);
    // Unlike the device page, a capacity of 0 counts as unknown here too.
    add_capacity_rows(c, member.capacity, member.capacity != 0 && member.capacity != none64);
    b.add_row(u"Vendor", vendor_cell(names.vendor));
    b.add_row(u"Product", vendor_cell(names.model));
    const oem_attribute* wwid = find_oem(member, oem::world_wide_id);
    // The controller's name is passed as the extra text, so it is shown only for a member without
    // identify data. A name of zeros comes back empty, and the label is then plain "Serial
    // number".
    add_serial_row(c, member.has_identify ? &member.identify : nullptr, member.serial, u"WWN",
                   wwid ? hex_text(wwid->bytes) : std::u16string());

    b.add_section(u"Operational status");
    // A failing SMART verdict replaces the controller's status text; any other verdict,
    // undetermined included, leaves that text standing. A member the controller calls OK can
    // therefore still read "Failing".
    const std::uint32_t health = smart_health(member).value_or(health_undetermined);
    const bool failing = health == health_failing;
    const std::size_t health_row = b.add_row(
        u"Health", failing ? std::u16string(u"Failing") : raid_drive_status_name(member.status));
    if (failing || member.status == member_failed || member.status == member_offline)
        b.row(health_row).badge = settings.crit_colour;

    const std::optional<int> t = member_temperature(member);
    const std::size_t t_row = b.add_row(u"Temperature", t ? c.temperature(*t) : dash);
    b.row(t_row).clickable = true;
    if (t)
        b.row(t_row).badge = c.colour_by_temperature(*t);

    // Without interpreted attributes the row falls back on what the controller says about SMART.
    if (list.empty())
        add_member_smart_row(c, member);
    else
        add_smart_table(c, list);

    // Identify data gives the full block. Without it the counters come from the controller's
    // attributes, and with neither the section is left out, heading included.
    if (member.has_identify) {
        b.add_section(u"Drive information");
        add_ata_drive_info(c, member.identify, list, member.link_rate);
    } else if (!member.oem_attributes.empty()) {
        b.add_section(u"Drive information");
        add_member_counters(c, member);
    }
}

} // namespace qv
