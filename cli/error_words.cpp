/*
 * Turns an error code into a sentence for the user and, separately, into a hint on what to try.
 * `error_words` picks its text in order of precision: the caller's own errno if it agrees with the
 * code, then the errno the code maps back to, then a fixed phrase from `own_words`. The number is
 * appended in all three cases, so even an unrecognised code can be looked up. `error_help` is
 * independent of that choice and looks only at the code and at whether the process runs as root.
 */
#include "cli/error_words.h"

#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace qv {
namespace {

// The errno a code stands for (the reverse of the back end's translation); 0 for none.
int errno_of(std::uint32_t code) {
    switch (code) {
    case win_error::file_not_found:
        return ENOENT;
    case win_error::path_not_found:
        return ENOTDIR;
    case win_error::too_many_open_files:
        return EMFILE;
    case win_error::access_denied:
        return EACCES;
    case win_error::invalid_handle:
        return EBADF;
    // Several codes may share one errno, here and for the existing-file and missing-device cases,
    // so the system's message alone cannot tell them apart; the appended number can.
    case win_error::not_enough_memory:
    case win_error::outofmemory:
        return ENOMEM;
    case win_error::write_protect:
        return EROFS;
    case win_error::already_exists:
    case win_error::file_exists:
        return EEXIST;
    case win_error::invalid_parameter:
        return EINVAL;
    case win_error::broken_pipe:
        return EPIPE;
    case win_error::disk_full:
        return ENOSPC;
    case win_error::filename_exced_range:
        return ENAMETOOLONG;
    case win_error::busy:
        return EBUSY;
    case win_error::dir_not_empty:
        return ENOTEMPTY;
    case win_error::timeout:
        return ETIMEDOUT;
    case win_error::sem_timeout:
        return ETIME;
    case win_error::io_device:
        return EIO;
    case win_error::device_not_connected:
    case win_error::dev_not_exist:
        return ENODEV;
    case win_error::not_supported:
        return EOPNOTSUPP;
    case win_error::operation_aborted:
        return ECANCELED;
    case win_error::privilege_not_held:
        return EPERM;
    default:
        return 0;
    }
}

// Reached only for codes that `errno_of` maps to 0. A new code with a fitting errno belongs there
// instead, because a phrase here would then not be used.
const char* own_words(std::uint32_t code) {
    switch (code) {
    case win_error::invalid_function:
        return "the device does not support the request";
    case win_error::not_ready:
        return "the device is not ready";
    case win_error::crc:
        return "data error (cyclic redundancy check)";
    case win_error::gen_failure:
        return "the device failed the request";
    case win_error::unrecognized_volume:
        return "no file system the system recognises";
    case win_error::cancelled:
        return "cancelled";
    case 0x80310000u:
        return "the volume is locked (encrypted)";
    default:
        return "unknown error";
    }
}

std::string system_message(int native) {
    char buffer[256];
    // The GNU strerror_r: returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(native, buffer, sizeof buffer);
    // The return type makes a copy, which is needed because `text` may point into the local
    // `buffer`.
    return text ? text : "unknown error";
}

} // namespace

std::string error_words(std::uint32_t code, int native) {
    std::string words;
    // `native` is used only if it translates to this very code; an errno left from some other
    // failure would otherwise describe the wrong error. With `native` 0, code 5 goes through
    // EACCES and gives "Permission denied (error 5)".
    if (native != 0 && win_error_from_errno(native) == code)
        words = system_message(native);
    else if (const int e = errno_of(code))
        words = system_message(e);
    else
        words = own_words(code);
    return words + " (error " + std::to_string(code) + ")";
}

std::string error_help(std::uint32_t code, bool as_root) {
    switch (code) {
    case win_error::access_denied:
    case win_error::privilege_not_held:
        return as_root ? "the process lacks the privileges to send drive commands "
                         "(CAP_SYS_RAWIO, CAP_SYS_ADMIN)"
                       : "run as root to read SMART and IDENTIFY";
    case win_error::file_not_found:
    case win_error::path_not_found:
        return "the device node is missing from /dev";
    case win_error::sem_timeout:
    case win_error::timeout:
        return "check the drive, its cable and its power, or allow more time with --timeout";
    case win_error::busy:
        return "another program holds the device; try again";
    default:
        return {};
    }
}

} // namespace qv
