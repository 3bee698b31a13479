// Builds every page of whatever parses as a snapshot: the left pane, the page of each of its
// rows in a temperature unit the input picks, the page of every member drive of every entry, and
// both printed forms. Odd values must give texts, never a crash or a sanitizer report, and:
// - a row's page exists exactly when the row shows one;
// - every left pane row but a header has no empty cell and is found again from its own
//   selection memory;
// - a volume's page has its four sections;
// - the text holds one line per row whatever the cells hold, and the JSON is valid.
//
// The seeds (fuzz/seeds/pages_fuzz/) are the snapshot target's plus scans of the example
// machines but the largest (the RAID server: its 70 KB inputs make each run ten times slower);
// pages_fuzz.options gives the -max_len that keeps the others whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/pages_json.h"
#include "pages/all_pages.h"
#include "pages/drive_page.h"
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

void check_left_pane(const qv::storage_stack& stack, const qv::left_pane& pane) {
    for (const qv::left_row& row : pane.rows) {
        if (row.level == 1)
            continue;
        for (const std::u16string& cell : row.cells)
            if (cell.empty())
                std::abort();
        if (row.placeholder)
            continue;
        if (!qv::fill_left_pane(stack, qv::remember_selection(&row), false).match)
            std::abort();
    }
}

std::size_t sections_in(const qv::detail_page& page) {
    std::size_t n = 0;
    for (const qv::right_row& row : page.rows)
        n += row.level == 1;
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
    settings.message_font_is_segoe = (size & 2) != 0;
    // One temperature unit a run, picked by the input, so that all eight are reached.
    settings.temperature_unit = 1 + static_cast<std::uint32_t>(size % 8);
    const qv::all_pages all = qv::build_all_pages(stack, settings);
    if (all.pages.size() != all.pane.rows.size())
        std::abort();
    for (std::size_t i = 0; i < all.pages.size(); ++i) {
        const qv::page_kind kind = qv::page_for(&all.pane.rows[i]);
        if (all.pages[i].has_value() != (kind != qv::page_kind::none))
            std::abort();
        if (kind == qv::page_kind::volume && sections_in(*all.pages[i]) != 4)
            std::abort();
    }
    // Member drives the left pane does not list (the one drive a disk was matched to).
    qv::detail_page member_page;
    for (const qv::device_entry& entry : stack.items)
        for (const qv::raid_drive_record* member : entry.raid_phy)
            if (member)
                qv::build_member_drive_page(stack, entry, *member, settings, member_page);
    check_left_pane(stack, all.pane);

    qv::text_options options;
    options.ansi = size & 1;
    if (lines_in(qv::all_pages_text(all, options)) != rows_in(all))
        std::abort();
    const std::string json = qv::pages_to_json(all).dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (!nlohmann::json::accept(json))
        std::abort();
    return 0;
}
