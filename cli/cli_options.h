// The command line of quarvelle-cli: its options read with getopt_long, so that they behave as
// in the GNU tools people know (`--name VALUE`, `--name=VALUE`, a unique prefix of a long name,
// `-c VALUE`, `-cVALUE`, options before and after the operands, `--` ending the options), and
// the usage errors named the way those tools name them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv {

struct cli_option {
    const char* name;    // the long name without "--"
    char short_name = 0; // 0: none
    bool takes_value = false;
};

struct parsed_options {
    // Each option given, by long name, with its value ("" for a flag), in the order given.
    std::vector<std::pair<std::string, std::string>> given;
    std::vector<std::string> operands;

    bool has(const std::string& name) const;
    // The value given last for `name`.
    std::optional<std::string> value(const std::string& name) const;
};

// Reads `args` against `options`. `stop_at_operand`: the first operand ends the options (the
// tool's own options before the command's name). False with `error` naming the option:
// "unknown option --x", "unknown option -x", "option --log needs a value", "option --dump takes
// no value", "option --ma is ambiguous (--machine, --max)".
bool parse_cli_options(const std::vector<std::string>& args, const std::vector<cli_option>& options,
                       bool stop_at_operand, parsed_options& out, std::string& error);

} // namespace qv
