#include "cli/cli_commands.h"

#include <cstdarg>
#include <cstring>

#include "cli/cli_scan.h"
#include "cli/stack_json.h"
#include "logging/logger.h"
#include "platform/os_text.h"
#include "storage/snapshot_file.h"

namespace qv {
namespace {

const char usage[] = "usage: quarvelle-cli scan [--machine=FILE | --replay TRACE] [--log FILE]\n"
                     "                         [--snapshot FILE] [--record TRACE] [--timeout SECONDS]\n"
                     "       quarvelle-cli show [--json] FILE\n"
                     "  scan              scan this computer's storage hardware (a simulated machine\n"
                     "                    with --machine, a recorded trace with --replay) and write\n"
                     "                    the scan log and a snapshot\n"
                     "  show FILE         print the snapshot's storage stack as the scan log "
                     "holds it\n"
                     "  show --json FILE  print the whole storage stack as JSON\n";

// Writes each line's text as it is, without time stamp or level marker.
class plain_text_logger final : public logger {
public:
    explicit plain_text_logger(std::FILE* out) : out(out) {}
    __attribute__((format(printf, 3, 0))) void vlog(const char*, const char* format,
                                                    va_list args) override {
        std::vfprintf(out, format, args);
    }

private:
    ~plain_text_logger() override = default;
    std::FILE* out;
};

// Passes on only the failures (level 0), without their marker: why a file could not be read
// ("... (not a regular file)", "File [...] is too big, ...").
class failure_logger final : public logger {
public:
    explicit failure_logger(std::FILE* out) : out(out) {}
    __attribute__((format(printf, 3, 0))) void vlog(const char* prefix, const char* format,
                                                    va_list args) override {
        if (prefix[0] != marker(0))
            return;
        std::vfprintf(out, format, args);
    }

private:
    ~failure_logger() override = default;
    std::FILE* out;
};

int show(const std::string& path, bool json, std::FILE* out, std::FILE* err) {
    storage_stack stack;
    std::string message;
    // Whatever a scan here wrote reads back, also above the window's limit.
    auto* failures = new failure_logger(err);
    const bool loaded = load_snapshot(from_os_bytes(path), failures, stack, message,
                                      snapshot_read_back_limit);
    failures->decref();
    if (!loaded) {
        std::fprintf(err, "%s: %s\n", path.c_str(), message.c_str());
        return 1;
    }
    stack.assemble(nullptr);
    if (json) {
        std::string text =
            stack_to_json(stack).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        std::fprintf(out, "%s\n", text.c_str());
    } else {
        auto* log = new plain_text_logger(out);
        stack.dump(log);
        log->decref();
    }
    std::fflush(out);
    return 0;
}

} // namespace

int run_cli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (!args.empty() && args[0] == "scan")
        return run_scan_command(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    if (!args.empty() && args[0] == "show") {
        bool json = false;
        std::vector<std::string> files;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--json")
                json = true;
            else
                files.push_back(args[i]);
        }
        if (files.size() == 1)
            return show(files[0], json, out, err);
    }
    std::fputs(usage, err);
    return 2;
}

} // namespace qv
