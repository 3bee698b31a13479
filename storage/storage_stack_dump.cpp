// The storage stack summary at the end of every scan log: one numbered block per device entry
// with the drive's or array's identity as the program concluded it, and the SMART tables. All
// lines are level 2. Volumes are not part of it.
#include <cinttypes>
#include <cstdint>
#include <string>
#include <vector>

#include "drive/ata_identify.h"
#include "drive/names.h"
#include "drive/smart_database.h"
#include "drive/smart_summary.h"
#include "drive/vendor_recognition.h"
#include "logging/logger.h"
#include "platform/assert.h"
#include "platform/ref_counted.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"

namespace qv {
namespace {

// Names of the identify_sources / smart_sources bits, bit 0 first.
constexpr const char* source_names[] = {"ATA", "ATA/PT", "SCSI/PT", "SCSI/PT-DT",
                                        "CTRL", "NVME", "OS"};

// Names come out in bit order, parted by spaces: 5 gives "ATA SCSI/PT". Bits beyond the table are
// ignored, and a value with no named bit gives "-".
std::string source_text(std::uint32_t sources) {
    std::string out;
    for (std::size_t bit = 0; bit < std::size(source_names); ++bit)
        if (sources & (1u << bit)) {
            if (!out.empty())
                out += ' ';
            out += source_names[bit];
        }
    return out.empty() ? "-" : out;
}

// The vendor and model decide nothing here; they are handed to build_smart_summary with the
// solid-state flag, and the list it fills is printed in its own order.
void dump_smart_table(indenting_logger* log, const vendor_model& names, bool solid_state,
                      const smart_record& smart) {
    log->log(2, "SMART table\n");
    std::vector<smart_attribute> list;
    build_smart_summary(names.vendor, names.model, "", solid_state, smart, list);
    unsigned n = 1;
    for (const smart_attribute& a : list) {
        // "---" stays when the attribute has no threshold, which keeps that case apart from a
        // threshold of zero, printed as "  0".
        char threshold[8] = "---";
        if (const auto t = a.threshold())
            std::snprintf(threshold, sizeof threshold, "%3u", static_cast<unsigned>(*t));
        const char* group = a.group && a.group->name ? a.group->name : "-";
        // A null name prints "?", while an empty one prints "- undocumented -"; the null test must
        // come first because the second test reads the text.
        const char* name = !a.name ? "?" : *a.name ? a.name : "- undocumented -";
        // The raw value is zero-padded to twelve hex digits, the width of a six-byte SMART raw
        // field: 500 prints as 0000000001f4.
        log->log(2, "%2u.  %3u  %3u  %s  %012" PRIx64 "  %04hx  |  %-15s  |  %s\n", n++,
                 static_cast<unsigned>(a.id()), static_cast<unsigned>(a.current()), threshold,
                 a.raw, static_cast<unsigned short>(a.flags()), group, name);
    }
}

// Putting the number together from bytes works for either host order and at odd addresses, such as
// the temperature at offset 1.
std::uint32_t le16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

// A 128-bit little-endian counter of the health log as a plain count.
std::string counter(const block512& page, std::size_t offset) {
    return to_utf8(large_counter_text_le(page.data() + offset, 1, false));
}

// The sixteen-byte counters lie end to end from offset 32 to 191, so each offset is the previous
// one plus 16; the two four-byte times follow at 192 and 196.
void dump_nvme_table(indenting_logger* log, const block512& p) {
    log->log(2, "SMART table (NVMe):\n");
    log->log(2, " * Critical_warning        0x%02x\n", static_cast<unsigned>(p[0]));
    // Printed in kelvins as stored: bytes 2C 01 give 300 K, about 27 degrees Celsius.
    log->log(2, " * Temperature             %u K\n", le16(&p[1]));
    log->log(2, " * Spare_available         %u %%\n", static_cast<unsigned>(p[3]));
    log->log(2, " * Spare_threshold         %u %%\n", static_cast<unsigned>(p[4]));
    log->log(2, " * Lifetime_used           %u\n", static_cast<unsigned>(p[5]));
    // The count is printed unmultiplied with its unit beside it, so 2 stands for 1,024,000 bytes.
    log->log(2, " * Lifetime_data_read      %s x 512,000 bytes\n", counter(p, 32).c_str());
    log->log(2, " * Lifetime_data_written   %s x 512,000 bytes\n", counter(p, 48).c_str());
    log->log(2, " * Total_read_commmands    %s\n", counter(p, 64).c_str());
    log->log(2, " * Total_write_commands    %s\n", counter(p, 80).c_str());
    log->log(2, " * Controller_busy_time    %s (min)\n", counter(p, 96).c_str());
    log->log(2, " * Power_cycle_count       %s\n", counter(p, 112).c_str());
    log->log(2, " * Power_on_hours          %s\n", counter(p, 128).c_str());
    log->log(2, " * Unsafe_shutdowns        %s\n", counter(p, 144).c_str());
    log->log(2, " * Media_errors            %s\n", counter(p, 160).c_str());
    log->log(2, " * Total_error_log_count   %s\n", counter(p, 176).c_str());
    log->log(2, " * Warn_temperature_time   %u (min)\n", le32(&p[192]));
    log->log(2, " * Crit_temperature_time   %u (min)\n", le32(&p[196]));
}

// Kind 1 prints the number; every other kind prints the bytes as hex pairs, so 0A FF gives "0a:ff"
// and no bytes give an empty text.
std::string oem_value(const oem_attribute& a) {
    if (a.kind == 1)
        return std::to_string(a.value);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(a.bytes.size() * 3);
    // Reading each byte as unsigned keeps `b >> 4` within 0 to 15; a negative char would index
    // outside `digits`.
    for (unsigned char b : a.bytes) {
        if (!out.empty())
            out += ':';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void dump_oem_list(indenting_logger* log, const std::vector<oem_attribute>& list) {
    unsigned n = 1;
    for (const oem_attribute& a : list) {
        // An attribute without a name is shown by its id, as in "Enumerated <7>", so its line can
        // still be told from the others.
        const std::string name =
            a.name.empty() ? "Enumerated <" + std::to_string(a.id) + ">" : a.name;
        log->log(2, "%2u. %-30s     %s\n", n++, name.c_str(), oem_value(a).c_str());
    }
}

// A drive behind a controller. The labels pad to the value column: 27 characters for an
// inaccessible drive at indent 6 (`wide`), 25 for an array member at indent 8.
void dump_member(indenting_logger* log, const raid_drive_record& m, bool wide) {
    const vendor_model names = raid_drive_vendor_model(m);
    // Identify data is the only evidence used for a member, so one without it prints SSD 0
    // whatever its model says.
    const bool ssd = m.has_identify && is_solid_state(m.identify);
    // The indent and the width add up to the same column in both cases: 6 + 27 and 8 + 25 are both
    // 33.
    const int width = wide ? 27 : 25;
    log->log(2, "%-*s[%s]\n", width, "Vendor", names.vendor.c_str());
    // The recognised model stands beside the text the controller gave, so a wrong recognition can
    // be seen in the log.
    log->log(2, "%-*s[%s], org [%s]\n", width, "Model", names.model.c_str(), m.model.c_str());
    log->log(2, "%-*s[%s]\n", width, "Serial", m.serial.c_str());
    log->log(2, "%-*s%" PRIu64 "\n", width, "Capacity", m.capacity);
    log->log(2, "%-*s%u\n", width, "SSD", ssd ? 1u : 0u);
    log->log(2, "%-*s%s\n", width, "Address", m.address.c_str());
    if (m.has_smart)
        dump_smart_table(log, names, ssd, m.smart);
    if (!m.oem_attributes.empty()) {
        log->log(2, "%-*s%u entries\n", width, "OEM attributes",
                 static_cast<unsigned>(m.oem_attributes.size()));
        dump_oem_list(log, m.oem_attributes);
    }
}

// `si.dev` must not be null; dump sends entries without a drive record to dump_member instead.
void dump_drive(indenting_logger* log, const device_entry& si) {
    const drive_record& d = *si.dev;
    const vendor_model names = drive_vendor_model(d);
    log->log(2, "Description                [%s]\n", d.friendly_name.c_str());
    log->log(2, "Vendor                     [%s], org [%s]\n", names.vendor.c_str(),
             d.vendor.c_str());
    log->log(2, "Model                      [%s], org [%s]\n", names.model.c_str(),
             d.product.c_str());
    log->log(2, "Serial                     [%s]\n", d.serial.c_str());
    log->log(2, "Capacity                   %" PRIu64 "\n", d.disk_size);
    // is_ssd also weighs bus type, trim and name, whereas the SMART table below is given the
    // identify data's answer alone.
    log->log(2, "SSD                        %u\n", is_ssd(d) ? 1u : 0u);
    log->log(2, "Bus types                  %u %u\n", d.bus_type, d.adapter_bus_type);
    log->log(2, "Info sources               %s\n", source_text(d.identify_sources).c_str());

    // An array lists its member drives, each with its own SMART table, and any SMART data in the
    // array's own drive record is not printed.
    if (si.array) {
        log->log(2, "Mode                       RAID 0x%02x\n", si.array->level);
        unsigned k = 1;
        for (const raid_drive_record* m : si.raid_phy) {
            log->log(2, "Drive %2u\n", k++);
            log->inc_indent(2);
            dump_member(log, *m, false);
            log->dec_indent(2);
        }
    } else if (d.smart_sources != 0) {
        dump_smart_table(log, names, d.identify_sources != 0 && is_solid_state(d.identify),
                         d.smart);
    } else if (d.has_nvme_smart) {
        // Reached only when no source gave a SMART record, so a drive that has both kinds prints
        // the other table alone.
        dump_nvme_table(log, d.nvme_smart);
    }
}

} // namespace

// Walks `items`, which assembly derives, so a stack that was parsed but not yet assembled logs
// just the heading.
void storage_stack::dump(logger* to) const {
    // Held so that the reference is given back even when an assertion handler unwinds.
    const auto own = ref_ptr<indenting_logger>::adopt(new_indenting_logger(to));
    indenting_logger* log = own.get();
    log->log(2, "Storage stack:\n");
    unsigned n = 1;
    for (const device_entry& si : items) {
        const char* kind = si.dev ? (si.array ? "Array" : "Drive") : "Drive (inaccessible)";
        // An entry without a drive record must have a controller and exactly one physical drive,
        // because the branch below dereferences `ctrl` and takes the front of `raid_phy`.
        if (!si.dev)
            QV_ASSERT_AT(si.ctrl && (si.raid_phy.size() == 1),
                         "si.ctrl && (si.raid_phy.size() == 1)", "storage_stack::dump");
        log->log(2, "%2u. %s\n", n++, kind);
        log->inc_indent(6);
        if (si.dev) {
            dump_drive(log, si);
        } else {
            log->log(2, "Controller                 %s\n", si.ctrl->description.c_str());
            dump_member(log, *si.raid_phy.front(), true);
        }
        // Each increase of the indent needs its matching decrease, or the following blocks would
        // drift to the right.
        log->dec_indent(6);
    }
}

} // namespace qv
