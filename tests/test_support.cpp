#include "tests/test_support.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/wstring_wtf.h"

namespace qv::test {

scratch_dir::scratch_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
}

scratch_dir::~scratch_dir() {
    std::error_code ec;
    // Restore permissions that a test may have taken away so the removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir, ec);
}

std::u16string scratch_dir::u16_slash() const { return qv::from_utf8(dir.string() + "/"); }

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void throwing_assertion_handler(const qv::assertion_info& info) {
    throw assertion_thrown{info.expression, info.function};
}

env_guard::env_guard(const char* name) : name(name) {
    if (const char* v = std::getenv(name))
        saved = v;
}

env_guard::~env_guard() {
    if (saved)
        ::setenv(name, saved->c_str(), 1);
    else
        ::unsetenv(name);
}

bool running_as_root() { return geteuid() == 0; }

} // namespace qv::test
