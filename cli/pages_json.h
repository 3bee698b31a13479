// The panes as JSON for other tools (docs/pages-json.md): the left pane's rows, each with the
// page it shows, and the right pane's text with no selection. Keys keep the documented order.
#pragma once

#include <nlohmann/json.hpp>

#include "pages/all_pages.h"

namespace qv {

nlohmann::ordered_json page_row_json(const right_row& row);
nlohmann::ordered_json pages_to_json(const all_pages& all);

} // namespace qv
