#include "app/startup.h"

#include "app/command_line.h"
#include "app/elevation.h"
#include "app/shell_integration.h"
#include "ini/ini_file.h"
#include "logging/file_logger.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/os_text.h"

namespace qv {

const char* elevation_name(std::uint32_t elevation) {
    switch (elevation) {
    case elevation_default: return "default";
    case elevation_limited: return "limited";
    case elevation_full: return "full";
    default: return "?!";
    }
}

bool locate_config_folder(app& a) {
    std::u16string folder;
    if (!a.config_dir.empty()) {
        folder = a.config_dir; // given with -c: no redirects, need not be fully qualified
    } else {
        std::u16string root;
        if (!a.host.user_config_root(root, a.api_errors))
            return false;
        folder = with_backslash(root) + u"quarvelle";
        // Redirect problems go to the log, which is still the null logger here.
        if (!follow_redirects(folder, a.log))
            return false;
    }
    if (!folder_exists(folder) && !create_folder_tree(folder, a.api_errors))
        return false;
    a.config_dir = folder;
    a.settings_path = folder + u"settings.ini";
    a.log_path = folder + u"quarvelle.log";
    a.last_scan_path = folder + u"last-scan.quarvelle";
    return true;
}

void open_log(app& a) {
    // A link planted under the log's name goes too (the link, never its target): the new log
    // is then a file of its own.
    if (!a.keep_log && (file_exists(a.log_path) || is_symbolic_link(a.log_path)))
        delete_file(a.log_path, a.api_errors); // failures are reported; start-up goes on

    auto* file = new the_file_logger(a.log_path);
    a.set_log(file);
    file->decref(); // the chain holds it now
    a.file_log = file;

    file->log(4, "\nQuarvelle, version %s\n\n", a.version_text().c_str());

    logger* stamped = new_time_logger(file);
    a.set_log(stamped);
    stamped->decref();
}

void write_startup_header(app& a, const std::string& command_line_text) {
    os_description os = a.host.describe_os();
    a.log->log(3, "%s / %s / %s\n", os.name.c_str(), os.bits.c_str(), os.details.c_str());
    a.log->log(3, "Administrator: %s\n", a.is_admin ? "yes" : "NO");
    a.log->log(3, "Elevation:     %s %s\n", elevation_name(a.elevation),
               a.elevating ? "/ elevating" : "");
    a.log->log(3, "Command line:  %s\n", command_line_text.c_str());
    a.log->log(3, "Config folder: %s\n", to_display_utf8(a.config_dir).c_str());
    a.log->log(3, "Snapshot:      %s\n", to_display_utf8(a.snapshot_path).c_str());
}

int run_main(const std::vector<std::string>& argv, app_window& window, app_host& host) {
    // The application object lives as long as the process. A previous one exists only when
    // start-up runs more than once in one process (tests); it is finished with by then.
    delete the_app;
    the_app = new app(host);
    app& a = *the_app;
    a.version = {QV_VERSION_MAJOR, QV_VERSION_MINOR, QV_VERSION_BUILD, QV_VERSION_REVISION};

    // Arguments are bytes; any of them, UTF-8 or not, may name a file.
    std::vector<std::u16string> args;
    for (std::size_t i = 1; i < argv.size(); ++i)
        args.push_back(from_os_bytes(argv[i]));
    command_line cl;
    if (parse_command_line(args, cl) != command_line_result::ok) {
        a.message_box(u"Error: an argument for the -c parameter is missing\n", mb_ok_error);
        return exit_bad_command_line;
    }
    a.keep_log = cl.keep_log;
    a.elevating = cl.elevating;
    a.snapshot_path = cl.snapshot_path;
    a.machine_path = cl.machine_path;
    if (cl.has_config) {
        a.config_arg = cl.config_arg;
        a.config_dir = with_backslash(cl.config_arg);
        if (a.config_dir.empty()) {
            a.message_box(u"Error locating configuration folder", mb_ok_error);
            return exit_no_config_or_admin;
        }
    }

    privileges p = host.determine_privileges();
    a.is_admin = p.is_admin;
    a.elevation = p.elevation;

    if (!locate_config_folder(a)) {
        a.message_box(u"Error locating configuration folder", mb_ok_error);
        return exit_no_config_or_admin;
    }

    open_log(a);
    write_startup_header(a, joined_command_line(argv));

    if (a.snapshot_path.empty() && !check_admin(a)) {
        if (!a.settings_path.empty()) // refused, or the elevated start failed
            return exit_no_config_or_admin;
        // Handed over. The elevated copy runs as root, whose desktop folders are not this
        // user's, so the user's file association is refreshed here, by the user, as the
        // setting in the user's file says; this instance still logs nothing and saves nothing.
        app_config stored;
        ini_settings registry;
        register_settings(registry, stored);
        std::string text;
        if (read_entire_file(a.config_dir + u"settings.ini", text, settings_size_limit,
                             null_logger()))
            registry.parse(text);
        if (stored.add_file_association)
            register_file_association(a);
        return exit_no_config_or_admin;
    }

    build_settings(a);
    load_settings(a);

    if (a.config.add_file_association)
        register_file_association(a);

    a.config.launches++;
    a.config.changes++;

    a.start_time = host.utc_now();
    // The run is timed on the steady clock: the wall clock may be set back while the window is
    // open, and an unsigned difference of its readings would then wrap round to some 58,000
    // years.
    const std::uint64_t opened = host.steady_now();
    a.main_window = &window;
    window.run();

    const std::uint64_t elapsed = host.steady_now() - opened;
    a.config.uptime += elapsed / 10 / 1000 / 1000;
    a.save_settings();
    a.main_window = nullptr;
    return exit_ok;
}

} // namespace qv
