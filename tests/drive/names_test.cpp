/*
 * Checks the functions that turn drive codes, byte counts and serial numbers into display text,
 * mostly by running tables of inputs against the exact text expected for each. The text functions
 * return UTF-16, so their results pass through narrow() and are compared as UTF-8, which lets the
 * expected texts stay ordinary literals. The loops use EXPECT checks that print the input, so one
 * wrong row is reported by its value and the rows after it still run. The tests share no mutable
 * state and need no particular order.
 */
#include "drive/names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/wstring_wtf.h"
#include "tests/test_support.h"

namespace qv {
namespace {

// The top of the 64-bit range, used where grouping, rounding or a product could overflow.
constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();

std::string narrow(const std::u16string& wide) {
    return to_utf8(wide);
}

// One call of format_bytes and its text; the first three fields are its arguments in order.
struct bytes_case {
    int style;
    std::uint64_t bytes;
    bool force;
    const char* text;
};

// Style 1 picks the unit from the exact count before it rounds, so 1,048,575 stays in KB and reads
// 1024.00 KB, while one byte more reads 1 MB. Whole multiples drop the decimals unless force is
// set. Other values get two: 1029 / 1024 = 1.0049 gives 1.00, and 1030 / 1024 = 1.0059 gives 1.01.
TEST(format_bytes, styles_boundaries_and_rounding) {
    // The max64 rows cover the largest input in each style: 2^64 - 1 lies just under 16 units of
    // 2^60 and rounds up to 16.00 EB, but is 18.45 units of 10^18. A single byte keeps its
    // singular form even when decimals are forced, whereas 512 becomes 512.00 bytes.
    const bytes_case cases[] = {
        // plain: grouped count, one byte singular
        {0, 0, false, "0 bytes"},
        {0, 1, false, "1 byte"},
        {0, 999, false, "999 bytes"},
        {0, 1000, true, "1,000 bytes"},
        {0, 1234567, false, "1,234,567 bytes"},
        {0, max64, false, "18,446,744,073,709,551,615 bytes"},
        // units of 1024
        {1, 0, false, "0 bytes"},
        {1, 1, false, "1 byte"},
        {1, 1, true, "1 byte"},
        {1, 512, false, "512 bytes"},
        {1, 512, true, "512.00 bytes"},
        {1, 1023, false, "1023 bytes"},
        {1, 1024, false, "1 KB"},
        {1, 1025, false, "1.00 KB"},
        {1, 1029, false, "1.00 KB"},
        {1, 1030, false, "1.01 KB"},
        {1, 1536, false, "1.50 KB"},
        {1, 2048, false, "2 KB"},
        {1, 2048, true, "2.00 KB"},
        {1, 1048575, false, "1024.00 KB"},
        {1, 1048576, false, "1 MB"},
        {1, 500107862016ull, false, "465.76 GB"},
        {1, 1ull << 40, false, "1 TB"},
        {1, 3ull << 50, false, "3 PB"},
        {1, (1ull << 60) - 1, false, "1024.00 PB"},
        {1, 1ull << 60, false, "1 EB"},
        {1, 1ull << 60, true, "1.00 EB"},
        {1, max64, false, "16.00 EB"},
        // units of 1000; the force flag has no effect
        {2, 1, true, "1 byte"},
        {2, 999, false, "999 bytes"},
        {2, 1000, false, "1 KB"},
        {2, 1000, true, "1 KB"},
        {2, 1500, false, "1.50 KB"},
        {2, 1024, false, "1.02 KB"},
        {2, 500107862016ull, false, "500.11 GB"},
        {2, 1000000000000000000ull, false, "1 EB"},
        {2, 999999999999999999ull, false, "1000.00 PB"},
        {2, max64, false, "18.45 EB"},
    };
    for (const bytes_case& c : cases)
        EXPECT_EQ(narrow(format_bytes(c.style, c.bytes, c.force)), c.text)
            << "style " << c.style << ", " << c.bytes << (c.force ? ", forced" : "");
}

// Probes both sides of the valid styles 0 to 2. failed_assertion runs the lambda and hands back
// the text of the assertion that failed, here the literal condition false.
TEST(format_bytes, unknown_style_is_a_programming_error) {
    EXPECT_EQ(test::failed_assertion([] { (void)format_bytes(3, 10, false); }), "false");
    EXPECT_EQ(test::failed_assertion([] { (void)format_bytes(-1, 1, false); }), "false");
}

// 999 and 1000 sit on either side of the first comma, and 123456 shows that a full leading group
// gets no comma in front.
TEST(grouped_count, commas_every_three_digits_from_the_right) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {max64, "18,446,744,073,709,551,615"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(narrow(grouped_count(value)), text) << value;
}

// A 128-bit counter split into two halves, the unit size it is multiplied by, and whether the
// scaled size goes before the byte count.
struct counter_case {
    std::uint64_t low, high, unit;
    bool with_size;
    const char* text;
};

// When the high half is zero and low times unit fits in 64 bits, the product is shown grouped, as
// in 2 x 512,000 = 1,024,000. Otherwise the counter itself, not the product, is printed as 32
// hexadecimal digits. Callers can therefore tell the two forms apart by the (raw) ending.
TEST(large_counter_text, grouped_sized_and_raw_forms) {
    // Integer division gives 36,028,797,018,963, and multiplying back gives
    // 18,446,744,073,709,056,000, so this count is still grouped while the next one must switch to
    // the raw form.
    const std::uint64_t fits = max64 / 512000; // the largest count whose product fits
    const counter_case cases[] = {
        {0, 0, 1, false, "0"},
        {1234567, 0, 1, false, "1,234,567"},
        {2, 0, 512000, true, "1000.00 KB    (1,024,000 bytes)"},
        {1, 0, 1, true, "1 byte    (1 byte)"},
        {0, 0, 512000, true, "0.00 bytes    (0 bytes)"},
        {3, 0, 512000, false, "1,536,000"},
        {fits, 0, 512000, false, "18,446,744,073,709,056,000"},
        // past 2^64: raw form, high half first, lower-case hexadecimal
        {1, 1, 1, false, "00000000000000010000000000000001 (raw)"},
        {0xABCDEF, 0xFEDCBA9876543210ull, 512000, true, "fedcba98765432100000000000abcdef (raw)"},
        {0, 1, 1, true, "00000000000000010000000000000000 (raw)"},
        // the product overflows 64 bits
        {fits + 1, 0, 512000, true, "0000000000000000000020c49ba5e354 (raw)"},
        {max64, 0, 2, false, "0000000000000000ffffffffffffffff (raw)"},
        // a unit size of 0 counts nothing and must not divide by zero
        {5, 0, 0, false, "0"},
    };
    for (const counter_case& c : cases)
        EXPECT_EQ(narrow(large_counter_text(c.low, c.high, c.unit, c.with_size)), c.text)
            << c.high << ":" << c.low << " x " << c.unit;
}

// The first eight bytes form the low half and the last eight the high half, each with its least
// significant byte first.
TEST(large_counter_text, reads_sixteen_little_endian_bytes) {
    // The other fifteen bytes are zero-initialised, so the counter is 2 and the text must equal
    // that of the two-halves call above.
    std::uint8_t bytes[16] = {2};
    EXPECT_EQ(narrow(large_counter_text_le(bytes, 512000, true)),
              "1000.00 KB    (1,024,000 bytes)");
    // Distinct values 1 to 16 expose any swapped byte or half: the high half becomes
    // 0x100f0e0d0c0b0a09 and is printed first.
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    EXPECT_EQ(narrow(large_counter_text_le(bytes, 1, false)),
              "100f0e0d0c0b0a090807060504030201 (raw)");
    // The upper eight bytes stay zero, so even with a large low half the text is the grouped
    // decimal and not the raw form.
    std::uint8_t low_only[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(narrow(large_counter_text_le(low_only, 1, false)),
              narrow(grouped_count(0x0807060504030201ull)));
}

struct name_case {
    std::uint32_t code;
    const char* name;
};

// Runs one code-to-name function over its cases. The table label goes into the failure message
// because several tables are checked inside one test and share code values.
void expect_names(std::u16string (*fn)(std::uint32_t), const char* table,
                  std::initializer_list<name_case> cases) {
    for (const name_case& c : cases)
        EXPECT_EQ(narrow(fn(c.code)), c.name) << table << " code " << c.code;
}

// The codes are not the numbers displayed: 21 is shown as 5 and 131 as 1E. Codes next to the known
// runs, such as 23 and 132, must give a question mark and not a neighbour's name.
TEST(name_tables, raid_codes) {
    expect_names(raid_level_name, "raid level",
                 {{16, "0"},
                  {17, "1"},
                  {21, "5"},
                  {22, "6"},
                  {128, "10"},
                  {129, "15"},
                  {130, "50"},
                  {131, "1E"},
                  {1, "?"},
                  {23, "?"},
                  {132, "?"},
                  {255, "?"}});
    expect_names(raid_volume_status_name, "array status",
                 {{1, "OK"},
                  {2, "Failed"},
                  {5, "Queued for rebuild"},
                  {6, "Rebuilding"},
                  {7, "Queued for transformation"},
                  {8, "Transforming"},
                  {0, "?"},
                  {9, "?"}});
    expect_names(
        raid_drive_status_name, "member status",
        {{1, "OK"}, {4, "Offline"}, {5, "Will rebuild"}, {7, "Not OK"}, {0, "?"}, {8, "?"}});
}

// An unknown kind gives an empty text here, unlike the question mark of the array tables. The
// parameter is signed, so a negative kind is covered too.
TEST(name_tables, drive_kinds) {
    const std::pair<int, const char*> cases[] = {
        {1, "HDD"}, {2, "SSD"}, {3, "NMVe"}, {4, "SD card"}, {5, "RAM"}, {6, "RAID"},
        {7, "MSS"}, {8, "NET"}, {0, ""},     {9, ""},        {-1, ""},
    };
    for (const auto& [kind, name] : cases)
        EXPECT_EQ(narrow(drive_kind_name(kind)), name) << kind;
}

// Unknown USB codes give a dash. The codes are single bits, and 3, which combines two of them,
// counts as unknown.
TEST(name_tables, usb_codes) {
    expect_names(usb_version_name, "usb version",
                 {{2, "USB 1.1"},
                  {4, "USB 2.0"},
                  {8, "USB 3.0"},
                  {16, "USB 3.1"},
                  {0, "–"},
                  {1, "–"},
                  {32, "–"}});
    expect_names(usb_speed_name, "usb speed",
                 {{1, "1.5 Mbps"},
                  {2, "12 Mbps"},
                  {4, "480 Mbps"},
                  {8, "5 Gbps"},
                  {16, "10 Gbps"},
                  {0, "–"},
                  {3, "–"}});
    expect_names(usb_performance_text, "usb performance",
                 {{4, "30-42 MB/s reading, 25-30 MB/s writing"},
                  {8, "90-110 MB/s reading, 70-90 MB/s writing"},
                  {2, "–"},
                  {16, "–"}});
    // Speeds 1 and 2 both belong to version code 2, which usb_version_name shows as USB 1.1. A
    // speed without a version gives 0, which that function turns into a dash.
    const std::pair<std::uint32_t, std::uint32_t> speeds[] = {
        {1, 2}, {2, 2}, {4, 4}, {8, 8}, {16, 16}, {0, 0}, {3, 0}, {32, 0},
    };
    for (const auto& [speed, version] : speeds)
        EXPECT_EQ(usb_version_of_speed(speed), version) << speed;
}

// In the status, transition and health tables code 0 has its own dash, separate from the question
// mark for codes without a name.
TEST(name_tables, software_array_codes) {
    expect_names(vds_volume_type_name, "vds type",
                 {{10, "Simple"},
                  {11, "Spanned"},
                  {12, "Striped / RAID 0"},
                  {13, "Mirrored / RAID 1"},
                  {14, "With parity / RAID 5"},
                  {9, "?"},
                  {15, "?"}});
    expect_names(vds_volume_status_name, "vds status",
                 {{0, "–"},
                  {1, "Online"},
                  {2, "?"},
                  {3, "No media"},
                  {4, "Offline"},
                  {5, "Failed"},
                  {6, "?"}});
    expect_names(vds_transition_state_name, "vds transition",
                 {{0, "–"}, {1, "Stable"}, {4, "Reconfiguring"}, {5, "Restriping"}, {6, "?"}});

    struct health_case {
        std::uint32_t code;
        const char* long_text;
        const char* short_text;
    };
    // The long and short forms differ for codes 5 to 7 only; the other rows make sure that the
    // flag leaves their text alone.
    const health_case healths[] = {
        {0, "–", "–"},
        {1, "OK", "OK"},
        {4, "Failing", "Failing"},
        {5, "At least one mirror is Failing", "A mirror is failing"},
        {6, "At least one mirror has Failed", "A mirror has failed"},
        {7, "The last working mirror is Failing", "Last mirror is failing"},
        {8, "Failed", "Failed"},
        {9, "?", "?"},
        {10, "Failure predicted", "Failure predicted"},
        {11, "Degraded", "Degraded"},
        {12, "?", "?"},
    };
    for (const health_case& h : healths) {
        EXPECT_EQ(narrow(vds_health_name(h.code, false)), h.long_text) << h.code;
        EXPECT_EQ(narrow(vds_health_name(h.code, true)), h.short_text) << h.code;
    }
}

// A type without a name falls back to two upper-case hexadecimal digits, and that text ends with a
// newline which the comparison includes.
TEST(name_tables, mbr_types_and_unnamed_hex) {
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0x00, "Unused"},
        {0x07, "NTFS or exFAT"},
        {0x0C, "32-bit FAT, int13"},
        {0x0F, "Win95, int13, ext"},
        {0x27, "Windows RE (Recovery Environment)"},
        {0x42, "LDM"},
        {0x63, "Unix"},
        {0x08, "0x08\n"},
        {0x0D, "0x0D\n"},
        {0x83, "0x83\n"},
        {0xEE, "0xEE\n"},
        {0xFF, "0xFF\n"},
    };
    // The cast makes a failure print the type as a number; a uint8_t would be streamed as a
    // character.
    for (const auto& [type, name] : cases)
        EXPECT_EQ(narrow(mbr_type_name(type)), name) << int(type);
}

TEST(device_type_text, arrays_usb_and_kinds) {
    drive_record d;
    raid_volume_record v;
    controller_record ctrl;
    raid_drive_record member;

    // The entry holds pointers to the records, so changing v.level below changes what the next
    // call sees without rebuilding the entry.
    device_entry array{&d, &ctrl, &v, {}};
    v.level = 21;
    EXPECT_EQ(narrow(device_type_text(array, drive_kind_hdd)), "RAID 5");
    v.level = 131;
    EXPECT_EQ(narrow(device_type_text(array, drive_kind_hdd)), "RAID 1E");
    v.level = 1; // no RAID level name: the array kind, whatever the drive's own kind
    EXPECT_EQ(narrow(device_type_text(array, drive_kind_ssd)), "RAID");

    // Without a volume record, and before a USB bus is set, the text comes from the kind passed
    // in.
    device_entry drive{&d, nullptr, nullptr, {}};
    EXPECT_EQ(narrow(device_type_text(drive, drive_kind_nvme)), "NMVe");
    EXPECT_EQ(narrow(device_type_text(drive, drive_kind_memory_card)), "SD card");

    // From here on the USB bus takes precedence over the kind argument, and a speed without a
    // known version leaves plain USB.
    d.bus_type = 7;
    d.usb.max_speed = 16; // the current speed decides, not the maximum
    const std::pair<std::uint32_t, const char*> speeds[] = {
        {1, "USB 1.1"},  {2, "USB 1.1"}, {4, "USB 2.0"}, {8, "USB 3.0"},
        {16, "USB 3.1"}, {0, "USB"},     {3, "USB"},
    };
    for (const auto& [speed, text] : speeds) {
        d.usb.current_speed = speed;
        EXPECT_EQ(narrow(device_type_text(drive, drive_kind_ssd)), text) << speed;
    }

    // With no drive record and just an array member, the answer is HDD even though the caller
    // passes the solid-state kind.
    device_entry inaccessible{nullptr, &ctrl, nullptr, {&member}};
    EXPECT_EQ(narrow(device_type_text(inaccessible, drive_kind_ssd)), "HDD");
}

// The mark is dropped only where a space follows it, so Intel(R)Chipset stays whole. The suffix
// must end the name and have a space before it, which is why the bare (Media driver) survives
// while the one with a leading space leaves nothing.
TEST(clean_driver_name, drops_registered_mark_and_media_suffix) {
    const std::pair<const char*, const char*> cases[] = {
        {"Intel(R) Rapid Storage Technology (Media driver)", "Intel Rapid Storage Technology"},
        {"Mobile Intel(R) 7 Series Chipset", "Mobile Intel 7 Series Chipset"},
        {"Intel(R)Chipset", "Intel(R)Chipset"},
        {"Vendor RAID (Media driver)", "Vendor RAID"},
        {"Vendor (Media driver) v2", "Vendor (Media driver) v2"},
        {"(Media driver)", "(Media driver)"},
        {" (Media driver)", ""},
        {"Standard SATA AHCI Controller", "Standard SATA AHCI Controller"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(narrow(clean_driver_name(u16(in))), out) << in;
}

TEST(volume_serial_text, thirty_two_and_sixty_four_bits) {
    EXPECT_EQ(narrow(volume_serial_text(0x1234ABCDu)), "1234-ABCD");
    EXPECT_EQ(narrow(volume_serial_text(0x0000000Fu)), "0000-000F");
    EXPECT_EQ(narrow(volume_serial_text(0xFFFFFFFFu)), "FFFF-FFFF");
    // The low 32 bits come first, split by a dash as in the short form, then the high 32 bits
    // unsplit: 0x89ABCDEF gives 89AB-CDEF and 0x01234567 follows.
    EXPECT_EQ(narrow(volume_serial_text64(0x0123456789ABCDEFull)), "89AB-CDEF-01234567");
    EXPECT_EQ(narrow(volume_serial_text64(0xFFFFFFFF00000001ull)), "0000-0001-FFFFFFFF");
}

} // namespace
} // namespace qv
