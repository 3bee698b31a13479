// Building fabricated system trees in a scratch folder: attribute files, folders and the
// relative links sysfs itself uses, so the Linux back end can read them as a machine.
#pragma once

#include <filesystem>
#include <string>

#include "tests/test_support.h"

namespace qv::test {

class fake_tree {
public:
    const std::filesystem::path& root() const { return dir.path(); }
    std::string root_str() const { return dir.str(); }

    // Writes `value` (a newline is added, as sysfs does) at the system path, making folders.
    void attr(const std::string& system_path, const std::string& value) const {
        const std::filesystem::path p = host(system_path);
        std::filesystem::create_directories(p.parent_path());
        write_file(p, value + "\n");
    }
    void folder(const std::string& system_path) const {
        std::filesystem::create_directories(host(system_path));
    }
    // A link at `system_path` whose target is written exactly as given (relative or absolute).
    void link(const std::string& system_path, const std::string& target) const {
        const std::filesystem::path p = host(system_path);
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(target, p);
    }
    std::filesystem::path host(const std::string& system_path) const {
        return dir.path() / system_path.substr(1);
    }

private:
    scratch_dir dir;
};

} // namespace qv::test
