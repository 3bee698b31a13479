#include "platform/system_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qv {
namespace {

// Per thread, as the system's last error is: a worker's failure never shows on another thread.
thread_local std::uint32_t last_error = 0;
thread_local int last_errno = 0;

} // namespace

std::uint32_t win_error_from_errno(int native) {
    switch (native) {
    case 0:
        return win_error::success;
    case ENOENT:
        return win_error::file_not_found;
    case ENOTDIR:
        return win_error::path_not_found;
    case EMFILE:
    case ENFILE:
        return win_error::too_many_open_files;
    case EACCES:
    case EPERM:
    case EISDIR: // opening a folder as a file is "access denied" there
        return win_error::access_denied;
    case EBADF:
        return win_error::invalid_handle;
    case ENOMEM:
        return win_error::not_enough_memory;
    case EROFS:
        return win_error::write_protect;
    case EEXIST:
        return win_error::already_exists;
    case EINVAL:
        return win_error::invalid_parameter;
    case EPIPE:
        return win_error::broken_pipe;
    case ENOSPC:
    case EDQUOT:
        return win_error::disk_full;
    case ENAMETOOLONG:
        return win_error::filename_exced_range;
    case EBUSY:
    case EAGAIN: // also EWOULDBLOCK
        return win_error::busy;
    case ENOTEMPTY:
        return win_error::dir_not_empty;
    case ETIMEDOUT:
        return win_error::timeout;
    case ETIME: // a device call that ran past its deadline, as a command out of time answers
        return win_error::sem_timeout;
    case EIO:
        return win_error::io_device;
    case ENXIO:
    case ENODEV:
        return win_error::device_not_connected;
    case ENOTTY: // what an ioctl the driver does not know gives
    case ENOSYS:
    case EOPNOTSUPP: // also ENOTSUP
        return win_error::not_supported;
    case ECANCELED:
    case EINTR:
        return win_error::operation_aborted;
    default:
        return win_error::gen_failure;
    }
}

std::uint32_t get_last_error() { return last_error; }

void set_last_error(std::uint32_t code, int native) {
    last_error = code;
    last_errno = native;
}

void set_last_error_from_errno(int native) {
    last_error = win_error_from_errno(native);
    last_errno = native;
}

int last_native_error() { return last_errno; }

std::string native_error_suffix() {
    if (last_errno == 0)
        return {};
    char buffer[256];
    // The GNU strerror_r: returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(last_errno, buffer, sizeof buffer);
    char out[320];
    std::snprintf(out, sizeof out, " (errno %d, %s)", last_errno, text ? text : "?");
    return out;
}

} // namespace qv
