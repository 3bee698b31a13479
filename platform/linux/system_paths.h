// The one way the Linux back end reaches the kernel's trees: every /sys, /proc, /dev and
// /run/udev path it reads is turned into the path to open by `system_paths::host_path`, which
// puts the system root in front. The root is empty on a live machine; a test or a captured tree
// sets it (set_system_root, or QUARVELLE_SYSROOT through from_environment) and the back end
// then reads that tree as if it were the machine's.
//
// Nothing leaves the root: under a non-empty root, symbolic links are followed by this code,
// inside the root (an absolute link target is taken as a system path, and ".." stops at the
// root), the way a chroot would see the tree. Paths handed out (link targets, device paths)
// are system paths ("/sys/devices/..."), never host paths, so that they read the same whatever
// the root.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace qv {

class system_paths {
public:
    // The live machine: no prefix.
    system_paths() = default;
    explicit system_paths(std::string root) { set_system_root(std::move(root)); }
    // The root named by QUARVELLE_SYSROOT, or the live machine when it is unset or empty; a
    // capture into the folder QUARVELLE_CAPTURE names, when it is set.
    static system_paths from_environment();

    // Copies everything read from now on (files, the links on the way to them, folders
    // listed, device nodes named by note_device_node) into `folder`, laid out as a system
    // root, so that the same reads can later be made of the copy. "" stops capturing. The
    // capture is best effort: a copy that cannot be written is skipped, never an error of the
    // read itself.
    void set_capture_folder(std::string folder);
    // A device node the back end opened; the capture holds an empty file in its place.
    void note_device_node(std::string_view system_path) const;

    // "" or "/" for the live machine; a relative root is made absolute now (a later change of
    // the working folder does not move it); trailing separators are dropped.
    void set_system_root(std::string root);
    // The root without a trailing separator; "" for the live machine.
    const std::string& system_root() const { return root; }

    // The host path to open for `system_path`, which must be absolute and lie in /sys, /proc,
    // /dev or /run/udev (anything else is a broken invariant). Under a non-empty root the
    // existing part of the path is resolved inside the root; a link loop there (more than 40
    // links) gives "", which every open refuses with ENOENT.
    std::string host_path(std::string_view system_path) const;

    // The system path that `system_path` names once every link in it is followed, or nullopt
    // with `error` (ENOENT for a missing part, ENOTDIR, ELOOP, ...). For /sys/block/sda/device:
    // "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0".
    std::optional<std::string> resolve(std::string_view system_path, int& error) const;

    // A text attribute (a sysfs or procfs file) with leading and trailing white space removed,
    // or nullopt with `error` (the errno of open or read; EINVAL for something that is not a
    // regular file, so a device node is never read here; EFBIG beyond `max_bytes`).
    std::optional<std::string> read_attribute(std::string_view system_path, int& error,
                                              std::size_t max_bytes = 65536) const;
    std::optional<std::string> read_attribute(std::string_view system_path) const;
    // The same file as raw bytes, untrimmed (binary attributes such as `inquiry` or VPD pages).
    std::optional<std::string> read_bytes(std::string_view system_path, int& error,
                                          std::size_t max_bytes = 65536) const;
    // A decimal attribute ("512\n"); nullopt when missing, empty, not a plain unsigned decimal
    // or out of range.
    std::optional<std::uint64_t> read_number(std::string_view system_path) const;

    // The names in a folder, sorted by byte value, without "." and ".."; nullopt with `error`.
    std::optional<std::vector<std::string>> list_directory(std::string_view system_path,
                                                           int& error) const;

private:
    // Resolves inside the root. With `must_exist`, a missing part is an error; without it, the
    // part past the first missing component is appended as written (with ".." applied).
    std::optional<std::string> resolve_inside(std::string_view system_path, bool must_exist,
                                              int& error) const;

    // Sees each existing component a walk reaches: its path inside the root, its lstat, and
    // for a link the link's target as written.
    using walk_visitor = std::function<void(const std::string& inside, const struct stat& st,
                                            const std::string* link_target)>;
    // resolve_inside's walk, telling `visit` (may be empty) every component on the way.
    std::optional<std::string> walk_inside(std::string_view system_path, bool must_exist,
                                           int& error, const walk_visitor& visit) const;
    // Mirrors the links and folders of `system_path` into the capture, and the file's bytes
    // when `bytes` is given.
    void capture(std::string_view system_path, const std::string* bytes) const;

    std::string root;
    std::string capture_root;
};

// Whether `system_path` is absolute and lies in one of the trees the back end may read.
bool is_system_tree_path(std::string_view system_path);

// "/sys/block/sda" + "device" -> "/sys/block/sda/device".
std::string join_path(std::string_view folder, std::string_view name);
// "/sys/block/sda" -> "sda"; a path without '/' is its own last name.
std::string_view path_base_name(std::string_view path);
// "/sys/block/sda" -> "/sys/block"; "" for a path without '/'.
std::string_view path_parent(std::string_view path);

} // namespace qv
