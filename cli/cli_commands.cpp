/*
 * Turns an argument list into one command and its exit status. run_cli reads the options in front
 * of the first operand, takes that operand as the command's name and hands what follows, still
 * unparsed, to run_scan_command or show, which check it against their own option tables. show
 * loads a snapshot into a storage_stack, builds the human view from it in any case, because the
 * exit bits come from that view, and prints one of the output forms. Help, version and snapshot
 * output end in finish_output, so that text lost on its way out changes the status.
 */
#include "cli/cli_commands.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <unistd.h>

#include "cli/cli_options.h"
#include "cli/cli_scan.h"
#include "cli/cli_settings.h"
#include "cli/exit_status.h"
#include "cli/human_view.h"
#include "cli/json_view.h"
#include "cli/pages_json.h"
#include "logging/logger.h"
#include "pages/all_pages.h"
#include "pages/page_text.h"
#include "platform/os_text.h"
#include "storage/snapshot_file.h"

// Two steps are needed because # does not expand its argument: QV_STRINGIFY2(QV_VERSION_MAJOR)
// would give the text "QV_VERSION_MAJOR". Passing through QV_STRINGIFY expands the macro first, so
// a major version defined as 3 gives "3".
#define QV_STRINGIFY2(x) #x
#define QV_STRINGIFY(x) QV_STRINGIFY2(x)

namespace qv {
namespace {

// The status values are bits joined with |, so two failing drives still count 8 once, and a
// failing drive together with a hot one gives 8 + 32 = 40.
const char tool_help[] =
    "usage: quarvelle-cli COMMAND [OPTIONS]\n"
    "       quarvelle-cli --help | --version\n"
    "\n"
    "Inspects the storage hardware of this computer: drives, controllers, arrays, partitions\n"
    "and volumes, with the SMART and NVMe health of every drive.\n"
    "\n"
    "Commands:\n"
    "  scan [OPTIONS]       scan this computer (or a simulated machine, or a recorded trace),\n"
    "                       write the scan log and a snapshot; on a terminal it ends with\n"
    "                       every drive's health, temperature, partitions and volumes\n"
    "  show [OPTIONS] FILE  a snapshot's drives with their health and temperature, their\n"
    "                       partitions, volumes and arrays\n"
    "  help [COMMAND]       this text, or a command's\n"
    "\n"
    "'quarvelle-cli COMMAND --help' lists a command's options.\n"
    "\n"
    "Exit status: the sum of\n"
    "   1  the command line is wrong\n"
    "   2  a disk could not be opened for reading\n"
    "   4  a command to a disk was refused or got no answer in time, a file could not be\n"
    "      read or written (snapshot, scan log, trace), or the scan could not start or end\n"
    "   8  a drive reports failing health: its SMART status, a pre-failure attribute below\n"
    "      its threshold, a failure prediction or an NVMe critical warning\n"
    "  16  an array is degraded, rebuilding or failed, or a member drive has failed\n"
    "  32  a drive is at or past the warning temperature, or an old-age attribute is below\n"
    "      its threshold\n"
    "  0 when the command did all it was asked and nothing of the above was found.\n"
    "\n"
    "Environment:\n"
    "  QUARVELLE_SYSROOT=DIR   scan DIR as this computer's /sys, /proc, /dev and /run/udev\n"
    "                          (a captured machine)\n"
    "  QUARVELLE_CAPTURE=DIR   copy everything a scan of this computer reads there into DIR,\n"
    "                          so that the machine can be scanned again elsewhere\n"
    "  NO_COLOR                no colours, also on a terminal\n"
    "\n"
    "docs/cli.md describes the commands, docs/json.md the JSON.\n";

const char scan_synopsis[] = "usage: quarvelle-cli scan [OPTIONS]\n";
// Shown after a usage error. It repeats the first line of show_help, so a change to the options
// has to be made in both.
const char show_synopsis[] =
    "usage: quarvelle-cli show [--dump | --json | --pages [--json]] [-c FOLDER] FILE\n";

const char show_help[] =
    "usage: quarvelle-cli show [--dump | --json | --pages [--json]] [-c FOLDER] FILE\n"
    "\n"
    "Shows the snapshot FILE: every drive with its name on this system, vendor and model,\n"
    "serial, kind, capacity, health with the reasons, temperature and power-on hours; its\n"
    "partitions with their file systems, labels, sizes, free space and mount points; the\n"
    "arrays with their members; the volumes over several drives; and a list of the problems\n"
    "found. Colours on a terminal, unless NO_COLOR is set.\n"
    "\n"
    "  --dump             the storage stack as the scan log holds it\n"
    "  --json             the drives, partitions, arrays and volumes as documented JSON\n"
    "                     (docs/json.md), the raw lists under \"raw\"\n"
    "  --pages            the window's left pane and, under each item, its page (with\n"
    "                     --json: as JSON, docs/pages-json.md)\n"
    "  -c, --config FOLDER  the settings of that configuration folder: temperature unit and\n"
    "                     thresholds, expanded sections (default: the program's defaults)\n"
    "  -h, --help         this text\n"
    "\n"
    "The exit status is that of quarvelle-cli --help: what the snapshot shows.\n";

// Holds for what stands before the command's name. An option after the name is left to the
// command, so "--json show FILE" is refused here while "show --json FILE" is not.
const std::vector<cli_option> tool_options = {{"help", 'h', false}, {"version", 0, false}};
// An option without a short name is told apart by its place in the table: parse_cli_options gives
// it 256 plus its index, so "dump" is 256 and "pages" 258, while "config" is the character 'c'.
const std::vector<cli_option> show_options = {{"dump", 0, false},
                                              {"json", 0, false},
                                              {"pages", 0, false},
                                              {"config", 'c', true},
                                              {"help", 'h', false}};

// A null `command` means the tool itself: "quarvelle-cli: ..." instead of "quarvelle-cli show:
// ...". `synopsis` must end with a line feed, as the "Try" sentence follows it directly. The bit
// is returned so that a caller can return the call's result as it is.
int usage_error(const cli_streams& io, const char* command, const std::string& error,
                const char* synopsis) {
    std::fprintf(io.err, "quarvelle-cli%s%s: %s\n%sTry 'quarvelle-cli%s%s --help' for more.\n",
                 command ? " " : "", command ? command : "", error.c_str(), synopsis,
                 command ? " " : "", command ? command : "");
    return exit_bit::command_line;
}

// Keeps the failures (level 0) of a snapshot read, without their marker: why a file could
// not be read ("... (errno 2, No such file or directory)", "File [...] is too big, ...").
class failure_text final : public logger {
public:
    // In the attribute, 3 is the place of `format` with the hidden `this` counted as 1, and 0 says
    // that a va_list gives the compiler no arguments to check.
    __attribute__((format(printf, 3, 0))) void vlog(const char* prefix, const char* format,
                                                    va_list args) override {
        if (prefix[0] != marker(0))
            return;
        char buf[1024];
        // A longer line is cut to 1023 characters and still ends with a null.
        std::vsnprintf(buf, sizeof buf, format, args);
        // The first failure is kept and later ones are dropped, so the reason shown is the one
        // that came first.
        if (text.empty())
            text = buf;
    }
    std::string text;

private:
    // Private, so an object must come from new and be given up with decref; one on the stack would
    // not compile.
    ~failure_text() override = default;
};

// The reason in a failure line, as few words as it holds: the system's message of
// "(errno 2, No such file or directory)", the remark in "(not a regular file)", the size of
// "File [...] is too big, 2147483648 bytes".
std::string reason_of(std::string line) {
    // The line end has to go first, since the test for a closing bracket below looks at the last
    // character.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // Takes what lies between the first ", " and the first ')' after "(errno ". A bracket without
    // a comma inside it, as in "(errno 2)", fails the order test and falls through to the next
    // rule.
    if (const std::size_t e = line.find("(errno "); e != std::string::npos) {
        const std::size_t comma = line.find(", ", e);
        const std::size_t close = line.find(')', e);
        if (comma != std::string::npos && close != std::string::npos && comma < close)
            return line.substr(comma + 2, close - comma - 2);
    }
    // Takes the last pair of brackets when it ends the line. For "ab (cd)" the size is 7 and
    // `open` is 3, so 7 - 3 - 2 = 2 characters are copied: "cd".
    if (!line.empty() && line.back() == ')')
        if (const std::size_t open = line.rfind('('); open != std::string::npos)
            return line.substr(open + 1, line.size() - open - 2);
    // 14 is the length of "] is too big, ", so the copy starts at the number and gives "too big,
    // 2147483648 bytes".
    if (const std::size_t big = line.find("] is too big, "); big != std::string::npos)
        return "too big, " + line.substr(big + 14);
    // No known form: the line is the reason as it stands. An empty line stays empty, which
    // load_for_show takes as "no reason known".
    return line;
}

// Reads the snapshot at `path` into `stack` and assembles it; false after one line on `err`
// naming the file and the reason.
bool load_for_show(const std::string& path, storage_stack& stack, std::FILE* err) {
    std::string message;
    // Whatever a scan here wrote reads back, also above the window's limit.
    auto* failures = new failure_text;
    const bool loaded =
        load_snapshot(from_os_bytes(path), failures, stack, message, snapshot_read_back_limit);
    // The text is copied out before decref, after which `failures` must not be touched.
    const std::string reason = reason_of(failures->text);
    failures->decref();
    if (!loaded) {
        if (reason.empty())
            std::fprintf(err, "%s: %s\n", path.c_str(), message.c_str());
        else
            std::fprintf(err, "%s: %s (%s)\n", path.c_str(), message.c_str(), reason.c_str());
        return false;
    }
    // Reached only after a successful load; on false the caller must not show `stack`.
    stack.assemble(nullptr);
    return true;
}

// Writes each line's text as it is, without time stamp or level marker.
class plain_text_logger final : public logger {
public:
    explicit plain_text_logger(std::FILE* out) : out(out) {}
    __attribute__((format(printf, 3, 0))) void vlog(const char*, const char* format,
                                                    va_list args) override {
        // The stream is borrowed: this class neither flushes nor closes it, so show still has to
        // check it through finish_output.
        std::vfprintf(out, format, args);
    }

private:
    ~plain_text_logger() override = default;
    std::FILE* out;
};

// Shared by the text forms of show. Fields not set here keep the defaults of text_options.
text_options text_options_for(const page_settings& settings, bool ansi) {
    text_options options;
    options.ansi = ansi;
    options.warn_colour = settings.warn_colour;
    options.crit_colour = settings.crit_colour;
    return options;
}

// What was written must have reached standard output: a full disk or a closed pipe is a
// failed command, not a shown snapshot.
int finish_output(const cli_streams& io) {
    // The flush comes first because buffered text meets a full disk only when it is really
    // written. ferror also catches an earlier write that failed although this last flush
    // succeeded.
    if (std::fflush(io.out) != 0 || std::ferror(io.out)) {
        std::fputs("quarvelle-cli: cannot write to standard output\n", io.err);
        return exit_bit::command_failed;
    }
    return 0;
}

// Checks run from cheap to costly: options, their combination, the number of files, the settings
// folder, then the snapshot. Each failure returns before anything is printed on io.out.
int show(const std::vector<std::string>& args, const cli_streams& io) {
    parsed_options o;
    std::string error;
    if (!parse_cli_options(args, show_options, false, o, error))
        return usage_error(io, "show", error, show_synopsis);
    // Comes before the operand check, so that "show --help" works without a file.
    if (o.has("help")) {
        std::fputs(show_help, io.out);
        return finish_output(io);
    }
    const bool dump = o.has("dump"), json = o.has("json"), pages = o.has("pages");
    // --json together with --pages is allowed and means the pages as JSON; --dump has no such
    // combination.
    if (dump && (json || pages))
        return usage_error(io, "show", "--dump cannot be combined with --json or --pages",
                           show_synopsis);
    if (o.operands.size() != 1)
        return usage_error(io, "show",
                           o.operands.empty() ? "no snapshot file named"
                                              : "one snapshot file at a time",
                           show_synopsis);
    cli_settings settings;
    // The reader gets io.err itself, so no message is added here. A bad folder counts as a wrong
    // command line, not as a failed command.
    if (!read_cli_settings(o.value("config"), settings, io.err))
        return exit_bit::command_line;
    const std::string& path = o.operands[0];
    storage_stack stack;
    if (!load_for_show(path, stack, io.err))
        return exit_bit::command_failed;

    const text_options options = text_options_for(settings.pages, wants_colour(io.out_is_terminal));
    // Built even for --dump and --json, whose text does not use it, so that the same snapshot
    // gives the same status in each form. The empty third argument stands where a scan passes the
    // disks it had trouble with.
    const human_view view = build_human_view(stack, settings.pages, {}, options);
    if (dump) {
        auto* log = new plain_text_logger(io.out);
        stack.dump(log);
        log->decref();
    } else if (pages) {
        const all_pages all = build_all_pages(stack, settings.pages);
        if (json) {
            // Strings read from drives may hold bytes that are not UTF-8. With `replace` they
            // become U+FFFD; the library's default would throw in the middle of the command.
            const std::string text = pages_to_json(all).dump(
                2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            std::fprintf(io.out, "%s\n", text.c_str());
        } else {
            std::fputs(all_pages_text(all, options).c_str(), io.out);
        }
    } else if (json) {
        const std::string text =
            interpreted_json(stack, settings.pages, path)
                .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::fprintf(io.out, "%s\n", text.c_str());
    } else {
        std::fputs(view.text.c_str(), io.out);
    }
    // The findings and the output check are separate bits: a failing drive (8) whose report met a
    // full disk (4) gives 12.
    return view.exit_bits | finish_output(io);
}

} // namespace

bool wants_colour(bool is_terminal) {
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour && *no_colour)
        return false;
    return is_terminal;
}

int run_cli(const std::vector<std::string>& args, const cli_streams& io) {
    parsed_options o;
    std::string error;
    // `true` stops at the first operand. Without it getopt would go on to the "--json" of "show
    // --json FILE" and refuse it as unknown to tool_options.
    if (!parse_cli_options(args, tool_options, true, o, error))
        return usage_error(io, nullptr, error, "usage: quarvelle-cli COMMAND [OPTIONS]\n");
    if (o.has("help")) {
        std::fputs(tool_help, io.out);
        return finish_output(io);
    }
    if (o.has("version")) {
        std::fputs(
            "quarvelle-cli " QV_STRINGIFY(QV_VERSION_MAJOR) "." QV_STRINGIFY(QV_VERSION_MINOR) "." QV_STRINGIFY(
                QV_VERSION_BUILD) "." QV_STRINGIFY(QV_VERSION_REVISION) "\n",
            io.out);
        return finish_output(io);
    }
    if (o.operands.empty())
        return usage_error(io, nullptr, "no command named",
                           "usage: quarvelle-cli COMMAND [OPTIONS]\n");
    const std::string command = o.operands[0];
    std::vector<std::string> rest(o.operands.begin() + 1, o.operands.end());
    if (command == "help") {
        if (rest.empty()) {
            std::fputs(tool_help, io.out);
            return finish_output(io);
        }
        // Checked here so that the recursion below gets a command that knows --help; "help help"
        // is therefore refused. Words after the first are ignored.
        if (rest[0] != "scan" && rest[0] != "show")
            return usage_error(io, nullptr, "unknown command " + rest[0],
                               "usage: quarvelle-cli help [scan | show]\n");
        // Goes through the command's own parser, so "help show" and "show --help" print the same
        // text. The recursion is one level deep, as the name passed on is not "help".
        return run_cli({rest[0], "--help"}, io);
    }
    if (command == "scan")
        return run_scan_command(rest, io);
    if (command == "show")
        return show(rest, io);
    return usage_error(io, nullptr, "unknown command " + command,
                       "usage: quarvelle-cli COMMAND [OPTIONS]\n");
}

int run_cli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    cli_streams io;
    io.out = out;
    io.err = err;
    // Each stream is asked on its own: with output piped to a file, the errors may still go to a
    // terminal.
    io.out_is_terminal = isatty(fileno(out)) == 1;
    io.err_is_terminal = isatty(fileno(err)) == 1;
    return run_cli(args, io);
}

} // namespace qv
