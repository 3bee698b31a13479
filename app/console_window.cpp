#include "app/console_window.h"

#include "app/app.h"
#include "platform/file_read.h"
#include "platform/file_system.h"
#include "platform/os_text.h"

namespace qv {
namespace {

// The scan log grows with every kept run (-k); what is shown stays bounded.
constexpr std::uint64_t shown_log_size_limit = 64u * 1024 * 1024;

} // namespace

void console_window::run() {
    app& a = *the_app;
    std::fprintf(out, "Quarvelle %s\n", a.version_text().c_str());
    std::fprintf(out, "Configuration folder: %s\n", to_display_utf8(a.config_dir).c_str());
    std::fprintf(out, "Settings file:        %s (launch %u)\n",
                 to_display_utf8(a.settings_path).c_str(), a.config.launches);
    std::fprintf(out, "Scan log:             %s\n\n", to_display_utf8(a.log_path).c_str());

    std::string native, text;
    if (native_path(a.log_path, native)) {
        const file_read_result r = read_regular_file(native, shown_log_size_limit, text);
        // A log that is missing shows nothing, as before the first scan.
        if (r.status == file_read_status::not_regular || r.status == file_read_status::too_big)
            std::fprintf(out, "(the scan log is not shown: %s)\n", r.reason().c_str());
        if (text.rfind("\xEF\xBB\xBF", 0) == 0)
            text.erase(0, 3);
        std::string plain;
        for (char c : text)
            if (c != '\r')
                plain += c;
        std::fputs(plain.c_str(), out);
    }
    std::fflush(out);
}

} // namespace qv
