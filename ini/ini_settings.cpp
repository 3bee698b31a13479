/*
 * Converts between the lines of a settings file and program variables. Items are registered under
 * a key with add(). Reading splits the text into lines, looks up each key and lets its item parse
 * the value into the variable it points to; writing walks the items in the order they were added
 * and asks each for its text. An unsigned item remembers the notation it was read in, so writing
 * after reading keeps decimal or hexadecimal as the user had it. A value that does not parse
 * leaves its variable unchanged.
 */
#include "ini/ini_settings.h"

#include <cstdio>
#include <string>

#include "platform/assert.h"

namespace qv {

// A fixed set of characters, so the result does not depend on the C locale and bytes above 127 are
// not white space.
bool ini_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\n' || c == '\f' || c == '\r';
}

// Returns a view into the caller's text, which must stay alive. Text of white space alone gives an
// empty view.
std::string_view ini_trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && ini_is_space(text[begin]))
        ++begin;
    while (end > begin && ini_is_space(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

namespace {

// The scanners below hand the C library a terminated copy of the value. Each conversion must
// take the whole text: the "%n" count has to reach its end, so trailing junk, and a NUL
// inside the value (where the scan stops), make the value malformed. Out-of-range numbers wrap
// or saturate exactly as the library's scanning does.
bool consumed_all(int assigned, int wanted, int consumed, const std::string& s) {
    // For "12x" one number is assigned but only 2 of 3 characters are consumed, so the value is
    // refused.
    return assigned == wanted && consumed >= 0 && static_cast<std::size_t>(consumed) == s.size();
}

bool scan_u16(const std::string& s, bool hex, std::uint16_t& out) {
    unsigned short v = 0;
    // "%n" does not count as an assignment and is not reached when the number fails to match. The
    // -1 then remains and marks the failure.
    int n = -1;
    int r = hex ? std::sscanf(s.c_str(), "%hx%n", &v, &n) : std::sscanf(s.c_str(), "%hu%n", &v, &n);
    if (!consumed_all(r, 1, n, s))
        return false;
    // Written only after the check, so a malformed value leaves the variable alone.
    out = v;
    return true;
}

bool scan_u32(const std::string& s, bool hex, std::uint32_t& out) {
    unsigned int v = 0;
    int n = -1;
    int r = hex ? std::sscanf(s.c_str(), "%x%n", &v, &n) : std::sscanf(s.c_str(), "%u%n", &v, &n);
    if (!consumed_all(r, 1, n, s))
        return false;
    out = v;
    return true;
}

bool scan_u64(const std::string& s, bool hex, std::uint64_t& out) {
    unsigned long long v = 0;
    int n = -1;
    int r = hex ? std::sscanf(s.c_str(), "%llx%n", &v, &n)
                : std::sscanf(s.c_str(), "%llu%n", &v, &n);
    if (!consumed_all(r, 1, n, s))
        return false;
    out = v;
    return true;
}

// Unsigned numbers: with the hexadecimal-without-prefix format the whole text is hex;
// otherwise a "0x"/"0X" prefix selects hex (and the 0x format, so the number is written back
// the way the user wrote it) and anything else is decimal. The format follows the text even
// when the conversion then fails; the variable does not.
template <class T>
bool parse_unsigned(std::string_view text, int& format, T& target,
                    bool (*scan)(const std::string&, bool, T&)) {
    // This format is fixed by whoever set it: "10" means 16 here, and reading never switches it to
    // another format.
    if (format == INI_F_hex)
        return scan(std::string(text), true, target);
    // "0x1F" becomes 31 and is later written by a 32-bit item as "0x0000001f". A bare "0x" leaves
    // nothing to scan and fails.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        format = INI_F_hex_0x;
        return scan(std::string(text.substr(2)), true, target);
    }
    // Also resets a 0x format left by an earlier value, so the last text read decides the
    // notation.
    format = INI_F_decimal;
    return scan(std::string(text), false, target);
}

} // namespace

// Each constructor pairs a type tag with an untyped pointer. The casts in parse() and store() rely
// on that pair, and the variable must outlive the item.
ini_common::ini_common(bool& target) : type(INI_T_bool), target(&target) {}
ini_common::ini_common(std::uint32_t& target) : type(INI_T_uint32), target(&target) {}
ini_common::ini_common(std::uint64_t& target) : type(INI_T_uint64), target(&target) {}
ini_common::ini_common(std::int32_t& target) : type(INI_T_int32), target(&target) {}
ini_common::ini_common(std::uint16_t& target) : type(INI_T_uint16), target(&target) {}
ini_common::ini_common(std::string& target) : type(INI_T_text), target(&target) {}

bool ini_common::parse(std::string_view value) {
    // Text is taken as it stands, because white space inside quotes belongs to the value. The
    // other types ignore it at both ends.
    std::string_view v = type == INI_T_text ? value : ini_trim(value);
    switch (type) {
    case INI_T_bool: {
        // Notations exist only for the unsigned types, so a format set on a bool, signed or text
        // item is a programming error.
        QV_ASSERT_AT(format == INI_F_unknown, "format == INI_F_unknown", "ini_common::parse");
        bool& b = *static_cast<bool*>(target);
        if (v == "0") {
            b = false;
            return true;
        }
        if (v == "1") {
            b = true;
            return true;
        }
        // Only the single digits are accepted; "true" and "01" are malformed.
        return false;
    }
    case INI_T_int32: {
        QV_ASSERT_AT(format == INI_F_unknown, "format == INI_F_unknown", "ini_common::parse");
        std::string s(v);
        int x = 0;
        int n = -1;
        int r = std::sscanf(s.c_str(), "%d%n", &x, &n);
        if (!consumed_all(r, 1, n, s))
            return false;
        *static_cast<std::int32_t*>(target) = x;
        return true;
    }
    case INI_T_uint16:
        return parse_unsigned<std::uint16_t>(v, format, *static_cast<std::uint16_t*>(target),
                                             scan_u16);
    case INI_T_uint32:
        return parse_unsigned<std::uint32_t>(v, format, *static_cast<std::uint32_t*>(target),
                                             scan_u32);
    case INI_T_uint64:
        return parse_unsigned<std::uint64_t>(v, format, *static_cast<std::uint64_t*>(target),
                                             scan_u64);
    case INI_T_text:
        QV_ASSERT_AT(format == INI_F_unknown, "format == INI_F_unknown", "ini_common::parse");
        static_cast<std::string*>(target)->assign(v);
        return true;
    default:
        return false;
    }
}

bool ini_common::store(int index, std::string& out) const {
    // An item has one value, at index 0. A false return tells the caller that there is no text to
    // write.
    if (index != 0)
        return false;
    // Large enough for the longest number: 20 decimal digits for 64 bits, or "0x" and 16
    // hexadecimal digits.
    char buf[48];
    switch (type) {
    case INI_T_bool:
        out = *static_cast<const bool*>(target) ? "1" : "0";
        return true;
    case INI_T_int32:
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(*static_cast<const std::int32_t*>(target)));
        break;
    case INI_T_uint16: {
        unsigned short v = *static_cast<const std::uint16_t*>(target);
        // Hexadecimal is padded to the full width of the type. The value 31 is written as "001f",
        // "0x001f" or "31", depending on the format.
        if (format == INI_F_hex)
            std::snprintf(buf, sizeof buf, "%04hx", v);
        else if (format == INI_F_hex_0x)
            std::snprintf(buf, sizeof buf, "0x%04hx", v);
        else
            std::snprintf(buf, sizeof buf, "%hu", v);
        break;
    }
    case INI_T_uint32: {
        unsigned int v = *static_cast<const std::uint32_t*>(target);
        if (format == INI_F_hex)
            std::snprintf(buf, sizeof buf, "%08x", v);
        else if (format == INI_F_hex_0x)
            std::snprintf(buf, sizeof buf, "0x%08x", v);
        else
            std::snprintf(buf, sizeof buf, "%u", v);
        break;
    }
    case INI_T_uint64: {
        unsigned long long v = *static_cast<const std::uint64_t*>(target);
        if (format == INI_F_hex)
            std::snprintf(buf, sizeof buf, "%016llx", v);
        else if (format == INI_F_hex_0x)
            std::snprintf(buf, sizeof buf, "0x%016llx", v);
        else
            std::snprintf(buf, sizeof buf, "%llu", v);
        break;
    }
    case INI_T_text:
        out = *static_cast<const std::string*>(target);
        return true;
    default:
        return false;
    }
    out = buf;
    return true;
}

// The four numbers may be separated by any white space. They are scanned into a local array first,
// so "10 20 30", which assigns only three, leaves the target rectangle untouched.
bool ini_rect::parse(std::string_view value) {
    std::string s(ini_trim(value));
    int v[4] = {};
    int n = -1;
    int r = std::sscanf(s.c_str(), "%d %d %d %d%n", &v[0], &v[1], &v[2], &v[3], &n);
    if (!consumed_all(r, 4, n, s))
        return false;
    for (int i = 0; i < 4; ++i)
        target[i] = v[i];
    return true;
}

bool ini_rect::store(int index, std::string& out) const {
    if (index != 0)
        return false;
    // Four numbers of up to 11 characters, three blanks and the NUL need 48 bytes.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d %d %d %d", static_cast<int>(target[0]),
                  static_cast<int>(target[1]), static_cast<int>(target[2]),
                  static_cast<int>(target[3]));
    out = buf;
    return true;
}

ini_item& ini_settings::add(std::string key, std::unique_ptr<ini_item> item) {
    QV_ASSERT(item);
    // Taken before the item moves into the map. The pointer stays valid as the map grows, because
    // the map moves or keeps the owning pointer and not the item.
    ini_item* raw = item.get();
    bool r = by_key.emplace(key, std::move(item)).second;
    // A key may be registered only once. A second item would not be stored in the map, and the
    // pointer kept in the ordered list would dangle.
    QV_ASSERT_AT(r, "r", "ini_settings::add");
    // The map owns the items and serves lookups; this list only fixes the order of writing. The
    // key is moved here last, after the map has its own copy.
    ordered.emplace_back(std::move(key), raw);
    return *raw;
}

ini_item* ini_settings::find(std::string_view key) const {
    auto it = by_key.find(key);
    // Null means an unknown key, which the reader skips without an error.
    return it == by_key.end() ? nullptr : it->second.get();
}

// Lines are split at LF alone, so a CR before it is white space that the trim removes; any
// other byte (NULs, invalid UTF-8) is only ever compared, never decoded.
void ini_settings::parse(std::string_view text) {
    constexpr std::string_view bom_crlf = "\xEF\xBB\xBF\r\n";
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.starts_with(bom_crlf))
        text.remove_prefix(bom_crlf.size());
    else if (text.starts_with(bom))
        text.remove_prefix(bom.size());

    std::uint32_t number = 0;
    for (;;) {
        std::size_t lf = text.find('\n');
        // Without a further LF the position is npos and substr takes the rest, so a last line
        // without a line end is read too.
        std::string_view line = ini_trim(text.substr(0, lf));
        ++number;

        if (!line.empty() && line.front() != '#') {
            // The key ends at the first white space, not at an equals sign: "size = 5" has the key
            // "size" and the value "= 5".
            std::size_t split = 0;
            while (split < line.size() && !ini_is_space(line[split]))
                ++split;
            std::string_view key = line.substr(0, split);
            std::string_view value = ini_trim(line.substr(split));

            if (ini_item* item = find(key)) {
                bool quoted = false;
                // Quotes are removed only as a pair around the whole value; a quote at one end
                // alone stays part of it.
                if (!value.empty() && value.front() == '"' && value.back() == '"') {
                    // A lone double quote is both the opening and the closing one.
                    value = value.size() == 1 ? std::string_view() : value.substr(1, value.size() - 2);
                    quoted = true;
                }
                // Recorded before parsing, so the line and text of a malformed value are available
                // as well.
                item->quoted = quoted;
                item->line = number;
                item->text.assign(value);
                if (item->parse(item->text)) {
                    item->parsed = true;
                    // A later bad line clears parsed but not present: after "5" and then "x" for a
                    // number, the variable still holds 5, present is true and parsed is false.
                    item->present = true;
                } else {
                    item->parsed = false;
                }
            }
        }

        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
}

void ini_settings::serialize(std::string& out) const {
    constexpr std::size_t key_width = 50;
    out.assign("\xEF\xBB\xBF");
    out += line_end;
    std::string value;
    for (const auto& [key, item] : ordered) {
        out += key;
        // Values line up behind 50 columns of key and one blank. A longer key still gets the
        // blank, which the reader needs to find the key's end.
        if (key.size() < key_width)
            out.append(key_width - key.size(), ' ');
        out += ' ';

        value.clear();
        // An item that cannot give a text is written as a key with an empty value.
        if (!item->store(0, value))
            value.clear();
        // The value is cut at its first NUL, so the written file holds none from a value.
        std::size_t nul = value.find('\0');
        if (nul != std::string::npos)
            value.resize(nul);

        // Quotes keep white space at either end, and a leading quote, through the reader's
        // trim and quote removal.
        bool quote = !value.empty() &&
                     (ini_is_space(value.front()) || value.front() == '"' || ini_is_space(value.back()));
        // A value of one blank and "a" is written inside quotes and survives the trim. A value
        // that starts with a quote gets a second one in front, and the reader takes off just the
        // outer pair. A quote only at the end needs nothing, since the reader wants one at both
        // ends.
        if (quote)
            out += '"';
        out += value;
        if (quote)
            out += '"';
        out += line_end;
    }
}

} // namespace qv
