// The storage stack as documented, versioned JSON for scripts and monitoring (docs/json.md):
// the drives, hardware arrays and volumes as a person reads them on the pages (names beside
// codes, sizes in bytes, temperatures in degrees Celsius, health with its reasons, null for
// what the scan does not know), then the raw lists under "raw". Keys keep the documented order.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "pages/page_model.h"
#include "storage/storage_stack.h"

namespace qv {

// Major and minor version of the format. The minor number grows when keys are added; the major
// number grows when a key is removed, renamed or changes its meaning or type.
inline constexpr int json_format_major = 1;
inline constexpr int json_format_minor = 0;

// The stack must be assembled. `settings` give the temperature thresholds the levels are rated
// against; `source` names what was shown (the snapshot file, or what a scan scanned). Narrow
// texts that are not UTF-8 come out with replacement characters when dumped (use
// ordered_json::error_handler_t::replace).
nlohmann::ordered_json interpreted_json(const storage_stack& stack, const page_settings& settings,
                                        const std::string& source);

} // namespace qv
