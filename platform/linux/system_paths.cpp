/*
 * Reads attributes, links and folders of the /sys, /proc, /dev and /run/udev trees, either from
 * the running system or beneath a root folder that stands in for "/". With a root set, host_path
 * sends the path through walk_inside, which expands symbolic links itself so that absolute targets
 * and ".." stay beneath the root. File reads build on one another: read_bytes fetches,
 * read_attribute trims, read_number parses. With a capture folder set, successful reads,
 * resolutions and listings also mirror what they met through capture, which walks the path a
 * second time and reports no failure, so the caller's answer does not depend on it.
 */
#include "platform/linux/system_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <deque>
#include <filesystem>

#include "platform/assert.h"

namespace qv {

namespace {

// The kernel's own limit on links followed in one path walk.
constexpr int max_links = 40;

// The tree name must end at a component boundary: "/sys" and "/sys/block" match the tree "/sys",
// "/system" does not.
bool starts_tree(std::string_view path, std::string_view tree) {
    if (path.substr(0, tree.size()) != tree)
        return false;
    return path.size() == tree.size() || path[tree.size()] == '/';
}

// Runs of slashes and leading or trailing ones yield no component, so absolute and relative paths
// split alike and the caller must look at the first character itself. With `at_front` the parts go
// before what is already queued, in their own order.
void split_components(std::string_view path, std::deque<std::string>& out, bool at_front) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/')
            ++i;
        std::size_t j = i;
        while (j < path.size() && path[j] != '/')
            ++j;
        if (j > i)
            parts.emplace_back(path.substr(i, j - i));
        i = j;
    }
    if (at_front)
        out.insert(out.begin(), parts.begin(), parts.end());
    else
        out.insert(out.end(), parts.begin(), parts.end());
}

std::string join_components(const std::vector<std::string>& parts) {
    if (parts.empty())
        return "/";
    std::string out;
    for (const std::string& p : parts) {
        out += '/';
        out += p;
    }
    return out;
}

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

bool is_system_tree_path(std::string_view system_path) {
    return starts_tree(system_path, "/sys") || starts_tree(system_path, "/proc") ||
           starts_tree(system_path, "/dev") || starts_tree(system_path, "/run/udev");
}

// Adds a slash only when the folder does not already end in one; an empty folder therefore gives
// "/name".
std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/')
        out += '/';
    out += name;
    return out;
}

std::string_view path_base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Purely textual: "/sys/block" gives "/sys", while "/sys" and a name without any slash both give
// an empty view. The view points into the caller's string.
std::string_view path_parent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

system_paths system_paths::from_environment() {
    const char* value = std::getenv("QUARVELLE_SYSROOT");
    system_paths paths(value ? std::string(value) : std::string());
    if (const char* capture = std::getenv("QUARVELLE_CAPTURE"); capture && *capture)
        paths.set_capture_folder(capture);
    return paths;
}

// An empty folder turns capturing off. A relative one is made absolute at once, so a later change
// of working directory does not move the copies.
void system_paths::set_capture_folder(std::string folder) {
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
        if (!ec)
            folder = absolute.string();
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    capture_root = std::move(folder);
}

// Hands capture an empty string rather than null: null would mirror only folders and links, while
// the empty string leaves an empty file where the node is. The node itself is not opened.
void system_paths::note_device_node(std::string_view system_path) const {
    static const std::string empty;
    if (!capture_root.empty())
        capture(system_path, &empty);
}

void system_paths::capture(std::string_view system_path, const std::string* bytes) const {
    std::error_code ec;
    // Every folder and link met on the way, as it is; then the file's bytes.
    const auto mirror = [&](const std::string& inside, const struct stat& st,
                            const std::string* link_target) {
        // `inside` has its links already expanded, so the copy lands at the real location of each
        // component and the link is recreated separately where it was met.
        const std::string copy = capture_root + inside;
        if (link_target) {
            // A link left by an earlier capture is kept, since symlink would fail on an existing
            // name.
            struct stat existing {};
            if (::lstat(copy.c_str(), &existing) != 0) {
                std::filesystem::create_directories(std::filesystem::path(copy).parent_path(), ec);
                if (::symlink(link_target->c_str(), copy.c_str()) != 0)
                    return;
            }
        } else if (S_ISDIR(st.st_mode)) {
            std::filesystem::create_directories(copy, ec);
        }
    };
    int error = 0;
    // The path must exist here; when the walk fails part way, the folders and links already
    // visited stay mirrored but no file is written.
    const std::optional<std::string> resolved = walk_inside(system_path, true, error, mirror);
    if (!resolved || !bytes)
        return;
    const std::string copy = capture_root + *resolved;
    std::filesystem::create_directories(std::filesystem::path(copy).parent_path(), ec);
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the rest is sent again from `done`.
    while (done < bytes->size()) {
        const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void system_paths::set_system_root(std::string new_root) {
    if (!new_root.empty() && new_root.front() != '/') {
        std::error_code ec;
        std::filesystem::path absolute = std::filesystem::absolute(new_root, ec);
        if (!ec)
            new_root = absolute.string();
    }
    // Without trailing slashes, root + "/sys" joins cleanly. A root of "/" becomes empty, which
    // means the running system.
    while (!new_root.empty() && new_root.back() == '/')
        new_root.pop_back();
    root = std::move(new_root);
}

std::optional<std::string> system_paths::resolve_inside(std::string_view system_path,
                                                        bool must_exist, int& error) const {
    return walk_inside(system_path, must_exist, error, nullptr);
}

// Walks the path one component at a time, with `pending` still to be visited and `resolved`
// holding the link-free path so far. For example, if /sys/block/sda links to ../devices/x/sda, the
// link name is dropped, the target is queued, ".." removes "block", and the result is
// /sys/devices/x/sda. The result carries no root prefix.
std::optional<std::string> system_paths::walk_inside(std::string_view system_path, bool must_exist,
                                                     int& error, const walk_visitor& visit) const {
    std::deque<std::string> pending;
    split_components(system_path, pending, false);
    std::vector<std::string> resolved;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            // At the top ".." has nothing to remove and is ignored, as the kernel does at "/";
            // this keeps the walk from climbing out of the root.
            if (!resolved.empty())
                resolved.pop_back();
            continue;
        }
        resolved.push_back(part);
        const std::string inside = join_components(resolved);
        const std::string host = root + inside;
        struct stat st {};
        // lstat, not stat: the kernel must not follow this link itself, because it would take an
        // absolute target from the host's "/". The earlier components are already free of links.
        if (::lstat(host.c_str(), &st) != 0) {
            if (must_exist) {
                error = errno;
                return std::nullopt;
            }
            // The open will stop at this component with the same error, inside the root;
            // what follows is kept as written.
            std::string out = join_components(resolved);
            for (const std::string& rest : pending)
                out = join_path(out, rest);
            return out;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (visit)
                visit(inside, st, nullptr);
            continue;
        }
        // Forty links are followed and the next one gives ELOOP, which also ends a cycle of links.
        if (++links > max_links) {
            error = ELOOP;
            return std::nullopt;
        }
        // A link's st_size may be 0 in these trees, so 256 is assumed then. The extra byte exposes
        // truncation, which readlink does not report: with size 10 the buffer is 11, and an answer
        // of 11 means the target may be longer.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        ssize_t n = ::readlink(host.c_str(), target.data(), target.size());
        if (n < 0) {
            error = errno;
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) >= target.size()) {
            // The link grew between lstat and readlink; read it once more at the system maximum.
            target.assign(PATH_MAX, '\0');
            n = ::readlink(host.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
                error = n < 0 ? errno : ENAMETOOLONG;
                return std::nullopt;
            }
        }
        target.resize(static_cast<std::size_t>(n));
        if (visit)
            visit(inside, st, &target);
        // A relative target counts from the folder holding the link, so the link's own name goes
        // first.
        resolved.pop_back();
        if (!target.empty() && target.front() == '/')
            resolved.clear(); // an absolute target names a path of the captured system
        // The target's components go ahead of those still waiting, which then continue from
        // wherever the link led.
        split_components(target, pending, true);
    }
    return join_components(resolved);
}

// A missing path still gets a host path, so the caller's open reports the error. An empty string
// means the walk itself failed, such as on a link loop; opening it gives ENOENT.
std::string system_paths::host_path(std::string_view system_path) const {
    QV_ASSERT(is_system_tree_path(system_path));
    if (root.empty())
        return std::string(system_path); // the kernel's own walk is the same walk
    int error = 0;
    std::optional<std::string> inside = resolve_inside(system_path, false, error);
    if (!inside)
        return std::string();
    return root + *inside;
}

// Gives the link-free path as the captured system names it, without the root. The walk is done
// even when no root is set, and the path must exist.
std::optional<std::string> system_paths::resolve(std::string_view system_path, int& error) const {
    QV_ASSERT(is_system_tree_path(system_path));
    std::optional<std::string> resolved = resolve_inside(system_path, true, error);
    if (resolved && !capture_root.empty())
        capture(system_path, nullptr);
    return resolved;
}

// Gives the whole file or nothing: content beyond `max_bytes` fails with EFBIG instead of being
// cut, and exactly `max_bytes` is accepted.
std::optional<std::string> system_paths::read_bytes(std::string_view system_path, int& error,
                                                    std::size_t max_bytes) const {
    const std::string host = host_path(system_path);
    int fd;
    do
        fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    struct stat st {};
    // Attributes are regular files; a folder or a device node is refused, never read.
    const bool stat_failed = ::fstat(fd, &st) != 0;
    if (stat_failed || !S_ISREG(st.st_mode)) {
        // The error is stored before close, which may change errno.
        error = stat_failed ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    // Reads until end of file instead of trusting st_size, which for sysfs and procfs files does
    // not tell the length of the content.
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            error = EFBIG;
            ::close(fd);
            return std::nullopt;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!capture_root.empty())
        capture(system_path, &out);
    return out;
}

// Trims white space at both ends and keeps it inside. A file of white space alone gives an empty
// string, not nullopt, so a blank attribute differs from an unreadable one.
std::optional<std::string> system_paths::read_attribute(std::string_view system_path, int& error,
                                                        std::size_t max_bytes) const {
    std::optional<std::string> bytes = read_bytes(system_path, error, max_bytes);
    if (!bytes)
        return std::nullopt;
    std::string& text = *bytes;
    std::size_t end = text.size();
    while (end > 0 && is_space(text[end - 1]))
        --end;
    std::size_t begin = 0;
    while (begin < end && is_space(text[begin]))
        ++begin;
    return text.substr(begin, end - begin);
}

std::optional<std::string> system_paths::read_attribute(std::string_view system_path) const {
    int error = 0;
    return read_attribute(system_path, error);
}

// Accepts decimal digits only, after trimming: "4096\n" gives 4096, while "0x10", "12 kB", an
// empty attribute and a value beyond 64 bits all give nullopt.
std::optional<std::uint64_t> system_paths::read_number(std::string_view system_path) const {
    std::optional<std::string> text = read_attribute(system_path);
    if (!text || text->empty())
        return std::nullopt;
    std::uint64_t value = 0;
    const char* first = text->data();
    const char* last = first + text->size();
    if (*first < '0' || *first > '9')
        return std::nullopt; // from_chars takes no sign, but say so plainly
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last)
        return std::nullopt;
    return value;
}

std::optional<std::vector<std::string>> system_paths::list_directory(std::string_view system_path,
                                                                     int& error) const {
    const std::string host = host_path(system_path);
    DIR* dir = ::opendir(host.c_str());
    if (!dir) {
        error = errno;
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared before each
        // call, tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) {
                error = errno;
                ::closedir(dir);
                return std::nullopt;
            }
            break;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    // readdir promises no order, so sorting makes the result repeatable. The order is by bytes:
    // "sda10" comes before "sda2".
    std::sort(names.begin(), names.end());
    if (!capture_root.empty()) {
        // The folder and the links and folders in it; files follow when they are read.
        capture(system_path, nullptr);
        for (const std::string& name : names) {
            const std::string entry = join_path(system_path, name);
            struct stat st {};
            if (::lstat(host_path(entry).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                capture(entry, nullptr);
        }
    }
    return names;
}

} // namespace qv
