// The whole storage stack as JSON: the raw lists as the scan recorded them, the derived device
// entries and cross-references, and the values the program concludes from the raw data.
#pragma once

#include <nlohmann/json.hpp>

#include "storage/storage_stack.h"

namespace qv {

// The stack must be assembled. Narrow texts that are not UTF-8 come out with replacement
// characters when dumped (use json::error_handler_t::replace); data blocks are hex strings.
nlohmann::json stack_to_json(const storage_stack& stack);

} // namespace qv
