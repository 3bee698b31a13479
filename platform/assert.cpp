#include "platform/assert.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv {
namespace {

void default_handler(const assertion_info& info) {
    char text[1024];
    format_assertion(info, text, sizeof text);
    // write(2) rather than stdio: the program may be in any state here.
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

std::atomic<assertion_handler> current_handler{&default_handler};

} // namespace

assertion_handler set_assertion_handler(assertion_handler handler) {
    return current_handler.exchange(handler ? handler : &default_handler);
}

void format_assertion(const assertion_info& info, char* out, unsigned out_size) {
    // The build maps the source root away, so __FILE__ reads "platform/ref_counted.cpp".
    const char* file = info.file ? info.file : "?";
    std::snprintf(out, out_size, "Assertion failed: %s, in %s (%s:%u)\n",
                  info.expression ? info.expression : "?", info.function ? info.function : "?",
                  file, info.line);
}

void assertion_failed(const char* expression, const char* file, const char* function,
                      unsigned line) {
    assertion_info info{expression, file, function, line};
    current_handler.load()(info);
    std::abort();
}

} // namespace qv
