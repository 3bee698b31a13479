// Stacks built by hand for one condition each, and the helpers that read a built page, shared by
// the drive page tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pages/drive_page.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"

namespace qv::drive_page_test {

// Builds small storage stacks for the drive page tests and reads back the pages made from them. A
// test creates one of the stack structs, changes its records and then calls page or member_page,
// which run the page builder on the state at that moment, so changes have to come before the call.
// The reading helpers look rows up by label and turn UTF-16 cells into UTF-8 for comparison.
// Entries hold plain pointers into the stack, so the struct must outlive their use.
inline constexpr page_colour warn = rgb(255, 227, 95);
inline constexpr page_colour crit = rgb(255, 165, 178);
inline const std::u16string dash = u"\u2013";

// ---- page reading -------------------------------------------------------------------------

// The first row whose first cell is `label` at or after `from`; fails the test when none.
inline std::size_t find(const detail_page& p, const std::u16string& label, std::size_t from = 0) {
    for (std::size_t i = from; i < p.rows.size(); ++i)
        if (!p.rows[i].cells.empty() && p.rows[i].cells[0] == label)
            return i;
    // ADD_FAILURE marks the test as failed but does not leave it. The row count returned next is
    // one past the last index, which value and children both check before they read a row.
    ADD_FAILURE() << "no row " << to_utf8(label);
    return p.rows.size();
}
inline bool has(const detail_page& p, const std::u16string& label) {
    // Matches labels as find does but records no failure, so a test can assert that a row is
    // absent.
    for (const right_row& r : p.rows)
        if (!r.cells.empty() && r.cells[0] == label)
            return true;
    return false;
}
// The value cell of the row `label`.
inline std::string value(const detail_page& p, const std::u16string& label) {
    const std::size_t i = find(p, label);
    // A missing row and a row with a single cell both give an empty string. When a label occurs
    // twice, the first row wins.
    return i < p.rows.size() && p.rows[i].cells.size() > 1 ? to_utf8(p.rows[i].cells[1]) : "";
}
// The rows below row `i` with a higher level, up to the next row of its level or lower.
inline std::vector<right_row> children(const detail_page& p, std::size_t i) {
    std::vector<right_row> out;
    // A table's heading row has a higher level too, so it comes back as element 0 and the data
    // starts at 1. Deeper levels are included as well. If i is the row count, the bounds test ends
    // the loop before p.rows[i] is read.
    for (std::size_t k = i + 1; k < p.rows.size() && p.rows[k].level > p.rows[i].level; ++k)
        out.push_back(p.rows[k]);
    return out;
}
inline std::vector<std::string> cells(const right_row& r) {
    std::vector<std::string> out;
    for (const auto& c : r.cells)
        out.push_back(to_utf8(c));
    return out;
}
inline std::vector<std::string> titles(const detail_page& p) {
    std::vector<std::string> out;
    for (const right_row& r : p.rows)
        if (r.level == 1)
            out.push_back(to_utf8(r.cells[0]));
    return out;
}

// ---- stack building -----------------------------------------------------------------------

inline void put_ata_string(block512& b, std::size_t offset, std::size_t length,
                           const std::string& s) {
    for (std::size_t i = 0; i < length; ++i) {
        const char ch = i < s.size() ? s[i] : ' ';
        // ATA strings keep the first character of each pair in the high byte of a little-endian
        // word, and i ^ 1 swaps the pair: at offset 20, "WD" puts W in byte 21 and D in byte 20.
        // The length must be even, or the last character lands one byte past the field.
        b[offset + (i ^ 1)] = static_cast<std::uint8_t>(ch);
    }
}

struct attr {
    std::uint8_t id;
    bool pre_fail;
    std::uint8_t current;
    std::uint64_t raw;
    int threshold = -1; // -1: no threshold entry
};

inline smart_record smart_of(const std::vector<attr>& list, std::uint32_t health = 1) {
    smart_record s;
    s.health = health;
    for (std::size_t k = 0; k < list.size(); ++k) {
        // A SMART data page starts with a two-byte revision, followed by 12-byte entries: entry 0
        // is at byte 2, entry 1 at byte 14.
        std::uint8_t* e = s.attributes.data() + 2 + 12 * k;
        e[0] = list[k].id;
        e[1] = list[k].pre_fail ? 1 : 0;
        e[3] = list[k].current;
        e[4] = list[k].current;
        // The raw value is six bytes, lowest first, so bits above 48 are dropped. 1234 is 0x04D2
        // and is stored as D2 04 00 00 00 00.
        for (int i = 0; i < 6; ++i)
            e[5 + i] = static_cast<std::uint8_t>(list[k].raw >> (8 * i));
        if (list[k].threshold >= 0) {
            // The threshold goes into the same slot as its attribute. A slot left out keeps id 0,
            // which is how a test gets an attribute without a threshold entry.
            std::uint8_t* t = s.thresholds.data() + 2 + 12 * k;
            t[0] = list[k].id;
            t[1] = static_cast<std::uint8_t>(list[k].threshold);
        }
    }
    return s;
}

// A stack of one plain drive, entry 0 pointing at it.
struct one_drive {
    // Must be declared before d: members are initialised in declaration order, and d binds to a
    // record inside stack.devs.
    storage_stack stack;
    drive_record& d;
    one_drive() : d(stack.devs.emplace_back()) {
        d.device_path = u"\\\\.\\PhysicalDrive0";
        d.vendor = "ACME";
        d.product = "Disk 1";
        d.serial = "  S123  ";
        d.disk_size = 2048;
    }
    device_entry entry() { return device_entry{&d, nullptr, nullptr, {}}; }
    detail_page page(const page_settings& s = {}) {
        detail_page p;
        device_entry e = entry();
        build_device_entry_page(stack, e, s, p);
        return p;
    }
};

// A controller with an array of `n` members exposed as one disk.
struct array_stack {
    storage_stack stack;
    device_entry entry;
    explicit array_stack(std::size_t n) {
        stack.devs.emplace_back();
        stack.devs[0].serial = "ARR1";
        stack.devs[0].disk_size = 1ull << 40;
        controller_record& c = stack.ctrls.emplace_back();
        c.description = "Intel(R) Rapid Storage Technology (Media driver)";
        // Sized before the loop below takes pointers to the members. Resizing drives later could
        // move them and leave entry.raid_phy dangling.
        c.drives.resize(n);
        c.volumes.emplace_back();
        c.volumes[0].level = 17;
        c.volumes[0].status = 1;
        c.volumes[0].stripe_size = 65536;
        entry.dev = &stack.devs[0];
        entry.ctrl = &c;
        entry.array = &c.volumes[0];
        for (std::size_t i = 0; i < n; ++i) {
            c.drives[i].number = static_cast<int>(i);
            c.drives[i].status = 1;
            c.drives[i].serial = "M" + std::to_string(i + 1);
            c.drives[i].capacity = 1ull << 40;
            entry.raid_phy.push_back(&c.drives[i]);
        }
    }
    raid_drive_record& member(std::size_t i) { return stack.ctrls[0].drives[i]; }
    void set_temperature(std::size_t i, std::uint64_t celsius) {
        // Adds a controller attribute with id 3, the one the page reads as degrees Celsius. It
        // appends, so call it once for a member.
        member(i).oem_attributes.push_back({3, "", 1, celsius, ""});
    }
    detail_page page(const page_settings& s = {}) {
        detail_page p;
        build_device_entry_page(stack, entry, s, p);
        return p;
    }
    detail_page member_page(std::size_t i, const page_settings& s = {}) {
        detail_page p;
        build_member_drive_page(stack, entry, member(i), s, p);
        return p;
    }
};

// A drive with partitions; volumes attached through cross-references as assembly makes them.
struct partitioned : one_drive {
    void add_partition(std::int32_t number, std::uint64_t offset, std::uint64_t length) {
        partition_record& r = d.partitions.emplace_back();
        r.number = number;
        r.offset = offset;
        r.length = length;
    }
    // Volume `v` occupies [offset, offset+length) of partition `par`.
    void add_extent(std::size_t par, std::uint64_t offset, std::uint64_t length, std::uint32_t v) {
        partition_extent e;
        e.offset = offset;
        e.length = length;
        if (v != none32) {
            // The index is taken before the push below, so it names the entry about to be added.
            // Partition par and volume v must already exist, since both are indexed here.
            e.vcx = static_cast<std::uint32_t>(stack.vcxs.size());
            vcx x;
            x.dev = 0;
            x.par = static_cast<std::uint32_t>(par);
            x.vol = v;
            stack.vcxs.push_back(x);
            stack.vols[v].extents.push_back({0, length, offset, e.vcx, 0, 0});
        }
        d.partitions[par].extents.push_back(e);
    }
    volume_record& add_volume(std::uint32_t serial, std::vector<std::u16string> mounts) {
        volume_record& v = stack.vols.emplace_back();
        v.has_info = true;
        v.serial = serial;
        v.mount_points = std::move(mounts);
        v.length = 1ull << 30;
        v.total_free = 1ull << 29;
        v.fs_name = u"ext4";
        v.label = u"data";
        // The size already counts the new volume, so names start at 1 while indexes start at 0:
        // volume index 2 is HarddiskVolume3.
        v.dos_device = u"\\Device\\HarddiskVolume" + u16(std::to_string(stack.vols.size()));
        return v;
    }
};

} // namespace qv::drive_page_test
