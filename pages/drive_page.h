// The detail pages of a device entry (a drive the system exposes, or a hardware array) and of a
// member drive behind a controller.
#pragma once

#include <optional>

#include "pages/page_model.h"

namespace qv {

class storage_stack;

// Fills `out` (cleared first) with the page of `entry`, which has a drive of its own.
void build_device_entry_page(const storage_stack& stack, const device_entry& entry,
                             const page_settings& settings, detail_page& out);

// Fills `out` (cleared first) with the page of `member`, a drive behind `entry`'s controller.
void build_member_drive_page(const storage_stack& stack, const device_entry& entry,
                             const raid_drive_record& member, const page_settings& settings,
                             detail_page& out);

// A member drive's temperature as its page shows it: from its SMART attributes, else the
// controller's temperature attribute, where 0 is none.
std::optional<int> member_temperature(const raid_drive_record& m);

} // namespace qv
