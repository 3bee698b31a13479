/*
 * Checks how settings text becomes values in program variables and how those values become text
 * again. An item is bound to one variable and converts it with parse() and store(); the registry
 * maps keys to items, splits a file into lines and hands each value to the item of its key. The
 * tests therefore mostly read the bound variables to see what a parse did, and the item's own
 * fields to see what it recorded about the line. Serializing goes the other way, in the order the
 * items were added.
 */
#include "ini/ini_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/test_support.h"

namespace qv {
namespace {

using namespace std::string_literals;

// One variable of every kind an item can bind, with recognisable starting values so that a
// rejected text shows up as "unchanged".
struct bound_values {
    bool b = false;
    std::int32_t i32 = -7;
    std::uint16_t u16 = 7;
    std::uint32_t u32 = 7;
    std::uint64_t u64 = 7;
    std::string text = "start";
    std::int32_t rect[4] = {9, 9, 9, 9};
};

enum class kind { b, i32, u16, u32, u64, text, rect };

// The type of the variable passed in selects the ini_common constructor, and with it the rules for
// parsing and storing. The item writes through to that variable, so the bound_values object has to
// outlive it.
std::unique_ptr<ini_item> make_item(kind k, bound_values& v) {
    switch (k) {
    case kind::b: return std::make_unique<ini_common>(v.b);
    case kind::i32: return std::make_unique<ini_common>(v.i32);
    case kind::u16: return std::make_unique<ini_common>(v.u16);
    case kind::u32: return std::make_unique<ini_common>(v.u32);
    case kind::u64: return std::make_unique<ini_common>(v.u64);
    case kind::text: return std::make_unique<ini_common>(v.text);
    case kind::rect: return std::make_unique<ini_rect>(v.rect);
    }
    // Reached only by a value outside the enumeration. With no default label in the switch,
    // compilers can warn when a new kind is left out.
    return nullptr;
}

struct codec_case {
    kind k;
    // Format set on the item before the parse. For unsigned numbers INI_F_hex means that digits
    // without a prefix are read as hexadecimal.
    int preset_format;
    std::string input;
    bool accepted;
    std::string stored; // store(0) after the parse, accepted or not
    // Checked for rejected input too, since a failed parse may still have changed the format.
    int format_after;
};

// For unsigned items the prefix settles the format before the digits are checked: "0x" alone is
// rejected, yet the unchanged 7 is then stored as "0x00000007". Hexadecimal output is padded to
// the width of the type, 4, 8 or 16 digits. A preset of INI_F_hex stays, so "10" means 16 and
// comes back as "00000010", while a decimal preset gives way to a "0x" prefix. An unsigned "-1"
// wraps to 4294967295.
TEST(IniCodec, ParseAndStoreTable) {
    const codec_case cases[] = {
        // bool: exactly "0" or "1" after trimming
        {kind::b, INI_F_unknown, "1", true, "1", INI_F_unknown},
        {kind::b, INI_F_unknown, " 1 ", true, "1", INI_F_unknown},
        {kind::b, INI_F_unknown, "true", false, "0", INI_F_unknown},
        {kind::b, INI_F_unknown, "2", false, "0", INI_F_unknown},
        {kind::b, INI_F_unknown, "01", false, "0", INI_F_unknown},
        // signed 32-bit
        {kind::i32, INI_F_unknown, "-5", true, "-5", INI_F_unknown},
        {kind::i32, INI_F_unknown, "\t12\r", true, "12", INI_F_unknown},
        {kind::i32, INI_F_unknown, "12x", false, "-7", INI_F_unknown},
        {kind::i32, INI_F_unknown, "0x10", false, "-7", INI_F_unknown},
        {kind::i32, INI_F_unknown, "", false, "-7", INI_F_unknown},
        // unsigned 32-bit: the form read is the form written
        {kind::u32, INI_F_unknown, "0x10", true, "0x00000010", INI_F_hex_0x},
        {kind::u32, INI_F_unknown, "0XaB", true, "0x000000ab", INI_F_hex_0x},
        {kind::u32, INI_F_unknown, "16", true, "16", INI_F_decimal},
        {kind::u32, INI_F_unknown, " 42 ", true, "42", INI_F_decimal},
        {kind::u32, INI_F_unknown, "4294967295", true, "4294967295", INI_F_decimal},
        {kind::u32, INI_F_unknown, "-1", true, "4294967295", INI_F_decimal},
        {kind::u32, INI_F_unknown, "12 34", false, "7", INI_F_decimal},
        {kind::u32, INI_F_unknown, "1\0"s "2", false, "7", INI_F_decimal},
        {kind::u32, INI_F_unknown, "0x", false, "0x00000007", INI_F_hex_0x},
        {kind::u32, INI_F_unknown, "0x1g", false, "0x00000007", INI_F_hex_0x},
        {kind::u32, INI_F_decimal, "0x20", true, "0x00000020", INI_F_hex_0x},
        // hexadecimal without prefix keeps its format
        {kind::u32, INI_F_hex, "1f", true, "0000001f", INI_F_hex},
        {kind::u32, INI_F_hex, "10", true, "00000010", INI_F_hex},
        {kind::u32, INI_F_hex, "xyz", false, "00000007", INI_F_hex},
        // unsigned 16-bit
        {kind::u16, INI_F_unknown, "65535", true, "65535", INI_F_decimal},
        {kind::u16, INI_F_unknown, "0x00ff", true, "0x00ff", INI_F_hex_0x},
        {kind::u16, INI_F_hex, "ab", true, "00ab", INI_F_hex},
        {kind::u16, INI_F_unknown, "ten", false, "7", INI_F_decimal},
        // unsigned 64-bit
        {kind::u64, INI_F_unknown, "18446744073709551615", true, "18446744073709551615",
         INI_F_decimal},
        {kind::u64, INI_F_unknown, "0x1", true, "0x0000000000000001", INI_F_hex_0x},
        {kind::u64, INI_F_hex, "5", true, "0000000000000005", INI_F_hex},
        {kind::u64, INI_F_hex, "ffffffffffffffff", true, "ffffffffffffffff", INI_F_hex},
        {kind::u64, INI_F_unknown, "5 5", false, "7", INI_F_decimal},
        // text: taken unchanged, white space included
        {kind::text, INI_F_unknown, "  a b  ", true, "  a b  ", INI_F_unknown},
        {kind::text, INI_F_unknown, "", true, "", INI_F_unknown},
        // four signed numbers
        {kind::rect, INI_F_unknown, "1 -2 3 4", true, "1 -2 3 4", INI_F_unknown},
        {kind::rect, INI_F_unknown, " 10\t20  30 40 ", true, "10 20 30 40", INI_F_unknown},
        {kind::rect, INI_F_unknown, "1 2 3", false, "9 9 9 9", INI_F_unknown},
        {kind::rect, INI_F_unknown, "1 2 3 4 5", false, "9 9 9 9", INI_F_unknown},
        {kind::rect, INI_F_unknown, "1 2 3 4x", false, "9 9 9 9", INI_F_unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input [" + c.input + "] format " + std::to_string(c.preset_format));
        bound_values v;
        auto item = make_item(c.k, v);
        // Has to come before parse(), which reads the format and may replace it.
        item->format = c.preset_format;
        EXPECT_EQ(item->parse(c.input), c.accepted);
        std::string out;
        // Storing after a rejected parse shows the starting value, so a half-converted number or a
        // partly filled rectangle would be noticed.
        EXPECT_TRUE(item->store(0, out));
        EXPECT_EQ(out, c.stored);
        EXPECT_EQ(item->format, c.format_after);
        EXPECT_FALSE(item->store(1, out)); // one value per item
    }
}

TEST(IniCodec, FormatIsRequiredUnknownForBoolSignedAndText) {
    bound_values v;
    for (kind k : {kind::b, kind::i32, kind::text}) {
        auto item = make_item(k, v);
        item->format = INI_F_decimal;
        // The helper returns the text of the assertion that failed inside the callback. Input "1"
        // is valid for all three kinds, so the preset format is the sole cause.
        EXPECT_EQ(test::failed_assertion([&] { item->parse("1"); }), "format == INI_F_unknown");
    }
}

TEST(IniSettings, AddRejectsDuplicateKeyAndKeepsOrder) {
    bound_values v;
    ini_settings s;
    s.add("b.second", make_item(kind::u32, v));
    s.add("a.first", make_item(kind::b, v));
    // The second item has another kind, but the key alone decides. The size and order checks below
    // show that the refused add left the registry as it was.
    EXPECT_EQ(test::failed_assertion([&] { s.add("a.first", make_item(kind::u16, v)); }), "r");
    ASSERT_EQ(s.items().size(), 2u);
    EXPECT_EQ(s.items()[0].first, "b.second");
    EXPECT_EQ(s.items()[1].first, "a.first");
    EXPECT_NE(s.find("a.first"), nullptr);
    EXPECT_EQ(s.find("A.FIRST"), nullptr); // keys are case-sensitive
}

// A registry with one key of each kind, used by the parse tests.
struct registry_fixture : ::testing::Test {
    // Declared before the registry, so it is destroyed after it and the items never outlive the
    // variables they are bound to.
    bound_values v;
    ini_settings s;
    void SetUp() override {
        s.add("ui.window.state", make_item(kind::u32, v));
        s.add("flag", make_item(kind::b, v));
        s.add("name", make_item(kind::text, v));
        s.add("where", make_item(kind::rect, v));
        // add() gives back the stored item, so its format can be set on the spot. "mask" is
        // thereby read as hexadecimal without needing a prefix.
        s.add("mask", make_item(kind::u64, v)).format = INI_F_hex;
    }
};

// Lines are applied from top to bottom, so a valid later one overwrites the value. A malformed
// later one leaves the variable at 4, but the item still describes that last line: present, not
// parsed, with the text "four".
TEST_F(registry_fixture, LaterDuplicateWinsAndMalformedKeepsEarlierValue) {
    s.parse("ui.window.state 2\nui.window.state 3\n");
    EXPECT_EQ(v.u32, 3u);
    s.parse("ui.window.state 4\nui.window.state four\n");
    EXPECT_EQ(v.u32, 4u);
    ini_item* item = s.find("ui.window.state");
    EXPECT_FALSE(item->parsed);
    EXPECT_TRUE(item->present);
    // Line numbers start at 1 and begin again with each parse() call, so the two lines of the
    // first call are not counted.
    EXPECT_EQ(item->line, 2u);
    EXPECT_EQ(item->text, "four");
}

TEST_F(registry_fixture, ByteOrderMarkVariants) {
    const struct {
        std::string text;
        std::uint32_t expected;
    } cases[] = {
        {"\xEF\xBB\xBF\r\nui.window.state 5", 5},
        {"\xEF\xBB\xBFui.window.state 5", 5},
        {"ui.window.state 5", 5},
        {"\xEF\xBB\xBF\r\n\r\n\r\nui.window.state 5\r\n", 5},
        // a mark anywhere but at the start is part of the key
        {"\r\n\xEF\xBB\xBFui.window.state 5", 7},
        {"\xEF\xBB\xBF\xEF\xBB\xBFui.window.state 5", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Put back before each row, because a line whose key is not recognised leaves the variable
        // alone and the value of the previous row would show through.
        v.u32 = 7;
        s.parse(c.text);
        EXPECT_EQ(v.u32, c.expected);
    }
}

TEST_F(registry_fixture, LineSyntax) {
    s.parse("# ui.window.state 9\n"
            "unknown.key 5\n"
            "  \t ui.window.state\t\t 6 \r\n"
            "name \"  padded \" \r\n"
            "where 1 2 3 4\r\n"
            "flag");
    EXPECT_EQ(v.u32, 6u);
    EXPECT_EQ(v.text, "  padded ");
    EXPECT_TRUE(s.find("name")->quoted);
    EXPECT_EQ(s.find("name")->line, 4u);
    EXPECT_EQ(v.rect[3], 4);
    EXPECT_FALSE(s.find("where")->quoted);
    // "flag" alone has an empty value, which a bool rejects
    EXPECT_FALSE(s.find("flag")->present);
    EXPECT_FALSE(s.find("flag")->parsed);
}

// Quotes go only when the value both starts and ends with one, and just one pair is taken: two
// quotes on each side of x leave one on each side. A row with quoted false after a true one also
// shows that the flag is set anew by every parse.
TEST_F(registry_fixture, QuoteRemoval) {
    const struct {
        std::string line;
        std::string text;
        bool quoted;
    } cases[] = {
        {"name \"\"", "", true},
        {"name \"", "", true}, // a lone quote opens and closes
        {"name \"abc", "\"abc", false},
        {"name abc\"", "abc\"", false},
        {"name \"\"x\"\"", "\"x\"", true},
        {"name a \"b\"", "a \"b\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        s.parse(c.line);
        EXPECT_EQ(v.text, c.text);
        EXPECT_EQ(s.find("name")->quoted, c.quoted);
    }
}

TEST_F(registry_fixture, HostileBytesLoadWhatTheyCan) {
    // The s suffix matters on the pieces with an embedded NUL: without it the literal would end
    // there and the rest of that line, its line break included, would be missing.
    std::string text = "\xFF\xFE\0garbage\n"s
                       "ui.window.state\0 8\n"s // a key holding a NUL is another key
                       "\x80\x81 \xC3\x28\n"
                       "name \xC3\x28\xFF\0tail\n"s
                       "flag 1\n" +
                       std::string(65536, 'a') + "\n" + "mask " + std::string(70000, '1') + "\n" +
                       "where 1 2 3 4";
    // One bad line must not stop the rest: values are still expected from lines after the
    // unreadable keys, after a 65536-character key with no value, and after a 70000-digit number.
    // Bytes that are not valid UTF-8 stay in a text value as they are.
    s.parse(text);
    EXPECT_EQ(v.u32, 7u);
    EXPECT_EQ(v.text, "\xC3\x28\xFF\0tail"s);
    EXPECT_TRUE(v.b);
    EXPECT_EQ(v.u64, UINT64_MAX); // an over-long hex number saturates as scanning does
    EXPECT_EQ(v.rect[0], 1);

    // text cut exactly at the end of the buffer, with no terminator after it
    std::string exact = "name x";
    s.parse(std::string_view(exact.data(), exact.size()));
    EXPECT_EQ(v.text, "x");
}

// The variables are written from their current values, whether or not a line was ever parsed for
// them. Text is put in quotes when it starts with white space or a quote, and it ends at its first
// NUL, so "ab", NUL, "cd" is written as "ab".
TEST(IniSettingsWrite, WholeFileByteForByte) {
    std::uint32_t revision = 1;
    std::int32_t where[4] = {10, -20, 800, 600};
    std::uint64_t mask = 5;
    bool flag = true;
    std::string lead = " lead";
    std::string quote = "\"q";
    std::string with_nul = "ab\0cd"s;
    std::uint32_t zero_x = 0;

    ini_settings s;
    s.add("_revision", std::make_unique<ini_common>(revision));
    s.add("ui.window.where", std::make_unique<ini_rect>(where));
    s.add("ui.details.exp_mask", std::make_unique<ini_common>(mask)).format = INI_F_hex;
    s.add("conf.scan.auto_rescan", std::make_unique<ini_common>(flag));
    s.add("t.lead", std::make_unique<ini_common>(lead));
    s.add("t.quote", std::make_unique<ini_common>(quote));
    s.add("t.nul", std::make_unique<ini_common>(with_nul));
    s.add("hex", std::make_unique<ini_common>(zero_x));
    // Sets both the value and the format of this item: 16 read as "0x10" is later written as
    // "0x00000010".
    s.parse("hex 0x10");

    std::string out;
    s.serialize(out);
    const std::string pad = std::string(50, ' ');
    // Fills the key up to 50 characters and adds one space, so "_revision" with its 9 characters
    // is followed by 42 spaces. substr() throws for a key longer than 50, so this helper suits
    // short keys only.
    auto line = [&](const std::string& key, const std::string& value) {
        return key + pad.substr(key.size()) + " " + value + "\r\n";
    };
    EXPECT_EQ(out, "\xEF\xBB\xBF\r\n" + line("_revision", "1") +
                       line("ui.window.where", "10 -20 800 600") +
                       line("ui.details.exp_mask", "0000000000000005") +
                       line("conf.scan.auto_rescan", "1") + line("t.lead", "\" lead\"") +
                       line("t.quote", "\"\"q\"") + line("t.nul", "ab") +
                       line("hex", "0x00000010"));

    // read back into fresh variables: the quoted texts survive
    std::string lead2, quote2;
    ini_settings back;
    back.add("t.lead", std::make_unique<ini_common>(lead2));
    back.add("t.quote", std::make_unique<ini_common>(quote2));
    // This registry knows just two of the eight keys; the other lines are skipped as unknown.
    // Without its quotes the space in front of "lead" would be trimmed as a separator.
    back.parse(out);
    EXPECT_EQ(lead2, " lead");
    EXPECT_EQ(quote2, "\"q");
}

// The gap is 51 minus the key length but never less than one space, since the value would
// otherwise run into the key. A 3-character key gets 48 spaces, one of 50 gets 1, and so does one
// of 80.
TEST(IniSettingsWrite, KeyPadding) {
    const struct {
        std::size_t key_length;
        std::size_t spaces;
    } cases[] = {{3, 48}, {49, 2}, {50, 1}, {51, 1}, {80, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key_length);
        // No line is parsed for this item, so its format is still unknown, and an unsigned number
        // is then written in decimal.
        std::uint32_t value = 16;
        ini_settings s;
        std::string key(c.key_length, 'k');
        s.add(key, std::make_unique<ini_common>(value));
        std::string out;
        s.serialize(out);
        EXPECT_EQ(out, "\xEF\xBB\xBF\r\n" + key + std::string(c.spaces, ' ') + "16\r\n");
    }
}

TEST(IniSettingsWrite, EmptyRegistryAndTrailingWhiteSpaceQuoted) {
    ini_settings none;
    // The old text must vanish: serialize() replaces the string and does not append to it. With no
    // items the byte order mark and one line break remain.
    std::string out = "old";
    none.serialize(out);
    EXPECT_EQ(out, "\xEF\xBB\xBF\r\n");

    std::string tail = "x\t";
    std::string empty;
    ini_settings s;
    s.add("a", std::make_unique<ini_common>(tail));
    s.add("b", std::make_unique<ini_common>(empty));
    s.serialize(out);
    // The trailing tab needs quotes because parsing trims the end of a line. An empty text gets
    // none, so its line is the key, 50 spaces and the line break.
    EXPECT_THAT(out, ::testing::HasSubstr("a" + std::string(50, ' ') + "\"x\t\"\r\n"));
    EXPECT_THAT(out, ::testing::HasSubstr("b" + std::string(50, ' ') + "\r\n"));
}

} // namespace
} // namespace qv
