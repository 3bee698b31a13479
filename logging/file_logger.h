// The end of the logger chain: the scan log file. UTF-8 with a byte-order mark in new files,
// every line feed stored as CR LF, every line written at once (one write to the file, which is
// open for appending). A link, FIFO or hard link planted under the log's name is never
// written to. A buffer of 256 KiB, reserved once, holds text only while the file cannot be
// opened or written; when it comes within 1,024 bytes of full, its contents are dropped and a
// line saying so takes their place. Nothing here ever reports a failure or stops the program.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/logger.h"

namespace qv {

class the_file_logger final : public logger {
public:
    static constexpr std::size_t pending_capacity = 0x40000;
    static constexpr std::size_t low_water = 1024;

    // Does not touch the disk. A trailing ".log" (exact, case-sensitive) is removed to form the
    // base path; the file written is always base + ".log".
    explicit the_file_logger(std::u16string_view log_path);

    __attribute__((format(printf, 3, 0))) void vlog(const char* prefix, const char* format,
                                                    va_list args) override;

    // Closes the file; the next line reopens it and appends.
    virtual void flush();

    const std::u16string& base_path() const { return base; }
    std::u16string file_path() const { return base + u".log"; }
    // Bytes waiting for the file (for tests and diagnostics).
    std::size_t pending_size() const;

    static constexpr const char* dropped_open =
        "[log contents dropped due not being able to open log file for writing]\n";
    static constexpr const char* dropped_write =
        "[log contents dropped due to error writing to the log file]\n";

protected:
    // Reached through decref only. Releases the file without writing the pending text out;
    // the program never destroys its one instance.
    ~the_file_logger() override;

private:
    void flush_it(bool force);
    void append(const char* text, std::size_t length);

    std::u16string base;
    mutable std::mutex lock;
    std::unique_ptr<char[]> pending; // pending_capacity bytes
    std::size_t pending_used = 0;
    std::unique_ptr<char[]> out; // room for pending with every LF doubled
    int fd = -1;
};

} // namespace qv
