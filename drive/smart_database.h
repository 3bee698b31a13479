// The built-in SMART attribute database: an ordered, read-only list of interpretation tables,
// each valid for a class of drive and, optionally, for vendors and models matching wildcard
// patterns. For every attribute the whole list is walked and each applying table with an entry
// for the id overrides what earlier tables said (later wins). The result is the attribute's
// name, the table it came from and its value as text with a unit.
//
// Texts handed to the matching functions are normalised: UTF-16, trimmed, lower case (see
// normalize_smart_text). The tables' patterns are ASCII and match without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drive/smart_summary.h"

namespace qv {

// Class masks of a table and the drive classes they are tested against.
inline constexpr std::uint32_t smart_class_all = 0xFFFFFFFFu;
inline constexpr std::uint32_t smart_class_hdd = 1;
inline constexpr std::uint32_t smart_class_ssd = 2;

// How a value text is made from the raw value (kind) and what it counts (unit):
//  kind 0 empty | 1 "%012llX", "-" for 0 | 2 current | 3 current * 100 / 255
//  4..8 the low 8/16/24/32/40 bits | 9 bits 32-47 " / " bits 0-31
//  10 bits 16-31 " / " bits 0-15 | 11 bits 8-15 "." bits 0-7 as "%llu.%02llu" (hex when either
//  is above 100, unit dropped) | 12 "Yes" for 1, "No" for 0, empty otherwise
//  unit 0 none | 1 "%" | 2 " °C" | 3 " ms" | 4 " min" | 5 " GB" (GiB units)
//  6 " MB" (32 MiB units, shown x32) | 7 " MB" (MiB units) | 8 " bytes" (sectors, shown x512)
//  9 "" (sectors, shown as a count)
inline constexpr int smart_kind_count = 13;
inline constexpr int smart_unit_count = 10;

// One entry of a table. A null name makes a partial entry that changes kind and unit only and
// keeps the name an earlier table gave; an empty name marks an undocumented attribute.
struct smart_db_entry {
    std::uint8_t id = 0;
    const char* name = nullptr;
    std::int32_t kind = 0;
    std::int32_t unit = 0;
};

// Spellings that keep the tables readable.
inline constexpr const char* name_kept = nullptr;
inline constexpr const char* undocumented = "";

struct smart_db_table {
    const char* name; // shown as the attribute's "Interpretation table"
    std::uint32_t class_mask;
    // Alternatives matched against "vendor|model"; empty: every vendor and model.
    std::span<const char* const> patterns;
    // Alternatives matched against the firmware text; empty: every firmware.
    std::span<const char* const> firmware_patterns;
    std::span<const smart_db_entry> entries; // at most one entry per id
};

// The built-in tables in precedence order (55 of them).
std::span<const smart_db_table> smart_database();

// Kind 0, unit 0, no name: what an attribute no table describes refers to.
const smart_db_entry& smart_default_entry();

// Case-insensitive wildcard match: "?" matches one character, a run of "*" any run (none
// included); an empty pattern matches only an empty subject. Every code unit is lowered with
// the C library's wide mapping. The narrow form decodes UTF-8 (bytes that are not UTF-8 stand
// for themselves). Linear in the product of the lengths at worst; never recursive.
bool match_wildcard(std::u16string_view subject, std::u16string_view pattern);
bool match_wildcard(std::u16string_view subject, std::string_view pattern);
bool match_wildcard(std::string_view subject, std::string_view pattern);

// UTF-8 -> UTF-16, leading and trailing white space removed, lower case. For a vendor
// (`is_vendor`), only the text after the first " / " remains when it holds one.
std::u16string normalize_smart_text(std::string_view utf8, bool is_vendor = false);

// 2 (solid-state) when the flag is set, the vendor is "kingston", "ocz", "sandisk" or
// "corsair", or the model contains "ssd" or begins with "mzv"; otherwise 1 (hard disk).
// Vendor and model are normalised.
std::uint32_t smart_drive_class(std::u16string_view vendor, std::u16string_view model,
                                bool solid_state);

// Bit i set: table i of smart_database() applies to a drive of that class, normalised vendor,
// model and firmware. The vendor is cut once more after a " / " it still holds; the subject
// of the patterns is vendor + "|" + model.
std::uint64_t select_smart_tables(std::uint32_t drive_class, std::u16string_view vendor,
                                  std::u16string_view model, std::u16string_view firmware);

// The entry of table `table` (an index into smart_database()) for an id, or null.
const smart_db_entry* smart_table_entry(std::size_t table, std::uint8_t id);

// Fills group, database_entry, name, text and bytes_per_unit of `attr`, whose entry and raw
// value are filled in, from the tables of the mask (see select_smart_tables).
void interpret_smart_entry(smart_attribute& attr, std::uint64_t table_mask);
// The same for one attribute with the drive's class and normalised texts.
void interpret_smart_entry(smart_attribute& attr, std::uint32_t drive_class,
                           std::u16string_view vendor, std::u16string_view model,
                           std::u16string_view firmware);

// The value text of a raw value for a kind and a unit, with thousands separators for size
// units and the unit suffix; `bytes_per_unit` gets the unit's size (0 for non-size units).
// A kind outside 0..12 or a unit outside 0..9 is an assertion failure.
std::u16string smart_value_text(std::int32_t kind, std::int32_t unit, std::uint64_t raw,
                                std::uint8_t current, std::uint64_t& bytes_per_unit);

// The unit suffixes, "" to " bytes", indexed by unit code (UTF-8).
std::span<const char* const> smart_unit_suffixes();

// Every table name, and every name of every full entry (empty ones included), in table
// order; for sizing columns.
const std::vector<std::string_view>& smart_table_names();
const std::vector<std::string_view>& smart_entry_names();

} // namespace qv
