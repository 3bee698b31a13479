// UTF-8 <-> UTF-16 conversions that keep every wide text intact, including unpaired surrogates:
// to_utf8 encodes each 16-bit code unit on its own (a surrogate pair becomes two three-byte
// sequences), and from_utf8 accepts those three-byte surrogate forms as well as ordinary
// four-byte sequences. Both run in a single pass with one output allocation; plain ASCII runs
// are copied eight units at a time.
#include "platform/wstring_wtf.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <cwctype>

#include "platform/assert.h"

namespace qv {
namespace {

// Bytes that follow a lead byte: 00-BF 0, C0-DF 1, E0-EF 2, F0-F7 3, F8-FB 4, FC-FF 5.
// (A continuation byte 80-BF in lead position has class 0 and then fails check_utf8.)
constexpr int trailing_count(std::uint8_t lead) {
    return lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
}

inline bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

inline std::uint64_t load64(const void* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Byte i of a word as it lies in memory.
constexpr int byte_shift(int i) { return std::endian::native == std::endian::little ? 8 * i : 24 - 8 * i; }

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
    return v; // p[0] in the low byte
}

// Encodes one code unit at p as one to three bytes, storing a whole 32-bit word (the caller
// leaves four bytes of room); returns the position after the sequence. Branch-free, so mixed
// scripts cost no mispredictions.
inline unsigned char* put_unit(unsigned char* p, std::uint32_t u) {
    const std::uint32_t two = (0xC0 | (u >> 6)) << byte_shift(0) | (0x80 | (u & 0x3F)) << byte_shift(1);
    const std::uint32_t three = (0xE0 | (u >> 12)) << byte_shift(0) |
                                (0x80 | ((u >> 6) & 0x3F)) << byte_shift(1) |
                                (0x80 | (u & 0x3F)) << byte_shift(2);
    // Selection by masks rather than conditions: compilers turn conditions into jumps here.
    const std::uint32_t at_least_two = 0u - static_cast<std::uint32_t>(u >= 0x80);
    const std::uint32_t three_bytes = 0u - static_cast<std::uint32_t>(u >= 0x800);
    const std::uint32_t word = ((u << byte_shift(0)) & ~at_least_two) |
                               (two & at_least_two & ~three_bytes) | (three & three_bytes);
    std::memcpy(p, &word, sizeof word);
    return p + 1 + (u >= 0x80) + (u >= 0x800);
}

} // namespace

std::string to_utf8(std::u16string_view wide) {
    std::string out;
    if (wide.empty())
        return out;
    // Three bytes per code unit is the most any unit needs; four are set aside so that the
    // buffer is sized once and every unit may store a whole 32-bit word (see put_unit).
    out.resize(wide.size() * 4);
    auto* const first = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* p = first;
    const char16_t* s = wide.data();
    const char16_t* const e = s + wide.size();

    // Blocks of eight units: pure ASCII is narrowed in one step, anything else goes unit by
    // unit without branches.
    while (e - s >= 8) {
        if (((load64(s) | load64(s + 4)) & 0xFF80FF80FF80FF80ULL) == 0) {
            for (int i = 0; i < 8; ++i)
                p[i] = static_cast<unsigned char>(s[i]);
            p += 8;
        } else {
            for (int i = 0; i < 8; ++i)
                p = put_unit(p, s[i]);
        }
        s += 8;
    }
    while (s < e)
        p = put_unit(p, *s++);
    out.resize(static_cast<std::size_t>(p - first));
    return out;
}

bool check_utf8(const std::uint8_t* bytes, int n) {
    std::uint8_t mask, shape;
    switch (n) {
    case 1: return bytes[0] < 0x80;
    case 2: mask = 0xE0; shape = 0xC0; break; // 110xxxxx
    case 3: mask = 0xF0; shape = 0xE0; break; // 1110xxxx
    case 4: mask = 0xF8; shape = 0xF0; break; // 11110xxx
    case 5: mask = 0xFC; shape = 0xF8; break; // 111110xx
    case 6: mask = 0xFE; shape = 0xFC; break; // 1111110x
    default:
        QV_ASSERT_AT(false, "false", "check_utf8");
        return false;
    }
    if ((bytes[0] & mask) != shape)
        return false;
    for (int i = 1; i < n; ++i)
        if (!is_continuation(bytes[i]))
            return false;
    return true;
}

bool from_utf8(std::u16string& out, const char* narrow, std::ptrdiff_t length) {
    out.clear();
    QV_ASSERT(length >= -1);
    if (length == -1)
        length = narrow ? static_cast<std::ptrdiff_t>(std::strlen(narrow)) : 0;
    if (length <= 0)
        return true;
    QV_ASSERT(narrow != nullptr);

    // One code unit per input byte is the most any input needs (a four-byte sequence gives two
    // units); the room not used is given back at the end.
    out.resize(static_cast<std::size_t>(length));
    char16_t* p = out.data();
    const auto* s = reinterpret_cast<const std::uint8_t*>(narrow);
    const std::uint8_t* const e = s + length;

    while (s < e) {
        // ASCII run: eight bytes per load while none has its top bit set.
        while (e - s >= 8) {
            if (load64(s) & 0x8080808080808080ULL)
                break;
            for (int i = 0; i < 8; ++i)
                p[i] = s[i];
            p += 8;
            s += 8;
        }
        if (s == e)
            break;

        const std::uint8_t b0 = *s;
        if (b0 < 0x80) {
            *p++ = b0;
            ++s;
            continue;
        }
        const int k = trailing_count(b0);
        // The lead byte's class fixes the sequence length; the whole sequence must be inside
        // the input and well shaped. Class 0 here is a stray continuation byte.
        if (k == 0 || e - s <= k || !check_utf8(s, k + 1))
            goto fail;
        switch (k) {
        case 1:
            // Overlong forms are accepted: C0 80 is a NUL code unit.
            *p++ = static_cast<char16_t>(((b0 & 0x1F) << 6) | (s[1] & 0x3F));
            break;
        case 2:
            // Includes encoded surrogates, which is how to_utf8 writes them.
            *p++ = static_cast<char16_t>(((b0 & 0x0F) << 12) | ((s[1] & 0x3F) << 6) |
                                         (s[2] & 0x3F));
            break;
        case 3: {
            const std::uint32_t v = (std::uint32_t(b0 & 0x07) << 18) |
                                    (std::uint32_t(s[1] & 0x3F) << 12) |
                                    (std::uint32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
            if (v <= 0xFFFF) {
                *p++ = static_cast<char16_t>(v);
            } else if (v <= 0x10FFFF) {
                p[0] = static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
                p[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
                p += 2;
            } else {
                goto fail;
            }
            break;
        }
        default:
            // Five- and six-byte forms never name a code point this program can hold.
            goto fail;
        }
        s += k + 1;
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    out.shrink_to_fit();
    return true;

fail:
    out.clear();
    out.shrink_to_fit();
    return false;
}

std::u16string from_utf8(std::string_view narrow) {
    std::u16string out;
    from_utf8(out, narrow.data(), static_cast<std::ptrdiff_t>(narrow.size()));
    return out;
}

std::u16string to_lower(std::u16string_view text) {
    std::u16string out(text.size(), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<char16_t>(std::towlower(static_cast<std::wint_t>(text[i])));
    return out;
}

std::u16string trim(std::u16string_view text) {
    auto space = [](char16_t c) { return std::iswspace(static_cast<std::wint_t>(c)) != 0; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && space(text[begin]))
        ++begin;
    while (end > begin && space(text[end - 1]))
        --end;
    return std::u16string(text.substr(begin, end - begin));
}

std::string guid_text(const std::uint8_t (&guid)[16], bool lower_case) {
    const unsigned long data1 = std::uint32_t(guid[0]) | std::uint32_t(guid[1]) << 8 |
                                std::uint32_t(guid[2]) << 16 | std::uint32_t(guid[3]) << 24;
    const unsigned data2 = unsigned(guid[4]) | unsigned(guid[5]) << 8;
    const unsigned data3 = unsigned(guid[6]) | unsigned(guid[7]) << 8;
    char text[40];
    const int n = std::snprintf(
        text, sizeof text,
        lower_case ? "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x"
                   : "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
        data1, data2, data3, guid[8], guid[9], guid[10], guid[11], guid[12], guid[13], guid[14],
        guid[15]);
    if (n <= 0 || n >= static_cast<int>(sizeof text))
        return {};
    return std::string(text, static_cast<std::size_t>(n));
}

} // namespace qv
