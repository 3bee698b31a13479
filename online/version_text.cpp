/*
 * Formats version quads as text, reads them back and orders them. read_version tries its patterns
 * in turn through read_pattern, which takes the numbers one by one from read_number while a shared
 * position moves along the text. The functions keep no state between calls.
 */
#include "online/version_text.h"

namespace qv {

std::string full_version_text(const version_quad& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) +
           "." + std::to_string(v.revision);
}

std::string short_version_text(const version_quad& v) {
    if (v.revision == 0 && v.build == 0)
        return std::to_string(v.major) + "." + std::to_string(v.minor);
    if (v.revision == 0)
        return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
    return full_version_text(v);
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One number as %u reads it: optional white space, an optional sign, digits.
bool read_number(std::string_view text, std::size_t& pos, std::uint32_t& out) {
    while (pos < text.size() && is_space(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
        return false;
    std::uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + std::uint64_t(text[pos] - '0');
        // Checked after each digit, so the 64-bit value stays far from overflowing however long
        // the number is.
        if (value > UINT32_MAX)
            return false;
        ++pos;
    }
    // A minus sign wraps around modulo 2^32: "-1" reads as 4294967295.
    out = negative ? static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(value))
                   : static_cast<std::uint32_t>(value);
    return true;
}

bool read_pattern(std::string_view text, char separator, int count, version_quad& out) {
    std::uint32_t parts[4] = {};
    std::size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != separator)
                return false;
            ++pos;
        }
        if (!read_number(text, pos, parts[i]))
            return false;
    }
    // Written once all the numbers are read, so a failed pattern leaves `out` as it was for the
    // next try.
    out = {parts[0], parts[1], parts[2], parts[3]};
    return true;
}

} // namespace

bool read_version(std::string_view text, version_quad& out) {
    return read_pattern(text, '.', 4, out) || read_pattern(text, ',', 4, out) ||
           read_pattern(text, '.', 3, out) || read_pattern(text, ',', 3, out);
}

int compare_versions(const version_quad& a, const version_quad& b) {
    const std::uint32_t x[] = {a.major, a.minor, a.build, a.revision};
    const std::uint32_t y[] = {b.major, b.minor, b.build, b.revision};
    // The parts are compared, not subtracted, as an unsigned difference would wrap.
    for (int i = 0; i < 4; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

} // namespace qv
