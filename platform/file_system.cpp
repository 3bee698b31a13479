#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/path.h"
#include "platform/system_error.h"
#include "platform/os_text.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

// Reports the failure of a native call: the code is the thread's last error, the detail is
// `text` followed by the errno suffix (nothing when the failure had no errno behind it).
void report_native(api_error_cb* errors, const char* function, const std::string& text) {
    if (!errors)
        return;
    std::string detail = text + native_error_suffix();
    errors->report(function, get_last_error(), "%s", detail.c_str());
}

bool begins_with_two_backslashes(std::u16string_view text) {
    return text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\';
}

} // namespace

bool native_path(std::u16string_view path, std::string& out) {
    out.clear();
    const std::u16string full = to_long_path(path);
    // The long, device and UNC forms all begin with two backslashes after to_long_path (drive
    // paths gain "\\?\"). A text the parser still reads as a drive or UNC path ("//srv/share")
    // names no such thing here either.
    bool windows_form = begins_with_two_backslashes(full);
    if (!windows_form) {
        path_breakdown parts;
        windows_form = parse_path(full, parts) &&
                       (parts.type == path_drive || parts.type == path_unc);
    }
    if (windows_form) {
        set_last_error(win_error::path_not_found);
        return false;
    }
    // A NUL inside the text would silently cut the name short in every system call.
    if (full.find(u'\0') != std::u16string::npos) {
        set_last_error(win_error::invalid_name);
        return false;
    }
    out = to_os_bytes(full);
    return true;
}

bool get_attributes(std::u16string_view path, std::uint32_t& attributes) {
    attributes = 0;
    path_breakdown parts;
    if (parse_path(path, parts) && (parts.type == path_drive || parts.type == path_unc) &&
        parts.segments.empty()) {
        // A drive root or a share root: there is no such root here, which is what an unknown
        // drive type or a missing root directory says.
        set_last_error(parts.type == path_drive ? win_error::not_ready
                                                : win_error::dev_not_exist);
        return false;
    }
    std::string native;
    if (!native_path(path, native))
        return false;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) {
        set_last_error_from_errno(errno);
        return false;
    }
    std::uint32_t result = 0;
    if (S_ISDIR(st.st_mode))
        result |= file_attribute::directory;
    if (!(st.st_mode & S_IWUSR))
        result |= file_attribute::readonly;
    attributes = result ? result : file_attribute::normal;
    return true;
}

bool set_attributes(std::u16string_view path, std::uint32_t attributes) {
    std::string native;
    if (!native_path(path, native))
        return false;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) {
        set_last_error_from_errno(errno);
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = (attributes & file_attribute::readonly) ? (mode & ~mode_t(S_IWUSR))
                                                             : (mode | S_IWUSR);
    if (wanted != mode && ::chmod(native.c_str(), wanted) != 0) {
        set_last_error_from_errno(errno);
        return false;
    }
    return true;
}

bool file_exists(std::u16string_view path) {
    std::uint32_t attributes = 0;
    return get_attributes(path, attributes) && !(attributes & file_attribute::directory);
}

bool folder_exists(std::u16string_view path) {
    std::uint32_t attributes = 0;
    return get_attributes(path, attributes) && (attributes & file_attribute::directory);
}

bool create_folder_tree(std::u16string_view path, api_error_cb* errors) {
    if (folder_exists(path))
        return true;
    const std::string whole = to_display_utf8(path);
    path_breakdown parts;
    if (!parse_path(path, parts)) {
        if (errors)
            errors->report("GetPathType", 0xFFFFFFFF, "%s", whole.c_str());
        return false;
    }
    // Rooted paths ("/a/b", through the slash rule) build on "/", relative ones on the working
    // folder. Drive and UNC paths name nothing here.
    std::u16string current;
    if (parts.type == path_rooted) {
        current = u"/";
    } else if (parts.type != path_relative) {
        if (errors)
            errors->report("GetPathType", static_cast<std::uint32_t>(parts.type), "%s",
                           whole.c_str());
        return false;
    }
    for (const wchar_range& segment : parts.segments) {
        current += segment.view();
        current += u'/';
        if (folder_exists(current))
            continue;
        std::string native;
        if (!native_path(current, native)) {
            report_native(errors, "CreateDirectory", whole);
            return false;
        }
        if (::mkdir(native.c_str(), 0777) == 0)
            continue;
        const int error = errno;
        // Someone else may have made the folder meanwhile; a file of that name is a failure,
        // not a folder that exists.
        if (error == EEXIST && folder_exists(current))
            continue;
        set_last_error_from_errno(error);
        report_native(errors, "CreateDirectory", whole);
        return false;
    }
    return true;
}

bool is_symbolic_link(std::u16string_view path) {
    std::string native;
    struct stat st;
    return native_path(path, native) && ::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool nothing_at(std::u16string_view path) {
    std::string native;
    struct stat st;
    return native_path(path, native) && ::lstat(native.c_str(), &st) != 0 && errno == ENOENT;
}

bool delete_file(std::u16string_view path, api_error_cb* errors) {
    const std::string text = to_display_utf8(path);
    std::string native;
    struct stat st;
    if (!native_path(path, native)) {
        report_native(errors, "GetFileAttributes", text);
        return false;
    }
    if (::lstat(native.c_str(), &st) != 0) {
        set_last_error_from_errno(errno);
        report_native(errors, "GetFileAttributes", text);
        return false;
    }
    // The read-only bit of the file itself: a link's target is never touched.
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
        ::fchmodat(AT_FDCWD, native.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW);
    if (::unlink(native.c_str()) == 0)
        return true;
    const int error = errno;
    if (error == ENOENT)
        return true;
    set_last_error_from_errno(error);
    report_native(errors, "DeleteFile", text);
    return false;
}

bool move_file_replace(std::u16string_view from, std::u16string_view to, api_error_cb* errors) {
    const std::string from_text = to_display_utf8(from);
    const std::string to_text = to_display_utf8(to);
    std::string native_from, native_to;
    if (!native_path(from, native_from) || !native_path(to, native_to)) {
        if (errors)
            errors->report_paths("MoveFileEx", get_last_error(), from_text.c_str(),
                                 to_text.c_str());
        return false;
    }
    if (::rename(native_from.c_str(), native_to.c_str()) == 0)
        return true;
    set_last_error_from_errno(errno);
    if (errors) {
        const std::string second = to_text + native_error_suffix();
        errors->report_paths("MoveFileEx", get_last_error(), from_text.c_str(), second.c_str());
    }
    return false;
}

bool temp_folder(std::u16string& out) {
    out.clear();
    const char* env = std::getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    if (!from_utf8(out, dir.data(), static_cast<std::ptrdiff_t>(dir.size()))) {
        set_last_error(win_error::invalid_name);
        return false;
    }
    return create_folder_tree(out, nullptr);
}

bool program_path(std::u16string& out, api_error_cb* errors) {
    out.clear();
    static const char self[] = "/proc/self/exe";
    std::string buffer(65536, '\0');
    const ssize_t n = ::readlink(self, buffer.data(), buffer.size());
    if (n < 0)
        set_last_error_from_errno(errno);
    else if (static_cast<std::size_t>(n) >= buffer.size())
        set_last_error(win_error::insufficient_buffer);
    else if (!from_utf8(out, buffer.data(), n))
        set_last_error(win_error::invalid_name);
    else
        return true;
    out.clear();
    report_native(errors, "GetModuleFileName", self);
    return false;
}

} // namespace qv
