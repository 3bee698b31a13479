// The interface through which platform wrappers report a failed system call or a failed check
// of returned data: a function (or check) name, a code in the program's code space (the
// Windows system error codes, see system_error.h) and an optional printf-style detail.
// Every wrapper that takes an api_error_cb* also accepts null, in which case nothing is
// reported.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace qv {

class api_error_cb {
public:
    virtual ~api_error_cb() = default;

    void report(const char* function, std::uint32_t code, const char* detail_format, ...)
        __attribute__((format(printf, 4, 5)));

    // Convenience for failures that name two paths: detail "%s %s" with both in UTF-8.
    void report_paths(const char* function, std::uint32_t code, const char* first_utf8,
                      const char* second_utf8);

    // What each reporter does with a failure; detail_format may be null.
    virtual void vreport(const char* function, std::uint32_t code, const char* detail_format,
                         va_list args) = 0;
};

// Ignores every report.
class a_null_api_error_cb final : public api_error_cb {
public:
    void vreport(const char*, std::uint32_t, const char*, va_list) override {}
};

} // namespace qv
