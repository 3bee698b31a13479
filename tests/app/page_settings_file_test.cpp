// The page settings read from a configuration folder, and the saving of a temperature click.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app/linux_host.h"
#include "app/page_settings_file.h"
#include "platform/wstring_wtf.h"
#include "tests/test_support.h"

using namespace qv;

namespace {

// Checks how page settings are read from the settings.ini in a folder, and when a click on the
// temperature unit reaches that file. The reading tests plant a file in a scratch folder, call
// read_page_settings and compare the fields, with a default-made page_settings as the yardstick
// for refused input. The click test goes the other way: it drives an app whose settings_path lies
// in the scratch folder, then reads the result back through read_page_settings.
std::u16string folder(const test::scratch_dir& dir) { return u16(dir.path().string()); }

TEST(page_settings_file, reads_the_page_keys_with_their_limits) {
    test::scratch_dir dir;
    // The thresholds may be decimal or carry a 0x prefix: 0x3C is 3 * 16 + 12 = 60.
    test::write_file(dir / "settings.ini",
                     "conf.temperature.unit 5\r\n"
                     "conf.temperature.threshold.warn 38\r\n"
                     "conf.temperature.threshold.crit 0x3C\r\n"
                     "ui.details.exp_mask 0000000000000005\r\n");
    page_settings s = read_page_settings(folder(dir), true, nullptr);
    EXPECT_EQ(s.temperature_unit, 5u);
    EXPECT_EQ(s.temperature_warn, 38u);
    EXPECT_EQ(s.temperature_crit, 60u);
    EXPECT_EQ(s.details_exp_mask, 5u);
    EXPECT_TRUE(s.message_font_is_segoe);
    EXPECT_EQ(s.warn_colour, rgb(255, 227, 95));
    EXPECT_EQ(s.crit_colour, rgb(255, 165, 178));
    // The folder's final separator is optional.
    EXPECT_EQ(read_page_settings(folder(dir) + u"/", false, nullptr).temperature_unit, 5u);

    // A unit of 9 ends as 1 rather than at the highest unit. The malformed line costs just its own
    // key, since the threshold after it is still read as 55.
    test::write_file(dir / "settings.ini", "conf.temperature.unit 9\r\n"
                                           "conf.temperature.threshold.warn many\r\n"
                                           "conf.temperature.threshold.crit 55\r\n");
    s = read_page_settings(folder(dir), false, nullptr);
    EXPECT_EQ(s.temperature_unit, 1u);
    EXPECT_EQ(s.temperature_warn, 42u); // malformed: the default stays
    EXPECT_EQ(s.temperature_crit, 55u);
}

TEST(page_settings_file, defaults_without_a_readable_file) {
    test::scratch_dir dir;
    const page_settings defaults;
    auto same = [&](const page_settings& s) {
        EXPECT_EQ(s.temperature_unit, defaults.temperature_unit);
        EXPECT_EQ(s.temperature_warn, defaults.temperature_warn);
        EXPECT_EQ(s.temperature_crit, defaults.temperature_crit);
        EXPECT_EQ(s.details_exp_mask, defaults.details_exp_mask);
    };
    same(read_page_settings(folder(dir), false, nullptr)); // no file
    same(read_page_settings(u"", false, nullptr));          // no folder
    std::filesystem::create_directory(dir / "settings.ini"); // a folder in its place
    same(read_page_settings(folder(dir), false, nullptr));
    test::scratch_dir big;
    // The valid unit comes first on purpose: reading just the start of this file would give 3, so
    // getting the default shows that an oversized file is refused whole.
    test::write_file(big / "settings.ini",
                     "conf.temperature.unit 3\r\n" + std::string(70000, '#'));
    same(read_page_settings(folder(big), false, nullptr));
}

TEST(page_settings_file, message_font_face_segoe_test) {
    EXPECT_TRUE(font_face_is_segoe(u"Segoe UI"));
    EXPECT_TRUE(font_face_is_segoe(u"SEGOE"));
    EXPECT_TRUE(font_face_is_segoe(u"segoeprint"));
    // The face must begin with the five letters "segoe" in either case. Four letters are too few,
    // and a leading space already breaks the match.
    EXPECT_FALSE(font_face_is_segoe(u"Sego"));
    EXPECT_FALSE(font_face_is_segoe(u" Segoe UI"));
    EXPECT_FALSE(font_face_is_segoe(u"Cantarell"));
    EXPECT_FALSE(font_face_is_segoe(u""));
}

// A click that moves on counts a change and leaves the file alone; one that wraps back to
// Celsius writes the file at once.
TEST(page_settings_file, temperature_click_saves_when_it_wraps) {
    test::scratch_dir dir;
    linux_host host;
    app a(host);
    build_settings(a);
    a.settings_path = u16((dir / "settings.ini").string());
    EXPECT_EQ(apply_temperature_click(a, false), 2u);
    EXPECT_EQ(a.config.changes, 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.ini"));
    EXPECT_EQ(apply_temperature_click(a, false), 1u);
    EXPECT_EQ(a.config.changes, 0u);
    ASSERT_TRUE(std::filesystem::exists(dir / "settings.ini"));
    EXPECT_EQ(read_page_settings(folder(dir), false, nullptr).temperature_unit, 1u);
    // Moving from 7 to 8 is no wrap, so the file keeps the 1 written by the click before.
    a.config.temperature_unit = 7;
    EXPECT_EQ(apply_temperature_click(a, false), 8u);
    EXPECT_EQ(read_page_settings(folder(dir), false, nullptr).temperature_unit, 1u);
}

} // namespace
