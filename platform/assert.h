// One assertion facility for the whole program. A failed assertion is a broken invariant: it
// carries the expression text, the source file, the function and the line, and ends the
// program through the installed handler (the crash reporter once it exists; until then the
// default handler writes the assertion to standard error and aborts).
#pragma once

namespace qv {

struct assertion_info {
    const char* expression;
    const char* file;
    const char* function;
    unsigned line;
};

// The handler must not return; if it does, the program aborts anyway.
using assertion_handler = void (*)(const assertion_info&);

// Installs a handler and returns the previous one. Passing null restores the default.
assertion_handler set_assertion_handler(assertion_handler handler);

[[noreturn]] void assertion_failed(const char* expression, const char* file, const char* function,
                                   unsigned line);

// The text written by the default handler, e.g.
// "Assertion failed: refs > 0, in ref_counted::incref (platform/ref_counted.cpp:12)\n".
void format_assertion(const assertion_info& info, char* out, unsigned out_size);

} // namespace qv

// QV_ASSERT(expr) checks with the expression's own text; QV_ASSERT_AT(expr, "text",
// "function") carries the exact texts the program reports for a named invariant.
#define QV_ASSERT(expr)                                                                            \
    ((expr) ? (void)0 : ::qv::assertion_failed(#expr, __FILE__, __func__, __LINE__))
#define QV_ASSERT_AT(expr, text, function)                                                         \
    ((expr) ? (void)0 : ::qv::assertion_failed(text, __FILE__, function, __LINE__))
