// Process entry of the desktop program. Without a display (neither $DISPLAY nor
// $WAYLAND_DISPLAY, and no Qt platform chosen) it runs start-up with the terminal's summary
// instead of the window, as the headless program does.
#include <QApplication>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/console_window.h"
#include "app/linux_host.h"
#include "app/startup.h"
#include "online/crash_reporter.h"
#include "platform/crash_hooks.h"
#include "platform/ext_system_api.h"
#include "ui/qt_host.h"
#include "ui/qt_window.h"

namespace {

bool have_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    {
        // First of all: from here on a fatal failure is reported.
        qv::linux_host facts;
        const qv::privileges p = facts.determine_privileges();
        qv::install_crash_reporter({{QV_VERSION_MAJOR, QV_VERSION_MINOR, QV_VERSION_BUILD,
                                     QV_VERSION_REVISION},
                                    true, p.is_admin, p.elevation, facts.describe_os().name});
    }
    qv::init_com_thread(); // the result does not matter
    qv::install_thread_crash_handlers();
    try {
        std::vector<std::string> args(argv, argv + argc);
        if (!have_display()) {
            qv::linux_host host;
            qv::console_window window;
            return qv::run_main(args, window, host);
        }
        // Qt reads its own options (-platform, ...) from a copy; start-up sees every argument.
        int qt_argc = 1;
        char* qt_argv[] = {argv[0], nullptr};
        QApplication application(qt_argc, qt_argv);
        QApplication::setApplicationName(QStringLiteral("Quarvelle"));
        qv::qt_host host;
        qv::qt_window window;
        return qv::run_main(args, window, host);
    } catch (const std::bad_alloc&) {
        qv::report_fatal_exception("bad_alloc");
    } catch (const std::exception&) {
        qv::report_fatal_exception("std::exception");
    }
}
