// The detail page of a logical volume: its identity, mount points, software-array properties,
// physical extents and file system, in four sections.
#include "pages/volume_page.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include "drive/names.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"

namespace qv {
namespace {

constexpr const char16_t* dash = u"–";

// Section numbers of this page's rows (bits of the remembered expansion mask).
namespace section {
// Number n is bit n - 1 of the mask, so volume_id is bit 15 and supported_features bit 26.
// Renumbering a section would apply the state remembered for one row to another.
inline constexpr int volume_id = 16;
inline constexpr int serial = 17;
inline constexpr int type = 18;
inline constexpr int access = 19;
inline constexpr int status = 20;
inline constexpr int health = 21;
inline constexpr int transition_state = 22;
inline constexpr int physical_extents = 23;
inline constexpr int file_system = 24;
inline constexpr int size = 25;
inline constexpr int used = 26;
inline constexpr int supported_features = 27;
} // namespace section

// File system flags the page reads.
inline constexpr std::uint32_t fs_compressed_volume = 0x8000;
inline constexpr std::uint32_t fs_read_only_volume = 0x80000;

struct feature {
    std::uint32_t flag;
    const char16_t* name;
};

// In the order the page lists them.
constexpr feature features[] = {
    {0x10, u"Compression"},
    {0x20000, u"Encryption"},
    {0x400000, u"Hard links"},
    {0x40, u"Sparse files"},
    {0x2000000, u"USN journal"},
    {0x200000, u"Transactions"},
    {0x800000, u"Extended attributes"},
    {0x80, u"Reparse points"},
    {0x40000, u"Named streams"},
    {0x8, u"Persistent ACLs"},
    {0x2, u"Case-preserved names"},
    {0x1, u"Case-sensitive search"},
    {0x20, u"Volume quotas"},
    {0x100, u"Remote storage"},
    {0x100000, u"Single seq. write"},
    {0x10000, u"Object IDs"},
    {0x1000000, u"Open-by-file-ID"},
};

// The software-array properties shown; a volume the service does not know shows a simple,
// online volume with no health and no transition.
struct vds_view {
    std::uint32_t type = 10, status = 1, health = 0, transition_state = 0;
};

// Lets the rows be written without asking each time whether the service data exists. A volume
// without it is thus also marked as simple and online in the lists of choices.
vds_view vds_of(const volume_record& v) {
    if (!v.has_vds)
        return {};
    return {v.vds.type, v.vds.status, v.vds.health, v.vds.transition_state};
}

std::u16string ascii(const char* text) {
    return from_utf8(text);
}

std::u16string or_dash(const std::u16string& text) {
    return text.empty() ? dash : text;
}

std::u16string lower_ascii(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X" of the GUID's fields.
std::u16string guid_field_text(const guid& g) {
    std::uint8_t bytes[16];
    g.bytes(bytes);
    return from_utf8(guid_text(bytes));
}

std::u16string count_text(std::uint64_t n) {
    return ascii(std::to_string(n).c_str());
}

// A byte count shown as a size with two decimals; an all-ones count is not known.
std::u16string size_text(std::uint64_t bytes) {
    return bytes == none64 ? dash : format_bytes(bytes_style_binary, bytes, true);
}

// Writes the page from top to bottom through one builder. A row is added first, its sub-rows
// directly after it, and then remember_expansion gets the row's index; sub-rows name no parent, so
// this order matters. The object holds references to the stack, volume and settings and must not
// outlive them.
class volume_page_writer {
public:
    volume_page_writer(const storage_stack& stack, const volume_record& volume,
                       const page_settings& settings, detail_page& out)
        : stack(stack), v(volume), settings(settings), b(out),
          marker(settings.message_font_is_segoe ? u"✓" : u"×") {}

    void write() {
        general_information();
        mount_points();
        volume_details();
        file_system();
    }

private:
    // Sets a numbered row's expanded state from the remembered mask, once its sub-rows are in.
    void remember_expansion(std::size_t row) {
        // Section 18 tests bit 17 of the mask. The range check keeps the shift within 0..63, and a
        // row numbered outside 1..64 keeps the state it has.
        const int n = b.row(row).section;
        if (n >= 1 && n <= 64)
            b.row(row).expanded = ((settings.details_exp_mask >> (n - 1)) & 1) != 0;
    }

    // Adds one possible value, with the marker only on the current one. When the current code is
    // not among the values offered, every sub-row of the list shows a dash.
    void choice(const std::u16string& name, bool current) {
        b.add_subrow(name, current ? marker : dash);
    }

    void general_information() {
        b.add_section(u"General information");

        // Works on a copy, so the record is unchanged. "\Device\HarddiskVolume3" is shown as
        // "HarddiskVolume3"; a name without the prefix is shown whole.
        std::u16string id = v.dos_device;
        constexpr std::u16string_view device_prefix = u"\\Device\\";
        if (id.starts_with(device_prefix))
            id.erase(0, device_prefix.size());
        const std::size_t id_row = b.add_row(u"Volume ID", or_dash(id), section::volume_id);
        b.add_subrow(u"Volume path", or_dash(v.name));
        remember_expansion(id_row);

        // The serial number comes with the file system information; without it there is none.
        const std::size_t serial_row =
            b.add_row(u"Serial", v.has_info ? volume_serial_text(v.serial) : dash, section::serial);
        if (v.has_ntfs_data)
            b.add_subrow(u"NTFS serial", volume_serial_text64(v.ntfs_data.volume_serial));
        if (v.has_vds)
            b.add_subrow(u"Virtual Disk Service ID", guid_field_text(v.vds.id));
        remember_expansion(serial_row);

        b.add_row(u"Label", or_dash(v.label));
    }

    void mount_points() {
        b.add_section(u"Mount points");
        if (v.mount_points.empty()) {
            single_cell_row(u"This volume is not mounted");
            return;
        }
        for (const std::u16string& path : v.mount_points)
            single_cell_row(path);
    }

    void single_cell_row(const std::u16string& text) {
        b.add_row(text, u"");
        // The row starts with a label and a value cell, and cutting it to one leaves the text
        // alone. last() means the row just added, so no other row may be added in between.
        b.last().cells.resize(1);
    }

    void volume_details() {
        b.add_section(u"Volume details");
        const vds_view vds = vds_of(v);

        const std::size_t type_row =
            b.add_row(u"Type", vds_volume_type_name(vds.type), section::type);
        for (std::uint32_t code = 10; code <= 14; ++code)
            choice(vds_volume_type_name(code), vds.type == code);
        remember_expansion(type_row);

        const bool read_only = (v.fs_flags & fs_read_only_volume) != 0;
        const std::size_t access_row =
            b.add_row(u"Access", read_only ? u"Read-only" : u"Read-write", section::access);
        choice(u"Read-write", !read_only);
        choice(u"Read-only", read_only);
        remember_expansion(access_row);

        const std::size_t status_row =
            b.add_row(u"Status", vds_volume_status_name(vds.status), section::status);
        // The codes stand in display order, not numeric order. A status outside these four still
        // goes into the row's own value but leaves the sub-rows unmarked.
        for (std::uint32_t code : {1u, 4u, 3u, 5u})
            choice(vds_volume_status_name(code), vds.status == code);
        remember_expansion(status_row);

        const std::size_t health_row =
            b.add_row(u"Health", vds_health_name(vds.health, false), section::health);
        // Health 2 and 3 take the warning colour and anything above 3 the critical one; 0 and 1
        // get no badge.
        if (v.has_vds && vds.health > 3)
            b.row(health_row).badge = settings.crit_colour;
        else if (v.has_vds && (vds.health == 2 || vds.health == 3))
            b.row(health_row).badge = settings.warn_colour;
        // Code 9 is left out of the list, so a volume with health 9 has the critical badge but no
        // marked sub-row.
        for (std::uint32_t code = 1; code <= 11; ++code)
            if (code != 9)
                choice(vds_health_name(code, true), vds.health == code);
        remember_expansion(health_row);

        const std::size_t transition_row =
            b.add_row(u"Transition state", vds_transition_state_name(vds.transition_state),
                      section::transition_state);
        // State 0, which vds_of also gives a volume without service data, marks none of these.
        for (std::uint32_t code = 1; code <= 5; ++code)
            choice(vds_transition_state_name(code), vds.transition_state == code);
        remember_expansion(transition_row);

        physical_extents();
    }

    void physical_extents() {
        const std::size_t row =
            b.add_row(u"Physical extents", v.extents.empty() ? dash : count_text(v.extents.size()),
                      section::physical_extents);
        // Without extents the row shows a dash and gets no table heading. The mask 0xF makes the
        // heading's four cells bold, and the extents are numbered from 1.
        if (!v.extents.empty()) {
            table_row({u"Extent", u"Location", u"Size", u"Offset"}).bold = 0xF;
            for (std::size_t i = 0; i < v.extents.size(); ++i) {
                const extent_record& e = v.extents[i];
                table_row({u"Extent " + count_text(i + 1), extent_location(e), size_text(e.length),
                           e.offset == none64 ? dash : grouped_count(e.offset)});
            }
        }
        remember_expansion(row);
    }

    // Adds an empty sub-row and replaces its cells with a table line. The returned reference is
    // meant for immediate use, before another row is added.
    right_row& table_row(std::initializer_list<std::u16string> cells) {
        b.add_subrow(u"", u"");
        right_row& r = b.last();
        r.cells.assign(cells);
        r.columns = right_columns::extent_table;
        return r;
    }

    // "Drive %u, partition %u" of the partition the extent lies in, through the extent's
    // cross-reference; "?" when the drive or the partition is not known. Indices are checked
    // here, so that a damaged stack shows "?" rather than stopping the program.
    std::u16string extent_location(const extent_record& e) const {
        // The indices are checked in the order they depend on each other: vcx first, then dev, and
        // par last, because it counts within that drive's own partition list.
        if (e.vcx >= stack.vcxs.size())
            return u"?";
        const vcx& x = stack.vcxs[e.vcx];
        if (x.dev >= stack.devs.size() || x.par >= stack.devs[x.dev].partitions.size())
            return u"?";
        const drive_record* drive = stack.get_vcxs_dev(e.vcx);
        const partition_record* partition = stack.get_vcxs_par(e.vcx);
        // A drive without a number, or the unpartitioned space of a drive, has no number to
        // show.
        if (!drive || !partition || drive->device_number < 0 || partition->number < 0)
            return u"?";
        // Negative numbers were turned away above, so the casts keep the values: device number 0
        // and partition number 2 give "Drive 0, partition 2".
        return u"Drive " + count_text(static_cast<std::uint32_t>(drive->device_number)) +
               u", partition " + count_text(static_cast<std::uint32_t>(partition->number));
    }

    void file_system() {
        b.add_section(u"File system");

        std::u16string name;
        // The file system information is asked first, so a volume that has it shows its name even
        // if locked is set. The locked flag only separates the two cases without information.
        if (v.has_info)
            name = or_dash(v.fs_name);
        else if (v.locked)
            name = u"Locked (encrypted)"; // not readable, which is not the same as unformatted
        else
            name = u"Unformatted (or corrupted)";
        const std::size_t fs_row = b.add_row(u"File system", name, section::file_system);
        if (v.has_info && v.fs_name == u"NTFS" && v.has_ntfs_data)
            b.add_subrow(u"NTFS version", count_text(v.ntfs_data.major_version) + u"." +
                                              count_text(v.ntfs_data.minor_version));
        remember_expansion(fs_row);

        // Tests flag 0x8000, compression of the volume as a whole. Flag 0x10 in the feature list
        // says only that the file system can compress files.
        b.add_row(u"Compressed", !v.has_info                           ? dash
                                 : (v.fs_flags & fs_compressed_volume) ? u"Yes"
                                                                       : u"No");

        size_rows();
        used_rows();
        supported_features();
    }

    // Does not test for none64 as size_text does, so callers must pass a known count.
    void byte_subrows(std::uint64_t bytes) {
        b.add_subrow(u"In bytes", format_bytes(bytes_style_plain, bytes, false));
        b.add_subrow(u"In 1000-byte blocks", format_bytes(bytes_style_decimal, bytes, false));
    }

    void size_rows() {
        const std::size_t row = b.add_row(u"Size", size_text(v.length), section::size);
        if (v.length != none64)
            byte_subrows(v.length);
        remember_expansion(row);
    }

    // Used space: the size less the free space. An unknown size or free space, a size of 0
    // (no share to give) and a free space larger than the size (a wrong answer, which would
    // wrap round) all show "–".
    void used_rows() {
        const bool known = v.length != none64 && v.total_free != none64 && v.length != 0 &&
                           v.total_free <= v.length;
        if (!known) {
            remember_expansion(b.add_row(u"Used", dash, section::used));
            return;
        }
        const std::uint64_t used = v.length - v.total_free;
        char share[32];
        // The checks above rule out a zero length, so the division is defined, and they keep the
        // share between 0 and 100. A length of 1000 with 250 free gives 750 used and "75.0%".
        std::snprintf(share, sizeof share, "%2.1f%%",
                      static_cast<double>(used) * 100.0 / static_cast<double>(v.length));
        const std::size_t row =
            b.add_row(u"Used", size_text(used) + u"  or  " + ascii(share), section::used);
        byte_subrows(used);
        remember_expansion(row);
    }

    void supported_features() {
        std::u16string value;
        unsigned set = 0;
        // The summary names the first three features in table order and counts the rest. Flags
        // 0x4000D0 give "Compression, hard links, sparse files (and 1 more)", the fourth being
        // reparse points. Names after the first are lowered, as they stand inside the sentence.
        for (const feature& f : features) {
            if ((v.fs_flags & f.flag) == 0)
                continue;
            ++set;
            if (set == 1)
                value = f.name;
            else if (set <= 3)
                value += u", " + lower_ascii(f.name);
        }
        if (set > 3)
            value += u" (and " + count_text(set - 3) + u" more)";
        const std::size_t row =
            b.add_row(u"Supported features", set == 0 ? dash : value, section::supported_features);
        // Unlike the summary, this lists each feature of the table, with a dash for those not set.
        for (const feature& f : features)
            choice(f.name, (v.fs_flags & f.flag) != 0);
        remember_expansion(row);
    }

    const storage_stack& stack;
    const volume_record& v;
    const page_settings& settings;
    page_builder b;
    // A tick, or a multiplication sign when the message font is not Segoe.
    const char16_t* marker;
};

} // namespace

void build_volume_page(const storage_stack& stack, const volume_record& volume,
                       const page_settings& settings, detail_page& out) {
    // The writer only appends, so without this the rows of an earlier page would stay above the
    // new ones.
    out.rows.clear();
    volume_page_writer(stack, volume, settings, out).write();
}

} // namespace qv
