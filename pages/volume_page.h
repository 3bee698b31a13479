// The detail page of a logical volume.
#pragma once

#include "pages/page_model.h"

namespace qv {

class storage_stack;

// Fills `out` (cleared first) with the page of `volume`, one of `stack`'s volumes.
void build_volume_page(const storage_stack& stack, const volume_record& volume,
                       const page_settings& settings, detail_page& out);

} // namespace qv
