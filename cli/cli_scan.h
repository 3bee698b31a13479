// `quarvelle-cli scan`: one hardware scan on the command line, with the scan log on standard
// output or in a file, an optional snapshot and an optional trace of every system call; on a
// terminal it ends with the human view of what it found.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_commands.h"

namespace qv {

// `args` are the arguments after "scan" (`quarvelle-cli scan --help` lists them). Returns the
// exit status (cli/exit_status.h): what went wrong, what could not be read and what the scan
// found. While the scan runs, a progress line goes to `err` when it is a terminal; at the end,
// one line per disk that could not be read whole, and for a scan of this computer by another
// user than root, one line saying what that left unseen.
int run_scan_command(const std::vector<std::string>& args, const cli_streams& io);
// The same, telling terminals by isatty.
int run_scan_command(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace qv
