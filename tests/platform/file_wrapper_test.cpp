// file_wrapper on real files, a FIFO and /dev/full: dispositions, position keeping, and the
// names, codes and details of its failure reports.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_wrapper.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"
#include "tests/test_loggers.h"
#include "tests/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace file_access;
using namespace file_disposition;

using test::recording_errors;

// Turns a native path into the UTF-16 form that open takes, so the wrapper and the direct checks
// on disk use the same file.
std::u16string w(const fs::path& p) { return from_utf8(p.string()); }

TEST(file_wrapper, write_read_and_position) {
    test::scratch_dir dir;
    const fs::path p = dir / "data.bin";
    recording_errors errors;
    file_wrapper f;

    // The recorder is handed over at open and also receives the failures of later calls on the
    // same file, so one check at the end covers them all.
    ASSERT_TRUE(f.open(w(p), generic_write, create_always, 0x80, &errors));
    EXPECT_TRUE(f.is_open());
    EXPECT_EQ(f.path(), w(p));
    EXPECT_EQ(f.path_utf8(), p.string());
    EXPECT_TRUE(f.write("hello", 5));
    EXPECT_TRUE(f.write(" world", 6));
    // A write of no bytes succeeds and leaves the position alone, so the count below is 5 + 6 =
    // 11.
    EXPECT_TRUE(f.write("", 0));
    EXPECT_EQ(f.position(), 11u);
    EXPECT_TRUE(f.flush());
    // The object is used again below, and open requires that no file is open, so each round has to
    // end with close.
    f.close();
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(test::read_file(p), "hello world");

    ASSERT_TRUE(f.open(w(p), generic_read, open_existing, 0, &errors));
    EXPECT_EQ(f.position(), 0u);
    std::uint64_t size = 0;
    EXPECT_TRUE(f.get_size(size));
    EXPECT_EQ(size, 11u);
    char buffer[32] = {};
    // Takes 5 of the 11 bytes, which leaves 6 for the larger request that follows.
    EXPECT_TRUE(f.read_exact(buffer, 5));
    EXPECT_EQ(std::string(buffer, 5), "hello");
    std::size_t got = 0;
    // Reading fewer bytes than asked for is a success here, and only the count tells how many
    // arrived. A caller that needs a fixed number uses read_exact, which returns false when the
    // file ends early.
    EXPECT_TRUE(f.read(buffer, sizeof buffer, got)); // asks for more than is left
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buffer, got), " world");
    EXPECT_EQ(f.position(), 11u);
    EXPECT_FALSE(f.read_exact(buffer, 1)); // at the end: short, but no failure report
    f.close();

    // Appending: set_pos moves to the end and the position follows the file's size.
    ASSERT_TRUE(f.open(w(p), generic_read | generic_write, open_existing, 0, &errors));
    // Without this step the write would start at position 0 and overwrite the "h" of "hello
    // world".
    EXPECT_TRUE(f.set_pos());
    EXPECT_EQ(f.position(), 11u);
    EXPECT_TRUE(f.write("!", 1));
    EXPECT_EQ(f.position(), 12u);
    f.close();
    EXPECT_EQ(test::read_file(p), "hello world!");
    EXPECT_TRUE(errors.failures.empty());
}

TEST(file_wrapper, dispositions) {
    // Each disposition is tried with and without an existing file. The content tells apart those
    // that succeed in both cases: create_always empties an existing file, open_always keeps "old".
    // The values 0 and 6 are refused as invalid without any effect on the disk: the old content
    // stays, and no file is created.
    struct {
        std::uint32_t disposition;
        bool exists;
        bool ok;
        std::uint32_t code;   // when not ok
        const char* content;  // afterwards; null: no file
    } cases[] = {
        {create_new, false, true, 0, ""},
        {create_new, true, false, win_error::file_exists, "old"},
        {create_always, false, true, 0, ""},
        {create_always, true, true, 0, ""},
        {open_existing, false, false, win_error::file_not_found, nullptr},
        {open_existing, true, true, 0, "old"},
        {open_always, false, true, 0, ""},
        {open_always, true, true, 0, "old"},
        {truncate_existing, false, false, win_error::file_not_found, nullptr},
        {truncate_existing, true, true, 0, ""},
        {0, true, false, win_error::invalid_parameter, "old"},
        {6, false, false, win_error::invalid_parameter, nullptr},
    };
    for (const auto& c : cases) {
        // Every row gets a folder of its own, so a file made by one row cannot turn a "missing"
        // case into an "existing" one.
        test::scratch_dir dir;
        const fs::path p = dir / "f";
        if (c.exists)
            test::write_file(p, "old");
        recording_errors errors;
        file_wrapper f;
        const std::string label =
            "disposition " + std::to_string(c.disposition) + (c.exists ? " existing" : " missing");
        // Opened for writing only, so the content is checked separately through read_file once the
        // file is closed.
        EXPECT_EQ(f.open(w(p), generic_write, c.disposition, 0, &errors), c.ok) << label;
        EXPECT_EQ(f.is_open(), c.ok) << label;
        if (c.ok) {
            EXPECT_TRUE(errors.failures.empty()) << label;
        } else {
            // A fatal check, because the lines after it read element 0.
            ASSERT_EQ(errors.failures.size(), 1u) << label;
            EXPECT_EQ(errors.failures[0].function, "CreateFile") << label;
            EXPECT_EQ(errors.failures[0].code, c.code) << label;
            // The failure is kept in the object as well as sent to the callback, and both give the
            // same code.
            EXPECT_EQ(f.last_code(), c.code) << label;
        }
        f.close();
        // Null and "" mean different things: null says that no file may exist, "" that an empty
        // one must.
        if (c.content)
            EXPECT_EQ(test::read_file(p), c.content) << label;
        else
            EXPECT_FALSE(fs::exists(p)) << label;
    }
}

TEST(file_wrapper, open_failures_report_path_access_sharing_disposition_and_flags) {
    test::scratch_dir dir;
    fs::create_directory(dir / "folder");
    test::write_file(dir / "file", "x");
    const std::string base = dir.str();
    // The detail lists the path and then the access, sharing, disposition and flags as eight hex
    // digits each. Reading and writing together show as 80000000 | 40000000 = c0000000. The
    // sharing value is not an argument of open, yet it is part of the report. The errno text comes
    // last and is absent for the Windows path.
    struct {
        std::u16string path;
        std::uint32_t access;
        std::uint32_t code;
        std::string detail;
    } cases[] = {
        {w(dir / "missing"), generic_read, win_error::file_not_found,
         base + "/missing 80000000 00000001 00000003 00000080 (errno 2, No such file or directory)"},
        // A folder opens for reading here; as a file it must not.
        {w(dir / "folder"), generic_read, win_error::access_denied,
         base + "/folder 80000000 00000001 00000003 00000080 (errno 21, Is a directory)"},
        {w(dir / "folder"), generic_read | generic_write, win_error::access_denied,
         base + "/folder c0000000 00000001 00000003 00000080 (errno 21, Is a directory)"},
        {w(dir / "file" / "below"), generic_read, win_error::path_not_found,
         base + "/file/below 80000000 00000001 00000003 00000080 (errno 20, Not a directory)"},
        {u"C:\\x.ini", generic_read, win_error::path_not_found,
         "C:\\x.ini 80000000 00000001 00000003 00000080"},
    };
    for (const auto& c : cases) {
        recording_errors errors;
        file_wrapper f;
        // The wrapper must also be left closed after a failure, including the folder case, where
        // the system itself would allow opening for reading.
        EXPECT_FALSE(f.open(c.path, c.access, open_existing, 0x80, &errors)) << c.detail;
        EXPECT_FALSE(f.is_open());
        ASSERT_EQ(errors.failures.size(), 1u) << c.detail;
        EXPECT_EQ(errors.failures[0].function, "CreateFile");
        EXPECT_EQ(errors.failures[0].code, c.code) << c.detail;
        EXPECT_EQ(errors.failures[0].detail, c.detail);
        EXPECT_STREQ(f.last_function(), "CreateFile");
        EXPECT_EQ(f.last_code(), c.code);
        f.close(); // clears the last failure
        // No failure is expressed as a null name together with code 0, so the name has to be
        // tested before it is printed.
        EXPECT_EQ(f.last_function(), nullptr);
        EXPECT_EQ(f.last_code(), 0u);
    }
}

TEST(file_wrapper, failures_without_a_callback_are_still_recorded) {
    test::scratch_dir dir;
    file_wrapper f;
    // The callback is optional; a caller without one can still ask the object which function
    // failed and why.
    EXPECT_FALSE(f.open(w(dir / "missing"), generic_read, open_existing, 0, nullptr));
    EXPECT_STREQ(f.last_function(), "CreateFile");
    EXPECT_EQ(f.last_code(), win_error::file_not_found);
}

TEST(file_wrapper, read_and_write_against_the_open_mode_fail) {
    test::scratch_dir dir;
    test::write_file(dir / "f", "abc");
    recording_errors errors;
    file_wrapper f;
    char buffer[4];
    // A start value that no read of 3 bytes could give, so the 0 below shows that a failed read
    // resets the count.
    std::size_t got = 99;

    ASSERT_TRUE(f.open(w(dir / "f"), generic_write, open_existing, 0, &errors));
    // The file is open, only not for reading, so this is an ordinary reported failure and not the
    // failed assertion that a closed file gives.
    EXPECT_FALSE(f.read(buffer, 3, got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(f.read_exact(buffer, 3));
    f.close();
    ASSERT_TRUE(f.open(w(dir / "f"), generic_read, open_existing, 0, &errors));
    EXPECT_FALSE(f.write("xyz", 3));
    EXPECT_STREQ(f.last_function(), "WriteFile");
    // The position moves only by bytes that were written, so a refused write leaves it at 0.
    EXPECT_EQ(f.position(), 0u);
    f.close();

    // One report each for read, read_exact and write, in the order of the calls. Closing and
    // opening again in between does not empty the recorder.
    ASSERT_EQ(errors.failures.size(), 3u);
    EXPECT_EQ(errors.failures[0].function, "ReadFile");
    EXPECT_EQ(errors.failures[0].code, win_error::invalid_handle);
    EXPECT_EQ(errors.failures[0].detail, "(errno 9, Bad file descriptor)");
    EXPECT_EQ(errors.failures[1].function, "ReadFile"); // read_exact reports as read does
    EXPECT_EQ(errors.failures[2].function, "WriteFile");
    EXPECT_EQ(errors.failures[2].code, win_error::invalid_handle);
    // A write report begins with the number of bytes asked for, here 3; a read report has only the
    // errno text.
    EXPECT_EQ(errors.failures[2].detail, "3 (errno 9, Bad file descriptor)");
    // The file was opened for writing once and had a write refused once, and neither changed its
    // content.
    EXPECT_EQ(test::read_file(dir / "f"), "abc");
}

TEST(file_wrapper, full_device_reports_disk_full) {
    // This Linux device opens normally and fails every write with ENOSPC, which tests a full disk
    // without filling one.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    recording_errors errors;
    file_wrapper f;
    ASSERT_TRUE(f.open(u"/dev/full", generic_write, open_existing, 0, &errors));
    // The failure shows at the write itself, not later at a flush or close, so the caller learns
    // of it at the call that lost the data.
    EXPECT_FALSE(f.write("12345", 5));
    ASSERT_EQ(errors.failures.size(), 1u);
    EXPECT_EQ(errors.failures[0].function, "WriteFile");
    EXPECT_EQ(errors.failures[0].code, win_error::disk_full);
    EXPECT_EQ(errors.failures[0].detail, "5 (errno 28, No space left on device)");
    EXPECT_EQ(f.last_code(), win_error::disk_full);
}

TEST(file_wrapper, fifo_cannot_seek_or_sync) {
    test::scratch_dir dir;
    const fs::path p = dir / "fifo";
    // A FIFO accepts writes but has no position to move and nothing to sync, so it makes both
    // calls fail on an open file.
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    recording_errors errors;
    file_wrapper f;
    // Read and write together: the open does not wait for a peer.
    ASSERT_TRUE(f.open(w(p), generic_read | generic_write, open_existing, 0, &errors));
    // The two bytes wait in the pipe's buffer, so the write returns although nobody reads them.
    EXPECT_TRUE(f.write("ab", 2));
    EXPECT_FALSE(f.set_pos());
    EXPECT_EQ(f.position(), 2u); // unchanged by the failed move
    // fsync refuses a FIFO with EINVAL, and the wrapper passes that on as a failure instead of
    // ignoring it.
    EXPECT_FALSE(f.flush());
    f.close();

    ASSERT_EQ(errors.failures.size(), 2u);
    EXPECT_EQ(errors.failures[0].function, "SetFilePointerEx");
    EXPECT_EQ(errors.failures[0].code, win_error::gen_failure); // ESPIPE has no closer code
    EXPECT_EQ(errors.failures[0].detail, "2 2 (errno 29, Illegal seek)");
    EXPECT_EQ(errors.failures[1].function, "FlushFileBuffer");
    EXPECT_EQ(errors.failures[1].code, win_error::invalid_parameter);
    EXPECT_EQ(errors.failures[1].detail, "(errno 22, Invalid argument)");
}

TEST(file_wrapper, handle_state_assertions) {
    test::scratch_dir dir;
    test::write_file(dir / "f", "x");
    // These are the exact texts of the asserted conditions, so a change to the expression in the
    // wrapper has to be repeated here. The first requires that no file is open, the second that
    // one is.
    const std::string closed = "((h) == ((HANDLE)(LONG_PTR)-1))";
    const std::string open = "((h) != ((HANDLE)(LONG_PTR)-1))";
    file_wrapper f;
    char buffer[1];
    std::size_t got = 0;
    std::uint64_t size = 0;

    using result = std::pair<std::string, std::string>;
    // Each pair holds the condition that failed and the function that checked it. With no file
    // open, every call from here to flush must fail the second condition.
    EXPECT_EQ(test::failed_assertion_at([&] { f.get_size(size); }), result(open, "file_wrapper::get_size"));
    EXPECT_EQ(test::failed_assertion_at([&] { f.read(buffer, 1, got); }), result(open, "file_wrapper::read"));
    // The name reported is read, not read_exact, because the check is made in read, through which
    // read_exact works.
    EXPECT_EQ(test::failed_assertion_at([&] { f.read_exact(buffer, 1); }), result(open, "file_wrapper::read"));
    EXPECT_EQ(test::failed_assertion_at([&] { f.write("x", 1); }), result(open, "file_wrapper::write"));
    EXPECT_EQ(test::failed_assertion_at([&] { f.set_pos(); }), result(open, "file_wrapper::set_pos"));
    EXPECT_EQ(test::failed_assertion_at([&] { f.flush(); }), result(open, "file_wrapper::flush"));

    ASSERT_TRUE(f.open(w(dir / "f"), generic_read, open_existing, 0, nullptr));
    // Opening twice without a close in between is a caller's error and fails the assertion, not an
    // ordinary reported failure.
    EXPECT_EQ(test::failed_assertion_at([&] { f.open(w(dir / "f"), generic_read, open_existing, 0, nullptr); }),
              result(closed, "file_wrapper::open"));
    EXPECT_TRUE(f.is_open()); // the first open is untouched
    // Reading the single byte "x" shows that the first handle still works and still stands at the
    // start of the file.
    EXPECT_TRUE(f.read_exact(buffer, 1));
}

} // namespace
} // namespace qv
