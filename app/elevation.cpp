#include "app/elevation.h"

#include "logging/file_logger.h"
#include "platform/file_system.h"
#include "platform/os_text.h"
#include "platform/system_error.h"

namespace qv {

bool check_admin(app& a) {
    if (!a.is_admin) {
        a.message_box(u"This app requires Administrator privileges.", mb_ok_error);
        return false;
    }
    if (a.elevation == elevation_full || a.elevation == elevation_default)
        return true;
    if (!a.elevating) {
        restart_elevated(a); // this instance ends whatever happened
        return false;
    }
    a.message_box(u"Can't seem to obtain Administrator privileges.", mb_ok_error);
    return false;
}

bool restart_elevated(app& a) {
    std::u16string program;
    if (!program_path(program, a.api_errors))
        return false;

    // The elevated copy runs as another user whose own configuration folder would differ, so
    // it is always told which folder this user's instance uses; arguments travel as a list, so
    // no quoting is needed.
    std::vector<std::u16string> args = {u"--elevating", u"-k", u"-c",
                                        a.config_arg.empty() ? a.config_dir : a.config_arg};
    if (!a.machine_path.empty())
        args.push_back(u"--machine=" + a.machine_path);

    a.log->log(3, "Restarting as Administrator...\n");
    if (a.file_log)
        a.file_log->flush();

    std::uint32_t code = 0;
    if (a.host.start_elevated(program, args, code)) {
        a.set_log(null_logger());
        a.file_log = nullptr;
        a.settings_path.clear();
        return true;
    }
    if (code == win_error::cancelled)
        return false;
    std::string params;
    for (const auto& arg : args)
        params += (params.empty() ? "" : " ") + to_display_utf8(arg);
    a.api_errors->report("ShellExecuteEx[runas]", code, "%s %s", to_display_utf8(program).c_str(),
                         params.c_str());
    // The one failure a person can fix at once: the program that asks for the password is
    // not installed.
    if (code == win_error::file_not_found)
        a.message_box(u"Failed to restart with Administrator privileges.\n\n"
                      u"pkexec, which asks for the administrator password, is not installed. "
                      u"Install the pkexec package, or start Quarvelle as root.",
                      mb_ok_error);
    else
        a.message_box(u"Failed to restart with Administrator privileges.", mb_ok_error);
    return false;
}

} // namespace qv
