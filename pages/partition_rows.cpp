// The "Volumes" and "Partitions" sections of a drive's page: the volumes its partitions hold,
// grouped by how they are mounted, and the partition table with the extents that split a
// partition.
#include <algorithm>
#include <cinttypes>
#include <map>

#include "drive/names.h"
#include "pages/drive_page_blocks.h"
#include "platform/wstring_wtf.h"

namespace qv {

namespace {

// The volume an extent's cross-reference names; none for free space or an index that names
// nothing in this stack.
const volume_record* extent_volume(const storage_stack& stack, std::uint32_t vcx_index) {
    // Both steps are range-checked, since the second index comes from a record of its own. The
    // result points into stack.vols, so equal pointers mean the same volume, which the search for
    // unmounted volumes relies on.
    if (vcx_index >= stack.vcxs.size())
        return nullptr;
    const std::uint32_t vol = stack.vcxs[vcx_index].vol;
    return vol < stack.vols.size() ? &stack.vols[vol] : nullptr;
}

std::u16string size_or_dash(std::uint64_t bytes) {
    // Only none64 counts as not known; a size of 0 is a real value and is written as one.
    return bytes == none64 ? std::u16string(dash) : size_text_2dp(bytes);
}

std::u16string offset_or_dash(std::uint64_t offset) {
    return offset == none64 ? std::u16string(dash) : grouped_count(offset);
}

// A volume whose information could not be read (locked, unformatted) has no serial number,
// rather than "0000-0000".
std::u16string serial_or_dash(const volume_record& v) {
    return v.has_info ? volume_serial_text(v.serial) : std::u16string(dash);
}

void add_volume_row(page_builder& b, std::u16string first, const volume_record& v) {
    // The cells must stay in the order of the headers in add_volume_sections: name, serial, size,
    // free, system, label. An empty label stays blank, while an empty file system name becomes a
    // dash.
    add_table_row(b,
                  {std::move(first), serial_or_dash(v), size_or_dash(v.length),
                   size_or_dash(v.total_free), or_dash(v.fs_name), v.label},
                  right_columns::volume_table);
}

bool is_drive_letter_path(const std::u16string& path) {
    // Matches a drive root such as "C:\" by its length and last two characters. A folder mount
    // such as "C:\Data\" is longer and fails the length test.
    return path.size() == 3 && path[1] == u':' && path[2] == u'\\';
}

std::u16string count_or_dash(std::size_t n) {
    return n == 0 ? std::u16string(dash) : u16_printf("%zu", n);
}

// "1 entry" / "%u entries".
std::u16string entries_text(std::size_t n) {
    return n == 1 ? std::u16string(u"1 entry") : u16_printf("%zu entries", n);
}

// The partition's name without a trailing " partition" (any case); "–" when nothing is left.
std::u16string gpt_description(const std::u16string& name) {
    static constexpr std::u16string_view suffix = u" partition";
    std::u16string text = name;
    // The length is tested first because the subtraction would wrap for a shorter name. "Basic
    // data partition" has 20 characters and loses the last 10, leaving "Basic data". The bare word
    // has no leading space and needs the branch below.
    if (text.size() >= suffix.size() &&
        to_lower(std::u16string_view(text).substr(text.size() - suffix.size())) == suffix)
        text.resize(text.size() - suffix.size());
    else if (to_lower(text) == u"partition")
        text.clear(); // a name that is only the word has nothing else to say
    return or_dash(std::move(text));
}

std::u16string gpt_id_text(const guid& g) {
    // The first two bytes of data4 form the fourth group and the other six the last one, so they
    // are printed byte by byte in stored order.
    return u16_printf("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1,
                      unsigned{g.data2}, unsigned{g.data3}, unsigned{g.data4[0]},
                      unsigned{g.data4[1]}, unsigned{g.data4[2]}, unsigned{g.data4[3]},
                      unsigned{g.data4[4]}, unsigned{g.data4[5]}, unsigned{g.data4[6]},
                      unsigned{g.data4[7]});
}

// The kind of a volume made of several extents, for the extent rows.
std::u16string spanning_text(const volume_record& v) {
    // A volume with one extent, or without has_vds, gives an empty text, which leaves the last
    // cell of its extent row blank.
    if (v.extents.size() <= 1 || !v.has_vds)
        return {};
    const char* kind = "Volume";
    switch (v.vds.type) {
    case 11:
        kind = "Spanned volume";
        break;
    case 12:
        kind = "Striped volume";
        break;
    case 13:
        kind = "Mirrored volume";
        break;
    case 14:
        kind = "RAID5 volume";
        break;
    // Other types keep the plain word "Volume". A type 12 volume with three extents reads "Striped
    // volume, 3 extents".
    default:
        break;
    }
    return u16_printf("%s, %zu extents", kind, v.extents.size());
}

} // namespace

void add_volume_sections(page_context& c, const storage_stack& stack, const drive_record& d) {
    page_builder& b = c.b;
    // The maps sort their rows by path and keep one entry for each path, so a volume met again
    // through another extent is not listed twice. The unmounted volumes have no path to sort by
    // and stay in the order in which the partitions name them.
    std::map<std::u16string, const volume_record*> letters, folders;
    std::vector<const volume_record*> unmounted;
    for (const partition_record& p : d.partitions)
        for (const partition_extent& e : p.extents) {
            const volume_record* v = extent_volume(stack, e.vcx);
            if (!v)
                continue;
            for (const std::u16string& path : v->mount_points)
                (is_drive_letter_path(path) ? letters : folders).emplace(path, v);
            // A volume spread over several partitions of this drive is still one volume.
            if (v->mount_points.empty() &&
                std::find(unmounted.begin(), unmounted.end(), v) == unmounted.end())
                unmounted.push_back(v);
        }

    b.add_section(u"Volumes");
    std::u16string letter_text;
    for (const auto& [path, v] : letters) {
        if (!letter_text.empty())
            letter_text += u"  ";
        // Drops the backslash: "C:\" and "D:\" together read "C:  D:".
        letter_text += path.substr(0, 2);
    }
    // The row is kept as an index, not a reference, because adding the rows below it can move the
    // page's row storage.
    const std::size_t letter_row =
        b.add_row(u"Drive letters", or_dash(std::move(letter_text)), section::drive_letters);
    if (!letters.empty()) {
        add_table_row(b, {u"Drive", u"Serial", u"Size", u"Free", u"System", u"Label"},
                      right_columns::volume_table, true);
        for (const auto& [path, v] : letters)
            add_volume_row(b, path, *v);
    }
    c.apply_expansion(letter_row);

    // Counts paths, not volumes: one volume mounted in two folders counts as 2.
    const std::size_t folder_row =
        b.add_row(u"Folder mounts", count_or_dash(folders.size()), section::folder_mounts);
    if (!folders.empty()) {
        add_table_row(b, {u"Path", u"Serial", u"Size", u"Free", u"System", u"Label"},
                      right_columns::volume_table, true);
        for (const auto& [path, v] : folders)
            add_volume_row(b, path, *v);
    }
    c.apply_expansion(folder_row);

    const std::size_t unmounted_row = b.add_row(
        u"Unmounted volumes", count_or_dash(unmounted.size()), section::unmounted_volumes);
    if (!unmounted.empty()) {
        add_table_row(b, {u"Volume", u"Serial", u"Size", u"Free", u"System", u"Label"},
                      right_columns::volume_table, true);
        static constexpr std::u16string_view device_prefix = u"\\Device\\";
        for (const volume_record* v : unmounted) {
            // Works on a copy, so the record keeps its full name. "\Device\HarddiskVolume3" is
            // shown as "HarddiskVolume3", and a name without the prefix is shown whole.
            std::u16string name = v->dos_device;
            if (name.starts_with(device_prefix))
                name.erase(0, device_prefix.size());
            add_volume_row(b, or_dash(std::move(name)), *v);
        }
    }
    c.apply_expansion(unmounted_row);
}

void add_partition_sections(page_context& c, const storage_stack& stack, const drive_record& d) {
    page_builder& b = c.b;
    b.add_section(u"Partitions");
    // Stays "?" for a style other than 1, 2 or 3.
    const char16_t* style = u"?";
    switch (d.partition_style) {
    case 1:
        style = u"MBR / Master Boot Record";
        break;
    case 2:
        style = u"GPT / GUID partition table";
        break;
    case 3:
        style = u"Raw, unpartitioned disk";
        break;
    default:
        break;
    }
    b.add_row(u"Partitioning type", style);

    // Chooses between the two table layouts. Every style but 2 gets the MBR one, so the header and
    // the rows below must test this same flag to have matching cells: six for GPT, five otherwise.
    const bool gpt = d.partition_style == 2;
    // The count is of all records, including those with number -1 that are shown as "[ Space ]".
    const std::size_t table_row =
        b.add_row(u"Partition table", entries_text(d.partitions.size()), section::partition_table);
    if (!d.partitions.empty()) {
        std::vector<std::u16string> head{u"Partition", u"Start", u"Size", u"Volume"};
        if (gpt) {
            head.push_back(u"Description");
            head.push_back(u"GUID");
        } else {
            head.push_back(u"Type");
        }
        const std::size_t h = add_table_row(
            b, std::move(head),
            gpt ? right_columns::gpt_partition_table : right_columns::mbr_partition_table, true);
        b.row(h).own_flags_mask = b.row(h).bold; // left-aligned, no ellipsis
        b.row(h).own_flags = 0;
    }
    for (const partition_record& p : d.partitions) {
        const bool space = p.number == -1;
        // The partition row names a volume only when a single extent leaves no doubt which one it
        // is. With several extents the cell is a dash, and the extent rows below carry the
        // serials.
        const volume_record* only =
            p.extents.size() == 1 ? extent_volume(stack, p.extents[0].vcx) : nullptr;
        std::vector<std::u16string> cells{space ? std::u16string(u"[ Space ]")
                                                : u16_printf("Partition %d", p.number),
                                          offset_or_dash(p.offset), size_or_dash(p.length),
                                          only ? serial_or_dash(*only) : std::u16string(dash)};
        if (gpt) {
            // Unpartitioned space has no type, name or GUID to show, so dashes fill these cells
            // and keep the row as long as the header.
            cells.push_back(space ? std::u16string(dash) : gpt_description(p.gpt_name));
            cells.push_back(space ? std::u16string(dash) : gpt_id_text(p.gpt_id));
        } else {
            cells.push_back(space ? std::u16string(dash) : mbr_type_name(p.mbr_type));
        }
        add_table_row(b, std::move(cells),
                      gpt ? right_columns::gpt_partition_table
                          : right_columns::mbr_partition_table);

        // A single extent that covers the partition exactly would only repeat the row above. One
        // with the same offset but a length of 400 in a partition of 500 does get its own row. A
        // partition without extents gets none.
        const bool split = p.extents.size() > 1 ||
                           (p.extents.size() == 1 &&
                            (p.extents[0].offset != p.offset || p.extents[0].length != p.length));
        if (!split)
            continue;
        // Numbering starts again for each partition and counts only extents with a volume: volume,
        // free space, volume reads "Chunk 1", "[ Free space ]", "Chunk 2".
        unsigned chunk = 0;
        for (const partition_extent& e : p.extents) {
            const volume_record* v = extent_volume(stack, e.vcx);
            // These rows have five cells under either layout, so in a GPT table the volume's kind
            // falls under "Description" and nothing under "GUID". Their own column set keeps them
            // apart from the partition rows.
            add_table_row(b,
                          {v ? u16_printf("   Chunk %u", ++chunk) : u"   [ Free space ]",
                           offset_or_dash(e.offset), size_or_dash(e.length),
                           v ? serial_or_dash(*v) : std::u16string(dash),
                           v ? spanning_text(*v) : std::u16string()},
                          right_columns::partition_table_copy);
        }
    }
    // Comes after the loop, once the partition and extent rows that belong to the table row have
    // all been added.
    c.apply_expansion(table_row);
}

} // namespace qv
