/*
 * Checks the built-in table of drive attributes and the path from a drive's texts to the attribute
 * text shown. Vendor and model are normalised, a drive class is derived from them, the class and
 * wildcard patterns select a set of tables, and the selected tables then supply the name, kind and
 * unit used to format the raw value. Later tables override earlier ones, so table order is part of
 * the behaviour and is pinned here along with names and entry counts. The tests number tables from
 * 1, while the library's own lookups count from 0.
 */
#include "drive/smart_database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wstring_wtf.h"
#include "tests/test_support.h"

namespace qv {
namespace {

// The number must lie between 1 and the table count; there is no check, and 0 would wrap to a huge
// index.
const smart_db_table& table(std::size_t number) {
    return smart_database()[number - 1];
}

// Recovers the 1-based number from a table's address, so the pointer must refer to an element of
// smart_database() itself and not to a copy. Null gives 0, which the cases use for no table.
std::size_t number_of(const smart_db_table* t) {
    return t ? static_cast<std::size_t>(t - smart_database().data()) + 1 : 0;
}

// Returns the address inside the table, so callers can check that the library picked this very
// entry and not an equal one elsewhere. Null means that the table does not list the id.
const smart_db_entry* entry_of(std::size_t number, unsigned id) {
    for (const smart_db_entry& e : table(number).entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

TEST(smart_database, tables_in_order_with_their_classes) {
    // clang-format off
    const char* const names[] = {
        "Common", "Common (HDD)", "Seagate HDD", "Hitachi HDD", "Hitachi HTS", "Samsung HDD",
        "Fujitsu HDD", "Fujitsu MHZ", "WDC HDD", "WDC HDD", "HGST HDD", "HGST HTS", "HGST HUH",
        "Maxtor HDD", "Toshiba HDD", "Common (SSD)", "Common (SSDx)", "Intel SSD", "Samsung SSD",
        "Samsung MZ", "Seagate SSD", "Crucial SSD", "Crucial M4", "Kingston SSD", "Mushkin SSD",
        "Kingfast SSD", "Deotera SSD", "Transcend SSD", "SK hynix SSD", "Corsair SSD",
        "SanDisk SSD", "SanDisk Extreme", "ADATA SSD", "ADATA SSD", "Liteon SSD", "Liteon CV1",
        "Micron SSD", "Micron M550/M600", "OCZ SSD", "OCZ SSD / Group 1", "OCZ SSD / Group 2",
        "OCZ SSD / Group 3", "Zheino SSD", "Apple SSD", "HGST SSD", "Patriot SSD", "HDC",
        "Intenso", "Galaxy", "Smartbuy", "PNY", "Toshiba SSD", "Acasis", "WDC SSD",
        "Silicon Power"};
    // clang-format on
    const auto tables = smart_database();
    // Stops the test on a size mismatch, since the loop indexes names by the database's size.
    ASSERT_EQ(tables.size(), std::size(names));
    for (std::size_t i = 0; i < tables.size(); ++i) {
        EXPECT_STREQ(tables[i].name, names[i]) << i + 1;
        EXPECT_TRUE(tables[i].firmware_patterns.empty()) << i + 1;
        // Table 1 applies to both classes, tables 2 to 15 to hard disks and the rest to
        // solid-state drives, except for table 34. That one is the hard-disk twin of table 33 and
        // sits among the solid-state tables, so a range test alone would misclassify it.
        const std::uint32_t expected = i == 0                  ? smart_class_all
                                       : i < 15 || i + 1 == 34 ? smart_class_hdd
                                                               : smart_class_ssd;
        EXPECT_EQ(tables[i].class_mask, expected) << i + 1;
    }
    EXPECT_THAT(smart_table_names(), ::testing::ElementsAreArray(names));
}

TEST(smart_database, entry_counts_and_samples) {
    // Counts per table as listed (undocumented groups counted one entry per id).
    const std::size_t counts[] = {28, 16, 8,  3,  2,  4,  2, 6, 2, 2,  1,  2, 1,  14,
                                  3,  19, 12, 11, 10, 9,  2, 8, 3, 35, 3,  1, 10, 3,
                                  8,  17, 18, 4,  41, 41, 4, 1, 4, 6,  33, 1, 2,  1,
                                  8,  5,  1,  4,  1,  2,  5, 1, 3, 6,  8,  8, 1};
    ASSERT_EQ(std::size(counts), smart_database().size());
    for (std::size_t n = 1; n <= std::size(counts); ++n)
        EXPECT_EQ(table(n).entries.size(), counts[n - 1]) << table(n).name << " " << n;

    // Tables that repeat another's entries.
    EXPECT_EQ(table(10).entries.data(), table(9).entries.data());
    EXPECT_EQ(table(34).entries.data(), table(33).entries.data());
    EXPECT_EQ(table(43).entries.data(), table(22).entries.data());

    // A null name and an empty one mean different things: null takes the name from another
    // selected table, while an empty string is a name in its own right and overrides an earlier
    // one.
    struct sample {
        std::size_t table;
        unsigned id;
        const char* name; // null: partial entry
        int kind, unit;
    };
    const sample samples[] = {
        {1, 194, "Temperature", 5, 2},
        {1, 3, "", 0, 0},
        {2, 241, nullptr, 8, 9},
        {3, 7, "Seek error rate", 9, 0},
        {13, 22, "HelioSeal (Helium fill) status", 0, 0},
        {14, 212, "", 0, 0},
        {17, 241, nullptr, 8, 6},
        {24, 173, "Flash erase count (average / max)", 10, 0},
        {24, 240, "", 1, 0},
        {29, 231, nullptr, 3, 1},
        {31, 167, "Maxumum bad blocks per die", 8, 0},
        {31, 230, "Media wearout indicator", 11, 1},
        {33, 247, "", 0, 0},
        {39, 214, "Adapative retry attempts", 8, 0},
        {39, 224, "In warranty", 12, 0},
        {44, 174, "Host reads", 8, 7},
        {53, 167, "", 0, 0},
        {55, 168, "", 0, 0},
    };
    for (const sample& s : samples) {
        const smart_db_entry* e = entry_of(s.table, s.id);
        ASSERT_NE(e, nullptr) << s.table << "/" << s.id;
        // The null case needs its own branch, because an empty string must not pass as a missing
        // name.
        if (s.name)
            EXPECT_STREQ(e->name, s.name) << s.table << "/" << s.id;
        else
            EXPECT_EQ(e->name, nullptr) << s.table << "/" << s.id;
        EXPECT_EQ(e->kind, s.kind) << s.table << "/" << s.id;
        EXPECT_EQ(e->unit, s.unit) << s.table << "/" << s.id;
        // The lookup takes a zero-based table index, hence the minus one, and must return the same
        // address as the linear search.
        EXPECT_EQ(smart_table_entry(s.table - 1, static_cast<std::uint8_t>(s.id)), e);
    }
    // Ids that table 1 does not list give null. Index 55 is one past the last of the 55 tables and
    // must give null too instead of reading beyond the array.
    EXPECT_EQ(smart_table_entry(0, 0), nullptr);
    EXPECT_EQ(smart_table_entry(0, 6), nullptr);
    EXPECT_EQ(smart_table_entry(55, 1), nullptr);

    const auto& patterns = table(17).patterns;
    // Guards the access to patterns[3] below.
    ASSERT_EQ(patterns.size(), 6u);
    EXPECT_STREQ(patterns[3], "*|SPCC Solid State Disk");
    EXPECT_STREQ(table(51).patterns[0], "PNY*|*");
    // Table 16 has no patterns because it is chosen by class alone: the selection tests expect it
    // for a solid-state drive with empty texts.
    EXPECT_TRUE(table(16).patterns.empty());

    const smart_db_entry& d = smart_default_entry();
    EXPECT_EQ(d.id, 0);
    EXPECT_EQ(d.name, nullptr);
    EXPECT_EQ(d.kind, 0);
    EXPECT_EQ(d.unit, 0);
}

// Partial entries, those with a null name, are left out, while empty names stay in. Duplicates are
// kept as well: tables 9 and 10 share their entries, and both contribute to the expected count.
TEST(smart_database, entry_names_list_every_full_entry_in_table_order) {
    const auto& names = smart_entry_names();
    std::size_t full = 0;
    for (const smart_db_table& t : smart_database())
        full += static_cast<std::size_t>(
            std::count_if(t.entries.begin(), t.entries.end(), [](auto& e) { return e.name; }));
    EXPECT_EQ(names.size(), full);
    // Makes names[0] and names.back() valid before they are read.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "Raw read error rate");
    EXPECT_EQ(names.back(), ""); // Silicon Power's undocumented 168
    EXPECT_NE(std::find(names.begin(), names.end(), "HelioSeal (Helium fill) status"), names.end());
}

struct wildcard_case {
    const char* subject;
    const char* pattern;
    bool match;
};

// The pattern must cover the whole subject. A star takes any run, including an empty one, and a
// question mark takes exactly one character. For mississippi against m*iss*ppi, the first star
// takes nothing and the second takes issi. Many subjects have the vendor|model form that table
// selection matches against.
TEST(match_wildcard, stars_questions_and_case) {
    const wildcard_case cases[] = {
        {"", "", true},
        {"a", "", false},
        {"", "*", true},
        {"", "**", true},
        {"", "?", false},
        {"anything at all", "*", true},
        {"abc", "*C", true},
        {"abc", "*b", false},
        {"ABC", "a*", true},
        {"xabc", "a*", false},
        {"abc", "abc", true},
        {"abcd", "abc", false},
        {"abc", "abcd", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abbbc", "a*c", true},
        {"abbbd", "a*c", false},
        {"aaa", "a**a", true},
        {"ab", "a**b*", true},
        {"a", "??", false},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*x", false},
        {"mississippi", "*sip*", true},
        {"|ct500mx500ssd1", "*|CT*", true},
        {"crucial|ct500", "*|CT*", true},
        {"ocz|vertex", "ocz|vertex", true},
        {"ocz|vertex 3", "ocz|vertex", false},
        {"SEAGATE|ST1000", "seagate|st*", true},
        {"pny cs900|x", "PNY*|*", true},
        {"pny|x", "PNY*|*", true},
        {"apny|x", "PNY*|*", false},
        {"silicon power|x", "silicon power|*", true},
        {"\xC3\xA9t\xC3\xA9", "?t?", true}, // one code unit each
        {"\xFF\xFE", "??", true},           // not UTF-8: bytes stand for themselves
        {"\xFF\xFE", "?", false},
    };
    for (const wildcard_case& c : cases) {
        // The narrow overload is checked for each case, including bytes that are not valid UTF-8.
        EXPECT_EQ(match_wildcard(std::string_view(c.subject), std::string_view(c.pattern)), c.match)
            << c.subject << " ~ " << c.pattern;
        const std::u16string subject = from_utf8(c.subject);
        // from_utf8 yields an empty string for text it cannot decode. Those subjects are skipped
        // for the UTF-16 overloads, since an empty subject would test something else; a subject
        // that really is empty still runs.
        if (!subject.empty() || !*c.subject) {
            EXPECT_EQ(match_wildcard(subject, std::string_view(c.pattern)), c.match) << c.subject;
            EXPECT_EQ(match_wildcard(subject, from_utf8(c.pattern)), c.match) << c.subject;
        }
    }
}

// The subject has no b, so the first check can succeed only by giving up on the last star without
// retrying the earlier ones. There is no time limit here: a matcher that backtracks through all
// stars shows up as a test that hangs.
TEST(match_wildcard, many_stars_on_a_long_subject_finish) {
    // A pattern that fails late with many stars: trying every split would never end.
    const std::u16string subject(4000, u'a');
    EXPECT_FALSE(match_wildcard(subject, std::string_view("*a*a*a*a*a*a*a*a*a*a*b")));
    // Adding the missing b at the very end makes the same pattern match, so giving up early is not
    // an acceptable shortcut.
    EXPECT_TRUE(match_wildcard(subject + u'b', std::string_view("*a*a*a*a*a*a*a*a*a*a*b")));
}

// With the flag set, the text up to the first space-slash-space is dropped, so A / B / C keeps b /
// c, while a slash without spaces separates nothing. Input that is not valid UTF-8 gives an empty
// result.
TEST(normalize_smart_text, trims_lowers_and_keeps_the_second_maker) {
    EXPECT_EQ(normalize_smart_text("  Western Digital \t"), u"western digital");
    EXPECT_EQ(normalize_smart_text("ASMT / Western Digital", true), u"western digital");
    EXPECT_EQ(normalize_smart_text("ASMT / Western Digital", false), u"asmt / western digital");
    EXPECT_EQ(normalize_smart_text("A / B / C", true), u"b / c");
    EXPECT_EQ(normalize_smart_text("A/B", true), u"a/b");
    EXPECT_EQ(normalize_smart_text("\x80 bad"), u"");
}

struct class_case {
    const char16_t* vendor;
    const char16_t* model;
    bool solid_state;
    std::uint32_t drive_class;
};

// Class 1 is a hard disk and 2 a solid-state drive. A set flag settles it; without it, certain
// vendors, ssd in the model, or a Samsung model starting with mz give class 2. The vendor has to
// match in full, so kingston x stays class 1, and ssd as a vendor does not count. The texts are
// passed in already lower-cased.
TEST(smart_drive_class, vendors_models_and_the_flag) {
    const class_case cases[] = {
        {u"", u"", true, 2},
        {u"seagate", u"st1000dm003", false, 1},
        {u"seagate", u"st1000dm003", true, 2},
        {u"kingston", u"sa400s37240g", false, 2},
        {u"ocz", u"vertex", false, 2},
        {u"sandisk", u"x", false, 2},
        {u"corsair", u"force", false, 2},
        {u"kingston x", u"", false, 1},
        {u"samsung", u"samsung ssd 850 evo", false, 2},
        {u"", u"ssd", false, 2},
        {u"samsung", u"mzvlb512hajq", false, 2},
        {u"samsung", u"xmzv", false, 1},
        {u"ssd", u"x", false, 1},
    };
    for (const class_case& c : cases)
        EXPECT_EQ(smart_drive_class(c.vendor, c.model, c.solid_state), c.drive_class)
            << to_utf8(c.vendor) << "|" << to_utf8(c.model);
}

TEST(select_smart_tables, patterns_class_and_second_maker) {
    // Repeats the steps that lead up to selection: normalise first, then derive the class from the
    // normalised texts. Only the vendor has its first maker cut off.
    auto tables_of = [](const char* vendor, const char* model, bool ssd) {
        const std::u16string v = normalize_smart_text(vendor, true);
        const std::u16string m = normalize_smart_text(model);
        return select_smart_tables(smart_drive_class(v, m, ssd), v, m, u"");
    };
    // Table n is bit n - 1 of the mask, so tables 1 and 16 give 0x8001. The one that is shifted
    // must be 64 bits wide because table numbers go beyond 32.
    auto bits = [](std::initializer_list<int> numbers) {
        std::uint64_t mask = 0;
        for (int n : numbers)
            mask |= std::uint64_t{1} << (n - 1);
        return mask;
    };
    // Even with empty texts the common tables for the class are selected; vendor tables are added
    // to them and do not replace them.
    EXPECT_EQ(tables_of("", "", false), bits({1, 2}));
    EXPECT_EQ(tables_of("", "", true), bits({1, 16}));
    EXPECT_EQ(tables_of("Hitachi", "HTS545050", false), bits({1, 2, 4, 5}));
    EXPECT_EQ(tables_of("HGST", "HUH721010", false), bits({1, 2, 11, 13}));
    EXPECT_EQ(tables_of("Western Digital", "WD40EFRX", false), bits({1, 2, 9}));
    EXPECT_EQ(tables_of("MaxDigital", "MD4000BDS", false), bits({1, 2, 10}));
    // The same vendor and model reach table 34 or 33 depending on the flag alone, which is why the
    // pair exists with shared entries.
    EXPECT_EQ(tables_of("ADATA", "SP900", false), bits({1, 2, 34}));
    EXPECT_EQ(tables_of("ADATA", "SP900", true), bits({1, 16, 33}));
    EXPECT_EQ(tables_of("Kingston", "SA400", false), bits({1, 16, 24}));
    // Several vendor tables can match one drive; here both 24 and 26 do, and the later one has
    // priority when entries are interpreted.
    EXPECT_EQ(tables_of("KingFast", "F6", true), bits({1, 16, 24, 26}));
    EXPECT_EQ(tables_of("Intenso", "SSD", false), bits({1, 16, 17, 48}));
    EXPECT_EQ(tables_of("Samsung", "MZ7LN256", true), bits({1, 16, 19, 20}));
    EXPECT_EQ(tables_of("OCZ", "Vertex 4", false), bits({1, 16, 39, 40}));
    EXPECT_EQ(tables_of("OCZ", "Vertex 3", false), bits({1, 16, 39}));
    EXPECT_EQ(tables_of("OCZ", "Trion 150", false), bits({1, 16, 39, 42}));
    EXPECT_EQ(tables_of("", "CT500MX500SSD1", false), bits({1, 16, 17}));
    EXPECT_EQ(tables_of("PNY CS900", "x", true), bits({1, 16, 51}));
    EXPECT_EQ(tables_of("KingSpec", "ACSC4M256", true), bits({1, 16, 53}));
    // A " / " the vendor still holds after normalisation is cut once more for the subject.
    const std::u16string v = normalize_smart_text("A / B / Micron", true);
    EXPECT_EQ(v, u"b / micron");
    // The second cut makes the subject start with micron, which brings in tables 37 and 38.
    EXPECT_EQ(select_smart_tables(2, v, u"m600", u""), bits({1, 16, 37, 38}));
}

// One attribute through interpret_smart_entry with the drive's texts normalised.
smart_attribute interpret(const char* vendor, const char* model, bool ssd, unsigned id,
                          std::uint64_t raw, unsigned current = 100) {
    // Fills just the parts that interpretation reads: byte 0 of the entry is the attribute id and
    // byte 3 its current value. Both are narrowed to a byte, so ids and current values in the
    // cases must stay within 255.
    smart_attribute a;
    a.entry[0] = static_cast<std::uint8_t>(id);
    a.entry[3] = static_cast<std::uint8_t>(current);
    a.raw = raw;
    const std::u16string v = normalize_smart_text(vendor, true);
    const std::u16string m = normalize_smart_text(model);
    interpret_smart_entry(a, smart_drive_class(v, m, ssd), v, m, u"");
    return a;
}

// One attribute of one drive with all expected outputs. The group is the number of the table that
// supplied the winning entry, which need not be the one that supplied the name.
struct interpret_case {
    const char* vendor;
    const char* model;
    bool ssd;
    unsigned id;
    std::uint64_t raw;
    unsigned current;
    const char* name;  // null: none
    const char* text;  // UTF-8
    std::size_t group; // table number, 0 none
    std::uint64_t bytes_per_unit;
};

// The kind decides which raw bits count. Kind 9 splits at bit 32, so (3 << 32) | 1000 reads 3 /
// 1000, and kind 10 splits at bit 16, so (5 << 16) | 17 reads 5 / 17. Plain counters keep the low
// 40 bits: 0x10000001234 becomes 4,660. Temperature 0x1234 uses the low byte, 0x34 = 52. Kind 11
// reads 0x0A05 as 10.05%, but falls back to hexadecimal for 0x6505, whose upper byte is 101 and no
// percentage.
TEST(interpret_smart_entry, names_texts_and_groups) {
    // Kind 3 ignores the raw value and uses the current one: 87 stays 87%, while values above 100
    // are scaled from 255, so 255 gives 100% and 128 gives 50%. A scaled unit multiplies before
    // the suffix is added: 1000 x 32 = 32,000 MB, and bytes_per_unit holds the 2^25 bytes of one
    // step. Literals are split after the degree sign because a C directly behind the hexadecimal
    // escape would be read as another digit of it.
    const interpret_case cases[] = {
        // kind 9 from a later table, name from Common
        {"Seagate", "ST1000DM003", false, 7, (3ull << 32) | 1000, 100, "Seek error rate",
         "3 / 1000", 3, 0},
        // partial entry of kind 0: name kept, text empty
        {"Seagate", "ST1000DM003", false, 11, 5, 100, "Recalibration count", "", 3, 0},
        // unit 9: sectors shown as a grouped count without suffix
        {"Western Digital", "WD40EFRX", false, 241, 1234567, 100, "Lifetime writes", "1,234,567", 2,
         512},
        {"", "X", true, 241, 1000, 100, "Lifetime data written", "1000", 16, 0},
        {"", "CT500MX500SSD1", false, 241, 1000, 100, "Lifetime data written", "32,000 MB", 17,
         1u << 25},
        {"Intel", "SSDSC2BW240A4", false, 241, 1000, 100, "Lifetime data written", "32,000 MB", 18,
         1u << 25},
        {"Intel", "SSDSC2BW240A4", false, 249, 0x10000001234ull, 100, "NAND writes", "4,660 GB", 18,
         1u << 30},
        {"Toshiba", "DT01ACA300", false, 194, 0x0000002A0028, 30, "Temperature",
         "40 \xC2\xB0"
         "C",
         1, 0},
        {"", "", false, 190, 0x1234, 100, "Temperature",
         "52 \xC2\xB0"
         "C",
         1, 0},
        {"", "", false, 3, 0x00010203, 100, "Spin-up time", "515 ms", 2, 0},
        {"", "", false, 4, 0xFFFFFFFFFFFFull, 100, "Start/stop count", "1099511627775", 1, 0},
        {"", "", false, 9, 0x123400001000ull, 100, "Power-on hours", "4096", 1, 0},
        {"SanDisk", "SDSSDA240G", false, 230, 0x0A05, 100, "Media wearout indicator", "10.05%", 31,
         0},
        {"SanDisk", "SDSSDA240G", false, 230, 0x6505, 100, "Media wearout indicator",
         "000000006505", 31, 0},
        {"SanDisk", "SDSSDA240G", false, 230, 0x6400, 100, "Media wearout indicator", "100.00%", 31,
         0},
        {"SanDisk", "SDSSDA240G", false, 231, 0x1234, 100, "SSD time left", "4660%", 31, 0},
        {"OCZ", "Vertex 4", false, 224, 1, 100, "In warranty", "Yes", 39, 0},
        {"OCZ", "Vertex 4", false, 224, 0, 100, "In warranty", "No", 39, 0},
        {"OCZ", "Vertex 4", false, 224, 2, 100, "In warranty", "", 39, 0},
        {"OCZ", "Vertex", false, 209, 0, 87, "Lifetime remaining", "87%", 41, 0},
        {"OCZ", "Vertex 3", false, 209, 0, 87, "", "", 39, 0},
        // kind 3 of the current value, name from Common (SSD)
        {"SK hynix", "SC311", true, 231, 0, 255, "Lifetime remaining", "100%", 29, 0},
        {"SK hynix", "SC311", true, 231, 0, 128, "Lifetime remaining", "50%", 29, 0},
        // kind 1 with an empty name overriding Common's
        {"Kingston", "SA400S37240G", false, 196, 0x2A, 100, "", "00000000002A", 24, 0},
        {"Kingston", "SA400S37240G", false, 196, 0, 100, "", "-", 24, 0},
        {"Kingston", "SA400S37240G", false, 173, (5u << 16) | 17, 100,
         "Flash erase count (average / max)", "5 / 17", 24, 0},
        {"Kingston", "SA400S37240G", false, 233, 123456, 100, "Lifetime flash writes", "123,456 GB",
         24, 1u << 30},
        {"Apple", "SM0256G", true, 174, 999, 100, "Host reads", "999 MB", 44, 1u << 20},
        {"Apple", "SM0256G", true, 174, 1000, 100, "Host reads", "1,000 MB", 44, 1u << 20},
        // later tables win: Samsung MZ over Common (SSD)
        {"Samsung", "MZ7LN256HAJQ", true, 233, 77, 100, "NAND writes", "77", 20, 0},
        {"Samsung", "SSD 850 EVO 250GB", false, 233, 77, 100, "Media wearout indicator", "100%", 16,
         0},
        // ADATA SP: table 34 as a hard disk, table 33 as a solid-state drive
        {"ADATA", "SP900", false, 177, 0, 60, "Wear range delta", "60%", 34, 0},
        {"ADATA", "SP900", true, 177, 0, 60, "Wear range delta", "60%", 33, 0},
        // second maker after " / "
        {"ASMT / Western Digital", "WD40EFRX", false, 240, 0x01000010, 100, "Head flying hours",
         "16", 9, 0},
        // nothing describes it
        {"Seagate", "ST1000DM003", false, 99, 5, 100, nullptr, "", 0, 0},
        {"Maxtor", "6L080M0", false, 99, 5, 100, "", "", 14, 0},
        {"HGST", "HUH721010ALE600", false, 22, 100, 100, "HelioSeal (Helium fill) status", "", 13,
         0},
    };
    // For Seagate attribute 11 the partial entry of table 3 wins, so the group is 3, but its null
    // name lets the name from table 1 stand. For Kingston 196 the entry of table 24 has an empty
    // name, and that does replace the earlier one.
    for (const interpret_case& c : cases) {
        const smart_attribute a = interpret(c.vendor, c.model, c.ssd, c.id, c.raw, c.current);
        // Identifies the failing case by drive, attribute id and raw value, since many cases share
        // the same drive.
        const std::string where = std::string(c.vendor) + "|" + c.model + " #" +
                                  std::to_string(c.id) + " raw " + std::to_string(c.raw);
        if (c.name)
            EXPECT_STREQ(a.name, c.name) << where;
        else
            EXPECT_EQ(a.name, nullptr) << where;
        EXPECT_EQ(to_utf8(a.text), c.text) << where;
        EXPECT_EQ(number_of(a.group), c.group) << where;
        EXPECT_EQ(a.bytes_per_unit, c.bytes_per_unit) << where;
        // The entry pointer is set even when nothing matched, and the comparison by address below
        // then expects the shared default entry.
        ASSERT_NE(a.database_entry, nullptr) << where;
        if (c.group)
            EXPECT_EQ(a.database_entry, entry_of(c.group, c.id)) << where;
        else
            EXPECT_EQ(a.database_entry, &smart_default_entry()) << where;
    }
}

// The built-in tables carry no firmware patterns, so the firmware text cannot add or remove a
// table; cc26 and an empty text must lead to the same group and value.
TEST(interpret_smart_entry, firmware_text_does_not_change_the_built_in_result) {
    smart_attribute with, without;
    with.entry[0] = without.entry[0] = 7;
    with.raw = without.raw = (2ull << 32) | 9;
    interpret_smart_entry(with, 1, u"seagate", u"st1000dm003", u"cc26");
    interpret_smart_entry(without, 1, u"seagate", u"st1000dm003", u"");
    EXPECT_EQ(with.text, u"2 / 9");
    EXPECT_EQ(with.text, without.text);
    EXPECT_EQ(with.group, without.group);
}

struct value_case {
    int kind, unit;
    std::uint64_t raw;
    const char* text;
};

// Thousands are grouped when a suffix follows: 1000 with unit 7 reads 1,000 MB, whereas 1234567
// with unit 0 has no commas. The all-ones raw values check that scaling happens after cutting to
// 40 bits: (2^40 - 1) x 512 = 562,949,953,420,800 and (2^40 - 1) x 32 = 35,184,372,088,800.
TEST(smart_value_text, grouping_and_suffixes) {
    const value_case cases[] = {
        {7, 7, 100, "100 MB"},
        {7, 7, 1000, "1,000 MB"},
        {7, 7, 123456, "123,456 MB"},
        {7, 7, 1234567, "1,234,567 MB"},
        {7, 0, 1234567, "1234567"},
        {8, 8, 0xFFFFFFFFFFull, "562,949,953,420,800 bytes"},
        {8, 6, 0xFFFFFFFFFFFFull, "35,184,372,088,800 MB"},
        {6, 4, 0xAB000010, "16 min"},
        {5, 1, 0x10007, "7%"},
        {0, 1, 12345, ""}, // no text, so no unit either
        {12, 2, 7, ""},
        {1, 0, 0, "-"},
        {1, 0, 0xABCDEF, "000000ABCDEF"},
    };
    for (const value_case& c : cases) {
        // The function writes the unit size through this reference. These cases compare the text
        // alone; the unit size is checked in the interpretation test.
        std::uint64_t bytes = 99;
        EXPECT_EQ(to_utf8(smart_value_text(c.kind, c.unit, c.raw, 0, bytes)), c.text)
            << c.kind << "/" << c.unit << " " << c.raw;
    }
    const auto suffixes = smart_unit_suffixes();
    // Stops before the indexing below if the table has changed size. Valid units are therefore 0
    // to 9.
    ASSERT_EQ(suffixes.size(), 10u);
    EXPECT_STREQ(suffixes[2], " \xC2\xB0"
                              "C");
    EXPECT_STREQ(suffixes[8], " bytes");
}

// Kinds run from 0 to 12, so 13 and -1 fall just outside on each side.
TEST(smart_value_text, bad_kind_or_unit_is_an_assertion) {
    std::uint64_t bytes = 0;
    EXPECT_EQ(test::failed_assertion([&] { smart_value_text(13, 0, 1, 0, bytes); }), "false");
    EXPECT_EQ(test::failed_assertion([&] { smart_value_text(-1, 0, 1, 0, bytes); }), "false");
    // Unit 10 is the first one past the ten suffixes. The expected text is the asserted condition
    // as written, in which 0[sa_unit_str] is the same element as sa_unit_str[0], so the division
    // gives the element count.
    EXPECT_EQ(test::failed_assertion([&] { smart_value_text(4, 10, 1, 0, bytes); }),
              "units < (sizeof(sa_unit_str)/sizeof(0[sa_unit_str]))");
    // The highest valid kind and unit together; an empty result means that no assertion failed.
    EXPECT_EQ(test::failed_assertion([&] { smart_value_text(12, 9, 1, 0, bytes); }), "");
}

} // namespace
} // namespace qv
