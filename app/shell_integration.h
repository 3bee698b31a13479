// The program in the user's desktop: the snapshot file type registered the XDG way (a desktop
// entry, a shared-mime-info package and the default in mimeapps.list, all in the user's own
// folders) and the scan log opened in the desktop's viewer. What they need from the system,
// the user's folders, the program search path and whether a desktop or a terminal is there,
// comes in a desktop_session, so that tests run them on temporary folders with recording
// stand-ins for the helper programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

class app;

// The user's desktop as the environment describes it. Paths are native bytes.
struct desktop_session {
    std::string data_home;   // $XDG_DATA_HOME when absolute, else ~/.local/share; "" unknown
    std::string config_home; // $XDG_CONFIG_HOME when absolute, else ~/.config; "" unknown
    std::string search_path; // $PATH: where xdg-open and the database updates are looked for
    bool has_display = false; // DISPLAY or WAYLAND_DISPLAY is set: a desktop is there
    bool on_terminal = false; // standard input and output are terminals
    std::string editor;       // $VISUAL, else $EDITOR: a shell command, may hold arguments

    static desktop_session from_environment();
};

// The MIME type of snapshot files and the names of the files that describe it.
inline constexpr const char* snapshot_mime_type = "application/x-quarvelle-snapshot";
inline constexpr const char* desktop_entry_name = "quarvelle.desktop";
inline constexpr const char* mime_package_name = "quarvelle.xml";

// The desktop entry whose Exec key is `exec` (already in the entry's quoting).
std::string desktop_entry_text(std::string_view exec);
// The shared-mime-info package: the glob *.quarvelle and the snapshot header's magic.
std::string mime_package_text();
// The Exec value that starts the program at `program` (native bytes) with the file opened:
// the path in double quotes, escaped for the entry, then %f.
std::string exec_value(std::string_view program);

// `mimeapps` (the text of a mimeapps.list, possibly empty) with `mime_type`'s default in
// [Default Applications] set to `desktop_id`. Every other line stays byte for byte: only the
// key's own line changes, or one line (and the group's header when missing) is added.
std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id);
// The first desktop ID of `mime_type`'s default in [Default Applications]; "" when none.
std::string default_application(std::string_view mimeapps, std::string_view mime_type);
// The value of `key` in the [Desktop Entry] group of a desktop entry's text; "" when absent.
std::string desktop_entry_value(std::string_view entry, std::string_view key);

// Refreshes the user's registration of snapshot files (at every start while
// "conf.misc.add_file_association" is on). When the user's entry already starts this program
// and mimeapps.list makes it the default, nothing is written or logged. Otherwise the mime
// package, the entry and the default are written, update-mime-database and
// update-desktop-database run when they are on the search path, and the outcome is logged.
void register_file_association(app& a, const desktop_session& session);
void register_file_association(app& a); // the host's session

// The "View scan log..." command. `ctrl`: the Control key was held down. Without Ctrl the log
// opens in the desktop's viewer (xdg-open); with no desktop but a terminal, in $VISUAL or
// $EDITOR there. With Ctrl it is handed to the desktop's default action for its type
// (xdg-open). Failures are not reported.
void view_log(app& a, bool ctrl, const desktop_session& session);
void view_log(app& a, bool ctrl); // the host's session
void view_log(bool ctrl);         // the_app's log, the host's session; the menu command

// Helper programs. The first executable regular file called `name` in the colon-separated
// `search_path` ("" when none; empty entries are skipped, never the working folder); a name
// with a slash is taken as it is when executable.
std::string find_program(std::string_view name, std::string_view search_path);
// Runs `argv` (argv[0] found through find_program) and waits at most `timeout_ms` (negative:
// without end); one that runs longer is killed. Its exit status, or -1 when it could not be
// started, was killed or ended by a signal.
int run_program(const std::vector<std::string>& argv, std::string_view search_path,
                int timeout_ms);
// Starts `argv` without waiting for it; it is not left behind as a zombie. False when it could
// not be found or started.
bool start_program(const std::vector<std::string>& argv, std::string_view search_path);

} // namespace qv
