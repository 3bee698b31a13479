// Fills the left pane from whatever parses as a snapshot (after the build step a loaded
// snapshot gets). Every row that is not a header must be found again from its own selection
// memory, and every row's texts are whole (no cell left empty where a value belongs).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pages/left_pane.h"
#include "storage/storage_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::storage_stack stack;
    if (!stack.parse(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    stack.assemble(nullptr);
    const qv::left_pane pane = qv::fill_left_pane(stack, {}, false);
    for (const qv::left_row& row : pane.rows) {
        for (const std::u16string& cell : row.cells)
            if (cell.empty() && row.level != 1)
                std::abort();
        if (row.level == 1 || row.placeholder)
            continue;
        if (qv::page_for(&row) == qv::page_kind::none)
            std::abort();
        if (!qv::fill_left_pane(stack, qv::remember_selection(&row), false).match)
            std::abort();
    }
    return 0;
}
