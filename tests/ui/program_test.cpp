// The desktop program as a process: without a display it runs start-up with the terminal's
// summary and ends normally instead of failing for want of a window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/test_support.h"

namespace {

// Runs `command` through the shell; its standard output and exit status.
std::string run(const std::string& command, int& status) {
    std::string out;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int raw = pclose(p);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

TEST(program, without_a_display_it_prints_the_summary_and_ends_normally) {
    qv::test::scratch_dir dir;
    int status = 0;
    const std::string out =
        run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + std::string(QV_PROGRAM) +
                " -c '" + dir.str() + "' --machine=" + QV_MACHINES + "/workstation.json 2>&1",
            status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_THAT(out, ::testing::HasSubstr("Configuration folder: " + dir.str()));
    EXPECT_THAT(out, ::testing::HasSubstr("Quarvelle, version"));
    // Start-up counted the launch and the settings were written at the end.
    EXPECT_THAT(qv::test::read_file(dir / "settings.ini"),
                ::testing::ContainsRegex("stats.launches +1"));
}

TEST(program, a_rejected_command_line_ends_with_code_one) {
    int status = 0;
    const std::string out = run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                    std::string(QV_PROGRAM) + " -c 2>&1",
                                status);
    EXPECT_EQ(status, 1);
    EXPECT_THAT(out, ::testing::HasSubstr("Error: an argument for the -c parameter is missing"));
}

} // namespace
