/*
 * Builds the JSON form of the two panes from pages that are already laid out. pages_to_json walks
 * the left pane's rows and nests under each one the page with the same index, whose rows
 * page_row_json converts. Texts pass through one UTF-8 conversion, and absent pages or colours
 * become null, so the keys stay the same for each row.
 */
#include "cli/pages_json.h"

#include "pages/page_text.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

using json = nlohmann::ordered_json;

// Standard UTF-8; a text with an unpaired surrogate keeps the program's own form, which the
// dump shows with replacement characters.
std::string text(const std::u16string& s) {
    std::string out;
    return to_interchange_utf8(s, out) ? out : to_utf8(s);
}

json texts(const std::vector<std::u16string>& cells) {
    json a = json::array();
    for (const std::u16string& c : cells)
        a.push_back(text(c));
    return a;
}

// The clickable cell's texts in cycling order, starting with the one shown.
json alternatives(const right_row& row) {
    json a = json::array();
    const std::size_t n = row.alternatives.size();
    // Starts at the shown text and wraps round: with three texts and alt_shown 1 the order is 1,
    // 2, 0. An empty list never reaches the division by n.
    for (std::size_t i = 0; i < n; ++i)
        a.push_back(text(row.alternatives[(row.alt_shown + i) % n]));
    return a;
}

} // namespace

json page_row_json(const right_row& row) {
    json r = json::object();
    r["level"] = row.level;
    r["cells"] = texts(row.cells);
    // The section counts only on level 2; other rows get 0 whatever they hold.
    r["section"] = row.level == 2 ? row.section : 0;
    r["bold"] = row.bold;
    r["dim"] = row.dim;
    // A badge is drawn opaque.
    r["badge"] = row.badge ? json(colour_text(*row.badge & 0xFFFFFF)) : json(nullptr);
    r["row_colour"] = row.row_colour ? json(colour_text(*row.row_colour)) : json(nullptr);
    r["clickable"] = row.clickable;
    r["alt_cell"] = row.alt_cell;
    r["alternatives"] = alternatives(row);
    return r;
}

json pages_to_json(const all_pages& all) {
    json rows = json::array();
    for (std::size_t i = 0; i < all.pane.rows.size(); ++i) {
        const left_row& row = all.pane.rows[i];
        json r = json::object();
        r["level"] = row.level;
        r["cells"] = texts(row.cells);
        r["dim"] = row.dim;
        // Pages match rows by index alone. A list shorter than the pane, or an empty entry in it,
        // gives null.
        if (i < all.pages.size() && all.pages[i]) {
            json page = json::array();
            for (const right_row& p : all.pages[i]->rows)
                page.push_back(page_row_json(p));
            r["page"] = std::move(page);
        } else {
            r["page"] = nullptr;
        }
        rows.push_back(std::move(r));
    }
    json out = json::object();
    out["left_pane"] = std::move(rows);
    out["empty_page"] = text(empty_page_text);
    return out;
}

} // namespace qv
