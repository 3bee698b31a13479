#include "app/console_window.h"

#include <fstream>
#include <sstream>

#include "app/app.h"
#include "platform/file_system.h"
#include "platform/os_text.h"

namespace qv {

void console_window::run() {
    app& a = *the_app;
    std::fprintf(out, "Quarvelle %s\n", a.version_text().c_str());
    std::fprintf(out, "Configuration folder: %s\n", to_display_utf8(a.config_dir).c_str());
    std::fprintf(out, "Settings file:        %s (launch %u)\n",
                 to_display_utf8(a.settings_path).c_str(), a.config.launches);
    std::fprintf(out, "Scan log:             %s\n\n", to_display_utf8(a.log_path).c_str());

    std::string native;
    if (native_path(a.log_path, native)) {
        std::ifstream in(native, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        std::string text = s.str();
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
