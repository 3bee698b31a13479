// What the window shows, as plain data: the left pane's rows and the right pane's detail page of
// the item picked there. The builders in this folder fill these from a storage stack; the window
// draws them and the command line prints them, so every text and highlight is made here, once,
// and tested without pixels.
//
// Both panes are flat lists of rows in the order they were added; a row's parent is the nearest
// row above it with a lower level (level 1: a header or section title; 2: an item or a row of a
// section; 3: an item or row under a level-2 row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct device_entry;
struct drive_record;
struct raid_drive_record;
struct controller_record;
struct volume_record;

// A colour as 0xAARRGGBB. Alpha 0 means opaque; an alpha above 0 blends the colour over what is
// below with that alpha.
using page_colour = std::uint32_t;
inline constexpr page_colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return (page_colour{r} << 16) | (page_colour{g} << 8) | b;
}

// --- the left pane ---------------------------------------------------------------------------

enum class left_columns : std::uint8_t { none, drives, member_drives, volumes };

struct left_row {
    int level = 1; // 1 header, 2 item, 3 member drive of an array
    std::vector<std::u16string> cells;
    left_columns columns = left_columns::none;
    std::uint32_t dim = 0; // bit i: cell i in the dim colour
    // What the row refers to in the shown stack; which are set decides the page shown and the
    // selection memory kind.
    const device_entry* entry = nullptr;
    const drive_record* drive = nullptr;
    const raid_drive_record* member = nullptr;
    const volume_record* volume = nullptr;
    bool placeholder = false; // "Scanning..." or "<None found>"
};

// The selection memory: finds the same item again after the panes are rebuilt.
// Kinds: 0 none; 1 a device entry with its own drive (key: the drive's device interface path);
// 2 a member drive of an array (key: its trimmed serial); 3 a member drive listed under
// "Additional drives" (key as 2); 4 a volume (key: the volume's name).
struct selection_memory {
    int kind = 0;
    std::u16string key;
};

struct left_pane {
    std::vector<left_row> rows;
    std::optional<std::size_t> match; // the row the selection memory names
};

// --- the right pane --------------------------------------------------------------------------

// Drawing flags a row may give its cells instead of their column's (own_flags): the columns'
// base flags are single line, vertically centred, no prefix, end ellipsis, left-aligned.
inline constexpr std::uint32_t cell_right = 1;    // right-aligned
inline constexpr std::uint32_t cell_centre = 2;   // centred
inline constexpr std::uint32_t cell_ellipsis = 4; // an end ellipsis where the text is cut

enum class right_columns : std::uint8_t {
    none,
    label_value,
    smart_table,
    volume_table,
    member_table,
    mbr_partition_table,
    gpt_partition_table,
    partition_table_copy,
    feature_table,
    nested_label_value,
    extent_table,
};

struct right_row {
    int level = 1; // 1 section title, 2 row of a section, 3 sub-row
    std::vector<std::u16string> cells;
    right_columns columns = right_columns::none;
    int section = 0;          // level 2: 1..64 remembers its expanded state in the mask; 0 none
    bool expanded = true;     // level 2 rows with children
    bool clickable = false;   // level 2: the second cell is a link
    std::optional<page_colour> badge;      // level 2: a box behind the second cell
    std::optional<page_colour> row_colour; // level 3: fills the whole row
    std::uint32_t bold = 0;   // level 3: bit i draws cell i bold
    std::uint32_t dim = 0;    // level 3: bit i draws cell i dim
    std::uint32_t own_flags_mask = 0, own_flags = 0; // level 3: cells drawn with own flags
    int alt_cell = 0;                      // level 3: index of the cell that cycles, 0 none
    std::vector<std::u16string> alternatives; // its texts in cycling order
    std::size_t alt_shown = 0;                // the one shown
};

// What the right pane shows with no rows.
inline constexpr const char16_t* empty_page_text = u"Pick an item on the left";

struct detail_page {
    std::vector<right_row> rows;
};

// The right pane's builder operations. Each returns the index of the new row, so that further
// cells, masks and colours can be set on it before the next row is added.
class page_builder {
public:
    explicit page_builder(detail_page& page) : page(page) {}

    std::size_t add_section(std::u16string title) {
        right_row r;
        r.level = 1;
        r.cells.push_back(std::move(title));
        return push(std::move(r));
    }
    std::size_t add_row(std::u16string label, std::u16string value, int section = 0) {
        right_row r;
        r.level = 2;
        r.cells = {std::move(label), std::move(value)};
        r.columns = right_columns::label_value;
        r.section = section;
        return push(std::move(r));
    }
    std::size_t add_subrow(std::u16string label, std::u16string value) {
        right_row r;
        r.level = 3;
        r.cells = {std::move(label), std::move(value)};
        r.columns = right_columns::nested_label_value;
        return push(std::move(r));
    }
    // A row with section number n (1..64) takes its expanded state from bit n-1 of the
    // remembered mask; called once its sub-rows are added.
    void apply_remembered_expansion(std::size_t index, std::uint64_t exp_mask) {
        right_row& r = page.rows[index];
        if (r.section >= 1 && r.section <= 64)
            r.expanded = ((exp_mask >> (r.section - 1)) & 1u) != 0;
    }
    right_row& row(std::size_t index) { return page.rows[index]; }
    right_row& last() { return page.rows.back(); }

private:
    std::size_t push(right_row r) {
        page.rows.push_back(std::move(r));
        return page.rows.size() - 1;
    }
    detail_page& page;
};

// The settings and desktop facts the builders read.
struct page_settings {
    std::uint32_t temperature_unit = 1; // 1 to 8
    std::uint32_t temperature_warn = 42; // degrees Celsius
    std::uint32_t temperature_crit = 50;
    std::uint64_t details_exp_mask = 0; // bit n-1: section n expanded
    page_colour warn_colour = rgb(255, 227, 95);
    page_colour crit_colour = rgb(255, 165, 178);
    // The desktop's message font face begins with "Segoe" (choice markers).
    bool message_font_is_segoe = false;
};

} // namespace qv
