/*
 * Turns the argument list into start-up options, and the raw process arguments into one line for
 * the log. The two functions are independent: the parser takes converted text without the program
 * name, the joiner takes the original bytes.
 */
#include "app/command_line.h"

#include "platform/os_text.h"

namespace qv {

command_line_result parse_command_line(const std::vector<std::u16string>& args,
                                       command_line& out) {
    out = command_line{};
    const std::u16string machine_option = u"--machine=";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::u16string& arg = args[i];
        const bool last = i + 1 == args.size();
        if (arg == u"-c") {
            if (last)
                return command_line_result::missing_config_argument;
            out.has_config = true;
            // The next argument is consumed whatever it looks like, so "-c -k" names a folder "-k"
            // and does not set keep_log.
            out.config_arg = args[++i];
        } else if (arg == u"-k") {
            out.keep_log = true;
        } else if (arg == u"--elevating") {
            out.elevating = true;
        } else if (arg.compare(0, machine_option.size(), machine_option) == 0) {
            out.machine_path = arg.substr(machine_option.size());
        } else if (last && !arg.empty() && arg[0] != u'-') {
            out.snapshot_path = arg;
        }
    }
    return command_line_result::ok;
}

std::string joined_command_line(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& bytes : argv) {
        const std::string arg = to_display_utf8(from_os_bytes(bytes));
        if (!text.empty())
            text += ' ';
        // An empty argument still leaves a visible pair of quotes: the arguments q, "a b" and an
        // empty one become q "a b" "".
        if (arg.empty() || arg.find(' ') != std::string::npos)
            text += '"' + arg + '"';
        else
            text += arg;
    }
    return text;
}

} // namespace qv
