#include "platform/safe_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/assert.h"
#include "platform/file_system.h"
#include "platform/file_wrapper.h"
#include "platform/os_text.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

// Root writing into a folder that belongs to another user hands the new file to that user;
// a failure leaves it root's, which changes nothing for this run.
void give_to_folder_owner(int folder_fd, int fd) {
    if (::geteuid() != 0)
        return;
    struct stat folder;
    if (::fstat(folder_fd, &folder) == 0 && folder.st_uid != 0) {
        const int ignored = ::fchown(fd, folder.st_uid, folder.st_gid);
        (void)ignored;
    }
}

// A regular file with exactly one name: a hard link planted in the folder has two.
bool is_lone_regular_file(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// The folder is held through an O_PATH descriptor: no read right on it is needed, and the
// names created and renamed stay in that one folder even when its path changes meanwhile.
int open_folder(const char* folder) {
    int fd;
    do
        fd = ::open(*folder ? folder : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The name part of a native path; null when the path ends in a separator (it names a folder).
const char* name_part(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    return *name ? name : nullptr;
}

int open_in_folder_for_append(int folder_fd, const char* name, bool& created) {
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of waiting for one.
    constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // The exclusive create tells a new file from an existing one; the loop covers the file
    // coming or going between the two opens.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = ::openat(folder_fd, name, flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            created = true;
            give_to_folder_owner(folder_fd, fd);
        } else if (errno == EEXIST) {
            fd = ::openat(folder_fd, name, flags);
            if (fd < 0 && (errno == ENOENT || errno == EINTR))
                continue;
            if (fd >= 0 && !is_lone_regular_file(fd)) {
                ::close(fd);
                errno = EPERM;
                return -1;
            }
        } else if (errno == EINTR) {
            continue;
        }
        if (fd < 0)
            return -1;
        // Writes to a regular file never wait anyway; the flag goes so that nothing depends
        // on how a file system treats it.
        const int status = ::fcntl(fd, F_GETFL);
        if (status >= 0)
            ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
        return fd;
    }
    errno = EAGAIN;
    return -1;
}

// Sixteen hexadecimal digits nobody can guess ahead. Should the system have no random source,
// a clock, the process and a counter still make a fresh name; the exclusive create keeps even
// a guessed name safe.
std::string unpredictable_text() {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        static std::atomic<std::uint64_t> counter{0};
        value = static_cast<std::uint64_t>(
                    std::chrono::steady_clock::now().time_since_epoch().count()) ^
                (static_cast<std::uint64_t>(::getpid()) << 40) ^
                (counter++ * 0x9E3779B97F4A7C15ull);
    }
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = digits[value & 15];
    return text;
}

// A native path as the logs show it: valid UTF-8, with any other byte as \xNN.
std::string shown(const std::string& native) { return to_display_utf8(from_os_bytes(native)); }

} // namespace

int open_for_append(const char* path, bool& created) {
    created = false;
    const char* name = name_part(path);
    if (!name) {
        errno = EISDIR;
        return -1;
    }
    // The folder part, separator kept so that "/x" gives "/"; on the stack, for the crash path.
    char folder[PATH_MAX];
    const std::size_t length = static_cast<std::size_t>(name - path);
    if (length >= sizeof folder) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    const int folder_fd = open_folder(folder);
    if (folder_fd < 0)
        return -1;
    const int fd = open_in_folder_for_append(folder_fd, name, created);
    const int error = errno;
    ::close(folder_fd);
    errno = error;
    return fd;
}

std::size_t write_all(int fd, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return done;
}

replacement_file::~replacement_file() {
    discard();
}

void replacement_file::fail(const char* function, const std::string& detail) {
    if (errors)
        errors->report(function, get_last_error(), "%s", detail.c_str());
}

bool replacement_file::create(std::u16string_view target, api_error_cb* errors_to) {
    QV_ASSERT_AT(folder_fd < 0, "!is_open()", "replacement_file::create");
    errors = errors_to;
    write_failed = false;

    std::string native;
    const char* base = nullptr;
    if (native_path(target, native)) {
        base = name_part(native.c_str());
        if (!base)
            set_last_error_from_errno(EISDIR);
    }
    if (base) {
        folder = native.substr(0, static_cast<std::size_t>(base - native.c_str()));
        name = base;
        folder_fd = open_folder(folder.c_str());
        if (folder_fd < 0)
            set_last_error_from_errno(errno);
    }
    if (folder_fd >= 0) {
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            temp_name = name + "." + unpredictable_text() + ".new";
            fd = ::openat(folder_fd, temp_name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST && errno != EINTR)
                break;
        }
        if (fd < 0)
            set_last_error_from_errno(errno);
    }
    temp = folder + temp_name;
    if (fd < 0) {
        const std::string what = folder_fd >= 0 ? shown(temp) : to_display_utf8(target);
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, " %08x %08x %08x %08x", file_access::generic_write,
                      file_share_read, file_disposition::create_new, 0u);
        fail("CreateFile", what + numbers + native_error_suffix());
        if (folder_fd >= 0)
            ::close(folder_fd);
        folder_fd = -1;
        return false;
    }
    give_to_folder_owner(folder_fd, fd);
    return true;
}

bool replacement_file::write(const void* data, std::size_t count) {
    QV_ASSERT_AT(fd >= 0 && !out, "is_open()", "replacement_file::write");
    const auto* in = static_cast<const unsigned char*>(data);
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, in + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // No progress without an error is a full medium in all but name.
            set_last_error_from_errno(n < 0 ? errno : ENOSPC);
            fail("WriteFile", std::to_string(count) + native_error_suffix());
            write_failed = true;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

std::FILE* replacement_file::stream() {
    QV_ASSERT_AT(fd >= 0, "is_open()", "replacement_file::stream");
    if (!out) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0 && !(out = ::fdopen(copy, "wb")))
            ::close(copy);
    }
    return out;
}

bool replacement_file::commit() {
    if (fd < 0) {
        discard();
        return false;
    }
    bool ok = !write_failed;
    if (out) {
        const bool flushed = std::fflush(out) == 0 && !std::ferror(out);
        int error = errno;
        const bool closed = std::fclose(out) == 0;
        if (!closed && flushed)
            error = errno;
        out = nullptr;
        if (ok && (!flushed || !closed)) {
            set_last_error_from_errno(error ? error : EIO);
            fail("WriteFile", shown(temp) + native_error_suffix());
            ok = false;
        }
    }
    if (ok && ::fsync(fd) != 0) {
        set_last_error_from_errno(errno);
        std::string suffix = native_error_suffix();
        fail("FlushFileBuffer", suffix.empty() ? suffix : suffix.substr(1));
        ok = false;
    }
    // A file system that writes late reports its failure here.
    if (::close(fd) != 0 && ok) {
        set_last_error_from_errno(errno);
        fail("WriteFile", shown(temp) + native_error_suffix());
        ok = false;
    }
    fd = -1;
    if (ok && ::renameat(folder_fd, temp_name.c_str(), folder_fd, name.c_str()) != 0) {
        set_last_error_from_errno(errno);
        if (errors) {
            const std::string second = shown(folder + name) + native_error_suffix();
            errors->report_paths("MoveFileEx", get_last_error(), shown(temp).c_str(),
                                 second.c_str());
        }
        ok = false;
    }
    if (!ok)
        ::unlinkat(folder_fd, temp_name.c_str(), 0);
    ::close(folder_fd);
    folder_fd = -1;
    return ok;
}

void replacement_file::discard() {
    if (out)
        std::fclose(out);
    out = nullptr;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (folder_fd >= 0) {
        ::unlinkat(folder_fd, temp_name.c_str(), 0);
        ::close(folder_fd);
    }
    folder_fd = -1;
}

bool replace_file(std::u16string_view target, std::string_view bytes, api_error_cb* errors) {
    replacement_file file;
    if (!file.create(target, errors))
        return false;
    if (!bytes.empty() && !file.write(bytes.data(), bytes.size()))
        return false; // the destructor removes the temporary file
    return file.commit();
}

} // namespace qv
