// Every page a stack offers at once: the left pane and, for each of its rows, the page that
// selecting the row would show. The command line prints this; the fuzz target and the
// benchmarks build it.
#pragma once

#include <optional>
#include <vector>

#include "pages/left_pane.h"
#include "pages/page_model.h"

namespace qv {

class storage_stack;

struct all_pages {
    left_pane pane; // built with no selection memory, after the scan
    // One per row of `pane`, in the same order: null for a header or a placeholder.
    std::vector<std::optional<detail_page>> pages;
};

// The page `row` shows (page_for decides which builder), or null when it shows none.
std::optional<detail_page> build_page_of(const storage_stack& stack, const left_row& row,
                                         const page_settings& settings);

// `stack` must be assembled; the result points into it.
all_pages build_all_pages(const storage_stack& stack, const page_settings& settings);

} // namespace qv
