// The words for a failure in the program's code space (platform/system_error.h) that a person
// reads on standard error: the system's own message for the error ("Permission denied"), with
// the code as the scan log gives it, and what would help.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// "Permission denied (error 5)". `native` is the errno behind the code when the caller knows
// it (a live scan); otherwise the errno the code stands for is described. A code without an
// errno has words of its own ("the device does not support the request (error 1)").
std::string error_words(std::uint32_t code, int native = 0);

// What would help after a disk could not be read with `code`, or "" when nothing obvious
// would: run as root (`as_root` false) or lacking privileges although root.
std::string error_help(std::uint32_t code, bool as_root);

} // namespace qv
