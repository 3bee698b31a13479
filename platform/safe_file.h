// Writing files in folders where someone else may have planted links: the scan log and the
// crash text are appended to; settings, snapshots and traces are replaced whole. Nothing here
// follows a symbolic link at the file's own name or writes into anything but a regular file
// with a single name, so a link, hard link or FIFO planted under a name the program writes
// changes nothing outside the folder and blocks nothing. Run as root in a folder that belongs
// to another user (the elevated copy in the user's configuration folder), every file made
// here is given to that user, so that the user's own later runs can still write it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/api_error_cb.h"

namespace qv {

// Opens the native `path` for appending: every write goes to the end of the file, also when
// another process writes to it meanwhile. Creates the file (mode 0666 less the umask) when
// nothing has that name; `created` tells whether this call made it. Returns -1 with errno set
// when the name is a symbolic link (ELOOP), is no regular file or has more than one name
// (EPERM), or cannot be opened; a FIFO is refused without waiting for a reader. Takes nothing
// from the heap, so the crash path may call it.
int open_for_append(const char* path, bool& created);

// Writes all of [data, data + length) to `fd`; short writes continue where they stopped and
// an interrupted write is retried. Returns the number of bytes written, `length` on success.
// Takes nothing from the heap.
std::size_t write_all(int fd, const void* data, std::size_t length);

// A file written beside its target and renamed over it once complete, so that the target is
// always either the old file, whole, or the new one. The temporary file is created exclusively
// in the target's folder under an unpredictable name; the folder is held open from creation to
// rename. Failures are reported through `errors` (may be null) under the names the program's
// logs use: "CreateFile", "WriteFile", "FlushFileBuffer", "MoveFileEx".
class replacement_file {
public:
    replacement_file() = default;
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    ~replacement_file(); // removes a temporary file that was not committed

    // Creates the temporary file for `target`; false when it cannot be made.
    bool create(std::u16string_view target, api_error_cb* errors);
    bool write(const void* data, std::size_t count);
    // A stream over the temporary file for writers that take one (traces). It belongs to this
    // object, which flushes and closes it in commit. Null when the stream cannot be made.
    std::FILE* stream();
    // Writes out the stream, flushes the file to the medium, closes it and renames it over the
    // target. On any failure the temporary file is removed and the target stays as it was.
    bool commit();
    // Removes the temporary file; the target stays as it was.
    void discard();

    bool is_open() const { return fd >= 0; }
    const std::string& temp_path() const { return temp; } // native; for tests and reports

private:
    void fail(const char* function, const std::string& detail);

    int folder_fd = -1;
    int fd = -1;
    std::FILE* out = nullptr;
    std::string folder;    // native, with its separator; "" for the working folder
    std::string name;      // the target's name in the folder
    std::string temp_name; // the temporary file's name in the folder
    std::string temp;      // folder + temp_name
    bool write_failed = false;
    api_error_cb* errors = nullptr;
};

// Replaces `target` by a file holding `bytes` through a replacement_file.
bool replace_file(std::u16string_view target, std::string_view bytes, api_error_cb* errors);

} // namespace qv
