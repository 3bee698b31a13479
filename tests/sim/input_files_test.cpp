// Machine files and system traces as a person names them on the command line: a FIFO, a
// device, a file above the stated limit and numbers no double holds are refused promptly, with
// "FILE: reason" and without an exception; a trace line that lacks what its answer needs is a
// miss of the replay, not a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_trace_replay.h"
#include "platform/sim/trace_format.h"
#include "platform/system_error.h"
#include "tests/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// limit_text is the limit as the error message spells it. Nothing derives it from limit, so the
// two must change together.
struct loader {
    const char* name;
    std::function<bool(const std::string&, std::string&)> load;
    std::uint64_t limit;
    const char* limit_text;
};

// The order counts: the tests below pick the machine loader as loaders[0] and the trace loader as
// loaders[1].
const loader loaders[] = {
    {"machine file",
     [](const std::string& path, std::string& error) {
         std::unique_ptr<sim_system> s;
         const bool ok = load_sim_machine(path, s, error);
         // A failed load must leave the pointer null, and a successful one must set it.
         EXPECT_EQ(ok, s != nullptr);
         return ok;
     },
     sim_machine_size_limit, "16 MiB"},
    {"system trace",
     [](const std::string& path, std::string& error) {
         std::unique_ptr<sim_system> s;
         const bool ok = load_sim_trace(path, s, error);
         EXPECT_EQ(ok, s != nullptr);
         return ok;
     },
     trace_size_limit, "64 MiB"},
};

TEST(InputFiles, WhatIsNotARegularFileOrTooBigIsRefusedWithTheReason) {
    test::scratch_dir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One byte past the limit, sparse: nothing of it may be read.
    const fs::path big = dir / "big";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    for (const loader& l : loaders) {
        SCOPED_TRACE(l.name);
        std::string error;
        // Starts true, so that the check below fails unless the lambda ran to its end and stored
        // false.
        bool loaded = true;
        // A plain open of a FIFO for reading blocks until a writer opens it, and here none does.
        EXPECT_TRUE(test::returns_without_a_writer(fifo, [&] { loaded = l.load(fifo, error); }));
        EXPECT_FALSE(loaded);
        EXPECT_EQ(error, fifo.string() + ": not a regular file");

        if (fs::exists("/dev/zero")) {
            EXPECT_FALSE(l.load("/dev/zero", error));
            EXPECT_EQ(error, "/dev/zero: not a regular file");
        }

        // One file serves both loaders: each pass resizes it to a single byte above the limit of
        // the loader under test.
        fs::resize_file(big, l.limit + 1);
        EXPECT_FALSE(l.load(big, error));
        EXPECT_EQ(error, big.string() + ": larger than " + l.limit_text);
    }
}

TEST(InputFiles, NumbersNoDoubleHoldsAreErrorsOfTheFile) {
    struct row {
        const char* text;
        const char* message;
    };
    // 1e400 is beyond the largest double, about 1.8e308. Bytes count from 1 and point at the
    // number's last digit, byte 17 in the first row. The third row is 24 bytes long and lacks its
    // closing brackets, so its error is at byte 25, one past the end.
    const row machines[] = {
        {R"({"comment": 1e400})", ": byte 17: number out of range"},
        {R"({"disks": [{"number": -1e400}]})", ": byte 28: number out of range"},
        {R"({"disks": [{"number": 1})", ": byte 25: not valid JSON"},
    };
    test::scratch_dir dir;
    const std::string path = (dir / "m.json").string();
    for (const row& r : machines) {
        SCOPED_TRACE(r.text);
        test::write_file(path, r.text);
        std::string error;
        EXPECT_FALSE(loaders[0].load(path, error));
        EXPECT_EQ(error, path + r.message);
    }

    test::write_file(path, "{\"trace\":\"quarvelle-system-trace\",\"version\":1}\n"
                           "{\"call\":\"machine\",\"facts\":{\"tz_bias\":1e400}}\n");
    std::string error;
    EXPECT_FALSE(loaders[1].load(path, error));
    EXPECT_EQ(error, path + ": line 2: not a JSON object");
}

TEST(InputFiles, AnOpenRecordedWithoutItsHandleIsAMiss) {
    std::unique_ptr<sim_system> s;
    std::string error;
    // The open claims success with result 0 but has no handle. Parsing accepts such a line; the
    // lack shows when the call is replayed.
    ASSERT_TRUE(parse_sim_trace("{\"trace\":\"quarvelle-system-trace\",\"version\":1}\n"
                                "{\"call\":\"open\",\"path\":\"X\",\"access\":0,\"share\":0,"
                                "\"disposition\":3,\"result\":0}\n",
                                "t", s, error))
        << error;
    sys_handle h = 0;
    // The arguments repeat the recorded ones, so it is the missing handle that fails the call, in
    // spite of the recorded result 0.
    EXPECT_EQ(s->open(u"X", 0, 0, 3, h), win_error::invalid_function);
    EXPECT_EQ(h, invalid_sys_handle);
    const auto misses = static_cast<trace_replay_system&>(*s).misses();
    ASSERT_EQ(misses.size(), 1u);
    EXPECT_NE(misses[0].find("malformed handle"), std::string::npos) << misses[0];
}

} // namespace
} // namespace qv
