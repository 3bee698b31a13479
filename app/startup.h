// Start-up in its fixed order, on the process's first thread: application object, command
// line, privileges, configuration folder, scan log and its header, the Administrator check,
// settings, the main window, and the uptime and settings save at the end.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_window.h"

namespace qv {

// Process exit codes.
inline constexpr int exit_ok = 0;
inline constexpr int exit_bad_command_line = 1;
inline constexpr int exit_no_config_or_admin = 2;

// The main function. `argv` holds the program name first, as the process got it (UTF-8).
// `window` is run modally once start-up has succeeded.
int run_main(const std::vector<std::string>& argv, app_window& window, app_host& host);

// The steps, for callers (and tests) that need them one by one.
bool locate_config_folder(app& a);
void open_log(app& a);
void write_startup_header(app& a, const std::string& command_line_text);

// "default", "limited", "full", or "?!" for anything else.
const char* elevation_name(std::uint32_t elevation);

} // namespace qv
