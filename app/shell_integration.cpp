#include "app/shell_integration.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/app.h"
#include "logging/logger.h"
#include "platform/file_read.h"
#include "platform/file_system.h"
#include "platform/os_text.h"
#include "platform/safe_file.h"

extern char** environ;

namespace qv {
namespace {

// A desktop entry or a mimeapps.list is a few kilobytes; anything above this is not one, and
// is left alone rather than read.
constexpr std::uint64_t desktop_file_size_limit = 1024 * 1024;
// The database updates take well under a second on a user's folders; a hung one must not hold
// up start-up for ever.
constexpr int database_update_timeout_ms = 30 * 1000;

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                          s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The text split after each line feed; the last line may have none.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return lines;
}

bool is_group_header(std::string_view line) {
    line = trimmed(line);
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// The key of a "key=value" line, or "" for comments, blank lines and anything else.
std::string_view key_of(std::string_view line) {
    std::string_view t = trimmed(line);
    if (t.empty() || t.front() == '#')
        return {};
    auto eq = t.find('=');
    return eq == std::string_view::npos ? std::string_view{} : trimmed(t.substr(0, eq));
}

std::string_view value_of(std::string_view line) {
    std::string_view t = trimmed(line);
    return trimmed(t.substr(t.find('=') + 1));
}

// The value of `key` in `group`, searched in the first such group only.
std::string group_value(std::string_view text, std::string_view group, std::string_view key) {
    bool in_group = false, seen = false;
    for (std::string_view line : lines_of(text)) {
        if (is_group_header(line)) {
            if (seen)
                break;
            in_group = trimmed(line) == group;
            seen = in_group;
            continue;
        }
        if (in_group && key_of(line) == key)
            return std::string(value_of(line));
    }
    return {};
}

std::string home_folder() {
    if (std::string home = env_text("HOME"); !home.empty() && home[0] == '/')
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return {};
}

// $NAME when it holds an absolute path, else the home folder followed by `fallback`.
std::string xdg_folder(const char* name, const char* fallback) {
    if (std::string value = env_text(name); !value.empty() && value[0] == '/')
        return value;
    std::string home = home_folder();
    return home.empty() ? std::string() : home + fallback;
}

std::vector<char*> raw_argv(std::vector<std::string>& argv) {
    std::vector<char*> raw;
    for (auto& s : argv)
        raw.push_back(s.data());
    raw.push_back(nullptr);
    return raw;
}

bool write_user_file(const std::string& folder, const std::string& name,
                     const std::string& bytes) {
    const std::u16string wide_folder = from_os_bytes(folder);
    if (!folder_exists(wide_folder) && !create_folder_tree(wide_folder, nullptr))
        return false;
    return replace_file(from_os_bytes(folder + "/" + name), bytes, nullptr);
}

// mimeapps.list is often a link into a folder of kept configuration files; the file it
// leads to is replaced then, so that the link stays. The folder is the user's own and this is
// the user's own process (the elevated copy registers nothing).
bool write_list_file(const std::string& path, const std::string& bytes) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* target = realpath(path.c_str(), nullptr)) {
            std::string resolved = target;
            std::free(target);
            return replace_file(from_os_bytes(resolved), bytes, nullptr);
        }
    }
    const auto slash = path.rfind('/');
    return write_user_file(path.substr(0, slash), path.substr(slash + 1), bytes);
}

// Runs a database update over `folder` when the tool is installed; a missing tool is no
// failure (the desktop reads the files without its cache, only more slowly).
bool update_database(const char* tool, const std::string& folder,
                     const desktop_session& session) {
    if (find_program(tool, session.search_path).empty())
        return true;
    return run_program({tool, folder}, session.search_path, database_update_timeout_ms) == 0;
}

std::string log_file_native(const app& a) {
    std::string native;
    if (a.log_path.empty() || !native_path(a.log_path, native))
        return {};
    return native;
}

} // namespace

desktop_session desktop_session::from_environment() {
    desktop_session s;
    s.data_home = xdg_folder("XDG_DATA_HOME", "/.local/share");
    s.config_home = xdg_folder("XDG_CONFIG_HOME", "/.config");
    s.search_path = env_text("PATH");
    s.has_display = !env_text("DISPLAY").empty() || !env_text("WAYLAND_DISPLAY").empty();
    s.on_terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    s.editor = env_text("VISUAL");
    if (s.editor.empty())
        s.editor = env_text("EDITOR");
    return s;
}

std::string desktop_entry_text(std::string_view exec) {
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Quarvelle\n"
                       "GenericName=Storage Hardware Inspector\n"
                       "Comment=Inspect drives, controllers, arrays, partitions and volumes "
                       "with their health\n"
                       "Exec=";
    text += exec;
    text += "\n"
            "Icon=quarvelle\n"
            "Terminal=false\n"
            "Categories=System;Monitor;\n"
            "MimeType=application/x-quarvelle-snapshot;\n"
            "Keywords=disk;drive;SMART;NVMe;RAID;partition;volume;storage;health;\n"
            "StartupNotify=true\n";
    return text;
}

std::string mime_package_text() {
    // The header is the 32-bit version number, big-endian, 0xCAFE in its upper half; the
    // third byte is matched too (versions below 256), so Java class files (0xCAFEBABE) do not
    // pass for snapshots.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"application/x-quarvelle-snapshot\">\n"
           "    <comment>Quarvelle snapshot</comment>\n"
           "    <icon name=\"quarvelle\"/>\n"
           "    <magic priority=\"50\">\n"
           "      <match type=\"big32\" value=\"0xcafe0000\" mask=\"0xffffff00\" offset=\"0\"/>\n"
           "    </magic>\n"
           "    <glob pattern=\"*.quarvelle\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

std::string exec_value(std::string_view program) {
    // Two layers: inside the quoted argument ", `, $ and \ take a backslash and % is doubled
    // (it starts field codes); then the entry's own string escapes double every backslash
    // and spell out the control characters.
    std::string quoted;
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    std::string value = "\"";
    for (char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c;
        }
    }
    value += "\" %f";
    return value;
}

std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id) {
    const std::string_view group = "[Default Applications]";
    const std::string line = std::string(mime_type) + "=" + std::string(desktop_id) + "\n";
    std::vector<std::string_view> lines = lines_of(mimeapps);

    std::size_t group_at = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (is_group_header(lines[i]) && trimmed(lines[i]) == group) {
            group_at = i;
            break;
        }

    std::string out;
    if (group_at == lines.size()) {
        out = std::string(mimeapps);
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        if (!out.empty())
            out += '\n';
        return out + std::string(group) + "\n" + line;
    }

    // The key's own line inside the group, else the place after the group's last entry.
    std::size_t end = group_at + 1;
    while (end < lines.size() && !is_group_header(lines[end]))
        ++end;
    std::size_t replace = lines.size(), insert = group_at + 1;
    for (std::size_t i = group_at + 1; i < end; ++i) {
        if (key_of(lines[i]) == mime_type) {
            replace = i;
            break;
        }
        if (!trimmed(lines[i]).empty())
            insert = i + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == replace) {
            out += line;
            continue;
        }
        if (replace == lines.size() && i == insert) {
            if (!out.empty() && out.back() != '\n')
                out += '\n';
            out += line;
        }
        out += lines[i];
    }
    if (replace == lines.size() && insert == lines.size()) {
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += line;
    }
    return out;
}

std::string default_application(std::string_view mimeapps, std::string_view mime_type) {
    std::string value = group_value(mimeapps, "[Default Applications]", mime_type);
    std::string_view ids = value;
    while (!ids.empty()) {
        auto semi = ids.find(';');
        std::string_view id = trimmed(ids.substr(0, semi));
        if (!id.empty())
            return std::string(id);
        if (semi == std::string_view::npos)
            break;
        ids.remove_prefix(semi + 1);
    }
    return {};
}

std::string desktop_entry_value(std::string_view entry, std::string_view key) {
    return group_value(entry, "[Desktop Entry]", key);
}

void register_file_association(app& a, const desktop_session& session) {
    std::u16string program;
    if (!program_path(program, nullptr) || session.data_home.empty() ||
        session.config_home.empty())
        return;
    const std::string exec = exec_value(to_os_bytes(program));
    const std::string applications = session.data_home + "/applications";
    const std::string mimeapps_path = session.config_home + "/mimeapps.list";

    std::string entry, mimeapps;
    const bool entry_read =
        read_regular_file(applications + "/" + desktop_entry_name, desktop_file_size_limit,
                          entry)
            .ok();
    const file_read_result mimeapps_read =
        read_regular_file(mimeapps_path, desktop_file_size_limit, mimeapps);
    if (entry_read && mimeapps_read.ok() && desktop_entry_value(entry, "Exec") == exec &&
        default_application(mimeapps, snapshot_mime_type) == desktop_entry_name)
        return;

    // A mimeapps.list that is there but cannot be read is the user's: it is not replaced by
    // one holding only this program's line.
    const bool mimeapps_missing = mimeapps_read.status == file_read_status::open_failed &&
                                  mimeapps_read.native_error == ENOENT;
    if (!mimeapps_read.ok())
        mimeapps.clear();

    bool ok = (mimeapps_read.ok() || mimeapps_missing) &&
              write_user_file(session.data_home + "/mime/packages", mime_package_name,
                              mime_package_text()) &&
              write_user_file(applications, desktop_entry_name, desktop_entry_text(exec)) &&
              write_list_file(mimeapps_path, with_default_application(
                                                 mimeapps, snapshot_mime_type,
                                                 desktop_entry_name));
    if (ok) {
        // Both updates run even when the first fails: each serves its own lookups.
        const bool mime_ok = update_database("update-mime-database",
                                             session.data_home + "/mime", session);
        const bool desktop_ok = update_database("update-desktop-database", applications,
                                                session);
        ok = mime_ok && desktop_ok;
    }
    a.log->log(3, ok ? "Registered .quarvelle file association\n"
                     : "Failed to registered .quarvelle file association\n");
}

void register_file_association(app& a) {
    register_file_association(a, a.host.session());
}

void view_log(app& a, bool ctrl, const desktop_session& session) {
    const std::string log = log_file_native(a);
    if (log.empty())
        return;
    if (!ctrl && !session.has_display && session.on_terminal && !session.editor.empty()) {
        // The editor setting is a shell command that may carry its own arguments; the log's
        // path travels as a positional parameter, never inside the command text.
        run_program({"/bin/sh", "-c", session.editor + " \"$1\"", "sh", log},
                    session.search_path, -1);
        return;
    }
    start_program({"xdg-open", log}, session.search_path);
}

void view_log(app& a, bool ctrl) {
    view_log(a, ctrl, a.host.session());
}

void view_log(bool ctrl) {
    if (the_app)
        view_log(*the_app, ctrl);
}

std::string find_program(std::string_view name, std::string_view search_path) {
    auto runnable = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               access(path.c_str(), X_OK) == 0;
    };
    if (name.empty())
        return {};
    if (name.find('/') != std::string_view::npos)
        return runnable(std::string(name)) ? std::string(name) : std::string();
    // Empty entries, which a shell takes for the working folder, are skipped: a program
    // started from the desktop must not run whatever lies in the folder it was started in.
    while (true) {
        auto colon = search_path.find(':');
        std::string folder(search_path.substr(0, colon));
        if (!folder.empty()) {
            std::string candidate = folder + "/" + std::string(name);
            if (runnable(candidate))
                return candidate;
        }
        if (colon == std::string_view::npos)
            return {};
        search_path.remove_prefix(colon + 1);
    }
}

int run_program(const std::vector<std::string>& argv, std::string_view search_path,
                int timeout_ms) {
    if (argv.empty())
        return -1;
    std::string path = find_program(argv[0], search_path);
    if (path.empty())
        return -1;
    std::vector<std::string> args = argv;
    std::vector<char*> raw = raw_argv(args);
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, raw.data(), environ) != 0)
        return -1;
    int status = 0;
    if (timeout_ms < 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        // Checked every 10 ms: these are short programs, and start-up waits for them.
        const timespec step{0, 10 * 1000 * 1000};
        for (int waited = 0;; waited += 10) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR)
                return -1;
            if (waited >= timeout_ms) {
                kill(pid, SIGKILL);
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                return -1;
            }
            nanosleep(&step, nullptr);
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool start_program(const std::vector<std::string>& argv, std::string_view search_path) {
    if (argv.empty())
        return false;
    std::string path = find_program(argv[0], search_path);
    if (path.empty())
        return false;
    std::vector<std::string> args = argv;
    std::vector<char*> raw = raw_argv(args);
    // Everything is prepared before the fork: between fork and exec only calls that are safe
    // in a child of a threaded process are made. The middle process ends at once, so the
    // program is adopted by init and nobody has to wait for it.
    pid_t middle = fork();
    if (middle < 0)
        return false;
    if (middle == 0) {
        setsid();
        pid_t child = fork();
        if (child == 0) {
            execve(path.c_str(), raw.data(), environ);
            _exit(127);
        }
        _exit(child < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace qv
