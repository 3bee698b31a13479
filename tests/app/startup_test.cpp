// The whole start-up sequence against a stand-in host (pinned privileges, clock and folders)
// and a stand-in window, on real folders and files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "app/app.h"
#include "app/command_line.h"
#include "app/linux_host.h"
#include "app/startup.h"
#include "ini/ini_file.h"
#include "logging/logger.h"
#include "platform/os_text.h"
#include "platform/wstring_wtf.h"
#include "tests/test_support.h"

using namespace qv;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Scripted answers for everything start-up asks of the system. Public fields set the answers
// before a run, and boxes, elevated_args and elevated_starts record what the program did in
// return. The object outlives each run, so a test that calls run() more than once sees boxes add
// up until it clears them.
class test_host : public app_host {
public:
    // The default is an Administrator with full elevation, the state in which a run goes straight
    // through to the window. Tests about refusal or restarting replace it before calling run().
    privileges privs{true, elevation_full};
    std::u16string config_root;
    bool config_root_fails = false;
    std::vector<std::string> boxes;
    // Both clocks count in ticks of 100 ns, 10,000,000 to the second. They are separate fields so
    // that a test can move one without the other.
    std::uint64_t now = 130000000000000000ull; // the wall clock
    std::uint64_t steady = 5000000000ull;      // the clock that only runs forward
    bool elevated_start_ok = true;
    std::uint32_t elevated_start_code = 0;
    std::vector<std::u16string> elevated_args;
    int elevated_starts = 0;

    int message_box(std::u16string_view text, std::uint32_t flags) override {
        // Each box must arrive with the same flags, so a box of another kind fails the test even
        // when its text is right.
        EXPECT_EQ(flags, 0x41u);
        boxes.push_back(to_utf8(text));
        return 1;
    }
    privileges determine_privileges() override { return privs; }
    os_description describe_os() override {
        return {"Debian GNU/Linux 12 (bookworm)", "64 bit", "Linux 6.1.0 (#1 SMP) x86_64"};
    }
    // On failure the reason goes through the callback before false is returned, and out is left
    // untouched.
    bool user_config_root(std::u16string& out, api_error_cb* errors) override {
        if (config_root_fails) {
            errors->report("IsNonEmptySpecialFolderPath", 12345, "28");
            return false;
        }
        out = config_root;
        return true;
    }
    // Nothing is started: the call is counted, the arguments are kept for comparison, and the
    // scripted code and outcome are handed back. Setting elevated_start_ok to false together with
    // a code plays a start that failed for that reason.
    bool start_elevated(const std::u16string&, const std::vector<std::u16string>& args,
                        std::uint32_t& code) override {
        ++elevated_starts;
        elevated_args = args;
        code = elevated_start_code;
        return elevated_start_ok;
    }
    std::uint64_t utc_now() override { return now; }
    std::uint64_t steady_now() override { return steady; }
};

// Stands in for the main window: runs a callback while "open" and lets the clocks advance.
class test_window : public app_window {
public:
    // Keeps a reference to the host, so the host must outlive the window.
    test_window(test_host& host, std::uint64_t open_for) : host(host), open_for(open_for) {}
    std::function<void()> during;
    int runs = 0;
    void run() override {
        ++runs;
        // Start-up must have registered the window in the_app before running it, because code that
        // runs while the window is open reaches it from there.
        EXPECT_EQ(the_app->main_window, this);
        if (during)
            during();
        // The clocks move only after the callback, and by the same amount. Checks inside the
        // callback therefore see the time of launch, and a shift the callback makes to now alone
        // leaves the steady clock showing the true time open.
        host.now += open_for;
        host.steady += open_for;
    }

private:
    test_host& host;
    std::uint64_t open_for;
};

// The last field is the offset in minutes with the sign reversed: -120 is printed as UTC+2. The 42
// is milliseconds and is padded to three digits, giving 09:05:07.042 as in stamp below.
time_logger::clock_reading pinned_clock() { return {2026, 12, 18, 9, 5, 7, 42, -120}; }

class startup : public ::testing::Test {
protected:
    // The log's clock is set on the time_logger class rather than on one object, so it would
    // outlast the test. TearDown takes the pinned function out again for whatever runs next in the
    // same process.
    void SetUp() override { time_logger::set_clock(&pinned_clock); }
    void TearDown() override { time_logger::set_clock(nullptr); }

    // Puts the program name in front, as in a real argument list, and runs the whole sequence with
    // this fixture's window and host. the_app can still be read after it returns, which is how the
    // tests inspect the final state.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "quarvelle");
        return run_main(args, window, host);
    }
    // Reads the log directly under the scratch folder, so it suits only runs given -c with that
    // folder itself.
    std::string log_text() const { return test::read_file(dir / "quarvelle.log"); }

    test::scratch_dir dir;
    test_host host;
    // Declared after host because it is built from a reference to it. The time is deliberately
    // just short of a minute: whole seconds must be cut to 59, not rounded to 60.
    test_window window{host, 599000000}; // 59.9 seconds
};

const char* const stamp = "2026.12.18 09:05:07.042 (UTC+2) ";

TEST_F(startup, first_launch_writes_banner_header_and_settings) {
    ASSERT_EQ(run({"-c", dir.str()}), exit_ok);
    EXPECT_EQ(window.runs, 1);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(to_utf8(the_app->config_dir), dir.str() + "/");

    // The log is compared byte for byte, including the byte order mark of a new file, the CRLF
    // line ends and the spaces left at the end of a line when a value is empty or has no suffix,
    // as after "full" and "Snapshot:".
    std::string expected = std::string("\xEF\xBB\xBF  \r\nQuarvelle, version 0.1.0.0\r\n\r\n") +
                           stamp + "3 Debian GNU/Linux 12 (bookworm) / 64 bit / Linux 6.1.0 (#1 "
                                   "SMP) x86_64\r\n" +
                           stamp + "3 Administrator: yes\r\n" + stamp +
                           "3 Elevation:     full \r\n" + stamp + "3 Command line:  quarvelle -c " +
                           dir.str() + "\r\n" + stamp + "3 Config folder: " + dir.str() + "/\r\n" +
                           stamp + "3 Snapshot:      \r\n";
    EXPECT_EQ(log_text(), expected);

    std::string settings = test::read_file(dir / "settings.ini");
    EXPECT_THAT(settings, StartsWith("\xEF\xBB\xBF\r\n_revision"));
    // Values start in column 52: the name is padded with spaces to 51 characters. That is 14 + 37
    // for stats.launches, 12 + 39 for stats.uptime and 19 + 32 for ui.details.exp_mask.
    EXPECT_THAT(settings, HasSubstr("stats.launches" + std::string(37, ' ') + "1\r\n"));
    EXPECT_THAT(settings, HasSubstr("stats.uptime" + std::string(39, ' ') + "59\r\n"));
    EXPECT_THAT(settings, HasSubstr("ui.details.exp_mask" + std::string(32, ' ') +
                                    "0000000000000000\r\n"));
    // No pending changes means that the save at exit succeeded and took in the uptime as well.
    EXPECT_EQ(the_app->config.changes, 0u);
}

TEST_F(startup, second_launch_counts_and_adds_uptime) {
    ASSERT_EQ(run({"-c", dir.str()}), exit_ok);
    ASSERT_EQ(run({"-c", dir.str()}), exit_ok);
    EXPECT_EQ(the_app->config.launches, 2u);
    // Each run adds its own whole seconds, 59 + 59 = 118. Carrying the fractions over would give
    // 119, from 119.8.
    EXPECT_EQ(the_app->config.uptime, 118u);
}

// In ticks, an hour is 36,000,000,000 and a day 864,000,000,000. Taken from the wall clock, the
// first run would last about minus 59 minutes and the second over a day; the steady clock gives 59
// seconds for both.
TEST_F(startup, uptime_ignores_the_wall_clock_being_set_back_or_forward) {
    // The system's clock is set back an hour while the window is open, then forward a day.
    window.during = [this] { host.now -= 36000000000ull; };
    ASSERT_EQ(run({"-c", dir.str()}), exit_ok);
    EXPECT_EQ(the_app->config.uptime, 59u);
    window.during = [this] { host.now += 864000000000ull; };
    ASSERT_EQ(run({"-c", dir.str()}), exit_ok);
    EXPECT_EQ(the_app->config.uptime, 118u);
}

TEST_F(startup, settings_limits_apply_after_loading) {
    // The file is written by hand with single spaces, LF line ends and no byte order mark, so it
    // also shows that loading does not depend on the layout that saving produces. Two values lie
    // beyond their limits: 9 is brought down to 1 and 301 to 300.
    test::write_file(dir / "settings.ini", "conf.temperature.unit 9\nconf.hardware_timeout 301\n"
                                           "stats.launches 41\nconf.scan.auto_rescan 0\n");
    window.during = [] {
        EXPECT_EQ(the_app->config.temperature_unit, 1u);
        EXPECT_EQ(the_app->config.hardware_timeout, 300u);
        EXPECT_EQ(the_app->config.launches, 42u);
        EXPECT_FALSE(the_app->config.auto_rescan);
        // A count of exactly 1 also shows that neither loading the values nor bringing two of them
        // within limits counts as a change.
        EXPECT_EQ(the_app->config.changes, 1u); // the launch count waits for the periodic save
    };
    ASSERT_EQ(run({"-c", dir.str()}), exit_ok);
}

TEST_F(startup, missing_config_argument_is_rejected_before_anything_is_made) {
    std::string folder = (dir / "never").string();
    EXPECT_EQ(run({"-k", "-c"}), exit_bad_command_line);
    EXPECT_EQ(host.boxes,
              std::vector<std::string>{"Error: an argument for the -c parameter is missing\n"});
    EXPECT_EQ(window.runs, 0);
    // The second run has a usable default folder. Falling back to it when the argument of -c is
    // missing would create it, and the check below would find it.
    host.config_root = from_utf8(folder);
    EXPECT_EQ(run({"-c"}), exit_bad_command_line);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// With -k the new banner follows the old text directly, with no byte order mark in the middle of
// the file. The mark is written only when the log starts afresh, as the second run does after
// deleting the old one.
TEST_F(startup, keep_log_appends_and_default_deletes) {
    test::write_file(dir / "quarvelle.log", "old lines\r\n");
    ASSERT_EQ(run({"-k", "-c", dir.str()}), exit_ok);
    EXPECT_THAT(log_text(), StartsWith("old lines\r\n  \r\nQuarvelle, version"));
    ASSERT_EQ(run({"-c", dir.str()}), exit_ok);
    EXPECT_THAT(log_text(), StartsWith("\xEF\xBB\xBF  \r\nQuarvelle, version"));
    EXPECT_THAT(log_text(), Not(HasSubstr("old lines")));
}

TEST_F(startup, non_administrator_is_refused_unless_a_snapshot_is_named) {
    // Not an Administrator and not a limited one either, so there is nothing to elevate to and the
    // run ends with a message instead of a restart.
    host.privs = {false, elevation_default};
    EXPECT_EQ(run({"-c", dir.str()}), exit_no_config_or_admin);
    EXPECT_EQ(host.boxes, std::vector<std::string>{"This app requires Administrator privileges."});
    EXPECT_EQ(window.runs, 0);
    // The refusal comes after the log is opened but before settings are saved: the log explains
    // the exit, and no settings.ini appears.
    EXPECT_THAT(log_text(), HasSubstr("3 Administrator: NO\r\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.ini"));

    host.boxes.clear();
    EXPECT_EQ(run({"-c", dir.str(), "/data/a.quarvelle"}), exit_ok);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(to_utf8(the_app->snapshot_path), "/data/a.quarvelle");
    EXPECT_THAT(log_text(), HasSubstr("3 Snapshot:      /data/a.quarvelle\r\n"));
}

TEST_F(startup, arguments_that_are_not_utf8_are_kept_whole_and_logged_escaped) {
    // A snapshot given on the command line needs no Administrator: the name must arrive.
    host.privs = {false, elevation_default};
    // The bytes FE, E9 and FF do not form valid UTF-8 here, yet they are legal in Linux file
    // names. Converting them with replacement characters would name a different file, so the paths
    // must come back byte for byte.
    const std::string config = (dir / "cfg\xFE").string();
    const std::string snapshot = (dir / "caf\xE9 \xFF.quarvelle").string();
    test::write_file(snapshot, "snapshot bytes");
    ASSERT_EQ(run({"-c", config, snapshot}), exit_ok);
    EXPECT_TRUE(host.boxes.empty());

    EXPECT_EQ(to_os_bytes(the_app->snapshot_path), snapshot);
    std::string bytes;
    EXPECT_TRUE(read_entire_file(the_app->snapshot_path, bytes, 100, nullptr));
    EXPECT_EQ(bytes, "snapshot bytes");
    EXPECT_EQ(to_os_bytes(the_app->config_dir), config + "/");
    EXPECT_TRUE(std::filesystem::exists(config + "/quarvelle.log"));

    const std::string log = test::read_file(config + "/quarvelle.log");
    // In the log each stray byte becomes a backslash, an x and two hex digits, which keeps the log
    // valid UTF-8. On the command line only the snapshot is put in quotes, because its name
    // contains a space.
    const std::string shown_config = dir.str() + "/cfg\\xFE";
    const std::string shown_snapshot = dir.str() + "/caf\\xE9 \\xFF.quarvelle";
    EXPECT_THAT(log, HasSubstr("3 Command line:  quarvelle -c " + shown_config + " \"" +
                               shown_snapshot + "\"\r\n"));
    EXPECT_THAT(log, HasSubstr("3 Config folder: " + shown_config + "/\r\n"));
    EXPECT_THAT(log, HasSubstr("3 Snapshot:      " + shown_snapshot + "\r\n"));
    EXPECT_TRUE(is_well_formed_utf8(log));
}

TEST_F(startup, limited_administrator_hands_over_to_an_elevated_copy) {
    host.privs = {true, elevation_limited};
    EXPECT_EQ(run({"-c", dir.str()}), exit_no_config_or_admin);
    EXPECT_EQ(host.elevated_starts, 1);
    // The original arguments follow two added ones. --elevating tells the copy that it is already
    // the result of a restart, and -k makes it append to the log; without -k it would delete the
    // lines this process has just written.
    std::vector<std::u16string> expected = {u"--elevating", u"-k", u"-c", from_utf8(dir.str())};
    EXPECT_EQ(host.elevated_args, expected);
    // After handing over, this process must keep its hands off the files the copy will use: it has
    // no settings path, so saving is refused, and its log is already closed. Its exit code is the
    // one for a refused start although the hand-over worked.
    EXPECT_TRUE(the_app->settings_path.empty());
    EXPECT_FALSE(the_app->save_settings());
    EXPECT_EQ(the_app->file_log, nullptr);
    EXPECT_THAT(log_text(), HasSubstr("3 Restarting as Administrator...\r\n"));
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(window.runs, 0);
}

TEST_F(startup, elevated_restart_failures) {
    host.privs = {true, elevation_limited};
    host.elevated_start_ok = false;
    host.elevated_start_code = 1223; // declined: silent
    EXPECT_EQ(run({"-c", dir.str()}), exit_no_config_or_admin);
    EXPECT_TRUE(host.boxes.empty());

    host.elevated_start_code = 5; // 2, the elevation helper missing, adds how to install it
    EXPECT_EQ(run({"-c", dir.str()}), exit_no_config_or_admin);
    EXPECT_EQ(host.boxes,
              std::vector<std::string>{"Failed to restart with Administrator privileges."});
    EXPECT_THAT(log_text(), HasSubstr("0 Function ShellExecuteEx[runas]() failed with 5, "));

    host.boxes.clear();
    // Starting a copy would now succeed and end without a box, as in the test above. The box
    // therefore shows that a run already marked --elevating gives up rather than starting copy
    // after copy.
    host.elevated_start_ok = true;
    EXPECT_EQ(run({"--elevating", "-c", dir.str()}), exit_no_config_or_admin);
    EXPECT_EQ(host.boxes,
              std::vector<std::string>{"Can't seem to obtain Administrator privileges."});
    EXPECT_THAT(log_text(), HasSubstr("3 Elevation:     limited / elevating\r\n"));
}

TEST_F(startup, default_folder_follows_redirects_and_is_created) {
    // Without -c the folder is "quarvelle" under the config root. A redirect.ini in it holds the
    // path of the folder to use instead; the line end after the path is not part of it. Neither
    // level of the target exists yet, so the run has to create both.
    host.config_root = from_utf8((dir / "home" / ".config").string());
    auto moved = dir / "elsewhere" / "cfg";
    std::filesystem::create_directories(dir / "home" / ".config" / "quarvelle");
    test::write_file(dir / "home" / ".config" / "quarvelle" / "redirect.ini",
                     moved.string() + "\r\n");
    ASSERT_EQ(run({}), exit_ok);
    EXPECT_EQ(to_utf8(the_app->config_dir), moved.string() + "/");
    EXPECT_TRUE(std::filesystem::is_directory(moved));
    EXPECT_TRUE(std::filesystem::exists(moved / "quarvelle.log"));
    EXPECT_TRUE(std::filesystem::exists(moved / "settings.ini"));
}

TEST_F(startup, config_folder_names_follow_the_linux_rules) {
    // Names a Windows folder may not have, given with -c, as the default root, and as the
    // target of a redirect.
    const std::string odd = "a:b*c?d\"e<f>g|h";
    ASSERT_EQ(run({"-c", (dir / odd).string()}), exit_ok);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(to_utf8(the_app->config_dir), (dir / odd).string() + "/");
    EXPECT_TRUE(std::filesystem::exists(dir / odd / "settings.ini"));

    host.config_root = from_utf8((dir / ("home:" + odd)).string());
    ASSERT_EQ(run({}), exit_ok);
    EXPECT_EQ(to_utf8(the_app->config_dir), (dir / ("home:" + odd) / "quarvelle").string() + "/");

    const auto moved = dir / "to|there" / "cfg?";
    // The folder that receives this file was made by the run just before, so the order of the runs
    // matters. This redirect has no line end, which must work as well.
    test::write_file(dir / ("home:" + odd) / "quarvelle" / "redirect.ini", moved.string());
    ASSERT_EQ(run({}), exit_ok);
    EXPECT_EQ(to_utf8(the_app->config_dir), moved.string() + "/");
    EXPECT_TRUE(std::filesystem::exists(moved / "quarvelle.log"));
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(startup, unusable_config_folder_stops_before_the_log) {
    // A redirect cycle, a folder that cannot be made, and no home at all.
    auto root = dir / "root";
    std::filesystem::create_directories(root / "quarvelle");
    std::filesystem::create_directories(dir / "b");
    // The two redirects point at each other, so following them without a stop would never end.
    test::write_file(root / "quarvelle" / "redirect.ini", (dir / "b").string());
    test::write_file(dir / "b" / "redirect.ini", (root / "quarvelle").string());
    host.config_root = from_utf8(root.string());
    EXPECT_EQ(run({}), exit_no_config_or_admin);

    test::write_file(dir / "file", "x");
    // A regular file stands where the parent folder should be, so no folder can be made below it.
    // The -c argument also keeps the redirect cycle out of this run.
    EXPECT_EQ(run({"-c", (dir / "file" / "sub").string()}), exit_no_config_or_admin);

    host.config_root_fails = true;
    EXPECT_EQ(run({}), exit_no_config_or_admin);

    EXPECT_EQ(host.boxes, std::vector<std::string>(3, "Error locating configuration folder"));
    EXPECT_EQ(window.runs, 0);
    EXPECT_FALSE(std::filesystem::exists(root / "quarvelle" / "quarvelle.log"));
}

TEST_F(startup, vanished_folder_keeps_running_and_keeps_changes_pending) {
    // Deletes the parent of the config folder too, after the log is open and the settings are
    // loaded. The save at exit then fails, which must neither end the run with an error nor clear
    // the count of unsaved changes.
    window.during = [this] { std::filesystem::remove_all(dir.path()); };
    ASSERT_EQ(run({"-c", (dir / "cfg").string()}), exit_ok);
    EXPECT_GT(the_app->config.changes, 0u);
}

TEST(command_line_parse, table) {
    struct row {
        std::vector<std::u16string> args;
        std::u16string config, snapshot, machine;
        bool keep, elevating;
    };
    // The snapshot is taken only from the last argument: "a b" gives b, and "a -k" gives none. A
    // last argument used up by -c or starting with a dash is not a snapshot. Unknown options are
    // ignored, and options are case-sensitive, so -K does not keep the log.
    const row rows[] = {
        {{}, u"", u"", u"", false, false},
        {{u"-x"}, u"", u"", u"", false, false},
        {{u"/d/a.quarvelle"}, u"", u"/d/a.quarvelle", u"", false, false},
        {{u"a", u"b"}, u"", u"b", u"", false, false},
        {{u"a", u"-k"}, u"", u"", u"", true, false},
        {{u"-c", u"D:\\cfg", u"--elevating"}, u"D:\\cfg", u"", u"", false, true},
        {{u"-c", u"snap.quarvelle"}, u"snap.quarvelle", u"", u"", false, false},
        {{u"-K", u"--machine=/m.json", u"s"}, u"", u"s", u"/m.json", false, false},
    };
    for (const row& r : rows) {
        // A new object for each row, so that no value from an earlier row can make a later one
        // pass.
        command_line cl;
        ASSERT_EQ(parse_command_line(r.args, cl), command_line_result::ok);
        EXPECT_EQ(cl.config_arg, r.config);
        EXPECT_EQ(cl.snapshot_path, r.snapshot);
        EXPECT_EQ(cl.machine_path, r.machine);
        EXPECT_EQ(cl.keep_log, r.keep);
        EXPECT_EQ(cl.elevating, r.elevating);
    }
    command_line cl;
    EXPECT_EQ(parse_command_line({u"-k", u"-c"}, cl), command_line_result::missing_config_argument);
}

TEST_F(startup, config_folder_with_or_without_separator_is_the_same) {
    ASSERT_EQ(run({"-c", dir.str()}), exit_ok);
    std::u16string without = the_app->config_dir;
    ASSERT_EQ(run({"-c", dir.str() + "/"}), exit_ok);
    // Both forms must yield the same stored path, ending in one slash, since file names are
    // appended to it.
    EXPECT_EQ(the_app->config_dir, without);
}

// The elevated copy runs as root on the user's folder: whatever is planted under the names it
// writes (the log, the settings file and the fixed name its temporary file once had), nothing
// outside the folder changes and nothing blocks. Without -k the planted log goes and a log
// of its own takes its place.
TEST_F(startup, links_and_fifos_planted_in_the_folder_change_nothing_outside) {
    namespace fs = std::filesystem;
    // Stands for a file of root's beyond the config folder. Its text and its mode are both checked
    // after the runs, because writing through a link and changing permissions through it are
    // separate ways to harm it.
    const fs::path outside = dir / "outside";
    const std::string outside_text = "root's own, mode 0600\n";
    enum trap { symlink, hard_link, fifo };
    for (trap t : {symlink, hard_link, fifo}) {
        SCOPED_TRACE(t);
        test::write_file(outside, outside_text);
        ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
        // One folder for each kind of trap, cfg0 to cfg2, so nothing left from one round affects
        // the next.
        const fs::path cfg = dir / ("cfg" + std::to_string(t));
        fs::create_directory(cfg);
        for (const char* name : {"quarvelle.log", "settings.ini.new", "settings.ini"}) {
            const fs::path at = cfg / name;
            if (t == symlink)
                fs::create_symlink(outside, at);
            else if (t == hard_link)
                fs::create_hard_link(outside, at);
            else if (std::string_view(name) != "settings.ini") { // reading one is not writing
                ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
            }
        }
        // With -k the planted log is not deleted first, which is the harder case: the run must
        // cope with a link or a FIFO under the log's name. Opening a FIFO for writing normally
        // waits for a reader, and here there is none.
        ASSERT_EQ(run({"--elevating", "-k", "-c", cfg.string()}), exit_ok);
        EXPECT_EQ(test::read_file(outside), outside_text);
        EXPECT_EQ(fs::status(outside).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
        // symlink_status looks at the entry itself; status would follow a link and report the file
        // behind it. With the unchanged text of the outside file, this shows that settings.ini was
        // replaced by a new file instead of being written in place.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cfg / "settings.ini")));

        ASSERT_EQ(run({"-c", cfg.string()}), exit_ok);
        EXPECT_EQ(test::read_file(outside), outside_text);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cfg / "quarvelle.log")));
        EXPECT_THAT(test::read_file(cfg / "quarvelle.log"), StartsWith("\xEF\xBB\xBF  \r\n"));
        // Leftover hard links may still share this file's data. Removing the name makes the next
        // round start with a new file that has no other links.
        fs::remove(outside);
    }
}

// Run as root in a folder that belongs to the user, the files the program makes there belong
// to the user too, so that the user's own later runs can write them.
TEST_F(startup, elevated_copy_gives_the_files_it_makes_to_the_folders_owner) {
    if (!test::running_as_root())
        GTEST_SKIP() << "needs root to act on another user's folder";
    constexpr uid_t user = 65534;
    // Only the folder changes owner, before the run. A process running as root creates files owned
    // by root, so matching ids below mean that the program passed them on itself.
    ASSERT_EQ(::chown(dir.path().c_str(), user, user), 0);
    ASSERT_EQ(run({"--elevating", "-k", "-c", dir.str()}), exit_ok);
    for (const char* name : {"quarvelle.log", "settings.ini"}) {
        struct stat st;
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, user) << name;
        EXPECT_EQ(st.st_gid, user) << name;
    }
}

// Only a missing settings file is made from the defaults. One that is there but cannot be read
// stays exactly as it is; the run goes on with the defaults and says why it does not save.
TEST_F(startup, a_settings_file_that_cannot_be_read_is_never_saved_over) {
    namespace fs = std::filesystem;
    // 64 KiB and one more byte.
    const std::string big(65537, '#');
    struct row {
        const char* what;
        // Plants the unusable settings.ini at the given path. needs_permissions marks a row that
        // relies on file modes, which do not stop root from reading.
        std::function<void(const fs::path&)> make;
        bool needs_permissions;
    };
    const row rows[] = {
        {"over the size limit", [&](const fs::path& p) { test::write_file(p, big); }, false},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, false},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink("gone.ini", p); }, false},
        {"not readable by this user",
         [](const fs::path& p) {
             // Had this been read, the launch count would become 8, not 1. Mode 0200 still lets
             // the owner write, so the file survives because the program declines to save, not
             // because the system refuses.
             test::write_file(p, "stats.launches 7\n");
             ::chmod(p.c_str(), 0200);
         },
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.needs_permissions && test::running_as_root())
            continue; // root reads every file
        const fs::path cfg = dir / r.what;
        fs::create_directory(cfg);
        const fs::path settings = cfg / "settings.ini";
        r.make(settings);
        // Taken without following links: the link to nothing would otherwise look like a missing
        // file, the one case in which defaults may be written.
        const auto type_before = fs::symlink_status(settings).type();
        // Contents are compared only for a regular file the test itself can read. For the other
        // rows this stays empty, and the type check alone has to show that nothing was replaced.
        const std::string bytes_before =
            fs::is_regular_file(fs::symlink_status(settings)) && !r.needs_permissions
                ? test::read_file(settings)
                : "";

        ASSERT_EQ(run({"-c", cfg.string()}), exit_ok);
        EXPECT_EQ(the_app->config.launches, 1u); // the defaults, counted once
        EXPECT_FALSE(the_app->save_settings());
        EXPECT_GT(the_app->config.changes, 0u);
        EXPECT_EQ(fs::symlink_status(settings).type(), type_before);
        if (!bytes_before.empty()) {
            EXPECT_EQ(test::read_file(settings), bytes_before);
        }
        EXPECT_THAT(test::read_file(cfg / "quarvelle.log"),
                    HasSubstr("0 Settings file [" + settings.string() +
                              "] could not be read; it is left as it is and the settings of "
                              "this run are not saved\r\n"));
        // The exact list also rules out a temporary file left by an attempted save.
        EXPECT_EQ(test::entries(cfg), (std::vector<std::string>{"quarvelle.log", "settings.ini"}));
    }
}

TEST(linux_host_facts, os_release_and_bits) {
    // PRETTY_NAME is preferred even though NAME comes first in the text. NAME is the next choice,
    // with or without quotes, and "Linux" stands in when neither is present.
    EXPECT_EQ(os_release_name("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                              "(bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(os_release_name("NAME=Fedora\n"), "Fedora");
    EXPECT_EQ(os_release_name(""), "Linux");
    EXPECT_EQ(system_bits("x86_64"), "64 bit");
    // A 64-bit program can only run on a 64-bit system, so the pointer size of the build overrides
    // a machine name that says 32 bit.
    EXPECT_EQ(system_bits("i686"), sizeof(void*) == 8 ? "64 bit" : "32 bit");
}

} // namespace
