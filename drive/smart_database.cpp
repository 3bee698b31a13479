// Matching machinery of the SMART attribute database: wildcard patterns, the normalised texts
// they are matched against, the drive class, which tables apply to a drive, and the id lookup
// inside a table. The tables themselves are in smart_database_tables.cpp; the value texts and
// the interpretation of one attribute are with the summary (smart_summary.cpp).
#include "drive/smart_database.h"

#include <array>
#include <cwctype>

#include "platform/assert.h"
#include "platform/wstring_wtf.h"

namespace qv {

namespace {

// Lower case of one code unit: ASCII directly, everything else through the C library's wide
// mapping (the one to_lower uses).
inline char32_t lower_unit(char32_t c) {
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    if (c > 0xFFFF)
        return c;
    return static_cast<char16_t>(std::towlower(static_cast<std::wint_t>(c)));
}

// Greedy match with one back-track point, the last "*" seen: when a literal fails, the star
// takes one more subject character and the rest of the pattern is tried again from there.
// Gives the same answers as trying every split recursively, in O(subject x pattern) steps.
template <class S, class P> bool wildcard(const S& subject, const P& pattern) {
    const std::size_t n = subject.size(), m = pattern.size();
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t s = 0, p = 0, star = none, mark = 0;
    while (s < n) {
        if (p < m) {
            const char32_t pc = static_cast<char32_t>(pattern[p]);
            if (pc == U'*') {
                star = p++;
                mark = s;
                continue;
            }
            if (pc == U'?' || lower_unit(pc) == lower_unit(static_cast<char32_t>(subject[s]))) {
                ++p;
                ++s;
                continue;
            }
        }
        if (star == none)
            return false;
        p = star + 1;
        s = ++mark;
    }
    while (p < m && pattern[p] == '*')
        ++p;
    return p == m;
}

// A narrow text as code units: decoded UTF-8, or, when it is not UTF-8, one unit per byte.
std::u16string units_of(std::string_view narrow) {
    std::u16string out;
    if (from_utf8(out, narrow.data(), static_cast<std::ptrdiff_t>(narrow.size())))
        return out;
    out.assign(narrow.size(), u'\0');
    for (std::size_t i = 0; i < narrow.size(); ++i)
        out[i] = static_cast<unsigned char>(narrow[i]);
    return out;
}

// The text after the first " / ", or the whole text.
std::u16string_view after_join(std::u16string_view text) {
    const std::size_t at = text.find(u" / ");
    return at == std::u16string_view::npos ? text : text.substr(at + 3);
}

bool any_matches(std::u16string_view subject, std::span<const char* const> patterns) {
    for (const char* p : patterns)
        if (wildcard(subject, std::string_view(p)))
            return true;
    return false;
}

// Per table, the position + 1 of each id's entry (0: no entry).
using id_index = std::array<std::uint8_t, 256>;

const std::vector<id_index>& table_index() {
    static const std::vector<id_index> index = [] {
        const auto tables = smart_database();
        std::vector<id_index> out(tables.size(), id_index{});
        for (std::size_t t = 0; t < tables.size(); ++t) {
            QV_ASSERT(tables[t].entries.size() < 256);
            for (std::size_t e = 0; e < tables[t].entries.size(); ++e)
                out[t][tables[t].entries[e].id] = static_cast<std::uint8_t>(e + 1);
        }
        return out;
    }();
    return index;
}

constexpr smart_db_entry default_entry{0, nullptr, 0, 0};

} // namespace

const smart_db_entry& smart_default_entry() {
    return default_entry;
}

bool match_wildcard(std::u16string_view subject, std::u16string_view pattern) {
    return wildcard(subject, pattern);
}

bool match_wildcard(std::u16string_view subject, std::string_view pattern) {
    return wildcard(subject, units_of(pattern));
}

bool match_wildcard(std::string_view subject, std::string_view pattern) {
    return wildcard(units_of(subject), units_of(pattern));
}

std::u16string normalize_smart_text(std::string_view utf8, bool is_vendor) {
    std::u16string text = to_lower(trim(from_utf8(utf8)));
    if (is_vendor) {
        const std::size_t at = text.find(u" / ");
        if (at != std::u16string::npos)
            text.erase(0, at + 3);
    }
    return text;
}

std::uint32_t smart_drive_class(std::u16string_view vendor, std::u16string_view model,
                                bool solid_state) {
    if (solid_state || vendor == u"kingston" || vendor == u"ocz" || vendor == u"sandisk" ||
        vendor == u"corsair" || model.find(u"ssd") != std::u16string_view::npos ||
        model.starts_with(u"mzv"))
        return smart_class_ssd;
    return smart_class_hdd;
}

std::uint64_t select_smart_tables(std::uint32_t drive_class, std::u16string_view vendor,
                                  std::u16string_view model, std::u16string_view firmware) {
    const auto tables = smart_database();
    QV_ASSERT(tables.size() <= 64);
    std::u16string subject(after_join(vendor));
    subject += u'|';
    subject += model;

    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const smart_db_table& t = tables[i];
        if ((t.class_mask & drive_class) == 0)
            continue;
        if (!t.patterns.empty() && !any_matches(subject, t.patterns))
            continue;
        if (!t.firmware_patterns.empty() && !any_matches(firmware, t.firmware_patterns))
            continue;
        mask |= std::uint64_t{1} << i;
    }
    return mask;
}

const smart_db_entry* smart_table_entry(std::size_t table, std::uint8_t id) {
    const auto tables = smart_database();
    if (table >= tables.size())
        return nullptr;
    const std::uint8_t at = table_index()[table][id];
    return at ? &tables[table].entries[at - 1] : nullptr;
}

const std::vector<std::string_view>& smart_table_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const smart_db_table& t : smart_database())
            out.emplace_back(t.name);
        return out;
    }();
    return names;
}

const std::vector<std::string_view>& smart_entry_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const smart_db_table& t : smart_database())
            for (const smart_db_entry& e : t.entries)
                if (e.name)
                    out.emplace_back(e.name);
        return out;
    }();
    return names;
}

} // namespace qv
