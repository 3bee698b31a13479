// The sixteen settings keys: registration order, written forms, defaults and limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/linux_host.h"
#include "platform/wstring_wtf.h"
#include "tests/test_support.h"

using namespace qv;
using ::testing::HasSubstr;

namespace {

// Checks the path from settings text to a.config and back to text. The fixture registers the keys
// with build_settings before a test loads or saves, then points the app at a settings.ini in a
// scratch folder. Tests plant text, call load_settings, look at the config fields, and compare
// what save_settings writes byte for byte or by line. The count in config.changes ties the two
// directions together: a successful save clears it and a failed one must not.
class settings_registry : public ::testing::Test {
protected:
    settings_registry() : a(host) {
        build_settings(a);
        a.settings_path = from_utf8((dir / "settings.ini").string());
    }
    // Builds one saved line with its value starting after 51 characters: "_revision" has 9, so 50
    // - 9 + 1 = 42 spaces follow. A key longer than 51 characters would wrap the unsigned count.
    std::string key_line(const std::string& key, const std::string& value) {
        return key + std::string(50 - key.size() + 1, ' ') + value + "\r\n";
    }

    // The constructor uses all three, and members are built in this order, so the folder and the
    // host must stay above the app.
    test::scratch_dir dir;
    linux_host host;
    app a;
};

TEST_F(settings_registry, empty_file_loads_defaults_and_saves_every_key_in_order) {
    test::write_file(dir / "settings.ini", "");
    ASSERT_TRUE(load_settings(a));
    // A count other than zero makes the reset done by the save visible.
    a.config.changes = 3;
    ASSERT_TRUE(a.save_settings());
    EXPECT_EQ(a.config.changes, 0u);
    std::string expected = "\xEF\xBB\xBF\r\n" + key_line("_revision", "1") +
                           key_line("ui.window.where", "0 0 0 0") +
                           key_line("ui.window.state", "0") + key_line("ui.window.lr_split", "0") +
                           key_line("ui.details.exp_mask", "0000000000000000") +
                           key_line("ui.messages.shown", "00000000") +
                           key_line("stats.launches", "0") + key_line("stats.uptime", "0") +
                           key_line("conf.scan.monitor_devices", "1") +
                           key_line("conf.scan.auto_rescan", "1") +
                           key_line("conf.temperature.unit", "1") +
                           key_line("conf.temperature.threshold.warn", "42") +
                           key_line("conf.temperature.threshold.crit", "50") +
                           key_line("conf.hardware_timeout", "30") +
                           key_line("conf.enforce_smart_crc", "0") +
                           key_line("conf.misc.add_file_association", "1");
    EXPECT_EQ(test::read_file(dir / "settings.ini"), expected);
}

TEST_F(settings_registry, limits_after_loading) {
    struct row {
        const char* text;
        std::uint32_t unit, timeout;
    };
    // A unit outside 1 to 8 falls back to 1, while a timeout above 300 is cut to 300 and 0 is
    // kept. A timeout of -1 also ends at 300, not at 0.
    const row rows[] = {
        {"conf.temperature.unit 9\nconf.hardware_timeout 301\n", 1, 300},
        {"conf.temperature.unit 0\nconf.hardware_timeout 0\n", 1, 0},
        {"conf.temperature.unit 8\nconf.hardware_timeout 300\n", 8, 300},
        {"conf.temperature.unit 0x3\nconf.hardware_timeout -1\n", 3, 300},
    };
    for (const row& r : rows) {
        test::write_file(dir / "settings.ini", r.text);
        ASSERT_TRUE(load_settings(a)) << r.text;
        EXPECT_EQ(a.config.temperature_unit, r.unit) << r.text;
        EXPECT_EQ(a.config.hardware_timeout, r.timeout) << r.text;
    }
}

TEST_F(settings_registry, hex_keys_and_hand_written_prefix_survive_a_save) {
    // The mask is saved as sixteen hexadecimal digits whatever its length here. The threshold
    // keeps its 0x form but is rewritten as 0x0000002a, and the unknown key is dropped by the
    // save.
    test::write_file(dir / "settings.ini",
                     "ui.details.exp_mask 5\nconf.temperature.threshold.warn 0x2A\n"
                     "ui.window.where -8 -8 1936 1056\n# comment\nunknown.key 7\n");
    ASSERT_TRUE(load_settings(a));
    EXPECT_EQ(a.config.details_exp_mask, 5u);
    EXPECT_EQ(a.config.temperature_warn, 42u);
    ASSERT_TRUE(a.save_settings());
    std::string text = test::read_file(dir / "settings.ini");
    EXPECT_THAT(text, HasSubstr(key_line("ui.details.exp_mask", "0000000000000005")));
    EXPECT_THAT(text, HasSubstr(key_line("conf.temperature.threshold.warn", "0x0000002a")));
    EXPECT_THAT(text, HasSubstr(key_line("ui.window.where", "-8 -8 1936 1056")));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("unknown.key")));
}

TEST_F(settings_registry, missing_oversized_and_pathless_files) {
    EXPECT_TRUE(load_settings(a)); // no file: defaults stay
    EXPECT_EQ(a.config.temperature_crit, 50u);

    // The 60 stands before the filler, so a partial load would show up as 60 instead of the
    // default 50.
    test::write_file(dir / "settings.ini",
                     "conf.temperature.threshold.crit 60\n" + std::string(65537, '#'));
    EXPECT_FALSE(load_settings(a));
    EXPECT_EQ(a.config.temperature_crit, 50u);

    // An empty path is a failure for both directions, unlike a path whose file does not exist yet,
    // which loads as defaults.
    a.settings_path.clear();
    EXPECT_FALSE(load_settings(a));
    EXPECT_FALSE(a.save_settings());
}

TEST_F(settings_registry, log_request_is_marked_once_and_saved) {
    // The first call sets the mark and writes the file itself, with no save_settings call here.
    // The second finds the mark and returns false.
    EXPECT_TRUE(a.mark_log_request_shown());
    EXPECT_THAT(test::read_file(dir / "settings.ini"),
                HasSubstr(key_line("ui.messages.shown", "00000001")));
    EXPECT_FALSE(a.mark_log_request_shown());
}

TEST_F(settings_registry, failed_save_keeps_changes_pending) {
    // The parent folder does not exist, so the file cannot be written. The two changes must stay
    // counted, or a later save would not know of them.
    a.settings_path = from_utf8((dir / "missing" / "settings.ini").string());
    a.config.changes = 2;
    EXPECT_FALSE(a.save_settings());
    EXPECT_EQ(a.config.changes, 2u);
}

} // namespace
