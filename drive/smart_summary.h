// SMART pages as the program believes them: the plausibility test for a 512-byte attribute (or
// threshold) page, the health codes and their names, and the summary, the list of interpreted
// attributes that the dump, the details pane and the temperature rules work from. The summary
// is rebuilt from a SMART record whenever it is needed and is never stored.
//
// Attribute page (512 bytes, little-endian):
//   0     2   revision
//   2+12k 12  attribute entry k, k = 0..29
//   511   1   checksum: the 8-bit sum of all 512 bytes is zero
// Attribute entry (12 bytes):
//   0 id (0 = empty entry) | 1..2 flags, bit 0 pre-failure | 3 current (normalised) value
//   4 worst value | 5..10 raw value, 48 bits little-endian | 11 reserved
// Threshold page: the same framing; entry k holds the id at byte 0 and the threshold at
// byte 1, bytes 2..11 reserved. Bytes 362..510 of either page are never read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage_stack.h"

namespace qv {

class indenting_logger;
struct smart_db_table;
struct smart_db_entry;

inline constexpr std::size_t smart_entry_count = 30;
inline constexpr std::size_t smart_entry_size = 12;
// Offset of entry k in an attribute or threshold page.
constexpr std::size_t smart_entry_offset(std::size_t k) {
    return 2 + smart_entry_size * k;
}

using smart_entry_bytes = std::array<std::uint8_t, smart_entry_size>;

// Health codes shared by the SMART status, the failure prediction and a drive's overall health.
enum smart_health_code : std::uint32_t {
    health_undetermined = 0, // "–"
    health_ok = 1,           // "OK"
    health_not_ok = 2,       // "Not OK": the device reports a problem (NVMe critical warnings)
    health_failing = 3,      // "Failing": a threshold is exceeded or failure is predicted
};

// "–" (U+2013, UTF-8), "OK", "Not OK", "Failing"; "?" for any other code.
const char* health_name(std::uint32_t code);

// The SMART health of a drive: the record's health when the drive holds accepted SMART data
// (`smart_sources` non-zero; `has_smart` behind a controller), otherwise none, whatever the
// pages hold.
std::optional<std::uint32_t> smart_health(const drive_record& d);
std::optional<std::uint32_t> smart_health(const raid_drive_record& d);

// The health a person is shown for a drive: with an NVMe health log, "Not OK" when any
// critical-warning bit other than bit 1 (temperature) is set, else "OK"; otherwise the SMART
// health; otherwise the failure-prediction status (0, 1 or 3 read as the same health codes).
std::uint32_t drive_health(const drive_record& d);

// One interpreted attribute: a record of the summary list. The entries are copies of the
// page bytes, so the list does not refer into the SMART record it was built from.
struct smart_attribute {
    smart_entry_bytes entry{};                        // the attribute page entry
    std::optional<smart_entry_bytes> threshold_entry; // first threshold entry with the same id
    const smart_db_table* group = nullptr;            // table that supplied the entry, or none
    const smart_db_entry* database_entry = nullptr;   // matched entry, or the default entry
    const char* name = nullptr;         // none: "[ Unknown ]"; empty: "[ Undocumented ]"
    std::uint64_t raw = 0;              // the 48-bit raw value, unmasked
    std::u16string text;                // interpreted value with its unit suffix; may be empty
    std::uint64_t bytes_per_unit = 0;   // size of one raw unit for size units, else 0
    bool pre_fail = false;              // flags bit 0
    std::int32_t threshold_status = -1; // -1 no threshold entry; 0 current < threshold;
                                        // 1 current >= threshold

    std::uint8_t id() const { return entry[0]; }
    std::uint16_t flags() const { return static_cast<std::uint16_t>(entry[1] | (entry[2] << 8)); }
    std::uint8_t current() const { return entry[3]; }
    std::uint8_t worst() const { return entry[4]; }
    // Byte 1 of the threshold entry, or none.
    std::optional<std::uint8_t> threshold() const {
        if (!threshold_entry)
            return std::nullopt;
        return (*threshold_entry)[1];
    }
    // Pre-fail and below its threshold.
    bool failing() const { return pre_fail && threshold_status == 0; }
};

// The raw value as 12 upper-case hexadecimal digits ("%012llX").
std::u16string raw_value_text(std::uint64_t raw);

// Whether the ids of the page's 30 entries look like a real attribute set: no id twice, at
// least 8 distinct ids, ids 5, 9 and 12 present, no id 255, fewer than 2 ids in 17..98 and
// 102..159. Looks at id bytes only, so it serves threshold pages too. The first failing test
// is logged at level 2, two steps deeper than the log's indent (the log may be null).
bool looks_like_attribute_set(const block512& page, indenting_logger* log);

// The summary of a SMART record, sorted by attribute id (the order of equal ids is not
// fixed). `vendor` and `model` are vendor recognition's texts (UTF-8), `firmware` the text
// matched against firmware patterns (may be empty). Never fails: an attribute no database
// entry describes gets no name, no group, the default entry and an empty text.
void build_smart_summary(std::string_view vendor, std::string_view model, std::string_view firmware,
                         bool solid_state, const smart_record& smart,
                         std::vector<smart_attribute>& out);

// The first record with that id, or null.
const smart_attribute* find_attribute(const std::vector<smart_attribute>& list, std::uint32_t id);

} // namespace qv
