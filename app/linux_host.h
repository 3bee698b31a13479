// The real system behind start-up on Linux: os-release and uname for the header, root or the
// sudo/wheel/admin groups for Administrator, the XDG configuration home, pkexec for the
// elevated restart.
#pragma once

#include "app/app_host.h"

namespace qv {

class linux_host : public app_host {
public:
    // Message boxes go to standard error until the desktop window provides its own.
    int message_box(std::u16string_view text, std::uint32_t flags) override;
    privileges determine_privileges() override;
    os_description describe_os() override;
    bool user_config_root(std::u16string& out, api_error_cb* errors) override;
    bool start_elevated(const std::u16string& program, const std::vector<std::u16string>& args,
                        std::uint32_t& code) override;
    std::uint64_t utc_now() override;
    std::uint64_t steady_now() override;
    // The environment's desktop session. Run as root by pkexec on behalf of another user, it
    // names no folders: root's own would be the wrong ones, and that user's own runs keep the
    // file association.
    desktop_session session() override;

    // Where polkit reads its actions from. When the program's action there names this very
    // program, pkexec is asked to start it directly, so that the prompt shows the action's
    // message and pkexec itself keeps DISPLAY and XAUTHORITY; otherwise the program goes
    // through env(1), which carries the display variables.
    std::string polkit_actions = "/usr/share/polkit-1/actions";
};

// The name of the program's polkit action file.
inline constexpr const char* polkit_policy_name = "org.quarvelle.scan.policy";

// Whether the polkit policy text has an action whose exec path annotation is `program` and
// that lets the program open windows (allow_gui true).
bool policy_names_program(std::string_view policy_text, std::string_view program);

// What pkexec's exit status says when it ended before starting the program: 126 the user
// dismissed the prompt (ERROR_CANCELLED), 127 not authorised or no authentication agent
// (ERROR_ACCESS_DENIED). Any other status is the program's own: it was started.
bool pkexec_started_program(int exit_status, std::uint32_t& code);

// The operating-system name from an os-release text: PRETTY_NAME, else NAME, else "Linux".
std::string os_release_name(std::string_view os_release_text);

// "64 bit" when the system is 64-bit (a 64-bit build, or a 64-bit kernel machine name such as
// x86_64 or aarch64), else "32 bit".
std::string system_bits(std::string_view machine);

} // namespace qv
