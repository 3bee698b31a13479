#include "ini/ini_file.h"

#include <set>
#include <string>

#include "logging/api_error_logger.h"
#include "logging/logger.h"
#include "platform/ext_system_api.h"
#include "platform/file_system.h"
#include "platform/file_wrapper.h"
#include "platform/os_text.h"
#include "platform/path.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"

namespace qv {

namespace {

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

    file_wrapper file;
    if (!file.open(path, file_access::generic_read, file_disposition::open_existing, 0, &errors))
        return false;

    std::uint64_t size = 0;
    if (!file.get_size(size))
        return false;
    if (size > size_limit) {
        log->log(0, "File [%s] is too big, %llu bytes\n", to_display_utf8(path).c_str(),
                 static_cast<unsigned long long>(size));
        return false;
    }

    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size != 0 && !file.read_exact(bytes.data(), bytes.size())) {
        // A read error has been reported by the file object; a file that shrank since its
        // size was taken has not.
        if (!file.last_function())
            errors.report("ReadFile", win_error::handle_eof, "%s", to_display_utf8(path).c_str());
        return false;
    }
    out = std::move(bytes);
    return true;
}

bool write_entire_file(std::u16string_view path, std::string_view bytes, logger* log) {
    log = or_null(log);
    api_error_logger errors(log);

    std::u16string temp(path);
    temp += u".new";

    file_wrapper file;
    if (!file.open(temp, file_access::generic_write, file_disposition::create_always, 0, &errors))
        return false;

    bool ok = (bytes.empty() || file.write(bytes.data(), bytes.size())) && file.flush();
    file.close();
    if (ok)
        ok = move_file_replace(temp, path, &errors);
    if (!ok)
        delete_file(temp, nullptr);
    return ok;
}

bool follow_redirects(std::u16string& folder, logger* log) {
    log = or_null(log);
    api_error_logger errors(log);

    std::u16string current = with_backslash(folder);
    if (!check_config_path(current, log))
        return false;

    std::set<std::u16string> visited{current};
    for (;;) {
        std::u16string redirect = current + u"redirect.ini";
        if (!file_exists(redirect)) {
            folder = current;
            return true;
        }

        std::string bytes;
        if (!read_entire_file(redirect, bytes, redirect_size_limit, log))
            return false;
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
        if (!check_config_path(target, log))
            return false;

        log->log(3, "Redirected from [%s] to [%s]\n", to_display_utf8(current).c_str(),
                 to_display_utf8(target).c_str());
        current = with_backslash(target);
        if (!visited.insert(current).second) {
            log->log(0, "Cyclic redirect\n");
            return false;
        }
    }
}

} // namespace qv
