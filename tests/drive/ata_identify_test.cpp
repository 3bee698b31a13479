// IDENTIFY block checks, texts, capacity, kind and the presentation decoders, on blocks built
// word by word.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "drive/ata_identify.h"
#include "platform/api_error_cb.h"
#include "platform/system_error.h"

#include "tests/test_loggers.h"

namespace qv {
namespace {

// Byte positions and bit meanings of the IDENTIFY block are pinned down here by tables of cases.
// identify_builder sets words, numbers and swapped text in a zeroed 512-byte block, then hands out
// a copy either as it stands, through raw(), or with a valid integrity word, through sealed(). The
// acceptance checks are run with a recorder, to compare the function, code and detail they report,
// and with a null one, to show that the verdict doesn't depend on it. The decoders take the block
// directly, so most of their cases leave the checksum out. Text that has nothing to show is
// expected as this dash.
const std::string dash = "\xE2\x80\x93";
// Goes between the items of a list, as in the supported rates and the feature summary. The two
// spaces on both sides of the middle dot are part of the expected text.
const std::string dot = "  \xC2\xB7  ";

// Builds an IDENTIFY block: words, ATA strings (space-padded, byte-swapped per word) and the
// integrity word (signature 0xA5, checksum making the byte sum zero).
struct identify_builder {
    // Starts zeroed, so a case that sets one word tests that word against an otherwise empty
    // block. Tests also write to it directly when they need a byte that the setters don't reach.
    block512 b{};

    // Stores the low byte first: word(49, 0x0200) leaves 0x00 in byte 98 and 0x02 in byte 99. n
    // must be at most 255, the last word of the block. Returning the builder lets the calls be
    // chained.
    identify_builder& word(unsigned n, std::uint16_t v) {
        b[2 * n] = std::uint8_t(v);
        b[2 * n + 1] = std::uint8_t(v >> 8);
        return *this;
    }
    // The low half goes into the lower word: dword(60, 0x0FFFFFFF) gives word 60 the value 0xFFFF
    // and word 61 the value 0x0FFF.
    identify_builder& dword(unsigned n, std::uint32_t v) {
        return word(n, std::uint16_t(v)).word(n + 1, std::uint16_t(v >> 16));
    }
    // Fills four words, lowest first. For 7814037168, which is 0x1D1C0BEB0, words 100 to 103
    // become 0xBEB0, 0xD1C0, 0x0001 and 0x0000.
    identify_builder& qword(unsigned n, std::uint64_t v) {
        return dword(n, std::uint32_t(v)).dword(n + 2, std::uint32_t(v >> 32));
    }
    // `shown` as it reads after conversion; the field is padded with spaces.
    identify_builder& text(std::size_t offset, std::size_t length, std::string_view shown) {
        std::string field(shown);
        // Cuts a longer text as well as padding a shorter one, so the loop below can't write past
        // the field.
        field.resize(length, ' ');
        // Swaps the two characters of each pair: "AB" is stored as 'B', 'A'. The bound i + 1 <
        // length leaves the last character of an odd field to the line after the loop, which
        // stores it unswapped.
        for (std::size_t i = 0; i + 1 < length; i += 2) {
            b[offset + i] = std::uint8_t(field[i + 1]);
            b[offset + i + 1] = std::uint8_t(field[i]);
        }
        if (length % 2)
            b[offset + length - 1] = std::uint8_t(field[length - 1]);
        return *this;
    }
    // The offsets here and in the next two setters are in bytes, twice the word number: the model
    // fills words 27 to 46, the serial words 10 to 19 and the firmware words 23 to 26.
    identify_builder& model(std::string_view s) { return text(54, 40, s); }
    identify_builder& serial(std::string_view s) { return text(20, 20, s); }
    identify_builder& firmware(std::string_view s) { return text(46, 8, s); }
    // Changes the builder's own block and returns a copy, so it belongs at the end of a chain: a
    // word set afterwards would no longer match the checksum. Word 255 is overwritten whatever it
    // held.
    block512 sealed() {
        // The signature has to be in place before the loop, because it is part of the sum that
        // byte 511 cancels.
        b[510] = 0xA5;
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < 511; ++i)
            sum = std::uint8_t(sum + b[i]);
        // The negated sum modulo 256: if the first 511 bytes add up to 0xA7, this byte becomes
        // 0x59 and the whole block sums to zero.
        b[511] = std::uint8_t(-sum);
        return b;
    }
    block512 raw() const { return b; }
};

// Records every report with its detail formatted.
using test::recording_errors;

// A block with valid text, LBA support and 1000 sectors in the 28-bit count. The checksum test
// uses it as the accepted case and as the base for a corrupted one.
block512 good_block() {
    return identify_builder{}
        .model("Samsung SSD 850 EVO 250GB")
        .serial("S21PNXAG123456")
        .firmware("EMT01B6Q")
        .word(49, 0x0200)
        .dword(60, 1000)
        .sealed();
}

// ---- Acceptance checks ----------------------------------------------------------------------

TEST(identify_checks, zero_block_is_refused_before_the_checksum) {
    const block512 zero{};
    recording_errors errors;
    EXPECT_FALSE(NotAllZeroes(zero, &errors));
    // Has to be an ASSERT: with no report recorded, the reads of failures[0] below would go past
    // the end of the list.
    ASSERT_EQ(errors.failures.size(), 1u);
    EXPECT_EQ(errors.failures[0].function, "NotAllZeroes");
    EXPECT_EQ(errors.failures[0].code, 1u);
    EXPECT_EQ(errors.failures[0].detail, "");
    // A zero block sums to zero: only NotAllZeroes can refuse it.
    EXPECT_TRUE(VerifyChecksum(zero, nullptr));
    EXPECT_FALSE(NotAllZeroes(zero, nullptr));
}

// The reported code is the byte sum modulo 256, not a fixed error number. In the case without an
// integrity word, 'X' is 88, the 39 padding spaces add 1248 and word 49 adds 2: 1338, of which 58
// remains. Word 0 as 0x8080 adds 128 twice, which wraps to zero and is accepted.
TEST(identify_checks, checksum_is_the_byte_sum_whatever_the_signature) {
    struct {
        const char* name;
        block512 block;
        bool ok;
        std::uint32_t code;
    } cases[] = {
        {"sealed", good_block(), true, 0},
        {"no integrity word", identify_builder{}.model("X").word(49, 0x0200).raw(), false,
         std::uint32_t(('X' + ' ' * 39 + 0x02) & 0xFF)},
        // No 0xA5 signature, but the bytes happen to sum to zero: accepted.
        {"sums to zero without signature", identify_builder{}.word(0, 0x8080).raw(), true, 0},
        {"sum one", identify_builder{}.word(10, 0x0001).raw(), false, 1},
        {"sum 255", identify_builder{}.word(10, 0x00FF).raw(), false, 255},
    };
    for (auto& c : cases) {
        // One recorder serves both checks, so a single report in a refused case also shows that
        // NotAllZeroes added none of its own.
        recording_errors errors;
        EXPECT_EQ(NotAllZeroes(c.block, &errors), true) << c.name;
        EXPECT_EQ(VerifyChecksum(c.block, &errors), c.ok) << c.name;
        EXPECT_EQ(VerifyChecksum(c.block, nullptr), c.ok) << c.name;
        if (c.ok) {
            EXPECT_TRUE(errors.failures.empty()) << c.name;
        } else {
            ASSERT_EQ(errors.failures.size(), 1u) << c.name;
            EXPECT_EQ(errors.failures[0].function, "VerifyChecksum");
            EXPECT_EQ(errors.failures[0].code, c.code) << c.name;
            EXPECT_EQ(errors.failures[0].detail, "");
        }
    }
    // A corrupted byte in a sealed block is caught.
    block512 broken = good_block();
    // Byte 100 is the low byte of word 50, which is zero in good_block(), so the flip adds 16 to a
    // sum that was zero.
    broken[100] ^= 0x10;
    EXPECT_FALSE(VerifyChecksum(broken, nullptr));
}

// The detail is the refused byte, sign-extended to 32 bits and printed as unsigned. 0xA0 is -96 as
// a signed char and so reads 4294967200, which is 2^32 - 96, while 0x1F stays 31. Bytes from 0x80
// up are therefore refused as negative, below the space character, whereas 0x7F passes. Strings
// with a NUL inside need an explicit length, or they would end at it.
TEST(identify_checks, ata_strings_allow_only_nul_and_printable_ascii) {
    const std::string clean_serial = "S21PNXAG123456";
    struct {
        const char* name;
        std::string model, serial, firmware;
        bool ok;
        const char* detail; // of the one report when refused
    } cases[] = {
        {"clean", "WDC WD40EFRX-68N32N0", clean_serial, "82.00A82", true, ""},
        {"0x7F passes", "Model\x7F", clean_serial, "1.0", true, ""},
        {"NUL inside passes", std::string("Mod\0el", 6), clean_serial, "1.0", true, ""},
        {"0x1F fails",
         "Mo\x1F"
         "del",
         clean_serial, "1.0", false, "31"},
        {"0x01 fails", "\x01", clean_serial, "1.0", false, "1"},
        {"0xA0 fails as signed", "Model\xA0X", clean_serial, "1.0", false, "4294967200"},
        {"0xFF fails as signed", "\xFF", clean_serial, "1.0", false, "4294967295"},
        {"0x80 fails as signed", "A\x80", clean_serial, "1.0", false, "4294967168"},
        // The model is examined first and ends the check: only its byte is reported.
        {"model before serial", "M\x1E", "S\x1D", "F\x1C", false, "30"},
        {"serial before firmware", "Model", "S\x1D", "F\x1C", false, "29"},
        {"firmware", "Model", clean_serial, "F\xC0", false, "4294967232"},
    };
    for (const auto& c : cases) {
        const block512 b =
            identify_builder{}.model(c.model).serial(c.serial).firmware(c.firmware).sealed();
        recording_errors errors;
        // The report is expected to carry the last error as its code, so a known value is set
        // before the check runs. It is set again for each case, so none depends on what an earlier
        // one left behind.
        set_last_error(win_error::invalid_function);
        EXPECT_EQ(CheckAtaStrings(b, &errors), c.ok) << c.name;
        EXPECT_EQ(CheckAtaStrings(b, nullptr), c.ok) << c.name;
        if (c.ok) {
            EXPECT_TRUE(errors.failures.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(errors.failures.size(), 1u) << c.name;
        EXPECT_EQ(errors.failures[0].function, "CheckAtaStrings");
        EXPECT_EQ(errors.failures[0].code, win_error::invalid_function) << c.name;
        EXPECT_EQ(errors.failures[0].detail, c.detail) << c.name;
    }
    // The last error outlives the test, so it is put back to 0 for the tests that run after this
    // one.
    set_last_error(0);
}

TEST(identify_checks, bad_bytes_outside_the_three_fields_do_not_matter) {
    // A named builder is needed because the stray bytes are poked straight into its block. They go
    // in before sealed(), so the checksum covers them. Inside one of the three fields, 0x01 or
    // 0xFF would be refused, as the table above shows.
    identify_builder b;
    b.model("Model").serial("Serial").firmware("1.0");
    b.b[18] = 0x01; // word 9, just before the serial
    b.b[94] = 0xFF; // word 47, just after the model
    b.b[44] = 0x02; // word 22, between serial and firmware
    EXPECT_TRUE(CheckAtaStrings(b.sealed(), nullptr));
}

// ---- get_ata_string -------------------------------------------------------------------------

TEST(ata_string, swaps_words_and_trims) {
    // Trimming differs at the two ends. At the front only spaces are skipped, so a leading NUL
    // stays and protects what follows. At the back spaces and NULs go in any mixture: "X", space,
    // NUL, space, NUL and the padding come out as "X".
    struct {
        const char* name;
        std::string shown; // field content after swapping, before trimming
        std::size_t length;
        std::string expected;
    } cases[] = {
        {"twenty spaces", std::string(20, ' '), 20, ""},
        {"one character", "A", 20, "A"},
        {"leading spaces skipped", "   WD-WCC4E1234567", 20, "WD-WCC4E1234567"},
        {"trailing NULs dropped", std::string("AB\0\0\0\0", 6), 20, "AB"},
        {"leading NUL kept", std::string("\0AB", 3), 20, std::string("\0AB", 3)},
        {"interior spaces and NULs kept", std::string("A B\0C", 5), 20, std::string("A B\0C", 5)},
        {"only NULs", std::string(8, '\0'), 8, ""},
        {"mixed trailing", std::string("X \0 \0", 5), 8, "X"},
        {"full field", "0123456789abcdefghijklmnopqrstuvwxyzABCD", 40,
         "0123456789abcdefghijklmnopqrstuvwxyzABCD"},
    };
    for (const auto& c : cases) {
        identify_builder b;
        b.text(20, 40, ""); // spaces under the whole area first
        std::string field = c.shown;
        // Padding comes after the NULs of a case, so "AB" with four NULs in a field of 20 also has
        // 14 spaces behind them, and trimming has to get through both.
        field.resize(c.length, ' ');
        // Steps by pairs and reads field[i + 1], so the length of a case has to be even; the table
        // uses 8, 20 and 40. Odd lengths are covered by the next test.
        for (std::size_t i = 0; i < c.length; i += 2) {
            b.b[20 + i] = std::uint8_t(field[i + 1]);
            b.b[20 + i + 1] = std::uint8_t(field[i]);
        }
        EXPECT_EQ(get_ata_string(b.b, 20, c.length), c.expected) << c.name;
    }
}

TEST(ata_string, odd_length_and_ranges_at_the_end_of_the_block) {
    block512 b{};
    b[100] = 'B';
    b[101] = 'A';
    b[102] = 'C';
    b[103] = 'X';
    // Three bytes: one swapped pair, the odd last byte stays.
    EXPECT_EQ(get_ata_string(b, 100, 3), "ABC");
    // The last word of the block, where a read one byte too long would leave the array.
    b[510] = 'Z';
    b[511] = 'Y';
    EXPECT_EQ(get_ata_string(b, 510, 2), "YZ");
    EXPECT_EQ(get_ata_string(b, 510, 40), "YZ"); // cut at the block's end
    EXPECT_EQ(get_ata_string(b, 511, 4), "Y");
    EXPECT_EQ(get_ata_string(b, 512, 4), "");
    // The largest offset plus 4 wraps round to 3, so a range check made on that sum would wrongly
    // accept it. An offset outside the block gives an empty string.
    EXPECT_EQ(get_ata_string(b, std::size_t(-1), 4), "");
    // With the length no longer odd at this point, 'C' and 'X' form a pair and are swapped, unlike
    // in the three-byte read above. Only the first four characters are compared, since the result
    // runs on to the end of the block.
    EXPECT_EQ(get_ata_string(b, 100, std::size_t(-1)).substr(0, 4), "ABXC");
    EXPECT_EQ(get_ata_string(b, 100, 0), "");
}

// ---- Capacity and kind ----------------------------------------------------------------------

TEST(ata_capacity, sector_counts_and_logical_sector_size) {
    // Capacity is the sector count times the logical sector size. With 512-byte sectors the larger
    // count wins. Word 106 with bits 15:14 equal to 01 and bit 12 set makes words 117 and 118 the
    // sector size in 16-bit words: 2048 means 4096 bytes. Then a 48-bit count is preferred even
    // when smaller, so 500 * 4096 = 2048000 wins over the 28-bit count of 1000; without one, 1000
    // * 4096 = 4096000. A zero count or a product past 64 bits is refused.
    struct {
        const char* name;
        identify_builder block;
        bool ok;
        std::uint64_t bytes;
    } cases[] = {
        {"no LBA", identify_builder{}.dword(60, 1000), false, 0},
        {"28-bit only", identify_builder{}.word(49, 0x0200).dword(60, 1000), true, 512000},
        {"28-bit at its limit counts as zero",
         identify_builder{}.word(49, 0x0200).dword(60, 0x0FFFFFFF), false, 0},
        {"28-bit just below the limit", identify_builder{}.word(49, 0x0200).dword(60, 0x0FFFFFFE),
         true, std::uint64_t(0x0FFFFFFE) * 512},
        {"48-bit ignored without word 86 bit 10",
         identify_builder{}.word(49, 0x0200).dword(60, 1000).qword(100, 5000), true, 512000},
        {"larger count wins (28-bit)",
         identify_builder{}.word(49, 0x0200).word(86, 0x0400).dword(60, 1000).qword(100, 500), true,
         512000},
        {"larger count wins (48-bit)",
         identify_builder{}
             .word(49, 0x0200)
             .word(86, 0x0400)
             .dword(60, 0x0FFFFFFF)
             .qword(100, 3907029168ull),
         true, 3907029168ull * 512},
        {"4096-byte sectors use the 48-bit count",
         identify_builder{}
             .word(49, 0x0200)
             .word(86, 0x0400)
             .dword(60, 1000)
             .qword(100, 500)
             .word(106, 0x5000)
             .dword(117, 2048),
         true, 2048000},
        {"4096-byte sectors without a 48-bit count",
         identify_builder{}.word(49, 0x0200).dword(60, 1000).word(106, 0x5000).dword(117, 2048),
         true, 4096000},
        {"sector size word not valid (bits 15:14 = 11)",
         identify_builder{}.word(49, 0x0200).dword(60, 1000).word(106, 0xD000).dword(117, 2048),
         true, 512000},
        {"sector size word valid without bit 12",
         identify_builder{}.word(49, 0x0200).dword(60, 1000).word(106, 0x4000).dword(117, 2048),
         true, 512000},
        {"product past 64 bits",
         identify_builder{}
             .word(49, 0x0200)
             .word(86, 0x0400)
             .qword(100, 0x0000FFFFFFFFFFFFull)
             .word(106, 0x5000)
             .dword(117, 0xFFFFFFFF),
         false, 0},
        {"largest 48-bit count of 512-byte sectors",
         identify_builder{}.word(49, 0x0200).word(86, 0x0400).qword(100, 0x0000FFFFFFFFFFFFull),
         true, 0x0000FFFFFFFFFFFFull * 512},
    };
    for (auto& c : cases) {
        // A value that no case expects, so a success that left the output unwritten would show.
        // After a refusal the output isn't compared.
        std::uint64_t bytes = 12345;
        EXPECT_EQ(get_ata_capacity(c.block.b, bytes), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.name;
        }
    }
}

// Rotation word 1 settles it as solid state. With any other value in the table, bit 0 of word 169
// decides: 7200 with that bit set still counts as solid state, while 5400 with 0xFFFE doesn't,
// because bit 0 is clear.
TEST(ata_kind, rotation_word_then_trim) {
    struct {
        std::uint16_t w217, w169;
        bool ssd;
    } cases[] = {
        {1, 0, true},  {1, 1, true}, {7200, 0, false},   {7200, 1, true},
        {0, 0, false}, {0, 1, true}, {0xFFFF, 0, false}, {5400, 0xFFFE, false},
    };
    for (const auto& c : cases) {
        const block512 b = identify_builder{}.word(217, c.w217).word(169, c.w169).raw();
        EXPECT_EQ(is_solid_state(b), c.ssd) << c.w217 << " " << c.w169;
    }
}

// ---- Presentation decoders ------------------------------------------------------------------

TEST(identify_text, rotation_form_factor_and_standard) {
    // An empty text in this table and the two below stands for the dash. A rate is shown from
    // 0x0401 to 0xFFFE; 0x0400 and 0xFFFF lie just outside that range.
    const struct {
        std::uint16_t value;
        const char* text;
    } rotation[] = {{0, ""},
                    {1, ""},
                    {0x0400, ""},
                    {0x0401, "1025 RPM"},
                    {7200, "7200 RPM"},
                    {0xFFFE, "65534 RPM"},
                    {0xFFFF, ""}};
    for (const auto& c : rotation)
        EXPECT_EQ(rotation_rate_text(identify_builder{}.word(217, c.value).raw()),
                  *c.text ? std::string(c.text) : dash)
            << c.value;

    // Only the low four bits select the form factor: 0xFFF3 reads as 3, which is 2.5".
    const struct {
        std::uint16_t value;
        const char* text;
    } form[] = {{0, ""},      {1, "5.25\""}, {2, "3.5\""},
                {3, "2.5\""}, {4, "1.8\""},  {5, "Smaller than 1.8\""},
                {6, ""},      {15, ""},      {0xFFF3, "2.5\""}};
    for (const auto& c : form)
        EXPECT_EQ(form_factor_text(identify_builder{}.word(168, c.value).raw()),
                  *c.text ? std::string(c.text) : dash)
            << c.value;

    // The highest set bit among 1 to 11 names the standard: 0x07F0 has bit 10 on top and gives
    // ACS-3. Bits 12 to 15 and bit 0 count for nothing, so 0xF001 gives the dash.
    const struct {
        std::uint16_t value;
        const char* text;
    } standard[] = {{0xFFFF, "ACS-4"},
                    {0x0FFE, "ACS-4"},
                    {0x0800, "ACS-4"},
                    {0x07F0, "ACS-3"},
                    {0x0200, "ACS-2"},
                    {0x01F0, "ATA8-ACS"},
                    {0x00FE, "ATA/ATAPI-7"},
                    {0x007E, "ATA/ATAPI-6"},
                    {0x0020, "ATA/ATAPI-5"},
                    {0x0010, "ATA/ATAPI-4"},
                    {0x0008, "ATA-3"},
                    {0x0004, "ATA-2"},
                    {0x0002, "ATA-1"},
                    {0x0001, ""},
                    {0xF001, ""},
                    {0, ""}};
    for (const auto& c : standard)
        EXPECT_EQ(ata_standard_text(identify_builder{}.word(80, c.value).raw()),
                  *c.text ? std::string(c.text) : dash)
            << std::hex << c.value;
}

TEST(identify_text, link_rate_against_a_controller_rate) {
    EXPECT_EQ(link_rate_name(1), "1.5 Gbps");
    EXPECT_EQ(link_rate_name(2), "3.0 Gbps");
    EXPECT_EQ(link_rate_name(3), "6.0 Gbps");
    EXPECT_EQ(link_rate_name(4), "12.0 Gbps");
    EXPECT_EQ(link_rate_name(0), dash);
    EXPECT_EQ(link_rate_name(5), dash);

    // The drive's rate code is in bits 3:1 of word 77, so 0x0004 is code 2, or 3.0 Gbps. A
    // mismatch needs two known rates that differ. If the drive's code is 0 or no rate, the
    // controller's rate is shown in its place without a mismatch; if the controller's is 0, there
    // is nothing to compare.
    const struct {
        std::uint16_t w77;
        std::uint32_t other;
        std::string rate;
        bool mismatch;
        std::string other_text;
    } cases[] = {
        {0x0000, 3, "6.0 Gbps", false, ""},
        {0x0004, 3, "3.0 Gbps", true, "6.0 Gbps (?!)"},
        {0x0006, 3, "6.0 Gbps", false, ""},
        {0x0006, 0, "6.0 Gbps", false, ""},
        {0x0002, 4, "1.5 Gbps", true, "12.0 Gbps (?!)"},
        {0x0008, 0, "12.0 Gbps", false, ""},
        {0x0000, 0, dash, false, ""},
        {0x000A, 0, dash, false, ""},       // code 5: not a rate
        {0x000A, 2, "3.0 Gbps", false, ""}, // the controller's rate stands in
        {0xFFF1, 1, "1.5 Gbps", false, ""}, // bits outside 3:1 ignored: code 0
        {0xFFF7, 0, "6.0 Gbps", false, ""}, // code 3
    };
    for (const auto& c : cases) {
        const block512 b = identify_builder{}.word(77, c.w77).raw();
        const link_rate_text t = decode_link_rate(b, c.other);
        EXPECT_EQ(t.rate, c.rate) << std::hex << c.w77 << " " << c.other;
        EXPECT_EQ(t.mismatch, c.mismatch) << std::hex << c.w77 << " " << c.other;
        EXPECT_EQ(t.other, c.other_text) << std::hex << c.w77 << " " << c.other;
    }
}

TEST(identify_text, supported_rates_fastest_first) {
    // Bits 1, 2 and 3 of word 76 stand for 1.5, 3.0 and 6.0 Gbps and are listed from the top down:
    // 0x000A has bits 3 and 1 and gives 6.0 before 1.5.
    const struct {
        std::uint16_t w76;
        std::string text;
    } cases[] = {
        {0x0000, dash},
        {0x0101, dash}, // NCQ and a reserved bit only
        {0x0002, "1.5 Gbps"},
        {0x0008, "6.0 Gbps"},
        {0x000A, "6.0 Gbps" + dot + "1.5 Gbps"},
        {0x000E, "6.0 Gbps" + dot + "3.0 Gbps" + dot + "1.5 Gbps"},
        {0xFFFF, "6.0 Gbps" + dot + "3.0 Gbps" + dot + "1.5 Gbps"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(supported_rates_text(identify_builder{}.word(76, c.w76).raw()), c.text)
            << std::hex << c.w76;
}

TEST(identify_text, ultra_dma_modes) {
    // Word 88 counts only if bit 2 of word 53 is set. Its bits 0 to 6 are the supported modes, and
    // the highest gives the tag; bits 8 to 14 are the selected ones, and the highest gives the
    // status. 0x0F7F supports up to mode 6 and has bits 8 to 11 selected, hence "Mode 3". With
    // support but no selection the status is "Off"; without support a selected bit is ignored and
    // the tag stays empty.
    const struct {
        std::uint16_t w53, w88;
        std::string status, tag;
    } cases[] = {
        {0x0004, 0x407F, "Mode 6", "UltraDMA-6"},
        {0x0004, 0x003F, "Off", "UltraDMA-5"},
        {0x0004, 0x0101, "Mode 0", "UltraDMA-0"},
        {0x0004, 0x0F7F, "Mode 3", "UltraDMA-6"}, // highest selected bit wins
        {0x0004, 0x8001, "Off", "UltraDMA-0"},    // bit 15 is no mode
        {0x0004, 0x4080, dash, ""},               // bit 7 is no supported mode
        {0x0004, 0x4000, dash, ""},
        {0x0000, 0x407F, dash, ""}, // word 88 not valid
        {0xFFFB, 0x407F, dash, ""},
    };
    for (const auto& c : cases) {
        const block512 b = identify_builder{}.word(53, c.w53).word(88, c.w88).raw();
        const ultra_dma_text u = decode_ultra_dma(b);
        EXPECT_EQ(u.status, c.status) << std::hex << c.w53 << " " << c.w88;
        EXPECT_EQ(u.tag, c.tag) << std::hex << c.w53 << " " << c.w88;
        EXPECT_EQ(u.supported, !c.tag.empty());
    }
}

TEST(identify_text, feature_rows_and_summary) {
    struct row {
        std::string name, status, tag;
    };
    const auto rows_of = [](const block512& b) {
        std::vector<row> out;
        for (const ata_feature& f : decode_features(b)) {
            out.push_back({f.name, f.status_text, f.tag});
            // Holds for the rows of all blocks passed in: the dash is shown exactly when the
            // feature isn't supported, so "Disabled" and "Off" still mean that the drive has it.
            EXPECT_EQ(f.status_text == dash, f.status == feature_status::not_supported);
            EXPECT_FALSE(std::string(f.description).empty());
        }
        return out;
    };
    const auto expect_rows = [&](const block512& b, const std::vector<row>& expected,
                                 const char* what) {
        const std::vector<row> got = rows_of(b);
        // Guards the indexing below. In a lambda, a failed ASSERT leaves only the lambda, so the
        // test goes on to the next block.
        ASSERT_EQ(got.size(), expected.size()) << what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, expected[i].name) << what << " " << i;
            EXPECT_EQ(got[i].status, expected[i].status) << what << " " << expected[i].name;
            EXPECT_EQ(got[i].tag, expected[i].tag) << what << " " << expected[i].name;
        }
    };

    const block512 none{};
    // Unsupported features keep their rows, so the number and order of rows are the same for an
    // empty block as for a full one.
    expect_rows(none,
                {{"LBA-48", dash, ""},
                 {"UltraDMA", dash, ""},
                 {"NCQ", dash, ""},
                 {"SMART", dash, ""},
                 {"SMART logs", dash, ""},
                 {"SMART tests", dash, ""},
                 {"AAM", dash, ""},
                 {"FFC", dash, ""},
                 {"TRIM", dash, ""}},
                "none");
    EXPECT_EQ(feature_summary(none), dash);

    // Everything supported; LBA-48, SMART, SMART logs, AAM, FFC on; SMART tests off.
    const block512 all = identify_builder{}
                             .word(83, 0x0600)
                             .word(86, 0x0600)
                             .word(53, 0x0004)
                             .word(88, 0x207F)
                             .word(76, 0x0100)
                             .word(82, 0x0001)
                             .word(85, 0x0001)
                             .word(84, 0x0003)
                             .word(87, 0x0001)
                             .word(119, 0x0020)
                             .word(120, 0x0020)
                             .word(169, 0x0001)
                             .raw();
    // Word 88 is 0x207F: modes up to 6 are supported but bit 13 selects mode 5, so status and tag
    // differ. Words 84 and 87 hold the two SMART extras, bit 0 for the logs and bit 1 for the
    // tests; word 87 has only bit 0, which leaves the tests disabled.
    expect_rows(all,
                {{"LBA-48", "On", "LBA-48"},
                 {"UltraDMA", "Mode 5", "UltraDMA-6"},
                 {"NCQ", "On", "NCQ"},
                 {"SMART", "On", "SMART"},
                 {"SMART logs", "On", ""},
                 {"SMART tests", "Disabled", ""},
                 {"AAM", "On", "AAM"},
                 {"FFC", "On", "FFC"},
                 {"TRIM", "On", "TRIM"}},
                "all");
    // The summary joins the tags that aren't empty, in row order. SMART logs and SMART tests have
    // no tag, so they are left out even when on.
    EXPECT_EQ(feature_summary(all), "LBA-48" + dot + "UltraDMA-6" + dot + "NCQ" + dot + "SMART" +
                                        dot + "AAM" + dot + "FFC" + dot + "TRIM");

    // Supported but not enabled; SMART logging bits without SMART itself count for nothing.
    const block512 off = identify_builder{}
                             .word(83, 0x0600)
                             .word(84, 0x0003)
                             .word(87, 0x0003)
                             .word(119, 0x0020)
                             .raw();
    expect_rows(off,
                {{"LBA-48", "Disabled", "LBA-48"},
                 {"UltraDMA", dash, ""},
                 {"NCQ", dash, ""},
                 {"SMART", dash, ""},
                 {"SMART logs", dash, ""},
                 {"SMART tests", dash, ""},
                 {"AAM", "Disabled", "AAM"},
                 {"FFC", "Disabled", "FFC"},
                 {"TRIM", dash, ""}},
                "off");
    // A disabled feature still has its tag, so the summary tells what the drive supports, not what
    // is switched on.
    EXPECT_EQ(feature_summary(off), "LBA-48" + dot + "AAM" + dot + "FFC");

    EXPECT_EQ(feature_summary(identify_builder{}.word(169, 1).raw()), "TRIM");
}

TEST(identify_text, world_wide_name) {
    const block512 b = identify_builder{}
                           .word(108, 0x5000)
                           .word(109, 0xC500)
                           .word(110, 0x1234)
                           .word(111, 0xABCD)
                           .word(112, 0xFFFF)
                           .raw();
    // The four words are printed as hexadecimal, word 108 first, the opposite of the word order
    // that qword() writes. Word 112 is set to 0xFFFF to show that it isn't read.
    EXPECT_EQ(world_wide_name_text(b), "5000C5001234ABCD");
    // A missing name comes out as sixteen zeros, not as the dash the other texts use.
    EXPECT_EQ(world_wide_name_text(block512{}), "0000000000000000");
}

// Checks that the decoders agree on one realistic block, where the words one reads are noise to
// the others. The 28-bit count is at its limit and counts as zero, so the size has to come from
// words 100 to 103.
TEST(identify_text, a_whole_block_decodes_consistently) {
    const block512 b = identify_builder{}
                           .model("WDC WD40EFRX-68N32N0")
                           .serial("WD-WCC7K1234567")
                           .firmware("82.00A82")
                           .word(49, 0x0200)
                           .word(53, 0x0004)
                           .dword(60, 0x0FFFFFFF)
                           .word(76, 0x010E)
                           .word(77, 0x0006)
                           .word(80, 0x07F0)
                           .word(83, 0x0400)
                           .word(86, 0x0400)
                           .word(88, 0x407F)
                           .qword(100, 7814037168ull)
                           .word(106, 0x6003)
                           .word(168, 0x0002)
                           .word(217, 5400)
                           .sealed();
    EXPECT_TRUE(NotAllZeroes(b, nullptr));
    EXPECT_TRUE(VerifyChecksum(b, nullptr));
    EXPECT_TRUE(CheckAtaStrings(b, nullptr));
    EXPECT_EQ(get_ata_string(b, 54, 40), "WDC WD40EFRX-68N32N0");
    EXPECT_EQ(get_ata_string(b, 20, 20), "WD-WCC7K1234567");
    EXPECT_EQ(get_ata_string(b, 46, 8), "82.00A82");
    std::uint64_t bytes = 0;
    ASSERT_TRUE(get_ata_capacity(b, bytes));
    EXPECT_EQ(bytes, 7814037168ull * 512); // physical 4K, logical 512: bit 12 clear
    EXPECT_FALSE(is_solid_state(b));
    EXPECT_EQ(rotation_rate_text(b), "5400 RPM");
    EXPECT_EQ(form_factor_text(b), "3.5\"");
    EXPECT_EQ(ata_standard_text(b), "ACS-3");
    EXPECT_EQ(decode_link_rate(b, 0).rate, "6.0 Gbps");
    // SMART and TRIM are missing because words 82 and 169 were left at zero.
    EXPECT_EQ(feature_summary(b), "LBA-48" + dot + "UltraDMA-6" + dot + "NCQ");
}

} // namespace
} // namespace qv
