/*
 * Carries one scan from its arguments to its exit status. run_scan_command checks the options and
 * output places, picks a back end (simulated machine, replayed trace or this computer), puts an
 * optional recorder and an access_watch around it and lets run_job scan through them. Until the
 * scan starts a failure returns at once; afterwards failures gather in rc and the remaining
 * results are still delivered. Log and traces are finished first, then come the snapshot, the
 * access messages and the printed view. A scan that overruns its limit is the exception: it
 * returns directly and leaves the objects its worker uses undestroyed.
 */
#include "cli/cli_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/cli_options.h"
#include "cli/cli_settings.h"
#include "cli/disk_access.h"
#include "cli/error_words.h"
#include "cli/exit_status.h"
#include "cli/human_view.h"
#include "cli/json_view.h"
#include "cli/scan_wait.h"
#include "logging/file_logger.h"
#include "logging/logger.h"
#include "platform/linux/kernel_trace.h"
#include "platform/linux/linux_system.h"
#include "platform/os_text.h"
#include "platform/safe_file.h"
#include "platform/sim/recording_system.h"
#include "platform/sim/sim_system.h"
#include "platform/system_error.h"
#include "platform/system_interface.h"
#include "platform/wstring_wtf.h"
#include "scan/storage_scan.h"
#include "storage/snapshot_file.h"

namespace qv {
namespace {

const char scan_synopsis[] = "usage: quarvelle-cli scan [OPTIONS]\n";

const char scan_help[] =
    "usage: quarvelle-cli scan [OPTIONS]\n"
    "\n"
    "Scans this computer's storage hardware (as root for everything; another user gets what\n"
    "the system lets that user see, and a line saying what that left out) and writes the scan\n"
    "log. On a terminal the scan shows its progress on standard error and ends with every\n"
    "drive's health, temperature, partitions and volumes, as 'quarvelle-cli show' prints\n"
    "them. Every disk that could not be opened or read whole gets a line on standard error.\n"
    "\n"
    "  --machine=FILE       scan the simulated machine described by FILE instead\n"
    "  --replay TRACE       scan again from a trace written by --record\n"
    "  --log FILE           append the scan log to FILE, which gets \".log\" added unless its\n"
    "                       name ends in it (default: standard output, or none with --json)\n"
    "  --snapshot FILE      save what was found as a snapshot ('quarvelle-cli show FILE')\n"
    "  --record TRACE       write every system call and its answer to TRACE\n"
    "  --kernel-trace FILE  scanning this computer, write every ioctl, SG_IO and NVMe\n"
    "                       command sent and the kernel's answer to FILE\n"
    "  --timeout SECONDS    time-out of each drive command (default 30, or the folder's)\n"
    "  --json               print what was found as documented JSON (docs/json.md)\n"
    "  -c, --config FOLDER  the settings of that configuration folder: temperature unit and\n"
    "                       thresholds, hardware time-out, conf.enforce_smart_crc\n"
    "  -h, --help           this text\n"
    "\n"
    "Environment: QUARVELLE_SYSROOT=DIR scans DIR as this computer's /sys, /proc, /dev and\n"
    "/run/udev; QUARVELLE_CAPTURE=DIR copies everything the scan reads there into DIR.\n"
    "The exit status is that of quarvelle-cli --help.\n";

// A unique prefix of a long name is accepted, so a new name can make a short form in use
// ambiguous: "--rep" means --replay, while "--re" fits both --replay and --record and is refused.
const std::vector<cli_option> scan_options = {
    {"machine", 0, true},  {"replay", 0, true},       {"log", 0, true},     {"snapshot", 0, true},
    {"record", 0, true},   {"kernel-trace", 0, true}, {"timeout", 0, true}, {"json", 0, false},
    {"config", 'c', true}, {"help", 'h', false}};

int usage_error(const cli_streams& io, const std::string& error) {
    std::fprintf(io.err, "quarvelle-cli scan: %s\n%sTry 'quarvelle-cli scan --help' for more.\n",
                 error.c_str(), scan_synopsis);
    return exit_bit::command_line;
}

// The scan log on a stream: time stamp, level marker, text; LF line ends.
class stream_logger final : public logger {
public:
    explicit stream_logger(std::FILE* out) : out(out) {}
    __attribute__((format(printf, 3, 0))) void vlog(const char* prefix, const char* format,
                                                    va_list args) override {
        // fputs, not a format, so that a percent sign in the prefix would be written as it is.
        std::fputs(prefix, out);
        std::vfprintf(out, format, args);
    }

private:
    // Private, so the logger is made with new and given up with decref. The stream is borrowed and
    // stays open for the view that follows the log.
    ~stream_logger() override = default;
    std::FILE* out;
};

// An unset optional means the option was not given. An empty value is refused by read_options, so
// a set one holds text.
struct scan_options_read {
    std::optional<std::string> machine, replay, log, snapshot, record, kernel_trace, config;
    std::optional<std::uint32_t> timeout;
    bool json = false;
};

// The options' values, checked; "" when they make sense, else the error.
std::string read_options(const parsed_options& p, scan_options_read& o) {
    // Scan takes no operands; a file name without its option, as in "scan disks.snap", is caught
    // here instead of being ignored.
    if (!p.operands.empty())
        return "unexpected argument " + p.operands[0];
    o.machine = p.value("machine");
    o.replay = p.value("replay");
    o.log = p.value("log");
    o.snapshot = p.value("snapshot");
    o.record = p.value("record");
    o.kernel_trace = p.value("kernel-trace");
    o.config = p.value("config");
    o.json = p.has("json");
    // Looks at each option given, not just at the last of a name: "--log= --log x" is refused
    // although value() would return "x". Flags are stored with an empty value, so another flag has
    // to be exempted here as "json" and "help" are.
    for (const auto& [name, value] : p.given)
        if (value.empty() && name != "json" && name != "help")
            return "option --" + name + " needs a value";
    if (const auto t = p.value("timeout")) {
        char* end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so an old error would
        // otherwise refuse a good number.
        errno = 0;
        const unsigned long long v = std::strtoull(t->c_str(), &end, 10);
        // strtoull alone is too lenient: it skips blanks and turns "-1" into a huge number, so the
        // first character must be a digit. *end refuses "30s", errno a number beyond 64 bits, and
        // the last test 4294967296, which would become 0 in 32 bits. 0 itself passes.
        if ((*t)[0] < '0' || (*t)[0] > '9' || *end || errno || v > 0xFFFFFFFFull)
            return "--timeout " + *t + ": not a whole number of seconds from 0 to 4294967295";
        o.timeout = static_cast<std::uint32_t>(v);
    }
    // Both name a back end and one scan has one. --record is not restricted: it can wrap any of
    // the three.
    if (o.machine && o.replay)
        return "--machine and --replay cannot be used together";
    if (o.kernel_trace && (o.machine || o.replay))
        return "--kernel-trace records this computer's kernel: not with --machine or --replay";
    return {};
}

// Keeps the first failed call of a file write: the message tells creating from writing, with
// the system's reason.
struct first_failure final : api_error_cb {
    // The pointer is kept, not a copy of the text, so the name reported must outlive this object.
    const char* function = nullptr;
    std::uint32_t code = 0;
    int native = 0;
    void vreport(const char* name, std::uint32_t c, const char*, va_list) override {
        // A set `function` marks the object as used. Later calls that fail as a consequence, such
        // as cleaning up, do not cover the cause.
        if (function)
            return;
        function = name;
        code = c;
        // Read at the moment of the report, as a later call could replace the error.
        native = last_native_error();
    }
    std::string text() const {
        // string_view compares the characters, where == on two pointers would compare addresses.
        // With no report at all the text is "cannot write the file" without a reason.
        std::string t = function && std::string_view(function) == "CreateFile"
                            ? "cannot create the file"
                            : "cannot write the file";
        if (function && code)
            t += ": " + error_words(code, native);
        return t;
    }
};

// Whether the snapshot can be made where it was named, tried before the scan so that a wrong
// folder costs no scan. Nothing is left behind.
bool snapshot_creatable(const std::string& path, std::string& error) {
    // A folder of that name would only refuse the rename at the end.
    struct stat st {};
    // A stat that fails, as for a snapshot not yet there, is no error here; the probe below then
    // decides.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // stat succeeded and so left no error to read; EISDIR is supplied by hand to get the
        // system's usual words.
        error = "cannot write the file: " + error_words(win_error::access_denied, EISDIR);
        return false;
    }
    first_failure failure;
    replacement_file probe;
    // Uses the kind of file a trace is written through, created beside the target, so a snapshot
    // already there is not touched. Success is no promise: the disk may fill up during the scan,
    // which is why write_snapshot reports its own failure.
    if (probe.create(from_utf8(path), &failure)) {
        probe.discard();
        return true;
    }
    error = failure.text();
    return false;
}

// Replaces the file whole (save_snapshot): a failed write leaves the previous snapshot as it was.
bool write_snapshot(const std::string& path, const storage_stack& stack, std::string& error) {
    // A new collector for each write, since one that has already seen a failure keeps that one.
    first_failure failure;
    if (save_snapshot(from_utf8(path), stack, &failure))
        return true;
    error = failure.text();
    return false;
}

// Whether the log can be appended to, tried before the scan; a file made for the try is
// removed again, so that the log's own first write makes it (with its byte-order mark).
bool log_appendable(const std::u16string& file, std::string& error) {
    bool created = false;
    const std::string native = to_os_bytes(file);
    const int fd = open_for_append(native.c_str(), created);
    if (fd < 0) {
        // Saved at once, before another call can change errno.
        const int e = errno;
        error = error_words(win_error_from_errno(e), e);
        return false;
    }
    ::close(fd);
    // Removes the file only if this try made it; an existing log keeps its content.
    if (created)
        ::unlink(native.c_str());
    return true;
}

// The progress line on a terminal: the pass and the object. Rewritten in place unless the
// scan log goes to the same terminal, where each object gets a line of its own.
class progress_line {
public:
    progress_line(std::FILE* err, bool shown, bool in_place)
        : err(err), shown(shown), in_place(in_place) {}

    void scanning(const char* pass, std::uint32_t number, const std::string& name) {
        if (!shown)
            return;
        // Only the pass called "device" is renamed for the reader; other pass names are printed as
        // they come.
        const char* what = std::strcmp(pass, "device") == 0 ? "drive" : pass;
        // The carriage return goes to the start of the line and the escape sequence clears to its
        // end, so a short name leaves no rest of a longer one before it.
        if (in_place)
            std::fprintf(err, "\r\x1b[Kscanning %s %u: %s", what, number, name.c_str());
        else
            std::fprintf(err, "scanning %s %u: %s\n", what, number, name.c_str());
        // The line in place has no line feed, so a buffered stream would hold it back until long
        // after the object was scanned.
        std::fflush(err);
    }
    // Clears the last progress text so that the next message starts on an empty line. Lines
    // written one below the other stay.
    void done() {
        if (shown && in_place)
            std::fputs("\r\x1b[K", err);
    }

private:
    std::FILE* err;
    bool shown, in_place;
};

// Only `done` fills the result. `not_started` and `overdue` both leave it empty, but after
// `overdue` a worker is still running and the caller must not destroy what it uses.
enum class job_end { done, not_started, overdue };

struct job_settings {
    std::uint32_t timeout = 30;
    bool enforce_smart_crc = true;
};

// Runs one scan job on `sys` the way the window does: start it, poll every millisecond, take the
// stack. Overdue when it ran past its wait limit (scan_wait.h): the job is then left to its
// worker, which still uses `sys`, `watch`, `line` and the log.
job_end run_job(system_interface& sys, access_watch& watch, const job_settings& s, logger* log,
                std::FILE* err, std::shared_ptr<progress_line> line,
                std::unique_ptr<storage_stack>& result) {
    // Log, time-out, CRC setting and progress callback are all set before execute, as the worker
    // may read them from then on. Each of the three ways out releases the job once.
    storage_scan* job = storage_scan::create(sys);
    job->set_log(log);
    job->hardware_timeout = s.timeout;
    job->enforce_smart_crc = s.enforce_smart_crc;
    // Shared with the worker, which may outlive this call.
    auto progress = std::make_shared<scan_progress>();
    // `progress` and `line` are held by shared pointers and live as long as the callback. `watch`
    // is held by reference, so the caller has to keep it alive for as long as the worker runs.
    job->progress = [&watch, progress, line](const char* pass, std::uint32_t number,
                                             std::u16string_view path) {
        // Feeds the object that wait_for_scan reads on the calling thread; the other calls serve
        // the access report and the terminal.
        progress->scanning(pass, number, path);
        watch.scanning(pass, number, path);
        const std::u16string node = watch.node_of(path);
        line->scanning(pass, number, disk_name(node, std::u16string(path)));
    };
    execute(job);
    if (!job->started()) {
        job->release();
        return job_end::not_started;
    }
    // The limit is derived from the time-out of a single command, so a larger --timeout also gives
    // the whole scan more patience. False means that waiting was given up, not that the worker
    // stopped.
    if (!wait_for_scan(job, *progress, scan_wait_limit::for_timeout(s.timeout), err)) {
        job->release();
        return job_end::overdue;
    }
    // The stack is taken over before release, after which `job` must not be used.
    result = job->take_stack();
    job->release();
    return job_end::done;
}

} // namespace

int run_scan_command(const std::vector<std::string>& args, const cli_streams& io) {
    std::FILE* out = io.out;
    std::FILE* err = io.err;
    parsed_options parsed;
    std::string error;
    // `false` lets options stand on either side of an operand; read_options then refuses the
    // operand with a message of its own.
    if (!parse_cli_options(args, scan_options, false, parsed, error))
        return usage_error(io, error);
    // Before read_options, so that help is printed even beside values that would be refused.
    if (parsed.has("help")) {
        std::fputs(scan_help, out);
        return std::fflush(out) == 0 ? 0 : exit_bit::command_failed;
    }
    scan_options_read o;
    error = read_options(parsed, o);
    if (!error.empty())
        return usage_error(io, error);
    cli_settings settings;
    // Read before the job settings are filled, because the folder supplies the time-out used when
    // --timeout is not given.
    if (!read_cli_settings(o.config, settings, err))
        return exit_bit::command_line;
    job_settings job;
    // value_or asks whether the option was given, not whether it is zero: "--timeout 0" stays 0
    // and does not fall back to the folder's value.
    job.timeout = o.timeout.value_or(settings.hardware_timeout);
    job.enforce_smart_crc = settings.enforce_smart_crc;

    // Where the results go is checked before the scan: a wrong folder costs no scan.
    if (o.log) {
        // The name the log file gets (logging/file_logger.h): ".log" added unless there.
        std::u16string file = from_os_bytes(*o.log);
        // Must give the same name as the logger created later from the raw option, or the wrong
        // file would be tested. The comparison heeds case: "scan" becomes "scan.log" and
        // "scan.LOG" becomes "scan.LOG.log".
        if (!file.ends_with(u".log"))
            file += u".log";
        if (!log_appendable(file, error)) {
            std::fprintf(err, "%s: cannot write the scan log: %s\n", to_utf8(file).c_str(),
                         error.c_str());
            return exit_bit::command_failed;
        }
    }
    if (o.snapshot && !snapshot_creatable(*o.snapshot, error)) {
        std::fprintf(err, "%s: %s\n", o.snapshot->c_str(), error.c_str());
        return exit_bit::command_failed;
    }

    // The recorder outlives the back end that calls it. Traces, like snapshots, are written
    // beside their files and renamed over them only once complete; each trace file reports
    // its failures, up to its commit, to a reporter that outlives it.
    first_failure kernel_failure, trace_failure;
    replacement_file kernel_file_out;
    std::FILE* kernel_file = nullptr;
    std::unique_ptr<kernel_trace_recorder> kernel_recorder;
    std::unique_ptr<system_interface> backend;
    // Also true when QUARVELLE_SYSROOT names a captured machine, since that is read through
    // linux_system as well.
    const bool live = !o.machine && !o.replay;
    if (o.machine) {
        std::unique_ptr<sim_system> simulated;
        if (!load_sim_machine(*o.machine, simulated, error) || !simulated) {
            std::fprintf(err, "%s\n", error.c_str());
            return exit_bit::command_failed;
        }
        backend = std::move(simulated);
    } else if (o.replay) {
        std::unique_ptr<sim_system> replayed;
        if (!load_sim_trace(*o.replay, replayed, error) || !replayed) {
            std::fprintf(err, "%s\n", error.c_str());
            return exit_bit::command_failed;
        }
        backend = std::move(replayed);
    } else {
        linux_kernel_calls calls;
        if (o.kernel_trace) {
            const first_failure& failure = kernel_failure;
            if (kernel_file_out.create(from_utf8(*o.kernel_trace), &kernel_failure))
                kernel_file = kernel_file_out.stream();
            // A null stream covers both a failed create and a file without a stream. The reason is
            // added only when a code was reported.
            if (!kernel_file) {
                std::fprintf(
                    err, "%s: cannot create the kernel trace file%s\n", o.kernel_trace->c_str(),
                    failure.code ? (": " + error_words(failure.code, failure.native)).c_str() : "");
                return exit_bit::command_failed;
            }
            kernel_recorder = std::make_unique<kernel_trace_recorder>(kernel_file);
            // The recorder puts itself between linux_system and the kernel. This has to happen
            // before the machine is built, as it is given `calls` in its constructor.
            calls = kernel_recorder->wrap(calls);
        }
        auto machine = std::make_unique<linux_system>(system_paths::from_environment(), calls);
        // The machine gets the same time-out as the job, so that both work with one value.
        machine->set_hardware_timeout(job.timeout);
        backend = std::move(machine);
    }
    // `sys` points to the outermost layer so far, without owning it: the back end, or the recorder
    // once there is one.
    system_interface* sys = backend.get();

    replacement_file trace_out;
    std::FILE* trace = nullptr;
    std::unique_ptr<recording_system> recorder;
    if (o.record) {
        const first_failure& failure = trace_failure;
        if (trace_out.create(from_utf8(*o.record), &trace_failure))
            trace = trace_out.stream();
        if (!trace) {
            std::fprintf(err, "%s: cannot create the trace file%s\n", o.record->c_str(),
                         failure.code ? (": " + error_words(failure.code, failure.native)).c_str()
                                      : "");
            return exit_bit::command_failed;
        }
        // Wraps the back end by reference, so the back end has to outlive it. Any kind will do: a
        // simulated machine can be recorded too.
        recorder = std::make_unique<recording_system>(*backend, trace);
        sys = recorder.get();
    }
    // Put around the outermost layer, so a call of the scan goes through the watch, then the
    // recorder if there is one, then the back end.
    auto watch = std::make_unique<access_watch>(*sys);

    the_file_logger* file_log = o.log ? new the_file_logger(from_os_bytes(*o.log)) : nullptr;
    // Copied now because the message that needs it comes after log->decref(), when the logger may
    // be gone.
    const std::u16string file_log_name = file_log ? file_log->file_path() : std::u16string();
    // --log wins even with --json. With --json alone the log is dropped, because log lines would
    // spoil the JSON on the same stream. The casts give the branches one common type.
    logger* sink = file_log ? static_cast<logger*>(file_log)
                   : o.json ? null_logger()
                            : static_cast<logger*>(new stream_logger(out));
    logger* log = new_time_logger(sink);
    // The time logger holds the sink from here on, so giving up `log` later gives up both.
    // `file_log` stays usable until then.
    sink->decref();

    // Without --log or --json the log itself fills the terminal, and a progress line rewritten in
    // place would be torn apart by it. "scan --log FILE" leaves the screen free and gets the
    // single line.
    const bool log_on_terminal = !o.log && !o.json && io.out_is_terminal;
    auto line = std::make_shared<progress_line>(err, io.err_is_terminal, !log_on_terminal);
    std::unique_ptr<storage_stack> stack;
    // The watch is passed twice, as the system the scan calls and as the observer told which
    // object those calls belong to.
    const job_end end = run_job(*watch, *watch, job, log, err, line, stack);
    // Has to come before the first message below, which would otherwise continue the progress
    // text.
    line->done();
    if (end == job_end::overdue) {
        // The scan's worker is still inside the back end: what it uses stays for the
        // process's remaining life.
        (void)backend.release();
        (void)recorder.release();
        (void)kernel_recorder.release();
        (void)watch.release();
        log->decref();
        std::fflush(out);
        // Nothing below may run: the stack was not handed over, and the recorders are still in use
        // by the worker.
        return exit_bit::command_failed;
    }
    const bool ran = end == job_end::done;
    bool log_written = true;
    if (file_log) {
        // Flushed and asked before log->decref(), which may destroy the logger. Text still pending
        // after a flush is text the file did not take.
        file_log->flush();
        log_written = file_log->pending_size() == 0;
    }
    log->decref();
    // Puts the log ahead of the messages on `err` when both go to the same place. The result can
    // be ignored, as the stream's error mark stays set and is tested at the end.
    std::fflush(out);

    int rc = 0;
    if (!ran) {
        std::fputs("quarvelle-cli scan: cannot start the scan\n", err);
        rc |= exit_bit::command_failed;
    }
    if (!log_written) {
        std::fprintf(err, "%s: cannot write the scan log; what it could not take is lost\n",
                     to_utf8(file_log_name).c_str());
        rc |= exit_bit::command_failed;
    }
    if (recorder) {
        // Asked before reset destroys the recorder, which in turn must be gone before commit so
        // that it no longer writes to the stream. When recording failed, || skips commit and an
        // incomplete trace does not replace an older one.
        const bool recorded = recorder->ok();
        recorder.reset();
        if (!recorded || !trace_out.commit()) {
            std::fprintf(err, "%s: cannot write the trace file\n", o.record->c_str());
            rc |= exit_bit::command_failed;
        }
    }
    if (kernel_recorder) {
        // From here on the watch refers to a system that is gone, so it may be asked only for what
        // it has already noted, as report() is below.
        backend.reset(); // nothing is sent after this
        const bool recorded = kernel_recorder->ok();
        // The same rule as for the other trace: commit only what was recorded whole.
        if (!recorded || !kernel_file_out.commit()) {
            std::fprintf(err, "%s: cannot write the kernel trace file\n", o.kernel_trace->c_str());
            rc |= exit_bit::command_failed;
        }
    }
    // What the scan found is saved also when its log or trace could not be written whole.
    if (o.snapshot && stack && ran) {
        if (!write_snapshot(*o.snapshot, *stack, error)) {
            std::fprintf(err, "%s: %s\n", o.snapshot->c_str(), error.c_str());
            rc |= exit_bit::command_failed;
        }
    }

    // What could not be read, disk by disk, and what a user who is not root missed.
    const access_report access = watch->report();
    const bool as_root = ::geteuid() == 0;
    for (const disk_access& d : access.disks) {
        // An empty text means there is nothing to tell about this disk, so a quiet scan prints no
        // line here.
        const std::string problem = access_problem(d, as_root, live);
        if (!problem.empty())
            std::fprintf(err, "%s\n", problem.c_str());
    }
    // Taken from the whole report, not from the lines printed above, so the status does not depend
    // on their wording.
    rc |= access_exit_bits(access);
    // A simulated machine or a replay answers the same to any user, so the summary of what root
    // would have seen is kept for live scans.
    if (live && !as_root) {
        const std::string summary = not_root_summary(access);
        if (!summary.empty())
            std::fprintf(err, "%s\n", summary.c_str());
    }

    if (stack && ran) {
        text_options options;
        options.ansi = wants_colour(io.out_is_terminal);
        options.warn_colour = settings.pages.warn_colour;
        options.crit_colour = settings.pages.crit_colour;
        // Built with --json and with piped output too, because its exit bits are needed there as
        // well. Unlike show, a scan passes the disks with access trouble, so the view can take
        // them into account.
        const human_view view = build_human_view(*stack, settings.pages, access.disks, options);
        rc |= view.exit_bits;
        if (o.json) {
            // Names where the data came from; show passes the snapshot's path in the same place.
            const std::string source = o.machine  ? *o.machine
                                       : o.replay ? *o.replay
                                                  : std::string("this computer");
            // Invalid UTF-8 in a drive's strings is replaced, as an exception here would lose the
            // results of a finished scan.
            const std::string text =
                interpreted_json(*stack, settings.pages, source)
                    .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            std::fprintf(out, "%s\n", text.c_str());
        } else if (io.out_is_terminal) {
            // Printed only on a terminal. With "scan > FILE" the file holds the log alone, and the
            // view's findings still reach the status.
            std::fputs(view.text.c_str(), out);
        }
    }
    // ferror remembers a failed write from any point of the run, so a log line lost early is
    // reported here even if the final flush succeeds.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fputs("quarvelle-cli: cannot write to standard output\n", err);
        rc |= exit_bit::command_failed;
    }
    return rc;
}

// For callers that have only two streams; both must be open, as fileno needs a descriptor to ask
// about.
int run_scan_command(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    cli_streams io;
    io.out = out;
    io.err = err;
    io.out_is_terminal = isatty(fileno(out)) == 1;
    io.err_is_terminal = isatty(fileno(err)) == 1;
    return run_scan_command(args, io);
}

} // namespace qv
