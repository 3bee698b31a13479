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
};

// The operating-system name from an os-release text: PRETTY_NAME, else NAME, else "Linux".
std::string os_release_name(std::string_view os_release_text);

// "64 bit" when the system is 64-bit (a 64-bit build, or a 64-bit kernel machine name such as
// x86_64 or aarch64), else "32 bit".
std::string system_bits(std::string_view machine);

} // namespace qv
