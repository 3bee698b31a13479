/*
 * Fills the left pane once, then turns each of its rows into the page that row leads to, so
 * pages[i] belongs to pane.rows[i]. Headers and placeholders keep their slot as an empty optional.
 * The pane's rows point into the stack, which must therefore outlive the result and stay
 * unchanged.
 */
#include "pages/all_pages.h"

#include "pages/drive_page.h"
#include "pages/volume_page.h"

namespace qv {

std::optional<detail_page> build_page_of(const storage_stack& stack, const left_row& row,
                                         const page_settings& settings) {
    detail_page page;
    switch (page_for(&row)) {
    case page_kind::device_entry:
        if (!row.entry)
            return std::nullopt;
        build_device_entry_page(stack, *row.entry, settings, page);
        return page;
    case page_kind::member_drive:
        if (!row.entry || !row.member)
            return std::nullopt;
        build_member_drive_page(stack, *row.entry, *row.member, settings, page);
        return page;
    case page_kind::volume:
        if (!row.volume)
            return std::nullopt;
        build_volume_page(stack, *row.volume, settings, page);
        return page;
    case page_kind::none:
        break;
    }
    return std::nullopt;
}

all_pages build_all_pages(const storage_stack& stack, const page_settings& settings) {
    all_pages all;
    // Passing false for scanning makes an empty group read "<None found>" instead of
    // "Scanning...".
    all.pane = fill_left_pane(stack, selection_memory{}, false);
    all.pages.reserve(all.pane.rows.size());
    for (const left_row& row : all.pane.rows)
        all.pages.push_back(build_page_of(stack, row, settings));
    return all;
}

} // namespace qv
