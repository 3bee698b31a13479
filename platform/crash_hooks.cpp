#include "platform/crash_hooks.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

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
    const char head[] = "Fatal error: ";
    ssize_t ignored = ::write(STDERR_FILENO, head, sizeof head - 1);
    ignored = ::write(STDERR_FILENO, what, std::strlen(what));
    ignored = ::write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    std::_Exit(1);
}

} // namespace qv
