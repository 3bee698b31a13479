// The health blocks of the drive pages: the SMART attribute table, the NVMe health log rows and
// warnings, the controller's health attributes and the ATA rows of a drive's IDENTIFY block;
// with the small helpers every drive page block uses.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "drive/ata_identify.h"
#include "drive/names.h"
#include "drive/smart_database.h"
#include "drive/temperature.h"
#include "pages/drive_page_blocks.h"
#include "platform/wstring_wtf.h"

namespace qv {

// ---- helpers --------------------------------------------------------------------------------

std::uint32_t page_context::unit() const {
    // A stored setting outside the known range falls back to code 1, Celsius, so temperature()
    // hands on only codes within the range.
    const std::uint32_t u = settings.temperature_unit;
    return u >= temperature_unit_first && u <= temperature_unit_last ? u : 1;
}

std::u16string page_context::temperature(int celsius) const {
    return temperature_text(unit(), celsius);
}

std::optional<page_colour> page_context::colour_by_temperature(int celsius) const {
    if (celsius == 0)
        return std::nullopt;
    switch (rate_temperature(celsius, settings.temperature_warn, settings.temperature_crit)) {
    case temperature_level::critical:
        return settings.crit_colour;
    case temperature_level::warning:
        return settings.warn_colour;
    case temperature_level::normal:
        break;
    }
    return std::nullopt;
}

// Appends the cells as a sub-row with its own column layout. It returns the index, so that a
// caller can fetch the row again to set colours, dimming or alternatives.
std::size_t add_table_row(page_builder& b, std::vector<std::u16string> cells, right_columns columns,
                          bool bold_all) {
    std::size_t index = b.add_subrow({}, {});
    right_row& r = b.row(index);
    r.cells = std::move(cells);
    r.columns = columns;
    // Bit i stands for cell i, so nine cells give (1 << 9) - 1 = 0x1FF. From 32 cells on the shift
    // would be undefined, hence the full mask. The count is taken from r.cells because the
    // parameter has been moved from.
    if (bold_all)
        r.bold = r.cells.size() >= 32 ? 0xFFFFFFFFu : (1u << r.cells.size()) - 1;
    return index;
}

std::u16string u16_printf(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    // vsnprintf stops at the end of the buffer, so a text longer than 255 bytes is cut there.
    // Convert strings of open length with from_utf8 instead.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return from_utf8(buf);
}

std::u16string or_dash(std::u16string text) {
    return text.empty() ? std::u16string(dash) : text;
}

// Shows no two-decimal form and does not test for an unknown count, unlike the function of the
// same name in volume_page.cpp.
std::u16string size_text(std::uint64_t bytes) {
    return format_bytes(bytes_style_binary, bytes, false);
}

std::u16string size_text_2dp(std::uint64_t bytes) {
    return format_bytes(bytes_style_binary, bytes, true);
}

std::u16string trimmed_u16(const std::string& utf8) {
    return trim(from_utf8(utf8));
}

// When known is false, bytes is ignored and all three texts are dashes. The expansion is applied
// last, once both sub-rows are in.
void add_capacity_rows(page_context& c, std::uint64_t bytes, bool known) {
    const std::size_t row =
        c.b.add_row(u"Capacity", known ? size_text(bytes) : dash, section::capacity);
    c.b.add_subrow(u"In bytes", known ? format_bytes(bytes_style_plain, bytes, false) : dash);
    c.b.add_subrow(u"In 1000-byte blocks",
                   known ? format_bytes(bytes_style_decimal, bytes, false) : dash);
    c.apply_expansion(row);
}

// ---- SMART table ----------------------------------------------------------------------------

namespace {

constexpr int unit_celsius = 2;

// The count a size unit's value text was made from: the raw value under the kind's mask.
std::uint64_t raw_count(std::int32_t kind, std::uint64_t raw) {
    // The value is cut to its low 48 bits, then narrowed by kind to between one and five bytes.
    // With raw 0x123456, kind 5 leaves 0x3456 and kind 4 leaves 0x56; a kind not listed keeps the
    // 48 bits.
    raw &= 0xFFFFFFFFFFFFull;
    switch (kind) {
    case 4:
        return raw & 0xFF;
    case 5:
        return raw & 0xFFFF;
    case 6:
        return raw & 0xFFFFFF;
    case 7:
        return raw & 0xFFFFFFFF;
    case 8:
        return raw & 0xFFFFFFFFFFull;
    default:
        return raw;
    }
}

// The texts the Raw / Interpreted cell cycles through, the interpreted one first. Sizes in
// GiB, 32-MiB units and sectors also read as a size once the count makes a larger unit.
std::vector<std::u16string> raw_alternatives(const smart_attribute& a) {
    // This is the text add_smart_table puts in the cell itself, so the cycle starts from what is
    // on show. The list ends with two or three entries.
    std::vector<std::u16string> out{a.text};
    const std::int32_t unit = a.database_entry ? a.database_entry->unit : 0;
    const std::int32_t kind = a.database_entry ? a.database_entry->kind : 0;
    const std::uint64_t count = raw_count(kind, a.raw);
    // The largest count that still gets no size text; 0 means the unit never gets one. So 1023 GiB
    // stays as it is while 1024 GiB also reads as 1 TiB, 32 units of 32 MiB read as 1 GiB, and two
    // 512-byte sectors as 1 KiB.
    const std::uint64_t above = unit == 5 ? 1023 : unit == 6 ? 31 : unit == 8 ? 1 : 0;
    std::uint64_t bytes = 0;
    // The builtin returns true on overflow, so a product beyond 64 bits adds no size text instead
    // of a wrapped one.
    if (above != 0 && count > above && a.bytes_per_unit != 0 &&
        !__builtin_mul_overflow(count, a.bytes_per_unit, &bytes))
        out.push_back(size_text_2dp(bytes));
    out.push_back(raw_value_text(a.raw));
    return out;
}

} // namespace

void add_smart_table(page_context& c, const std::vector<smart_attribute>& list) {
    page_builder& b = c.b;
    // The index is kept because the number of failing attributes is known only after the loop,
    // when the badge and count are added to this row.
    const std::size_t head =
        b.add_row(u"SMART data",
                  list.size() == 1 ? u"1 attribute" : u16_printf("%zu attributes", list.size()),
                  section::smart_data);
    const std::size_t header =
        add_table_row(b,
                      {u"ID", u"Hex", u"Critical", u"Description", u"Raw / Interpreted", u"Value",
                       u"Threshold", u"Status", u"Interpretation table"},
                      right_columns::smart_table, true);
    (void)header;

    unsigned critical = 0;
    for (const smart_attribute& a : list) {
        std::u16string name;
        std::uint32_t dim = 0;
        // A null name and an empty name are separate cases with their own placeholders. Both dim
        // cell 3, the description; bit 4 below dims the raw cell when there is no interpreted
        // text.
        if (!a.name) {
            name = u"[ Unknown ]";
            dim |= 1u << 3;
        } else if (*a.name == '\0') {
            name = u"[ Undocumented ]";
            dim |= 1u << 3;
        } else {
            name = from_utf8(a.name);
        }
        const bool interpreted = !a.text.empty();
        if (!interpreted)
            dim |= 1u << 4;
        const auto threshold = a.threshold();
        // The dash stays for an attribute that is not pre-fail and for a negative
        // threshold_status; otherwise 0 means failed and a positive value means passed.
        std::u16string status = dash;
        if (a.pre_fail && a.threshold_status >= 0)
            status = a.threshold_status == 0 ? u"Not OK" : u"OK";
        const std::size_t index = add_table_row(
            b,
            {u16_printf("%u", unsigned{a.id()}), u16_printf("%02X", unsigned{a.id()}),
             a.pre_fail ? u"\u2022" : u"", std::move(name),
             interpreted ? a.text : raw_value_text(a.raw), u16_printf("%u", unsigned{a.current()}),
             threshold && *threshold != 0 ? u16_printf("%u", unsigned{*threshold}) : dash,
             std::move(status), a.group ? from_utf8(a.group->name) : dash},
            right_columns::smart_table);
        right_row& r = b.row(index);
        r.dim = dim;
        if (interpreted) {
            // Cell 4 is the Raw / Interpreted column. Without an interpreted text it already shows
            // the raw value, so there is nothing to cycle through.
            r.alt_cell = 4;
            r.alternatives = raw_alternatives(a);
        }
        // A failing attribute keeps the critical colour whatever its temperature. The low raw
        // byte is a temperature only when plausible (1..128), as the drive's temperature rule
        // reads it.
        const int temp = static_cast<int>(a.raw & 0xFF);
        // A raw value of 0x2D0026 gives temp 38, from its low byte 0x26. A low byte of 0 passes
        // the test below, but colour_by_temperature returns no colour for it.
        if (a.failing()) {
            r.row_colour = c.settings.crit_colour;
            ++critical;
        } else if (a.database_entry && a.database_entry->unit == unit_celsius && temp <= 128) {
            r.row_colour = c.colour_by_temperature(temp);
        }
    }
    // With 2 failing attributes out of 20, the value cell reads "20 attributes", the separator,
    // then "2 critical".
    if (critical != 0) {
        right_row& r = b.row(head);
        r.badge = c.settings.crit_colour;
        r.cells[1] += dot_separator;
        r.cells[1] += u16_printf("%u critical", critical);
    }
    c.apply_expansion(head);
}

// ---- NVMe health log ------------------------------------------------------------------------

namespace {

bool all_zero(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// The last byte is widened before the shift because 0x80 or more shifted by 24 does not fit in an
// int. Assembling single bytes also makes the result independent of the host's byte order and of
// alignment.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

std::u16string minutes_text(std::uint32_t minutes) {
    if (minutes == 0)
        return dash;
    return u16_printf("%u %s", minutes, minutes == 1 ? "minute" : "minutes");
}

} // namespace

// Health log layout: 0 critical warning | 1-2 composite temperature (K) | 3 available spare |
// 4 spare threshold | 5 percentage used | 32, 48, 64, 80, 96, 112, 128, 144, 160, 176: 128-bit
// counters (data units read and written in 512,000-byte units, read and write commands,
// controller busy minutes, power cycles, power-on hours, unsafe shutdowns, media errors, error
// log entries) | 192, 196: 32-bit warning and critical temperature minutes.
void add_nvme_health(page_context& c, const block512& log) {
    page_builder& b = c.b;
    const std::uint8_t* p = log.data();
    // The count in this text is fixed, so it has to change together with the sub-rows below.
    const std::size_t head = b.add_row(u"NVMe health data", u"15 attributes", section::smart_data);
    b.add_subrow(u"Available spare space", u16_printf("%u%%", unsigned{p[3]}));
    b.add_subrow(u"Available spare threshold", u16_printf("%u%%", unsigned{p[4]}));
    b.add_subrow(u"Lifetime used", u16_printf("%u%%", unsigned{p[5]}));
    // The multiplier turns data units into bytes, so a counter of 2 stands for 1,024,000 bytes.
    // The plain counters below pass 1.
    b.add_subrow(u"Lifetime data read", large_counter_text_le(p + 32, 512000, true));
    b.add_subrow(u"Lifetime data written", large_counter_text_le(p + 48, 512000, true));
    b.add_subrow(u"Lifetime read commands", large_counter_text_le(p + 64, 1, false));
    b.add_subrow(u"Lifetime write commands", large_counter_text_le(p + 80, 1, false));
    std::u16string busy = dash;
    // The singular is used only when the low byte is 1 and the other 15 are zero. A counter of
    // 257, bytes 01 01, therefore keeps its plural.
    if (!all_zero(p + 96, 16)) {
        busy = large_counter_text_le(p + 96, 1, false);
        busy += u" minute";
        if (!(p[96] == 1 && all_zero(p + 97, 15)))
            busy += u"s";
    }
    b.add_subrow(u"Controller busy time", std::move(busy));
    b.add_subrow(u"Power cycle count", large_counter_text_le(p + 112, 1, false));
    b.add_subrow(u"Power-on hours", large_counter_text_le(p + 128, 1, false));
    b.add_subrow(u"Unsafe shutdowns", large_counter_text_le(p + 144, 1, false));
    b.add_subrow(u"Media errors", large_counter_text_le(p + 160, 1, false));
    b.add_subrow(u"Total error log entries", large_counter_text_le(p + 176, 1, false));
    b.add_subrow(u"Warning temperature time", minutes_text(le32(p + 192)));
    b.add_subrow(u"Critical temperature time", minutes_text(le32(p + 196)));
    c.apply_expansion(head);
}

// add_subrow takes no parent, so call this while the health block is still the last on the page.
// health_row serves only to apply the expansion again after the new sub-rows.
void add_nvme_warnings(page_context& c, std::size_t health_row, std::uint8_t warnings) {
    static constexpr struct {
        std::uint8_t bit;
        const char16_t* text;
    } named[] = {
        {0x01, u"Available spare space is below the threshold"},
        {0x04, u"Degreded NVM subsystem reliabilty due to internal or media errors"},
        {0x08, u"Media has been placed in read-only mode"},
        {0x10, u"Volatile memory backup device failure"},
    };
    for (const auto& w : named)
        if (warnings & w.bit)
            c.b.add_subrow(u"Warning", w.text);
    // The top three bits have no text of their own and are shown together in hex. For warnings
    // 0x24 the loop adds the text of 0x04 and this adds 0x20.
    if (warnings & 0xE0)
        c.b.add_subrow(u"Warning",
                       u16_printf("[Unrecognized warning - 0x%02X]", unsigned{warnings & 0xE0u}));
    c.apply_expansion(health_row);
}

// ---- controller attributes ------------------------------------------------------------------

void add_oem_health(page_context& c, const std::vector<oem_attribute>& attributes) {
    constexpr std::uint32_t named_counter = 11;
    add_table_row(c.b, {u"OEM health data", u"Value"}, right_columns::nested_label_value, true);
    // Attributes with another id are skipped, and the heading stays even when none matches. The
    // name is trimmed before the test, so a blank one becomes a dash.
    for (const oem_attribute& a : attributes)
        if (a.id == named_counter)
            c.b.add_subrow(or_dash(trimmed_u16(a.name)),
                           a.value == none64 ? dash : u16_printf("%" PRIu64, a.value));
}

// ---- ATA rows -------------------------------------------------------------------------------

void add_ata_drive_info(page_context& c, const block512& identify,
                        const std::vector<smart_attribute>& list, std::uint32_t link_rate) {
    page_builder& b = c.b;
    // An attribute missing from the list and one without an interpreted text both end up as a
    // dash.
    for (auto [label, id] : {std::pair{u"Power-on hours", 9}, std::pair{u"Power-on count", 12}}) {
        const smart_attribute* a = find_attribute(list, static_cast<std::uint32_t>(id));
        b.add_row(label, a ? or_dash(a->text) : dash);
    }

    const link_rate_text rate = decode_link_rate(identify, link_rate);
    const std::size_t sata =
        b.add_row(u"SATA signaling rate", from_utf8(rate.rate), section::sata_rate);
    if (rate.mismatch) {
        b.row(sata).badge = c.settings.warn_colour;
        b.add_subrow(u"CSMI-reported rate", from_utf8(rate.other));
    }
    b.add_subrow(u"Supported rates", from_utf8(supported_rates_text(identify)));
    c.apply_expansion(sata);

    const std::size_t physical = b.add_row(
        u"Physical info", from_utf8(rotation_rate_text(identify)), section::physical_info);
    b.add_subrow(u"Form factor", from_utf8(form_factor_text(identify)));
    c.apply_expansion(physical);

    b.add_row(u"Command set", from_utf8(ata_standard_text(identify)));

    const std::size_t features = b.add_row(
        u"Supported features", from_utf8(feature_summary(identify)), section::supported_features);
    add_table_row(b, {u"Feature", u"Status", u"Description"}, right_columns::feature_table, true);
    for (const ata_feature& f : decode_features(identify))
        add_table_row(b, {from_utf8(f.name), from_utf8(f.status_text), from_utf8(f.description)},
                      right_columns::feature_table);
    c.apply_expansion(features);
}

} // namespace qv
