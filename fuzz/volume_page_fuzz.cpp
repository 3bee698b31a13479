// Builds the page of every volume of a snapshot made of arbitrary bytes: whatever parses and
// assembles must give each volume a page of its four sections without stopping the program.
// The seed is a scanned machine with software-array volumes, mount points and extents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pages/volume_page.h"
#include "storage/storage_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the settings, so that both markers and any expansion are reached.
    qv::page_settings settings;
    settings.message_font_is_segoe = (data[0] & 1) != 0;
    settings.details_exp_mask = (data[0] & 2) ? ~std::uint64_t{0} : 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    qv::storage_stack stack;
    if (!stack.parse(input))
        return 0;
    stack.assemble(nullptr);
    qv::detail_page page;
    for (const qv::volume_record& volume : stack.vols) {
        qv::build_volume_page(stack, volume, settings, page);
        std::size_t sections = 0;
        for (const qv::right_row& row : page.rows)
            sections += row.level == 1;
        if (sections != 4)
            std::abort();
    }
    return 0;
}
