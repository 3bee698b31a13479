// The commands of quarvelle-cli, callable from tests with their own output streams.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qv {

// Where a command writes, and whether a person watches: on a terminal the views have colours
// (unless NO_COLOR is set), a scan ends with the human view and shows its progress.
struct cli_streams {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool out_is_terminal = false;
    bool err_is_terminal = false;
};

// `args` are the arguments after the program name. Returns the exit status, a sum of the bits
// of cli/exit_status.h (0: done, nothing wrong found); what went wrong is on `err`.
int run_cli(const std::vector<std::string>& args, const cli_streams& io);
// The same, telling terminals by isatty.
int run_cli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// Colours on a terminal, unless NO_COLOR is set to anything but an empty text.
bool wants_colour(bool is_terminal);

} // namespace qv
