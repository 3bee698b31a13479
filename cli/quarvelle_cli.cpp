// Process entry of the headless front end.
#include <new>
#include <stdexcept>

#include "cli/cli_commands.h"
#include "platform/crash_hooks.h"

int main(int argc, char** argv) {
    qv::install_thread_crash_handlers();
    try {
        // argv + 1 skips the program name, so run_cli finds the command in args[0].
        return qv::run_cli(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so it must be caught first.
        qv::report_fatal_exception("bad_alloc");
    } catch (const std::exception&) {
        qv::report_fatal_exception("std::exception");
    }
}
