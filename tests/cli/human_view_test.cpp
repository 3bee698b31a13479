// The human view of `show` on drives in trouble and in health: what a person sees of which
// drive, why and how hot, and the exit status that says the same to a script.
#include "cli/human_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/exit_status.h"
#include "storage/storage_stack.h"
#include "tests/cli/drive_fixtures.h"
#include "tests/test_support.h"

namespace qv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::attr;
using test::put_word;
using test::seal;
using test::smart_of;

// The base of the drives in these tests: an opened SATA disk (bus type 11) with geometry but no
// SMART data, so a test sets just what it is about. `number` must be 0 to 9, since it becomes a
// single character of the path: 1 gives PhysicalDrive1. `node` is widened byte by byte and so must
// be ASCII.
drive_record drive(int number, const char* node, const char* product) {
    drive_record d;
    d.device_number = number;
    d.device_path =
        u"\\\\.\\PhysicalDrive" + std::u16string(1, static_cast<char16_t>(u'0' + number));
    d.dos_device = std::u16string(node, node + std::strlen(node));
    d.opened = true;
    d.product = product;
    d.serial = "SER" + std::to_string(number);
    d.bus_type = 11;
    d.has_geometry = true;
    d.bytes_per_sector = 512;
    d.disk_size = 1000204886016ull;
    return d;
}

// An NVMe drive whose health log says `warnings` at `celsius`.
drive_record nvme(std::uint8_t warnings, int celsius) {
    drive_record d = drive(1, "/dev/nvme0n1", "Samsung SSD 980 PRO 1TB");
    d.bus_type = 17;
    d.has_nvme_smart = true;
    d.nvme_smart[0] = warnings;
    // The NVMe health log keeps its temperature in kelvins, low byte first, in bytes 1 and 2. 45
    // °C is 318 K, or 0x013E, so byte 1 gets 0x3E and byte 2 gets 0x01.
    const int kelvin = celsius + 273;
    d.nvme_smart[1] = static_cast<std::uint8_t>(kelvin);
    d.nvme_smart[2] = static_cast<std::uint8_t>(kelvin >> 8);
    // The spare of 5 lies below the threshold of 10 for the healthy drive too, which is still
    // expected to be OK. The health therefore has to come from the warning byte, not from
    // comparing these two.
    d.nvme_smart[3] = 5;     // spare
    d.nvme_smart[4] = 10;    // spare threshold
    d.nvme_smart[128] = 200; // power-on hours
    return d;
}

struct viewed {
    std::string text;
    int bits;
};

viewed view_of(std::vector<drive_record> drives, std::vector<volume_record> vols = {},
               bool ansi = false) {
    storage_stack s;
    s.computer_name = u"TESTBOX";
    // The third field is the day of the week and the fourth the day of the month, so 5 is the
    // weekday here and 18 the day.
    s.scan_time = {2026, 12, 5, 18, 9, 30, 0, 0};
    s.devs = std::move(drives);
    s.vols = std::move(vols);
    // Has to follow the filling of `devs` and `vols`: the view is built from the assembled stack,
    // in which volumes are placed on their partitions.
    s.assemble(nullptr);
    text_options options;
    options.ansi = ansi;
    const human_view v = build_human_view(s, page_settings{}, {}, options);
    return {v.text, v.exit_bits};
}

// Whether one line of `text` holds every part, in this order.
bool has_line(const std::string& text, std::vector<std::string> parts) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // Searching on from the end of the last match keeps the parts in order and apart: four
        // dashes asked for need four on the line, as one cannot serve twice. Anything may stand
        // between two parts, such as padding or a column the test leaves out.
        std::size_t at = 0;
        bool all = true;
        for (const std::string& p : parts) {
            at = line.find(p, at);
            if (at == std::string::npos) {
                all = false;
                break;
            }
            at += p.size();
        }
        if (all)
            return true;
        // For a last line without a newline `end` is the size of the text, so this steps past it
        // and ends the loop.
        start = end + 1;
    }
    return false;
}

TEST(human_view, a_failing_drive_shows_why_and_how_hot) {
    drive_record d = drive(0, "/dev/sda", "ST1000DM010-2EP102");
    d.smart_sources = identify_source::ata;
    // Bit 0 of the flags, the last number of each row, marks a pre-fail attribute: 5 has it
    // (0x33), 199 does not (0x32). Both values are below their thresholds, so the flag decides
    // between critical and warning. The raw values of 9 and 194 supply the hours and the
    // temperature checked below.
    d.smart = smart_of({{5, 5, 5, 10, 1200, 0x33},
                        {9, 90, 90, 0, 23456, 0x32},
                        {12, 99, 99, 0, 56, 0x32},
                        {194, 45, 40, 0, 55, 0x22},
                        {199, 50, 50, 60, 10, 0x32}},
                       3);
    const viewed v = view_of({d});
    // One bit for the health and one for the temperature, however many attributes are low. The
    // critical 55 °C sets the same bit as the mere warning at 45 °C in the NVMe test.
    EXPECT_EQ(v.bits, exit_bit::failing_health | exit_bit::past_warning);
    EXPECT_TRUE(has_line(v.text, {"/dev/sda (\\\\.\\PhysicalDrive0)", "ST1000DM010-2EP102"}))
        << v.text;
    EXPECT_TRUE(has_line(v.text, {"  Health ", "Failing [critical]"})) << v.text;
    EXPECT_TRUE(has_line(
        v.text, {"    SMART status ", "the drive reports that it is failing", "[critical]"}))
        << v.text;
    EXPECT_TRUE(
        has_line(v.text, {"    Attribute 5 ", ": value 5, below its threshold 10", "[critical]"}))
        << v.text;
    EXPECT_TRUE(has_line(v.text, {"    Attribute 199 ",
                                  ": value 50, below its threshold 60 (an old-age attribute)",
                                  "[warning]"}))
        << v.text;
    EXPECT_TRUE(has_line(v.text, {"  Temperature ", "55 °C [critical]"})) << v.text;
    EXPECT_TRUE(has_line(v.text, {"  Power-on hours ", "23456"})) << v.text;
    // The list at the end names the drive, the reason and the temperature.
    EXPECT_THAT(v.text, HasSubstr("\n2 problems:\n"
                                  "  /dev/sda (\\\\.\\PhysicalDrive0): health Failing: the "
                                  "drive's SMART status is failing\n"));
    // The second of the two problems counted above; the attributes below their thresholds add
    // nothing to that count.
    EXPECT_THAT(v.text, HasSubstr("  /dev/sda (\\\\.\\PhysicalDrive0): temperature 55 °C "
                                  "(critical)\n"));
}

TEST(human_view, nvme_warnings_and_temperature) {
    // Each inner list of `lines` holds the parts one has_line() call must find on a single line.
    // In `warnings` bit 0 is the spare, bit 1 the temperature and bit 2 the reliability, so 0x05
    // sets the first and the third.
    const struct {
        const char* name;
        std::uint8_t warnings;
        int celsius;
        int bits;
        std::vector<std::vector<std::string>> lines;
    } rows[] = {
        {"spare and reliability",
         0x05,
         45,
         exit_bit::failing_health | exit_bit::past_warning,
         {{"  Health ", "Not OK [critical]"},
          {"    Warning ", "Available spare space is below the threshold [critical]"},
          {"    Warning ", "internal or media errors [critical]"},
          {"  Temperature ", "45 °C [warning]"},
          {"  Power-on hours ", "200"},
          {"  /dev/nvme0n1 (\\\\.\\PhysicalDrive1): health Not OK: Available spare space"}}},
        // The temperature bit alone leaves the health OK but makes the temperature critical.
        {"temperature only",
         0x02,
         40,
         exit_bit::past_warning,
         {{"  Health ", "OK"}, {"  Temperature ", "40 °C [critical]"}}},
        {"healthy", 0x00, 35, 0, {{"  Health ", "OK"}, {"No problems found: 1 drive, 0 volumes."}}},
    };
    for (const auto& r : rows) {
        const viewed v = view_of({nvme(r.warnings, r.celsius)});
        EXPECT_EQ(v.bits, r.bits) << r.name;
        for (const auto& parts : r.lines)
            EXPECT_TRUE(has_line(v.text, parts)) << r.name << ": " << parts[0] << "\n" << v.text;
    }
}

// Partitions with what they hold: file system, label, size, free space, mount points; a
// partition holding nothing shows its type and dashes.
TEST(human_view, partitions_with_their_volumes) {
    drive_record d = drive(0, "/dev/sda", "WDC WD10EZEX-08WN4A0");
    d.partition_style = 1;
    partition_record boot;
    boot.number = 1;
    boot.offset = 1048576;
    boot.length = 536870912;
    boot.mbr_type = 0x0C;
    partition_record root = boot;
    root.number = 2;
    // Starts where `boot` ends, at 1048576 + 536870912 = 537919488, so there is no gap between the
    // two.
    root.offset = boot.offset + boot.length;
    root.length = 999000000000ull;
    root.mbr_type = 0x83;
    d.partitions = {boot, root};
    volume_record v;
    v.name = u"/dev/sda2";
    v.has_info = true;
    v.fs_name = u"ext4";
    v.label = u"root";
    v.length = root.length;
    v.total_free = 107374182400ull;
    v.mount_points = {u"/", u"/var/lib/snapshots"};
    // Device number, length and offset: the extent covers partition 2 of device 0 from end to end,
    // which is what puts the volume in that partition's row.
    v.extents = {{0, root.length, root.offset}};
    const viewed got = view_of({d}, {v});
    EXPECT_EQ(got.bits, 0);
    EXPECT_TRUE(has_line(got.text, {"  Partitions ", "MBR / Master Boot Record"})) << got.text;
    EXPECT_TRUE(has_line(
        got.text, {"    Partition ", "Size", "Type", "File system", "Label", "Free", "Mounted at"}))
        << got.text;
    EXPECT_TRUE(has_line(got.text, {"    Partition 1 ", "512.00 MB", "–", "–", "–", "–"}))
        << got.text;
    // Sizes are divided by powers of 1024: 999000000000 / 2^30 is 930.39 and 107374182400 / 2^30
    // is exactly 100.
    EXPECT_TRUE(has_line(got.text, {"    Partition 2 ", "930.39 GB", "ext4", "root", "100.00 GB",
                                    "/, /var/lib/snapshots"}))
        << got.text;
    // Shown under its drive, the volume is not listed again at the end.
    EXPECT_THAT(got.text, Not(HasSubstr("Volumes on no drive above")));
    EXPECT_THAT(got.text, HasSubstr("\nNo problems found: 1 drive, 1 volume.\n"));
}

TEST(human_view, a_drive_the_scan_could_not_open) {
    drive_record d = drive(0, "/dev/sdb", "ST2000DM008");
    d.opened = false;
    // 5 is "access denied" in the numbering of Windows, hence the text expected below; as a Linux
    // errno it would be an I/O error.
    d.open_error = 5;
    const viewed v = view_of({d});
    EXPECT_EQ(v.bits, exit_bit::disk_not_opened);
    EXPECT_TRUE(has_line(v.text, {"  Not read ", "cannot be opened for reading: Permission denied "
                                                 "(error 5) [warning]"}))
        << v.text;
}

// With colours the text is the same but for the escape sequences.
TEST(human_view, colours_change_nothing_but_escape_sequences) {
    drive_record d = drive(0, "/dev/sda", "ST1000DM010-2EP102");
    d.smart_sources = identify_source::ata;
    d.smart = smart_of({{5, 5, 5, 10, 1200, 0x33}, {194, 45, 40, 0, 55, 0x22}}, 3);
    const viewed plain = view_of({d}, {}, false);
    const viewed coloured = view_of({d}, {}, true);
    EXPECT_EQ(plain.text.find('\x1b'), std::string::npos);
    // Without this check the comparison below would also hold for a text that has no colours at
    // all.
    ASSERT_NE(coloured.text.find("\x1b[30;48;2;255;165;178m"), std::string::npos)
        << "the critical colour behind the health";
    std::string stripped;
    for (std::size_t i = 0; i < coloured.text.size(); ++i) {
        if (coloured.text[i] == '\x1b') {
            // Moves to the closing 'm' of the colour sequence, which the loop's ++i then skips.
            // With ESC [ 0 m starting at index 10, `i` becomes 13 and copying goes on at 14.
            i = coloured.text.find('m', i);
            continue;
        }
        stripped += coloured.text[i];
    }
    EXPECT_EQ(stripped, plain.text);
    EXPECT_EQ(coloured.bits, plain.bits);
}

// On a terminal `show` has colours unless NO_COLOR is set to something.
TEST(human_view, show_colours_on_a_terminal_unless_no_color) {
    storage_stack s;
    drive_record d = drive(0, "/dev/sda", "ST1000DM010-2EP102");
    s.devs.push_back(d);
    std::string bytes;
    s.serialize(bytes);
    test::scratch_dir dir;
    test::write_file(dir / "s.quarvelle", bytes);
    test::env_guard guard("NO_COLOR");
    const auto show = [&](const char* no_colour) {
        if (no_colour)
            setenv("NO_COLOR", no_colour, 1);
        else
            unsetenv("NO_COLOR");
        cli_streams io;
        io.out = std::tmpfile();
        io.err = std::tmpfile();
        // The output goes to a temporary file, so that it is a terminal has to be claimed here for
        // the colours to appear.
        io.out_is_terminal = true;
        const int code = run_cli({"show", (dir / "s.quarvelle").string()}, io);
        test::drain(io.err);
        EXPECT_EQ(code, 0);
        return test::drain(io.out);
    };
    EXPECT_NE(show(nullptr).find('\x1b'), std::string::npos);
    EXPECT_NE(show("").find('\x1b'), std::string::npos); // empty: not set
    EXPECT_EQ(show("1").find('\x1b'), std::string::npos);
}

} // namespace
} // namespace qv
