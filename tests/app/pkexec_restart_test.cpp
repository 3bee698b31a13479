// The restart with Administrator rights through a stand-in pkexec on PATH that records the
// arguments and the environment it was given: what reaches the elevated copy under the
// program's own polkit action and under the generic one, a declined prompt, a refusal, a
// missing pkexec, and the user's file association refreshed by the instance that hands over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "app/app.h"
#include "app/app_window.h"
#include "app/linux_host.h"
#include "app/shell_integration.h"
#include "app/startup.h"
#include "platform/file_system.h"
#include "platform/os_text.h"
#include "platform/wstring_wtf.h"
#include "tests/test_support.h"

using namespace qv;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// The real host but for the privileges (an administrator without elevation) and the message
// boxes, which are recorded.
class admin_host : public linux_host {
public:
    std::vector<std::string> boxes;
    int message_box(std::u16string_view text, std::uint32_t) override {
        boxes.push_back(to_utf8(text));
        return 1;
    }
    privileges determine_privileges() override { return {true, elevation_limited}; }
};

class never_opened : public app_window {
public:
    int runs = 0;
    void run() override { ++runs; }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

std::string own_program() {
    std::u16string p;
    EXPECT_TRUE(program_path(p, nullptr));
    return to_os_bytes(p);
}

std::string policy_for(const std::string& program, bool allow_gui) {
    return "<?xml version=\"1.0\"?>\n<policyconfig>\n  <action id=\"org.quarvelle.scan\">\n"
           "    <annotate key=\"org.freedesktop.policykit.exec.path\">" +
           program + "</annotate>\n" +
           (allow_gui ? "    <annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true"
                        "</annotate>\n"
                      : "") +
           "  </action>\n</policyconfig>\n";
}

class pkexec_restart : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(actions);
        fs::create_directories(config);
        setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
        setenv("DISPLAY", ":77", 1);
        setenv("XAUTHORITY", "/home/u/.Xauthority", 1);
        setenv("WAYLAND_DISPLAY", "wayland-9", 1);
        setenv("XDG_RUNTIME_DIR", "/run/user/1077", 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "xdg-config").c_str(), 1);
        unsetenv("PKEXEC_UID");
        host.polkit_actions = actions.string();
    }
    // The stand-in records one argument a line and its environment, then runs `then`.
    void install_pkexec(const std::string& then) {
        test::write_file(bin / "pkexec",
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                             (dir / "args").string() + "'\nenv > '" + (dir / "env").string() +
                             "'\n" + then + "\n");
        fs::permissions(bin / "pkexec", fs::perms::owner_all);
    }
    int run() { return run_main({"quarvelle", "-c", config.string()}, window, host); }
    std::vector<std::string> args() const { return lines(test::read_file(dir / "args")); }
    std::vector<std::string> environment() const {
        return lines(test::read_file(dir / "env"));
    }
    std::string log_text() const { return test::read_file(config / "quarvelle.log"); }

    test::env_guard saved[9] = {
        test::env_guard("PATH"),          test::env_guard("DISPLAY"),
        test::env_guard("XAUTHORITY"),    test::env_guard("WAYLAND_DISPLAY"),
        test::env_guard("XDG_RUNTIME_DIR"), test::env_guard("XDG_DATA_HOME"),
        test::env_guard("XDG_CONFIG_HOME"), test::env_guard("PKEXEC_UID"),
        test::env_guard("HOME")};
    test::scratch_dir dir;
    fs::path bin = dir / "bin";
    fs::path actions = dir / "actions";
    fs::path config = dir / "My Config";
    admin_host host;
    never_opened window;
};

TEST_F(pkexec_restart, display_and_folder_reach_the_elevated_copy) {
    install_pkexec("exit 0");
    const std::string program = own_program();
    const std::vector<std::string> copy_args = {program, "--elevating", "-k", "-c",
                                                config.string()}; // as typed

    struct row {
        const char* name;
        std::string policy; // "" none
        bool direct;        // pkexec starts the program under its own action
    };
    for (const row& r : {row{"no policy", "", false},
                         row{"another program's", policy_for("/usr/bin/other", true), false},
                         row{"no windows allowed", policy_for(program, false), false},
                         row{"the program's own", policy_for(program, true), true}}) {
        fs::remove(actions / polkit_policy_name);
        if (!r.policy.empty())
            test::write_file(actions / polkit_policy_name, r.policy);

        EXPECT_EQ(run(), exit_no_config_or_admin) << r.name;
        EXPECT_EQ(window.runs, 0) << r.name;
        EXPECT_THAT(host.boxes, IsEmpty()) << r.name;
        std::vector<std::string> expected = copy_args;
        if (!r.direct)
            expected.insert(expected.begin(),
                            {"env", "DISPLAY=:77", "XAUTHORITY=/home/u/.Xauthority",
                             "WAYLAND_DISPLAY=wayland-9", "XDG_RUNTIME_DIR=/run/user/1077"});
        EXPECT_EQ(args(), expected) << r.name;
        // pkexec keeps these two itself for an action that allows windows.
        EXPECT_THAT(environment(), Contains("DISPLAY=:77")) << r.name;
        EXPECT_THAT(environment(), Contains("XAUTHORITY=/home/u/.Xauthority")) << r.name;
        EXPECT_THAT(log_text(), HasSubstr("3 Restarting as Administrator...\r\n")) << r.name;
    }
}

TEST_F(pkexec_restart, the_user_who_hands_over_keeps_the_file_association) {
    install_pkexec("exit 0");
    EXPECT_EQ(run(), exit_no_config_or_admin);
    const std::string entry = test::read_file(dir / "data/applications/quarvelle.desktop");
    EXPECT_EQ(desktop_entry_value(entry, "Exec"), exec_value(own_program()));
    EXPECT_EQ(default_application(test::read_file(dir / "xdg-config/mimeapps.list"),
                                  snapshot_mime_type),
              "quarvelle.desktop");
    // The instance that handed over writes nothing more to the log.
    EXPECT_THAT(log_text(), Not(HasSubstr("file association")));

    // Switched off in the user's settings: nothing is registered.
    fs::remove_all(dir / "data");
    test::write_file(config / "settings.ini", "conf.misc.add_file_association 0\r\n");
    EXPECT_EQ(run(), exit_no_config_or_admin);
    EXPECT_FALSE(fs::exists(dir / "data/applications/quarvelle.desktop"));
}

TEST_F(pkexec_restart, pkexec_that_becomes_the_program_counts_as_started) {
    // It is still running when the restart returns: the start is seen in the process's name.
    install_pkexec("exec sleep 2");
    EXPECT_EQ(run(), exit_no_config_or_admin);
    EXPECT_THAT(host.boxes, IsEmpty());
    EXPECT_THAT(log_text(), Not(HasSubstr("ShellExecuteEx")));
}

TEST_F(pkexec_restart, declined_refused_and_missing) {
    install_pkexec("exit 126"); // the person dismissed the prompt
    EXPECT_EQ(run(), exit_no_config_or_admin);
    EXPECT_THAT(host.boxes, IsEmpty());
    EXPECT_THAT(log_text(), Not(HasSubstr("ShellExecuteEx")));
    EXPECT_FALSE(fs::exists(dir / "data/applications/quarvelle.desktop"));

    install_pkexec("exit 127"); // not authorised, or no authentication agent
    EXPECT_EQ(run(), exit_no_config_or_admin);
    EXPECT_THAT(host.boxes, ElementsAre("Failed to restart with Administrator privileges."));
    EXPECT_THAT(log_text(), HasSubstr("0 Function ShellExecuteEx[runas]() failed with 5, "));

    host.boxes.clear();
    fs::remove(bin / "pkexec");
    setenv("PATH", bin.c_str(), 1);
    EXPECT_EQ(run(), exit_no_config_or_admin);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_THAT(host.boxes[0], HasSubstr("Failed to restart with Administrator privileges.\n\n"
                                         "pkexec, which asks for the administrator password, "
                                         "is not installed."));
    EXPECT_THAT(log_text(), HasSubstr("0 Function ShellExecuteEx[runas]() failed with 2, "));
}

TEST_F(pkexec_restart, root_under_pkexec_names_no_desktop_folders) {
    EXPECT_EQ(host.session().data_home, (dir / "data").string());
    EXPECT_EQ(host.session().config_home, (dir / "xdg-config").string());
    // The elevated copy: root's folders are not the user's, so nothing is registered there.
    setenv("PKEXEC_UID", "1000", 1);
    const desktop_session elevated = host.session();
    EXPECT_EQ(elevated.data_home.empty(), getuid() == 0);
    EXPECT_EQ(elevated.config_home.empty(), getuid() == 0);
    EXPECT_TRUE(elevated.has_display); // the log viewer still opens on the user's display
}

TEST(pkexec_texts, policy_and_exit_status) {
    EXPECT_TRUE(policy_names_program(policy_for("/usr/bin/quarvelle", true), "/usr/bin/quarvelle"));
    EXPECT_FALSE(policy_names_program(policy_for("/usr/bin/quarvelle", true), "/usr/bin/q"));
    EXPECT_FALSE(policy_names_program(policy_for("/usr/bin/quarvelle", false), "/usr/bin/quarvelle"));
    EXPECT_TRUE(policy_names_program(policy_for("/opt/a&amp;b/quarvelle", true), "/opt/a&b/quarvelle"));
    // The GUI permission of one action does not lend itself to another action's path.
    EXPECT_FALSE(policy_names_program(policy_for("/usr/bin/quarvelle", false) +
                                          policy_for("/usr/bin/other", true),
                                      "/usr/bin/quarvelle"));

    const fs::path installed = fs::path(QV_TEST_DATA) / "../../data/desktop/org.quarvelle.scan.policy.in";
    EXPECT_TRUE(policy_names_program(test::read_file(installed), "@QV_INSTALLED_PROGRAM@"));

    std::uint32_t code = 0;
    EXPECT_FALSE(pkexec_started_program(126, code));
    EXPECT_EQ(code, 1223u);
    EXPECT_FALSE(pkexec_started_program(127, code));
    EXPECT_EQ(code, 5u);
    EXPECT_TRUE(pkexec_started_program(0, code));
    EXPECT_TRUE(pkexec_started_program(2, code)); // the program's own exit status
}

} // namespace
