// The application object: one instance for the whole process, reached through `the_app`. It
// holds the settings, the paths of the configuration folder, the head of the logger chain and
// the failure reporter every platform call is handed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/app_config.h"
#include "app/app_host.h"
#include "ini/ini_settings.h"
#include "logging/api_error_logger.h"
#include "logging/logger.h"

namespace qv {

class the_file_logger;
class app_window;

struct app_version {
    std::uint32_t major = 0, minor = 0, build = 0, revision = 0;
};

// Message box flags start-up uses: one OK button and the error icon.
inline constexpr std::uint32_t mb_ok_error = 0x41;

class app {
public:
    explicit app(app_host& host);
    ~app();
    app(const app&) = delete;
    app& operator=(const app&) = delete;

    app_config config;
    app_version version;
    bool is_admin = false;
    std::uint32_t elevation = elevation_unknown;
    bool elevating = false;
    std::u16string config_arg;
    std::u16string config_dir; // always ends in its separator
    std::u16string snapshot_path;
    std::u16string machine_path; // --machine=FILE: scan a simulated machine
    std::u16string last_scan_path;
    ini_settings settings;
    std::u16string settings_path; // emptied when an elevated copy takes over
    bool settings_file_kept = false; // the file could not be read: never saved over
    std::u16string log_path;
    bool keep_log = false;
    std::uint64_t start_time = 0; // UTC, 100 ns units
    logger* log;                  // holds a reference; the null logger until the log opens
    the_file_logger* file_log = nullptr;
    api_error_cb* api_errors;
    app_window* main_window = nullptr;
    api_error_logger error_log;
    app_host& host;

    // Writes the settings file; false (doing nothing) when settings_path is empty or the file
    // that stands there could not be read at start.
    bool save_settings();
    int message_box(std::u16string_view text, std::uint32_t flags);
    bool mark_log_request_shown();
    // Points `log` (and the failure reporter) at a new head, releasing the old one.
    void set_log(logger* head);
    // "%lu.%lu.%lu.%lu" of `version`.
    std::string version_text() const;
};

extern app* the_app;

// The settings registry: registers the sixteen keys bound to `config`, in file order.
void build_settings(app& a);
// The same registration for any registry and settings block (a reader of another folder's file).
void register_settings(ini_settings& s, app_config& c);
// Loads settings_path into the registry and applies the limits. Missing file: true, defaults.
// A file that exists but cannot be read: false, defaults, and settings_file_kept set.
bool load_settings(app& a);
// The limits applied after loading: a unit outside 1..8 becomes 1, a time-out above 300 is 300.
void apply_settings_limits(app_config& c);

} // namespace qv
