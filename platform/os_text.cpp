#include "platform/os_text.h"

#include <cstdint>

#include "platform/wstring_wtf.h"

namespace qv {
namespace {

constexpr char16_t escape_base = 0xDC00; // + a byte from 0x80 to 0xFF

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool is_escaped_byte(char16_t c) { return c >= escape_base + 0x80 && c <= escape_base + 0xFF; }
bool in(std::uint8_t b, std::uint8_t low, std::uint8_t high) { return b >= low && b <= high; }

// The length of the well-formed UTF-8 sequence at s (n bytes left, s[0] >= 0x80), or 0. The
// second byte's range depends on the first, which rules out overlong forms, surrogates and
// code points above U+10FFFF.
std::size_t sequence_length(const std::uint8_t* s, std::size_t n) {
    const std::uint8_t b = s[0];
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF; // the second byte's range
    if (in(b, 0xC2, 0xDF)) {
        length = 2;
    } else if (in(b, 0xE0, 0xEF)) {
        length = 3;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (in(b, 0xF0, 0xF4)) {
        length = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (n < length || !in(s[1], low, high))
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!in(s[i], 0x80, 0xBF))
            return 0;
    return length;
}

// Walks `wide` a code point at a time: a surrogate pair as one code point, everything else a
// unit at a time, handing each to `put` (code point, whether it is an unpaired surrogate).
template <class Put> void each_code_point(std::u16string_view wide, Put put) {
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char16_t c = wide[i];
        if (is_high_surrogate(c) && i + 1 < wide.size() && is_low_surrogate(wide[i + 1])) {
            put(0x10000 + ((std::uint32_t(c) - 0xD800) << 10) + (wide[i + 1] - 0xDC00u), false);
            ++i;
        } else {
            put(std::uint32_t(c), is_high_surrogate(c) || is_low_surrogate(c));
        }
    }
}

} // namespace

std::u16string from_os_bytes(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        const std::size_t length = sequence_length(s + i, n - i);
        if (length == 0) {
            out += static_cast<char16_t>(escape_base + b);
            ++i;
            continue;
        }
        std::uint32_t c = b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = c << 6 | (s[i + k] & 0x3F);
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

bool is_well_formed_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t i = 0, n = bytes.size(); i < n;) {
        const std::size_t length = s[i] < 0x80 ? 1 : sequence_length(s + i, n - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string to_os_bytes(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    each_code_point(wide, [&out](std::uint32_t c, bool unpaired) {
        if (unpaired && is_escaped_byte(static_cast<char16_t>(c)))
            out += static_cast<char>(c - escape_base);
        else
            append_utf8(out, c); // an unpaired surrogate as its three bytes, as to_utf8 does
    });
    return out;
}

std::string to_display_utf8(std::u16string_view wide) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(wide.size());
    each_code_point(wide, [&out](std::uint32_t c, bool unpaired) {
        if (!unpaired) {
            append_utf8(out, c);
        } else if (is_escaped_byte(static_cast<char16_t>(c))) {
            const std::uint32_t b = c - escape_base;
            out += {'\\', 'x', hex[b >> 4], hex[b & 15]};
        } else {
            out += {'\\', 'u', hex[c >> 12], hex[(c >> 8) & 15], hex[(c >> 4) & 15], hex[c & 15]};
        }
    });
    return out;
}

} // namespace qv
