// Where fatal failures go. The crash reporter installs its hooks here at start-up; until then
// the defaults write the failure to standard error and end the process.
#pragma once

#include <cstddef>

namespace qv {

struct crash_hooks {
    // Run first on every worker thread the program starts (and on the main thread at start).
    void (*install_thread_handlers)() = nullptr;
    // A standard exception escaped: `what` is "bad_alloc" or "std::exception". Must not return.
    void (*report_exception)(const char* what) = nullptr;
};

void set_crash_hooks(const crash_hooks& hooks);

void install_thread_crash_handlers();

// Ends the process through the installed reporter; the default writes "Fatal error: <what>"
// to standard error and exits with code 1.
[[noreturn]] void report_fatal_exception(const char* what);

// Appends `length` bytes to the crash text file at the native `path`, creating it when
// missing, and closes it. A link, FIFO or second name planted under that name is refused
// (open_for_append), so the temporary folder another user can write to gets nothing through
// it. Safe in a signal handler: no heap, only system calls. False when nothing was written
// whole; the crash path reports nothing.
bool append_crash_text(const char* path, const char* text, std::size_t length);

} // namespace qv
