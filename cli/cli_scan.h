// `quarvelle-cli scan`: one hardware scan on the command line, with the scan log on standard
// output or in a file, an optional snapshot and an optional trace of every system call.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qv {

// `args` are the arguments after "scan":
//   [--machine=FILE] [--log FILE] [--snapshot FILE] [--record TRACE] [--timeout SECONDS]
// (each option also as --name=VALUE or --name VALUE). Returns 0 when the scan ran, 1 when it
// could not or did not end within its wait limit (cli/scan_wait.h; the reason on `err`), 2
// when the command line is wrong (usage on `err`). A progress line per object goes to `err`
// when it is a terminal.
int run_scan_command(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace qv
