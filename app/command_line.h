// The command line: "-c FOLDER", "-k", "--elevating", a trailing snapshot path, and
// "--machine=FILE" (a simulated machine to scan). Arguments compare case-sensitively, whole;
// anything else is ignored.
#pragma once

#include <string>
#include <vector>

namespace qv {

struct command_line {
    bool has_config = false;
    std::u16string config_arg;
    bool keep_log = false;
    bool elevating = false;
    std::u16string snapshot_path;
    std::u16string machine_path;
};

enum class command_line_result { ok, missing_config_argument };

// `args` are the arguments after the program name.
command_line_result parse_command_line(const std::vector<std::u16string>& args, command_line& out);

// The whole command line as one text for the log: arguments (bytes, as the process got them)
// joined by spaces, those holding a space or nothing in double quotes, and each byte that is
// not UTF-8 written "\xNN", so that the text is UTF-8 throughout.
std::string joined_command_line(const std::vector<std::string>& argv);

} // namespace qv
