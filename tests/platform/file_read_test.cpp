// read_regular_file on real files, a FIFO, devices, a folder, a huge sparse file and a procfs
// file whose recorded size is 0: what is read, what is refused, and the reasons given.
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The limit is inclusive: "abc" passes a limit of 3, "abcd" does not, and an empty file passes
// even a limit of 0.
TEST(read_regular_file, reads_whole_files_up_to_the_limit) {
    test::scratch_dir dir;
    struct row {
        std::string content;
        std::uint64_t limit;
        bool ok;
    };
    const row rows[] = {
        {"", 0, true},
        {"abc", 3, true},
        {"abcd", 3, false},
        {std::string(200000, 'x'), 200000, true}, // past the first read buffer
        {std::string(200001, 'x'), 200000, false},
    };
    for (const row& r : rows) {
        const std::string label = std::to_string(r.content.size()) + " bytes, limit " +
                                  std::to_string(r.limit);
        test::write_file(dir / "f", r.content);
        // A marker that has to survive a refusal. The output is replaced only when the whole file
        // was read, so a caller never gets a partial content.
        std::string out = "kept";
        const file_read_result got = read_regular_file((dir / "f").string(), r.limit, out);
        EXPECT_EQ(got.ok(), r.ok) << label;
        if (r.ok) {
            EXPECT_EQ(out, r.content) << label;
            EXPECT_EQ(got.reason(), "") << label;
        } else {
            EXPECT_EQ(out, "kept") << label;
            EXPECT_EQ(got.status, file_read_status::too_big) << label;
            // A refusal reports the file's own size, 4 for "abcd" against a limit of 3, so a
            // message can say how large the file was.
            EXPECT_EQ(got.size, r.content.size()) << label;
            EXPECT_EQ(got.reason(), "larger than " + size_limit_text(r.limit)) << label;
        }
    }
}

TEST(read_regular_file, refuses_fifos_devices_and_folders_without_reading) {
    test::scratch_dir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string out = "kept";
    file_read_result got;
    // No writer ever comes: the open must not wait for one.
    EXPECT_TRUE(test::returns_without_a_writer(
        fifo, [&] { got = read_regular_file(fifo.string(), 1 << 20, out); }));
    EXPECT_EQ(got.status, file_read_status::not_regular);
    // Failures are named after the Windows function, although the error numbers beside them are
    // errno values.
    EXPECT_STREQ(got.function, "CreateFile");
    EXPECT_EQ(got.reason(), "not a regular file");

    // Reading /dev/zero would never reach an end, and /dev/null would look like an empty file, so
    // both have to be refused by type. That is no failed system call, hence the native error of 0.
    for (const char* device : {"/dev/zero", "/dev/null"}) {
        if (!fs::exists(device))
            continue;
        got = read_regular_file(device, 1 << 20, out);
        EXPECT_EQ(got.status, file_read_status::not_regular) << device;
        EXPECT_EQ(got.native_error, 0) << device;
    }
    got = read_regular_file(dir.str(), 1 << 20, out);
    EXPECT_EQ(got.status, file_read_status::not_regular);
    // A folder shares the status of the devices but carries EISDIR, so the two cases can still be
    // told apart.
    EXPECT_EQ(got.native_error, EISDIR);
    // The same string went through every call above, so this one check covers the FIFO, the
    // devices and the folder.
    EXPECT_EQ(out, "kept");
}

TEST(read_regular_file, a_huge_sparse_file_is_refused_before_any_read) {
    test::scratch_dir dir;
    const fs::path big = dir / "sparse";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The cast comes before the shift because 2 << 30 is 2147483648, one more than a 32-bit int
    // can hold.
    const off_t two_gib = off_t{2} << 30;
    // ftruncate sets the size without writing data, so the file takes hardly any disk space. The
    // result is kept in a variable so that the descriptor is closed before the test may skip.
    const bool grown = ::ftruncate(fd, two_gib) == 0;
    ::close(fd);
    if (!grown)
        GTEST_SKIP() << "the temporary folder holds no 2 GiB sparse file";
    std::string out;
    const file_read_result got = read_regular_file(big.string(), 16u << 20, out);
    EXPECT_EQ(got.status, file_read_status::too_big);
    // The full 2 GiB shows that the recorded size was used. A read that ran into the limit would
    // report one byte past it, 16777217, as the procfs test below does.
    EXPECT_EQ(got.size, static_cast<std::uint64_t>(two_gib));
    EXPECT_EQ(got.reason(), "larger than 16 MiB");
    EXPECT_TRUE(out.empty());
}

TEST(read_regular_file, a_file_that_claims_size_0_is_still_bounded) {
    // procfs records 0 bytes for files that hold text.
    const char* status = "/proc/self/status";
    struct stat st;
    // The test only means something where procfs exists and records 0. With a true size on record,
    // the ordinary check would do the refusing.
    if (::stat(status, &st) != 0 || st.st_size != 0)
        GTEST_SKIP() << "no procfs file of recorded size 0 here";
    std::string out;
    ASSERT_TRUE(read_regular_file(status, 1 << 20, out).ok());
    // A reader that trusted the recorded size would return an empty string here and still call it
    // a success.
    EXPECT_NE(out.find("Name:"), std::string::npos);

    std::string small = "kept";
    const file_read_result got = read_regular_file(status, 16, small);
    EXPECT_EQ(got.status, file_read_status::too_big);
    EXPECT_EQ(got.size, 17u); // it stops one byte past the limit
    EXPECT_EQ(small, "kept");
}

TEST(read_regular_file, a_missing_file_names_the_native_error) {
    test::scratch_dir dir;
    std::string out;
    const file_read_result got = read_regular_file((dir / "missing").string(), 10, out);
    EXPECT_EQ(got.status, file_read_status::open_failed);
    EXPECT_STREQ(got.function, "CreateFile");
    EXPECT_EQ(got.native_error, ENOENT);
    // The text ends in the system's own message for errno 2, so it depends on the C library's
    // wording.
    EXPECT_EQ(got.reason(), "cannot be read (errno 2, No such file or directory)");
}

TEST(read_regular_file, limits_are_written_in_their_largest_whole_unit) {
    // A unit is used only when it divides the limit exactly. 8192 is 8 * 1024 and becomes "8 KiB",
    // while 1000, or 16 MiB plus one byte, stays in bytes, so the text never rounds a limit. One
    // byte takes the singular.
    EXPECT_EQ(size_limit_text(1), "1 byte");
    EXPECT_EQ(size_limit_text(1000), "1000 bytes");
    EXPECT_EQ(size_limit_text(8192), "8 KiB");
    EXPECT_EQ(size_limit_text(16u << 20), "16 MiB");
    EXPECT_EQ(size_limit_text((16u << 20) + 1), "16777217 bytes");
    EXPECT_EQ(size_limit_text(std::uint64_t{1} << 30), "1 GiB");
}

} // namespace
} // namespace qv
