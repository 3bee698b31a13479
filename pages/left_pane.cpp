// The left pane's rows: three groups, each under its header, with the references a row's page
// and its selection memory are taken from.
#include "pages/left_pane.h"

#include <algorithm>
#include <string>
#include <vector>

#include "drive/names.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"

namespace qv {
namespace {

constexpr const char16_t* missing = u"–";

// A capacity: binary units with two decimals, or "–" for a size the stack does not know (all
// ones, which format_bytes would show as "16.00 EB").
std::u16string size_text(std::uint64_t bytes) {
    if (bytes == none64)
        return missing;
    return format_bytes(bytes_style_binary, bytes, true);
}

// The serial a member drive's row shows and its selection memory keeps: trimmed at both
// ends; "–" when nothing (or no valid UTF-8) is left.
std::u16string serial_text(const raid_drive_record& member) {
    std::u16string s = trim(from_utf8(member.serial));
    return s.empty() ? std::u16string(missing) : s;
}

std::u16string number_text(std::uint32_t n) {
    // A drive missing from the system is all ones: shown as "?" rather than as 4294967295.
    return n == none32 ? std::u16string(u"?") : from_utf8(std::to_string(n));
}

left_row header(const char16_t* text) {
    left_row r;
    r.level = 1;
    r.cells.emplace_back(text);
    return r;
}

left_row placeholder(bool scanning) {
    left_row r;
    r.level = 2;
    r.cells.emplace_back(scanning ? u"Scanning..." : u"<None found>");
    r.placeholder = true;
    return r;
}

left_row member_row(int level, const device_entry& entry, const raid_drive_record& member) {
    left_row r;
    r.level = level;
    r.cells = {serial_text(member), size_text(member.capacity)};
    r.columns = left_columns::member_drives;
    r.entry = &entry;
    r.drive = entry.dev;
    r.member = &member;
    return r;
}

bool is_drive_root(const std::u16string& p) {
    return p.size() == 3 && p[1] == u':' && p[2] == u'\\';
}

// The first two cells: the drive letter, else the first folder mount, else the label, else
// the serial number. An empty mount path is passed over.
void add_volume_name_cells(const volume_record& v, std::vector<std::u16string>& cells) {
    const std::u16string* letter = nullptr;
    const std::u16string* folder = nullptr;
    for (const std::u16string& p : v.mount_points) {
        if (p.empty()) // names no place: a snapshot may hold one, the system never does
            continue;
        if (!letter && is_drive_root(p))
            letter = &p;
        else if (!folder)
            folder = &p;
    }
    if (letter) {
        cells = {u"Drive", letter->substr(0, 2)};
        return;
    }
    if (folder) {
        cells = {u"Mount", *folder};
        return;
    }
    std::u16string label = trim(v.label);
    if (!label.empty())
        cells = {u"[Label]", std::move(label)};
    else
        cells = {u"[Serial]", volume_serial_text(v.serial)};
}

// "Drive 3", "Drives 1 2", "Drives 1 2 +" by the distinct disk numbers of the extents;
// without extents what the volume is: "TC vol.", "RAM" or "–".
std::u16string volume_disks_text(const volume_record& v) {
    std::vector<std::uint32_t> disks;
    disks.reserve(v.extents.size());
    for (const extent_record& e : v.extents)
        disks.push_back(e.disk);
    std::sort(disks.begin(), disks.end());
    disks.erase(std::unique(disks.begin(), disks.end()), disks.end());
    if (disks.size() == 1)
        return u"Drive " + number_text(disks[0]);
    if (disks.size() >= 2)
        return u"Drives " + number_text(disks[0]) + u" " + number_text(disks[1]) +
               (disks.size() > 2 ? u" +" : u"");
    if (v.dos_device.starts_with(u"\\Device\\TrueCryptVolume"))
        return u"TC vol.";
    if (v.is_ram_disk)
        return u"RAM";
    return missing;
}

left_row volume_row(const volume_record& v) {
    left_row r;
    r.level = 2;
    add_volume_name_cells(v, r.cells);
    r.cells.push_back(volume_disks_text(v));
    r.cells.push_back(size_text(v.length));
    r.columns = left_columns::volumes;
    r.dim = 1; // "Drive", "Mount", "[Label]", "[Serial]"
    r.volume = &v;
    return r;
}

class pane_filler {
public:
    pane_filler(const selection_memory& memory, bool scanning)
        : memory(memory), scanning(scanning) {}

    left_pane fill(const storage_stack& stack) {
        add(header(u"Storage devices"));
        std::vector<const device_entry*> without_drive;
        for (const device_entry& entry : stack.items) {
            if (!entry.dev) {
                without_drive.push_back(&entry);
                continue;
            }
            add_device(entry);
        }
        if (!without_drive.empty()) {
            add(header(u"Additional drives"));
            for (const device_entry* entry : without_drive) {
                // An entry without a drive of its own stands for the one drive behind it.
                if (entry->raid_phy.empty() || !entry->raid_phy[0])
                    continue;
                add_member(member_row(2, *entry, *entry->raid_phy[0]), 3);
            }
        }
        if (stack.items.empty())
            add(placeholder(scanning));
        add(header(u"Logical volumes"));
        if (stack.vols.empty())
            add(placeholder(scanning));
        for (const volume_record& v : stack.vols)
            add(volume_row(v), memory.kind == 4 && memory.key == v.name);
        return std::move(pane);
    }

private:
    void add_device(const device_entry& entry) {
        const drive_record& d = *entry.dev;
        left_row r;
        r.level = 2;
        r.cells = {d.device_path.empty() ? std::u16string(missing) : d.device_path,
                   device_type_text(entry), size_text(d.disk_size)};
        r.columns = left_columns::drives;
        r.entry = &entry;
        r.drive = &d;
        add(std::move(r), memory.kind == 1 && memory.key == d.interface_path);
        if (!entry.array)
            return;
        for (const raid_drive_record* member : entry.raid_phy) {
            if (member)
                add_member(member_row(3, entry, *member), 2);
        }
    }

    // Adds a row; the first row the selection memory names is the match.
    void add(left_row r, bool named = false) {
        if (named && !pane.match)
            pane.match = pane.rows.size();
        pane.rows.push_back(std::move(r));
    }
    // A member drive's row is named by memory of `kind` whose key is its serial cell.
    void add_member(left_row r, int kind) {
        const bool named = memory.kind == kind && r.cells[0] == memory.key;
        add(std::move(r), named);
    }

    const selection_memory& memory;
    bool scanning;
    left_pane pane;
};

} // namespace

left_pane fill_left_pane(const storage_stack& stack, const selection_memory& memory,
                         bool scanning) {
    return pane_filler(memory, scanning).fill(stack);
}

selection_memory remember_selection(const left_row* row) {
    if (!row || row->level == 1 || row->placeholder)
        return {};
    if (row->member)
        return {row->drive ? 2 : 3, row->cells.empty() ? std::u16string() : row->cells[0]};
    if (row->drive)
        return {1, row->drive->interface_path};
    if (row->volume)
        return {4, row->volume->name};
    return {};
}

page_kind page_for(const left_row* row) {
    if (!row || row->level == 1 || row->placeholder)
        return page_kind::none;
    if (row->member && row->entry)
        return page_kind::member_drive;
    if (row->drive && row->entry)
        return page_kind::device_entry;
    if (row->volume)
        return page_kind::volume;
    return page_kind::none;
}

} // namespace qv
