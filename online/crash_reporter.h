// The crash reporter: when the program fails (a fatal signal, std::terminate, a standard
// exception nobody caught, a failed allocation or a failed assertion) it records what happened
// with facts about the program and the machine gathered at start-up, appends them to
// quarvelle-crash.txt in the temporary folder (deleted at every start), asks the person
// whether the details may be forwarded and, if so, opens the service's report page with them
// in the address (xdg-open). Then the process ends: code 0 after a failed assertion, 1 after
// anything else.
//
// Nothing on the crash path takes memory from the process heap or a lock the failing thread
// may hold: memory comes from a private arena made at start-up, texts are formatted into fixed
// buffers, and signals run on an alternate stack so that a stack overflow is caught too. At
// most one report is made: a failure inside the reporter ends the process at once, and a
// failure on another thread while a report is under way waits for that report to end the
// process.
#pragma once

#include <cstdint>
#include <string>

#include "online/byte_buffer.h"
#include "online/http_exchange.h"
#include "online/version_text.h"

namespace qv {

// What start-up knows and the reporter keeps as facts.
struct crash_reporter_setup {
    version_quad version;
    bool version_known = true; // false: "ver" is "(unknown)"
    bool is_admin = false;
    std::uint32_t elevation = 0; // 3 full, 2 limited, 1 default (no elevation), 0 unknown
    std::string os_name;         // "Debian GNU/Linux 12 (bookworm)"
};

// One per process, filled by the first report.
struct crash_record {
    const char* what = "?";
    std::uint32_t code = 0;     // the exception code; 0 without a context
    std::uint64_t address = 0;  // the faulting instruction, or where the report was made
    std::uint64_t frames[63] = {};
    unsigned frame_count = 0;
    bool assertion = false;
    const char* function = nullptr; // a failed assertion's function
    unsigned line = 0;              // and line
};

// Asked on the crash path once the crash text is written: true when the person agrees to
// forward the details. The default asks on the terminal (standard error, answered on standard
// input) when there is one, and otherwise answers no. Must be safe in a signal handler.
using crash_question = bool (*)();

inline constexpr const char* crash_question_text =
    "Quarvelle has run into a problem that it doesn't know how to\nhandle gracefully. The details "
    "of the problem were captured\nand saved in a file.\n\nWill you be willing to forward these to "
    "us for investigation?";

inline constexpr const char* crash_file_name = "quarvelle-crash.txt";

// Start-up's first step: init_crash_reporter, the crash text path (an old file of that name is
// deleted) and the prompt.
void install_crash_reporter(const crash_reporter_setup& setup);

// The handlers, the private arena and the facts. Asserts "! enough" when it ran before.
void init_crash_reporter(const crash_reporter_setup& setup);

// The one reporting routine. `what` may be null ("?"). Without `context` the report is made
// from the caller. Ends the process when `terminate` is set or a report is already under way.
void report_crash(const char* what, const struct crash_context* context, bool terminate);

void set_crash_question(crash_question question);

// The crash text file's path, or null when there is none (no temporary folder, not installed).
const char* crash_text_path();

// The value of a fact row ("ver", "exe", "os", ...) after init, or null.
const char* crash_fact(const char* row);

// The digest fact of the program file at `path`: 32 lower-case hexadecimal digits of its MD5,
// or "?" when it cannot be opened or read whole, or is larger than 16 MiB (exactly 16 MiB is
// digested).
std::string program_digest_fact(const char* path);

// The platform's answers for the machine rows: "arch" (the processor architecture code:
// 9 x86-64, 0 x86, 12 ARM64, 5 ARM, 0xFFFF unknown), "cpu" ("%d %d %d" of the processor type,
// family and model/stepping), "proc" ("64-bit / 64-bit OS", "32-bit / wow64" for a 32-bit
// build on a 64-bit system, "32-bit / 32-bit OS").
int processor_architecture(const char* machine);
std::string processor_text(const char* machine, const std::string& cpuinfo);
std::string process_bits_text(const char* machine);
std::string admin_fact(bool is_admin, std::uint32_t elevation);

} // namespace qv
