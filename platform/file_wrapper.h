// The file object behind the whole-file reads and writes (settings, redirect files, snapshots).
// Failures are reported with the names the program's logs use ("CreateFile", "ReadFile", ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/api_error_cb.h"

namespace qv {

// Access rights and creation dispositions in the Windows values the reports print.
namespace file_access {
inline constexpr std::uint32_t generic_read = 0x80000000;
inline constexpr std::uint32_t generic_write = 0x40000000;
} // namespace file_access
namespace file_disposition {
inline constexpr std::uint32_t create_new = 1;
inline constexpr std::uint32_t create_always = 2;
inline constexpr std::uint32_t open_existing = 3;
inline constexpr std::uint32_t open_always = 4;
inline constexpr std::uint32_t truncate_existing = 5;
} // namespace file_disposition
inline constexpr std::uint32_t file_share_read = 1;

class file_wrapper {
public:
    file_wrapper() = default;
    file_wrapper(const file_wrapper&) = delete;
    file_wrapper& operator=(const file_wrapper&) = delete;
    ~file_wrapper();

    // Asserts the file is closed. `flags` are the Windows flags and attributes (reported only).
    bool open(std::u16string_view path, std::uint32_t access, std::uint32_t disposition,
              std::uint32_t flags, api_error_cb* errors);
    void close(); // clears the last failure
    bool is_open() const { return fd >= 0; }

    bool get_size(std::uint64_t& size);
    bool read(void* buffer, std::size_t count, std::size_t& bytes_read);
    bool read_exact(void* buffer, std::size_t count); // a short read is false, not reported
    bool write(const void* data, std::size_t count);
    bool set_pos();  // to the end of the file; position = the file's size
    bool flush();    // to the medium (fsync)

    std::uint64_t position() const { return pos; }
    const std::u16string& path() const { return path_; }
    const std::string& path_utf8() const { return path_utf8_; } // as reports show it
    const char* last_function() const { return last_function_; }
    std::uint32_t last_code() const { return last_code_; }

private:
    // Records and reports a failure; code 0 is replaced by the thread's last error.
    void fail(const char* function, std::uint32_t code, const char* detail_format, ...)
        __attribute__((format(printf, 4, 5)));

    int fd = -1;
    std::u16string path_;
    std::string path_utf8_;
    std::uint64_t pos = 0;
    api_error_cb* errors = nullptr;
    const char* last_function_ = nullptr;
    std::uint32_t last_code_ = 0;
};

} // namespace qv
