/*
 * Builds the settings a command works with from defaults, overlaid by the settings.ini of a named
 * folder. The file's text is parsed through a registry tied to a local app_config, and the few
 * values needed here are then copied out. Only a folder that is empty or does not exist makes the
 * call fail.
 */
#include "cli/cli_settings.h"

#include <cstdarg>

#include "app/app.h"
#include "app/page_settings_file.h"
#include "ini/ini_file.h"
#include "ini/ini_settings.h"
#include "logging/logger.h"
#include "platform/file_system.h"
#include "platform/os_text.h"
#include "platform/path.h"

namespace qv {
namespace {

// Passes on the failures (level 0) of reading the settings file, without their marker.
class failure_lines final : public logger {
public:
    explicit failure_lines(std::FILE* out) : out(out) {}
    __attribute__((format(printf, 3, 0))) void vlog(const char* prefix, const char* format,
                                                    va_list args) override {
        if (prefix[0] != marker(0))
            return;
        std::vfprintf(out, format, args);
    }

private:
    // Private, so the object cannot live on the stack; it is made with new and given up through
    // decref().
    ~failure_lines() override = default;
    std::FILE* out;
};

} // namespace

bool read_cli_settings(const std::optional<std::string>& folder, cli_settings& out,
                       std::FILE* err) {
    // Reset first, so a false return also leaves the defaults.
    out = cli_settings{};
    if (!folder)
        return true;
    const std::u16string path = from_os_bytes(*folder);
    if (folder->empty() || !folder_exists(path)) {
        std::fprintf(err, "%s: no such configuration folder\n", folder->c_str());
        return false;
    }
    app_config config;
    ini_settings registry;
    register_settings(registry, config);
    const std::u16string file = with_backslash(path) + u"settings.ini";
    std::string text;
    auto* failures = new failure_lines(err);
    // A missing file is tested for first, so it passes without a message; one that cannot be read
    // leaves config as constructed.
    if (!nothing_at(file) && read_entire_file(file, text, settings_size_limit, failures)) {
        registry.parse(text);
        apply_settings_limits(config);
    }
    failures->decref();
    // The command line has no desktop font, so no "Segoe" choice markers.
    out.pages = page_settings_of(config, false);
    out.hardware_timeout = config.hardware_timeout;
    out.enforce_smart_crc = config.enforce_smart_crc;
    return true;
}

} // namespace qv
