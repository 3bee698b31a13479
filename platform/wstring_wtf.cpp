// UTF-8 <-> UTF-16 conversions that keep every wide text intact, including unpaired surrogates:
// to_utf8 encodes each 16-bit code unit on its own (a surrogate pair becomes two three-byte
// sequences), and from_utf8 accepts those three-byte surrogate forms as well as ordinary
// four-byte sequences.
//
// Both conversions make one pass with one output allocation. The portable loops work a code
// unit or a sequence at a time; on x86 processors with SSSE3 a vector loop handles blocks of 8
// code units or 16 bytes and leaves the last few, and any block it cannot prove well formed, to
// the portable loop, which has the final word on what is valid.
#include "platform/wstring_wtf.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <cwctype>

#include "platform/assert.h"

#if defined(__x86_64__)
#define QV_TEXT_SSSE3 1
#include <immintrin.h>
#endif

namespace qv {
namespace {

// ---- Portable pieces -------------------------------------------------------------------------

inline bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

inline std::uint64_t load64(const void* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Byte i of a 32-bit word as it lies in memory.
constexpr int byte_shift(int i) {
    return std::endian::native == std::endian::little ? 8 * i : 24 - 8 * i;
}

// Encodes one code unit at p as one to three bytes, storing a whole 32-bit word (the caller
// leaves four bytes of room); returns the position after the sequence. No branches: in mixed
// scripts a branch per unit is mispredicted often.
inline unsigned char* put_unit(unsigned char* p, std::uint32_t u) {
    const std::uint32_t one = u << byte_shift(0);
    const std::uint32_t two =
        (0xC0 | (u >> 6)) << byte_shift(0) | (0x80 | (u & 0x3F)) << byte_shift(1);
    const std::uint32_t three = (0xE0 | (u >> 12)) << byte_shift(0) |
                                (0x80 | ((u >> 6) & 0x3F)) << byte_shift(1) |
                                (0x80 | (u & 0x3F)) << byte_shift(2);
    // Selection by masks: compilers turn conditional expressions here into jumps.
    const std::uint32_t at_least_two = 0u - static_cast<std::uint32_t>(u >= 0x80);
    const std::uint32_t three_bytes = 0u - static_cast<std::uint32_t>(u >= 0x800);
    const std::uint32_t word =
        (one & ~at_least_two) | (two & at_least_two & ~three_bytes) | (three & three_bytes);
    std::memcpy(p, &word, sizeof word);
    return p + 1 + (u >= 0x80) + (u >= 0x800);
}

// Encodes [s, e) at p (room for four bytes per unit); returns the end of the output.
unsigned char* encode_portable(const char16_t* s, const char16_t* e, unsigned char* p) {
    // Blocks of eight: pure ASCII is narrowed in one step, anything else unit by unit.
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
    return p;
}

// Bytes that follow a lead byte: 00-BF 0, C0-DF 1, E0-EF 2, F0-F7 3, F8-FB 4, FC-FF 5.
// (A continuation byte 80-BF in lead position has class 0 and then fails check_utf8.)
constexpr int trailing_count(std::uint8_t lead) {
    return lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
}

// Decodes [s, e) at p (room for one unit per byte). False on the first invalid sequence.
bool decode_portable(const std::uint8_t* s, const std::uint8_t* e, char16_t*& out) {
    char16_t* p = out;
    while (s < e) {
        // ASCII run: eight bytes per load while none has its top bit set.
        while (e - s >= 8 && (load64(s) & 0x8080808080808080ULL) == 0) {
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
            return false;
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
                return false;
            }
            break;
        }
        default:
            // Five- and six-byte forms never name a code point a wide text can hold.
            return false;
        }
        s += k + 1;
    }
    out = p;
    return true;
}

// Decodes whole sequences one at a time until s reaches `stop` (a sequence may end past it).
// The vector loops hand over to this where a block is not plainly well formed.
bool decode_portable_until(const std::uint8_t*& s, const std::uint8_t* stop,
                           const std::uint8_t* e, char16_t*& p) {
    while (s < stop && s < e) {
        const std::uint8_t* seq_end = s + (*s < 0x80 ? 0 : trailing_count(*s)) + 1;
        if (seq_end > e)
            seq_end = e;
        if (!decode_portable(s, seq_end, p))
            return false;
        s = seq_end;
    }
    return true;
}

// ---- SSSE3 ----------------------------------------------------------------------------------

#if QV_TEXT_SSSE3

bool have_ssse3() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return yes;
}

bool have_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

// Shuffles that pack four 32-bit slots holding 1-3 bytes each into consecutive bytes. The key
// has bit j set when unit j needs two or more bytes, and bit 4 + j when it needs three.
struct utf8_pack_table {
    alignas(16) std::uint8_t shuffle[256][16];
    std::uint8_t length[256];
};

const utf8_pack_table& utf8_pack() {
    static const utf8_pack_table table = [] {
        utf8_pack_table t{};
        for (int key = 0; key < 256; ++key) {
            int n = 0;
            for (int j = 0; j < 4; ++j) {
                const int len = 1 + ((key >> j) & 1) + ((key >> (4 + j)) & 1);
                for (int b = 0; b < len && b < 4; ++b)
                    t.shuffle[key][n++] = static_cast<std::uint8_t>(4 * j + b);
            }
            t.length[key] = static_cast<std::uint8_t>(n);
            for (int i = n; i < 16; ++i)
                t.shuffle[key][i] = 0x80; // zero
        }
        return t;
    }();
    return table;
}

// Shuffles that keep the 16-bit lanes whose bit is set in an 8-bit mask, in order.
struct utf16_pack_table {
    alignas(16) std::uint8_t shuffle[256][16];
    std::uint8_t count[256];
};

const utf16_pack_table& utf16_pack() {
    static const utf16_pack_table table = [] {
        utf16_pack_table t{};
        for (int mask = 0; mask < 256; ++mask) {
            int n = 0;
            for (int j = 0; j < 8; ++j) {
                if ((mask >> j) & 1) {
                    t.shuffle[mask][2 * n] = static_cast<std::uint8_t>(2 * j);
                    t.shuffle[mask][2 * n + 1] = static_cast<std::uint8_t>(2 * j + 1);
                    ++n;
                }
            }
            t.count[mask] = static_cast<std::uint8_t>(n);
            for (int i = 2 * n; i < 16; ++i)
                t.shuffle[mask][i] = 0x80;
        }
        return t;
    }();
    return table;
}

// Four code units (one per 32-bit lane) -> their UTF-8 bytes at p. Stores 16 bytes.
__attribute__((target("ssse3"))) inline unsigned char*
encode4_ssse3(__m128i u, unsigned char* p, const utf8_pack_table& t) {
    const __m128i m3f = _mm_set1_epi32(0x3F);
    const __m128i low6 = _mm_and_si128(u, m3f);
    const __m128i mid6 = _mm_and_si128(_mm_srli_epi32(u, 6), m3f);
    // Bytes in memory order within each lane: two = C0|u>>6, 80|low6; three = E0|u>>12,
    // 80|mid6, 80|low6.
    const __m128i two = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 6), _mm_slli_epi32(low6, 8)),
                                     _mm_set1_epi32(0x80C0));
    const __m128i three =
        _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 12), _mm_slli_epi32(mid6, 8)),
                     _mm_or_si128(_mm_slli_epi32(low6, 16), _mm_set1_epi32(0x8080E0)));
    const __m128i ge80 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7F));
    const __m128i ge800 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7FF));
    __m128i word = _mm_or_si128(_mm_andnot_si128(ge80, u), _mm_and_si128(ge80, two));
    word = _mm_or_si128(_mm_andnot_si128(ge800, word), _mm_and_si128(ge800, three));
    const int key = _mm_movemask_ps(_mm_castsi128_ps(ge80)) |
                    (_mm_movemask_ps(_mm_castsi128_ps(ge800)) << 4);
    const __m128i packed =
        _mm_shuffle_epi8(word, _mm_load_si128(reinterpret_cast<const __m128i*>(t.shuffle[key])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
    return p + t.length[key];
}

// Encodes blocks of eight units while at least eight remain; advances s. Every store stays
// inside the four bytes per unit that the output has (p <= 3 * units done, stores reach at
// most 28 bytes past the block's start).
__attribute__((target("ssse3"))) unsigned char* encode_ssse3(const char16_t*& s_io,
                                                             const char16_t* e, unsigned char* p) {
    const utf8_pack_table& t = utf8_pack();
    const __m128i zero = _mm_setzero_si128();
    const __m128i not_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
    const char16_t* s = s_io;
    while (e - s >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, not_ascii), zero)) == 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
            p += 8;
        } else {
            p = encode4_ssse3(_mm_unpacklo_epi16(v, zero), p, t);
            p = encode4_ssse3(_mm_unpackhi_epi16(v, zero), p, t);
        }
        s += 8;
    }
    s_io = s;
    return p;
}

// Decodes 16-byte windows while at least 16 bytes remain. Each window starts on a sequence
// boundary and commits the sequences that start in its first 13 bytes (they end inside it).
// A window that is not plainly made of well-formed one- to four-byte sequences with code points
// from U+10000 to U+10FFFF for the four-byte ones is decoded by the portable loop instead,
// which also reports the invalid input. Returns false only through that loop.
__attribute__((target("ssse3"))) bool decode_ssse3(const std::uint8_t*& s_io, const std::uint8_t* e,
                                                   char16_t*& p_io) {
    const utf16_pack_table& t = utf16_pack();
    const std::uint8_t* s = s_io;
    char16_t* p = p_io;
    const __m128i zero = _mm_setzero_si128();
    auto bytes = [](int v) { return _mm_set1_epi8(static_cast<char>(v)); };
    auto words = [](int v) { return _mm_set1_epi16(static_cast<short>(v)); };
    auto masked_is = [](__m128i x, __m128i mask, __m128i value) {
        return _mm_cmpeq_epi8(_mm_and_si128(x, mask), value);
    };

    while (e - s >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const int high_bits = _mm_movemask_epi8(x);
        if (high_bits == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi8(x, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8), _mm_unpackhi_epi8(x, zero));
            p += 16;
            s += 16;
            continue;
        }

        const __m128i cont = masked_is(x, bytes(0xC0), bytes(0x80));
        const __m128i lead2 = masked_is(x, bytes(0xE0), bytes(0xC0));
        const __m128i lead3 = masked_is(x, bytes(0xF0), bytes(0xE0));
        const __m128i lead4 = masked_is(x, bytes(0xF8), bytes(0xF0));
        const __m128i five_up = masked_is(x, bytes(0xF8), bytes(0xF8));
        const __m128i lead34 = _mm_or_si128(lead3, lead4);
        // Where a continuation byte must stand, from the leads before it in the window.
        const __m128i expected = _mm_or_si128(
            _mm_or_si128(_mm_slli_si128(_mm_or_si128(lead2, lead34), 1), _mm_slli_si128(lead34, 2)),
            _mm_slli_si128(lead4, 3));
        // Plane number (code point >> 16) of four-byte sequences, from the lead and the next
        // byte; 1..16 is the range of a surrogate pair. Others (overlong forms, above
        // U+10FFFF) go the portable way. Computed for every window: a branch on "has four-byte
        // sequences" is mispredicted in mixed text.
        const __m128i next = _mm_srli_si128(x, 1);
        const __m128i plane = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(x, 2), bytes(0x1C)),
                                           _mm_and_si128(_mm_srli_epi16(next, 4), bytes(0x03)));
        const __m128i in_range =
            _mm_cmpeq_epi8(_mm_and_si128(_mm_sub_epi8(plane, bytes(1)), bytes(0xF0)), zero);
        const int shape_errors =
            _mm_movemask_epi8(_mm_or_si128(_mm_xor_si128(cont, expected), five_up));
        // Only leads in the first 13 bytes are committed (and have their next byte loaded).
        const int range_errors = _mm_movemask_epi8(_mm_andnot_si128(in_range, lead4)) & 0x1FFF;
        const bool plain = (shape_errors | range_errors) == 0;
        if (!plain) {
            if (!decode_portable_until(s, s + 16, e, p))
                return false;
            continue;
        }

        // Sequences starting at 13..15 may run past the window: stop before the first of them.
        const int starts = ~_mm_movemask_epi8(cont) & 0xFFFF;
        const int late = starts >> 13;
        const int used = late ? 13 + std::countr_zero(static_cast<unsigned>(late)) : 16;

        // Kept positions: ASCII bytes, the last byte of two- and three-byte sequences, and the
        // third and fourth bytes of four-byte ones (high and low surrogate).
        const __m128i ascii = _mm_cmpgt_epi8(x, bytes(-1));
        const __m128i end2 = _mm_slli_si128(lead2, 1);
        const __m128i end3 = _mm_slli_si128(lead3, 2);
        const __m128i high = _mm_slli_si128(lead4, 2);
        const __m128i low = _mm_slli_si128(lead4, 3);
        const int keep = _mm_movemask_epi8(
                             _mm_or_si128(_mm_or_si128(ascii, end2),
                                          _mm_or_si128(end3, _mm_or_si128(high, low)))) &
                         ((1 << used) - 1);

        const __m128i back1 = _mm_slli_si128(x, 1);
        const __m128i back2 = _mm_slli_si128(x, 2);
        for (int half = 0; half < 2; ++half) {
            auto widen = [half, zero](__m128i v) {
                return half ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero);
            };
            auto flag = [half](__m128i f) {
                return half ? _mm_unpackhi_epi8(f, f) : _mm_unpacklo_epi8(f, f);
            };
            const __m128i c0 = widen(x);     // this byte
            const __m128i c1 = widen(back1); // the byte before
            const __m128i c2 = widen(back2); // two bytes before
            // The low 12 bits of a two- or three-byte sequence ending here (a two-byte lead
            // has bit 5 clear, so the same mask serves both).
            const __m128i common =
                _mm_or_si128(_mm_slli_epi16(_mm_and_si128(c1, words(0x3F)), 6),
                             _mm_and_si128(c0, words(0x3F)));
            __m128i value = _mm_or_si128(
                common,
                _mm_and_si128(_mm_slli_epi16(_mm_and_si128(c2, words(0x0F)), 12), flag(end3)));
            // High surrogate: 0xD800 + ((code point - 0x10000) >> 10) = 0xD7C0 + (cp >> 10).
            const __m128i hs = _mm_add_epi16(
                words(0xD7C0), _mm_or_si128(_mm_slli_epi16(_mm_and_si128(c2, words(0x07)), 8),
                                            _mm_srli_epi16(common, 4)));
            const __m128i ls = _mm_or_si128(words(0xDC00), _mm_and_si128(common, words(0x3FF)));
            auto choose = [](__m128i base, __m128i other, __m128i where) {
                return _mm_xor_si128(base, _mm_and_si128(_mm_xor_si128(base, other), where));
            };
            value = choose(value, c0, flag(ascii));
            value = choose(value, hs, flag(high));
            value = choose(value, ls, flag(low));
            const int mask = (keep >> (8 * half)) & 0xFF;
            const __m128i packed = _mm_shuffle_epi8(
                value, _mm_load_si128(reinterpret_cast<const __m128i*>(t.shuffle[mask])));
            // At most 8 units past p, and p never runs ahead of the input position.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
            p += t.count[mask];
        }
        s += used;
    }
    s_io = s;
    p_io = p;
    return true;
}

// The same decoding as decode_ssse3 on 32-byte windows, committing the sequences that start in
// the first 29 bytes. The bytes before a window are read through loads at s - 1 .. s - 3
// rather than shifts across lanes; they are the ends of complete sequences (or, for the first
// three bytes of the text, decoded by the portable loop first), so they never announce
// continuation bytes inside the window.
__attribute__((target("avx2"))) bool decode_avx2(const std::uint8_t*& s_io,
                                                 const std::uint8_t* begin, const std::uint8_t* e,
                                                 char16_t*& p_io) {
    const utf16_pack_table& t = utf16_pack();
    const std::uint8_t* s = s_io;
    char16_t* p = p_io;
    if (s - begin < 3 && e - s >= 35 && !decode_portable_until(s, begin + 3, e, p))
        return false;

    const __m256i zero = _mm256_setzero_si256();
    // (Lambdas would not inherit the function's target; these are macros for that reason.)
#define QV_BYTES(v) _mm256_set1_epi8(static_cast<char>(v))
#define QV_WORDS(v) _mm256_set1_epi16(static_cast<short>(v))
#define QV_MASKED_IS(x, mask, value) _mm256_cmpeq_epi8(_mm256_and_si256(x, QV_BYTES(mask)), QV_BYTES(value))
#define QV_LOAD(at) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
#define QV_LOAD_WORDS(at) _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)))
#define QV_FLAG(f) _mm256_cvtepi8_epi16(half ? _mm256_extracti128_si256(f, 1) : _mm256_castsi256_si128(f))

    while (e - s >= 32 && s - begin >= 3) {
        const __m256i x = QV_LOAD(s);
        if (_mm256_movemask_epi8(x) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                                _mm256_cvtepu8_epi16(_mm256_castsi256_si128(x)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16),
                                _mm256_cvtepu8_epi16(_mm256_extracti128_si256(x, 1)));
            p += 32;
            s += 32;
            continue;
        }
        const __m256i x1 = QV_LOAD(s - 1); // the byte before each position
        const __m256i x2 = QV_LOAD(s - 2);
        const __m256i x3 = QV_LOAD(s - 3);

        const __m256i cont = QV_MASKED_IS(x, 0xC0, 0x80);
        const __m256i five_up = QV_MASKED_IS(x, 0xF8, 0xF8);
        // A continuation byte must stand after any lead (C0-FF) one byte back, E0-FF two
        // back and F0-FF three back; the five-byte-and-up leads fail anyway.
        const __m256i expected = _mm256_or_si256(
            _mm256_or_si256(QV_MASKED_IS(x1, 0xC0, 0xC0),
                            QV_MASKED_IS(x2, 0xE0, 0xE0)),
            QV_MASKED_IS(x3, 0xF0, 0xF0));
        const __m256i lead4_back1 = QV_MASKED_IS(x1, 0xF8, 0xF0);
        // Plane of a four-byte sequence whose lead is one byte back; 1..16 is what a surrogate
        // pair holds.
        const __m256i plane =
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(x1, 2), QV_BYTES(0x1C)),
                            _mm256_and_si256(_mm256_srli_epi16(x, 4), QV_BYTES(0x03)));
        const __m256i in_range = _mm256_cmpeq_epi8(
            _mm256_and_si256(_mm256_sub_epi8(plane, QV_BYTES(1)), QV_BYTES(0xF0)), zero);
        const unsigned shape_errors = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_xor_si256(cont, expected), five_up)));
        // Leads at 0..28 are committed: their plane is checked at positions 1..29.
        const unsigned range_errors =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(in_range, lead4_back1))) &
            0x3FFFFFFEu;
        if (shape_errors | range_errors) {
            if (!decode_portable_until(s, s + 32, e, p))
                return false;
            continue;
        }

        // Sequences starting at 29..31 may run past the window: stop before the first of them.
        const unsigned starts = ~static_cast<unsigned>(_mm256_movemask_epi8(cont));
        const unsigned late = starts >> 29;
        const int used = late ? 29 + std::countr_zero(late) : 32;

        const __m256i ascii = _mm256_cmpgt_epi8(x, QV_BYTES(-1));
        const __m256i end2 = QV_MASKED_IS(x1, 0xE0, 0xC0);
        const __m256i end3 = QV_MASKED_IS(x2, 0xF0, 0xE0);
        const __m256i high = QV_MASKED_IS(x2, 0xF8, 0xF0);
        const __m256i low = QV_MASKED_IS(x3, 0xF8, 0xF0);
        const std::uint32_t keep =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
                _mm256_or_si256(ascii, end2), _mm256_or_si256(end3, _mm256_or_si256(high, low))))) &
            static_cast<std::uint32_t>((std::uint64_t(1) << used) - 1);

        for (int half = 0; half < 2; ++half) {
            const std::uint8_t* at = s + 16 * half;
            const __m256i c0 = QV_LOAD_WORDS(at);     // this byte
            const __m256i c1 = QV_LOAD_WORDS(at - 1); // the byte before
            const __m256i c2 = QV_LOAD_WORDS(at - 2); // two bytes before
            const __m256i common =
                _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(c1, QV_WORDS(0x3F)), 6),
                                _mm256_and_si256(c0, QV_WORDS(0x3F)));
            __m256i value = _mm256_or_si256(
                common, _mm256_and_si256(
                            _mm256_slli_epi16(_mm256_and_si256(c2, QV_WORDS(0x0F)), 12), QV_FLAG(end3)));
            const __m256i hs = _mm256_add_epi16(
                QV_WORDS(0xD7C0),
                _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(c2, QV_WORDS(0x07)), 8),
                                _mm256_srli_epi16(common, 4)));
            const __m256i ls =
                _mm256_or_si256(QV_WORDS(0xDC00), _mm256_and_si256(common, QV_WORDS(0x3FF)));
            value = _mm256_blendv_epi8(value, c0, QV_FLAG(ascii));
            value = _mm256_blendv_epi8(value, hs, QV_FLAG(high));
            value = _mm256_blendv_epi8(value, ls, QV_FLAG(low));
            for (int quarter = 0; quarter < 2; ++quarter) {
                const __m128i part = quarter ? _mm256_extracti128_si256(value, 1)
                                             : _mm256_castsi256_si128(value);
                const unsigned mask = (keep >> (16 * half + 8 * quarter)) & 0xFF;
                const __m128i packed = _mm_shuffle_epi8(
                    part, _mm_load_si128(reinterpret_cast<const __m128i*>(t.shuffle[mask])));
                // At most 8 units past p; p never runs ahead of the input position.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
                p += t.count[mask];
            }
        }
        s += used;
    }
    s_io = s;
    p_io = p;
    return true;
#undef QV_BYTES
#undef QV_WORDS
#undef QV_MASKED_IS
#undef QV_LOAD
#undef QV_LOAD_WORDS
#undef QV_FLAG
}

#endif // QV_TEXT_SSSE3

std::size_t checked_length(const char* narrow, std::ptrdiff_t length) {
    QV_ASSERT(length >= -1);
    if (length == -1)
        return narrow ? std::strlen(narrow) : 0;
    if (length > 0)
        QV_ASSERT(narrow != nullptr);
    return static_cast<std::size_t>(length);
}

// Shared tail of both from_utf8 forms: the output was sized to one unit per byte.
bool finish_decode(std::u16string& out, bool ok, const char16_t* end) {
    if (!ok) {
        out.clear();
        out.shrink_to_fit();
        return false;
    }
    out.resize(static_cast<std::size_t>(end - out.data()));
    out.shrink_to_fit();
    return true;
}

} // namespace

namespace detail {

std::string to_utf8_portable(std::u16string_view wide) {
    std::string out;
    if (wide.empty())
        return out;
    out.resize(wide.size() * 4);
    auto* first = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* end = encode_portable(wide.data(), wide.data() + wide.size(), first);
    out.resize(static_cast<std::size_t>(end - first));
    return out;
}

bool from_utf8_portable(std::u16string& out, const char* narrow, std::ptrdiff_t length) {
    out.clear();
    const std::size_t n = checked_length(narrow, length);
    if (n == 0)
        return true;
    out.resize(n);
    char16_t* p = out.data();
    const auto* s = reinterpret_cast<const std::uint8_t*>(narrow);
    const bool ok = decode_portable(s, s + n, p);
    return finish_decode(out, ok, p);
}

} // namespace detail

std::string to_utf8(std::u16string_view wide) {
    std::string out;
    if (wide.empty())
        return out;
    // Three bytes per code unit is the most any unit needs; four are set aside so that the
    // buffer is sized once and the encoders may store whole words.
    out.resize(wide.size() * 4);
    auto* const first = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* p = first;
    const char16_t* s = wide.data();
    const char16_t* const e = s + wide.size();
#if QV_TEXT_SSSE3
    if (have_ssse3())
        p = encode_ssse3(s, e, p);
#endif
    p = encode_portable(s, e, p);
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
    const std::size_t n = checked_length(narrow, length);
    if (n == 0)
        return true;
    // One code unit per input byte is the most any input needs (a four-byte sequence gives two
    // units); the room not used is given back at the end.
    out.resize(n);
    char16_t* p = out.data();
    const auto* s = reinterpret_cast<const std::uint8_t*>(narrow);
    const std::uint8_t* const e = s + n;
    bool ok = true;
#if QV_TEXT_SSSE3
    if (have_avx2())
        ok = decode_avx2(s, s, e, p);
    if (ok && have_ssse3())
        ok = decode_ssse3(s, e, p);
#endif
    if (ok)
        ok = decode_portable(s, e, p);
    return finish_decode(out, ok, p);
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

bool guid_from_text(std::string_view text, std::uint8_t (&out)[16]) {
    if (text.size() != 36)
        return false;
    std::uint8_t v[16];
    int n = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        const auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        v[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    // The text is big-endian throughout; the first three fields are stored little-endian.
    static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i)
        out[i] = v[order[i]];
    return true;
}

bool to_interchange_utf8(std::u16string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c > 0xDBFF || i + 1 >= text.size() || text[i + 1] < 0xDC00 ||
                text[i + 1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        append_utf8(out, c);
    }
    return true;
}

void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace qv
