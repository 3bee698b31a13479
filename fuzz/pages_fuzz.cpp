// Builds every page of whatever parses as a snapshot: the left pane, the page of each of its
// rows in every temperature unit, and both printed forms. A row's page must exist exactly when
// the row shows one, and the text must hold one line per row whatever the cells hold.
//
// The seeds (fuzz/seeds/pages_fuzz/) are the snapshot target's plus a scan of the odd example
// machine; pages_fuzz.options gives the -max_len that keeps that one whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/pages_json.h"
#include "pages/all_pages.h"
#include "pages/page_text.h"
#include "storage/storage_stack.h"

namespace {

std::size_t lines_in(const std::string& text) {
    std::size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// The lines the text of `all` must have: each left pane row, and each row of its page (a page
// without rows prints the empty text).
std::size_t rows_in(const qv::all_pages& all) {
    std::size_t n = all.pane.rows.size();
    for (const auto& page : all.pages)
        if (page)
            n += page->rows.empty() ? 1 : page->rows.size();
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::storage_stack stack;
    if (!stack.parse(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    stack.assemble(nullptr);

    qv::page_settings settings;
    settings.details_exp_mask = size * 0x9E3779B97F4A7C15ull;
    for (std::uint32_t unit = 1; unit <= 8; ++unit) {
        settings.temperature_unit = unit;
        const qv::all_pages all = qv::build_all_pages(stack, settings);
        if (all.pages.size() != all.pane.rows.size())
            std::abort();
        for (std::size_t i = 0; i < all.pages.size(); ++i)
            if (all.pages[i].has_value() != (qv::page_for(&all.pane.rows[i]) != qv::page_kind::none))
                std::abort();
        if (unit > 1)
            continue; // the printed forms do not depend on the unit
        qv::text_options options;
        options.ansi = size & 1;
        if (lines_in(qv::all_pages_text(all, options)) != rows_in(all))
            std::abort();
        const std::string json = qv::pages_to_json(all).dump(
            -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        if (!nlohmann::json::accept(json))
            std::abort();
    }
    return 0;
}
