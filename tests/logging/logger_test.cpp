/*
 * Checks the logger family: level markers, decorators, the time stamp, the hex dump and two API
 * error loggers. A call enters at the outermost logger, indentation goes into the format, the time
 * stamp lands in front of the level marker, and a capturing logger at the end keeps the finished
 * line for comparison. Decorators and error loggers hold a reference to the logger they write to,
 * so they must be gone before the fixture checks the count. Stamps come from a pinned clock or
 * from the system clock under a chosen TZ.
 */
#include "logging/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/api_error_logger.h"
#include "tests/test_loggers.h"
#include "tests/test_support.h"

namespace qv {
namespace {

using ::testing::ElementsAre;

// Formats every line it is given (prefix + text) into `lines`.
using test::capture_logger;

// Owns a fresh capturing logger; the count is checked to be back at 1 at the end.
struct capture_fixture : ::testing::Test {
    capture_logger* cap = new capture_logger;
    ~capture_fixture() override {
        // Checked before the release, as the object may be gone after it. A decorator that a test
        // forgot to release shows up here as a higher count.
        EXPECT_EQ(cap->ref_count(), 1);
        cap->decref();
    }
};

// The last field is the bias in minutes, UTC minus local time, so -120 means UTC+2. Tests may
// change this shared value but must put it back.
time_logger::clock_reading pinned_reading{2024, 3, 5, 7, 8, 9, 42, -120};
time_logger::clock_reading pinned_clock() { return pinned_reading; }

struct pinned_clock_scope {
    pinned_clock_scope() { time_logger::set_clock(&pinned_clock); }
    // Runs even when an ASSERT leaves the test early, so the pinned clock can't leak into later
    // tests.
    ~pinned_clock_scope() { time_logger::set_clock(nullptr); }
};

using logger_chain = capture_fixture;

// report() without its format check, for the empty detail format.
void report_unchecked(api_error_cb& cb, const char* function, std::uint32_t code,
                      const char* format, ...) {
    va_list args;
    va_start(args, format);
    cb.vreport(function, code, format, args);
    va_end(args);
}

TEST_F(logger_chain, marker_chosen_by_level) {
    const struct {
        int level;
        const char* line;
    } cases[] = {{-1, "- x"}, {-100, "- x"}, {0, "0 x"}, {1, "1 x"}, {2, "2 x"},
                 {3, "3 x"},  {4, "  x"},    {5, "? x"}, {9, "? x"}};
    for (const auto& c : cases) {
        cap->lines.clear();
        cap->log(c.level, "%s", "x");
        EXPECT_THAT(cap->lines, ElementsAre(c.line)) << "level " << c.level;
    }
}

TEST_F(logger_chain, indenting_logger_puts_spaces_in_front_of_the_format) {
    indenting_logger* ind = new_indenting_logger(cap);
    EXPECT_EQ(cap->ref_count(), 2);
    ind->log(2, "%s\n", "at zero");
    ind->inc_indent(6);
    ind->log(2, "%s\n", "at six");
    // The marker's space, six from the indent and two from the format give nine blanks. The format
    // is expanded only once, so "%%" still ends up as a single "%".
    ind->log(2, "  %d%%\n", 50); // a format starting with spaces gets six more
    log_indented(ind, 0, 2, "deeper %u\n", 8u);
    EXPECT_EQ(ind->indent(), 6u);
    ind->dec_indent(6);
    ind->log(3, "back\n");
    EXPECT_THAT(cap->lines, ElementsAre("2 at zero\n", "2       at six\n", "2         50%\n",
                                        "0         deeper 8\n", "3 back\n"));
    ind->decref();
}

TEST_F(logger_chain, dec_indent_below_zero_is_an_assertion) {
    indenting_logger* ind = new_indenting_logger(cap);
    ind->inc_indent(2);
    EXPECT_EQ(test::failed_assertion([&] { ind->dec_indent(3); }), "diff <= indent");
    EXPECT_EQ(ind->indent(), 2u);
    EXPECT_EQ(test::failed_assertion([&] { ind->dec_indent(2); }), "");
    EXPECT_EQ(ind->indent(), 0u);
    ind->decref();
}

TEST_F(logger_chain, decorators_hold_and_release_their_next) {
    logger* time = new_time_logger(cap);
    EXPECT_EQ(cap->ref_count(), 2);
    indenting_logger* ind = new_indenting_logger(time);
    EXPECT_EQ(time->ref_count(), 2);
    EXPECT_EQ(ind->ref_count(), 1);
    // Only the hold on the time logger goes. That one lives on through the test's own reference
    // and so keeps its hold on cap.
    ind->decref();
    EXPECT_EQ(time->ref_count(), 1);
    EXPECT_EQ(cap->ref_count(), 2);
    time->decref();
    EXPECT_EQ(cap->ref_count(), 1);
}

TEST(logger_family, time_logger_needs_a_next) {
    EXPECT_EQ(test::failed_assertion([] { new_time_logger(nullptr); }), "next");
}

TEST(logger_family, indenting_logger_without_next_writes_to_the_null_logger) {
    indenting_logger* ind = new_indenting_logger(nullptr);
    EXPECT_EQ(ind->next_logger(), null_logger());
    ind->log(0, "%s", "goes nowhere");
    ind->decref();
    // The shared instance ignores reference counting.
    null_logger()->decref();
    null_logger()->decref();
    EXPECT_EQ(null_logger()->ref_count(), 1);
}

TEST(time_stamp, format) {
    const struct {
        int bias;
        const char* stamp;
    } cases[] = {
        {-120, "2024.03.05 07:08:09.042 (UTC+2) "},
        {300, "2024.03.05 07:08:09.042 (UTC-5) "},
        {0, "2024.03.05 07:08:09.042 (UTC+0) "},
        {-330, "2024.03.05 07:08:09.042 (UTC+5) "}, // truncated toward zero
        {570, "2024.03.05 07:08:09.042 (UTC-9) "},
        {30, "2024.03.05 07:08:09.042 (UTC+0) "},
        {-600, "2024.03.05 07:08:09.042 (UTC+10) "},
    };
    for (const auto& c : cases) {
        time_logger::clock_reading r = pinned_reading;
        // The sign flips and odd minutes are dropped: 300 / -60 = -5, -330 / -60 = 5, and 30 / -60
        // = 0, which prints as "+0".
        r.bias_minutes = c.bias;
        char out[64];
        const int n = time_logger::format_stamp(r, out, sizeof out);
        EXPECT_EQ(std::string(out), c.stamp) << "bias " << c.bias;
        EXPECT_EQ(n, static_cast<int>(std::string(c.stamp).size()));
    }
    // Every reading prints as the printf format would print it, out-of-range fields included.
    const time_logger::clock_reading readings[] = {{1601, 1, 1, 0, 0, 0, 0, 0},
                                                   {9999, 12, 31, 23, 59, 59, 999, 0},
                                                   {10000, 1, 2, 3, 4, 5, 6, 0},
                                                   {2024, 100, 1, 24, 60, 61, 1000, 0}};
    for (auto r : readings) {
        for (int bias = -60000; bias <= 60000; bias += bias > -900 && bias < 900 ? 15 : 3001) {
            r.bias_minutes = bias;
            char expected[96], got[96];
            // The widths are minimums, so year 10000 takes five digits and millisecond 1000 takes
            // four, and the formatter has to widen in the same way.
            std::snprintf(expected, sizeof expected,
                          "%04u.%02u.%02u %02u:%02u:%02u.%03u (UTC%+d) ", r.year, r.month, r.day,
                          r.hour, r.minute, r.second, r.millisecond, bias / -60);
            const int n = time_logger::format_stamp(r, got, sizeof got);
            ASSERT_STREQ(got, expected) << r.year << " bias " << bias;
            ASSERT_EQ(n, static_cast<int>(std::strlen(expected)));
        }
    }
    char small[8];
    // Eight bytes hold seven characters and the terminator. The result is the count actually
    // stored, not the full length of 32 that snprintf would return.
    EXPECT_EQ(time_logger::format_stamp(pinned_reading, small, sizeof small), 7);
    EXPECT_STREQ(small, "2024.03");
}

TEST_F(logger_chain, full_line_layout_with_pinned_clock) {
    pinned_clock_scope pin;
    logger* time = new_time_logger(cap);
    indenting_logger* ind = new_indenting_logger(time);
    ind->inc_indent(3);
    ind->log(2, "IOCTL_%s\n", "X");
    ind->dec_indent(3);
    pinned_reading.bias_minutes = 300;
    ind->log(0, "first\nsecond\n");
    // Put back before the first ASSERT, since an early return would leave the changed bias to
    // other tests.
    pinned_reading.bias_minutes = -120;
    ASSERT_EQ(cap->lines.size(), 2u);
    EXPECT_EQ(cap->lines[0], "2024.03.05 07:08:09.042 (UTC+2) 2    IOCTL_X\n");
    // 23 characters of date and time plus 9 for " (UTC+2) " put the marker at 32. After it come
    // its own space and the three of the indent.
    EXPECT_EQ(cap->lines[0].find("2    "), 32u);
    EXPECT_EQ(cap->lines[1], "2024.03.05 07:08:09.042 (UTC-5) 0 first\nsecond\n");
    ind->decref();
    time->decref();
}

TEST(time_stamp, system_clock_follows_the_time_zone_without_daylight_saving) {
    test::env_guard tz("TZ");
    const struct {
        const char* tz;
        int bias;
    } cases[] = {{"UTC0", 0}, {"XST-2", -120}, {"XST+5", 300}, {"XST-5:30", -330},
                 // Daylight saving all year round: the zone is never at UTC-5, so its winter
                 // offset is UTC-4.
                 {"XST+5XDT,0/0,J365/25", 240},
                 // Southern hemisphere: winter is July, at UTC+10.
                 {"XST-10XDT,M10.1.0,M4.1.0/3", -600}};
    for (const auto& c : cases) {
        // POSIX counts hours west of Greenwich as positive, like the bias, so "XST-2" is UTC+2 and
        // gives -120. The clock must notice the change on each call, not only at first use.
        setenv("TZ", c.tz, 1);
        const auto r = time_logger::system_clock();
        EXPECT_EQ(r.bias_minutes, c.bias) << c.tz;
        EXPECT_GE(r.year, 2024u);
        EXPECT_LT(r.millisecond, 1000u);
    }
}

TEST_F(logger_chain, stamps_show_dublin_at_utc_plus_0_all_year) {
    test::env_guard tz("TZ");
    // An unknown zone name is taken as UTC, which would pass without testing anything.
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Dublin"))
        GTEST_SKIP() << "no zone data for Europe/Dublin";
    // Zone data may describe Dublin's summer time as standard and its winter as daylight saving
    // with a negative shift. Picking the offset by the flag alone would then show UTC+1.
    setenv("TZ", "Europe/Dublin", 1);
    logger* time = new_time_logger(cap);
    time->log(3, "x\n");
    time->decref();
    ASSERT_EQ(cap->lines.size(), 1u);
    EXPECT_EQ(cap->lines[0].substr(23), " (UTC+0) 3 x\n");
}

TEST_F(logger_chain, hex_dump_of_20_bytes) {
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<unsigned char>(i < 16 ? 'A' + i : i - 16);
    // This and the next overrides sit at the edges of printable ASCII: space (0x20) and "~" (0x7E)
    // show as themselves, while 0x7F and 0xFF become dots in the text column.
    bytes[3] = 0x7F;
    bytes[4] = ' ';
    bytes[5] = '~';
    bytes[17] = 0xFF;
    hex_dump(cap, bytes, sizeof bytes);
    // The short second row is padded with "__" and blanks so that its columns line up with the
    // first. Offsets are in hex: 0010 is byte 16.
    EXPECT_THAT(cap->lines,
                ElementsAre("2 0000 | 41 42 43 7F 20 7E 47 48  49 4A 4B 4C 4D 4E 4F 50 | "
                            "ABC. ~GHIJKLMNOP |\n",
                            "2 0010 | 00 FF 02 03 __ __ __ __  __ __ __ __ __ __ __ __ | "
                            "....             |\n"));
    cap->lines.clear();
    hex_dump(cap, bytes, 0);
    hex_dump(cap, bytes, 16);
    // Zero bytes print nothing and sixteen print one row, without an empty one behind it.
    EXPECT_EQ(cap->lines.size(), 1u);
}

TEST_F(logger_chain, api_error_logger_formats) {
    api_error_logger errors(cap);
    EXPECT_EQ(cap->ref_count(), 2);
    errors.report("CreateFile", 5, nullptr);
    report_unchecked(errors, "CreateFile", 2, "");
    errors.report("DeviceIoControl", 1117, "%s at %d", "\\\\.\\PhysicalDrive0", 3);
    // Codes from 0x10000000 up print in hex without "0x", smaller ones in decimal: 0x0FFFFFFF
    // comes out as 268435455.
    errors.report("VdsQuery", 0x80310000u, nullptr);
    errors.report("VdsQuery", 0x10000000u, "pack %d", 1);
    errors.report(nullptr, 0x0FFFFFFFu, nullptr);
    EXPECT_THAT(cap->lines,
                ElementsAre("0 Function CreateFile() failed with 5\n",
                            "0 Function CreateFile() failed with 2\n",
                            "0 Function DeviceIoControl() failed with 1117, \\\\.\\PhysicalDrive0 at 3\n",
                            "0 Function VdsQuery() failed with 80310000\n",
                            "0 Function VdsQuery() failed with 10000000, pack 1\n",
                            "0 Function () failed with 268435455\n"));
    errors.report_paths("MoveFile", 183, "/a/b", "/c/d");
    EXPECT_EQ(cap->lines.back(), "0 Function MoveFile() failed with 183, /a/b /c/d\n");
    const auto last = errors.last_failure();
    EXPECT_EQ(last.function, "MoveFile");
    EXPECT_EQ(last.code, 183u);
    EXPECT_EQ(last.details, "/a/b /c/d");

    // Details longer than any small buffer arrive whole.
    const std::string long_detail(3000, 'd');
    errors.report("ReadFile", 38, "%s", long_detail.c_str());
    EXPECT_EQ(errors.last_failure().details, long_detail);
    EXPECT_EQ(cap->lines.back(), "0 Function ReadFile() failed with 38, " + long_detail + "\n");
}

TEST_F(logger_chain, api_error_logger_without_logger_records_but_writes_nothing) {
    {
        // The 3 is the level for the reports; without it they use level 0.
        api_error_logger errors(cap, 3);
        errors.report("GetVersionEx", 87, nullptr);
        EXPECT_THAT(cap->lines, ElementsAre("3 Function GetVersionEx() failed with 87\n"));
        // Given null, the error logger releases cap and falls back to the null logger: it writes
        // nothing more, yet still records the failure below.
        errors.set_logger(nullptr);
        EXPECT_EQ(cap->ref_count(), 1);
        EXPECT_EQ(errors.get_logger(), null_logger());
        errors.report("ShellExecuteEx[runas]", 1223, "%s", "detail");
        EXPECT_EQ(cap->lines.size(), 1u);
        EXPECT_EQ(errors.last_code(), 1223u);
        EXPECT_EQ(errors.last_failure().function, "ShellExecuteEx[runas]");
        EXPECT_EQ(errors.last_failure().details, "detail");
        errors.set_logger(cap);
        EXPECT_EQ(cap->ref_count(), 2);
        errors.report("X", 1, nullptr);
        EXPECT_EQ(cap->lines.size(), 2u);
    }
    // Destruction released the logger.
    api_error_logger none;
    none.report("CreateFile", 5, nullptr);
    EXPECT_EQ(none.last_code(), 5u);
}

TEST_F(logger_chain, diskvol_logger_lines) {
    indenting_logger* ind = new_indenting_logger(cap);
    {
        diskvol_logger errors(ind);
        EXPECT_EQ(ind->ref_count(), 2);
        // The error logger adds two spaces of its own to these two and takes them back after each
        // report, so five blanks follow the marker.
        ind->inc_indent(2);
        // Unlike api_error_logger, this one leaves the details out, and its hex codes carry "0x".
        errors.report("IOCTL_DISK_GET_DRIVE_LAYOUT_EX", 1, "ignored %d", 1);
        errors.report("VdsQueryProvider", 0x80310000u, nullptr);
        errors.report("CheckDriverStatus", 0x0FFFFFFFu, nullptr);
        EXPECT_EQ(ind->indent(), 2u);
        EXPECT_EQ(errors.last_function(), "CheckDriverStatus");
        EXPECT_EQ(errors.last_code(), 0x0FFFFFFFu);
    }
    EXPECT_EQ(ind->ref_count(), 1);
    EXPECT_THAT(cap->lines, ElementsAre("0     IOCTL_DISK_GET_DRIVE_LAYOUT_EX() failed with 1\n",
                                        "0     VdsQueryProvider() failed with 0x80310000\n",
                                        "0     CheckDriverStatus() failed with 268435455\n"));
    ind->decref();

    diskvol_logger quiet(nullptr);
    quiet.report("ReadFile", 5, nullptr);
    EXPECT_EQ(quiet.last_code(), 5u);
}

} // namespace
} // namespace qv
