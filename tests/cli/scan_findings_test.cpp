// What `quarvelle-cli scan` says beyond its log: one standard-error line per disk it could not
// read whole, the exit status of what it could not read and what it found, the view and the
// progress on a terminal, JSON on request, and the files it cannot write named before it scans.
#include "cli/cli_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/disk_access.h"
#include "tests/test_support.h"

namespace qv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct result {
    int code;
    std::string out, err;
};

result scan(const std::vector<std::string>& args, bool out_terminal = false,
            bool err_terminal = false) {
    cli_streams io;
    io.out = std::tmpfile();
    io.err = std::tmpfile();
    io.out_is_terminal = out_terminal;
    io.err_is_terminal = err_terminal;
    const int code = run_scan_command(args, io);
    return {code, test::drain(io.out), test::drain(io.err)};
}

std::string disk(int n, const char* extra) {
    const std::string name = std::string("DISK") + static_cast<char>('A' + n);
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return R"({"number": )" + std::to_string(n) + R"(, "node": "SCSI\\DISK&VEN_&PROD_)" + name +
           R"(\\1&2&0&00000)" + std::to_string(n) + R"(",
     "interface": "\\\\?\\scsi#disk&ven_&prod_)" +
           lower + "#1&2&0&00000" + std::to_string(n) +
           R"(#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "descriptor": {"product": ")" +
           name + R"(", "serial": "S)" + std::to_string(n) +
           R"(", "bus_type": 11},
     "geometry": {"cylinders": 1000, "tracks_per_cylinder": 255, "sectors_per_track": 63,
                  "disk_size": 8225280000})" +
           extra + "}";
}

std::string node(int n) {
    const std::string name = std::string("DISK") + static_cast<char>('A' + n);
    return R"({"id": "SCSI\\DISK&VEN_&PROD_)" + name + R"(\\1&2&0&00000)" + std::to_string(n) +
           R"(", "friendly_name": ")" + name + R"("})";
}

// Disk 0 opens for its attributes only, disk 1 refuses its ATA commands, disk 2 lets them run
// out of time, disk 3 answers what it can.
std::string troubled_machine() {
    return R"({"machine": {"computer_name": "CLI-02"},
  "nodes": [)" +
           node(0) + "," + node(1) + "," + node(2) + "," + node(3) + R"(],
  "disks": [)" +
           disk(0, "") + "," + disk(1, R"(, "controls": {"IOCTL_ATA_PASS_THROUGH": {"error": 5},
                                     "SMART_RCV_DRIVE_DATA": {"error": 5}})") +
           "," + disk(2, R"(, "controls": {"IOCTL_ATA_PASS_THROUGH": {"error": 121}})") + "," +
           disk(3, "") + R"(],
  "opens": [{"path": "\\\\.\\PhysicalDrive0", "access": 3221225472, "error": 5},
            {"path": "\\\\.\\PhysicalDrive0", "access": 2147483648, "error": 5},
            {"path": "\\\\.\\PhysicalDrive0", "access": 129, "error": 5}]
})";
}

TEST(scan_findings, each_disk_not_read_whole_gets_one_line_and_its_bit) {
    test::env_guard no_colour("NO_COLOR"); // the texts below without escape sequences
    setenv("NO_COLOR", "1", 1);
    test::scratch_dir dir;
    test::write_file(dir / "m.json", troubled_machine());
    const result got =
        scan({"--machine", (dir / "m.json").string(), "--log", (dir / "scan.log").string()});
    // 2: a disk could not be opened; 4: commands to disks were refused or ran out of time.
    EXPECT_EQ(got.code, 2 | 4) << got.err;
    // A simulated machine gets no advice about root or cables.
    EXPECT_EQ(
        got.err,
        "\\\\.\\PhysicalDrive0: cannot be opened for reading: Permission denied (error 5)\n"
        "\\\\.\\PhysicalDrive1: 4 queries refused: Permission denied (error 5)\n"
        "\\\\.\\PhysicalDrive2: 2 commands got no answer in time: Timer expired (error 121)\n");
    EXPECT_EQ(got.out, ""); // not a terminal: no view

    // On a terminal the view ends the scan, and the disk that was not opened says so.
    const result shown =
        scan({"--machine", (dir / "m.json").string(), "--log", (dir / "scan.log").string()}, true);
    EXPECT_EQ(shown.code, 6);
    EXPECT_THAT(shown.out, StartsWith("CLI-02, scanned "));
    EXPECT_THAT(shown.out, HasSubstr("  Not read       cannot be opened for reading: Permission "
                                     "denied (error 5) [warning]\n"));
    EXPECT_THAT(shown.out, HasSubstr("\n\\\\.\\PhysicalDrive3  DISKD\n"));
}

// The advice a person gets for a disk of this computer, by what went wrong and who ran it.
TEST(scan_findings, advice_for_a_disk_of_this_computer) {
    disk_access refused;
    refused.device_path = u"\\\\.\\PhysicalDrive0";
    refused.node = u"/dev/sda";
    refused.open_tried = true;
    refused.open_error = 5;
    refused.open_errno = 13;
    EXPECT_EQ(access_problem(refused, false),
              "/dev/sda (\\\\.\\PhysicalDrive0): cannot be opened for reading: Permission denied "
              "(error 5); run as root to read SMART and IDENTIFY");
    EXPECT_EQ(access_problem(refused, true),
              "/dev/sda (\\\\.\\PhysicalDrive0): cannot be opened for reading: Permission denied "
              "(error 5); the process lacks the privileges to send drive commands "
              "(CAP_SYS_RAWIO, CAP_SYS_ADMIN)");

    disk_access nvme;
    nvme.device_path = u"\\\\.\\PhysicalDrive1";
    nvme.node = u"/dev/nvme0n1";
    nvme.open_tried = nvme.opened = true;
    nvme.refused = 1;
    nvme.refused_error = 5;
    nvme.refused_errno = 1; // EPERM: the system's own words for it
    EXPECT_EQ(access_problem(nvme, false),
              "/dev/nvme0n1 (\\\\.\\PhysicalDrive1): 1 query refused: Operation not permitted "
              "(error 5); run as root to read SMART and IDENTIFY");

    disk_access fine;
    fine.device_path = u"\\\\.\\PhysicalDrive2";
    fine.open_tried = fine.opened = true;
    EXPECT_EQ(access_problem(fine, false), "");

    // What a user who is not root missed, in one line; nothing when nothing was refused.
    access_report r{{refused, nvme, fine}, 2};
    EXPECT_EQ(not_root_summary(r),
              "not root: 2 of 3 drives could not be read for SMART, IDENTIFY, NVMe health and "
              "partition tables, and 2 volumes could not be probed for their file system; run "
              "as root (sudo) to see everything");
    EXPECT_EQ(not_root_summary(access_report{{fine}, 0}), "");
    EXPECT_EQ(access_exit_bits(r), 2 | 4);
    EXPECT_EQ(access_exit_bits(access_report{{fine}, 0}), 0);
}

const char quiet_machine[] = R"({
  "machine": {"computer_name": "CLI-01"},
  "nodes": [{"id": "SCSI\\DISK&VEN_&PROD_TESTDISK\\1&2&0&000000", "friendly_name": "TESTDISK"}],
  "disks": [
    {"number": 0, "node": "SCSI\\DISK&VEN_&PROD_TESTDISK\\1&2&0&000000",
     "interface": "\\\\?\\scsi#disk&ven_&prod_testdisk#1&2&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "descriptor": {"product": "TESTDISK", "serial": "T1", "bus_type": 11},
     "geometry": {"cylinders": 1000, "tracks_per_cylinder": 255, "sectors_per_track": 63,
                  "disk_size": 8225280000}}
  ]
})";

TEST(scan_findings, progress_on_a_terminal_only) {
    test::env_guard no_colour("NO_COLOR"); // the texts below without escape sequences
    setenv("NO_COLOR", "1", 1);
    test::scratch_dir dir;
    test::write_file(dir / "m.json", quiet_machine);
    const std::string machine = (dir / "m.json").string();
    const std::string log = (dir / "scan.log").string();

    // The log in a file: one line rewritten in place, cleared at the end.
    const result in_place = scan({"--machine", machine, "--log", log}, false, true);
    ASSERT_EQ(in_place.code, 0) << in_place.err;
    EXPECT_EQ(in_place.err, "\r\x1b[Kscanning drive 1: \\\\.\\PhysicalDrive0\r\x1b[K");

    // The log on the same terminal: a line per object between the log's lines.
    const result lines = scan({"--machine", machine}, true, true);
    ASSERT_EQ(lines.code, 0) << lines.err;
    EXPECT_EQ(lines.err, "scanning drive 1: \\\\.\\PhysicalDrive0\n");
    EXPECT_THAT(lines.out, HasSubstr(" 2 Storage stack:\n"));
    EXPECT_THAT(lines.out, HasSubstr("\nNo problems found: 1 drive, 0 volumes.\n"));

    // Not a terminal: silent.
    EXPECT_EQ(scan({"--machine", machine, "--log", log}).err, "");
}

TEST(scan_findings, json_instead_of_the_log_on_standard_output) {
    test::scratch_dir dir;
    test::write_file(dir / "m.json", quiet_machine);
    const result got = scan({"--machine", (dir / "m.json").string(), "--json"}, true);
    ASSERT_EQ(got.code, 0) << got.err;
    const auto j = nlohmann::json::parse(got.out);
    EXPECT_TRUE(j.contains("json_format_version"));
    EXPECT_EQ(j["source"], (dir / "m.json").string());
    ASSERT_TRUE(j["raw"].is_object());
    EXPECT_EQ(j["raw"]["computer_name"], "CLI-01");
}

// Where the results go is checked before the scan: a scan whose log or snapshot cannot be
// written does not run, and says why.
TEST(scan_findings, unwritable_log_or_snapshot_stops_before_the_scan) {
    test::scratch_dir dir;
    test::write_file(dir / "m.json", quiet_machine);
    std::filesystem::create_directory(dir / "folder.log");
    const std::string machine = (dir / "m.json").string();
    const std::string missing = (dir / "missing").string();
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"--machine", machine, "--log", missing + "/scan"},
         missing + "/scan.log: cannot write the scan log: No such file or directory (error 2)\n"},
        {{"--machine", machine, "--log", (dir / "folder").string()},
         (dir / "folder.log").string() + ": cannot write the scan log: Is a directory (error 5)\n"},
        {{"--machine", machine, "--snapshot", missing + "/s.quarvelle"},
         missing + "/s.quarvelle: cannot create the file: No such file or directory (error 2)\n"},
        {{"--machine", machine, "--snapshot", dir.str()},
         dir.str() + ": cannot write the file: Is a directory (error 5)\n"},
    };
    for (const auto& r : rows) {
        const result got = scan(r.args);
        EXPECT_EQ(got.code, 4);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(got.out, "") << "the scan ran";
    }
    EXPECT_EQ(test::entries(dir.path()), (std::vector<std::string>{"folder.log", "m.json"}));
}

// -c FOLDER: the folder's temperature unit and thresholds make the view and the exit status;
// a folder that is not there is a wrong command line.
TEST(scan_findings, configuration_folder_settings) {
    test::env_guard no_colour("NO_COLOR"); // the texts below without escape sequences
    setenv("NO_COLOR", "1", 1);
    const std::string machine = (std::filesystem::path(QV_TEST_DATA) / ".." / ".." / "data" /
                                 "machines" / "workstation.json")
                                    .lexically_normal()
                                    .string();
    test::scratch_dir dir;
    const std::string log = (dir / "scan.log").string();
    const result plain = scan({"--machine", machine, "--log", log}, true);
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_THAT(plain.out, HasSubstr("  Temperature          36 °C\n"));

    test::write_file(dir / "settings.ini",
                     "conf.temperature.unit 2\r\nconf.temperature.threshold.warn 35\r\n");
    const result got = scan({"--machine", machine, "-c", dir.str(), "--log", log}, true);
    EXPECT_EQ(got.code, 32) << got.err;
    EXPECT_THAT(got.out, HasSubstr("  Temperature          97 °F [warning]\n"));
    EXPECT_THAT(got.out, HasSubstr("temperature 97 °F (warning)\n"));

    const result wrong = scan({"--machine", machine, "-c", (dir / "nowhere").string()});
    EXPECT_EQ(wrong.code, 1);
    EXPECT_EQ(wrong.err, (dir / "nowhere").string() + ": no such configuration folder\n");
}

} // namespace
} // namespace qv
