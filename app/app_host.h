// What start-up needs from the system it runs on, behind one interface: the real one is
// linux_host; tests hand in a stand-in that pins facts (privileges, clock, folders) and
// records message boxes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_integration.h"
#include "platform/api_error_cb.h"

namespace qv {

// Elevation as the start-up header and the Administrator check know it.
enum elevation_type : std::uint32_t {
    elevation_unknown = 0,
    elevation_default = 1,
    elevation_limited = 2,
    elevation_full = 3,
};

struct privileges {
    bool is_admin = false;
    std::uint32_t elevation = elevation_unknown;
};

// The operating system as the start-up header names it.
struct os_description {
    std::string name;    // "Debian GNU/Linux 12 (bookworm)"
    std::string bits;    // "64 bit" or "32 bit"
    std::string details; // "Linux 6.1.0-18-amd64 (#1 SMP ...) x86_64"
};

class app_host {
public:
    virtual ~app_host() = default;

    // Shows the program's message box (title "Quarvelle"); returns the button pressed.
    virtual int message_box(std::u16string_view text, std::uint32_t flags) = 0;

    virtual privileges determine_privileges() = 0;
    virtual os_description describe_os() = 0;

    // The per-user folder under which the configuration folder lives (no trailing separator
    // needed). Reports "SHGetSpecialFolderPath" or "IsNonEmptySpecialFolderPath" on failure.
    virtual bool user_config_root(std::u16string& out, api_error_cb* errors) = 0;

    // Starts `program` with `args` with Administrator rights. On failure returns false with the
    // program's error code in `code` (ERROR_CANCELLED when the user declined).
    virtual bool start_elevated(const std::u16string& program,
                                const std::vector<std::u16string>& args,
                                std::uint32_t& code) = 0;

    // Current UTC time in 100-nanosecond units since 1601-01-01.
    virtual std::uint64_t utc_now() = 0;
    // A clock that only runs forward, in 100-nanosecond units from an arbitrary start: what
    // durations are measured with, since setting the system's clock does not move it.
    virtual std::uint64_t steady_now() = 0;

    // The user's desktop: folders, search path, display and terminal. A host that does not
    // say gives an empty one, in which nothing is registered and no viewer is started.
    virtual desktop_session session() { return {}; }
};

} // namespace qv
