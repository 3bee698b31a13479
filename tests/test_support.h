// Small helpers shared by the unit tests: scratch folders, whole-file reads, assertion capture.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

} // namespace qv::test

#include "tests/test_support_impl.h"
