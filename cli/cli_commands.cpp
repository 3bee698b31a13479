#include "cli/cli_commands.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <unistd.h>

#include "app/page_settings_file.h"
#include "cli/cli_scan.h"
#include "cli/pages_json.h"
#include "cli/stack_json.h"
#include "logging/logger.h"
#include "pages/all_pages.h"
#include "pages/page_text.h"
#include "platform/os_text.h"
#include "storage/snapshot_file.h"

namespace qv {
namespace {

const char usage[] = "usage: quarvelle-cli scan [--machine=FILE | --replay TRACE] [--log FILE]\n"
                     "                         [--snapshot FILE] [--record TRACE] [--timeout SECONDS]\n"
                     "       quarvelle-cli show [--json] FILE\n"
                     "       quarvelle-cli show --pages [--json] [-c FOLDER] FILE\n"
                     "  scan              scan this computer's storage hardware (a simulated machine\n"
                     "                    with --machine, a recorded trace with --replay) and write\n"
                     "                    the scan log and a snapshot\n"
                     "  show FILE         print the snapshot's storage stack as the scan log "
                     "holds it\n"
                     "  show --json FILE  print the whole storage stack as JSON\n"
                     "  show --pages FILE the left pane and, under each item, its page, as the\n"
                     "                    window shows them (--json: as JSON, docs/pages-json.md;\n"
                     "                    -c FOLDER: with that configuration folder's settings)\n";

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

// Reads the snapshot at `path` into `stack` and assembles it; false after telling `err` why.
bool load_for_show(const std::string& path, storage_stack& stack, std::FILE* err) {
    std::string message;
    // Whatever a scan here wrote reads back, also above the window's limit.
    auto* failures = new failure_logger(err);
    const bool loaded = load_snapshot(from_os_bytes(path), failures, stack, message,
                                      snapshot_read_back_limit);
    failures->decref();
    if (!loaded) {
        std::fprintf(err, "%s: %s\n", path.c_str(), message.c_str());
        return false;
    }
    stack.assemble(nullptr);
    return true;
}

int show(const std::string& path, bool json, std::FILE* out, std::FILE* err) {
    storage_stack stack;
    if (!load_for_show(path, stack, err))
        return 1;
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

// The settings the pages are built with: those of the configuration folder given, else the
// defaults (never this user's own folder, so that the output depends on the snapshot alone).
// The command line has no desktop font, so no "Segoe" choice markers.
page_settings settings_for_pages(const std::optional<std::string>& folder, std::FILE* err) {
    if (!folder)
        return page_settings{};
    auto* failures = new failure_logger(err);
    const page_settings settings = read_page_settings(from_os_bytes(*folder), false, failures);
    failures->decref();
    return settings;
}

// Colours on a terminal, unless NO_COLOR is set to anything but an empty text.
bool wants_colour(std::FILE* out) {
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour && *no_colour)
        return false;
    return isatty(fileno(out)) == 1;
}

int show_pages(const std::string& path, bool json, const std::optional<std::string>& folder,
               std::FILE* out, std::FILE* err) {
    storage_stack stack;
    if (!load_for_show(path, stack, err))
        return 1;
    const page_settings settings = settings_for_pages(folder, err);
    const all_pages all = build_all_pages(stack, settings);
    if (json) {
        const std::string text = pages_to_json(all).dump(
            2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::fprintf(out, "%s\n", text.c_str());
    } else {
        text_options options;
        options.ansi = wants_colour(out);
        options.warn_colour = settings.warn_colour;
        options.crit_colour = settings.crit_colour;
        std::fputs(all_pages_text(all, options).c_str(), out);
    }
    std::fflush(out);
    return 0;
}

} // namespace

int run_cli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (!args.empty() && args[0] == "scan")
        return run_scan_command(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    if (!args.empty() && args[0] == "show") {
        bool json = false, pages = false, wrong = false;
        std::optional<std::string> folder;
        std::vector<std::string> files;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--json")
                json = true;
            else if (args[i] == "--pages")
                pages = true;
            else if (args[i] == "-c" && i + 1 < args.size())
                folder = args[++i];
            else if (args[i] == "-c")
                wrong = true;
            else
                files.push_back(args[i]);
        }
        if (!wrong && files.size() == 1 && pages)
            return show_pages(files[0], json, folder, out, err);
        if (!wrong && files.size() == 1 && !folder)
            return show(files[0], json, out, err);
    }
    std::fputs(usage, err);
    return 2;
}

} // namespace qv
