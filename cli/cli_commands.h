// The commands of quarvelle-cli, callable from tests with their own output streams.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qv {

// `args` are the arguments after the program name. Returns the process exit code: 0 done,
// 1 the command failed (the reason on `err`), 2 the command line was wrong.
int run_cli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace qv
