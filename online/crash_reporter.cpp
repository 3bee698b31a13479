/*
 * Turns a fatal signal, std::terminate, a failed assertion or a failed operator new into one crash
 * report and ends the process. init_crash_reporter prepares at start-up what the crash path needs:
 * handlers, the arena, and the machine facts stored there as C strings. On a failure the thread
 * claims the report, then make_report fills the global record, walks the stack, builds the rows,
 * writes the text file and, if install_crash_reporter enabled it, prompts. The crash-time globals
 * have no lock of their own; they rely on claim_report letting a single thread through.
 */
#include "online/crash_reporter.h"

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "online/crash_text.h"
#include "online/digest_alg.h"
#include "platform/assert.h"
#include "platform/crash_hooks.h"
#include "platform/file_read.h"
#include "platform/file_system.h"
#include "platform/machine_facts.h"
#include "platform/os_text.h"
#include "platform/safe_file.h"

extern char** environ;

namespace qv {

// What a signal handler knows of the failure.
struct crash_context {
    std::uint32_t code = 0;
    std::uint64_t address = 0;
    // True when the address is an interrupted instruction: walk_stack then looks for the signal's
    // frame instead of comparing addresses.
    bool from_signal = false;
};

namespace {

// ---- the private arena ---------------------------------------------------------------------------

// Mapped memory handed out front to back; freeing gives back only the latest block. Made at
// start-up, so the crash path never asks the process heap. A full arena maps another region.
class crash_arena final : public byte_heap {
public:
    bool create(std::size_t size) {
        return grow(size);
    }
    void* allocate(std::size_t size) override {
        // Rounding up to 16 keeps the blocks aligned: a request for 20 bytes takes 32. free has to
        // round the same way to find the end of a block.
        size = (size + 15) & ~std::size_t(15);
        // What is left of the current region is abandoned when the request does not fit. The new
        // region is 1 MiB, or larger if the request itself is.
        if (!base || used + size > capacity)
            if (!grow(size > initial ? size : initial))
                return nullptr;
        void* p = base + used;
        used += size;
        std::memset(p, 0, size); // zeroed, as the buffer rules want
        return p;
    }
    void free(void* p, std::size_t size) override {
        size = (size + 15) & ~std::size_t(15);
        // Only the block that ends at the current top can be given back. The old storage of a
        // growing byte_buffer is not, since its replacement is allocated first, so that space
        // stays used.
        if (p && static_cast<char*>(p) + size == base + used)
            used -= size;
    }
    char* copy(const std::string& s) {
        auto* p = static_cast<char*>(allocate(s.size() + 1));
        if (p)
            std::memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }

private:
    bool grow(std::size_t size) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        base = static_cast<char*>(p); // an earlier region stays mapped: its blocks are in use
        used = 0;
        capacity = size;
        return true;
    }
    static constexpr std::size_t initial = 0x100000;
    char* base = nullptr;
    std::size_t used = 0;
    std::size_t capacity = 0;
};

// ---- start-up state ------------------------------------------------------------------------------

bool enough = false;
bool process_handlers_installed = false;
crash_arena arena;
// While this is false the facts stay null, no crash file is written and no address is built.
bool arena_ready = false;
// Null until install_crash_reporter has found a temporary folder; without it write_crash_text does
// nothing.
std::atomic<const char*> text_path{nullptr};
service_endpoint service; // read on the crash path; never changed after start-up
crash_module program_module;
// Local time is UTC minus this, so two hours east of UTC is -120.
std::int32_t bias_minutes = 0;
std::int32_t standard_bias_minutes = 0;

// Pointers to arena copies, null until compute_facts has run. The crash path can read them without
// touching a std::string or the heap.
struct fact_values {
    std::atomic<const char*> app{nullptr}, ver{nullptr}, exe{nullptr}, os{nullptr}, arch{nullptr},
        cores{nullptr}, cpu{nullptr}, proc{nullptr}, admin{nullptr}, cmd{nullptr}, uac{nullptr};
} facts;

std::atomic<bool> prompt_set{false};
std::atomic<crash_question> question{nullptr};
// Once set, a failing operator new reports and exits instead of calling the new handler or
// throwing.
std::atomic<bool> new_handler_active{false};

// ---- crash-time state ----------------------------------------------------------------------------

// The thread making the report (its id), 0 while none is.
std::atomic<long> report_owner{0};
std::atomic<bool> assertion_recorded{false};
crash_record record;
const char* assert_function = nullptr;
unsigned assert_line = 0;

// The row texts, sized for their longest forms.
char what_text[64];
char code_text[16];
char addr_text[24];
char module_text[96];
// The 63 matches the frame limit in walk_step; change both together.
char frame_text[63 * 20 + 8];
char memory_text[128];
char line_text[16];
// Entries point at the texts above and at the facts, so those must stay in place until the prompt
// is over. An empty entry ends the list.
form_field rows[64];

long thread_id() { return ::syscall(SYS_gettid); }

void write_stderr(const char* s) {
    if (!s)
        return;
    std::size_t n = std::strlen(s);
    while (n) {
        // write may take only part of the text, so the loop goes on with the rest; an interrupted
        // call is repeated.
        const ssize_t w = ::write(STDERR_FILENO, s, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Claims the report for this thread. A second failure on the reporting thread (inside the
// reporter) ends the process at once; one on another thread waits for the report under way to
// end the process.
bool claim_report(int exit_code) {
    const long me = thread_id();
    long expected = 0;
    // On failure the exchange stores the current owner in expected, which tells a nested failure
    // on this thread from one on another thread.
    if (report_owner.compare_exchange_strong(expected, me))
        return true;
    if (expected == me)
        ::_exit(exit_code);
    for (;;)
        ::pause();
}

// ---- the stack walk ------------------------------------------------------------------------------

struct walk_state {
    crash_record* r;
    bool signal_frame; // start at the interrupted frame, else at `start`
    std::uint64_t start;
    // Becomes true at the first frame that belongs to the failure; the reporter's own frames
    // before it are skipped.
    bool recording;
};

// Called by the unwinder for each frame, innermost first. Until recording starts, a frame is
// passed over unless it is the interrupted one or its address equals start, the point the caller
// handed in.
_Unwind_Reason_Code walk_step(_Unwind_Context* ctx, void* arg) {
    auto* s = static_cast<walk_state*>(arg);
    int before_insn = 0;
    // before_insn is non-zero when the address is that of an interrupted instruction, not a return
    // address, which is how the signal frame is recognised.
    const std::uint64_t ip = _Unwind_GetIPInfo(ctx, &before_insn);
    if (!s->recording) {
        if (s->signal_frame ? before_insn == 0 : ip != s->start)
            return _URC_NO_REASON;
        s->recording = true;
    }
    if (ip == 0)
        return _URC_END_OF_STACK;
    // The walk stops after storing frame 63, so a runaway recursion yields its 63 innermost
    // frames.
    s->r->frames[s->r->frame_count++] = ip;
    return s->r->frame_count == 63 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// Walks from the failing frame outwards (the signal's interrupted frame, or the reporter's
// caller). libgcc's unwinder reads the unwind tables without the heap; the program's objects
// are found lock-free through _dl_find_object.
void walk_stack(crash_record& r, bool from_signal, std::uint64_t start) {
    r.frame_count = 0;
    walk_state s{&r, from_signal, start, false};
    _Unwind_Backtrace(&walk_step, &s);
    // If the walk never met its starting point, the failing address alone still goes into the
    // report.
    if (r.frame_count == 0 && start != 0) {
        r.frames[0] = start;
        r.frame_count = 1;
    }
}

// ---- rows and texts ------------------------------------------------------------------------------

unsigned row_count = 0;

// A group is added whole or not at all, and after the first one that does not fit all later ones
// are dropped too. The test keeps a slot for the end entry: 60 rows and a group of 3 fill 63 and
// leave the last slot, while a group of 4 is refused.
void add_group(const form_field* group, unsigned n, bool& dropping) {
    if (dropping || row_count + n >= 64) {
        dropping = true;
        return;
    }
    for (unsigned i = 0; i < n; ++i)
        rows[row_count++] = group[i];
    rows[row_count] = form_field{};
}

// The rows are rebuilt from the record and the facts, giving 20 for an exception and 19 for an
// assertion. Values are pointers, not copies.
void build_rows() {
    row_count = 0;
    rows[0] = form_field{};
    bool dropping = false;
    const form_field program[] = {{"app", facts.app.load()}, {"ver", facts.ver.load()}, {"exe", facts.exe.load()}};
    add_group(program, 3, dropping);
    if (!record.assertion) {
        const form_field failure[] = {{"what", "xcpt"},         {"type", record.what},
                                      {"code", code_text},      {"addr", addr_text},
                                      {"base", module_text},    {"stack", frame_text},
                                      {"memory", memory_text}};
        add_group(failure, 7, dropping);
    } else {
        const form_field failure[] = {{"what", "assert"},    {" func", record.function},
                                      {"line", line_text},   {"base", module_text},
                                      {"stack", frame_text}, {"memory", memory_text}};
        add_group(failure, 6, dropping);
    }
    const form_field machine[] = {{"os", facts.os.load()}, {"arch", facts.arch.load()},
                                  {"cores", facts.cores.load()}, {"cpu", facts.cpu.load()}};
    add_group(machine, 4, dropping);
    const form_field process[] = {{"proc", facts.proc.load()}, {"admin", facts.admin.load()}, {"cmd", facts.cmd.load()}};
    add_group(process, 3, dropping);
    const form_field settings[] = {{"uac", facts.uac.load()}, {"dpi", nullptr}};
    add_group(settings, 2, dropping);
    const form_field dump[] = {{"minidump", nullptr}};
    add_group(dump, 1, dropping);
}

// Formats the numbers of the record into the static buffers that build_rows points at, so it runs
// after the record is complete and before the rows are written.
void fill_texts() {
    fixed_text code(code_text, sizeof code_text);
    code.put_hex(record.code, false, 8);
    fixed_text addr(addr_text, sizeof addr_text);
    addr.put_hex(record.address, true, int(sizeof(void*) * 2));
    fixed_text module(module_text, sizeof module_text);
    format_module_text(module, program_module, reinterpret_cast<std::uint64_t>(&report_crash));
    fixed_text frames(frame_text, sizeof frame_text);
    format_frame_text(frames, record.frames, record.frame_count, program_module);
    fixed_text memory(memory_text, sizeof memory_text);
    format_memory_text(memory);
    fixed_text line(line_text, sizeof line_text);
    line.put_dec(record.line);
}

void write_crash_text() {
    const char* path = text_path.load();
    if (!path || !arena_ready)
        return;
    constexpr std::size_t piece_size = 16 * 1024;
    // One 16 KiB piece is reused for the header and for each row in turn, so each has to be
    // written out before the next is formatted.
    auto* buffer = static_cast<char*>(arena.allocate(piece_size));
    if (!buffer)
        return;
    bool created = false;
    const int fd = open_for_append(path, created);
    if (fd >= 0) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The bias is in minutes and the clock in seconds: a bias of -120 adds 7,200 seconds to
        // UTC.
        const system_time local = civil_time(now.tv_sec - std::int64_t(bias_minutes) * 60,
                                             static_cast<std::uint32_t>(now.tv_nsec / 1000000));
        fixed_text head(buffer, piece_size);
        format_crash_header(head, local, standard_bias_minutes);
        write_all(fd, head.c_str(), head.size());
        for (unsigned i = 0; i < row_count; ++i) {
            fixed_text row(buffer, piece_size);
            format_crash_row(row, rows[i].name, rows[i].value);
            write_all(fd, row.c_str(), row.size());
        }
        ::close(fd);
    }
    // Still the arena's latest block here, so its space is available again for the address that
    // prompt builds.
    arena.free(buffer, piece_size);
}

// ---- the prompt ----------------------------------------------------------------------------------

bool ask_on_terminal() {
    // Both the question and the answer need a terminal; a program run from a script or with its
    // input redirected is taken as answering no.
    if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO))
        return false;
    write_stderr("\nQuarvelle\n\n");
    write_stderr(crash_question_text);
    write_stderr(" [y/N] ");
    char answer[64];
    std::size_t n = 0;
    // Reading one byte at a time leaves whatever follows the line feed unread. The answer also
    // ends at 64 characters, end of input or an error.
    while (n < sizeof answer) {
        const ssize_t r = ::read(STDIN_FILENO, answer + n, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || answer[n] == '\n')
            break;
        ++n;
    }
    std::size_t i = 0;
    while (i < n && (answer[i] == ' ' || answer[i] == '\t'))
        ++i;
    // The first character after blanks decides: "  yes" agrees, while an empty line or any other
    // word declines.
    return i < n && (answer[i] == 'y' || answer[i] == 'Y');
}

// xdg-open from PATH, found without the heap; started through vfork, whose child only execs.
void open_in_browser(const char* url) {
    const char* path = std::getenv("PATH");
    if (!path || !*path)
        path = "/usr/local/bin:/usr/bin:/bin";
    char program[4096];
    bool found = false;
    while (*path && !found) {
        const char* end = std::strchr(path, ':');
        const std::size_t n = end ? std::size_t(end - path) : std::strlen(path);
        fixed_text candidate(program, sizeof program);
        // An empty entry in PATH means the current directory, so in "/usr/bin::/bin" the second
        // candidate is "./xdg-open".
        candidate.put(n ? path : ".", n ? n : 1);
        candidate.put("/xdg-open");
        // A candidate that fills the buffer is not tried. The loop ends on the first hit, so
        // program still holds the path that execve needs.
        found = candidate.size() < sizeof program - 1 && ::access(program, X_OK) == 0;
        path += n + (end ? 1 : 0);
    }
    if (!found)
        return;
    char arg0[] = "xdg-open";
    char* argv[] = {arg0, const_cast<char*>(url), nullptr};
    // The child of vfork borrows this process's memory while the parent waits, so program and argv
    // are prepared beforehand and the child does nothing but system calls.
    const pid_t pid = ::vfork();
    if (pid == 0) {
        // A session of its own: the browser outlives the terminal this program may run in.
        ::setsid();
        ::execve(program, argv, environ);
        ::_exit(127);
    }
    // The browser outlives the process; its outcome is not checked.
}

void prompt() {
    if (!service.configured()) {
        // Nothing can be forwarded: say where the details are.
        write_stderr("Quarvelle has run into a problem that it doesn't know how to handle gracefully.\n");
        if (const char* path = text_path.load()) {
            write_stderr("The details of the problem were saved in ");
            write_stderr(path);
            write_stderr("\n");
        }
        return;
    }
    // A question set by the program takes the place of the terminal one.
    crash_question q = question.load();
    if (!(q ? q() : ask_on_terminal()))
        return;
    // Built in the arena, because the process heap may be the very thing that failed.
    byte_buffer url(&arena);
    if (arena_ready && format_get_url(service, rows, url))
        open_in_browser(reinterpret_cast<const char*>(url.data));
    url.release();
}

// ---- the handlers --------------------------------------------------------------------------------

void make_report(const char* what, const crash_context* context, std::uint64_t caller) {
    // The caller must already hold the claim. Going through report_crash instead would claim a
    // second time on the same thread, and claim_report would end the process without a report.
    record.what = what ? what : "?";
    record.code = context ? context->code : 0;
    record.address = context ? context->address : caller;
    walk_stack(record, context && context->from_signal, context ? context->address : caller);
    // Both are tested because the flag is set before the function name: a different failure in
    // between must not be reported as an assertion.
    record.assertion = assertion_recorded.load() && assert_function;
    record.function = assert_function;
    record.line = assert_line;
    fill_texts();
    build_rows();
    // Written before the prompt, so the details are on disk whatever the user answers or the
    // browser does.
    write_crash_text();
    if (prompt_set.load())
        prompt();
}

std::uint32_t signal_code(int sig, const siginfo_t* info, std::uint64_t sp) {
    switch (sig) {
    case SIGSEGV: {
        // A fault next to the stack pointer is the stack running out.
        const auto fault = reinterpret_cast<std::uint64_t>(info->si_addr);
        // The distance counts in both directions: a fault 8 bytes below the stack pointer is as
        // close as one 8 bytes above it. From 65,536 bytes on, the fault gets the ordinary code.
        const std::uint64_t distance = fault > sp ? fault - sp : sp - fault;
        return distance < 65536 ? 0xC00000FDu : 0xC0000005u;
    }
    case SIGBUS: return 0xC0000006u;
    case SIGILL: return info->si_code == ILL_PRVOPC ? 0xC0000096u : 0xC000001Du;
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        default: return 0xC0000090u;
        }
    default: return 0;
    }
}

void on_signal(int sig, siginfo_t* info, void* uc) {
    // Comes before anything else, since the record and the text buffers are shared by all threads.
    claim_report(1);
    crash_context c;
    std::uint64_t sp = 0;
    auto* u = static_cast<ucontext_t*>(uc);
#if defined(__x86_64__)
    c.address = static_cast<std::uint64_t>(u->uc_mcontext.gregs[REG_RIP]);
    // Kept for signal_code, which compares the faulting address with it.
    sp = static_cast<std::uint64_t>(u->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    c.address = u->uc_mcontext.pc;
    sp = u->uc_mcontext.sp;
#else
    (void)u;
#endif
    const char* what = "on_signal";
    switch (sig) {
    case SIGSEGV: what = "on_sigsegv"; break;
    case SIGBUS: what = "on_sigbus"; break;
    case SIGFPE: what = "on_sigfpe"; break;
    case SIGILL: what = "on_sigill"; break;
    case SIGABRT: what = "on_sigabrt"; break;
    }
    if (sig == SIGABRT) {
        // abort() has no faulting instruction: the report is made from here.
        make_report(what, nullptr, c.address);
    } else {
        c.code = signal_code(sig, info, sp);
        c.from_signal = true;
        make_report(what, &c, 0);
    }
    ::_exit(1);
}

[[noreturn]] void on_terminate() {
    report_crash("on_terminate", nullptr, true);
    ::_exit(1);
}

[[noreturn]] void on_exception(const char* what) {
    report_crash(what, nullptr, true);
    ::_exit(1);
}

void on_assertion(const assertion_info& info) {
    if (assertion_recorded.exchange(true))
        return; // the first one is being reported; this caller goes on (and aborts)
    assert_function = info.function ? info.function : "?";
    assert_line = info.line;
    // Passing false makes report_crash return, so the exit below decides the process status.
    report_crash("assert", nullptr, false);
    ::_exit(0);
}

// One alternate signal stack per thread, so that a thread whose stack ran out can still report.
struct alt_stack {
    void* memory = nullptr;
    std::size_t size = 0;
    ~alt_stack() {
        if (!memory)
            return;
        // The kernel has to let go of the stack before it is unmapped; otherwise a later signal on
        // this thread would run on memory that is gone.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, size);
    }
};
thread_local alt_stack thread_stack;

void install_thread_handlers() {
    // A signal stack belongs to one thread, so each thread needs its own call; a repeated call on
    // the same thread does nothing.
    if (thread_stack.memory)
        return;
    long min = ::sysconf(_SC_SIGSTKSZ);
    // sysconf gives -1 where the value is unknown, which counts as 0 here and leaves the 256 KiB.
    const std::size_t size = 256 * 1024 + std::size_t(min > 0 ? min : 0);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return;
    stack_t s{};
    s.ss_sp = p;
    s.ss_size = size;
    if (::sigaltstack(&s, nullptr) != 0) {
        ::munmap(p, size);
        return;
    }
    // Recorded only after sigaltstack has accepted the stack, so after a failure the thread can
    // try again and the destructor has nothing to undo.
    thread_stack.memory = p;
    thread_stack.size = size;
}

void install_process_handlers() {
    struct sigaction sa {};
    sa.sa_sigaction = &on_signal;
    // SA_NODEFER: a fault inside the handler comes back to it (and ends the process) instead of
    // being fatal with the signal blocked.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    // With an empty mask the other crash signals also stay deliverable while the handler runs, so
    // any of them raised inside it reaches claim_report.
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::sigaction(sig, &sa, nullptr);
    std::set_terminate(&on_terminate);
    crash_hooks hooks;
    hooks.install_thread_handlers = &install_thread_handlers;
    hooks.report_exception = &on_exception;
    set_crash_hooks(hooks);
    new_handler_active.store(true);
    process_handlers_installed = true;
}

// ---- facts ---------------------------------------------------------------------------------------

int find_program_module(dl_phdr_info* info, std::size_t, void* arg) {
    // The first object is the program itself.
    auto* m = static_cast<crash_module*>(arg);
    // The start values are reversed so that the first loadable segment replaces both. Segments at
    // 0 (0x1000 bytes) and 0x3000 (0x500 bytes) give a size of 0x3500, gaps included.
    std::uint64_t low = UINT64_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        low = std::min<std::uint64_t>(low, ph.p_vaddr);
        high = std::max<std::uint64_t>(high, ph.p_vaddr + ph.p_memsz);
    }
    if (high > low) {
        m->known = true;
        m->base = info->dlpi_addr + low;
        m->size = high - low;
    } else {
        m->error = 126; // ERROR_MOD_NOT_FOUND
    }
    // A non-zero result stops dl_iterate_phdr after this first object.
    return 1;
}

// A failed read gives empty text, which processor_text turns into zeros.
std::string read_text(const char* path) {
    std::string out;
    file_read_result r = read_regular_file(path, 1 << 20, out);
    if (!r.ok())
        out.clear();
    return out;
}

// Runs at start-up, after the arena is made and the handlers are in place. It uses the heap
// freely; what outlives it are the arena copies.
void compute_facts(const crash_reporter_setup& setup) {
    auto keep = [](std::atomic<const char*>& slot, const std::string& value) {
        slot.store(arena_ready ? arena.copy(value) : nullptr);
    };
    keep(facts.app, "quarvelle");
    keep(facts.ver, setup.version_known ? full_version_text(setup.version) : "(unknown)");
    keep(facts.exe, program_digest_fact("/proc/self/exe"));

    const machine_facts m = read_machine_facts();
    const os_version_info& v = m.os_version;
    {
        std::string version = std::to_string(v.platform_id) + " " + std::to_string(v.major) + "." +
                              std::to_string(v.minor) + "." + std::to_string(v.build) + " (" +
                              to_display_utf8(v.service_pack) + ") " +
                              std::to_string(v.service_pack_major) + "." +
                              std::to_string(v.service_pack_minor) + " ";
        char hex[16];
        fixed_text t(hex, sizeof hex);
        t.put_hex(v.suite_mask, false, 8);
        version += hex;
        version += "/" + std::to_string(v.product_type);
        keep(facts.os, (setup.os_name.empty() ? std::string("Linux") : setup.os_name) + " (" + version + ")");
    }
    utsname u{};
    // If uname fails, the empty name leads processor_architecture to its fallback, 65535.
    const char* machine = ::uname(&u) == 0 ? u.machine : "";
    keep(facts.arch, std::to_string(processor_architecture(machine)));
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    keep(facts.cores, std::to_string(cores > 0 ? cores : 1));
    keep(facts.cpu, processor_text(machine, read_text("/proc/cpuinfo")));
    keep(facts.proc, process_bits_text(machine));
    keep(facts.admin, admin_fact(setup.is_admin, setup.elevation));
    keep(facts.cmd, "");
    // No setting of this system stands for it.
    keep(facts.uac, "unknown");
}

} // namespace

// ---- the replaceable allocation functions -----------------------------------------------------------
// Replaced so that a failed allocation is reported with its size ("new_failure / 4096") once
// the reporter is installed; before that, and for the nothrow forms, the usual rules apply.

} // namespace qv

void* operator new(std::size_t size) {
    // malloc(0) may return null, which would look like a failed allocation.
    if (size == 0)
        size = 1;
    for (;;) {
        if (void* p = std::malloc(size))
            return p;
        if (qv::new_handler_active.load(std::memory_order_relaxed)) {
            // The claim comes before what_text is written, because threads that run out of memory
            // together share that buffer.
            qv::claim_report(1);
            char* t = qv::what_text;
            qv::fixed_text what(t, sizeof qv::what_text);
            what.put("new_failure / ");
            what.put_dec(size);
            qv::make_report(t, nullptr, reinterpret_cast<std::uint64_t>(__builtin_return_address(0)));
            ::_exit(1);
        }
        // The standard's protocol: the handler may free memory and the allocation is tried again,
        // and without a handler bad_alloc is thrown.
        std::new_handler h = std::get_new_handler();
        if (!h)
            throw std::bad_alloc();
        h();
    }
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// The nothrow forms hand null back to the caller and never start a report.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace qv {

void report_crash(const char* what, const crash_context* context, bool terminate) {
    // Taken in this function because its return address is the frame where walk_step starts
    // recording; read one call deeper it would name the reporter itself.
    const auto caller = reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
    claim_report(1);
    make_report(what, context, caller);
    if (terminate)
        ::_exit(1);
}

void init_crash_reporter(const crash_reporter_setup& setup) {
    QV_ASSERT_AT(!enough, "! enough", "init_crash_reporter");
    enough = true;
    if (!process_handlers_installed)
        install_process_handlers();
    // Covers the thread that runs the set-up; other threads get theirs through the hook.
    install_thread_handlers();
    set_assertion_handler(&on_assertion);
    // Has to come before compute_facts, which stores nothing while arena_ready is false.
    arena_ready = arena.create(0x100000);
    service = configured_service();
    dl_iterate_phdr(&find_program_module, &program_module);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const local_time_reading reading = read_local_time(now);
    bias_minutes = reading.bias;
    standard_bias_minutes = reading.standard_bias;
    compute_facts(setup);
}

void install_crash_reporter(const crash_reporter_setup& setup) {
    // Comes first because the path below is copied into the arena that it creates.
    init_crash_reporter(setup);
    std::u16string folder;
    if (temp_folder(folder)) {
        const std::string path = to_os_bytes(folder) + crash_file_name;
        struct stat st {};
        // lstat looks at a link itself, so unlink removes the link and not its target. A directory
        // of that name is left alone.
        if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            ::unlink(path.c_str()); // failures are ignored
        if (arena_ready)
            text_path.store(arena.copy(path));
    }
    // Set even without a temporary folder: the user can then still be asked, though no file is
    // written. After init_crash_reporter alone there is neither file nor prompt.
    prompt_set.store(true);
}

void set_crash_question(crash_question q) { question.store(q); }

const char* crash_text_path() { return text_path.load(); }

// Null has two meanings: the row is not one of the stored facts, or its value has not been stored.
const char* crash_fact(const char* row) {
    const std::string_view r = row ? row : "";
    if (r == "app") return facts.app.load();
    if (r == "ver") return facts.ver.load();
    if (r == "exe") return facts.exe.load();
    if (r == "os") return facts.os.load();
    if (r == "arch") return facts.arch.load();
    if (r == "cores") return facts.cores.load();
    if (r == "cpu") return facts.cpu.load();
    if (r == "proc") return facts.proc.load();
    if (r == "admin") return facts.admin.load();
    if (r == "cmd") return facts.cmd.load();
    if (r == "uac") return facts.uac.load();
    return nullptr;
}

// Gives the MD5 of the file as 32 hex digits, or "?" when the file cannot be read within the limit
// or the digest fails.
std::string program_digest_fact(const char* path) {
    constexpr std::uint64_t limit = 16777216;
    std::string bytes;
    const file_read_result r = read_regular_file(path, limit, bytes);
    if (!r.ok())
        return "?";
    std::uint8_t digest[16];
    if (!md5_digest().process(bytes.data(), bytes.size(), digest))
        return "?";
    // Sixteen bytes at two digits each, and the NUL.
    char hex[33];
    fixed_text t(hex, sizeof hex);
    for (std::uint8_t b : digest)
        t.put_hex(b, false, 2);
    return hex;
}

int processor_architecture(const char* machine) {
    const std::string_view m = machine ? machine : "";
    if (m == "x86_64" || m == "amd64")
        return 9;
    // Matches names such as "i386" and "i686". The length test comes first, since substr(2) would
    // throw on a shorter name.
    if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86")
        return 0;
    // Tested before the "arm" prefix below, which "arm64" would match as well.
    if (m == "aarch64" || m == "arm64")
        return 12;
    if (m.substr(0, 3) == "arm")
        return 5;
    return 0xFFFF;
}

std::string processor_text(const char* machine, const std::string& cpuinfo) {
    auto field = [&](const char* key) -> long {
        const std::string k = std::string("\n") + key;
        // The line feed in front lets a key on the first line match and rules out matches inside a
        // line. The position found in the prefixed text is that of the key in cpuinfo, as the two
        // are shifted by one.
        std::size_t at = ("\n" + cpuinfo).find(k);
        if (at == std::string::npos)
            return 0;
        const std::size_t colon = cpuinfo.find(':', at);
        if (colon == std::string::npos)
            return 0;
        // Base 0 reads both the decimal values and those written like "0x1".
        return std::strtol(cpuinfo.c_str() + colon + 1, nullptr, 0);
    };
    const int arch = processor_architecture(machine);
    const int type = arch == 9 ? 8664 : arch == 0 ? 586 : 0;
    long level = 0, revision = 0;
    if (arch == 9 || arch == 0) {
        level = field("cpu family");
        // The tab keeps "model" from matching the "model name" line. Model 158 with stepping 10
        // gives 158 * 256 + 10 = 40458.
        revision = (field("model\t") << 8) | field("stepping");
    } else if (arch == 12 || arch == 5) {
        level = field("CPU architecture");
        revision = field("CPU variant") << 8 | field("CPU revision");
    }
    return std::to_string(type) + " " + std::to_string(level) + " " + std::to_string(revision);
}

std::string process_bits_text(const char* machine) {
    // The width of the program is fixed when it is built; the machine name matters only to a
    // 32-bit program, which may run on a wider system.
    if (sizeof(void*) == 8)
        return "64-bit / 64-bit OS";
    const std::string_view m = machine ? machine : "";
    const bool wide = m == "x86_64" || m == "aarch64" || m == "arm64";
    return wide ? "32-bit / wow64" : "32-bit / 32-bit OS";
}

std::string admin_fact(bool is_admin, std::uint32_t elevation) {
    // The elevation is looked at only for an administrator, and a value outside 1 to 3 is reported
    // as unknown.
    if (!is_admin)
        return "no";
    switch (elevation) {
    case 3: return "yes / full";
    case 2: return "yes / limited";
    case 1: return "yes / NO UAC";
    default: return "yes / unknown (?!)";
    }
}

} // namespace qv
