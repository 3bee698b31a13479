// The left pane's rows: the storage devices with the members of their arrays, the drives behind
// a controller that the system does not expose, and the logical volumes; the selection memory
// and which page a row shows.
#pragma once

#include "pages/page_model.h"

namespace qv {

class storage_stack;

// Rebuilds the rows from `stack` and finds the row `memory` names. `scanning`: a scan job
// exists or the busy indicator has not faded out (the placeholder reads "Scanning...", else
// "<None found>"). A value the stack does not hold (a size of all ones, an empty serial or
// device path) reads "–"; an extent on a drive missing from the system counts as drive "?".
left_pane fill_left_pane(const storage_stack& stack, const selection_memory& memory,
                         bool scanning);

// The selection memory of `row` (null: nothing selected).
selection_memory remember_selection(const left_row* row);

// Which page a row shows.
enum class page_kind : std::uint8_t { none, device_entry, member_drive, volume };
page_kind page_for(const left_row* row);

} // namespace qv
