/*
 * Lists the storage port adapters and asks each one for its RAID drives and volumes through two
 * control interfaces, CSMI and CISS. Enumeration fills one record per adapter; the detail query
 * opens that record's path, runs both interfaces on separate copies of the record and keeps one of
 * them. The CSMI side builds drives from the attached phys first, then ties the members of each
 * RAID set to them, and corrects or drops drives last. The CISS side reads logical drives before
 * physical ones, because the volumes supply the list of failed drives. The steps share one log and
 * one error callback, and most failures cost only the item being read.
 */
#include "scan/controllers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drive/ata_identify.h"
#include "logging/api_error_logger.h"
#include "logging/logger.h"
#include "platform/ioctl_miniport.h"
#include "platform/wstring_wtf.h"
#include "scan/ata_regs.h"
#include "scan/csmi_ciss.h"
#include "scan/device_details.h"

namespace qv {

namespace {

// ---- small helpers -------------------------------------------------------------------------

// A fixed-width text field: up to its first NUL, without leading and trailing white space.
std::string text_field(const std::uint8_t* p, std::size_t width) {
    // The width bounds the search, so a field that fills all its bytes without a NUL is taken
    // whole and nothing beyond it is read.
    std::size_t n = 0;
    while (n < width && p[n] != 0)
        ++n;
    auto space = [](std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    // A field of nothing but white space moves b up to n; the second loop then stops at once and
    // the result is empty.
    std::size_t b = 0;
    while (b < n && space(p[b]))
        ++b;
    while (n > b && space(p[n - 1]))
        --n;
    return std::string(reinterpret_cast<const char*>(p) + b, n - b);
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t c) { return c == 0; });
}

// Controller answers are little-endian and their fields need not be aligned, so values are put
// together byte by byte: 0x34 0x12 reads as 0x1234.
std::uint16_t rd16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t rd32(const std::uint8_t* p) {
    // The bytes are widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint64_t rd64(const std::uint8_t* p) {
    return std::uint64_t(rd32(p)) | std::uint64_t(rd32(p + 4)) << 32;
}

// "0A:1B:..." of `n` bytes.
std::string hex_colon(const std::uint8_t* p, std::size_t n) {
    std::string s;
    // Room for a colon, two digits and the terminating NUL, the longest piece one pass writes.
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? ":%02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// The indexes whose bit is set in a bitmap of `bytes` bytes (bit j % 8 of byte j / 8).
std::vector<std::uint32_t> bitmap_indexes(const std::uint8_t* map, std::size_t bytes) {
    // The indexes come out in ascending order: the two bytes 0x05 0x80 give 0, 2 and 15.
    std::vector<std::uint32_t> out;
    for (std::uint32_t j = 0; j < bytes * 8; ++j)
        if (map[j / 8] & (1u << (j % 8)))
            out.push_back(j);
    return out;
}

// "%u " per number; in the CISS style the final space is dropped and no numbers give "-".
std::string number_list(const std::vector<std::uint32_t>& numbers, bool ciss_style) {
    std::string s;
    for (std::uint32_t n : numbers)
        s += std::to_string(n) + " ";
    if (ciss_style) {
        // The empty case has to leave first, since pop_back on an empty string is undefined. The
        // numbers 0 and 2 give "0 2" in this style and "0 2 " in the other.
        if (s.empty())
            return "-";
        s.pop_back();
    }
    return s;
}

void dump_indented(indenting_logger* log, const char* heading, const void* bytes,
                   std::size_t length) {
    // The heading is passed as an argument and not as the format, so a percent sign in it is
    // printed as it is; it has to bring its own line end.
    log->log(2, "%s", heading);
    hex_dump(log, bytes, length);
}

// IDENTIFY DEVICE through STP addresses the device register as 0xE0 (LBA bit set).
constexpr ata_regs identify_regs{0, 1, 0, 0xE0, 0xEC};
// These are references to the shared register sets, so a change to the constants in the header
// also changes what is sent through STP.
const ata_regs& smart_data_regs = smart_read_data_regs;
const ata_regs& smart_thresholds_regs = smart_read_thresholds_regs;

// ---- code mappings -------------------------------------------------------------------------

std::uint32_t csmi_link_rate(std::uint8_t negotiated) {
    // The four codes 0x08 to 0x0B become 1 to 4, so 0x0A gives 3; any other code, including those
    // below 0x08, becomes 0.
    switch (negotiated) {
    case 0x08:
        return 1;
    case 0x09:
        return 2;
    case 0x0A:
        return 3;
    case 0x0B:
        return 4;
    default:
        return 0;
    }
}

// The result is a level code and not a plain RAID number: type 2 gives 0x11 and type 4 gives 0x15.
// Type 8 has no case of its own and ends up as 0xFF with the unknown ones.
std::uint32_t csmi_raid_level(std::uint8_t type) {
    switch (type) {
    case 0:
        return 0x01;
    case 1:
        return 0x10;
    case 2:
        return 0x11;
    case 3:
        return 0x80;
    case 4:
        return 0x15;
    case 5:
        return 0x81;
    case 6:
        return 0x16;
    case 7:
        return 0x82;
    case 9:
        return 0x83;
    default:
        return 0xFF;
    }
}

// The table is indexed by the raw status, and the range check keeps larger values off its end by
// turning them into 9. Raw status 2 becomes 6, the value for which csmi_raid_set records progress.
std::uint32_t csmi_set_status(std::uint8_t status) {
    static constexpr std::uint32_t map[] = {1, 3, 6, 2, 4, 8, 5, 7};
    return status < 8 ? map[status] : 9;
}

// Six known codes are looked up directly, so 0 gives 1 and 1 gives 6; from 6 upwards the result is
// 7.
std::uint32_t csmi_drive_status(std::uint8_t status) {
    static constexpr std::uint32_t map[] = {1, 6, 2, 3, 4, 5};
    return status < 6 ? map[status] : 7;
}

// The level codes are the same ones csmi_raid_level returns, so volumes from both interfaces can
// be compared: fault tolerance 2 gives 0x11, and 5 or more gives 0xFF.
std::uint32_t ciss_raid_level(std::uint8_t fault_tolerance) {
    static constexpr std::uint32_t map[] = {0x10, 0x14, 0x11, 0x15, 0x16};
    return fault_tolerance < 5 ? map[fault_tolerance] : 0xFF;
}

// Raw code 2 is missing here because ciss_logical_drives skips such a unit before it maps the
// status; it would otherwise come out as 9 like any unlisted code.
std::uint32_t ciss_unit_status(std::uint8_t unit) {
    switch (unit) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 3:
        return 3;
    case 4:
        return 5;
    case 5:
        return 6;
    case 10:
        return 8;
    case 11:
        return 4;
    case 12:
        return 7;
    default:
        return 9;
    }
}

// ---- CSMI steps ----------------------------------------------------------------------------

void log_csmi_controller_config(system_interface& sys, sys_handle device, std::uint32_t timeout,
                                indenting_logger* log, api_error_cb* errors) {
    // Only the log gains from this step. It returns nothing, so a controller that refuses the call
    // is still asked for its phys and RAID sets.
    log->log(2, "CSMI_SAS_GET_CONTROLLER_CONFIG\n");
    csmi_controller_config_buffer buf{};
    if (!csmi_ioctl(sys, device, csmi_code::get_cntlr_config, &buf, sizeof buf, nullptr, errors,
                    timeout))
        return;
    const csmi_controller_config& c = buf.config;
    log->inc_indent(2);
    log->log(2, "BaseIoAddress              %08x\n", c.base_io_address);
    log->log(2, "BaseMemoryAddress          %08x:%08x\n", c.base_memory_address_high,
             c.base_memory_address_low);
    log->log(2, "BoardId                    0x%08x\n", c.board_id);
    log->log(2, "SlotNumber                 0x%04x\n", c.slot_number);
    log->log(2, "ControllerClass            %u\n", c.controller_class);
    log->log(2, "BusType                    %u\n", c.io_bus_type);
    log->log(2, "BusAddress                 bus %u, device %u, function %u\n", c.bus_number,
             c.device_number, c.function_number);
    log->log(2, "Serial                     %s\n", text_field(c.serial_number, 81).c_str());
    log->log(2, "Firmware                   %hu.%hu.%hu.%hu\n", c.major_revision, c.minor_revision,
             c.build_revision, c.release_revision);
    log->log(2, "BIOS                       %hu.%hu.%hu.%hu\n", c.bios_major_revision,
             c.bios_minor_revision, c.bios_build_revision, c.bios_release_revision);
    log->log(2, "ControllerFlags            %u\n", c.controller_flags);
    log->log(2, "Firmware/Red               %hu.%hu.%hu.%hu\n", c.rrom_major_revision,
             c.rrom_minor_revision, c.rrom_build_revision, c.rrom_release_revision);
    log->log(2, "BIOS/Red                   %hu.%hu.%hu.%hu\n", c.rrom_bios_major_revision,
             c.rrom_bios_minor_revision, c.rrom_bios_build_revision, c.rrom_bios_release_revision);
    log->dec_indent(2);
}

// Reads the phy table and returns copies of the phys with an end device attached.
std::vector<csmi_phy_entity> csmi_attached_phys(system_interface& sys, sys_handle device,
                                                std::uint32_t timeout, indenting_logger* log,
                                                api_error_cb* errors) {
    // The list stays empty both when the call fails and when no end device is attached; the caller
    // treats the two alike and carries on.
    std::vector<csmi_phy_entity> attached;
    log->log(2, "CSMI_SAS_GET_PHY_INFO\n");
    // The buffer holds the whole phy table, so it is placed on the heap and does not weigh on the
    // stack.
    auto buf = std::make_unique<csmi_phy_info_buffer>();
    std::memset(buf.get(), 0, sizeof *buf);
    if (!csmi_ioctl(sys, device, csmi_code::get_phy_info, buf.get(), sizeof *buf, nullptr, errors,
                    timeout))
        return attached;
    log->inc_indent(2);
    log->log(2, "PhyCount                   %u\n", buf->info.number_of_phys);
    // The loop runs over the fixed table size and not over the reported phy count, so a wrong
    // count cannot lead past the array. Unused entries are passed over by the next test.
    for (std::size_t i = 0; i < csmi_max_phys; ++i) {
        const csmi_phy_entity& p = buf->info.phy[i];
        if (p.identify.device_type == 0)
            continue;
        // Only end devices are collected, though other phys in use are logged as well. The
        // position in this list, not the one in the table, later becomes the drive number: end
        // devices in table entries 1 and 4 become drives 0 and 1.
        if (p.attached.device_type == csmi_end_device)
            attached.push_back(p);
        log->log(2, "%2u. Port                   %02x\n", static_cast<unsigned>(i + 1),
                 p.port_identifier);
        log->inc_indent(4);
        log->log(2, "LinkRate               now %02x, min %02x, max %02x\n", p.negotiated_link_rate,
                 p.minimum_link_rate, p.maximum_link_rate);
        log->log(2, "PhyChanges             %u\n", p.phy_change_count);
        log->log(2, "AutoDiscover           %u\n", p.auto_discover);
        log->log(2, "Type                   %02x | %02x\n", p.identify.device_type,
                 p.attached.device_type);
        log->log(2, "PhyId                  %02x | %02x\n", p.identify.phy_identifier,
                 p.attached.phy_identifier);
        log->log(2, "IniProto               %02x | %02x\n", p.identify.initiator_port_protocol,
                 p.attached.initiator_port_protocol);
        log->log(2, "TgtProto               %02x | %02x\n", p.identify.target_port_protocol,
                 p.attached.target_port_protocol);
        log->log(2, "SasAddress             %s | %s\n",
                 sas_address_text(p.identify.sas_address).c_str(),
                 sas_address_text(p.attached.sas_address).c_str());
        log->dec_indent(4);
    }
    log->dec_indent(2);
    return attached;
}

// A SMART page through the phy; true when it was read and passes both block checks.
bool csmi_smart_page(system_interface& sys, sys_handle device, const csmi_phy_entity& phy,
                     const ata_regs& regs, block512& page, std::uint32_t timeout,
                     indenting_logger* log, api_error_cb* errors) {
    if (!csmi_stp_read(sys, device, phy, regs, page, nullptr, errors, timeout))
        return false;
    // The checks run in this order and stop at the first failure, so an empty page yields one
    // report and not two. A rejected page stays in the caller's block, which makes the return
    // value the only sign that it may be used.
    if (!NotAllZeroes(page, errors) || !VerifyChecksum(page, errors))
        return false;
    log->inc_indent(2);
    dump_indented(log, "Raw:\n", page.data(), page.size());
    log->dec_indent(2);
    return true;
}

raid_drive_record csmi_phy_drive(system_interface& sys, sys_handle device,
                                 const csmi_phy_entity& phy, std::uint32_t j, std::uint32_t timeout,
                                 indenting_logger* log, api_error_cb* errors) {
    // The number is the position in the list of attached phys. csmi_raid_set finds the record by
    // it, and csmi_review_drives uses it to look up the used flag, so it must not be reassigned in
    // between.
    raid_drive_record d;
    d.number = static_cast<std::int32_t>(j);
    d.address = sas_address_text(phy.attached.sas_address);
    d.link_rate = csmi_link_rate(phy.negotiated_link_rate);

    log->log(2, "CSMI_SAS_STP_PASSTHRU / ATA_IDENTIFY, phy %u / %s \n", j, d.address.c_str());
    // A phy that does not answer IDENTIFY is not asked for SMART data, which spares three more
    // calls that could each run into the time-out. The record is still returned, without identify
    // data, and csmi_review_drives decides whether it stays.
    if (!csmi_stp_read(sys, device, phy, identify_regs, d.identify, nullptr, errors, timeout))
        return d;
    // A block that arrives but fails a check only leaves has_identify false; the SMART requests
    // below are still made.
    if (NotAllZeroes(d.identify, errors) && VerifyChecksum(d.identify, errors)) {
        d.has_identify = true;
        log->inc_indent(2);
        dump_indented(log, "Raw:\n", d.identify.data(), d.identify.size());
        log->dec_indent(2);
    }

    log->log(2, "CSMI_SAS_STP_PASSTHRU / SMART_HEALTH, phy %u\n", j);
    if (csmi_stp_smart_status(sys, device, phy, d.smart.health, errors, timeout))
        log_indented(log, 2, 2, "Health                     %u\n", d.smart.health);

    log->log(2, "CSMI_SAS_STP_PASSTHRU / SMART_ATTRIB, phy %u\n", j);
    // Both results go into named values before they are combined, so the thresholds are read and
    // logged even if the attributes failed. Joining the two calls directly with && would skip the
    // second one.
    const bool attributes = csmi_smart_page(sys, device, phy, smart_data_regs, d.smart.attributes,
                                            timeout, log, errors);
    log->log(2, "CSMI_SAS_STP_PASSTHRU / SMART_THRESH, phy %u\n", j);
    const bool thresholds = csmi_smart_page(sys, device, phy, smart_thresholds_regs,
                                            d.smart.thresholds, timeout, log, errors);
    // Attributes and thresholds count only as a pair; a drive that delivers just one of them has
    // no SMART data as far as the flag goes. The health status is kept apart and does not affect
    // it.
    d.has_smart = attributes && thresholds;
    return d;
}

// Carries what the RAID sets reveal to the later steps. phys and used have the same length and
// share one index, which is also the drive number. csmi_raid_set writes used and phyless,
// csmi_review_drives reads the first and csmi_probe_phyless the second.
struct csmi_match_state {
    std::vector<csmi_phy_entity> phys;
    std::vector<bool> used;
    std::vector<std::array<std::uint8_t, 8>> phyless; // SAS addresses of unmatched members
};

// Turns one RAID set into a volume record and, on the way, writes each member's status, model,
// serial number and firmware into the drive of its phy. The drives must already be in the
// controller record, and phys must not change while sets are being processed.
void csmi_raid_set(const csmi_raid_config& cfg, std::uint32_t k, controller_record& ctrl,
                   csmi_match_state& st, indenting_logger* log) {
    raid_volume_record v;
    v.number = k;
    v.level = csmi_raid_level(cfg.raid_type);
    v.status = csmi_set_status(cfg.status);
    // The information field is taken as progress only for this status; in other states it appears
    // in the log alone.
    if (v.status == 6)
        v.progress = cfg.information;
    // The size is given in units of 1 MiB. Widening it before the multiplication matters from 4096
    // units on: 8192 gives 8589934592 bytes, which does not fit 32 bits.
    v.capacity = std::uint64_t(cfg.capacity) * 1048576u;
    // The stripe is given in KiB, so 64 becomes 65536 bytes.
    v.stripe_size = cfg.stripe_size * 1024u;

    log->log(2, "%2u. Capacity               %u\n", k, cfg.capacity);
    log->inc_indent(4);
    log->log(2, "StripeSize             %u\n", cfg.stripe_size);
    log->log(2, "Type                   %u\n", cfg.raid_type);
    log->log(2, "Status                 %u\n", cfg.status);
    log->log(2, "Information            %02x\n", cfg.information);
    log->log(2, "DriveCount             %u\n", cfg.drive_count);

    // The list belongs to this set alone, so a phy that also appears in another set is not taken
    // for a repeated entry.
    std::vector<std::array<std::uint8_t, 8>> matched;
    // The reported member count is cut to the size of the array, so a larger number cannot make
    // the loop read beyond the answer.
    const std::size_t count = std::min<std::size_t>(cfg.drive_count, csmi_raid_config_max_drives);
    for (std::size_t m = 0; m < count; ++m) {
        const csmi_raid_drive& e = cfg.drives[m];
        const std::string model = text_field(e.model, sizeof e.model);
        const std::string firmware = text_field(e.firmware, sizeof e.firmware);
        const std::string serial = text_field(e.serial_number, sizeof e.serial_number);
        // Eight bytes give sixteen digits and one NUL. Each pass writes two digits and a NUL,
        // which the next pass overwrites.
        char lun[17];
        for (int b = 0; b < 8; ++b)
            std::snprintf(lun + 2 * b, 3, "%02x", e.sas_lun[b]);

        log->log(2, "%2u. Model              [%s]\n", static_cast<unsigned>(m + 1), model.c_str());
        log->inc_indent(4);
        log->log(2, "Firmware           [%s]\n", firmware.c_str());
        log->log(2, "Serial             [%s]\n", serial.c_str());
        log->log(2, "SasAddress         %s\n", sas_address_text(e.sas_address).c_str());
        log->log(2, "LunAddress         %s\n", lun);
        log->log(2, "Status             %u\n", e.drive_status);
        log->log(2, "Usage              %u\n", e.drive_usage);
        dump_indented(log, "Reserved:\n", e.reserved, sizeof e.reserved);
        log->dec_indent(4);

        std::array<std::uint8_t, 8> address;
        std::memcpy(address.data(), e.sas_address, 8);
        const bool seen = std::find(matched.begin(), matched.end(), address) != matched.end();
        // An entry is ignored only if its address was matched before in this set and it also has
        // no model, no firmware, drive status 2 and usage 0. A repeated address with a model or
        // firmware text is still handled as a member.
        if (seen && model.empty() && firmware.empty() && e.drive_status == 2 &&
            e.drive_usage == 0) {
            log_indented(log, 2, 4, "Bogus entry for already seen phy - IGNORED\n");
            continue;
        }

        std::size_t j = 0;
        while (j < st.phys.size() &&
               std::memcmp(st.phys[j].attached.sas_address, e.sas_address, 3) != 0)
            ++j;
        // A member without a phy enters neither drives nor spares, so the volume may list fewer
        // members than the reported drive count. Its address is kept for the later probe only if
        // the entry names a model, which leaves out blank slots.
        if (j == st.phys.size()) {
            log_indented(log, 2, 4, "NO MATCHING PHY DEVICE!\n");
            if (!model.empty())
                st.phyless.push_back(address);
            continue;
        }
        // The flag keeps this drive in the list even if it has no IDENTIFY data, and the address
        // lets a later blank repeat of the entry be recognized.
        st.used[j] = true;
        matched.push_back(address);
        // The record is found by its number. The texts set here are provisional:
        // csmi_review_drives replaces them where the IDENTIFY block has a different, non-empty
        // value.
        for (raid_drive_record& d : ctrl.drives) {
            if (d.number != static_cast<std::int32_t>(j))
                continue;
            d.status = csmi_drive_status(e.drive_status);
            d.model = model;
            d.serial = serial;
            d.firmware = firmware;
        }
        // Usage 2 and 3 count as spares and every other usage as a data member. The stored value
        // is the drive number, which stays valid when csmi_review_drives later removes other
        // drives and positions shift.
        if (e.drive_usage == 2 || e.drive_usage == 3)
            v.spares.push_back(static_cast<std::uint32_t>(j));
        else
            v.drives.push_back(static_cast<std::uint32_t>(j));
    }
    log->dec_indent(4);
    ctrl.volumes.push_back(std::move(v));
}

// Settles the drive list once all RAID sets are known. What a drive says about itself in its
// IDENTIFY block wins over what the controller reported, and a phy that offers neither an IDENTIFY
// block nor a RAID membership is dropped.
void csmi_review_drives(controller_record& ctrl, const csmi_match_state& st,
                        indenting_logger* log) {
    std::vector<raid_drive_record> kept;
    for (raid_drive_record& d : ctrl.drives) {
        const auto j = static_cast<std::size_t>(d.number);
        // The bounds test comes first so that the flag is read only for an existing index.
        const bool used = j < st.used.size() && st.used[j];
        if (!d.has_identify) {
            // RAID membership is enough to stay, as the controller's description is then all that
            // is known about the drive. A drive with an IDENTIFY block stays whether or not a set
            // uses it.
            if (!used)
                log->log(2, "Discarding %s phy as unused and with no IDENTIFY support\n",
                         d.address.c_str());
            else
                kept.push_back(std::move(d));
            continue;
        }
        log->log(2, "Updating %s phy info from its IDENTIFY block\n", d.address.c_str());
        log->inc_indent(2);
        std::uint64_t capacity = 0;
        // The capacity is replaced only if one could be worked out from the block and it differs,
        // so the log shows real changes alone.
        if (get_ata_capacity(d.identify, capacity) && capacity != d.capacity) {
            log->log(2, "Capacity                   %llu -> %llu\n",
                     static_cast<unsigned long long>(d.capacity),
                     static_cast<unsigned long long>(capacity));
            d.capacity = capacity;
        }
        // Offsets and lengths are in bytes of the IDENTIFY block: 54 is word 27, where the
        // 40-character model begins. The serial number at byte 20 is word 10 and the firmware
        // revision at byte 46 is word 23. An empty string does not erase a text the controller
        // supplied.
        const std::string model = get_ata_string(d.identify, 54, 40);
        if (!model.empty() && model != d.model) {
            log->log(2, "Model                      [%s] -> [%s]\n", d.model.c_str(),
                     model.c_str());
            d.model = model;
        }
        const std::string serial = get_ata_string(d.identify, 20, 20);
        if (!serial.empty() && serial != d.serial) {
            log->log(2, "Serial                     [%s] -> [%s]\n", d.serial.c_str(),
                     serial.c_str());
            d.serial = serial;
        }
        const std::string firmware = get_ata_string(d.identify, 46, 8);
        if (!firmware.empty() && firmware != d.firmware) {
            log->log(2, "Firmware                   [%s] -> [%s]\n", d.firmware.c_str(),
                     firmware.c_str());
            d.firmware = firmware;
        }
        log->dec_indent(2);
        kept.push_back(std::move(d));
    }
    // The surviving drives keep their order and their numbers, so after drive 1 of three is
    // dropped the list holds numbers 0 and 2.
    ctrl.drives = std::move(kept);
}

// Tries to reach RAID members that matched no phy and logs their IDENTIFY data. The controller
// record is not passed in, so nothing found here changes the drives or volumes.
void csmi_probe_phyless(system_interface& sys, sys_handle device, const csmi_match_state& st,
                        std::uint32_t timeout, indenting_logger* log, api_error_cb* errors) {
    if (st.phyless.empty())
        return;
    log->log(2, "Querying PHY-less RAID drives...\n");
    for (const auto& address : st.phyless) {
        log->log(2, "CSMI_SAS_STP_PASSTHRU / ATA_IDENTIFY, sas %s\n",
                 sas_address_text(address.data()).c_str());
        // A made-up phy stands in for the missing one: it carries the member's SAS address and phy
        // identifier 0xFF, while the port is not known and has to be tried out.
        csmi_phy_entity phy{};
        phy.identify.phy_identifier = 0xFF;
        std::memcpy(phy.attached.sas_address, address.data(), 8);
        // Ports 0 to 15 are tried in turn until one read succeeds. A member that answers on none
        // costs sixteen calls, each with its own time-out.
        for (std::uint8_t port = 0; port < 16; ++port) {
            phy.port_identifier = port;
            // The block is declared inside the loop, so every attempt starts from zeroes and
            // nothing from an earlier port can show up in the dump.
            block512 block{};
            if (!csmi_stp_read(sys, device, phy, identify_regs, block, nullptr, errors, timeout))
                continue;
            log->inc_indent(2);
            log->log(2, "SrcPort                    %u\n", port);
            dump_indented(log, "Raw:\n", block.data(), block.size());
            log->dec_indent(2);
            break;
        }
    }
}

// ---- CISS steps ----------------------------------------------------------------------------

struct ciss_answer {
    // Holds a whole answer, with the drive or controller data starting ciss_data_offset bytes in.
    // Use data() and size() only after ciss_read has sized the buffer; on an empty one the
    // subtraction in size() would wrap to a huge number.
    std::vector<std::uint8_t> buffer;
    std::uint32_t returned = 0;
    const std::uint8_t* data() const { return buffer.data() + ciss_data_offset; }
    std::size_t size() const { return buffer.size() - ciss_data_offset; }
};

// One BMIC read; a failed call reports "DeviceIoControl" and gives false.
bool ciss_read(system_interface& sys, sys_handle device, std::uint8_t command, std::uint32_t index,
               std::uint32_t size, std::uint32_t timeout, ciss_answer& a, api_error_cb* errors) {
    // The size includes the part in front of the data. The buffer gets its full length before the
    // call, so offsets into it stay within bounds even if the command fails, and bytes a short
    // answer does not reach read as zero.
    a.buffer.assign(size, 0);
    std::uint32_t error = 0;
    if (ciss_command(sys, device, command, index, a.buffer.data(), size, timeout, a.returned,
                     &error))
        return true;
    // The command number goes along as the detail text, which tells the reads apart in the log, as
    // they all report under the same check name.
    if (errors)
        errors->report("DeviceIoControl", error, "%u", command);
    return false;
}

// Appends a numeric attribute, marked as kind 1; the WWID, which is a byte string, uses kind 2.
// Several attributes may share an id and are then told apart by name, as the statistics counters
// do.
void add_number(raid_drive_record& d, std::uint32_t id, std::uint64_t value,
                std::string name = {}) {
    oem_attribute a;
    a.id = id;
    a.name = std::move(name);
    a.kind = 1;
    a.value = value;
    d.oem_attributes.push_back(std::move(a));
}

// Walks the logical drive numbers and adds a volume for each unit whose status, identity and
// configuration can all be read. It also gathers the failed drive numbers into `failed`, which
// ciss_physical_drive needs later.
void ciss_logical_drives(system_interface& sys, sys_handle device, controller_record& ctrl,
                         const ciss_answer& id, std::vector<std::uint32_t>& failed,
                         std::uint32_t timeout, indenting_logger* log, api_error_cb* errors) {
    namespace ic = ciss_identify_controller;
    namespace ls = ciss_logical_drive_status;
    namespace il = ciss_identify_logical_drive;
    namespace lc = ciss_logical_drive_config;
    const std::uint32_t configured = id.data()[ic::configured_logical_drives];
    const std::uint32_t max_logical = rd16(id.data() + ic::max_logical_drives);

    // Numbers can have gaps, so the walk goes on until as many volumes were found as the
    // controller has configured, or the maximum is reached. With 2 configured, 64 possible and
    // units 0 and 3 in use, it ends after four status reads. A unit that cannot be read does not
    // count as found, so it lengthens the walk.
    for (std::uint32_t i = 0; i < max_logical && ctrl.volumes.size() < configured; ++i) {
        ciss_answer status, ident, config;
        log->log(2, "CISS_QUERY_LOGICAL_DRIVE_STATUS / %u\n", i);
        if (!ciss_read(sys, device, bmic_command::query_logical_drive_status, i,
                       ciss_logical_drive_status_size, timeout, status, errors))
            continue;
        const std::uint8_t unit = status.data()[ls::unit_status];
        // An unconfigured number is recognized from the status alone, which saves the two further
        // reads.
        if (unit == 2) {
            log_indented(log, 2, 2, "Not configured\n");
            continue;
        }
        log->log(2, "[%u bytes]\n", status.returned);
        log->log(2, "CISS_IDENTIFY_LOGICAL_DRIVE / %u\n", i);
        // Without the identity there is no block size or capacity, so no volume is added. The
        // status already read is dumped so that it is not lost.
        if (!ciss_read(sys, device, bmic_command::identify_logical_drive, i,
                       ciss_identify_logical_drive_size, timeout, ident, errors)) {
            log->inc_indent(2);
            dump_indented(log, "Raw LogicalDriveStatus:\n", status.data(), status.size());
            log->dec_indent(2);
            continue;
        }
        log->log(2, "[%u bytes]\n", ident.returned);
        log->log(2, "CISS_QUERY_LOGICAL_DRIVE_CONFIG / %u\n", i);
        // Members, spares and stripe size come from this answer, so its failure also drops the
        // volume, and the failed drives of this unit are not collected either.
        if (!ciss_read(sys, device, bmic_command::query_logical_drive_config, i,
                       ciss_logical_drive_config_size, timeout, config, errors)) {
            log->inc_indent(2);
            dump_indented(log, "Raw LogicalDriveStatus:\n", status.data(), status.size());
            dump_indented(log, "Raw LogicalDriveId:\n", ident.data(), ident.size());
            log->dec_indent(2);
            continue;
        }
        log->log(2, "[%u bytes]\n", config.returned);

        const std::uint8_t* ld = ident.data();
        const std::uint16_t block_size = rd16(ld + il::block_size);
        const std::uint32_t blocks32 = rd32(ld + il::block_count32);
        const std::uint64_t blocks64 = rd64(ld + il::block_count64);
        const std::uint16_t stripe_blocks = rd16(config.data() + lc::stripe_blocks);
        const std::uint8_t fault_tolerance = ld[il::fault_tolerance];

        raid_volume_record v;
        v.number = i;
        v.level = ciss_raid_level(fault_tolerance);
        v.status = ciss_unit_status(unit);
        // The 64-bit block count is used if it is set, else the 32-bit one. The choice has a
        // 64-bit type, so the product does not overflow at 32 bits: 0 and 1000 blocks of 512 bytes
        // give 512000.
        v.capacity = (blocks64 ? blocks64 : blocks32) * block_size;
        v.stripe_size = std::uint32_t(block_size) * stripe_blocks;
        v.label = text_field(ld + il::volume_label, 64);
        // The identifier is binary, so it is copied with a fixed length; zero bytes within it are
        // kept and do not end the string.
        v.page83_id.assign(reinterpret_cast<const char*>(ld + il::page83_id), 16);
        // A map of 16 bytes covers the drive numbers 0 to 127. The numbers are those used as index
        // in the physical drive queries, so they match the drive records.
        v.drives = bitmap_indexes(config.data() + lc::member_map, 16);
        v.spares = bitmap_indexes(config.data() + lc::spare_map, 16);
        // Several volumes may name the same failed drive, so each number is added once. The list
        // gathers the failures of all volumes read.
        for (std::uint32_t f : bitmap_indexes(status.data() + ls::failed_drive_map, 16))
            if (std::find(failed.begin(), failed.end(), f) == failed.end())
                failed.push_back(f);

        log->inc_indent(2);
        // The raw label need not end in a NUL, so the precision in the format limits the read to
        // its 64 bytes.
        log->log(2, "%2u. Volume label           [%.64s]\n", i + 1,
                 reinterpret_cast<const char*>(ld + il::volume_label));
        log->inc_indent(4);
        log->log(2, "Volume ID              0x%08x\n", rd32(ld + il::volume_id));
        log->log(2, "Page 83 ID             %s\n", hex_colon(ld + il::page83_id, 16).c_str());
        log->log(2, "Block size             %hu\n", block_size);
        log->log(2, "Block count            %llu / %u\n", static_cast<unsigned long long>(blocks64),
                 blocks32);
        log->log(2, "Stripe size            %u\n", stripe_blocks);
        log->log(2, "Fault tolerance        %u\n", fault_tolerance);
        log->log(2, "Unit status            %u\n", unit);
        log->log(2, "Drives                 %s\n", number_list(v.drives, true).c_str());
        log->log(2, "Spares                 %s\n", number_list(v.spares, true).c_str());
        log->dec_indent(4);
        dump_indented(log, "Raw LogicalDriveId:\n", ident.data(), ident.size());
        dump_indented(log, "Raw LogicalDriveConfig:\n", config.data(), config.size());
        dump_indented(log, "Raw LogicalDriveStatus:\n", status.data(), status.size());
        log->dec_indent(2);
        ctrl.volumes.push_back(std::move(v));
    }
}

// Says where a counter lies in the statistics answer: its offset from the start of the data and
// its width in bytes, which read_sized turns into a value.
struct named_counter {
    const char* name;
    std::size_t offset;
    std::size_t size;
};
// The attributes are added in the order of this table. The entry that reaches furthest ends at
// byte 212 (208 + 4), so the data part of the answer must be at least that long; check this when
// adding an entry.
constexpr named_counter statistics_counters[] = {
    {"Predictive failure errors", 208, 4}, {"Drive rebuild count", 154, 2},
    {"Reallocated sectors", 146, 4},       {"Spin-up failures", 204, 2},
    {"Hardware errors", 200, 2},           {"Media failures", 198, 2},
    {"Self-test failures", 164, 2},        {"Not ready failures", 166, 4},
    {"Aborted command failures", 202, 2},  {"Bus faults", 178, 4},
    {"Read errors, hard", 80, 4},          {"Read errors, recovered", 84, 4},
    {"Read errors, ECC corrected", 88, 8}, {"Write errors, hard", 104, 4},
    {"Write errors, recovered", 108, 4},   {"Seek errors", 120, 8},
};

// Any width other than 2 or 4 is read as eight bytes, so a table entry with a width of 1, for
// instance, would take in seven bytes of its neighbours.
std::uint64_t read_sized(const std::uint8_t* p, std::size_t size) {
    switch (size) {
    case 2:
        return rd16(p);
    case 4:
        return rd32(p);
    default:
        return rd64(p);
    }
}

// Builds one drive record from two answers. The status is essential and its failure leaves the
// drive out; the statistics are an extra, without which the record is still added with fewer
// attributes.
void ciss_physical_drive(system_interface& sys, sys_handle device, controller_record& ctrl,
                         std::uint32_t index, const std::vector<std::uint32_t>& failed,
                         std::uint32_t timeout, indenting_logger* log, api_error_cb* errors) {
    namespace ps = ciss_physical_drive_status;
    namespace st = ciss_physical_drive_statistics;
    ciss_answer status, stats;
    log->log(2, "CISS_QUERY_PHYSICAL_DRIVE_STATUS / %u\n", index);
    if (!ciss_read(sys, device, bmic_command::query_physical_drive_status, index,
                   ciss_physical_drive_status_size, timeout, status, errors))
        return;
    log->log(2, "[%u bytes]\n", status.returned);
    const std::uint8_t* p = status.data();
    const std::uint16_t block_size = rd16(p + ps::block_size);
    const std::uint32_t blocks32 = rd32(p + ps::block_count32);
    const std::uint64_t blocks64 = rd64(p + ps::block_count64);

    raid_drive_record d;
    d.number = static_cast<std::int32_t>(index);
    // The block count is chosen as for the volumes: 64 bits if set, else 32.
    d.capacity = (blocks64 ? blocks64 : blocks32) * block_size;
    d.model = text_field(p + ps::model, 40);
    d.serial = text_field(p + ps::serial, 40);
    d.firmware = text_field(p + ps::firmware, 8);
    // An absent port character (NUL) is left out rather than cutting the text short.
    for (std::size_t c = 0; c < 2; ++c)
        if (p[ps::phy_port + c] != 0)
            d.address += static_cast<char>(p[ps::phy_port + c]);
    // Port characters '1' and 'I' with box 1 and bay 4 give "1I:1:4"; with both characters absent
    // the text is ":1:4".
    d.address += ":" + std::to_string(p[ps::box]) + ":" + std::to_string(p[ps::bay]);

    // Trailing zero bytes are cut off, but at least 8 bytes remain. An identifier that uses only
    // its first 8 bytes comes out with length 8, and one whose last non-zero byte is at index 15
    // with length 16.
    std::size_t wwid_length = 20;
    while (wwid_length > 8 && p[ps::wwid + wwid_length - 1] == 0)
        --wwid_length;
    oem_attribute wwid;
    wwid.id = 1;
    wwid.kind = 2;
    wwid.bytes.assign(reinterpret_cast<const char*>(p + ps::wwid), wwid_length);
    d.oem_attributes.push_back(std::move(wwid));
    // Two flags are taken from one byte, bit 0 and bit 2, and each is stored as 0 or 1: the byte
    // 0x04 gives 0 for id 9 and 1 for id 10.
    add_number(d, 9, p[ps::flags_smart] & 0x01);
    add_number(d, 10, (p[ps::flags_smart] >> 2) & 0x01);
    add_number(d, 2, rd32(p + ps::rpm));
    add_number(d, 3, p[ps::temperature_now]);
    add_number(d, 4, p[ps::temperature_threshold]);
    add_number(d, 5, p[ps::temperature_max]);
    add_number(d, 7, rd16(p + ps::power_on_hours));

    log->log(2, "CISS_QUERY_PHYSICAL_DRIVE_STATISTICS / %u\n", index);
    if (ciss_read(sys, device, bmic_command::query_physical_drive_statistics, index,
                  ciss_physical_drive_statistics_size, timeout, stats, errors)) {
        // An answer of nothing but zeroes counts as no answer. Stored as it is, it would show
        // every error counter as a genuine zero, so it is reported and the attributes are left
        // out.
        if (all_zero(stats.data(), stats.size())) {
            if (errors)
                errors->report("NotAllZeroes", 1, nullptr);
        } else {
            log->log(2, "[%u bytes]\n", stats.returned);
            add_number(d, 6, rd32(stats.data() + st::power_on_count));
            add_number(d, 8, rd32(stats.data() + st::power_on_minutes));
            // All counters share id 11, so the name is what identifies them.
            for (const named_counter& c : statistics_counters)
                add_number(d, 11, read_sized(stats.data() + c.offset, c.size), c.name);
        }
    }
    // The drive's own answer does not decide this. It is 2 if some volume named the drive as
    // failed, else 1, so the logical drives must have been read before.
    d.status = std::find(failed.begin(), failed.end(), index) != failed.end() ? 2 : 1;
    ctrl.drives.push_back(d);

    log->inc_indent(2);
    log->log(2, "%2u. SCSI bus/ID            %u/%u\n", index + 1, p[ps::scsi_bus],
             p[ps::scsi_target]);
    log->inc_indent(4);
    log->log(2, "Drive flags            %02x %02x %02x %02x\n", p[103], p[104], p[106], p[107]);
    log->log(2, "Phy port:box:bay       %.2s:%u:%u\n",
             reinterpret_cast<const char*>(p + ps::phy_port), p[ps::box], p[ps::bay]);
    log->log(2, "Block size             %hu\n", block_size);
    log->log(2, "Block count            %llu / %u\n", static_cast<unsigned long long>(blocks64),
             blocks32);
    log->log(2, "Model                  [%.40s]\n", reinterpret_cast<const char*>(p + ps::model));
    log->log(2, "Serial                 [%.40s]\n", reinterpret_cast<const char*>(p + ps::serial));
    log->log(2, "Firmware               [%.8s]\n", reinterpret_cast<const char*>(p + ps::firmware));
    // The log shows all 20 bytes, while the stored attribute has its trailing zeroes removed.
    log->log(2, "WWID                   %s\n", hex_colon(p + ps::wwid, 20).c_str());
    log->log(2, "Speed                  %u rpm\n", rd32(p + ps::rpm));
    log->log(2, "Temperature            %u now, %u max, %u thresh\n", p[ps::temperature_now],
             p[ps::temperature_max], p[ps::temperature_threshold]);
    // This line and the dump below run even if the statistics were not read; the offsets stay
    // within bounds because ciss_read gives the buffer its full size before it sends the command.
    log->log(2, "Power on minutes       %u\n", rd32(stats.data() + st::power_on_minutes));
    log->dec_indent(4);
    dump_indented(log, "Raw PhysicalDriveStatus:\n", status.data(), status.size());
    dump_indented(log, "Raw PhysicalDriveStats:\n", stats.data(), stats.size());
    log->dec_indent(2);
}

} // namespace

// ---- adapter enumeration -------------------------------------------------------------------

void enum_scsi_adapters(system_interface& sys, std::vector<controller_record>& ctrls,
                        indenting_logger* log) {
    // Fills the list with the path, device ID and description of each adapter. No adapter is
    // opened here; query_controller_details does that later with the stored path.
    diskvol_logger errors(log);
    log->log(2, "Enumerating SCSI adapters...\n");
    // Clearing comes before the first call that can fail, so a failed enumeration leaves an empty
    // list and not the one from an earlier run.
    ctrls.clear();
    std::vector<device_interface_entry> entries;
    std::uint32_t error = 0;
    if (!sys.enum_device_interfaces(device_class::storage_port, entries, error)) {
        errors.report("SetupDiGetClassDevs", error, nullptr);
        return;
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const device_interface_entry& e = entries[index];
        controller_record rec;
        // Some paths leave the loop body with the indent still raised by 4, so each round takes it
        // back to zero itself. Without this, every further adapter would be indented deeper.
        log->dec_indent(log->indent());
        if (e.detail_error != 0) {
            errors.report("SetupDiGetDeviceInterfaceDetail", e.detail_error, "%u",
                          static_cast<unsigned>(index));
            continue;
        }
        rec.path = e.path;
        log->log(2, "%2u. %s\n", static_cast<unsigned>(index + 1), to_utf8(rec.path).c_str());
        log->inc_indent(4);
        std::u16string id;
        // The device ID is required: without it the adapter is logged but not added to the list.
        // The log numbers therefore count all entries found and can run ahead of positions in the
        // list.
        if (const std::uint32_t cr = sys.get_device_id(e.node, id); cr != cr_code::success) {
            errors.report("CM_Get_Device_ID", cr, nullptr);
            continue;
        }
        rec.device_id = to_lower(id);
        log->log(2, "Device                       %s\n", to_utf8(rec.device_id).c_str());
        std::u16string text;
        // The friendly name is preferred and the plain description fills in only if the name is
        // missing or empty. Neither is required, so the field may stay empty.
        if (sys.get_text_property(e.node, device_property::friendly_name, text)) {
            rec.description = to_utf8(text);
            log->log(2, "Friendly name                %s\n", rec.description.c_str());
        }
        // The text is emptied so that the friendly name cannot pass for the description.
        text.clear();
        if (sys.get_text_property(e.node, device_property::description, text)) {
            const std::string description = to_utf8(text);
            log->log(2, "Description                  %s\n", description.c_str());
            if (rec.description.empty())
                rec.description = description;
        }
        ctrls.push_back(std::move(rec));
    }
    // The last round has no successor to reset its indent, so it is done once more here before the
    // closing line.
    log->dec_indent(log->indent());
    if (ctrls.empty())
        log_indented(log, 2, 2, "None found\n");
}

// ---- per-adapter query ---------------------------------------------------------------------

bool query_csmi(system_interface& sys, controller_record& ctrl, sys_handle device,
                std::uint32_t hardware_timeout, indenting_logger* log, api_error_cb* errors) {
    // The driver info request decides whether the adapter speaks CSMI. False comes back only if
    // that request fails or its answer is empty; later failures are reported but still end in
    // true, with whatever could be gathered.
    ctrl.raid_interface = raid_interface_csmi;
    log->log(2, "CSMI_SAS_GET_DRIVER_INFO\n");
    csmi_driver_info_buffer info{};
    if (!csmi_ioctl(sys, device, csmi_code::get_driver_info, &info, sizeof info, nullptr, errors,
                    hardware_timeout))
        return false;
    // A driver may accept the control code without filling in anything, so a successful call alone
    // does not prove support.
    if (all_zero(reinterpret_cast<const std::uint8_t*>(&info.info), sizeof info.info)) {
        if (errors)
            errors->report("NotAllZeroes", 1, nullptr);
        return false;
    }
    const csmi_driver_info& di = info.info;
    // The longest text, "65535.65535", needs 12 bytes with its NUL.
    char version[16];
    std::snprintf(version, sizeof version, "%hu.%hu", di.csmi_major_revision,
                  di.csmi_minor_revision);
    ctrl.csmi_version = version;
    log->inc_indent(2);
    log->log(2, "Name                       %s\n", text_field(di.name, 81).c_str());
    log->log(2, "Description                %s\n", text_field(di.description, 81).c_str());
    log->log(2, "DriverVersion              %hu.%hu.%hu.%hu\n", di.major_revision,
             di.minor_revision, di.build_revision, di.release_revision);
    log->log(2, "CsmiVersion                %s\n", ctrl.csmi_version.c_str());
    log->dec_indent(2);

    log_csmi_controller_config(sys, device, hardware_timeout, log, errors);

    csmi_match_state st;
    st.phys = csmi_attached_phys(sys, device, hardware_timeout, log, errors);
    // One flag per phy, all false; csmi_raid_set sets them by the same index.
    st.used.assign(st.phys.size(), false);
    // Every attached phy gets a drive here, in order, so drive numbers and phy indexes agree while
    // the RAID sets are processed.
    for (std::uint32_t j = 0; j < st.phys.size(); ++j)
        ctrl.drives.push_back(
            csmi_phy_drive(sys, device, st.phys[j], j, hardware_timeout, log, errors));

    log->log(2, "CSMI_SAS_GET_RAID_INFO\n");
    csmi_raid_info_buffer raid{};
    // If this call fails or reports no sets, no volume is added and no phy gets marked as used.
    // The drives are still reviewed, and only those with an IDENTIFY block remain.
    if (csmi_ioctl(sys, device, csmi_code::get_raid_info, &raid, sizeof raid, nullptr, errors,
                   hardware_timeout)) {
        log->inc_indent(2);
        log->log(2, "SetCount                   %u\n", raid.info.num_raid_sets);
        log->log(2, "MaxDrivesPerSet            %u\n", raid.info.max_drives_per_set);
        log->dec_indent(2);
        if (raid.info.num_raid_sets != 0) {
            log->log(2, "CSMI_SAS_GET_RAID_CONFIG\n");
            log->inc_indent(2);
            auto cfg = std::make_unique<csmi_raid_config_buffer>();
            // The count is the controller's word; a lying one must not make the scan ask
            // billions of times. No controller manages anywhere near this many arrays.
            constexpr std::uint32_t most_raid_sets = 256;
            const std::uint32_t sets = std::min(raid.info.num_raid_sets, most_raid_sets);
            for (std::uint32_t k = 0; k < sets; ++k) {
                // The same buffer serves all sets, so it is cleared each time to keep members of
                // the previous set out of this one. The index is part of the request and must be
                // written after the clearing.
                std::memset(cfg.get(), 0, sizeof *cfg);
                cfg->config.raid_set_index = k;
                // A set that cannot be read is left out and the others keep their own index as
                // number, so volume numbers may have gaps.
                if (csmi_ioctl(sys, device, csmi_code::get_raid_config, cfg.get(), sizeof *cfg,
                               nullptr, errors, hardware_timeout))
                    csmi_raid_set(cfg->config, k, ctrl, st, log);
            }
            log->dec_indent(2);
        }
    }

    // This has to wait until the last set was processed: before that, a phy may look unused only
    // because its set has not come up yet.
    csmi_review_drives(ctrl, st, log);
    csmi_probe_phyless(sys, device, st, hardware_timeout, log, errors);
    return true;
}

bool query_ciss(system_interface& sys, sys_handle device, controller_record& ctrl,
                std::uint32_t hardware_timeout, indenting_logger* log, api_error_cb* errors) {
    namespace ic = ciss_identify_controller;
    // The controller identification plays the part the driver info has for CSMI: if it fails or is
    // all zeroes the result is false, while a later failure only leaves out the drive or volume
    // concerned.
    ctrl.raid_interface = raid_interface_ciss;
    log->log(2, "CISS_IDENTIFY_CONTROLLER\n");
    ciss_answer id;
    if (!ciss_read(sys, device, bmic_command::identify_controller, 0, ciss_identify_controller_size,
                   hardware_timeout, id, errors))
        return false;
    const std::uint8_t* c = id.data();
    if (all_zero(c, id.size())) {
        if (errors)
            errors->report("NotAllZeroes", 1, nullptr);
        return false;
    }
    ctrl.vendor = text_field(c + ic::vendor, 8);
    ctrl.product = text_field(c + ic::product, 16);
    ctrl.firmware = text_field(c + ic::firmware_version, 4) + " / " +
                    text_field(c + ic::firmware_timestamp, 24);
    // A map of 32 bytes covers drive numbers 0 to 255. Only the numbers marked as present are
    // queried below.
    const std::vector<std::uint32_t> present = bitmap_indexes(c + ic::drive_present_map, 32);

    log->inc_indent(2);
    log->log(2, "[%u bytes]\n", id.returned);
    log->log(2, "Board ID                   0x%08x\n", rd32(c + ic::board_id));
    log->log(2, "Vendor                     [%.8s]\n",
             reinterpret_cast<const char*>(c + ic::vendor));
    log->log(2, "Product                    [%.8s]\n",
             reinterpret_cast<const char*>(c + ic::product));
    log->log(2, "Firmware version           [%.4s] [%.4s]\n",
             reinterpret_cast<const char*>(c + ic::firmware_version),
             reinterpret_cast<const char*>(c + ic::firmware_version2));
    log->log(2, "Firmware timestamp         [%.24s]\n",
             reinterpret_cast<const char*>(c + ic::firmware_timestamp));
    log->log(2, "SCSI chip (bus) count      %u\n", c[ic::scsi_chip_count]);
    log->log(2, "Logical drives             %u / %u max\n", c[ic::configured_logical_drives],
             rd16(c + ic::max_logical_drives));
    log->log(2, "Physical drives            %u / %u max\n", static_cast<unsigned>(present.size()),
             rd16(c + ic::max_physical_drives));
    dump_indented(log, "Raw:\n", c, id.size());
    log->dec_indent(2);

    // Filled by the logical drives and read by the physical ones, so the two steps cannot change
    // places; with an empty list every drive would get status 1.
    std::vector<std::uint32_t> failed;
    ciss_logical_drives(sys, device, ctrl, id, failed, hardware_timeout, log, errors);
    for (std::uint32_t index : present)
        ciss_physical_drive(sys, device, ctrl, index, failed, hardware_timeout, log, errors);
    return true;
}

// Drives are listed under the same zero-based numbers that the volumes name as members and spares,
// so the two parts of the summary can be read against each other.
void log_controller_summary(const controller_record& ctrl, indenting_logger* log) {
    log->log(2, "--- Controller summary ---\n");
    log->log(2, "Description                    %s\n", ctrl.description.c_str());
    log->log(2, "Device ID                      %s\n", to_utf8(ctrl.device_id).c_str());
    log->log(2, "Drives:\n");
    for (const raid_drive_record& d : ctrl.drives) {
        log->log(2, "%2u. Serial                     [%s]\n", static_cast<unsigned>(d.number),
                 d.serial.c_str());
        log->inc_indent(4);
        log->log(2, "Model                      [%s]\n", d.model.c_str());
        log->log(2, "Firmware                   [%s]\n", d.firmware.c_str());
        log->log(2, "Capacity                   %llu bytes\n",
                 static_cast<unsigned long long>(d.capacity));
        log->log(2, "Address                    %s\n", d.address.c_str());
        log->dec_indent(4);
    }
    if (ctrl.drives.empty())
        log_indented(log, 2, 2, "<none>\n");
    log->log(2, "Volumes:\n");
    for (const raid_volume_record& v : ctrl.volumes) {
        log->log(2, "%2u. Label                      [%s]\n", v.number, v.label.c_str());
        log->inc_indent(4);
        log->log(2, "Level                      %02x\n", v.level);
        log->log(2, "Capacity                   %llu bytes\n",
                 static_cast<unsigned long long>(v.capacity));
        log->log(2, "StripeSize                 %u bytes\n", v.stripe_size);
        log->log(2, "Drives                     %s\n", number_list(v.drives, false).c_str());
        log->log(2, "Spares                     %s\n", number_list(v.spares, false).c_str());
        log->dec_indent(4);
    }
    if (ctrl.volumes.empty())
        log_indented(log, 2, 2, "<none>\n");
}

// Opens the adapter, asks through both interfaces and replaces the caller's record with the better
// result. If the adapter cannot be opened or neither interface answers, it returns false and the
// record stays as it was.
bool query_controller_details(system_interface& sys, controller_record& ctrl,
                              std::uint32_t hardware_timeout, indenting_logger* log) {
    diskvol_logger errors(log);
    sys_handle device = invalid_sys_handle;
    // Write access is requested along with read access, since the pass-through control codes of
    // Windows need both; sharing lets other programs keep the adapter open meanwhile.
    if (const std::uint32_t error =
            sys.open(ctrl.path, sys_access::generic_read | sys_access::generic_write,
                     sys_share::read | sys_share::write, sys_open_existing, device);
        error != 0) {
        errors.report("CreateFile", error, nullptr);
        return false;
    }
    log_scsi_inquiry_data(sys, device, true, log, &errors);

    // Each query works on its own copy, because both add drives and volumes and set the interface
    // field even when they fail; on a common record the results would mix.
    controller_record csmi = ctrl;
    controller_record ciss = ctrl;
    // Both queries run in any case, so the log holds the answers of both interfaces whichever one
    // is chosen.
    const bool has_csmi = query_csmi(sys, csmi, device, hardware_timeout, log, &errors);
    const bool has_ciss = query_ciss(sys, device, ciss, hardware_timeout, log, &errors);
    // The handle is closed here for all outcomes, as nothing between the opening and this line
    // returns. The steps below work on the records alone.
    sys.close(device);

    if (has_csmi)
        log_controller_summary(csmi, log);
    if (has_ciss)
        log_controller_summary(ciss, log);
    if (!has_csmi && !has_ciss)
        return false;
    // With both answers at hand the one with more volumes wins, and a tie goes to CISS: one volume
    // each selects CISS, while two from CSMI against one from CISS select CSMI. The number of
    // drives plays no part.
    if (has_ciss && (!has_csmi || ciss.volumes.size() >= csmi.volumes.size()))
        ctrl = std::move(ciss);
    else
        ctrl = std::move(csmi);
    return true;
}

} // namespace qv
