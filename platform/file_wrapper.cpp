/*
 * Wraps a POSIX file descriptor in an object that takes Windows-style access and disposition
 * values and reports failures in those same terms. A successful open stores the descriptor, and
 * reads, writes, seeks and syncs then assert that it is there until close resets it. A failed
 * system call first has its errno turned into the thread's last error, and fail then records that
 * code and passes it to the error callback, if one was given. The position is counted here beside
 * the kernel's own offset, so each path that moves data must update it.
 */
#include "platform/file_wrapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "platform/assert.h"
#include "platform/file_system.h"
#include "platform/system_error.h"
#include "platform/os_text.h"

namespace qv {
namespace {

// The handle-state texts are the ones the program's crash reports have always carried.
constexpr char closed_text[] = "((h) == ((HANDLE)(LONG_PTR)-1))";
constexpr char open_text[] = "((h) != ((HANDLE)(LONG_PTR)-1))";

// The errno suffix without its leading space, for reports that have no other detail.
std::string bare_suffix() {
    std::string s = native_error_suffix();
    // One space at most is dropped; an empty suffix stays empty.
    if (!s.empty() && s[0] == ' ')
        s.erase(0, 1);
    return s;
}

} // namespace

file_wrapper::~file_wrapper() { close(); }

// The function pointer is stored, not copied, so pass a string literal or other text that outlives
// this object.
void file_wrapper::fail(const char* function, std::uint32_t code, const char* detail_format,
                        ...) {
    // The last error is read before anything else runs here, so later calls cannot replace it.
    if (code == 0)
        code = get_last_error();
    last_function_ = function;
    last_code_ = code;
    // The failure is already recorded at this point, so last_function() and last_code() work
    // without a callback too.
    if (!errors)
        return;
    va_list args;
    va_start(args, detail_format);
    errors->vreport(function, code, detail_format, args);
    va_end(args);
}

bool file_wrapper::open(std::u16string_view path, std::uint32_t access, std::uint32_t disposition,
                        std::uint32_t flags, api_error_cb* errors_to) {
    QV_ASSERT_AT(fd < 0, closed_text, "file_wrapper::open");
    // Only the pointer is kept, so the callback must stay alive for as long as operations on this
    // file can fail.
    errors = errors_to;
    path_ = std::u16string(path);
    path_utf8_ = to_display_utf8(path);
    pos = 0;

    const bool reading = access & file_access::generic_read;
    const bool writing = access & file_access::generic_write;
    // Access 0xC0000000 gives O_RDWR and 0x40000000 gives O_WRONLY; with neither bit set the file
    // is opened read-only. O_CLOEXEC keeps the descriptor from leaking into programs started by
    // exec.
    int oflags = O_CLOEXEC | (reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY);
    bool valid = true;
    switch (disposition) {
    case file_disposition::create_new:
        oflags |= O_CREAT | O_EXCL;
        break;
    case file_disposition::create_always:
        oflags |= O_CREAT | O_TRUNC;
        break;
    case file_disposition::open_existing:
        break;
    case file_disposition::open_always:
        oflags |= O_CREAT;
        break;
    case file_disposition::truncate_existing:
        oflags |= O_TRUNC;
        break;
    default:
        valid = false;
        break;
    }

    std::string native;
    int handle = -1;
    // An unknown disposition fails before the file system is touched, so nothing is created or
    // truncated.
    if (!valid) {
        set_last_error(win_error::invalid_parameter);
    } else if (native_path(path, native)) {
        do
            handle = ::open(native.c_str(), oflags, 0666);
        while (handle < 0 && errno == EINTR);
        if (handle < 0) {
            const int error = errno;
            // An exclusive create of an existing file is "file exists" (80), not the
            // "already exists" (183) of folders.
            if (error == EEXIST)
                set_last_error(win_error::file_exists, error);
            else
                set_last_error_from_errno(error);
        } else {
            // Opening a folder for reading succeeds here; as a file it must not.
            struct stat st;
            const int error = ::fstat(handle, &st) != 0 ? errno
                              : S_ISDIR(st.st_mode)     ? EISDIR
                                                        : 0;
            if (error != 0) {
                set_last_error_from_errno(error);
                ::close(handle);
                // Resetting the handle sends the folder case through the same failure report as a
                // failed open.
                handle = -1;
            }
        }
    }
    if (handle < 0) {
        const std::string suffix = native_error_suffix();
        // Opening for reading with open_existing and flags 0 reports the path followed by
        // "80000000 00000001 00000003 00000000" and the suffix.
        fail("CreateFile", 0, "%s %08x %08x %08x %08x%s", path_utf8_.c_str(), access,
             file_share_read, disposition, flags, suffix.c_str());
        return false;
    }
    // Set only on success, so is_open() stays false after a failed open.
    fd = handle;
    return true;
}

void file_wrapper::close() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    // Read last_function() and last_code() before closing, because they are lost here.
    last_function_ = nullptr;
    last_code_ = 0;
}

bool file_wrapper::get_size(std::uint64_t& size) {
    QV_ASSERT_AT(fd >= 0, open_text, "file_wrapper::get_size");
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        set_last_error_from_errno(errno);
        fail("GetFileSize", 0, "%s", bare_suffix().c_str());
        size = 0;
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool file_wrapper::read(void* buffer, std::size_t count, std::size_t& bytes_read) {
    QV_ASSERT_AT(fd >= 0, open_text, "file_wrapper::read");
    bytes_read = 0;
    // One read(2) may stop short of `count` (signals, the per-call size limit); only the end of
    // the file or an error ends this read early.
    auto* out = static_cast<unsigned char*>(buffer);
    // For a count of 4096, calls returning 1000 and then 3096 bytes fill the buffer in two rounds.
    // A count of 0 makes no system call and succeeds.
    while (bytes_read < count) {
        const ssize_t n = ::read(fd, out + bytes_read, count - bytes_read);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            set_last_error_from_errno(errno);
            // Bytes from earlier rounds have already moved the kernel's offset, so they count even
            // though the read fails; bytes_read holds their number as well.
            pos += bytes_read;
            fail("ReadFile", 0, "%s", bare_suffix().c_str());
            return false;
        }
        // End of file is a success with bytes_read below count, so callers must compare the two.
        if (n == 0)
            break;
        bytes_read += static_cast<std::size_t>(n);
    }
    pos += bytes_read;
    return true;
}

bool file_wrapper::read_exact(void* buffer, std::size_t count) {
    std::size_t got = 0;
    // After a short read the position has still advanced and the buffer is partly filled.
    return read(buffer, count, got) && got == count;
}

bool file_wrapper::write(const void* data, std::size_t count) {
    QV_ASSERT_AT(fd >= 0, open_text, "file_wrapper::write");
    const auto* in = static_cast<const unsigned char*>(data);
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, in + written, count - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            set_last_error_from_errno(errno);
            // A failed write can leave the first part of the data in the file, and the position
            // includes it.
            pos += written;
            const std::string suffix = native_error_suffix();
            // The number reported is the size requested, not the amount written.
            fail("WriteFile", 0, "%lu%s", static_cast<unsigned long>(count), suffix.c_str());
            return false;
        }
        if (n == 0) {
            // No progress and no error: the system took fewer bytes than given.
            pos += written;
            // The code is given explicitly because no errno was set; passing 0 would pick up an
            // unrelated earlier error.
            fail("CheckFileWrite", win_error::program_failure, "%lu",
                 static_cast<unsigned long>(count));
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    pos += written;
    return true;
}

bool file_wrapper::set_pos() {
    QV_ASSERT_AT(fd >= 0, open_text, "file_wrapper::set_pos");
    const off_t at = ::lseek(fd, 0, SEEK_END);
    if (at < 0) {
        set_last_error_from_errno(errno);
        const std::string suffix = native_error_suffix();
        fail("SetFilePointerEx", 0, "%d %llu%s", 2, static_cast<unsigned long long>(pos),
             suffix.c_str());
        return false;
    }
    // lseek returns the new offset from the start of the file, which at SEEK_END is its size. On
    // failure the position keeps its old value.
    pos = static_cast<std::uint64_t>(at);
    return true;
}

bool file_wrapper::flush() {
    QV_ASSERT_AT(fd >= 0, open_text, "file_wrapper::flush");
    if (::fsync(fd) != 0) {
        set_last_error_from_errno(errno);
        fail("FlushFileBuffer", 0, "%s", bare_suffix().c_str());
        return false;
    }
    return true;
}

} // namespace qv
