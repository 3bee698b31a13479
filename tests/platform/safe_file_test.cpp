// The safe-file module on real folders: appending never through a planted link, FIFO or second
// name; whole-file replacement through an exclusive temporary file that a failure removes; and,
// as root, files made in another user's folder given to that user.
#include "platform/safe_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/crash_hooks.h"
#include "platform/wstring_wtf.h"
#include "tests/test_loggers.h"
#include "tests/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::recording_errors;

std::u16string w(const fs::path& p) {
    return from_utf8(p.string());
}

// A scratch folder "in" (where the program writes) beside a file "outside" that nothing may
// change, and a way to plant each kind of trap under a name in "in".
struct planted : ::testing::Test {
    test::scratch_dir dir;
    fs::path in = dir / "in";
    fs::path outside = dir / "outside";
    const std::string outside_text = "belongs to someone else\n";

    void SetUp() override {
        fs::create_directory(in);
        test::write_file(outside, outside_text);
        ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
    }
    enum trap { symlink_to_outside, dangling_symlink, hard_link_to_outside, fifo, folder };
    static constexpr trap traps[] = {symlink_to_outside, dangling_symlink, hard_link_to_outside,
                                     fifo, folder};
    static const char* name_of(trap t) {
        static const char* names[] = {"symlink", "dangling symlink", "hard link", "fifo", "folder"};
        return names[t];
    }
    void plant(trap t, const fs::path& at) {
        switch (t) {
        case symlink_to_outside:
            fs::create_symlink(outside, at);
            break;
        case dangling_symlink:
            fs::create_symlink(dir / "nowhere", at);
            break;
        case hard_link_to_outside:
            fs::create_hard_link(outside, at);
            break;
        case fifo:
            ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
            break;
        case folder:
            fs::create_directory(at);
            break;
        }
    }
    void expect_outside_untouched() const {
        EXPECT_EQ(test::read_file(outside), outside_text);
        EXPECT_EQ(fs::status(outside).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
};

TEST_F(planted, append_creates_then_appends_to_a_plain_file) {
    bool created = false;
    const fs::path log = in / "quarvelle.log";
    int fd = open_for_append(log.c_str(), created);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(created);
    ASSERT_EQ(::write(fd, "one\n", 4), 4);
    ::close(fd);
    fd = open_for_append(log.c_str(), created);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(created);
    // Appending: the offset is the end, whatever another writer put there meanwhile.
    test::write_file(log, "replaced by another writer\n");
    ASSERT_EQ(::write(fd, "two\n", 4), 4);
    ::close(fd);
    EXPECT_EQ(test::read_file(log), "replaced by another writer\ntwo\n");
    EXPECT_TRUE(append_crash_text((in / "crash.txt").c_str(), "boom\n", 5));
    EXPECT_TRUE(append_crash_text((in / "crash.txt").c_str(), "again\n", 6));
    EXPECT_EQ(test::read_file(in / "crash.txt"), "boom\nagain\n");
}

TEST_F(planted, append_refuses_every_trap_without_blocking) {
    for (trap t : traps) {
        SCOPED_TRACE(name_of(t));
        const fs::path at = in / (std::string("log-") + std::to_string(t));
        plant(t, at);
        // A FIFO with a reader waiting would take the text if it were opened.
        int reader = -1;
        if (t == fifo)
            reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
        bool created = true;
        errno = 0;
        EXPECT_EQ(open_for_append(at.c_str(), created), -1);
        EXPECT_NE(errno, 0);
        EXPECT_FALSE(created);
        EXPECT_FALSE(append_crash_text(at.c_str(), "crash\n", 6));
        if (reader >= 0) {
            char byte;
            EXPECT_EQ(::read(reader, &byte, 1), 0); // no writer ever came
            ::close(reader);
        }
        // and with no reader the open fails at once rather than waiting for one
        EXPECT_EQ(open_for_append(at.c_str(), created), -1);
        expect_outside_untouched();
    }
}

TEST_F(planted, replace_writes_a_new_file_and_never_through_a_trap) {
    recording_errors errors;
    EXPECT_TRUE(replace_file(w(in / "settings.ini"), "first", &errors));
    EXPECT_TRUE(replace_file(w(in / "settings.ini"), "second", &errors));
    EXPECT_EQ(test::read_file(in / "settings.ini"), "second");
    EXPECT_TRUE(errors.failures.empty());

    // Links under the target's name are replaced themselves; the fixed name that temporary
    // files once had is no longer used at all.
    for (trap t : {symlink_to_outside, dangling_symlink, hard_link_to_outside, fifo}) {
        SCOPED_TRACE(name_of(t));
        const fs::path target = in / (std::string("snap-") + std::to_string(t));
        plant(t, target);
        plant(t, fs::path(target.string() + ".new"));
        EXPECT_TRUE(replace_file(w(target), "fresh", &errors));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(test::read_file(target), "fresh");
        expect_outside_untouched();
    }
    EXPECT_TRUE(errors.failures.empty());
}

TEST_F(planted, temporary_names_are_fresh_and_beside_the_target) {
    replacement_file a, b;
    ASSERT_TRUE(a.create(w(in / "last-scan.quarvelle"), nullptr));
    ASSERT_TRUE(b.create(w(in / "last-scan.quarvelle"), nullptr));
    EXPECT_NE(a.temp_path(), b.temp_path());
    for (const replacement_file* f : {&a, &b}) {
        const fs::path temp = f->temp_path();
        EXPECT_EQ(temp.parent_path(), in);
        EXPECT_EQ(temp.filename().string().rfind("last-scan.quarvelle.", 0), 0u);
        EXPECT_GT(temp.filename().string().size(), std::string("last-scan.quarvelle..new").size());
    }
    // Dropped without a commit, neither leaves anything behind.
    a.discard();
    EXPECT_EQ(test::entries(in).size(), 1u);
}

TEST_F(planted, a_failure_at_any_step_leaves_the_old_file_whole) {
    test::write_file(in / "s.quarvelle", "old snapshot");
    recording_errors errors;

    { // the disk fills up during the write
        test::file_size_limit full(4);
        EXPECT_FALSE(replace_file(w(in / "s.quarvelle"), std::string(100, 'n'), &errors));
    }
    ASSERT_EQ(errors.failures.size(), 1u);
    EXPECT_EQ(errors.failures[0].function, "WriteFile");

    { // the same through the stream, whose failure shows only when it is written out
        test::file_size_limit full(4);
        replacement_file f;
        ASSERT_TRUE(f.create(w(in / "s.quarvelle"), &errors));
        ASSERT_NE(f.stream(), nullptr);
        std::fputs(std::string(100, 's').c_str(), f.stream());
        EXPECT_FALSE(f.commit());
    }
    ASSERT_EQ(errors.failures.size(), 2u);
    EXPECT_EQ(errors.failures[1].function, "WriteFile");

    // the rename cannot replace a folder that holds files
    fs::create_directory(in / "busy");
    test::write_file(in / "busy" / "x", "x");
    EXPECT_FALSE(replace_file(w(in / "busy"), "y", &errors));
    ASSERT_EQ(errors.failures.size(), 3u);
    EXPECT_EQ(errors.failures[2].function, "MoveFileEx");

    // the folder does not exist, or the name names a folder
    EXPECT_FALSE(replace_file(w(in / "no" / "such"), "y", &errors));
    EXPECT_FALSE(replace_file(u"/", "y", &errors));
    ASSERT_EQ(errors.failures.size(), 5u);
    EXPECT_EQ(errors.failures[3].function, "CreateFile");
    EXPECT_EQ(errors.failures[4].function, "CreateFile");

    EXPECT_EQ(test::read_file(in / "s.quarvelle"), "old snapshot");
    EXPECT_EQ(test::entries(in), (std::vector<std::string>{"busy", "s.quarvelle"}));

    // a stream written whole commits like a write
    replacement_file f;
    ASSERT_TRUE(f.create(w(in / "s.quarvelle"), &errors));
    std::fputs("new snapshot", f.stream());
    EXPECT_TRUE(f.commit());
    EXPECT_EQ(test::read_file(in / "s.quarvelle"), "new snapshot");
}

TEST_F(planted, as_root_files_made_in_another_users_folder_belong_to_that_user) {
    if (!test::running_as_root())
        GTEST_SKIP() << "needs root to own a file for another user";
    constexpr uid_t nobody = 65534;
    constexpr gid_t nogroup = 65534;
    ASSERT_EQ(::chown(in.c_str(), nobody, nogroup), 0);
    bool created = false;
    const int fd = open_for_append((in / "quarvelle.log").c_str(), created);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(replace_file(w(in / "settings.ini"), "s", nullptr));
    ASSERT_TRUE(append_crash_text((in / "crash.txt").c_str(), "c", 1));
    for (const char* name : {"quarvelle.log", "settings.ini", "crash.txt"}) {
        struct stat st;
        ASSERT_EQ(::stat((in / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, nobody) << name;
        EXPECT_EQ(st.st_gid, nogroup) << name;
    }
    // A folder of root's own keeps root's files.
    ASSERT_TRUE(replace_file(w(dir / "mine"), "m", nullptr));
    struct stat st;
    ASSERT_EQ(::stat((dir / "mine").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

} // namespace
} // namespace qv
