#include "tests/test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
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

bool returns_without_a_writer(const std::filesystem::path& fifo, const std::function<void()>& call) {
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    std::thread reader([&] {
        call();
        done.set_value();
    });
    const bool by_itself = returned.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!by_itself) {
        // Opening for reading and writing never waits; it lets a blocked reader's open finish.
        const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    reader.join();
    return by_itself;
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
