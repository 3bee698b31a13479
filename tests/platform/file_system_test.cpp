// The file-system functions on real files in scratch folders: attributes, existence, folder
// trees, deletion, replacement, the temporary folder and the program's own path, with the
// failure reports they make.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"
#include "tests/test_loggers.h"
#include "tests/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::recording_errors;

// The functions under test take UTF-16 paths, while std::filesystem keeps the native bytes.
// Converting from one fs::path makes the call and the later check name the same file.
std::u16string w(const fs::path& p) { return from_utf8(p.string()); }

// Keeps the permission, set-id and sticky bits and drops the file type, so the result compares
// directly with a value such as 0464. When stat fails, the check is recorded and the zeroed
// structure gives 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

using test::env_guard;

// Runs the test with the working folder changed, and changes it back.
class cwd_guard {
public:
    // The old folder is read in the initializer list, before the body changes it; the other way
    // round, the guard would save the new folder.
    explicit cwd_guard(const fs::path& to) : saved(fs::current_path()) { fs::current_path(to); }
    // The working folder belongs to the whole process, so a test that left it changed would alter
    // relative paths in the tests after it.
    ~cwd_guard() { fs::current_path(saved); }

private:
    fs::path saved;
};

TEST(native_path, windows_forms_name_nothing_here) {
    for (std::u16string text : {u"C:\\Windows\\x", u"c:/a/b", u"\\\\srv\\share\\f",
                                u"\\\\?\\C:\\a", u"\\\\?\\UNC\\srv\\share", u"\\\\.\\PhysicalDrive0",
                                u"//srv/share/x"}) {
        // A non-empty start value shows that a failed conversion clears the output instead of
        // leaving an old path in it.
        std::string out = "stale";
        // The last error is reset in each round so that the code checked below must come from this
        // call and not from the round before.
        set_last_error(0);
        EXPECT_FALSE(native_path(text, out)) << to_utf8(text);
        EXPECT_EQ(get_last_error(), win_error::path_not_found) << to_utf8(text);
        EXPECT_EQ(out, "");
    }
}

TEST(native_path, posix_and_relative_paths_pass_as_utf8) {
    // Accepted text changes only its encoding: U+00E9 becomes the two bytes c3 a9. An empty path
    // is a success with an empty result, not an error.
    struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"/home/u/x", "/home/u/x"},
        {u"a/b", "a/b"},
        {u"/tmp/caf\u00e9", "/tmp/caf\xc3\xa9"},
        {u"C:file", "C:file"}, // no drive-relative form here: a plain name
        {u"", ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(native_path(c.in, out)) << c.out;
        EXPECT_EQ(out, c.out);
    }
    std::string out;
    // The length 8 is passed because a constructor given only the pointer would stop at the NUL.
    // If such a path were accepted, the system calls would see just "/tmp/a" and act on a
    // different file.
    EXPECT_FALSE(native_path(std::u16string(u"/tmp/a\0b", 8), out)) << "embedded NUL";
}

TEST(get_attributes, files_and_folders) {
    test::scratch_dir dir;
    test::write_file(dir / "plain", "x");
    test::write_file(dir / "ro", "x");
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / "ro_folder");
    // The modes are set only after everything is created, since they decide the read-only
    // attribute expected below.
    ASSERT_EQ(::chmod((dir / "ro").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((dir / "ro_folder").c_str(), 0555), 0);

    // The value normal stands alone: it is expected only where neither readonly nor directory
    // applies. A read-only file therefore gives readonly without normal, and a read-only folder
    // gives both of its bits.
    struct {
        const char* name;
        std::uint32_t attributes;
        bool is_file, is_folder;
    } cases[] = {
        {"plain", file_attribute::normal, true, false},
        {"ro", file_attribute::readonly, true, false},
        {"folder", file_attribute::directory, false, true},
        {"ro_folder", file_attribute::directory | file_attribute::readonly, false, true},
    };
    for (const auto& c : cases) {
        std::uint32_t a = 0;
        EXPECT_TRUE(get_attributes(w(dir / c.name), a)) << c.name;
        EXPECT_EQ(a, c.attributes) << c.name;
        // A folder is not a file to file_exists, nor a file a folder to folder_exists, so at most
        // one of the two holds for a path.
        EXPECT_EQ(file_exists(w(dir / c.name)), c.is_file) << c.name;
        EXPECT_EQ(folder_exists(w(dir / c.name)), c.is_folder) << c.name;
    }
    // A trailing slash names the folder too.
    EXPECT_TRUE(folder_exists(dir.u16_slash() + u"folder/"));
}

TEST(get_attributes, failures_give_zero_and_the_reason) {
    test::scratch_dir dir;
    test::write_file(dir / "file", "x");
    // The code tells a missing last name from a path that cannot be followed: "missing" gives
    // file_not_found, while a name below a regular file gives path_not_found. Windows forms are
    // told apart too, so a drive root, a share root and a path below either have codes of their
    // own.
    struct {
        std::u16string path;
        std::uint32_t error;
    } cases[] = {
        {w(dir / "missing"), win_error::file_not_found},
        {w(dir / "file" / "below"), win_error::path_not_found}, // ENOTDIR
        {u"C:\\", win_error::not_ready},                        // a drive root
        {u"C:", win_error::file_not_found}, // no drive-relative form: a plain, missing name
        {u"\\\\srv\\share", win_error::dev_not_exist},          // a share root
        {u"\\\\srv\\share\\x", win_error::path_not_found},
        {u"D:\\dir\\", win_error::path_not_found},
    };
    for (const auto& c : cases) {
        // A non-zero start value, so that the 0 expected below proves the output was written on
        // failure.
        std::uint32_t a = 0x1234;
        set_last_error(0);
        EXPECT_FALSE(get_attributes(c.path, a)) << to_utf8(c.path);
        EXPECT_EQ(a, 0u) << to_utf8(c.path);
        EXPECT_EQ(get_last_error(), c.error) << to_utf8(c.path);
        // The two existence functions turn every failure into false. A caller that needs the
        // reason has to use get_attributes and the last error.
        EXPECT_FALSE(file_exists(c.path));
        EXPECT_FALSE(folder_exists(c.path));
    }
}

TEST(set_attributes, read_only_bit_is_the_owner_write_permission) {
    test::scratch_dir dir;
    const fs::path f = dir / "f";
    test::write_file(f, "x");
    // The mode is set explicitly because the umask may have removed the group's write bit when the
    // file was created.
    ASSERT_EQ(::chmod(f.c_str(), 0664), 0);

    EXPECT_TRUE(set_attributes(w(f), file_attribute::readonly | file_attribute::normal));
    // Only the owner's write bit goes: 0664 without 0200 is 0464. The group can still write, which
    // shows that the other bits are left as they were.
    EXPECT_EQ(mode_of(f), 0464u);
    std::uint32_t a = 0;
    EXPECT_TRUE(get_attributes(w(f), a));
    // The owner's bit alone decides: at 0464 the group may still write, yet the file counts as
    // read-only. The normal flag that was passed along does not come back.
    EXPECT_EQ(a, file_attribute::readonly);

    EXPECT_TRUE(set_attributes(w(f), file_attribute::normal));
    // Leaving readonly out restores the owner's bit, 0464 | 0200 = 0664, so the two calls undo
    // each other.
    EXPECT_EQ(mode_of(f), 0664u);

    set_last_error(0);
    EXPECT_FALSE(set_attributes(w(dir / "missing"), file_attribute::normal));
    EXPECT_EQ(get_last_error(), win_error::file_not_found);
}

TEST(create_folder_tree, creates_the_missing_levels_below_existing_parents) {
    test::scratch_dir dir;
    fs::create_directory(dir / "a");
    test::write_file(dir / "a" / "keep", "k");
    recording_errors errors;

    // Two levels are missing here, b and c, so one call has to make the parent before the child.
    EXPECT_TRUE(create_folder_tree(w(dir / "a" / "b" / "c"), &errors));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    // The parent that was already there keeps its content; the call adds levels and replaces
    // nothing.
    EXPECT_EQ(test::read_file(dir / "a" / "keep"), "k");

    // Existing trees, trailing separators and doubled separators are fine.
    EXPECT_TRUE(create_folder_tree(w(dir / "a" / "b" / "c"), &errors));
    EXPECT_TRUE(create_folder_tree(dir.u16_slash() + u"x//y/", &errors));
    EXPECT_TRUE(fs::is_directory(dir / "x" / "y"));
    // The same recorder was passed to every call, so this check also shows that a level that
    // already exists is not reported as a failure.
    EXPECT_TRUE(errors.failures.empty());
}

TEST(create_folder_tree, relative_paths_build_on_the_working_folder) {
    test::scratch_dir dir;
    // Declared after the scratch folder and therefore destroyed before it, so the process has left
    // that folder by the time dir ends.
    cwd_guard in(dir.path());
    recording_errors errors;
    EXPECT_TRUE(create_folder_tree(u"r1/r2", &errors));
    EXPECT_TRUE(fs::is_directory(dir / "r1" / "r2"));
    EXPECT_TRUE(errors.failures.empty());
}

TEST(create_folder_tree, failures_are_reported) {
    test::scratch_dir dir;
    test::write_file(dir / "file", "x");
    const std::string base = dir.str();
    // 300 bytes is over the 255 that common Linux file systems allow for one name, which gives
    // errno 36.
    const std::string long_name(300, 'n');
    // Failures come from two stages. The form of the path is judged first and reported as
    // GetPathType, with the path alone as detail; an embedded NUL cuts that detail to "/tmp/x".
    // Creating the levels comes second and is reported as CreateDirectory with the errno text.
    // There the detail holds the whole path asked for, even when a parent level was the one that
    // failed.
    struct {
        std::u16string path;
        const char* function;
        std::uint32_t code;
        std::string detail;
    } cases[] = {
        {u"C:\\a\\b", "GetPathType", 3, "C:\\a\\b"},
        {u"\\\\srv\\share\\a", "GetPathType", 4, "\\\\srv\\share\\a"},
        {u"\\\\srv", "GetPathType", 4, "\\\\srv"},
        {std::u16string(u"/tmp/x\0y", 8), "GetPathType", 0xFFFFFFFF, "/tmp/x"},
        {u"C:", "GetPathType", 0xFFFFFFFF, "C:"},
        // A regular file where a folder should be, as a parent or as the last level: that
        // name exists, but no folder was made, so it is no success.
        {w(dir / "file" / "sub" / "x"), "CreateDirectory", win_error::already_exists,
         base + "/file/sub/x (errno 17, File exists)"},
        {w(dir / "file"), "CreateDirectory", win_error::already_exists,
         base + "/file (errno 17, File exists)"},
        {w(dir / long_name / "x"), "CreateDirectory", win_error::filename_exced_range,
         base + "/" + long_name + "/x (errno 36, File name too long)"},
    };
    for (const auto& c : cases) {
        recording_errors errors;
        EXPECT_FALSE(create_folder_tree(c.path, &errors)) << c.detail;
        // One failed call makes exactly one report, however many levels the path has. The
        // assertion also guards the index 0 used below.
        ASSERT_EQ(errors.failures.size(), 1u) << c.detail;
        EXPECT_EQ(errors.failures[0].function, c.function);
        EXPECT_EQ(errors.failures[0].code, c.code) << c.detail;
        EXPECT_EQ(errors.failures[0].detail, c.detail);
        // Without a callback the result is the same and nothing breaks.
        EXPECT_FALSE(create_folder_tree(c.path, nullptr));
    }
}

TEST(create_folder_tree, unwritable_parent_is_access_denied) {
    // Root may write into a folder without write permission, so the call would succeed and the
    // checks below would fail.
    if (test::running_as_root())
        GTEST_SKIP() << "running as root, which ignores folder permissions";
    test::scratch_dir dir;
    fs::create_directory(dir / "locked");
    // Mode 0555 still lets the folder be entered and listed, but no new entry can be made in it.
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
    recording_errors errors;
    EXPECT_FALSE(create_folder_tree(w(dir / "locked" / "sub"), &errors));
    ASSERT_EQ(errors.failures.size(), 1u);
    EXPECT_EQ(errors.failures[0].function, "CreateDirectory");
    EXPECT_EQ(errors.failures[0].code, win_error::access_denied);
    EXPECT_EQ(errors.failures[0].detail,
              dir.str() + "/locked/sub (errno 13, Permission denied)");
}

TEST(delete_file, deletes_plain_and_read_only_files) {
    test::scratch_dir dir;
    test::write_file(dir / "plain", "x");
    test::write_file(dir / "ro", "x");
    // A second name for the read-only file shows that its bit was cleared before deleting.
    ASSERT_EQ(::link((dir / "ro").c_str(), (dir / "ro_link").c_str()), 0);
    // The mode belongs to the file and not to the name, so ro_link shows 0444 as well from here
    // on.
    ASSERT_EQ(::chmod((dir / "ro").c_str(), 0444), 0);
    recording_errors errors;

    EXPECT_TRUE(delete_file(w(dir / "plain"), &errors));
    EXPECT_TRUE(delete_file(w(dir / "ro"), &errors));
    EXPECT_FALSE(fs::exists(dir / "plain"));
    EXPECT_FALSE(fs::exists(dir / "ro"));
    // Deleting a name on Linux needs write permission on the folder, not on the file, so success
    // alone would not show that the bit was cleared. The remaining name does: 0444 | 0200 = 0644.
    EXPECT_EQ(mode_of(dir / "ro_link"), 0644u);
    EXPECT_TRUE(errors.failures.empty());
}

TEST(delete_file, failures_are_reported) {
    test::scratch_dir dir;
    fs::create_directory(dir / "folder");
    const std::string base = dir.str();
    // The function reported shows how far the call came. The attributes are queried first, so a
    // missing file fails there, while a folder passes that step and fails at the deletion. The
    // Windows path has no errno text in its detail, because it names nothing here.
    struct {
        std::u16string path;
        const char* function;
        std::uint32_t code;
        std::string detail;
    } cases[] = {
        {w(dir / "missing"), "GetFileAttributes", win_error::file_not_found,
         base + "/missing (errno 2, No such file or directory)"},
        {w(dir / "folder"), "DeleteFile", win_error::access_denied,
         base + "/folder (errno 21, Is a directory)"},
        {u"C:\\x.txt", "GetFileAttributes", win_error::path_not_found, "C:\\x.txt"},
    };
    for (const auto& c : cases) {
        recording_errors errors;
        EXPECT_FALSE(delete_file(c.path, &errors)) << c.detail;
        ASSERT_EQ(errors.failures.size(), 1u) << c.detail;
        EXPECT_EQ(errors.failures[0].function, c.function);
        EXPECT_EQ(errors.failures[0].code, c.code);
        EXPECT_EQ(errors.failures[0].detail, c.detail);
    }
    // The refusal must leave the folder in place, even though it is empty and could have been
    // removed.
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(move_file_replace, replaces_the_target) {
    test::scratch_dir dir;
    test::write_file(dir / "new", "fresh");
    test::write_file(dir / "old", "stale");
    recording_errors errors;
    EXPECT_TRUE(move_file_replace(w(dir / "new"), w(dir / "old"), &errors));
    // After a move the old name is gone, so the content is in one place only and no copy stays
    // behind.
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_EQ(test::read_file(dir / "old"), "fresh");
    // A missing target is simply created.
    test::write_file(dir / "a", "A");
    EXPECT_TRUE(move_file_replace(w(dir / "a"), w(dir / "b"), &errors));
    EXPECT_EQ(test::read_file(dir / "b"), "A");
    EXPECT_TRUE(errors.failures.empty());
}

TEST(move_file_replace, failures_name_both_paths) {
    test::scratch_dir dir;
    const std::string from = (dir / "missing").string(), to = (dir / "t").string();
    recording_errors errors;
    EXPECT_FALSE(move_file_replace(w(dir / "missing"), w(dir / "t"), &errors));
    // A Windows path as the source fails as well, even though the target is a usable path.
    EXPECT_FALSE(move_file_replace(u"C:\\a", w(dir / "t"), &errors));
    ASSERT_EQ(errors.failures.size(), 2u);
    EXPECT_EQ(errors.failures[0].function, "MoveFileEx");
    EXPECT_EQ(errors.failures[0].code, win_error::file_not_found);
    // Both paths are given, source first, with a space between them and the errno text at the end.
    EXPECT_EQ(errors.failures[0].detail, from + " " + to + " (errno 2, No such file or directory)");
    EXPECT_EQ(errors.failures[1].function, "MoveFileEx");
    EXPECT_EQ(errors.failures[1].code, win_error::path_not_found);
    // The source appears as it was passed in, and no errno text follows.
    EXPECT_EQ(errors.failures[1].detail, "C:\\a " + to);
}

TEST(temp_folder, follows_tmpdir_and_creates_it) {
    test::scratch_dir dir;
    // The environment is shared by the whole process, so TMPDIR is put under a guard before the
    // test sets and unsets it.
    env_guard keep("TMPDIR");

    ::setenv("TMPDIR", (dir / "t1" / "t2").c_str(), 1);
    std::u16string out;
    // Neither t1 nor t2 exists yet, so the call has to create both levels.
    EXPECT_TRUE(temp_folder(out));
    // The result ends in a slash, so a caller can append a file name directly.
    EXPECT_EQ(to_utf8(out), (dir / "t1" / "t2").string() + "/");
    EXPECT_TRUE(fs::is_directory(dir / "t1" / "t2"));

    ::setenv("TMPDIR", (dir.str() + "/").c_str(), 1);
    EXPECT_TRUE(temp_folder(out));
    // TMPDIR already ended in a slash this time, and no second one is added.
    EXPECT_EQ(to_utf8(out), dir.str() + "/");

    ::unsetenv("TMPDIR");
    EXPECT_TRUE(temp_folder(out));
    // Without the variable the folder is /tmp, again with its closing slash.
    EXPECT_EQ(out, u"/tmp/");

    // A temporary folder that cannot be made is a failure, with the path still given.
    test::write_file(dir / "file", "x");
    ::setenv("TMPDIR", (dir / "file").c_str(), 1);
    // The name is taken by a regular file, so no folder can be made. The call does not fall back
    // to /tmp, which would hide a wrong setting.
    EXPECT_FALSE(temp_folder(out));
}

TEST(program_path, names_this_test_program) {
    std::u16string out;
    recording_errors errors;
    // The checks below use the path, so the test stops here if there is none.
    ASSERT_TRUE(program_path(out, &errors));
    const fs::path p = to_utf8(out);
    EXPECT_TRUE(p.is_absolute());
    EXPECT_TRUE(fs::is_regular_file(p));
    // This is the file name of the test executable, so renaming the build target means changing it
    // here too.
    EXPECT_EQ(p.filename(), "qv_platform_tests");
    EXPECT_TRUE(errors.failures.empty());
}

} // namespace
} // namespace qv
