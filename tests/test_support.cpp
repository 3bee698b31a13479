/*
 * Supplies the parts of the test helpers that touch the process and the file system. The guard
 * classes save a piece of outside state when constructed and put it back when destroyed, so a test
 * that leaves early still cleans up. Environment variables, signal handlers and the file size
 * limit belong to the whole process, so guards for the same item must be nested.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/wstring_wtf.h"

namespace qv::test {

scratch_dir::scratch_dir() {
    // mkdtemp overwrites the six X characters in this buffer, so afterwards tmpl holds the real
    // folder name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
}

scratch_dir::~scratch_dir() {
    // The error_code overloads report failures here instead of throwing from a destructor. Rights
    // are added to a folder before the iterator steps into it.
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

std::string drain(std::FILE* f) {
    // The stream must be open for reading as well as writing; flushing and rewinding let the loop
    // start at the first byte.
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool returns_without_a_writer(const std::filesystem::path& fifo, const std::function<void()>& call) {
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    // An exception leaving `call` would end the process, since nothing on this thread catches it.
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
    // The thread uses locals of this function by reference, so it must finish before they go.
    reader.join();
    return by_itself;
}

void throwing_assertion_handler(const qv::assertion_info& info) {
    // Throwing abandons the asserting function, so the code after the failed condition does not
    // run.
    throw assertion_thrown{info.expression, info.function};
}

env_guard::env_guard(const char* name) : name(name) {
    // The value is copied because a later setenv may invalidate the pointer. An unset variable
    // leaves `saved` empty, unlike one set to "".
    if (const char* v = std::getenv(name))
        saved = v;
}

env_guard::~env_guard() {
    if (saved)
        ::setenv(name, saved->c_str(), 1);
    else
        ::unsetenv(name);
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

bool running_as_root() { return geteuid() == 0; }

file_size_limit::file_size_limit(unsigned long long bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    saved_soft = limit.rlim_cur;
    saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so the destructor may raise it again without privileges.
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        throw std::runtime_error("setrlimit(RLIMIT_FSIZE) failed");
}

file_size_limit::~file_size_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // The limit goes back before the handler, so the signal stays ignored while the cap is in
    // force.
    limit.rlim_cur = saved_soft;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, saved_handler);
}

} // namespace qv::test
