// A program that installs the crash reporter and then fails on purpose in the way its first
// argument names; the crash reporter's tests run it and read what it left behind.
// Environment: CRASH_ANSWER=yes answers the question with yes (else the terminal is asked,
// which a test's pipe answers no); CRASH_BENCH_OUT names a file that receives the time in
// nanoseconds from the failure to the crash text written.
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "online/crash_reporter.h"
#include "platform/assert.h"
#include "platform/async_call.h"
#include "platform/crash_hooks.h"

namespace {

// The monotonic clock isn't moved by changes to the wall time. Seconds are widened to 64 bits
// before multiplying, so the product can't overflow a narrower type.
std::int64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Volatile, so the store is really made before the fault that follows it. The segv mode alone sets
// it, so a measured time means something in that mode only.
volatile std::int64_t failed_at = 0;
const char* bench_out = nullptr;

bool answer_yes() { return true; }
bool answer_no() { return false; }
volatile int* volatile nowhere_else = nullptr;
// The failures below are meant: the sanitizers of the debug build must let them happen.
__attribute__((no_sanitize("undefined"))) bool answer_by_crashing() {
    *nowhere_else = 1;
    return true;
}
// Runs right after the crash text is written.
bool answer_with_time() {
    // Taken first, so that formatting and opening the file don't count.
    const std::int64_t spent = now_ns() - failed_at;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(spent));
    const int fd = ::open(bench_out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        ssize_t ignored = ::write(fd, text, static_cast<std::size_t>(n));
        (void)ignored;
        ::close(fd);
    }
    return false;
}

// The pointer itself is volatile too: the compiler must load it at run time and can't treat the
// write as a known null access and drop it.
volatile int* volatile nowhere = nullptr;

__attribute__((noinline, no_sanitize("undefined"))) void write_through_null() {
    *nowhere = 42;
}

#pragma GCC diagnostic ignored "-Winfinite-recursion"
#pragma GCC diagnostic ignored "-Wterminate"
// Each frame holds at least the 1024 bytes of pad, so an 8 MiB stack is gone within 8192 calls.
// Adding pad[0] after the call keeps it from becoming a tail call, which would loop without using
// stack.
__attribute__((noinline, no_sanitize("undefined", "address"))) int recurse(int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    return recurse(depth + 1) + pad[0];
}

__attribute__((noinline, no_sanitize("undefined"))) int divide(int a, int b) { return a / b; }

// The exception can't leave a noexcept function, so std::terminate is called.
__attribute__((noinline)) void throw_through_noexcept() noexcept {
    throw std::runtime_error("nobody catches this");
}

class crashing_call final : public qv::async_call {
public:
    void execute() override { write_through_null(); }
};

std::atomic<int> ready{0};
void crash_together() {
    ready.fetch_add(1);
    // Each thread spins until both have arrived, so that the two faults happen as close together
    // as possible.
    while (ready.load() < 2) {
    }
    write_through_null();
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // Handled ahead of the installation below, so this crash happens with no reporter in place.
    if (mode == "before") {
        write_through_null();
        return 3;
    }
    qv::crash_reporter_setup setup;
    setup.version = {0, 1, 2, 3};
    setup.is_admin = true;
    setup.elevation = 3;
    setup.os_name = "Test OS";
    qv::install_crash_reporter(setup);
    const char* answer = std::getenv("CRASH_ANSWER");
    qv::set_crash_question(answer && std::strcmp(answer, "yes") == 0 ? &answer_yes
                           : answer && std::strcmp(answer, "no") == 0 ? &answer_no
                                                                       : nullptr);
    // Read after CRASH_ANSWER, so when both are set the timing function replaces the chosen
    // answer.
    bench_out = std::getenv("CRASH_BENCH_OUT");
    if (bench_out)
        qv::set_crash_question(&answer_with_time);

    if (mode == "segv") {
        failed_at = now_ns();
        write_through_null();
    } else if (mode == "overflow") {
        return recurse(0);
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "fpe") {
        // Volatile hides the zero from the compiler, so the division is done at run time; on x86
        // it traps.
        volatile int zero = 0;
        return divide(7, zero);
    } else if (mode == "ill") {
        __builtin_trap();
    } else if (mode == "bus") {
        char path[] = "/tmp/qv-crash-bus-XXXXXX";
        const int fd = ::mkstemp(path);
        ::unlink(path);
        if (fd < 0 || ::ftruncate(fd, 4096) != 0)
            return 4;
        auto* p = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        // The page stays mapped but the file behind it is now empty, so touching it raises SIGBUS
        // rather than SIGSEGV.
        if (::ftruncate(fd, 0) != 0)
            return 4;
        p[100] = 1;
    } else if (mode == "terminate") {
        throw_through_noexcept();
    } else if (mode == "assert") {
        // argc is not negative, so the condition is false on every run.
        QV_ASSERT_AT(argc < 0, "argc < 0", "crash_child_main");
    } else if (mode == "new") {
        // 2 to the power 46 bytes is 64 TiB, far more than an ordinary machine can provide.
        // Reading p[0] afterwards keeps the allocation from being optimized away.
        volatile std::size_t huge = std::size_t(1) << 46;
        char* p = new char[huge];
        return p[0];
    } else if (mode == "exception") {
        qv::report_fatal_exception("bad_alloc");
    } else if (mode == "worker") {
        auto* call = new crashing_call();
        qv::execute(call);
        call->release();
        // The crash comes from the worker thread; returning from main could end the process before
        // it happens.
        for (;;)
            ::pause();
    } else if (mode == "two_threads") {
        std::thread a(crash_together), b(crash_together);
        a.join();
        b.join();
    } else if (mode == "in_reporter") {
        // Replaces whatever the environment chose, so a second fault strikes while the first is
        // being reported.
        qv::set_crash_question(&answer_by_crashing);
        write_through_null();
    } else if (mode == "init_twice") {
        qv::init_crash_reporter(setup);
    }
    // Reached when the chosen mode didn't end the process, or when the mode is unknown; 4 means
    // that the bus case couldn't be set up.
    return 3;
}
