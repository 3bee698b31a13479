/*
 * Checks reading and writing whole files and following redirect files, using real files in scratch
 * folders. The read and write tests look at the boolean result together with what the output
 * string or target file holds afterwards and the lines a capturing logger received. The redirect
 * tests share a fixture whose follow() passes one start folder through follow_redirects() and
 * hands back the folder it ended with. Captured lines pile up for as long as a logger lives, so a
 * test with several failures either clears them in between or counts on from the earlier ones.
 */
#include "ini/ini_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "platform/ref_counted.h"
#include "platform/wstring_wtf.h"
#include "tests/test_loggers.h"
#include "tests/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Keeps every line it is given, prefix (level marker and space) included.
using test::capture_logger;

ref_ptr<capture_logger> make_capture() { return ref_ptr<capture_logger>::adopt(new capture_logger); }

// The functions under test take UTF-16 paths while the scratch folder yields std::filesystem ones,
// so each path crosses over through UTF-8 here.
std::u16string w(const fs::path& p) { return from_utf8(p.string()); }

// The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99.
TEST(ReadEntireFile, SizeLimit) {
    test::scratch_dir dir;
    const std::string content(100, 'x');
    test::write_file(dir / "f", content);
    auto log = make_capture();

    std::string out;
    EXPECT_TRUE(read_entire_file(w(dir / "f"), out, 100, log.get()));
    EXPECT_EQ(out, content);
    EXPECT_TRUE(log->lines.empty());

    // The marker text shows that a refused read leaves the caller's string alone instead of
    // clearing it or filling it partly.
    out = "kept";
    EXPECT_FALSE(read_entire_file(w(dir / "f"), out, 99, log.get()));
    EXPECT_EQ(out, "kept");
    EXPECT_THAT(log->lines,
                ::testing::ElementsAre("0 File [" + (dir / "f").string() + "] is too big, 100 bytes\n"));
}

TEST(ReadEntireFile, EmptyMissingAndFolder) {
    test::scratch_dir dir;
    test::write_file(dir / "empty", "");
    auto log = make_capture();

    // An empty file is a success, so the old text must give way to an empty string. That differs
    // from a failed read, which keeps the string.
    std::string out = "old";
    EXPECT_TRUE(read_entire_file(w(dir / "empty"), out, 10, log.get()));
    EXPECT_EQ(out, "");

    EXPECT_FALSE(read_entire_file(w(dir / "missing"), out, 10, log.get()));
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_THAT(log->lines[0], HasSubstr("0 Function CreateFile() failed with 2"));
    EXPECT_THAT(log->lines[0], HasSubstr((dir / "missing").string()));

    // A folder is refused even under a limit of 1048576 bytes. The log now holds two lines, one
    // for the missing file and one for this failure.
    EXPECT_FALSE(read_entire_file(w(dir.path()), out, 1 << 20, log.get()));
    EXPECT_EQ(log->lines.size(), 2u);

    // without a logger the failure is still a failure
    EXPECT_FALSE(read_entire_file(w(dir / "missing"), out, 10, nullptr));
}

// A settings, redirect or snapshot path may name a FIFO or a device: refused at once, never
// waited on or read without end.
TEST(ReadEntireFile, FifoAndDeviceAreRefused) {
    test::scratch_dir dir;
    const fs::path fifo = dir / "settings.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto log = make_capture();
    std::string out = "kept";
    // Starts as true so that the later EXPECT_FALSE can pass only if the callback ran and the read
    // reported failure.
    bool read = true;
    // Opening a FIFO for reading normally blocks until some process opens it for writing. A plain
    // call could therefore hang the whole test run, which is why it goes through this helper.
    EXPECT_TRUE(test::returns_without_a_writer(
        fifo, [&] { read = read_entire_file(w(fifo), out, settings_size_limit, log.get()); }));
    EXPECT_FALSE(read);
    EXPECT_EQ(out, "kept");
    EXPECT_THAT(log->lines, ::testing::ElementsAre("0 Function CreateFile() failed with 5, " +
                                                   fifo.string() +
                                                   " 80000000 00000001 00000003 00000000 (not a "
                                                   "regular file)\n"));

    // The device is looked for first because a sandbox may lack it. Reading it never reaches an
    // end of file, so the refusal has to come from the kind of file and not from its contents.
    if (fs::exists("/dev/zero")) {
        EXPECT_FALSE(read_entire_file(u"/dev/zero", out, snapshot_size_limit, log.get()));
        EXPECT_EQ(out, "kept");
    }
}

TEST(WriteEntireFile, CreatesAndReplaces) {
    test::scratch_dir dir;
    const fs::path target = dir / "settings.ini";
    auto log = make_capture();

    EXPECT_TRUE(write_entire_file(w(target), "first version, longer", log.get()));
    EXPECT_EQ(test::read_file(target), "first version, longer");
    // The explicit length 3 keeps the NUL and the "b", which a plain literal would lose. Three
    // bytes after 21 also show that no tail of the longer first version survives.
    EXPECT_TRUE(write_entire_file(w(target), std::string("a\0b", 3), log.get()));
    EXPECT_EQ(test::read_file(target), std::string("a\0b", 3));
    EXPECT_TRUE(write_entire_file(w(target), "", log.get()));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    // The single entry shows that replacing the file three times left no helper file beside it.
    EXPECT_EQ(test::entries(dir.path()), std::vector<std::string>{"settings.ini"});
    EXPECT_TRUE(log->lines.empty());
}

TEST(WriteEntireFile, FailureLeavesOldContents) {
    test::scratch_dir dir;
    auto log = make_capture();

    // the folder does not exist
    EXPECT_FALSE(write_entire_file(w(dir / "no" / "such.ini"), "x", log.get()));
    EXPECT_THAT(log->all(), HasSubstr("CreateFile"));

    // the target is a folder: the new file is written but cannot replace it
    fs::create_directory(dir / "folder");
    // A file inside makes any damage visible: the failed replacement must neither remove the
    // folder nor empty it.
    test::write_file(dir / "folder" / "inside", "keep");
    log->lines.clear();
    EXPECT_FALSE(write_entire_file(w(dir / "folder"), "x", log.get()));
    EXPECT_FALSE(log->lines.empty());
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(test::read_file(dir / "folder" / "inside"), "keep");
    EXPECT_EQ(test::entries(dir.path()), std::vector<std::string>{"folder"});

    // the disk fills up while the new file is written: the old file stays as it was
    test::write_file(dir / "settings.ini", "old contents");
    log->lines.clear();
    {
        // The new text has 14 bytes, so a cap of 4 makes the write fail partway. The block ends
        // the cap before the next step, which has to write 12 bytes of its own.
        test::file_size_limit full(4);
        EXPECT_FALSE(write_entire_file(w(dir / "settings.ini"), "new and longer", log.get()));
    }
    EXPECT_THAT(log->all(), HasSubstr("WriteFile"));
    EXPECT_EQ(test::read_file(dir / "settings.ini"), "old contents");
    // The partly written new file must be gone too, so the listing holds just the two names made
    // by the test.
    EXPECT_EQ(test::entries(dir.path()), (std::vector<std::string>{"folder", "settings.ini"}));

    // a folder that takes no new files (permissions bind only without root)
    if (!test::running_as_root()) {
        fs::create_directory(dir / "ro");
        test::write_file(dir / "ro" / "settings.ini", "old contents");
        // The mode change touches the folder and not the file in it. Overwriting the old file in
        // place would not need write permission on the folder, so the expected failure shows that
        // the new contents start out as a separate file there.
        ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
        EXPECT_FALSE(write_entire_file(w(dir / "ro" / "settings.ini"), "new", log.get()));
        EXPECT_EQ(test::read_file(dir / "ro" / "settings.ini"), "old contents");
        EXPECT_EQ(test::entries(dir / "ro"), std::vector<std::string>{"settings.ini"});
    }
}

// Three folders a, b and c in a scratch folder; redirect files are written into them.
struct redirect_fixture : ::testing::Test {
    test::scratch_dir dir;
    ref_ptr<capture_logger> log = make_capture();
    std::string a, b, c; // without trailing separators

    void SetUp() override {
        a = (dir / "a").string();
        b = (dir / "b").string();
        c = (dir / "c").string();
        fs::create_directories(a);
        fs::create_directories(b);
        fs::create_directories(c);
    }
    // Replaces a redirect.ini that is already in the folder, so a table-driven test can call it
    // again for each row.
    void redirect(const std::string& folder, const std::string& content) {
        test::write_file(fs::path(folder) / "redirect.ini", content);
    }
    // The folder string is both input and output of follow_redirects(). It is copied back on
    // failure as well, which lets a test see that a failed lookup left it unchanged.
    bool follow(std::string start, std::string& result) {
        std::u16string f = from_utf8(start);
        bool ok = follow_redirects(f, log.get());
        result = to_utf8(f);
        return ok;
    }
};

// The separator is added once: a folder that already ends in one comes back as it was.
TEST_F(redirect_fixture, NoRedirectAddsSeparator) {
    std::string result;
    EXPECT_TRUE(follow(a, result));
    EXPECT_EQ(result, a + "/");
    EXPECT_TRUE(follow(a + "/", result));
    EXPECT_EQ(result, a + "/");
    EXPECT_TRUE(log->lines.empty());
}

// Just the first line of a redirect file counts, and white space around it is dropped. The search
// goes from a to b, gains a separator, reads b's file and ends at c. The log shows each target as
// its file spells it, so b appears without a slash and c with one.
TEST_F(redirect_fixture, ChainOfTwo) {
    redirect(a, b + "\r\nignored second line");
    redirect(b, "  " + c + "/\t\n");
    std::string result;
    EXPECT_TRUE(follow(a, result));
    EXPECT_EQ(result, c + "/");
    EXPECT_THAT(log->lines, ::testing::ElementsAre("3 Redirected from [" + a + "/] to [" + b + "]\n",
                                                   "3 Redirected from [" + b + "/] to [" + c + "/]\n"));
}

TEST_F(redirect_fixture, TargetFolderNeedNotExist) {
    redirect(a, c + "/not/made/yet");
    std::string result;
    EXPECT_TRUE(follow(a, result));
    EXPECT_EQ(result, c + "/not/made/yet/");
    EXPECT_FALSE(fs::exists(c + "/not"));
}

// POSIX file names may hold any byte except a slash and NUL, so these characters must pass both in
// a redirect target and in the start folder.
TEST_F(redirect_fixture, NamesWindowsRefusesAreFolderNamesHere) {
    redirect(a, c + "/x?:*|<>\"y");
    std::string result;
    EXPECT_TRUE(follow(a, result));
    EXPECT_EQ(result, c + "/x?:*|<>\"y/");
    EXPECT_TRUE(follow(b + "/a|b", result));
    EXPECT_EQ(result, b + "/a|b/");
}

TEST_F(redirect_fixture, EnvironmentReferencesExpand) {
    ASSERT_EQ(::setenv("QV_INI_TEST_TARGET", b.c_str(), 1), 0);
    // The text starts with a percent sign and not a slash, so it counts as fully qualified only
    // once the variable is replaced.
    redirect(a, "%QV_INI_TEST_TARGET%/sub");
    std::string result;
    EXPECT_TRUE(follow(a, result));
    EXPECT_EQ(result, b + "/sub/");
    ::unsetenv("QV_INI_TEST_TARGET");
}

// A two-folder cycle logs its hops before the error, so rows list just the final lines. Text that
// is not valid UTF-8 is reported like an empty file, and a path holding a NUL is logged up to that
// NUL: seven bytes of "/tmp", NUL, "/x" appear as [/tmp].
TEST_F(redirect_fixture, Failures) {
    const struct {
        const char* name;
        std::string a_content;
        std::string b_content; // empty: no redirect file in b
        std::vector<std::string> expected;
    } cases[] = {
        {"cycle of two", b, a, {"0 Cyclic redirect\n"}},
        {"points at itself", a + "/", "", {"0 Cyclic redirect\n"}},
        {"empty first line", "\r\n" + b, "", {"0 [" + a + "/redirect.ini] is empty\n"}},
        {"white space only", " \t ", "", {"0 [" + a + "/redirect.ini] is empty\n"}},
        {"empty file", "", "", {"0 [" + a + "/redirect.ini] is empty\n"}},
        {"invalid UTF-8", "/tmp/\xC3\x28", "", {"0 [" + a + "/redirect.ini] is empty\n"}},
        {"relative",
         "relative/dir",
         "",
         {"0 Config path needs to be in a fully-qualified format\n", "3 [relative/dir]\n"}},
        {"second hop relative",
         b,
         "x",
         {"0 Config path needs to be in a fully-qualified format\n", "3 [x]\n"}},
        {"NUL inside", std::string("/tmp\0/x", 7), "",
         {"0 Specified config location is not a valid path\n", "3 [/tmp]\n"}},
        {"too big", std::string(8193, '/'), "",
         {"0 File [" + a + "/redirect.ini] is too big, 8193 bytes\n"}},
    };
    // Inside the loop c is the table row and hides the fixture's folder of the same name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->lines.clear();
        redirect(a, c.a_content);
        // Drops what an earlier row left in b, so that a row without b_content really ends its
        // chain there. Removing a file that does not exist is no error.
        fs::remove(fs::path(b) / "redirect.ini");
        if (!c.b_content.empty())
            redirect(b, c.b_content);
        std::string result;
        EXPECT_FALSE(follow(a, result));
        EXPECT_EQ(result, a) << "the folder is left as given";
        // Must stop the test when lines are missing, because the subtraction below would otherwise
        // step in front of the first element.
        ASSERT_GE(log->lines.size(), c.expected.size());
        std::vector<std::string> tail(log->lines.end() - c.expected.size(), log->lines.end());
        EXPECT_EQ(tail, c.expected);
    }
}

// A relative start folder is logged with its added separator, while an empty one stays empty and
// does not turn into "/", which would pass as a root path.
TEST_F(redirect_fixture, StartFolderChecked) {
    std::string result;
    EXPECT_FALSE(follow("relative/start", result));
    EXPECT_THAT(log->lines, ::testing::ElementsAre(
                                "0 Config path needs to be in a fully-qualified format\n",
                                "3 [relative/start/]\n"));
    log->lines.clear();
    EXPECT_FALSE(follow("", result));
    EXPECT_THAT(log->lines, ::testing::ElementsAre(
                                "0 Config path needs to be in a fully-qualified format\n", "3 []\n"));
    log->lines.clear();
    // Length 8 covers "/tmp/a", the NUL and "b". The log line ends at the NUL.
    EXPECT_FALSE(follow(std::string("/tmp/a\0b", 8), result));
    EXPECT_THAT(log->lines, ::testing::ElementsAre(
                                "0 Specified config location is not a valid path\n", "3 [/tmp/a]\n"));
}

} // namespace
} // namespace qv
