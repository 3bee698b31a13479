/*
 * Keeps two process-wide hooks in atomics, with built-in behaviour while they are null: no
 * per-thread setup, and a plain message for a fatal exception. Reporting a fatal exception ends
 * the process with or without a hook, and the append helper does not depend on the hooks.
 */
#include "platform/crash_hooks.h"

#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/safe_file.h"

namespace qv {
namespace {
std::atomic<void (*)()> install_hook{nullptr};
std::atomic<void (*)(const char*)> report_hook{nullptr};
} // namespace

void set_crash_hooks(const crash_hooks& hooks) {
    install_hook.store(hooks.install_thread_handlers);
    report_hook.store(hooks.report_exception);
}

void install_thread_crash_handlers() {
    if (auto fn = install_hook.load())
        fn();
}

void report_fatal_exception(const char* what) {
    if (auto fn = report_hook.load())
        fn(what);
    // Reached without a reporter, or when the reporter returned. _Exit then skips atexit handlers
    // and static destructors.
    const char head[] = "Fatal error: ";
    ssize_t ignored = ::write(STDERR_FILENO, head, sizeof head - 1);
    ignored = ::write(STDERR_FILENO, what, std::strlen(what));
    ignored = ::write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    std::_Exit(1);
}

bool append_crash_text(const char* path, const char* text, std::size_t length) {
    bool created = false;
    const int fd = open_for_append(path, created);
    if (fd < 0)
        return false;
    const bool written = write_all(fd, text, length) == length;
    ::close(fd);
    return written;
}

} // namespace qv
