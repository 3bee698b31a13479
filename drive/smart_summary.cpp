// SMART page plausibility, health codes, the interpretation of one attribute and the summary
// list. Page layouts are described in smart_summary.h.
#include "drive/smart_summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "drive/smart_database.h"
#include "logging/logger.h"
#include "platform/assert.h"

namespace qv {

namespace {

// The suffixes of the unit codes; the expression text of the unit assertion names this table.
const char* const sa_unit_str[] = {"",    "%",   " °C", " ms",    " min",
                                   " GB", " MB", " MB", " bytes", ""};
// Wide twin of the table above, kept in the same order because one unit code must give the same
// suffix in both. It is separate because append_ascii cannot widen the UTF-8 degree sign.
const char16_t* const sa_unit_wstr[] = {u"",    u"%",   u" °C", u" ms",    u" min",
                                        u" GB", u" MB", u" MB", u" bytes", u""};
// The range check in smart_value_text measures only the narrow table, so these two checks are what
// make the same index valid for the wide one.
static_assert(std::size(sa_unit_str) == smart_unit_count);
static_assert(std::size(sa_unit_wstr) == smart_unit_count);

constexpr std::uint64_t mask48 = 0xFFFFFFFFFFFFull;

// The check's lines go two steps deeper than the caller's indent, at level 2.
#define QV_LOG_CHECK(...)                                                                          \
    do {                                                                                           \
        if (log)                                                                                   \
            log_indented(log, 2, 2, __VA_ARGS__);                                                  \
    } while (false)

// Widens byte by byte, which is right for ASCII only; a multi-byte UTF-8 character would come out
// as several wrong code units.
void append_ascii(std::u16string& out, const char* text) {
    for (; *text; ++text)
        out += static_cast<char16_t>(static_cast<unsigned char>(*text));
}

// The raw value is six little-endian bytes at offsets 5 to 10 of the entry, read from the top
// down. Bytes 10 27 00 00 00 00 (hex) give 0x2710, or 10000.
std::uint64_t raw_of(const std::uint8_t* e) {
    std::uint64_t v = 0;
    for (int i = 10; i >= 5; --i)
        v = (v << 8) | e[i];
    return v;
}

} // namespace

const char* health_name(std::uint32_t code) {
    switch (code) {
    case health_undetermined:
        return "\xE2\x80\x93";
    case health_ok:
        return "OK";
    case health_not_ok:
        return "Not OK";
    case health_failing:
        return "Failing";
    default:
        return "?";
    }
}

std::optional<std::uint32_t> smart_health(const drive_record& d) {
    // No SMART source gives nullopt, which lets drive_health fall through to its next source; a
    // stored code, even an undetermined one, ends the search there.
    if (d.smart_sources == 0)
        return std::nullopt;
    return d.smart.health;
}

std::optional<std::uint32_t> smart_health(const raid_drive_record& d) {
    if (!d.has_smart)
        return std::nullopt;
    return d.smart.health;
}

std::uint32_t drive_health(const drive_record& d) {
    // NVMe data takes precedence over the other sources. Bit 1 of the critical warning byte, the
    // temperature warning, is ignored: 0x02 still gives OK, while 0x06 gives not OK.
    if (d.has_nvme_smart)
        return (d.nvme_smart[0] & ~0x02u) != 0 ? health_not_ok : health_ok;
    if (auto h = smart_health(d))
        return *h;
    return d.predict_status; // 0 not determined, 1 no failure predicted, 3 failure predicted
}

std::u16string raw_value_text(std::uint64_t raw) {
    char buf[24];
    // Twelve digits is a minimum width, so a value above 48 bits prints longer, up to 16 digits,
    // which still fits the buffer.
    std::snprintf(buf, sizeof buf, "%012" PRIX64, raw);
    std::u16string out;
    append_ascii(out, buf);
    return out;
}

// Tells a real attribute page from other data by its ids alone. The tests run in order and the
// first failure decides, so at most one reason is logged; log may be null.
bool looks_like_attribute_set(const block512& page, indenting_logger* log) {
    bool seen[256] = {};
    unsigned ids = 0;
    for (std::size_t k = 0; k < smart_entry_count; ++k) {
        const std::uint8_t id = page[smart_entry_offset(k)];
        // Id 0 marks an unused slot, so several of them do not count as duplicates.
        if (id == 0)
            continue;
        if (seen[id]) {
            QV_LOG_CHECK("Attribute %u is duplicated\n", id);
            return false;
        }
        seen[id] = true;
        ++ids;
    }
    if (ids < 8) {
        QV_LOG_CHECK("Too few attributes - %u\n", ids);
        return false;
    }
    for (unsigned id : {5u, 9u, 12u}) {
        if (!seen[id]) {
            QV_LOG_CHECK("Entry %u is not present\n", id);
            return false;
        }
    }
    if (seen[255]) {
        QV_LOG_CHECK("Entry 255 is present\n");
        return false;
    }
    // Ids 99 to 101 are exempt and one other id in the range is tolerated. A page with 22 and 100
    // passes this test; one with 22 and 23 fails.
    unsigned in_range = 0;
    for (unsigned id = 17; id <= 159; ++id)
        if (seen[id] && (id < 99 || id > 101))
            ++in_range;
    if (in_range >= 2) {
        QV_LOG_CHECK("%u entries from 17-159 range are present\n", in_range);
        return false;
    }
    return true;
}

#undef QV_LOG_CHECK

std::span<const char* const> smart_unit_suffixes() {
    return sa_unit_str;
}

// The kind selects which part of the raw value is shown and how, the unit selects scale and
// suffix. The caller also gets the size in bytes of one raw count, or 0 when the unit is not a
// data size.
std::u16string smart_value_text(std::int32_t kind, std::int32_t unit, std::uint64_t raw,
                                std::uint8_t current, std::uint64_t& bytes_per_unit) {
    QV_ASSERT_AT(unit >= 0 && static_cast<std::size_t>(unit) <
                                  (sizeof(sa_unit_str) / sizeof(0 [sa_unit_str])),
                 "units < (sizeof(sa_unit_str)/sizeof(0[sa_unit_str]))", "interpret_smart_entry");
    if (kind < 0 || kind >= smart_kind_count)
        QV_ASSERT_AT(false, "false", "interpret_smart_entry");

    std::uint64_t v = raw & mask48;
    // Kinds 4 to 8 keep the low one to five bytes, dropping whatever sits above. Raw 0x001C0025 is
    // 37 for kind 4 and 1835045 for kind 6.
    switch (kind) {
    case 4:
        v &= 0xFF;
        break;
    case 5:
        v &= 0xFFFF;
        break;
    case 6:
        v &= 0xFFFFFF;
        break;
    case 7:
        v &= 0xFFFFFFFF;
        break;
    case 8:
        v &= 0xFFFFFFFFFF;
        break;
    default:
        break;
    }
    // Only the displayed number is scaled; bytes_per_unit below still refers to one unscaled
    // count. For unit 6 a raw 10 shows as 320 MB, and 10 times 2^25 bytes is the same amount. A
    // 48-bit value times 512 cannot overflow.
    if (unit == 6)
        v *= 32;
    else if (unit == 8)
        v *= 512;
    switch (unit) {
    case 5:
        bytes_per_unit = std::uint64_t{1} << 30;
        break;
    case 6:
        bytes_per_unit = std::uint64_t{1} << 25;
        break;
    case 7:
        bytes_per_unit = std::uint64_t{1} << 20;
        break;
    case 8:
    case 9:
        bytes_per_unit = 512;
        break;
    default:
        bytes_per_unit = 0;
        break;
    }

    char buf[64];
    // Starts empty so that a kind which prints nothing, such as 0, or 12 with a value other than 0
    // or 1, yields empty text.
    buf[0] = '\0';
    bool with_unit = true;
    switch (kind) {
    case 0:
        break;
    case 1:
        if (v == 0)
            std::snprintf(buf, sizeof buf, "-");
        else
            std::snprintf(buf, sizeof buf, "%012" PRIX64, v);
        break;
    case 2:
        std::snprintf(buf, sizeof buf, "%u", unsigned{current});
        break;
    case 3:
        // Scales 0..255 to a percentage, rounding down: 128 gives 50 and 255 gives 100.
        std::snprintf(buf, sizeof buf, "%u", unsigned{current} * 100u / 255u);
        break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        std::snprintf(buf, sizeof buf, "%" PRIu64, v);
        break;
    case 9:
        // Two counters packed in one value, upper 16 bits first: 0x000300000007 shows as "3 / 7".
        std::snprintf(buf, sizeof buf, "%" PRIu64 " / %" PRIu64, (v >> 32) & 0xFFFF,
                      v & 0xFFFFFFFF);
        break;
    case 10:
        std::snprintf(buf, sizeof buf, "%" PRIu64 " / %" PRIu64, (v >> 16) & 0xFFFF, v & 0xFFFF);
        break;
    case 11: {
        // Two bytes shown as whole part and hundredths: 0x0105 gives "1.05". If either exceeds 100
        // the value does not fit this layout, so the full hex is shown without a unit.
        const std::uint64_t a = (v >> 8) & 0xFF, b = v & 0xFF;
        if (a > 100 || b > 100) {
            std::snprintf(buf, sizeof buf, "%012" PRIX64, v);
            with_unit = false;
        } else {
            std::snprintf(buf, sizeof buf, "%" PRIu64 ".%02" PRIu64, a, b);
        }
        break;
    }
    case 12:
        if (v == 1)
            std::snprintf(buf, sizeof buf, "Yes");
        else if (v == 0)
            std::snprintf(buf, sizeof buf, "No");
        break;
    }

    std::u16string text;
    const std::size_t length = std::char_traits<char>::length(buf);
    if (length == 0)
        return text; // nothing to show: no unit either
    text.reserve(length + length / 3 + 8);
    if (bytes_per_unit != 0 && length > 3) {
        // Size of the leading group, 1 to 3 characters. Seven digits give 1, so 1234567 becomes
        // 1,234,567.
        const std::size_t first = (length - 1) % 3 + 1;
        for (std::size_t i = 0; i < length; ++i) {
            if (i >= first && (i - first) % 3 == 0)
                text += u',';
            text += static_cast<char16_t>(static_cast<unsigned char>(buf[i]));
        }
    } else {
        append_ascii(text, buf);
    }
    if (with_unit)
        text += sa_unit_wstr[unit];
    return text;
}

// Needs the entry bytes and attr.raw filled in beforehand. Tables are visited from the lowest set
// bit up, and each later match replaces group, entry, kind and unit.
void interpret_smart_entry(smart_attribute& attr, std::uint64_t table_mask) {
    const auto tables = smart_database();
    const std::uint8_t id = attr.id();
    const smart_db_table* group = nullptr;
    const smart_db_entry* entry = nullptr;
    const char* name = nullptr;
    std::int32_t kind = 0, unit = 0;
    for (std::uint64_t bits = table_mask; bits != 0; bits &= bits - 1) {
        const auto t = static_cast<std::size_t>(__builtin_ctzll(bits));
        // Bits come in ascending order, so once one is past the end the rest are too.
        if (t >= tables.size())
            break;
        const smart_db_entry* e = smart_table_entry(t, id);
        if (!e)
            continue;
        group = &tables[t];
        entry = e;
        // A later entry without a name overrides the format but keeps the name found earlier.
        if (e->name)
            name = e->name;
        kind = e->kind;
        unit = e->unit;
    }
    attr.group = group;
    // Without a match the entry pointer is still set, while kind and unit stay 0 and the text is
    // therefore empty.
    attr.database_entry = entry ? entry : &smart_default_entry();
    attr.name = name;
    attr.text = smart_value_text(kind, unit, attr.raw, attr.current(), attr.bytes_per_unit);
}

// Selects the tables anew on each call; for a whole page, select once and use the mask overload,
// as build_smart_summary does.
void interpret_smart_entry(smart_attribute& attr, std::uint32_t drive_class,
                           std::u16string_view vendor, std::u16string_view model,
                           std::u16string_view firmware) {
    interpret_smart_entry(attr, select_smart_tables(drive_class, vendor, model, firmware));
}

void build_smart_summary(std::string_view vendor, std::string_view model, std::string_view firmware,
                         bool solid_state, const smart_record& smart,
                         std::vector<smart_attribute>& out) {
    out.clear();
    const std::u16string v = normalize_smart_text(vendor, true);
    const std::u16string m = normalize_smart_text(model);
    const std::u16string f = normalize_smart_text(firmware);
    // The class feeds the table selection, and both work on the normalized strings, so this order
    // matters.
    const std::uint32_t drive_class = smart_drive_class(v, m, solid_state);
    const std::uint64_t tables = select_smart_tables(drive_class, v, m, f);

    // First threshold entry per id, as its position + 1.
    std::uint8_t threshold_at[256] = {};
    // Walking backwards lets the lowest position overwrite later duplicates. The added 1 keeps 0
    // free to mean that the id has no threshold.
    for (std::size_t k = smart_entry_count; k-- > 0;)
        threshold_at[smart.thresholds[smart_entry_offset(k)]] = static_cast<std::uint8_t>(k + 1);

    out.reserve(smart_entry_count);
    for (std::size_t k = 0; k < smart_entry_count; ++k) {
        const std::uint8_t* e = smart.attributes.data() + smart_entry_offset(k);
        if (e[0] == 0)
            continue;
        smart_attribute a;
        // The bytes are copied, so the list does not depend on the lifetime of the SMART record.
        std::copy(e, e + smart_entry_size, a.entry.begin());
        if (const std::uint8_t at = threshold_at[e[0]]) {
            const std::uint8_t* t = smart.thresholds.data() + smart_entry_offset(at - 1u);
            a.threshold_entry.emplace();
            std::copy(t, t + smart_entry_size, a.threshold_entry->begin());
            a.threshold_status = e[3] >= t[1] ? 1 : 0;
        }
        a.raw = raw_of(e);
        a.pre_fail = (e[1] & 1) != 0;
        interpret_smart_entry(a, tables);
        out.push_back(std::move(a));
    }
    // Stable, so entries sharing an id stay in page order and find_attribute returns the earliest.
    std::stable_sort(
        out.begin(), out.end(),
        [](const smart_attribute& x, const smart_attribute& y) { return x.id() < y.id(); });
}

// The result points into the list and is invalidated when the vector reallocates or is rebuilt;
// null means the id is absent.
const smart_attribute* find_attribute(const std::vector<smart_attribute>& list, std::uint32_t id) {
    for (const smart_attribute& a : list)
        if (a.id() == id)
            return &a;
    return nullptr;
}

} // namespace qv
