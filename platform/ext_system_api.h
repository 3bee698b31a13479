// Entry points that only some systems have, looked up once at run time, and three small system
// services several parts share.
#pragma once

#include <string>

#include "platform/api_error_cb.h"

namespace qv {

// Function pointers found by resolve_system_api; null while absent. Linux has neither of the
// Windows entry points, so both stay absent there.
struct system_api {
    // IsWow64Process: true when a 32-bit program runs on a 64-bit system.
    bool (*is_wow64_process)(bool& wow64) = nullptr;
    // The parent-device property query of device enumeration.
    void* get_devnode_property = nullptr;
};

// Runs the look-up once; later calls return at once. Not thread-safe: the first call comes
// from the start-up thread before any worker exists.
void resolve_system_api();
const system_api& the_system_api();

bool is_wow64();

// Replaces every %NAME% reference in `text` by the value of the environment variable NAME;
// references to unknown variables, and a lone "%", stay as written. Never fails on Linux; the
// errors argument is kept for the reports of a platform whose expansion can fail.
bool expand_environment(std::u16string& text, api_error_cb* errors);

// Prepares the calling thread for the platform's component model. Nothing to do on Linux:
// returns false, as the callers expect when nothing was initialised.
bool init_com_thread();

} // namespace qv
