// Reading a whole file into memory with a bound: settings, redirect files and snapshots (through
// read_entire_file), machine files, traces, and the text files the program shows. Whatever a
// person names on a command line may be a FIFO (an open that waits for a writer forever), a
// device (/dev/zero never ends) or a huge sparse file; this reader opens without waiting,
// refuses all but regular files, and never holds more than the caller's limit in memory.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

enum class file_read_status { ok, open_failed, not_regular, too_big, read_failed };

struct file_read_result {
    file_read_status status = file_read_status::ok;
    // The system call that failed, in the names the program's reports use: "CreateFile"
    // (open_failed, not_regular), "GetFileSize" or "ReadFile" (read_failed); null on success
    // and for too_big.
    const char* function = nullptr;
    int native_error = 0;        // errno of the failed call; EISDIR for a folder
    std::uint64_t size = 0;      // the bytes read; too_big: more than size_limit
    std::uint64_t size_limit = 0;

    bool ok() const { return status == file_read_status::ok; }
    // For a person, after "PATH: ": "cannot be read (errno 2, No such file or directory)",
    // "not a regular file", "larger than 16 MiB", "cannot be read (errno 5, ...)"; "" on
    // success.
    std::string reason() const;
};

// Reads the file at the native (POSIX) path `path` whole into `out`. The open does not block
// (O_NONBLOCK) and follows links; a folder, FIFO, socket or device node is not_regular. A
// file whose recorded size is above `size_limit` is refused before any byte is read, and the
// read stops after `size_limit` + 1 bytes, so a file that grows meanwhile, or one whose
// recorded size is 0 (procfs), is too_big rather than read without end. `out` is unchanged
// on failure.
file_read_result read_regular_file(const std::string& path, std::uint64_t size_limit,
                                   std::string& out);

// "16 MiB", "64 KiB", "100 bytes": a limit as the messages above give it.
std::string size_limit_text(std::uint64_t size_limit);

} // namespace qv
