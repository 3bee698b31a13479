// Small helpers shared by the unit tests: scratch folders, whole-file reads, assertion capture.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// A fresh folder under the system's temporary folder, removed (with its contents) on
// destruction.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::filesystem::path& path() const { return dir; }
    std::string str() const { return dir.string(); }
    // The folder with a trailing "/".
    std::u16string u16_slash() const;
    std::filesystem::path operator/(const std::string& name) const { return dir / name; }

private:
    std::filesystem::path dir;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// Everything written to the temporary stream `f` (a command's standard output or error); closes it.
std::string drain(std::FILE* f);
// The names in a folder, sorted: shows that no temporary file was left behind.
std::vector<std::string> entries(const std::filesystem::path& folder);

// Runs `fn` and returns the expression text of the assertion it failed, or "" when it failed
// none. Works by installing a throwing assertion handler for the duration of the call.
template <class Fn> std::string failed_assertion(Fn&& fn);

// Restores an environment variable (or its absence) when it goes out of scope.
class env_guard {
public:
    explicit env_guard(const char* name);
    ~env_guard();
    env_guard(const env_guard&) = delete;
    env_guard& operator=(const env_guard&) = delete;

private:
    const char* name;
    std::optional<std::string> saved;
};

// Runs `call`, which reads the FIFO `fifo`, and tells whether it returned within five seconds
// by itself. When it did not, a writer opens and closes the FIFO so that a call waiting in its
// open sees an empty file and returns, and the answer is false: a reader that blocks fails the
// test instead of hanging it.
bool returns_without_a_writer(const std::filesystem::path& fifo, const std::function<void()>& call);

// Whether the process may ignore file permissions (root), where permission tests are moot.
bool running_as_root();

// Caps the size of every file this process writes, as a full disk would, and ignores the signal
// a write past the cap raises, so the write fails (EFBIG) instead; restores both when it goes.
class file_size_limit {
public:
    explicit file_size_limit(unsigned long long bytes);
    ~file_size_limit();
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    unsigned long long saved_soft;
    void (*saved_handler)(int);
};

} // namespace qv::test

#include "tests/test_support_impl.h"
