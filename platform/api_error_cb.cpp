/*
 * Funnels the variadic and two-path report calls into the virtual vreport, so a reporter
 * implements only that one function.
 */
#include "platform/api_error_cb.h"

namespace qv {

void api_error_cb::report(const char* function, std::uint32_t code, const char* detail_format,
                          ...) {
    va_list args;
    va_start(args, detail_format);
    vreport(function, code, detail_format, args);
    va_end(args);
}

void api_error_cb::report_paths(const char* function, std::uint32_t code, const char* first_utf8,
                                const char* second_utf8) {
    // Both paths must be non-null, as "%s" requires.
    report(function, code, "%s %s", first_utf8, second_utf8);
}

} // namespace qv
