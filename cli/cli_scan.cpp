/*
 * Runs one storage scan from the command line and turns its outcome into an exit code. The options
 * pick the back end: a simulated machine, a replayed trace or this computer through linux_system,
 * with a recorder in front of it on request. run_job starts the scan and waits for it while the
 * log goes to a stream or a file. The order afterwards matters: the log is flushed, whatever still
 * writes to a trace is destroyed before that trace is committed, and the snapshot comes last, only
 * if nothing failed before it.
 */
#include "cli/cli_scan.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <optional>

#include "cli/scan_wait.h"
#include "logging/file_logger.h"
#include "logging/logger.h"
#include "platform/os_text.h"
#include "platform/safe_file.h"
#include "platform/sim/recording_system.h"
#include "platform/system_interface.h"
#include "platform/wstring_wtf.h"
#include "scan/storage_scan.h"
#include "storage/snapshot_file.h"
#include "platform/linux/kernel_trace.h"
#include "platform/linux/linux_system.h"
#include "platform/sim/sim_system.h"

namespace qv {
namespace {

const char scan_usage[] =
    "usage: quarvelle-cli scan [--machine=FILE | --replay TRACE] [--log FILE] [--snapshot FILE]\n"
    "                          [--record TRACE] [--timeout SECONDS]\n"
    "  without --machine or --replay the scan asks this computer's hardware (as root for\n"
    "  everything; another user gets what the system lets that user see)\n"
    "  --machine=FILE     scan the simulated machine described by FILE instead of this\n"
    "                     computer\n"
    "  --log FILE         append the scan log to FILE, which gets \".log\" added unless its\n"
    "                     name ends in it (default: standard output)\n"
    "  --snapshot FILE    save the scanned storage stack as a snapshot\n"
    "  --record TRACE     write every system call and its answer to TRACE\n"
    "  --kernel-trace FILE\n"
    "                     scanning this computer, write every ioctl, SG_IO and NVMe\n"
    "                     command sent and the kernel's answer to FILE\n"
    "  --timeout SECONDS  time-out of each drive command (default 30)\n";

// The scan log on a stream: time stamp, level marker, text; LF line ends.
class stream_logger final : public logger {
public:
    // The stream is borrowed: it is never closed here, so the caller must keep it open for as long
    // as the logger may write.
    explicit stream_logger(std::FILE* out) : out(out) {}
    __attribute__((format(printf, 3, 0))) void vlog(const char* prefix, const char* format,
                                                    va_list args) override {
        std::fputs(prefix, out);
        std::vfprintf(out, format, args);
    }

private:
    // Private, so that the logger has to be made with new and let go through decref.
    ~stream_logger() override = default;
    std::FILE* out;
};

struct scan_options {
    std::optional<std::string> machine, replay, log, snapshot, record, kernel_trace;
    std::uint32_t timeout = 30;
};

// Reads "--name=VALUE" or "--name VALUE". 0: not this option; 1: read; -1: value missing.
int take_option(const std::vector<std::string>& args, std::size_t& i, const std::string& name,
                std::optional<std::string>& value) {
    const std::string& a = args[i];
    // The next argument is taken whatever it looks like: "--log --record" gives --log the value
    // "--record". Advancing i makes the caller's loop pass over the value.
    if (a == name) {
        if (i + 1 >= args.size())
            return -1;
        value = args[++i];
        return 1;
    }
    // The character after the name has to be '='. For "--log", the argument "--log=a" gives "a",
    // "--log=" an empty value that parse_options refuses, and "--logs=a" does not match.
    if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
        value = a.substr(name.size() + 1);
        return 1;
    }
    return 0;
}

bool parse_options(const std::vector<std::string>& args, scan_options& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Fresh for each argument, so the number check below runs only for an argument that was
        // --timeout.
        std::optional<std::string> timeout;
        int r = 0;
        for (auto [name, slot] : {std::pair{"--machine", &o.machine}, std::pair{"--replay", &o.replay},
                                  std::pair{"--log", &o.log},
                                  std::pair{"--snapshot", &o.snapshot},
                                  std::pair{"--record", &o.record},
                                  std::pair{"--kernel-trace", &o.kernel_trace},
                                  std::pair{"--timeout", &timeout}}) {
            r = take_option(args, i, name, *slot);
            if (r)
                break;
        }
        // 0 after the whole table means an unknown argument, -1 an option at the end without its
        // value.
        if (r <= 0)
            return false;
        if (timeout) {
            const std::string& t = *timeout;
            char* end = nullptr;
            // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge
            // number, so the text has to begin with a digit.
            if (t.empty() || t[0] < '0' || t[0] > '9')
                return false;
            // The whole text must be used up and fit 32 bits: "30" gives 30, "30s" stops at the s,
            // and 4294967296 is one too many. A number beyond 64 bits comes back as the largest
            // value and fails the same test.
            const unsigned long long v = std::strtoull(t.c_str(), &end, 10);
            if (*end || v > 0xFFFFFFFFull)
                return false;
            o.timeout = static_cast<std::uint32_t>(v);
        }
        // Checked after each argument, so a clash shows as soon as its second half is read, in
        // either order. A kernel trace needs the live back end and therefore excludes --machine
        // and --replay.
        if ((o.machine && o.machine->empty()) || (o.replay && o.replay->empty()) ||
            (o.machine && o.replay) || (o.log && o.log->empty()) ||
            (o.snapshot && o.snapshot->empty()) || (o.record && o.record->empty()) ||
            (o.kernel_trace && (o.kernel_trace->empty() || o.machine || o.replay)))
            return false;
    }
    return true;
}

// Keeps the name of the first failed call: the message tells creating from writing.
struct first_failure final : api_error_cb {
    // Holds the reported pointer without copying the text. It stays null when no failure is
    // reported, and write_snapshot then speaks of writing.
    const char* function = nullptr;
    void vreport(const char* name, std::uint32_t, const char*, va_list) override {
        if (!function)
            function = name;
    }
};

// Replaces the file whole (save_snapshot): a failed write leaves the previous snapshot as it was.
bool write_snapshot(const std::string& path, const storage_stack& stack, std::string& error) {
    first_failure failure;
    if (save_snapshot(from_utf8(path), stack, &failure))
        return true;
    error = failure.function && std::string_view(failure.function) == "CreateFile"
                ? "cannot create the file"
                : "cannot write the file";
    return false;
}

// The last two both end in exit code 1, but only after overdue may the worker still be running.
enum class job_end { done, not_started, overdue };

// Runs one scan job on `sys` the way the window does: start it, poll every millisecond, take the
// stack. Overdue when it ran past its wait limit (scan_wait.h): the job is then left to its
// worker, which still uses `sys` and the log.
job_end run_job(system_interface& sys, const scan_options& o, logger* log, std::FILE* err,
                std::unique_ptr<storage_stack>& result) {
    storage_scan* job = storage_scan::create(sys);
    job->set_log(log);
    job->hardware_timeout = o.timeout;
    // Shared with the worker, which may outlive this call.
    auto progress = std::make_shared<scan_progress>();
    const bool tty = isatty(fileno(err));
    job->progress = [err, tty, progress](const char* pass, std::uint32_t number,
                                         std::u16string_view path) {
        // Recorded even when err is no terminal, since the wait limit grows with the number of
        // objects announced.
        progress->scanning(pass, number, path);
        if (tty)
            std::fprintf(err, "Scanning %s %u: %s\n", pass, number, to_utf8(path).c_str());
    };
    execute(job);
    if (!job->started()) {
        job->release();
        return job_end::not_started;
    }
    if (!wait_for_scan(job, *progress, scan_wait_limit::for_timeout(o.timeout), err)) {
        job->release();
        return job_end::overdue;
    }
    // Reached only once the job is done, and taken before the release, after which job must not be
    // touched.
    result = job->take_stack();
    job->release();
    return job_end::done;
}

} // namespace

int run_scan_command(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    scan_options o;
    // Refused before any file is created, so a wrong command line leaves nothing behind.
    if (!parse_options(args, o)) {
        std::fputs(scan_usage, err);
        return 2;
    }
    // The recorder outlives the back end that calls it. Traces, like snapshots, are written
    // beside their files and renamed over them only once complete.
    replacement_file kernel_file_out;
    std::FILE* kernel_file = nullptr;
    std::unique_ptr<kernel_trace_recorder> kernel_recorder;
    std::unique_ptr<system_interface> backend;
    std::string error;
    if (o.machine) {
        std::unique_ptr<sim_system> simulated;
        if (!load_sim_machine(*o.machine, simulated, error) || !simulated) {
            std::fprintf(err, "%s\n", error.c_str());
            return 1;
        }
        backend = std::move(simulated);
    } else if (o.replay) {
        std::unique_ptr<sim_system> replayed;
        if (!load_sim_trace(*o.replay, replayed, error) || !replayed) {
            std::fprintf(err, "%s\n", error.c_str());
            return 1;
        }
        backend = std::move(replayed);
    } else {
        // The plain kernel calls to begin with; for a kernel trace they are exchanged for ones
        // that pass through the recorder, before linux_system receives them.
        linux_kernel_calls calls;
        if (o.kernel_trace) {
            if (kernel_file_out.create(from_utf8(*o.kernel_trace), nullptr))
                kernel_file = kernel_file_out.stream();
            if (!kernel_file) {
                std::fprintf(err, "%s: cannot create the kernel trace file\n",
                             o.kernel_trace->c_str());
                return 1;
            }
            kernel_recorder = std::make_unique<kernel_trace_recorder>(kernel_file);
            calls = kernel_recorder->wrap(calls);
        }
        auto live = std::make_unique<linux_system>(system_paths::from_environment(), calls);
        live->set_hardware_timeout(o.timeout);
        backend = std::move(live);
    }
    system_interface* sys = backend.get();

    replacement_file trace_out;
    std::FILE* trace = nullptr;
    std::unique_ptr<recording_system> recorder;
    if (o.record) {
        if (trace_out.create(from_utf8(*o.record), nullptr))
            trace = trace_out.stream();
        if (!trace) {
            std::fprintf(err, "%s: cannot create the trace file\n", o.record->c_str());
            return 1;
        }
        // Stands in front of the back end and refers to it, so it is declared after backend and
        // destroyed before it.
        recorder = std::make_unique<recording_system>(*backend, trace);
        sys = recorder.get();
    }

    logger* sink = o.log ? static_cast<logger*>(new the_file_logger(from_os_bytes(*o.log)))
                         : static_cast<logger*>(new stream_logger(out));
    logger* log = new_time_logger(sink);
    // From here on the time logger's reference keeps the sink alive, which the flush further down
    // relies on.
    sink->decref();

    std::unique_ptr<storage_stack> stack;
    const job_end end = run_job(*sys, o, log, err, stack);
    // Neither trace is committed on this path and no snapshot is written.
    if (end == job_end::overdue) {
        // The scan's worker is still inside the back end: what it uses stays for the
        // process's remaining life.
        (void)backend.release();
        (void)recorder.release();
        (void)kernel_recorder.release();
        log->decref();
        std::fflush(out);
        return 1;
    }
    const bool ran = end == job_end::done;
    // With o.log set the sink is the file logger, so the cast holds. The flush comes before log is
    // let go, which may take the sink with it.
    if (o.log)
        static_cast<the_file_logger*>(sink)->flush();
    log->decref();
    std::fflush(out);

    int rc = 0;
    if (!ran) {
        std::fputs("cannot start the scan\n", err);
        rc = 1;
    }
    if (recorder) {
        // ok is asked while the recorder still exists, and the recorder goes before the commit
        // because it writes to that stream. After a failed recording commit is not called at all.
        const bool recorded = recorder->ok();
        recorder.reset();
        if (!recorded || !trace_out.commit()) {
            std::fprintf(err, "%s: cannot write the trace file\n", o.record->c_str());
            rc = 1;
        }
    }
    if (kernel_recorder) {
        backend.reset(); // nothing is sent after this
        // Asked only after the back end is gone, so that a failed write during its shutdown still
        // counts.
        const bool recorded = kernel_recorder->ok();
        if (!recorded || !kernel_file_out.commit()) {
            std::fprintf(err, "%s: cannot write the kernel trace file\n", o.kernel_trace->c_str());
            rc = 1;
        }
    }
    // A failed trace also withholds the snapshot, as rc is 1 by then.
    if (rc == 0 && o.snapshot && stack) {
        if (!write_snapshot(*o.snapshot, *stack, error)) {
            std::fprintf(err, "%s: %s\n", o.snapshot->c_str(), error.c_str());
            rc = 1;
        }
    }
    return rc;
}

} // namespace qv
