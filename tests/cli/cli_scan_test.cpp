// `quarvelle-cli scan`: the command line, the scan log on standard output or in a file, the
// snapshot and the trace it leaves behind.
#include "cli/cli_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/wstring_wtf.h"
#include "storage/snapshot_file.h"
#include "tests/linux/fake_sysfs.h"
#include "tests/test_support.h"

namespace qv {
namespace {

struct result {
    int code;
    std::string out, err;
};

result scan(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int code = run_scan_command(args, out, err);
    return {code, test::drain(out), test::drain(err)};
}

// One disk with geometry and a partition; nothing answers pass-through commands.
const char machine[] = R"({
  "machine": {"computer_name": "CLI-01"},
  "nodes": [{"id": "SCSI\\DISK&VEN_&PROD_TESTDISK\\1&2&0&000000", "friendly_name": "TESTDISK"}],
  "disks": [
    {"number": 0, "node": "SCSI\\DISK&VEN_&PROD_TESTDISK\\1&2&0&000000",
     "interface": "\\\\?\\scsi#disk&ven_&prod_testdisk#1&2&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "descriptor": {"product": "TESTDISK", "serial": "T1", "bus_type": 11},
     "geometry": {"cylinders": 1000, "tracks_per_cylinder": 255, "sectors_per_track": 63,
                  "disk_size": 8225280000},
     "layout": {"style": "mbr", "partitions": [{"number": 1, "offset": 1048576,
                                                "length": 8224231424, "type": 7}]}}
  ]
})";

// A wrong command line names what is wrong and exits with 1; a file that cannot be used exits
// with 4; neither scans.
TEST(cli_scan, command_line_errors) {
    struct row {
        std::vector<std::string> args;
        int code;
        std::string first_line;
    };
    const row rows[] = {
        {{"--machine=m.json", "--replay", "t.trace"},
         1,
         "quarvelle-cli scan: --machine and --replay cannot be used together"},
        {{"--replay="}, 1, "quarvelle-cli scan: option --replay needs a value"},
        {{"--replay", "/nonexistent/t.trace"},
         4,
         "/nonexistent/t.trace: cannot be read (errno 2, No such file or directory)"},
        {{"--bogus"}, 1, "quarvelle-cli scan: unknown option --bogus"},
        {{"--log"}, 1, "quarvelle-cli scan: option --log needs a value"},
        {{"--machine="}, 1, "quarvelle-cli scan: option --machine needs a value"},
        {{"--machine=m.json", "--timeout", "ten"},
         1,
         "quarvelle-cli scan: --timeout ten: not a whole number of seconds from 0 to 4294967295"},
        {{"--machine=m.json", "--timeout=99999999999"},
         1,
         "quarvelle-cli scan: --timeout 99999999999: not a whole number of seconds from 0 to "
         "4294967295"},
        {{"--machine=m.json", "--kernel-trace", "k.jsonl"},
         1,
         "quarvelle-cli scan: --kernel-trace records this computer's kernel: not with --machine "
         "or --replay"},
        {{"--machine=m.json", "extra"}, 1, "quarvelle-cli scan: unexpected argument extra"},
        {{"--machine=/nonexistent/m.json"}, 4, "/nonexistent/m.json"},
    };
    for (const row& r : rows) {
        const result got = scan(r.args);
        EXPECT_EQ(got.code, r.code) << got.err;
        EXPECT_EQ(got.err.compare(0, r.first_line.size(), r.first_line), 0) << got.err;
        if (r.code == 1) {
            EXPECT_NE(got.err.find("Try 'quarvelle-cli scan --help' for more."), std::string::npos);
        }
        EXPECT_EQ(got.out, "");
    }
}

// What a person names as the machine or the trace ends the command with the file and the
// reason, never with a fatal error or a wait for a writer.
TEST(cli_scan, unusable_input_files_are_named_with_the_reason) {
    test::scratch_dir dir;
    test::write_file(dir / "huge-number.json", R"({"machine": {"tz_bias": 1e400}})");
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"--machine=" + (dir / "huge-number.json").string()},
         (dir / "huge-number.json").string() + ": byte 29: number out of range\n"},
        {{"--machine=" + fifo.string()}, fifo.string() + ": not a regular file\n"},
        {{"--replay", fifo.string()}, fifo.string() + ": not a regular file\n"},
    };
    for (const auto& r : rows) {
        result got{};
        EXPECT_TRUE(test::returns_without_a_writer(fifo, [&] { got = scan(r.args); }));
        EXPECT_EQ(got.code, 4);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(got.out, "");
    }
}

TEST(cli_scan, scans_the_machine_to_stdout_with_snapshot_and_trace) {
    test::scratch_dir dir;
    const auto file = dir / "m.json";
    test::write_file(file, machine);
    const auto snap = dir / "m.snapshot";
    const auto trace = dir / "m.trace";
    const result got = scan({"--machine=" + file.string(), "--snapshot", snap.string(),
                             "--record=" + trace.string(), "--timeout", "5"});
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.err, ""); // no progress lines: standard error is not a terminal

    // Time stamp, marker, text; LF line ends only.
    EXPECT_EQ(got.out.find('\r'), std::string::npos);
    const std::size_t first_nl = got.out.find('\n');
    ASSERT_NE(first_nl, std::string::npos);
    const std::string first = got.out.substr(0, first_nl);
    EXPECT_EQ(first.substr(first.size() - 6), " 2 ---") << first;
    EXPECT_EQ(first[4], '.');
    EXPECT_NE(got.out.find(" 2  1. \\\\.\\PhysicalDrive0\n"), std::string::npos);
    EXPECT_NE(got.out.find(" 2 Storage stack:\n"), std::string::npos);

    storage_stack stack;
    std::string message;
    ASSERT_TRUE(load_snapshot(from_utf8(snap.string()), nullptr, stack, message)) << message;
    EXPECT_EQ(stack.computer_name, u"CLI-01");
    ASSERT_EQ(stack.devs.size(), 1u);
    EXPECT_EQ(stack.devs[0].disk_size, 8225280000u);

    const std::string t = test::read_file(trace);
    EXPECT_EQ(t.rfind("{\"trace\":\"quarvelle-system-trace\",\"version\":1}\n", 0), 0u);
    EXPECT_NE(t.find("\"call\":\"device_control\""), std::string::npos);
}

TEST(cli_scan, log_file_receives_the_log_instead_of_stdout) {
    test::scratch_dir dir;
    const auto file = dir / "m.json";
    test::write_file(file, machine);
    const auto log = dir / "scan.log";
    const result got = scan({"--machine", file.string(), "--log", log.string()});
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, "");
    const std::string text = test::read_file(log);
    EXPECT_NE(text.find("Querying device details...\r\n"), std::string::npos);
    EXPECT_NE(text.find("Storage stack:"), std::string::npos);
}

// A scan that cannot write its snapshot or its trace whole (here: a disk that fills up) leaves
// the previous file as it was, and no temporary file behind.
TEST(cli_scan, a_failed_write_keeps_the_previous_snapshot_and_trace) {
    test::scratch_dir dir;
    const auto file = dir / "m.json";
    test::write_file(file, machine);
    const auto snap = dir / "m.snapshot", trace = dir / "m.trace";
    const std::string log = (dir / "scan.log").string();
    test::write_file(snap, "the previous snapshot");
    test::write_file(trace, "the previous trace");
    const std::vector<std::string> snapshot_args = {"--machine", file.string(), "--log",
                                                    log,         "--snapshot",  snap.string()};
    const std::vector<std::string> trace_args = {"--machine", file.string(), "--log",
                                                 log,         "--record",    trace.string()};
    const struct {
        const std::vector<std::string>& args;
        std::string message;
    } rows[] = {{snapshot_args, snap.string() + ": cannot write the file: File too large"},
                {trace_args, trace.string() + ": cannot write the trace file\n"}};
    for (const auto& r : rows) {
        result got;
        {
            test::file_size_limit full(4096); // below either file, above the error text
            got = scan(r.args);
        }
        // The log does not fit either: it is named, what it could not take is lost.
        EXPECT_EQ(got.code, 4);
        EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
        EXPECT_NE(
            got.err.find(log + ": cannot write the scan log; what it could not take is lost\n"),
            std::string::npos)
            << got.err;
        EXPECT_EQ(test::read_file(snap), "the previous snapshot");
        EXPECT_EQ(test::read_file(trace), "the previous trace");
        EXPECT_EQ(test::entries(dir.path()),
                  (std::vector<std::string>{"m.json", "m.snapshot", "m.trace", "scan.log"}));
    }

    // Once the disk has room, both are replaced.
    ASSERT_EQ(scan(snapshot_args).code, 0);
    ASSERT_EQ(scan(trace_args).code, 0);
    storage_stack stack;
    std::string message;
    EXPECT_TRUE(load_snapshot(from_utf8(snap.string()), nullptr, stack, message)) << message;
    EXPECT_EQ(test::read_file(trace).rfind("{\"trace\":\"quarvelle-system-trace\"", 0), 0u);
}

// A trace recorded by one scan scans again to the same storage stack.
TEST(cli_scan, a_recorded_trace_replays_to_the_same_stack) {
    test::scratch_dir dir;
    const auto file = dir / "m.json";
    test::write_file(file, machine);
    const auto trace = dir / "m.trace";
    const auto first = dir / "first.snapshot", second = dir / "second.snapshot";
    ASSERT_EQ(scan({"--machine", file.string(), "--record", trace.string(), "--snapshot",
                    first.string(), "--log", (dir / "first.log").string()})
                  .code,
              0);
    const result got = scan({"--replay", trace.string(), "--snapshot", second.string(), "--log",
                             (dir / "second.log").string()});
    ASSERT_EQ(got.code, 0) << got.err;
    storage_stack a, b;
    std::string message;
    ASSERT_TRUE(load_snapshot(from_utf8(first.string()), nullptr, a, message)) << message;
    ASSERT_TRUE(load_snapshot(from_utf8(second.string()), nullptr, b, message)) << message;
    ASSERT_EQ(b.devs.size(), 1u);
    EXPECT_EQ(b.devs[0].disk_size, a.devs[0].disk_size);
    EXPECT_EQ(b.computer_name, a.computer_name);
}

// Without --machine the scan asks this computer; under a system root that is a fabricated
// tree of one virtio disk whose node may not be opened.
TEST(cli_scan, scans_this_computer_through_the_system_root) {
    test::fake_tree t;
    const std::string disk = "/sys/devices/pci0000:00/0000:00:02.0/virtio1/block/vda";
    t.attr(disk + "/dev", "254:0");
    t.attr(disk + "/size", "2097152");
    t.attr(disk + "/queue/logical_block_size", "512");
    t.link("/sys/block/vda", "../devices/pci0000:00/0000:00:02.0/virtio1/block/vda");
    t.attr("/sys/devices/pci0000:00/0000:00:02.0/vendor", "0x1af4");
    t.attr("/sys/devices/pci0000:00/0000:00:02.0/device", "0x1042");
    test::env_guard root("QUARVELLE_SYSROOT");
    setenv("QUARVELLE_SYSROOT", t.root_str().c_str(), 1);

    const result got = scan({});
    // The disk is named on standard error, and the exit status says a disk could not be opened.
    ASSERT_EQ(got.code, 2) << got.err;
    EXPECT_EQ(got.err, "/dev/vda (" + disk +
                           "): cannot be opened: No such file or directory (error 2); the device "
                           "node is missing from /dev\n");
    EXPECT_NE(got.out.find(" 2  1. " + disk + "\n"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("Device                       virtio\\disk\\vda"), std::string::npos);
    // The node itself is missing: the failed open is logged and the scan goes on.
    EXPECT_NE(got.out.find("CreateFile() failed with 2"), std::string::npos);
    EXPECT_NE(got.out.find(" 2 Storage stack:\n"), std::string::npos);
}

} // namespace
} // namespace qv
