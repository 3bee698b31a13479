// UTF-8 / UTF-16 conversions, lower-casing, trimming and GUID text.
#include <gtest/gtest.h>

#include <cstring>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/wstring_wtf.h"
#include "tests/test_support.h"

namespace qv {
namespace {

// Checks the conversions between UTF-16 and the lenient UTF-8 form that to_utf8 writes, in which
// each surrogate takes three bytes, so that any wide text survives the round trip. Fixed tables
// pin exact bytes and refusals; random texts then compare the library's usual and portable paths
// with plain coders written here. The generators have fixed seeds, so the same build tests the
// same texts on each run. Lower-casing, trimming and GUID text follow, and the last test covers
// the strict conversion that refuses lone surrogates.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

struct pair_case {
    const char* name;
    std::u16string wide;
    std::string narrow;
};

// Wide texts and the exact bytes to_utf8 writes for them; from_utf8 must give the wide text back.
TEST(text_conversion, encodes_each_code_unit_and_decodes_back) {
    // The rows sit on the borders of the lengths: U+07FF is the last unit of two bytes, U+0800 the
    // first of three. U+1F600 is the pair D83D DE00, and each half is encoded alone, giving ED A0
    // BD and ED B8 80. The NUL row has an explicit length because a literal would otherwise end at
    // the NUL.
    const std::vector<pair_case> cases = {
        {"empty", u"", ""},
        {"ascii", u"A", "A"},
        {"two-byte", u"\u00E9", bytes({0xC3, 0xA9})},
        {"three-byte", u"\u20AC", bytes({0xE2, 0x82, 0xAC})},
        {"largest two-byte", u"\u07FF", bytes({0xDF, 0xBF})},
        {"smallest three-byte", u"\u0800", bytes({0xE0, 0xA0, 0x80})},
        {"U+FFFF", u"\uFFFF", bytes({0xEF, 0xBF, 0xBF})},
        {"pair as two three-byte forms", u"\U0001F600", bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
        {"unpaired high surrogate", std::u16string(1, char16_t(0xD800)), bytes({0xED, 0xA0, 0x80})},
        {"unpaired low surrogate", std::u16string(1, char16_t(0xDC00)), bytes({0xED, 0xB0, 0x80})},
        {"NUL inside", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        // Long enough to pass through the eight-unit ASCII path and leave a tail.
        {"ascii run then accent", u"abcdefghijklmnopq\u00E9r",
         "abcdefghijklmnopq" + bytes({0xC3, 0xA9}) + "r"},
        {"accent inside a run", u"abcd\u00E9fghijkl", "abcd" + bytes({0xC3, 0xA9}) + "fghijkl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_utf8(c.wide), c.narrow);
        EXPECT_EQ(from_utf8(c.narrow), c.wide);
    }
}

// Inputs that to_utf8 does not produce, so they are checked in the decoding direction only. One
// bad sequence refuses the whole input, however much good text surrounds it.
struct decode_case {
    const char* name;
    std::string narrow;
    bool ok;
    std::u16string wide; // expected when ok
};

TEST(text_conversion, decodes_or_rejects_whole_input) {
    // Overlong forms are accepted by value: F0 80 81 81 has payload bits 1 * 64 + 1 = 65, which is
    // 'A'. F4 90 80 80 gives 0x110000, one past the largest code point, and is refused although
    // its shape is right.
    const std::vector<decode_case> cases = {
        {"four-byte form", bytes({0xF0, 0x9F, 0x98, 0x80}), true, u"\U0001F600"},
        {"largest code point", bytes({0xF4, 0x8F, 0xBF, 0xBF}), true, u"\U0010FFFF"},
        {"overlong NUL", bytes({0xC0, 0x80}), true, std::u16string(1, u'\0')},
        {"overlong four-byte of 'A'", bytes({0xF0, 0x80, 0x81, 0x81}), true, u"A"},
        {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), false, u""},
        {"largest four-byte shape", bytes({0xF7, 0xBF, 0xBF, 0xBF}), false, u""},
        {"five-byte form", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), false, u""},
        {"five-byte form of 0", bytes({0xF8, 0x80, 0x80, 0x80, 0x80}), false, u""},
        {"six-byte form", bytes({0xFC, 0x80, 0x80, 0x80, 0x80, 0x80}), false, u""},
        {"FE lead", bytes({0xFE, 0x80, 0x80, 0x80, 0x80, 0x80}), false, u""},
        {"stray continuation first", bytes({0x80}) + "abc", false, u""},
        {"stray continuation last", "abc" + bytes({0x80}), false, u""},
        {"stray continuation after a long ascii run", "abcdefghijklmnop" + bytes({0xBF}), false,
         u""},
        {"truncated three-byte", bytes({0xE2, 0x82}), false, u""},
        {"truncated after good text", "ok" + bytes({0xC3}), false, u""},
        {"lead followed by ascii", bytes({0xC3, 0x41}), false, u""},
        {"lead followed by lead", bytes({0xE2, 0xE2, 0x82, 0xAC}), false, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Old content shows whether the decoder replaces it on success and clears it on failure.
        std::u16string out = u"left over";
        EXPECT_EQ(from_utf8(out, c.narrow.data(), static_cast<std::ptrdiff_t>(c.narrow.size())),
                  c.ok);
        EXPECT_EQ(out, c.ok ? c.wide : u"");
        // This overload has no flag and gives an empty text on failure, so its result alone does
        // not tell a refusal from an empty input.
        EXPECT_EQ(from_utf8(c.narrow), c.ok ? c.wide : u"");
    }
}

// An independent decoder written the plain way: sum the bytes, subtract the length marks.
bool reference_decode(const std::string& in, std::u16string& out) {
    // Entry k is what the lead and continuation marks add to the sum for k continuation bytes. For
    // C3 A9 the sum is 0xC3 * 64 + 0xA9 = 0x3169, and taking off 0x3080 leaves 0xE9.
    static const std::uint32_t offsets[6] = {0x00000000, 0x00003080, 0x000E2080,
                                             0x03C82080, 0xFA082080, 0x82082080};
    out.clear();
    const auto* s = reinterpret_cast<const std::uint8_t*>(in.data());
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t b = s[i];
        // k is the number of continuation bytes the lead asks for. A stray continuation byte gets
        // 0 here and is then refused by check_utf8 as a sequence of one.
        const int k = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
        // The length test must come first, since check_utf8 reads k + 1 bytes. For a cut-off E2 82
        // at the start, k is 2 and n is 2, so it stops before reading a third byte. Five- and
        // six-byte shapes pass check_utf8 and need the separate test on k.
        if (i + k >= n || !check_utf8(s + i, k + 1) || k >= 4) {
            out.clear();
            return false;
        }
        std::uint32_t v = 0;
        for (int j = 0; j <= k; ++j)
            v = v * 64 + s[i + j];
        v -= offsets[k];
        // Surrogate values fall in this branch and are kept as single units, which lets the
        // three-byte halves written by to_utf8 decode back into a pair.
        if (v <= 0xFFFF) {
            out.push_back(static_cast<char16_t>(v));
        } else if (v <= 0x10FFFF) {
            // For U+1F600 the rest after 0x10000 is 0xF600; its upper bits, 0x3D, give D83D. The
            // low half can take its ten bits from v directly, because 0x10000 has none of them
            // set.
            out.push_back(static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.clear();
            return false;
        }
        i += k + 1;
    }
    return true;
}

// Narrow texts built from pieces that every decoding path must treat alike: ASCII runs (long
// ones too, for the block paths), every sequence length, the overlong and surrogate forms
// to_utf8 never makes but the decoder accepts, and, when asked, one invalid piece at a random
// place (no valid piece begins with a continuation byte, so that piece stays invalid).
std::string random_narrow(std::mt19937& rng, bool with_invalid) {
    std::string s;
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto cont = [&] { return static_cast<char>(any(0x80, 0xBF)); };
    // An invalid text needs at least one piece; with none, the range for bad_piece would run from
    // 0 to -1, which the distribution does not allow.
    const int pieces = any(with_invalid ? 1 : 0, 120);
    const int bad_piece = with_invalid ? any(0, pieces - 1) : -1;
    for (int i = 0; i < pieces; ++i) {
        // Kinds 0 to 9 are valid and 10 to 14 invalid. A new kind must fall in the right range, or
        // the test's expectation for its round breaks. ASCII runs and three-byte forms own several
        // numbers and so come up more often.
        switch (i == bad_piece ? any(10, 14) : any(0, 9)) {
        case 0: case 1: case 2: { // ASCII run
            const int len = any(1, 40);
            for (int j = 0; j < len; ++j)
                s += static_cast<char>(any(0, 0x7F));
            break;
        }
        case 3: s += static_cast<char>(any(0xC0, 0xDF)); s += cont(); break;
        case 4: case 5: s += static_cast<char>(any(0xE0, 0xEF)); s += cont(); s += cont(); break;
        // The second byte depends on the lead. After F0 it must be at least 0x90, or the value
        // drops below U+10000; after F4 at most 0x8F, or it passes U+10FFFF. F1 to F3 take any
        // continuation byte.
        case 6: // four-byte, U+10000..U+10FFFF
            if (any(0, 1)) { s += static_cast<char>(any(0xF1, 0xF3)); s += cont(); }
            else if (any(0, 1)) { s += '\xF0'; s += static_cast<char>(any(0x90, 0xBF)); }
            else { s += '\xF4'; s += static_cast<char>(any(0x80, 0x8F)); }
            s += cont(); s += cont();
            break;
        // A second byte below 0x90 keeps the value under 0x10000: the largest, F0 8F BF BF, is
        // U+FFFF, which would fit in three bytes.
        case 7: s += bytes({0xF0, any(0x80, 0x8F), any(0x80, 0xBF), any(0x80, 0xBF)}); break; // overlong
        case 8: s += bytes({0xED, any(0xA0, 0xBF), any(0x80, 0xBF)}); break;                 // surrogate
        case 9: s += bytes({0xC0, 0x80}); break;
        // Invalid pieces.
        case 10: s += cont(); break;                                   // stray continuation
        case 11: s += static_cast<char>(any(0xE0, 0xEF)); s += cont(); break; // cut short
        // Some of these have a complete five- or six-byte shape, so the decoders must refuse them
        // for their length and not merely for missing bytes.
        case 12: // five-byte and up, with any number of continuation bytes
            s += static_cast<char>(any(0xF8, 0xFF));
            for (int j = any(0, 5); j > 0; --j)
                s += cont();
            break;
        // The smallest of these, F4 90 80 80, is already 0x110000.
        case 13: s += bytes({any(0xF4, 0xF7), any(0x90, 0xBF), 0x80, 0x80}); break; // > U+10FFFF
        default: s += static_cast<char>(any(0xC0, 0xF7)); break;       // lone lead
        }
    }
    return s;
}

// Both library decoders are held to reference_decode and not just to each other, so a mistake they
// shared would still show.
TEST(text_conversion, all_decoding_paths_agree) {
    std::mt19937 rng(20240601);
    int valid = 0, invalid = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::string narrow = random_narrow(rng, round % 2 == 1);
        std::u16string want, fast, portable;
        const bool ok = reference_decode(narrow, want);
        // Even rounds are built valid and odd ones invalid. Checking the reference against that
        // first separates a fault in the generator or reference from one in the library.
        ASSERT_EQ(ok, round % 2 == 0);
        (ok ? valid : invalid)++;
        ASSERT_EQ(from_utf8(fast, narrow.data(), static_cast<std::ptrdiff_t>(narrow.size())), ok)
            << testing::PrintToString(narrow);
        // After a refusal the reference has cleared its output, so this also requires the
        // library's output to be empty.
        ASSERT_EQ(fast, want) << testing::PrintToString(narrow);
        ASSERT_EQ(detail::from_utf8_portable(portable, narrow.data(),
                                             static_cast<std::ptrdiff_t>(narrow.size())),
                  ok);
        ASSERT_EQ(portable, want);
    }
    EXPECT_EQ(valid, 2000);
    EXPECT_EQ(invalid, 2000);
}

TEST(text_conversion, all_encoding_paths_agree) {
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::u16string wide;
        const int len = std::uniform_int_distribution<int>(0, 200)(rng);
        // The mixes aim at different paths: long ASCII runs broken about once in eight units, an
        // even spread over one, two and three bytes, and surrogates among ASCII. The last draws
        // high and low halves at random, so it yields true pairs as well as lone and swapped
        // halves.
        const int bias = round % 4; // 0: anything, 1: mostly ASCII, 2: BMP letters, 3: pairs
        for (int i = 0; i < len; ++i) {
            const unsigned r = rng();
            unsigned u;
            switch (bias) {
            case 1: u = r % 8 ? r % 0x80 : r % 0x10000; break;
            case 2: u = r % 3 == 0 ? r % 0x80 : r % 3 == 1 ? 0x80 + r % 0x780 : 0x800 + r % 0xF800; break;
            case 3: u = r % 2 ? 0xD800 + r % 0x800 : r % 0x80; break;
            default: u = r % 0x10000; break;
            }
            wide.push_back(static_cast<char16_t>(u));
        }
        std::string want;
        // Encodes each unit by itself and does not look for pairs, as to_utf8 does. For 0x20AC the
        // top four bits give E2, the middle six 82 and the low six AC.
        for (char16_t c : wide) {
            const unsigned u = c;
            if (u < 0x80) {
                want += static_cast<char>(u);
            } else if (u < 0x800) {
                want += bytes({0xC0 | int(u >> 6), 0x80 | int(u & 0x3F)});
            } else {
                want += bytes({0xE0 | int(u >> 12), 0x80 | int((u >> 6) & 0x3F), 0x80 | int(u & 0x3F)});
            }
        }
        ASSERT_EQ(to_utf8(wide), want);
        ASSERT_EQ(detail::to_utf8_portable(wide), want);
        ASSERT_EQ(from_utf8(want), wide);
    }
}

// A length of -1 reads up to the first NUL, while an explicit length takes NUL bytes as text: the
// same array gives two units or five.
TEST(text_conversion, length_minus_one_stops_at_nul) {
    std::u16string out;
    const char text[] = "ab\0cd";
    ASSERT_TRUE(from_utf8(out, text, -1));
    EXPECT_EQ(out, u"ab");
    ASSERT_TRUE(from_utf8(out, text, 5));
    EXPECT_EQ(out, std::u16string(u"ab\0cd", 5));
    // Empty input is a success, not a refusal, and must still replace the old content.
    out = u"x";
    EXPECT_TRUE(from_utf8(out, "", -1));
    EXPECT_EQ(out, u"");
}

TEST(text_conversion, every_code_unit_round_trips) {
    std::u16string all;
    for (unsigned u = 0; u <= 0xFFFF; ++u)
        all.push_back(static_cast<char16_t>(u));
    // Reversed order as well, so high and low surrogates meet in both orders.
    std::u16string reversed(all.rbegin(), all.rend());
    // In rising order DBFF is followed by DC00, which form a pair; they must come back as the same
    // two units. The reversed text has DC00 before DBFF, which is no pair.
    EXPECT_EQ(from_utf8(to_utf8(all)), all);
    EXPECT_EQ(from_utf8(to_utf8(reversed)), reversed);
}

TEST(text_conversion, decoding_does_not_keep_oversized_buffer) {
    // 3,000 bytes of three-byte sequences decode to 1,000 code units; the room reserved for
    // one unit per byte is given back.
    std::string narrow;
    for (int i = 0; i < 1000; ++i)
        narrow += bytes({0xE2, 0x82, 0xAC});
    const std::u16string wide = from_utf8(narrow);
    ASSERT_EQ(wide.size(), 1000u);
    // Room for one unit per byte would be 3,000. The bound lies between that and the 1,000 needed,
    // leaving slack for the string's own rounding.
    EXPECT_LT(wide.capacity(), 2000u);
}

// The lead's mark must agree with the length passed in, neither shorter nor longer. E0 80 fails as
// a pair because E0 announces three bytes, and FC with four continuation bytes fails because it
// announces six.
TEST(check_utf8, matches_bit_patterns_only) {
    struct row {
        std::vector<std::uint8_t> seq;
        bool ok;
    };
    const std::vector<row> rows = {
        {{0x7F}, true},
        {{0x80}, false},
        {{0xC0, 0x80}, true}, // overlong passes: only shapes are checked
        {{0xDF, 0xBF}, true},
        {{0xE0, 0x80}, false},
        {{0xC3, 0xC3}, false},
        {{0xED, 0xA0, 0x80}, true}, // encoded surrogate passes
        {{0xE2, 0x82, 0x2C}, false},
        {{0xF0, 0x9F, 0x98, 0x80}, true},
        {{0xF8, 0x9F, 0x98, 0x80}, false},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, true},
        {{0xFC, 0x88, 0x80, 0x80, 0x80}, false},
        {{0xFD, 0x80, 0x80, 0x80, 0x80, 0x80}, true},
        {{0xFE, 0x80, 0x80, 0x80, 0x80, 0x80}, false},
        {{0xFC, 0x80, 0x80, 0x80, 0x80, 0xC0}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.seq));
        EXPECT_EQ(check_utf8(r.seq.data(), static_cast<int>(r.seq.size())), r.ok);
    }
}

TEST(check_utf8, other_lengths_assert) {
    const std::uint8_t seq[8] = {0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    EXPECT_EQ(test::failed_assertion([&] { check_utf8(seq, 7); }), "false");
    EXPECT_EQ(test::failed_assertion([&] { check_utf8(seq, 0); }), "false");
    // An empty result means that no assertion failed. Six is the longest length allowed, and the
    // FE lead is then a plain false, not a programming error.
    EXPECT_EQ(test::failed_assertion([&] { check_utf8(seq, 6); }), "");
}

TEST(wide_text, to_lower_maps_each_unit) {
    EXPECT_EQ(to_lower(u"ABC-xyz_09"), u"abc-xyz_09");
    EXPECT_EQ(to_lower(u""), u"");
    // Surrogates have no case and stay as they are; the length never changes.
    const std::u16string pair = u"\U0001F600Q";
    EXPECT_EQ(to_lower(pair), u"\U0001F600q");
}

TEST(wide_text, trim_removes_white_space_at_both_ends) {
    // Only the ends are trimmed, so inner spaces stay, and a text of nothing but white space
    // becomes empty.
    const std::vector<std::pair<std::u16string, std::u16string>> rows = {
        {u"  ST1000DM003 ", u"ST1000DM003"},
        {u"\t\r\n a b \v\f", u"a b"},
        {u"   ", u""},
        {u"", u""},
        {u"x", u"x"},
        {u"inner  space", u"inner  space"},
    };
    for (const auto& [in, want] : rows)
        EXPECT_EQ(trim(in), want) << to_utf8(in);
}

TEST(guid, text_in_storage_order) {
    // The first three fields are stored with the low byte first, so 00 11 22 33 reads 33221100 and
    // 44 55 reads 5544. The last eight bytes are written in the order they are stored.
    const std::uint8_t g[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(guid_text(g), "33221100-5544-7766-8899-AABBCCDDEEFF");
    EXPECT_EQ(guid_text(g, true), "33221100-5544-7766-8899-aabbccddeeff");
    const std::uint8_t zero[16] = {};
    EXPECT_EQ(guid_text(zero), "00000000-0000-0000-0000-000000000000");
    // The first field is the full 32 bits, not sign-extended.
    const std::uint8_t high[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x80, 0x02, 0x90};
    // The pairs 01 80 and 02 90 read 8001 and 9002; the bytes left out of the initialiser are
    // zero.
    EXPECT_EQ(guid_text(high), "FFFFFFFF-8001-9002-0000-000000000000");
}

TEST(guid, text_reads_back_into_storage_order) {
    const std::uint8_t g[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // Reading must accept both letter cases, since guid_text can write either.
    for (const bool lower : {false, true}) {
        std::uint8_t back[16] = {};
        ASSERT_TRUE(guid_from_text(guid_text(g, lower), back));
        EXPECT_EQ(std::memcmp(back, g, 16), 0);
    }
    // The last three rows have the right length of 36 characters, so they fail only if separators
    // and digits are checked at each position.
    const char* const refused[] = {
        "",
        "33221100-5544-7766-8899-AABBCCDDEEF",    // short
        "33221100-5544-7766-8899-AABBCCDDEEFFF",  // long
        "{33221100-5544-7766-8899-AABBCCDDEEF}",  // braces
        "33221100_5544-7766-8899-AABBCCDDEEFF",   // a separator that is not '-'
        "3322110G-5544-7766-8899-AABBCCDDEEFF",   // not a hex digit
        "332211005544-7766-8899-AABBCC-DDEEFF",   // dashes out of place
    };
    for (const char* text : refused) {
        // The first byte is preset to show that a refusal does not overwrite it.
        std::uint8_t out[16] = {7};
        EXPECT_FALSE(guid_from_text(text, out)) << text;
        EXPECT_EQ(out[0], 7) << text;
    }
}

} // namespace
} // namespace qv

namespace {

// Unlike to_utf8, this writes a pair as one four-byte sequence, F0 9F 98 80 for U+1F600. A lone
// half has no well-formed UTF-8, so the conversion fails instead of writing the three-byte form.
TEST(interchange_utf8, pairs_become_four_bytes_and_lone_surrogates_are_refused) {
    std::string out;
    ASSERT_TRUE(qv::to_interchange_utf8(u"a\u00e9\u20ac\U0001F600", out));
    EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The zero at the end is needed because the array is passed without a length. The high half is
    // followed by an ordinary letter, so it finds no partner.
    const char16_t lone_high[] = {u'x', 0xD83D, u'y', 0};
    const char16_t lone_low[] = {0xDE00, 0};
    EXPECT_FALSE(qv::to_interchange_utf8(lone_high, out));
    EXPECT_FALSE(qv::to_interchange_utf8(lone_low, out));
}

} // namespace
