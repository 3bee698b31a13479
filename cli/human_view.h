// What `quarvelle-cli show FILE` and the end of a scan on a terminal print for people: one
// block per drive (its name on this system and its device path, vendor and model, serial, kind,
// capacity, health in words with the reasons, temperature, power-on hours) with its partitions
// and their file systems, labels, sizes, free space and mount points; the arrays with their
// members; then the volumes that span drives or lie on none of them. Every value and highlight
// is taken from the pages the window shows (pages/), so the terminal and the window agree; the
// exit bits of what was found come from the same rows.
#pragma once

#include <string>
#include <vector>

#include "cli/disk_access.h"
#include "pages/page_model.h"
#include "pages/page_text.h"

namespace qv {

class storage_stack;

struct human_view {
    std::string text;
    // exit_bit::disk_not_opened, failing_health, array_degraded, past_warning.
    int exit_bits = 0;
};

// `stack` must be assembled. `access`: what a live scan could not read of each disk (may be
// empty); a disk the stack records as not opened is shown so without it. `options`: colours
// and the highlight colours' names (take them from `settings`).
human_view build_human_view(const storage_stack& stack, const page_settings& settings,
                            const std::vector<disk_access>& access, const text_options& options);

} // namespace qv
