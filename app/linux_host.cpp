#include "app/linux_host.h"

#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <sys/wait.h>
#include <time.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/shell_integration.h"
#include "platform/file_read.h"
#include "platform/system_error.h"
#include "platform/os_text.h"
#include "platform/wstring_wtf.h"

extern char** environ;

namespace qv {
namespace {

// A few hundred bytes in practice; more is not an os-release file.
constexpr std::uint64_t os_release_size_limit = 64 * 1024;

} // namespace

int linux_host::message_box(std::u16string_view text, std::uint32_t flags) {
    std::string line = "Quarvelle: " + to_utf8(text);
    // Text that brings its own line end, such as the message about a missing -c argument, does not
    // get a second one.
    if (line.empty() || line.back() != '\n')
        line += '\n';
    std::fputs(line.c_str(), stderr);
    return 1; // OK
}

namespace {

privileges read_privileges() {
    privileges p;
    if (geteuid() == 0) {
        p.is_admin = true;
        p.elevation = elevation_full;
        return p;
    }
    // Members of the groups that may become root count as administrators without elevation,
    // like an administrator's split token.
    int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0)
        count = getgroups(count, groups.data());
    for (int i = 0; i < count; ++i) {
        if (const group* g = getgrgid(groups[static_cast<std::size_t>(i)])) {
            std::string_view name = g->gr_name;
            if (name == "sudo" || name == "wheel" || name == "admin")
                p.is_admin = true;
        }
    }
    p.elevation = p.is_admin ? elevation_limited : elevation_default;
    return p;
}

} // namespace

std::string os_release_name(std::string_view text) {
    std::string pretty, name;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // One matching pair of quotes is removed, so "Debian" in double quotes becomes Debian. The
        // length test keeps a lone quote character from counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (key == "PRETTY_NAME")
            pretty = value;
        else if (key == "NAME")
            name = value;
    }
    // The choice waits until the whole text is read because the keys may come in either order; an
    // empty PRETTY_NAME falls through to NAME.
    if (!pretty.empty())
        return pretty;
    return name.empty() ? "Linux" : name;
}

std::string system_bits(std::string_view machine) {
    // A process with 8-byte pointers needs a 64-bit system, so the machine name matters only to a
    // 32-bit build, which may run on a 64-bit kernel.
    if (sizeof(void*) == 8)
        return "64 bit";
    for (std::string_view m : {"x86_64", "aarch64", "ppc64", "ppc64le", "s390x", "riscv64",
                               "mips64", "sparc64", "loongarch64"})
        if (machine == m)
            return "64 bit";
    return "32 bit";
}

namespace {

os_description read_os_description() {
    os_description os;
    std::string text;
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (read_regular_file(path, os_release_size_limit, text).ok())
            break;
    }
    os.name = os_release_name(text);
    struct utsname u {};
    if (uname(&u) == 0) {
        os.bits = system_bits(u.machine);
        os.details = std::string(u.sysname) + " " + u.release + " (" + u.version + ") " +
                     u.machine;
    } else {
        os.bits = system_bits("");
        char unknown[32];
        std::snprintf(unknown, sizeof unknown, "unknown-%u", win_error_from_errno(errno));
        os.details = unknown;
    }
    return os;
}

} // namespace

// The crash reporter asks before start-up does; both get the answers read once per process.
privileges linux_host::determine_privileges() {
    static const privileges once = read_privileges();
    return once;
}

os_description linux_host::describe_os() {
    static const os_description once = read_os_description();
    return once;
}

bool linux_host::user_config_root(std::u16string& out, api_error_cb* errors) {
    // XDG: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        out = from_utf8(xdg);
        // A value that converts to nothing falls through to the home folder, just like an unset or
        // relative one.
        if (!out.empty())
            return true;
    }
    // HOME takes precedence; the password database entry of the real user id is asked only when
    // HOME is unset or not absolute.
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        home = h;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        home = pw->pw_dir;
    out = home.empty() ? std::u16string() : from_utf8(home + "/.config");
    if (out.empty()) {
        if (errors)
            errors->report("IsNonEmptySpecialFolderPath", win_error::program_failure, "28");
        return false;
    }
    return true;
}

namespace {

// The value of the first <annotate key="KEY"> in `action`, with XML's entities undone.
std::string annotation(std::string_view action, std::string_view key) {
    const std::string open = "<annotate key=\"" + std::string(key) + "\"";
    auto at = action.find(open);
    if (at == std::string_view::npos)
        return {};
    auto begin = action.find('>', at);
    auto end = action.find("</annotate>", at);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin)
        return {};
    std::string_view raw = action.substr(begin + 1, end - begin - 1);
    while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.front())))
        raw.remove_prefix(1);
    while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.back())))
        raw.remove_suffix(1);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        bool replaced = false;
        for (auto [entity, c] : {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'},
                                 std::pair{"&gt;", '>'}, std::pair{"&quot;", '"'},
                                 std::pair{"&apos;", '\''}}) {
            if (raw.substr(i).starts_with(entity)) {
                value += c;
                i += std::string_view(entity).size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            value += raw[i];
    }
    return value;
}

// The command name of a running process from /proc/PID/stat, which anyone may read, also
// for a set-user-ID program: the text between the first "(" and the last ")".
std::string process_name(pid_t pid) {
    std::string stat;
    if (!read_regular_file("/proc/" + std::to_string(pid) + "/stat", 4096, stat).ok())
        return {};
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return {};
    return stat.substr(open + 1, close - open - 1);
}

} // namespace

bool policy_names_program(std::string_view text, std::string_view program) {
    for (auto at = text.find("<action"); at != std::string_view::npos;
         at = text.find("<action", at + 1)) {
        auto end = text.find("</action>", at);
        std::string_view action = text.substr(at, end == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : end - at);
        if (annotation(action, "org.freedesktop.policykit.exec.path") == program &&
            annotation(action, "org.freedesktop.policykit.exec.allow_gui") == "true")
            return true;
    }
    return false;
}

bool pkexec_started_program(int exit_status, std::uint32_t& code) {
    if (exit_status == 126) {
        code = win_error::cancelled;
        return false;
    }
    if (exit_status == 127) {
        code = win_error::access_denied;
        return false;
    }
    return true;
}

desktop_session linux_host::session() {
    desktop_session s = desktop_session::from_environment();
    if (getuid() == 0 && std::getenv("PKEXEC_UID")) {
        s.data_home.clear();
        s.config_home.clear();
    }
    return s;
}

bool linux_host::start_elevated(const std::u16string& program,
                                const std::vector<std::u16string>& args, std::uint32_t& code) {
    const std::string program_bytes = to_os_bytes(program);
    std::string policy;
    const bool own_action =
        read_regular_file(polkit_actions + "/" + polkit_policy_name, 1024 * 1024, policy)
            .ok() &&
        policy_names_program(policy, program_bytes);

    // pkexec clears the environment. Under the program's own action it keeps DISPLAY and
    // XAUTHORITY itself; under the generic one the display variables travel through env(1)
    // so that the elevated copy can still open its window on this user's display.
    std::vector<std::string> argv = {"pkexec"};
    if (!own_action) {
        argv.push_back("env");
        for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
            if (const char* value = std::getenv(name))
                argv.push_back(std::string(name) + "=" + value);
    }
    argv.push_back(program_bytes);
    for (const auto& arg : args)
        argv.push_back(to_os_bytes(arg));

    const char* search_path = std::getenv("PATH");
    const std::string pkexec = find_program("pkexec", search_path ? search_path : "");
    if (pkexec.empty()) {
        code = win_error::file_not_found;
        return false;
    }
    std::vector<char*> raw;
    for (auto& s : argv)
        raw.push_back(s.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    if (int rc = posix_spawn(&pid, pkexec.c_str(), nullptr, nullptr, raw.data(), environ);
        rc != 0) {
        code = win_error_from_errno(rc);
        return false;
    }

    // pkexec asks, then replaces itself by the program; until then it carries its own name.
    // Declining ends it with 126, which only waiting for it can tell, so this waits (as long
    // as the person takes to answer) until it either ended or became the program. A program
    // that is started is left running: this instance ends and init adopts it.
    const std::string own_name = pkexec.substr(pkexec.rfind('/') + 1).substr(0, 15);
    const timespec step{0, 20 * 1000 * 1000};
    while (true) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (!WIFEXITED(status)) {
                code = win_error::gen_failure;
                return false;
            }
            return pkexec_started_program(WEXITSTATUS(status), code);
        }
        if (done < 0 && errno != EINTR) {
            code = win_error_from_errno(errno);
            return false;
        }
        if (std::string name = process_name(pid); !name.empty() && name != own_name)
            return true;
        nanosleep(&step, nullptr);
    }
}

std::uint64_t linux_host::utc_now() {
    using namespace std::chrono;
    // 100-nanosecond units since 1601-01-01, the epoch the stored times use.
    constexpr std::uint64_t epoch_1601_to_1970 = 116444736000000000ull;
    auto since_1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    // One second after the start of 1970 is 1,000,000,000 ns, or 10,000,000 units, which gives
    // 116444736010000000.
    return epoch_1601_to_1970 + static_cast<std::uint64_t>(since_1970) / 100;
}

// Only differences between readings have a meaning: run_main subtracts two of them and divides by
// 10,000,000, so 25,000,000 units add 2 whole seconds to the uptime.
std::uint64_t linux_host::steady_now() {
    using namespace std::chrono;
    const auto since_start = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(since_start.count()) / 100;
}

} // namespace qv
