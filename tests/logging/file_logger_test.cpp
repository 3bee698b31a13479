/*
 * Checks how log calls become bytes on disk, using real files in a scratch folder. Each call is
 * formatted with its level marker into a pending buffer, which goes to the file with CRLF line
 * ends and is kept for the next call when opening or writing fails. The tests cause such failures
 * by removing the folder or limiting the file size, then compare the pending size and the exact
 * file contents. Every fixture test starts with an existing folder, no log file and one reference
 * to the logger.
 */
#include "logging/file_logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wstring_wtf.h"
#include "tests/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

const std::string bom = "\xEF\xBB\xBF";

// A scratch folder with one file logger on "<folder>/logs/quarvelle.log".
struct file_logger_fixture : ::testing::Test {
    test::scratch_dir dir;
    fs::path folder = dir / "logs";
    fs::path file = folder / "quarvelle.log";
    // One reference, owned by the fixture. A test that gives it back itself must null the pointer,
    // or the destructor releases it a second time.
    the_file_logger* log = nullptr;

    file_logger_fixture() {
        fs::create_directory(folder);
        log = new the_file_logger(from_utf8(file.string()));
    }
    ~file_logger_fixture() override {
        if (log)
            log->decref();
    }
    std::string contents() const { return test::read_file(file); }

    // Whether this process holds a descriptor open on the log file.
    bool file_open_here() const {
        // Each entry here is a symlink to what a descriptor has open, so this needs Linux. A
        // descriptor can vanish between listing and reading; with the error code that yields an
        // empty path, which matches nothing, instead of an exception.
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (fs::read_symlink(entry.path(), ec) == fs::weakly_canonical(file))
                return true;
        }
        return false;
    }
};

TEST(file_logger_path, trailing_log_is_removed_exactly) {
    // Just one suffix is cut, and only in lower case. Since the file path is the base plus ".log",
    // "/x/quarvelle.LOG" becomes "/x/quarvelle.LOG.log".
    const struct {
        const char* given;
        const char* base;
    } cases[] = {{"/x/quarvelle.log", "/x/quarvelle"},
                 {"/x/quarvelle", "/x/quarvelle"},
                 {"/x/quarvelle.LOG", "/x/quarvelle.LOG"},
                 {"/x/a.log.log", "/x/a.log"},
                 {".log", ""}};
    for (const auto& c : cases) {
        the_file_logger* log = new the_file_logger(from_utf8(c.given));
        EXPECT_EQ(to_utf8(log->base_path()), c.base) << c.given;
        EXPECT_EQ(to_utf8(log->file_path()), std::string(c.base) + ".log") << c.given;
        log->decref();
    }
}

TEST_F(file_logger_fixture, construction_does_not_touch_the_disk) {
    EXPECT_FALSE(fs::exists(file));
    log->log(3, "a\nb\n");
    EXPECT_EQ(contents(), bom + "3 a\r\nb\r\n");
}

TEST_F(file_logger_fixture, line_ends_and_continued_lines) {
    log->log(2, "a\nb\n");
    log->log(2, "%s", "no line end");
    log->log(0, "%d\n", 7);
    log->log(4, "\n\n");
    // The marker belongs to the call, not the line, so "b" has none. "0 7" follows "no line end"
    // directly because nothing ended that line, and level 4 shows as a blank plus the separating
    // space.
    EXPECT_EQ(contents(), bom + "2 a\r\nb\r\n2 no line end0 7\r\n  \r\n\r\n");
    EXPECT_EQ(log->pending_size(), 0u);
}

TEST_F(file_logger_fixture, existing_file_gets_no_second_byte_order_mark) {
    test::write_file(file, "old\r\n");
    log->log(3, "new\n");
    EXPECT_EQ(contents(), "old\r\n3 new\r\n");
}

TEST_F(file_logger_fixture, after_flush_another_writer_can_append_and_the_log_reopens) {
    log->log(3, "one\n");
    EXPECT_TRUE(file_open_here());
    log->flush();
    EXPECT_FALSE(file_open_here());
    log->flush(); // closing a closed file is harmless

    // Stands for the elevated copy of the program writing the same log.
    const int other = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::write(other, "two\r\n", 5), 5);
    ::close(other);

    log->log(3, "three\n");
    EXPECT_TRUE(file_open_here());
    EXPECT_EQ(contents(), bom + "3 one\r\ntwo\r\n3 three\r\n");

    // Another writer while the log is open here: the next line still goes behind its text.
    const int again = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(again, 0);
    // The file's end moves by six bytes without the logger knowing, so "five" lands correctly only
    // if the logger writes at the current end rather than at a remembered offset.
    ASSERT_EQ(::write(again, "four\r\n", 6), 6);
    ::close(again);
    log->log(3, "five\n");
    EXPECT_EQ(contents(), bom + "3 one\r\ntwo\r\n3 three\r\nfour\r\n3 five\r\n");
}

TEST_F(file_logger_fixture, destruction_drops_pending_text) {
    fs::remove_all(folder);
    log->log(3, "never written\n");
    // Pending text still has the bare "\n": 2 + 13 + 1 = 16 bytes. The carriage return is added on
    // the way to the file.
    EXPECT_EQ(log->pending_size(), strlen("3 never written\n"));
    // With the folder back a write would succeed, so a missing file proves that destruction
    // doesn't try one.
    fs::create_directory(folder);
    log->decref();
    log = nullptr;
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(file_logger_fixture, lines_collect_while_the_folder_is_missing_then_are_dropped) {
    fs::remove_all(folder);
    // 100 bytes per line with its prefix.
    const std::string text(97, 'x');
    std::size_t expected = 0;
    int lines = 0;
    while (expected + the_file_logger::low_water <= the_file_logger::pending_capacity) {
        log->log(2, "%s\n", text.c_str());
        expected += 100;
        ++lines;
        ASSERT_EQ(log->pending_size(), expected) << "line " << lines;
    }
    EXPECT_EQ(lines, 2612); // the first line for which size + 1024 > capacity comes next

    // This line finds the buffer within 1,024 bytes of full: all of it is dropped first.
    log->log(2, "%s\n", "after the drop");
    const std::string kept = std::string(the_file_logger::dropped_open) + "2 after the drop\n";
    EXPECT_EQ(log->pending_size(), kept.size());
    EXPECT_FALSE(fs::exists(folder));

    fs::create_directory(folder);
    log->log(3, "%s\n", "folder back");
    EXPECT_EQ(log->pending_size(), 0u);
    EXPECT_EQ(contents(), bom +
                              "[log contents dropped due not being able to open log file for "
                              "writing]\r\n2 after the drop\r\n3 folder back\r\n");
}

TEST_F(file_logger_fixture, failed_writes_keep_the_text_then_drop_it) {
    // The process may write no file past the byte-order mark: every line fails ("too large").
    std::optional<test::file_size_limit> limit(std::in_place, bom.size());
    log->log(3, "%s\n", "kept");
    EXPECT_EQ(log->pending_size(), strlen("3 kept\n"));
    // 997 + 2 for the prefix + 1 for the line end: 1,000 bytes per call.
    const std::string text(997, 'y');
    while (log->pending_size() + the_file_logger::low_water <= the_file_logger::pending_capacity)
        log->log(2, "%s\n", text.c_str());
    log->log(2, "%s\n", "after the drop");
    const std::string kept = std::string(the_file_logger::dropped_write) + "2 after the drop\n";
    EXPECT_EQ(log->pending_size(), kept.size());

    // With the log writable again, the dropped-contents line arrives first.
    limit.reset();
    log->log(3, "%s\n", "writable");
    EXPECT_EQ(contents(),
              bom + "[log contents dropped due to error writing to the log file]\r\n"
                    "2 after the drop\r\n3 writable\r\n");
}

TEST_F(file_logger_fixture, text_longer_than_the_free_space_leaves_its_prefix) {
    // As long as the buffer, so it can't fit behind its two-byte prefix. The text and its line end
    // are lost but "2 " stays, and the next call continues that line as "2 3 next".
    const std::string huge(the_file_logger::pending_capacity, 'z');
    log->log(2, "%s\n", huge.c_str());
    log->log(3, "%s\n", "next");
    // Just fits: the free space is the whole buffer less the prefix.
    const std::string fits(the_file_logger::pending_capacity - 2, 'w');
    log->log(1, "%s", fits.c_str());
    const std::string got = contents();
    EXPECT_EQ(got.substr(0, 13), bom + "2 3 next\r\n");
    EXPECT_EQ(got.size(), 13 + 2 + fits.size());
    EXPECT_EQ(got.substr(13, 4), "1 ww");
}

TEST_F(file_logger_fixture, lines_from_two_threads_never_interleave) {
    constexpr int per_thread = 3000;
    auto writer = [this](int id) {
        for (int i = 0; i < per_thread; ++i)
            log->log(2, "thread %d line %05d %s\n", id, i, "...............................");
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();

    std::string got = contents();
    ASSERT_EQ(got.substr(0, 3), bom);
    got.erase(0, 3);
    int next[3] = {0, 0, 0};
    std::size_t pos = 0;
    int count = 0;
    while (pos < got.size()) {
        const std::size_t end = got.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = got.substr(pos, end - pos);
        int id = 0, n = 0;
        char tail[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "2 thread %d line %d %63s", &id, &n, tail), 3)
            << line;
        ASSERT_TRUE(id == 1 || id == 2) << line;
        // Each thread's lines arrive whole and in order.
        ASSERT_EQ(n, next[id]) << line;
        ++next[id];
        char expected[128];
        // Building the line again also catches stray text behind the tail, which sscanf would
        // ignore.
        std::snprintf(expected, sizeof expected, "2 thread %d line %05d %s", id, n,
                      "...............................");
        ASSERT_EQ(line, expected);
        pos = end + 2;
        ++count;
    }
    // Order alone would not reveal lines missing at a thread's end; the total does.
    EXPECT_EQ(count, 2 * per_thread);
}

} // namespace
} // namespace qv
