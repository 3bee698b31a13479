// The panes as text a person reads in a terminal: one line per row, indented by level, cells
// in columns, highlights named after the value ("[critical]", "[warning]", or the colour),
// and, when asked, ANSI colours and fonts (bold, dim, links underlined, badges and row colours
// as backgrounds). With colours the text is the same but for the escape sequences.
#pragma once

#include <string>
#include <string_view>

#include "pages/all_pages.h"
#include "pages/page_model.h"

namespace qv {

struct text_options {
    bool ansi = false; // escape sequences for colours and fonts
    // Highlights with these colours are named "[warning]" and "[critical]".
    page_colour warn_colour = page_settings{}.warn_colour;
    page_colour crit_colour = page_settings{}.crit_colour;
};

// "#rrggbb" for an opaque colour (alpha 0), else "#aarrggbb".
std::string colour_text(page_colour c);

// `utf8` as one line a terminal shows as it is: control characters (C0, DEL, C1; a line feed in
// a cell, an escape sequence from a snapshot) come out as "\xNN" or "\u00NN".
std::string terminal_safe(std::string_view utf8);

// The rows of `page`, each line starting with `indent` spaces more than its level gives; a
// page without rows gives the right pane's empty text.
std::string page_text(const detail_page& page, int indent, const text_options& options);

// The rows of `pane` alone.
std::string left_pane_text(const left_pane& pane, const text_options& options);

// The left pane with, under each row, the page it shows.
std::string all_pages_text(const all_pages& all, const text_options& options);

} // namespace qv
