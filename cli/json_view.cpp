/*
 * Turns a storage stack into one JSON document: the interpreted drives, arrays, controllers and
 * volumes, then the raw dump of the same stack. interpreted_json() walks the records in stack
 * order and calls one builder per record, which returns a finished object built from that record
 * and lookups in the stack. The sections refer to each other by index, so the order in which
 * records are emitted is part of the format and has to match the indexes the builders compute. A
 * value that is unknown or does not apply is mostly written as null with its key kept, so that a
 * reader finds the same keys in each record of a kind. Health, temperature levels and NVMe
 * warnings come from the same functions and settings the pages use.
 */
#include "cli/json_view.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <vector>

#include "cli/stack_json.h"
#include "drive/ata_identify.h"
#include "drive/names.h"
#include "drive/smart_database.h"
#include "drive/smart_summary.h"
#include "drive/temperature.h"
#include "drive/vendor_recognition.h"
#include "pages/drive_page.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- values ----------------------------------------------------------------------------------

// JSON wants standard UTF-8; a text with an unpaired surrogate keeps the program's own form.
std::string w(const std::u16string& s) {
    std::string out;
    return to_interchange_utf8(s, out) ? out : to_utf8(s);
}

// A text without surrounding white space; null when nothing is left.
ordered_json text_or_null(const std::string& utf8) {
    const std::u16string t = trim(from_utf8(utf8));
    if (!t.empty())
        return w(t);
    // Bytes that are not UTF-8 (a serial number as a bridge returned it) stay as they are; the
    // dump shows them with replacement characters.
    const std::size_t first = utf8.find_first_not_of(" \t\r\n");
    // Nothing was left after decoding and trimming, which has two causes to tell apart. An input
    // of only white space ends here as null; one with other bytes goes on and is returned trimmed
    // but not decoded.
    if (first == std::string::npos)
        return nullptr;
    // A first non-blank byte exists here, so the search from the end finds one too. For two
    // blanks, "AB" and one blank, the first is at 2 and the last at 3, which gives a length of 2.
    return utf8.substr(first, utf8.find_last_not_of(" \t\r\n") - first + 1);
}
ordered_json text_or_null(const std::u16string& wide) {
    const std::u16string t = trim(wide);
    if (t.empty())
        return nullptr;
    return w(t);
}

// `none` is the value that stands for "unknown" in the record. A default-built ordered_json is
// null, and both arms are spelled as ordered_json because the conditional needs one common type; a
// bare number would not combine with it as intended.
ordered_json u64_or_null(std::uint64_t v, std::uint64_t none = none64) {
    return v == none ? ordered_json() : ordered_json(v);
}
ordered_json u32_or_null(std::uint32_t v, std::uint32_t none = none32) {
    return v == none ? ordered_json() : ordered_json(v);
}

// {"code": N, "name": "..."}, with a null name for a code that has none.
ordered_json coded(std::uint64_t code, ordered_json name) {
    // An empty name, "?" and an en dash (the three bytes E2 80 93) are placeholders for people,
    // not names, so they become null. The code itself is still written, so a reader can tell an
    // unnamed code from a missing one.
    if (name.is_string() && (name.get<std::string>().empty() || name.get<std::string>() == "?" ||
                             name.get<std::string>() == "\xE2\x80\x93"))
        name = nullptr;
    return ordered_json{{"code", code}, {"name", std::move(name)}};
}

// A 128-bit little-endian counter times a small unit, as 32-bit limbs, least significant first.
using big = std::array<std::uint32_t, 6>;

// Reads the 16 bytes into the four low limbs and multiplies in place. A 128-bit number times a
// 32-bit unit needs at most 160 bits, so the two extra limbs take the carry and the product cannot
// overflow the array.
big big_of(const std::uint8_t* le16, std::uint32_t unit) {
    big b{};
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint32_t>(le16[4 * i]) |
               (static_cast<std::uint32_t>(le16[4 * i + 1]) << 8) |
               (static_cast<std::uint32_t>(le16[4 * i + 2]) << 16) |
               (static_cast<std::uint32_t>(le16[4 * i + 3]) << 24);
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : b) {
        // The sum fits in 64 bits even in the worst case: (2^32 - 1) * (2^32 - 1) + (2^32 - 1) is
        // (2^32 - 1) * 2^32. The low half stays in this limb and the high half is carried to the
        // next.
        const std::uint64_t v = std::uint64_t{limb} * unit + carry;
        limb = static_cast<std::uint32_t>(v);
        carry = v >> 32;
    }
    return b;
}

// Long division by 10^9: each pass divides the whole number in place and yields its lowest nine
// digits, which go in front of those already found. For 1234567890123 the first pass gives
// "567890123" and leaves 1234, the second gives "000001234", and the leading zeros are cut at the
// end. `b` is taken by value because the division uses it up.
std::string decimal(big b) {
    std::string digits;
    const auto zero = [&] {
        return std::all_of(b.begin(), b.end(), [](auto l) { return l == 0; });
    };
    // The test comes after the body so that zero still produces one chunk, "000000000", from which
    // the result "0" is made.
    do {
        std::uint64_t rem = 0;
        for (std::size_t i = b.size(); i-- > 0;) {
            // `rem` is below 10^9, so `cur` is below 10^9 * 2^32 and the quotient fits a 32-bit
            // limb; the cast below drops nothing. The limbs have to be taken from the most
            // significant down, as in division by hand.
            const std::uint64_t cur = (rem << 32) | b[i];
            b[i] = static_cast<std::uint32_t>(cur / 1000000000u);
            rem = cur % 1000000000u;
        }
        char chunk[16];
        // The padding to nine digits matters for each chunk but the highest: 1000000005 is the
        // chunks 1 and 5, which without it would join to "15".
        std::snprintf(chunk, sizeof chunk, "%09" PRIu64, rem);
        digits.insert(0, chunk);
    } while (!zero());
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// A counter that can exceed 2^53: `key` holds the number when it fits in 64 bits (else null),
// `key`_s its exact decimal digits always, so that a reader with double-precision numbers
// loses nothing.
void put_counter(ordered_json& j, const std::string& key, const std::uint8_t* le16,
                 std::uint32_t unit = 1) {
    const big b = big_of(le16, unit);
    // The test is made on the product, not on the count read. A count of 2^50 with a unit of
    // 512000 fits in 64 bits itself, but its product does not, so the number is null and only the
    // digits carry it.
    const bool fits = std::all_of(b.begin() + 2, b.end(), [](auto l) { return l == 0; });
    j[key] = fits ? ordered_json((std::uint64_t{b[1]} << 32) | b[0]) : ordered_json();
    j[key + "_s"] = decimal(b);
}

// The top byte is widened to unsigned before the shift, because a byte promoted to int and shifted
// by 24 could reach the sign bit. The other three stay well below it.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// "2026-03-02T09:30:00.000+01:00"; null for a stack without a scan time. The bias is minutes
// to add to local time for UTC, so the offset is its negation.
ordered_json iso_time(const system_time& t, std::int32_t bias) {
    // The limits also keep the text at its expected width for the fixed buffer below. Second 60 is
    // let through for a leap second, and a bias of more than a day either way makes the whole time
    // null.
    if (t.year == 0 || t.month == 0 || t.month > 12 || t.day == 0 || t.day > 31 || t.hour > 23 ||
        t.minute > 59 || t.second > 60 || t.milliseconds > 999 || bias < -24 * 60 || bias > 24 * 60)
        return nullptr;
    // A bias of -60 gives the offset +01:00, and one of 210 gives -03:30. The sign is printed on
    // its own and the hours and minutes are taken from the absolute value, since division and
    // remainder of a negative offset would each bring a minus sign.
    const int offset = -bias;
    const int a = offset < 0 ? -offset : offset;
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%c%02d:%02d",
                  unsigned{t.year}, unsigned{t.month}, unsigned{t.day}, unsigned{t.hour},
                  unsigned{t.minute}, unsigned{t.second}, unsigned{t.milliseconds},
                  offset < 0 ? '-' : '+', a / 60, a % 60);
    return text;
}

// The raw dump is built with the library's default (sorted) object type; its keys stay sorted.
ordered_json to_ordered(const json& j) {
    // ordered_json keeps keys in the order they are inserted, and the sorted source is walked in
    // key order, so the copy comes out sorted as well. Nested objects and arrays are converted by
    // recursion, one call level per level of nesting.
    if (j.is_object()) {
        ordered_json o = ordered_json::object();
        for (auto it = j.begin(); it != j.end(); ++it)
            o[it.key()] = to_ordered(it.value());
        return o;
    }
    if (j.is_array()) {
        ordered_json a = ordered_json::array();
        for (const auto& e : j)
            a.push_back(to_ordered(e));
        return a;
    }
    if (j.is_string())
        return j.get<std::string>();
    // Has to come before the signed test, because the library's is_number_integer() is true for
    // unsigned numbers too. Read as signed, a value above 2^63 - 1 would turn negative.
    if (j.is_number_unsigned())
        return j.get<std::uint64_t>();
    if (j.is_number_integer())
        return j.get<std::int64_t>();
    if (j.is_number_float())
        return j.get<double>();
    if (j.is_boolean())
        return j.get<bool>();
    // A null of the source ends here, as does any kind of value not handled above.
    return nullptr;
}

// ---- names of codes --------------------------------------------------------------------------

struct code_text {
    // A row of the lookup tables below. The tables are searched from the front, so if a code were
    // listed twice the first row would win.
    std::uint32_t code;
    const char* text;
};

// The table's length is deduced from the array, so rows can be added without a count to maintain.
// An unlisted code gives null, which coded() passes on as a null name beside the code.
template <std::size_t N> ordered_json name_of(const code_text (&table)[N], std::uint32_t code) {
    for (const code_text& e : table)
        if (e.code == code)
            return e.text;
    return nullptr;
}

// The storage stack's bus codes.
constexpr code_text bus_names[] = {
    {0, "Unknown"},
    {1, "SCSI"},
    {2, "ATAPI"},
    {3, "ATA"},
    {4, "IEEE 1394"},
    {5, "SSA"},
    {6, "Fibre Channel"},
    {7, "USB"},
    {8, "RAID"},
    {9, "iSCSI"},
    {10, "SAS"},
    {11, "SATA"},
    {12, "SD"},
    {13, "MMC"},
    {14, "Virtual"},
    {15, "File-backed virtual"},
    {16, "Storage Spaces"},
    {17, "NVMe"},
    {18, "SCM"},
    {19, "UFS"},
};

// drive_kind() codes; the left pane's short texts but for NVMe, spelled as people spell it.
constexpr code_text kind_names[] = {
    {1, "HDD"}, {2, "SSD"}, {3, "NVMe"}, {4, "SD card"}, {5, "RAM"}, {6, "RAID"}, {7, "MSS"},
};

// Style 0 has no row here because drive_json() writes a null style for it before looking up a
// name.
constexpr code_text partition_styles[] = {{1, "MBR"}, {2, "GPT"}, {3, "Raw"}};

constexpr code_text raid_interfaces[] = {{1, "CSMI"}, {2, "CISS"}};

// MBR types the page names only by number, which Linux and firmware use.
constexpr code_text more_mbr_types[] = {
    {0x82, "Linux swap"},     {0x83, "Linux"},
    {0x85, "Linux extended"}, {0x8E, "Linux LVM"},
    {0xA5, "FreeBSD"},        {0xEE, "GPT protective"},
    {0xEF, "EFI System"},     {0xFD, "Linux RAID autodetect"},
};

// A row that ties a partition type GUID, as text, to the name written beside it.
struct guid_name {
    const char* guid;
    const char* name;
};

// Each GUID has to be spelled exactly as guid_lower() returns it, since partition_json() compares
// the whole strings. A type without a row is still written with its GUID and a null name.
constexpr guid_name gpt_types[] = {
    {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "EFI System"},
    {"21686148-6449-6e6f-744e-656564454649", "BIOS boot"},
    {"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "Basic data"},
    {"e3c9e316-0b5c-4db8-817d-f92df00215ae", "Microsoft reserved"},
    {"de94bba4-06d1-4d40-a16a-bfd50179d6ac", "Windows recovery"},
    {"5808c8aa-7e8f-42e0-85d2-e1e90434cfb3", "LDM metadata"},
    {"af9b60a0-1431-4f62-bc68-3311714a69ad", "LDM data"},
    {"e75caf8f-f680-4cee-afa3-b001e56efc2d", "Storage Spaces"},
    {"0fc63daf-8483-4772-8e79-3d69d8477de4", "Linux filesystem"},
    {"4f68bce3-e8cd-4db1-96e7-fbcaf984b709", "Linux root (x86-64)"},
    {"933ac7e1-2eb4-4f13-b844-0e14e2aef915", "Linux home"},
    {"bc13c2ff-59e6-4262-a352-b275fd6f7172", "Linux extended boot"},
    {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", "Linux swap"},
    {"a19d880f-05fc-4d3b-a006-743f0f84911e", "Linux RAID"},
    {"e6d6d379-f507-44c2-a23c-238f2a3df928", "Linux LVM"},
    {"ca7d7ccb-63ed-4c53-861c-1742536059cc", "Linux LUKS"},
};

std::string guid_lower(const guid& g) {
    std::uint8_t b[16];
    g.bytes(b);
    return guid_text(b, true);
}

// ---- drives ----------------------------------------------------------------------------------

const char* level_name(temperature_level l) {
    switch (l) {
    case temperature_level::warning:
        return "warning";
    case temperature_level::critical:
        return "critical";
    default:
        return "normal";
    }
}

// The drive's own critical flag wins over the thresholds, and it sets the level even when there is
// no reading. Without flag and reading the level is null, not "normal". The two thresholds are
// written along so that a reader can see what the level was measured against.
ordered_json temperature_json(std::optional<int> celsius, bool critical_flag,
                              const page_settings& s) {
    ordered_json t;
    t["current"] = celsius ? ordered_json(*celsius) : ordered_json();
    if (critical_flag)
        t["level"] = "critical";
    else if (celsius)
        t["level"] = level_name(rate_temperature(*celsius, s.temperature_warn, s.temperature_crit));
    else
        t["level"] = nullptr;
    t["warning_threshold_celsius"] = s.temperature_warn;
    t["critical_threshold_celsius"] = s.temperature_crit;
    return t;
}

// A null name and an empty one are different cases with different texts, and the null test has to
// come first because the second test reads the first character.
const char* attribute_name(const smart_attribute& a) {
    return !a.name ? "[ Unknown ]" : !*a.name ? "[ Undocumented ]" : a.name;
}

// One entry per attribute, in the order of `list`. The threshold and the interpretation table are
// null where the attribute has none.
ordered_json attributes_json(const std::vector<smart_attribute>& list) {
    ordered_json table = ordered_json::array();
    for (const smart_attribute& a : list) {
        ordered_json e;
        e["id"] = a.id();
        e["name"] = attribute_name(a);
        e["value"] = a.current();
        e["worst"] = a.worst();
        e["thresh"] = a.threshold() ? ordered_json(*a.threshold()) : ordered_json();
        e["flags"] = {{"value", a.flags()}, {"prefailure", a.pre_fail}};
        // As the SMART table shows it: the interpreted value, else the raw value in hexadecimal.
        e["raw"] = {{"value", a.raw},
                    {"string", w(a.text.empty() ? raw_value_text(a.raw) : a.text)}};
        e["failing"] = a.failing();
        e["interpretation_table"] = a.group ? ordered_json(a.group->name) : ordered_json();
        table.push_back(std::move(e));
    }
    return {{"table", std::move(table)}};
}

// Power-on hours from attribute 9 when the database reads it as a plain count (hours) or in
// minutes; none for other readings (several values in one raw field) or without the attribute.
ordered_json power_on_hours(const std::vector<smart_attribute>& list) {
    const smart_attribute* a = find_attribute(list, 9);
    // Only an attribute with a database entry of kind 4 to 8 is used; these are the plain counts,
    // from one to five bytes wide. The range also keeps the shift below within 64 bits.
    if (!a || !a->database_entry || a->database_entry->kind < 4 || a->database_entry->kind > 8)
        return nullptr;
    const int unit = a->database_entry->unit;
    // Unit 0 is taken as hours and unit 4 as minutes; with any other unit the value is not
    // reported as hours.
    if (unit != 0 && unit != 4)
        return nullptr;
    // Kind 4 is 8 bits, kind 5 is 16 and kind 8 is 40. The mask drops the bytes above the count,
    // which may hold something else: with kind 5 a raw 0x000100001234 is read as 0x1234, or 4660.
    // Minutes are rounded down, so 150 of them are 2 hours.
    const int bits = 8 * (a->database_entry->kind - 3);
    const std::uint64_t v = a->raw & ((std::uint64_t{1} << bits) - 1);
    return unit == 4 ? v / 60 : v;
}

// Why a drive is not healthy, in words: the failing SMART status or prediction and every
// pre-fail attribute below its threshold.
void add_smart_reasons(ordered_json& reasons, std::optional<std::uint32_t> smart,
                       const std::vector<smart_attribute>& list) {
    // An absent SMART verdict adds no reason, but the attributes are checked all the same. Reading
    // the threshold in the text below relies on failing() being true only for an attribute that
    // has one.
    if (smart && *smart == health_failing)
        reasons.push_back("SMART status: the drive reports that it is failing");
    for (const smart_attribute& a : list)
        if (a.failing())
            reasons.push_back("SMART attribute " + std::to_string(a.id()) + " " +
                              attribute_name(a) + ": value " + std::to_string(a.current()) +
                              " is below its threshold " + std::to_string(*a.threshold()));
}

// The NVMe critical warnings as the drive page lists them under "Health".
std::vector<std::string> nvme_warning_texts(const storage_stack& stack, const device_entry& e,
                                            const page_settings& s) {
    // Builds the drive's whole page and picks the texts out of its rows, so the wording cannot
    // drift from the page. This ties the function to the page's layout: if the "Health" heading,
    // the "Warning" label or the row levels change there, the list silently becomes empty.
    detail_page page;
    build_device_entry_page(stack, e, s, page);
    std::vector<std::string> out;
    // Tracks whether the current row lies under "Health". Each level 2 heading sets it anew, and a
    // row above level 2 ends the section, so "Warning" rows under other headings are not taken.
    bool in_health = false;
    for (const right_row& r : page.rows) {
        if (r.level == 2)
            in_health = !r.cells.empty() && r.cells[0] == u"Health";
        else if (r.level == 3 && in_health && r.cells.size() > 1 && r.cells[0] == u"Warning")
            out.push_back(w(r.cells[1]));
        else if (r.level < 2)
            in_health = false;
    }
    return out;
}

// Reads the log by byte offset: single bytes at the start, then ten 16-byte little-endian counters
// from offset 32 to 191, then two 32-bit values. Each counter goes through put_counter() and so
// appears twice, as a number or null and as digits under the key with "_s".
ordered_json nvme_log_json(const block512& log, const std::vector<std::string>& warnings) {
    const std::uint8_t* p = log.data();
    ordered_json n;
    n["critical_warning"] = p[0];
    n["warnings"] = warnings;
    const auto celsius = nvme_celsius(log);
    n["temperature"] = celsius ? ordered_json(*celsius) : ordered_json();
    n["available_spare"] = p[3];
    n["available_spare_threshold"] = p[4];
    n["percentage_used"] = p[5];
    put_counter(n, "data_units_read", p + 32);
    put_counter(n, "data_units_written", p + 48);
    // One data unit is 1000 blocks of 512 bytes, as the page counts them.
    put_counter(n, "data_read_bytes", p + 32, 512000);
    // The factor is 1000 * 512, so two data units are written as 1024000 bytes.
    put_counter(n, "data_written_bytes", p + 48, 512000);
    put_counter(n, "host_reads", p + 64);
    put_counter(n, "host_writes", p + 80);
    put_counter(n, "controller_busy_time", p + 96);
    put_counter(n, "power_cycles", p + 112);
    put_counter(n, "power_on_hours", p + 128);
    put_counter(n, "unsafe_shutdowns", p + 144);
    put_counter(n, "media_errors", p + 160);
    put_counter(n, "num_err_log_entries", p + 176);
    n["warning_temp_time"] = le32(p + 192);
    n["critical_comp_time"] = le32(p + 196);
    return n;
}

// Whether the 16 bytes at `p` hold a count that fits in 64 bits, and its value.
std::optional<std::uint64_t> counter64(const std::uint8_t* p) {
    // Any set byte in the upper half means 2^64 or more, and the result is empty rather than cut
    // short.
    for (int i = 8; i < 16; ++i)
        if (p[i])
            return std::nullopt;
    std::uint64_t v = 0;
    // Goes from the highest byte down, since the lowest is stored first: E8 03 followed by zeros
    // gives 0x03E8, which is 1000.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// `passed` stays null unless the code is one of the three known verdicts, so undetermined health
// is not mistaken for a failure or a pass.
ordered_json smart_status(std::uint32_t health) {
    ordered_json passed;
    if (health == health_ok)
        passed = true;
    else if (health == health_not_ok || health == health_failing)
        passed = false;
    return {{"passed", std::move(passed)}};
}

// The name is looked up only for codes between health_ok and health_failing, which relies on the
// named verdicts being consecutive numbers in that range. `reasons` is taken by value and moved
// into the result.
ordered_json health_json(std::uint32_t code, ordered_json reasons) {
    return {{"code", code},
            // A code the drive made up (a failure prediction of 2) has no name either.
            {"name", code >= health_ok && code <= health_failing ? ordered_json(health_name(code))
                                                                 : ordered_json()},
            {"reasons", std::move(reasons)}};
}

// Matches by address, so `d` has to be the element inside the stack and not a copy of it. The
// result is null when no entry refers to the drive.
const device_entry* entry_of(const storage_stack& s, const drive_record& d) {
    for (const device_entry& e : s.items)
        if (e.dev == &d)
            return &e;
    return nullptr;
}

// The index is the pointer's distance from the start of the vector, so `v` has to point into this
// stack's `vols`. It is the same index as in the top-level "volumes" array, which is written in
// the order of that vector.
std::optional<std::size_t> volume_index(const storage_stack& s, const volume_record* v) {
    if (!v)
        return std::nullopt;
    return static_cast<std::size_t>(v - s.vols.data());
}

ordered_json partition_json(const storage_stack& s, const drive_record& d,
                            const partition_record& p) {
    // A number of -1 marks unpartitioned space. Such an entry keeps its offset and size, while its
    // number, type, name, GUID and boot flag are null.
    ordered_json j;
    const bool space = p.number == -1;
    j["number"] = space ? ordered_json() : ordered_json(p.number);
    j["unpartitioned_space"] = space;
    j["offset_bytes"] = u64_or_null(p.offset);
    j["size_bytes"] = u64_or_null(p.length);
    if (space) {
        j["type"] = nullptr;
    } else if (d.partition_style == 2) {
        const std::string g = guid_lower(p.gpt_type);
        ordered_json name;
        for (const guid_name& t : gpt_types)
            if (g == t.guid)
                name = t.name;
        j["type"] = {{"guid", g}, {"name", std::move(name)}};
    } else {
        // The name from the local table is only the fallback: the page's own name replaces it
        // unless that is just the number, recognized by its "0x" prefix. With neither the name is
        // null and the code stands alone.
        ordered_json name = name_of(more_mbr_types, p.mbr_type);
        const std::u16string known = mbr_type_name(p.mbr_type);
        if (!known.starts_with(u"0x"))
            name = w(known);
        j["type"] = {{"code", p.mbr_type}, {"name", std::move(name)}};
    }
    j["name"] = d.partition_style == 2 && !space ? text_or_null(p.gpt_name) : ordered_json();
    j["guid"] =
        d.partition_style == 2 && !space ? ordered_json(guid_lower(p.gpt_id)) : ordered_json();
    j["boot"] = d.partition_style == 1 && !space ? ordered_json(p.boot) : ordered_json();

    // The volumes that lie in it; the first one's file system, label, free space and mounts.
    ordered_json vols = ordered_json::array();
    // The file system, label, free space and mount points below describe this volume only, the one
    // of the first extent that has a volume. The others are reached through their indexes in
    // "volumes".
    const volume_record* first = nullptr;
    for (const partition_extent& e : p.extents)
        if (const auto i = volume_index(s, s.get_vcxs_vol(e.vcx))) {
            // Several extents of one partition can belong to the same volume, and its index is
            // listed once.
            if (std::find(vols.begin(), vols.end(), ordered_json(*i)) == vols.end())
                vols.push_back(*i);
            if (!first)
                first = &s.vols[*i];
        }
    j["volumes"] = std::move(vols);
    // The file system and label are used only when the volume's information was read. The free
    // space needs no such test, because its unknown value is turned into null on its own.
    const bool info = first && first->has_info;
    j["file_system"] = info ? text_or_null(first->fs_name) : ordered_json();
    j["label"] = info ? text_or_null(first->label) : ordered_json();
    j["free_bytes"] = first ? u64_or_null(first->total_free) : ordered_json();
    ordered_json mounts = ordered_json::array();
    if (first)
        for (const auto& m : first->mount_points)
            mounts.push_back(w(m));
    j["mount_points"] = std::move(mounts);
    return j;
}

ordered_json drive_json(const storage_stack& s, const drive_record& d, const page_settings& st) {
    const vendor_model vm = drive_vendor_model(d);
    const bool identify = d.identify_sources != 0;
    // Stays empty without SMART data, and the steps below rely on that: they then find no failing
    // attribute, no temperature and no power-on attribute. It has to be filled before the health,
    // temperature and hours are worked out.
    std::vector<smart_attribute> list;
    if (d.smart_sources)
        build_smart_summary(vm.vendor, vm.model, d.revision, is_ssd(d), d.smart, list);

    ordered_json j;
    j["device_number"] = d.device_number < 0 ? ordered_json() : ordered_json(d.device_number);
    j["name"] = text_or_null(d.device_path);
    j["device"] = text_or_null(d.dos_device);
    j["vendor"] = text_or_null(vm.vendor);
    j["model_name"] = text_or_null(vm.model);
    // The identify data is preferred for the serial number (20 characters at byte 20) and the
    // firmware version (8 characters at byte 46). When it is absent or blank, the text the system
    // reported is used.
    ordered_json serial =
        identify ? text_or_null(get_ata_string(d.identify, 20, 20)) : ordered_json();
    j["serial_number"] = serial.is_null() ? text_or_null(d.serial) : serial;
    ordered_json firmware =
        identify ? text_or_null(get_ata_string(d.identify, 46, 8)) : ordered_json();
    j["firmware_version"] = firmware.is_null() ? text_or_null(d.revision) : firmware;
    const int kind = drive_kind(d);
    j["kind"] = coded(static_cast<std::uint64_t>(kind),
                      name_of(kind_names, static_cast<std::uint32_t>(kind)));
    j["bus"] = coded(d.bus_type, name_of(bus_names, d.bus_type));
    j["user_capacity"] = {{"bytes", u64_or_null(d.disk_size)}};
    j["logical_block_size"] = u32_or_null(d.bytes_per_sector);
    j["removable_media"] = d.removable_media;
    j["opened"] = d.opened;
    j["open_error"] = d.opened ? ordered_json() : ordered_json(d.open_error);

    const std::uint32_t health = drive_health(d);
    ordered_json reasons = ordered_json::array();
    const device_entry* e = entry_of(s, d);
    std::vector<std::string> warnings;
    if (d.has_nvme_smart) {
        // The warnings come from the drive's page, which is built from its entry, so a drive
        // without one gets no warning texts. The health code does not depend on them.
        if (e)
            warnings = nvme_warning_texts(s, *e, st);
        for (const auto& t : warnings)
            reasons.push_back("NVMe critical warning: " + t);
    } else {
        add_smart_reasons(reasons, smart_health(d), list);
        // The system's failure prediction counts as a reason only when no SMART data was read.
        if (!d.smart_sources && d.predict_status == health_failing)
            reasons.push_back("The drive predicts its failure");
    }
    j["smart_status"] = smart_status(health);
    j["health"] = health_json(health, std::move(reasons));

    const std::optional<int> celsius =
        d.has_nvme_smart ? nvme_celsius(d.nvme_smart) : smart_temperature(list);
    // Bit 1 of the log's first byte is the drive's own temperature warning. It makes the level
    // critical even when the reading is below both thresholds of the settings.
    j["temperature"] =
        temperature_json(celsius, d.has_nvme_smart && (d.nvme_smart[0] & 0x02) != 0, st);
    ordered_json hours;
    if (d.has_nvme_smart) {
        // A count beyond 64 bits leaves the hours null; its exact digits are still in the log
        // object below.
        if (auto h = counter64(d.nvme_smart.data() + 128))
            hours = *h;
    } else {
        hours = power_on_hours(list);
    }
    j["power_on_time"] = {{"hours", std::move(hours)}};
    j["ata_smart_attributes"] = d.smart_sources ? attributes_json(list) : ordered_json();
    j["nvme_smart_health_information_log"] =
        d.has_nvme_smart ? nvme_log_json(d.nvme_smart, warnings) : ordered_json();

    ordered_json array;
    // `n` counts arrays across all controllers and is not reset for the next one, so it equals the
    // position in the top-level "arrays" list. If the first controller has two arrays, the second
    // array of the next one is number 3. The loops here and in interpreted_json() have to keep the
    // same order.
    if (e && e->array && e->ctrl)
        for (std::size_t c = 0, n = 0; c < s.ctrls.size(); ++c)
            for (const raid_volume_record& a : s.ctrls[c].volumes) {
                if (&a == e->array)
                    array = n;
                ++n;
            }
    j["array"] = std::move(array);

    ordered_json parts = ordered_json::array();
    for (const partition_record& p : d.partitions)
        parts.push_back(partition_json(s, d, p));
    j["partition_table"] = {
        {"style", d.partition_style == 0
                      ? ordered_json()
                      : coded(d.partition_style, name_of(partition_styles, d.partition_style))},
        {"partitions", std::move(parts)}};
    return j;
}

// ---- controllers and arrays ------------------------------------------------------------------

constexpr std::uint32_t member_ok = 1, array_ok = 1, array_rebuilding = 6;

// Describes a physical drive behind a controller, using the same helpers as drive_json() so that
// both kinds of drive have the same keys where they share a value.
ordered_json member_json(const raid_drive_record& m, const page_settings& st) {
    const vendor_model vm = raid_drive_vendor_model(m);
    std::vector<smart_attribute> list;
    // The solid-state test reads the identify data, so it is asked only when that was read;
    // without it the drive is looked up as not solid state.
    if (m.has_smart)
        build_smart_summary(vm.vendor, vm.model, m.firmware,
                            m.has_identify && is_solid_state(m.identify), m.smart, list);
    ordered_json j;
    j["number"] = m.number < 0 ? ordered_json() : ordered_json(m.number);
    j["vendor"] = text_or_null(vm.vendor);
    j["model_name"] = text_or_null(vm.model);
    ordered_json serial =
        m.has_identify ? text_or_null(get_ata_string(m.identify, 20, 20)) : ordered_json();
    j["serial_number"] = serial.is_null() ? text_or_null(m.serial) : serial;
    j["firmware_version"] = text_or_null(m.firmware);
    j["address"] = text_or_null(m.address);
    // Zero and none64 both mean that the capacity is not known.
    j["user_capacity"] = {{"bytes", m.capacity == 0 || m.capacity == none64
                                        ? ordered_json()
                                        : ordered_json(m.capacity)}};
    j["status"] = coded(m.status, w(raid_drive_status_name(m.status)));
    // Without a SMART verdict the health is undetermined, and "passed" is then null. The
    // controller's status may add a reason below but does not change this code.
    const std::uint32_t health = smart_health(m).value_or(health_undetermined);
    ordered_json reasons = ordered_json::array();
    add_smart_reasons(reasons, smart_health(m), list);
    if (m.status != 0 && m.status != member_ok)
        reasons.push_back("Status reported by the controller: " +
                          w(raid_drive_status_name(m.status)));
    j["smart_status"] = smart_status(health);
    j["health"] = health_json(health, std::move(reasons));
    j["temperature"] = temperature_json(member_temperature(m), false, st);
    j["power_on_time"] = {{"hours", power_on_hours(list)}};
    j["ata_smart_attributes"] = m.has_smart ? attributes_json(list) : ordered_json();
    return j;
}

const device_entry* entry_of(const storage_stack& s, const raid_volume_record& a) {
    for (const device_entry& e : s.items)
        if (e.array == &a)
            return &e;
    return nullptr;
}

ordered_json array_json(const storage_stack& s, std::size_t ci, const raid_volume_record& a) {
    const controller_record& c = s.ctrls[ci];
    const device_entry* e = entry_of(s, a);
    // The members in the order the array lists them; the page's list when the array is shown.
    std::vector<const raid_drive_record*> members;
    // The entry's list is used only if the entry belongs to this controller, because the indexes
    // computed below are relative to this controller's drives.
    if (e && e->ctrl == &c) {
        members.assign(e->raid_phy.begin(), e->raid_phy.end());
    } else {
        for (std::uint32_t n : a.drives) {
            const raid_drive_record* found = nullptr;
            // A negative number is ruled out before the cast, since -1 would become the largest
            // 32-bit value and could match. A number without a drive leaves a null pointer in the
            // list, so the member keeps its place and is reported as missing.
            for (const raid_drive_record& r : c.drives)
                if (r.number >= 0 && static_cast<std::uint32_t>(r.number) == n)
                    found = &r;
            members.push_back(found);
        }
    }
    ordered_json j;
    j["controller"] = ci;
    j["number"] = a.number;
    j["label"] = text_or_null(a.label);
    const std::u16string level = raid_level_name(a.level);
    // The "?" has to be caught before the prefix is added, because coded() recognizes only a bare
    // "?" and would let "RAID ?" through as a name.
    j["level"] = coded(a.level, level == u"?" ? ordered_json() : ordered_json("RAID " + w(level)));
    j["status"] = coded(a.status, w(raid_volume_status_name(a.status)));
    // The progress is written only while the array is rebuilding; in any other state it is null.
    j["progress_percent"] =
        a.status == array_rebuilding ? ordered_json(a.progress) : ordered_json();
    j["capacity_bytes"] =
        a.capacity == 0 || a.capacity == none64 ? ordered_json() : ordered_json(a.capacity);
    j["stripe_size_bytes"] = a.stripe_size == 0 || a.stripe_size == none32
                                 ? ordered_json()
                                 : ordered_json(a.stripe_size);
    j["device_number"] = e && e->dev && e->dev->device_number >= 0
                             ? ordered_json(e->dev->device_number)
                             : ordered_json();

    ordered_json list = ordered_json::array();
    ordered_json reasons = ordered_json::array();
    if (a.status != array_ok)
        reasons.push_back("Array status: " + w(raid_volume_status_name(a.status)));
    for (const raid_drive_record* m : members) {
        if (!m) {
            // The missing member keeps its place in the list, with the same keys as the others and
            // null values.
            list.push_back({{"drive", nullptr}, {"serial_number", nullptr}, {"status", nullptr}});
            reasons.push_back("A member drive is missing");
            continue;
        }
        // `m` has to point into this controller's `drives`. The index is the drive's position in
        // that controller's "drives" list, not the number the controller gave it.
        const std::size_t index = static_cast<std::size_t>(m - c.drives.data());
        ordered_json serial = text_or_null(m->serial);
        list.push_back({{"drive", index},
                        {"serial_number", serial},
                        {"status", coded(m->status, w(raid_drive_status_name(m->status)))}});
        const bool failing = smart_health(*m).value_or(health_undetermined) == health_failing;
        // A status of 0 alone is not held against the member. If SMART reports a failure, that
        // text is given in place of the controller's status. The member is named by its serial
        // number, or by its index when it has none.
        if ((m->status != 0 && m->status != member_ok) || failing)
            reasons.push_back(
                "Member drive " +
                (serial.is_null() ? std::to_string(index) : serial.get<std::string>()) + ": " +
                (failing ? std::string("SMART status failing")
                         : w(raid_drive_status_name(m->status))));
    }
    j["members"] = std::move(list);
    j["spares"] = a.spares;
    // Sound when the controller says so and no member is in trouble.
    const std::uint32_t health = a.status == 0 && reasons.empty() ? health_undetermined
                                 : reasons.empty()                ? health_ok
                                                                  : health_not_ok;
    j["health"] = health_json(health, std::move(reasons));
    return j;
}

// The drives are written in the order of the record, without leaving any out, because the members
// of array_json() refer to them by position.
ordered_json controller_json(const controller_record& c, const page_settings& st) {
    ordered_json j;
    j["description"] = text_or_null(c.description);
    j["vendor"] = text_or_null(c.vendor);
    j["product"] = text_or_null(c.product);
    j["firmware_version"] = text_or_null(c.firmware);
    j["interface"] = coded(c.raid_interface, name_of(raid_interfaces, c.raid_interface));
    ordered_json drives = ordered_json::array();
    for (const raid_drive_record& m : c.drives)
        drives.push_back(member_json(m, st));
    j["drives"] = std::move(drives);
    return j;
}

// ---- volumes ---------------------------------------------------------------------------------

ordered_json software_array_json(const vds_volume_info& v) {
    return {{"type", coded(v.type, w(vds_volume_type_name(v.type)))},
            {"status", coded(v.status, w(vds_volume_status_name(v.status)))},
            {"health", coded(v.health, w(vds_health_name(v.health, false)))},
            {"transition_state",
             coded(v.transition_state, w(vds_transition_state_name(v.transition_state)))},
            {"size_bytes", u64_or_null(v.size)}};
}

// The file system, label and serial are null unless the volume's information was read. The sizes
// are written regardless, each null only when it is unknown itself.
ordered_json volume_json(const storage_stack& s, const volume_record& v) {
    ordered_json j;
    j["name"] = text_or_null(v.name);
    j["device"] = text_or_null(v.dos_device);
    j["information_read"] = v.has_info;
    j["locked"] = v.locked;
    j["file_system"] = v.has_info ? text_or_null(v.fs_name) : ordered_json();
    j["label"] = v.has_info ? text_or_null(v.label) : ordered_json();
    j["serial"] = v.has_info ? ordered_json(w(volume_serial_text(v.serial))) : ordered_json();
    j["size_bytes"] = u64_or_null(v.length);
    j["free_bytes"] = u64_or_null(v.total_free);
    j["free_for_user_bytes"] = u64_or_null(v.free_for_user);
    j["total_for_user_bytes"] = u64_or_null(v.total_for_user);
    ordered_json mounts = ordered_json::array();
    for (const auto& m : v.mount_points)
        mounts.push_back(w(m));
    j["mount_points"] = std::move(mounts);
    j["ram_disk"] = v.is_ram_disk;
    ordered_json extents = ordered_json::array();
    for (const extent_record& e : v.extents) {
        // An extent may lie in no partition, or in an entry for unpartitioned space with a
        // negative number; the partition number is null in both cases.
        const partition_record* p = s.get_vcxs_par(e.vcx);
        extents.push_back(
            {{"device_number", u32_or_null(e.disk)},
             {"offset_bytes", u64_or_null(e.offset)},
             {"length_bytes", u64_or_null(e.length)},
             {"partition_number", p && p->number >= 0 ? ordered_json(p->number) : ordered_json()},
             {"health", e.plex_health == 0
                            ? ordered_json()
                            : coded(e.plex_health, w(vds_health_name(e.plex_health, false)))}});
    }
    j["extents"] = std::move(extents);
    // The software array data is read only when the stack has it for this volume; otherwise the
    // key is null.
    j["software_array"] = v.has_vds ? software_array_json(v.vds) : ordered_json();
    return j;
}

} // namespace

// The keys appear in the output in the order they are assigned here. The links between drives,
// partitions, volumes and arrays have to be in place in the stack before the call, since the
// builders only look them up.
ordered_json interpreted_json(const storage_stack& stack, const page_settings& settings,
                              const std::string& source) {
    ordered_json j;
    // Braces around plain numbers make a JSON array, while braces whose elements are all pairs
    // starting with a string make an object. This is why the version is a list and the block after
    // it has keys.
    j["json_format_version"] = {json_format_major, json_format_minor};
    j["quarvelle"] = {
        {"version", {QV_VERSION_MAJOR, QV_VERSION_MINOR, QV_VERSION_BUILD, QV_VERSION_REVISION}}};
    j["source"] = source;
    j["computer_name"] = text_or_null(stack.computer_name);
    j["scan_time"] = iso_time(stack.scan_time, stack.tz_bias);

    ordered_json drives = ordered_json::array();
    for (const drive_record& d : stack.devs)
        drives.push_back(drive_json(stack, d, settings));
    j["drives"] = std::move(drives);

    ordered_json arrays = ordered_json::array();
    // Controller by controller, then array by array: the "array" index of each drive counts in
    // this same order.
    for (std::size_t c = 0; c < stack.ctrls.size(); ++c)
        for (const raid_volume_record& a : stack.ctrls[c].volumes)
            arrays.push_back(array_json(stack, c, a));
    j["arrays"] = std::move(arrays);

    ordered_json ctrls = ordered_json::array();
    for (const controller_record& c : stack.ctrls)
        ctrls.push_back(controller_json(c, settings));
    j["controllers"] = std::move(ctrls);

    ordered_json vols = ordered_json::array();
    for (const volume_record& v : stack.vols)
        vols.push_back(volume_json(stack, v));
    j["volumes"] = std::move(vols);

    // The raw dump comes from stack_to_json() and not from the objects above, so it does not
    // depend on how they interpret the stack. It is converted because the two JSON types differ in
    // how they store objects.
    j["raw"] = to_ordered(stack_to_json(stack));
    return j;
}

} // namespace qv
