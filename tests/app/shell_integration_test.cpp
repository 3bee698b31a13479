// The snapshot file type registered in temporary XDG folders, with recording stand-ins for
// the database updates, and the scan log handed to a stand-in xdg-open or editor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/shell_integration.h"
#include "platform/file_system.h"
#include "platform/os_text.h"
#include "tests/test_loggers.h"
#include "tests/quiet_host.h"
#include "tests/test_support.h"

using namespace qv;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

using test::quiet_host;

// A program that appends its name and arguments, each in brackets, as one line to `record`,
// and exits with `status`.
void write_recorder(const fs::path& program, const fs::path& record, int status = 0) {
    test::write_file(program, "#!/bin/sh\n"
                              "{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do "
                              "printf ' [%s]' \"$a\"; done; echo; } >> '" +
                                  record.string() + "'\nexit " + std::to_string(status) +
                                  "\n");
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
}

std::string read_or_empty(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? test::read_file(p) : std::string();
}

// What a program started without waiting wrote, once it has written a whole line.
std::string wait_for_line(const fs::path& record) {
    for (int i = 0; i < 1000; ++i) {
        std::string text = read_or_empty(record);
        if (!text.empty() && text.back() == '\n')
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_or_empty(record);
}

std::string own_program() {
    std::u16string p;
    EXPECT_TRUE(program_path(p, nullptr));
    return to_os_bytes(p);
}

class shell_integration : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(dir / "config");
        session.data_home = (dir / "data").string();
        session.config_home = (dir / "config").string();
        session.search_path = bin.string();
        log = new test::capture_logger;
        a.set_log(log);
        log->decref();
    }
    void add_database_updates(int status = 0) {
        write_recorder(bin / "update-mime-database", record, status);
        write_recorder(bin / "update-desktop-database", record, status);
    }
    fs::path entry() const { return dir / "data/applications/quarvelle.desktop"; }
    fs::path mimeapps() const { return dir / "config/mimeapps.list"; }
    fs::path package() const { return dir / "data/mime/packages/quarvelle.xml"; }

    test::scratch_dir dir;
    fs::path bin = dir / "bin";
    fs::path record = dir / "record";
    quiet_host host;
    app a{host};
    test::capture_logger* log = nullptr;
    desktop_session session;
};

const char* const registered = "3 Registered .quarvelle file association\n";
const char* const not_registered = "3 Failed to registered .quarvelle file association\n";

TEST(shell_texts, exec_value_quotes_for_the_entry) {
    struct row {
        const char* program;
        const char* exec;
    };
    for (const row& r : {
             row{"/usr/bin/quarvelle", R"("/usr/bin/quarvelle" %f)"},
             row{"/opt/My Tools/quarvelle", R"("/opt/My Tools/quarvelle" %f)"},
             row{"/opt/100%/q", R"("/opt/100%%/q" %f)"},
             row{"/opt/$HOME/q", R"("/opt/\\$HOME/q" %f)"},
             row{"/opt/a\"b/q", R"("/opt/a\\"b/q" %f)"},
             row{"/opt/a`b/q", R"("/opt/a\\`b/q" %f)"},
             row{"/opt/a\\b/q", R"("/opt/a\\\\b/q" %f)"},
         })
        EXPECT_EQ(exec_value(r.program), r.exec) << r.program;
}

TEST(shell_texts, installed_files_are_the_ones_the_program_writes) {
    const fs::path data = fs::path(QV_TEST_DATA) / "../../data/desktop";
    EXPECT_EQ(test::read_file(data / "quarvelle.desktop"), desktop_entry_text("quarvelle %f"));
    EXPECT_EQ(test::read_file(data / "quarvelle.xml"), mime_package_text());
}

TEST(shell_texts, default_application_keeps_every_other_line) {
    struct row {
        const char* name;
        std::string before, after;
    };
    const std::string ours = "application/x-quarvelle-snapshot=quarvelle.desktop\n";
    const std::string others = "[Added Associations]\n"
                               "application/x-quarvelle-snapshot=old.desktop;\n"
                               "text/plain=gedit.desktop;\n";
    for (const row& r : std::vector<row>{
             {"empty", "", "[Default Applications]\n" + ours},
             {"no group", others, others + "\n[Default Applications]\n" + ours},
             {"no final line feed", "[Other]\na=b", "[Other]\na=b\n\n[Default Applications]\n" + ours},
             {"group without the key",
              "[Default Applications]\n# mine\ntext/html=firefox.desktop\n\n" + others,
              "[Default Applications]\n# mine\ntext/html=firefox.desktop\n" + ours + "\n" + others},
             {"group last, no final line feed", "[Default Applications]\ntext/html=f.desktop",
              "[Default Applications]\ntext/html=f.desktop\n" + ours},
             {"key replaced",
              others + "[Default Applications]\r\ntext/html=f.desktop\r\n"
                       "application/x-quarvelle-snapshot = other.desktop;quarvelle.desktop;\r\n"
                       "image/png=eog.desktop\r\n",
              others + "[Default Applications]\r\ntext/html=f.desktop\r\n" + ours +
                  "image/png=eog.desktop\r\n"},
         }) {
        const std::string after = with_default_application(r.before, snapshot_mime_type,
                                                           desktop_entry_name);
        EXPECT_EQ(after, r.after) << r.name;
        EXPECT_EQ(default_application(after, snapshot_mime_type), "quarvelle.desktop") << r.name;
    }
    EXPECT_EQ(default_application(others, snapshot_mime_type), "");
    EXPECT_EQ(default_application("[Default Applications]\napplication/x-quarvelle-snapshot="
                                  " ;b.desktop;quarvelle.desktop\n",
                                  snapshot_mime_type),
              "b.desktop");
}

TEST_F(shell_integration, first_start_registers_and_later_starts_write_nothing) {
    add_database_updates();
    const std::string other_lists = "[Added Associations]\ntext/plain=gedit.desktop;\n";
    test::write_file(mimeapps().string(), other_lists);
    fs::create_directories(entry().parent_path());
    // Another program's broken entry in the same folder is none of this program's business.
    const std::string broken = "[Desktop Entry\nExec=\xff\xfe broken\n";
    test::write_file(dir / "data/applications/broken.desktop", broken);

    register_file_association(a, session);
    EXPECT_EQ(log->all(), registered);
    const std::string entry_text = test::read_file(entry());
    EXPECT_EQ(desktop_entry_value(entry_text, "Exec"), exec_value(own_program()));
    EXPECT_EQ(desktop_entry_value(entry_text, "MimeType"), "application/x-quarvelle-snapshot;");
    EXPECT_EQ(test::read_file(package()), mime_package_text());
    EXPECT_EQ(test::read_file(mimeapps()),
              other_lists + "\n[Default Applications]\n"
                            "application/x-quarvelle-snapshot=quarvelle.desktop\n");
    EXPECT_EQ(test::read_file(dir / "data/applications/broken.desktop"), broken);
    EXPECT_EQ(test::read_file(record),
              "update-mime-database [" + session.data_home + "/mime]\n"
              "update-desktop-database [" + session.data_home + "/applications]\n");

    // Registered already: not a byte written, nothing run, nothing logged.
    struct stat before {}, after {};
    ASSERT_EQ(stat(entry().c_str(), &before), 0);
    log->lines.clear();
    register_file_association(a, session);
    ASSERT_EQ(stat(entry().c_str(), &after), 0);
    EXPECT_EQ(log->all(), "");
    EXPECT_EQ(before.st_ino, after.st_ino);
    const std::string runs = test::read_file(record);
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 2);
}

TEST_F(shell_integration, the_desktop_databases_take_the_registration) {
    // The real update programs, as a desktop runs them: the type's glob and magic compile, and
    // the entry is listed for the type.
    const char* system_path = "/usr/local/bin:/usr/bin:/bin";
    if (find_program("update-mime-database", system_path).empty() ||
        find_program("update-desktop-database", system_path).empty())
        GTEST_SKIP() << "shared-mime-info or desktop-file-utils is not installed";
    session.search_path = system_path;
    register_file_association(a, session);
    EXPECT_EQ(log->all(), registered);
    EXPECT_THAT(test::read_file(dir / "data/mime/globs2"),
                HasSubstr("application/x-quarvelle-snapshot:*.quarvelle"));
    EXPECT_THAT(test::read_file(dir / "data/mime/magic"),
                HasSubstr("application/x-quarvelle-snapshot"));
    EXPECT_THAT(test::read_file(dir / "data/applications/mimeinfo.cache"),
                HasSubstr("application/x-quarvelle-snapshot=quarvelle.desktop;"));
}

TEST_F(shell_integration, a_changed_command_or_default_is_written_again) {
    register_file_association(a, session);
    ASSERT_EQ(log->all(), registered); // no database updates installed: still registered

    // The program moved (the entry names another path), then another program took the type.
    test::write_file(entry(), desktop_entry_text("\"/old/place/quarvelle\" %f"));
    log->lines.clear();
    register_file_association(a, session);
    EXPECT_EQ(log->all(), registered);
    EXPECT_EQ(desktop_entry_value(test::read_file(entry()), "Exec"), exec_value(own_program()));

    test::write_file(mimeapps(), "[Default Applications]\n"
                                 "application/x-quarvelle-snapshot=other.desktop\n");
    log->lines.clear();
    register_file_association(a, session);
    EXPECT_EQ(log->all(), registered);
    EXPECT_EQ(default_application(test::read_file(mimeapps()), snapshot_mime_type),
              "quarvelle.desktop");
}

TEST_F(shell_integration, failures_log_the_line_and_leave_other_files_whole) {
    // The user's data folder cannot take folders (a file stands where one is needed).
    fs::create_directories(dir / "data");
    test::write_file(dir / "data/applications", "not a folder");
    const std::string lists = "[Default Applications]\ntext/plain=gedit.desktop\n";
    test::write_file(mimeapps(), lists);
    register_file_association(a, session);
    EXPECT_EQ(log->all(), not_registered);
    EXPECT_EQ(test::read_file(mimeapps()), lists);
    fs::remove(dir / "data/applications");

    // A mimeapps.list that is there but cannot be read is not replaced.
    fs::remove(mimeapps());
    fs::create_directories(mimeapps());
    log->lines.clear();
    register_file_association(a, session);
    EXPECT_EQ(log->all(), not_registered);
    EXPECT_TRUE(fs::is_directory(mimeapps()));
    fs::remove(mimeapps());

    // A database update that fails.
    add_database_updates(1);
    log->lines.clear();
    register_file_association(a, session);
    EXPECT_EQ(log->all(), not_registered);
    EXPECT_EQ(default_application(test::read_file(mimeapps()), snapshot_mime_type),
              "quarvelle.desktop");
}

TEST_F(shell_integration, a_linked_mimeapps_list_stays_a_link) {
    fs::create_directories(dir / "dotfiles");
    test::write_file(dir / "dotfiles/mimeapps.list", "[Default Applications]\ntext/plain=g.desktop\n");
    fs::create_symlink(dir / "dotfiles/mimeapps.list", mimeapps());
    register_file_association(a, session);
    EXPECT_EQ(log->all(), registered);
    EXPECT_TRUE(fs::is_symlink(mimeapps()));
    EXPECT_EQ(test::read_file(dir / "dotfiles/mimeapps.list"),
              "[Default Applications]\ntext/plain=g.desktop\n"
              "application/x-quarvelle-snapshot=quarvelle.desktop\n");
}

TEST_F(shell_integration, no_known_folders_register_nothing) {
    session.data_home.clear();
    register_file_association(a, session);
    EXPECT_EQ(log->all(), "");
    EXPECT_TRUE(test::entries(dir / "config").empty());
    EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST_F(shell_integration, view_log_hands_the_log_to_the_desktop_or_the_editor) {
    a.log_path = from_os_bytes((dir / "my logs/quarvelle.log").string());
    write_recorder(bin / "xdg-open", record);
    write_recorder(bin / "my-editor", dir / "editor-record");
    const std::string log_file = (dir / "my logs/quarvelle.log").string();

    struct row {
        bool ctrl, display, terminal;
        const char* editor;
        bool by_editor;
    };
    for (const row& r : {row{false, true, true, "my-editor", false},
                         row{true, true, false, "", false},
                         row{true, false, true, "my-editor", false},
                         row{false, false, true, "my-editor -n --wait", true},
                         row{false, false, false, "my-editor", false},
                         row{false, false, true, "", false}}) {
        fs::remove(record);
        fs::remove(dir / "editor-record");
        session.has_display = r.display;
        session.on_terminal = r.terminal;
        session.editor = r.editor;
        {
            // The editor command is looked up by the shell through PATH.
            test::env_guard path("PATH");
            setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
            view_log(a, r.ctrl, session);
        }
        const std::string where = "ctrl " + std::to_string(r.ctrl) + " display " +
                                  std::to_string(r.display) + " editor " + r.editor;
        if (r.by_editor) {
            EXPECT_EQ(read_or_empty(dir / "editor-record"),
                      "my-editor [-n] [--wait] [" + log_file + "]\n")
                << where;
            EXPECT_EQ(read_or_empty(record), "") << where;
        } else {
            EXPECT_EQ(wait_for_line(record), "xdg-open [" + log_file + "]\n") << where;
            EXPECT_EQ(read_or_empty(dir / "editor-record"), "") << where;
        }
    }

    // Nothing to open with: no failure shows, nothing is logged.
    fs::remove(bin / "xdg-open");
    session.has_display = true;
    view_log(a, false, session);
    view_log(a, true, session);
    EXPECT_EQ(log->all(), "");
}

TEST(shell_programs, find_and_run) {
    test::scratch_dir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    write_recorder(dir / "b/tool", dir / "record", 3);
    test::write_file(dir / "a/tool", "not executable");
    const std::string path = (dir / "a").string() + ":" + (dir / "b").string();
    EXPECT_EQ(find_program("tool", path), (dir / "b/tool").string());
    EXPECT_EQ(find_program("absent", path), "");
    // No entry, or an empty one, never means the working folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir / "b");
    EXPECT_EQ(find_program("tool", ""), "");
    EXPECT_EQ(find_program("tool", ":" + (dir / "a").string() + ":"), "");
    fs::current_path(cwd);
    EXPECT_EQ(find_program((dir / "b/tool").string(), ""), (dir / "b/tool").string());
    EXPECT_EQ(run_program({"tool", "x y"}, path, 5000), 3);
    EXPECT_EQ(test::read_file(dir / "record"), "tool [x y]\n");
    EXPECT_EQ(run_program({"absent"}, path, 5000), -1);
    // One that runs past its time is killed (sleep itself would end with 0).
    test::write_file(dir / "b/slow", "#!/bin/sh\nexec sleep 30\n");
    fs::permissions(dir / "b/slow", fs::perms::owner_all);
    EXPECT_EQ(run_program({"slow"}, path, 100), -1);
}

} // namespace
