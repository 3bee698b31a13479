/*
 * Reads and writes whole files for the configuration code and finds the final configuration
 * folder. A path is turned into its native form and read under a size limit, and failures of
 * either step become log lines through an api_error_logger. The redirect walk builds on that
 * reader: it checks a folder, reads its redirect.ini, expands and checks the target, and repeats
 * until a folder has no such file. Outputs are assigned only on success, so a failed call leaves
 * the caller's value as it was.
 */
#include "ini/ini_file.h"

#include <set>
#include <string>

#include "logging/api_error_logger.h"
#include "logging/logger.h"
#include "platform/ext_system_api.h"
#include "platform/file_read.h"
#include "platform/file_system.h"
#include "platform/file_wrapper.h"
#include "platform/os_text.h"
#include "platform/path.h"
#include "platform/safe_file.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"

namespace qv {

namespace {

// Lets the functions below log without testing for null each time.
logger* or_null(logger* log) { return log ? log : null_logger(); }

// A configuration folder must parse as a path by this system's rules (on Linux a name may hold
// anything but NUL) and be fully qualified on this system.
bool check_config_path(const std::u16string& path, logger* log) {
    path_breakdown parts;
    const char* problem = nullptr;
    if (!parse_path(path, parts))
        problem = "Specified config location is not a valid path\n";
    else if (!is_fully_qualified(path))
        problem = "Config path needs to be in a fully-qualified format\n";
    // The reason goes out at level 0 and the path itself at level 3, so the path may be missing
    // from a less detailed log.
    if (!problem)
        return true;
    log->log(0, "%s", problem);
    log->log(3, "[%s]\n", to_display_utf8(path).c_str());
    return false;
}

} // namespace

bool read_entire_file(std::u16string_view path, std::string& out, std::uint64_t size_limit,
                      logger* log) {
    log = or_null(log);
    api_error_logger errors(log);
    const std::string text = to_display_utf8(path);

    // The open is reported as file_wrapper reports it: path, access, sharing, disposition and
    // flags, then the native error.
    auto report_open = [&](std::uint32_t code, const std::string& suffix) {
        // Always returns false, so a failing branch can report and leave in one statement.
        errors.report("CreateFile", code, "%s %08x %08x %08x %08x%s", text.c_str(),
                      file_access::generic_read, file_share_read,
                      file_disposition::open_existing, 0u, suffix.c_str());
        return false;
    };
    std::string native;
    // A path that cannot be converted is reported like a failed open, although no file was
    // touched.
    if (!native_path(path, native))
        return report_open(get_last_error(), native_error_suffix());

    std::string bytes;
    const file_read_result r = read_regular_file(native, size_limit, bytes);
    switch (r.status) {
    case file_read_status::ok:
        // The bytes are collected in a local first, so out keeps its old content on the failing
        // paths.
        out = std::move(bytes);
        return true;
    case file_read_status::too_big:
        log->log(0, "File [%s] is too big, %llu bytes\n", text.c_str(),
                 static_cast<unsigned long long>(r.size));
        return false;
    case file_read_status::not_regular:
        // What opening a folder as a file is on the other platform; FIFOs and devices are
        // refused alike, so that an open never waits for a writer and a read always ends.
        if (r.native_error != 0) {
            // Must come before the report, because both the code and the suffix are fetched from
            // the stored error.
            set_last_error_from_errno(r.native_error);
            return report_open(get_last_error(), native_error_suffix());
        }
        return report_open(win_error::access_denied, " (not a regular file)");
    case file_read_status::open_failed:
        set_last_error_from_errno(r.native_error);
        return report_open(get_last_error(), native_error_suffix());
    case file_read_status::read_failed:
        set_last_error_from_errno(r.native_error);
        std::string detail = native_error_suffix(); // " (errno ...)", reported without the blank
        if (!detail.empty())
            detail.erase(0, 1);
        errors.report(r.function, get_last_error(), "%s", detail.c_str());
        return false;
    }
    return false;
}

bool write_entire_file(std::u16string_view path, std::string_view bytes, logger* log) {
    api_error_logger errors(or_null(log));
    return replace_file(path, bytes, &errors);
}

bool follow_redirects(std::u16string& folder, logger* log) {
    log = or_null(log);
    api_error_logger errors(log);

    // The separator is added first because the file name is appended directly to the folder.
    std::u16string current = with_backslash(folder);
    if (!check_config_path(current, log))
        return false;

    // The starting folder counts as visited, so A to B and back to A is caught at the second A.
    std::set<std::u16string> visited{current};
    for (;;) {
        std::u16string redirect = current + u"redirect.ini";
        // The only successful exit. A folder without a redirect file ends the walk at once, and
        // even then folder gains its separator.
        if (!file_exists(redirect)) {
            folder = current;
            return true;
        }

        std::string bytes;
        if (!read_entire_file(redirect, bytes, redirect_size_limit, log))
            return false;
        // Only the first line counts: "/srv/cfg\r\nnote" is cut to "/srv/cfg". A file that starts
        // with a line break therefore yields an empty target and fails.
        std::size_t eol = bytes.find_first_of("\r\n");
        if (eol != std::string::npos)
            bytes.resize(eol);

        std::u16string target = trim(from_utf8(bytes));
        if (target.empty()) {
            log->log(0, "[%s] is empty\n", to_display_utf8(redirect).c_str());
            return false;
        }
        if (!expand_environment(target, &errors))
            return false;
        // Checked after the expansion, since a variable's content decides whether the path is
        // valid and fully qualified.
        if (!check_config_path(target, log))
            return false;

        log->log(3, "Redirected from [%s] to [%s]\n", to_display_utf8(current).c_str(),
                 to_display_utf8(target).c_str());
        // The separator is added before the lookup, so "/a" and "/a/" count as the same folder.
        current = with_backslash(target);
        if (!visited.insert(current).second) {
            log->log(0, "Cyclic redirect\n");
            return false;
        }
    }
}

} // namespace qv
