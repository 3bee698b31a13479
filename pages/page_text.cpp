/*
 * Turns the page models into aligned text for a terminal in two passes. Each model row first
 * becomes a text_line, whose cells hold their text, highlight names and escape sequences apart.
 * All lines of a pane or page are then measured together, and only after that is each one written
 * out with padding, because a column's width depends on its longest cell in any row. Control
 * characters are made visible while the cells are converted, before anything is measured. Listing
 * all pages writes the left pane with its own widths and puts each separately measured page below
 * its row.
 */
#include "pages/page_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/wstring_wtf.h"

namespace qv {
namespace {

// Columns wider than this do not widen their column further: one long path or description
// should not push every other row of the pane off a terminal.
constexpr std::size_t widest_column = 40;
constexpr const char* gap = "  ";

enum class align : std::uint8_t { left, right };

// Only text and mark count towards a column's width. The escape sequences take no room on screen,
// so they are kept apart; merged into text they would shift every later column when colours are
// on.
struct text_cell {
    std::string text; // UTF-8
    std::string mark; // a highlight's name after the text, such as " [critical]"
    std::string on, off; // escape sequences around text and mark
};

struct text_line {
    int indent = 0;
    std::vector<text_cell> cells;
    // Which column widths the cells are padded to; -1: none (a single cell).
    int group = -1;
    // Cell 0 ends at the label column shared by every table of the page but the SMART table,
    // so that second cells line up.
    bool shares_label = false;
    std::string on, off; // escape sequences around the whole line (a header, a row colour)
    std::string mark;    // after the last cell
};

// Column widths: for each group, the end column of cell 0 (indent included) and the width of
// every later cell position.
struct column_widths {
    // Lines with shares_label set record cell 0 here and leave slot 0 of their group at zero. The
    // other groups use their own slot 0.
    std::size_t label_end = 0;
    std::vector<std::vector<std::size_t>> groups;
};

// The width a terminal gives a UTF-8 text: one column per code point.
std::size_t display_width(const std::string& s) {
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so "é", two bytes
    // long, counts as 1. Wide and combining characters count as 1 as well.
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string utf8(const std::u16string& s) {
    std::string out;
    // When the first conversion reports failure, to_utf8 supplies the text instead. Either result
    // passes through terminal_safe here, so the widths measured later include the escapes it
    // writes out.
    return terminal_safe(to_interchange_utf8(s, out) ? out : to_utf8(s));
}

// Group numbers: left pane sets first, then the right pane's.
int group_of(left_columns c) { return static_cast<int>(c); }
// The two enums both start at 0, so the right pane's sets are moved up by 8 to keep their widths
// apart: label_value, 1 in its enum, becomes group 9.
int group_of(right_columns c) { return 8 + static_cast<int>(c); }
constexpr std::size_t group_count = 8 + 16;
// Checks the last enumerator of each enum. One appended after it must be named here instead, or
// the check no longer covers the whole range.
static_assert(static_cast<std::size_t>(left_columns::volumes) < 8 &&
              8 + static_cast<std::size_t>(right_columns::extent_table) < group_count);

// Which cell positions of a group are right-aligned (the sizes and raw values).
align alignment(int group, std::size_t position) {
    // Built once, on the first call. A list may be shorter than its rows, and groups not named
    // here have an empty one; positions beyond the list are left-aligned.
    static const std::array<std::vector<align>, group_count> table = [] {
        std::array<std::vector<align>, group_count> t;
        const align L = align::left, R = align::right;
        t[group_of(left_columns::drives)] = {L, L, R};
        t[group_of(left_columns::member_drives)] = {L, R};
        t[group_of(left_columns::volumes)] = {L, L, L, R};
        t[group_of(right_columns::smart_table)] = {R, L, L, L, R, L, L, L, L};
        t[group_of(right_columns::mbr_partition_table)] = {L, L, R, L, L};
        t[group_of(right_columns::partition_table_copy)] = {L, L, R, L, L};
        t[group_of(right_columns::gpt_partition_table)] = {L, L, R, L, L, L};
        return t;
    }();
    // Single-cell lines arrive here with group -1, which must not reach the array index.
    if (group < 0 || static_cast<std::size_t>(group) >= table.size())
        return align::left;
    const auto& g = table[static_cast<std::size_t>(group)];
    return position < g.size() ? g[position] : align::left;
}

std::string highlight_mark(page_colour c, const text_options& o) {
    // The whole value is compared, alpha included. Critical is tested first, so it wins if both
    // settings hold the same colour.
    if (c == o.crit_colour)
        return " [critical]";
    if (c == o.warn_colour)
        return " [warning]";
    return " [" + colour_text(c) + "]";
}

// Black text on the colour; an alpha from 1 to 254 blends the colour over the white page.
std::string background(page_colour c) {
    unsigned alpha = c >> 24;
    unsigned rgb[3] = {(c >> 16) & 255, (c >> 8) & 255, c & 255};
    // Adding 127 before the division rounds to the nearest value: a channel of 0 at alpha 128
    // gives (0 + 255 * 127 + 127) / 255 = 127. Alpha 0 means opaque in this model, so it keeps the
    // channels as they are, just like 255.
    if (alpha != 0 && alpha != 255)
        for (unsigned& v : rgb)
            v = (v * alpha + 255 * (255 - alpha) + 127) / 255;
    char buf[40];
    std::snprintf(buf, sizeof buf, "\x1b[30;48;2;%u;%u;%um", rgb[0], rgb[1], rgb[2]);
    return buf;
}
const char* const header_on = "\x1b[1;97;48;2;54;71;90m";
const char* const header_off = "\x1b[0m";
// Resets only the foreground and background, so bold, dim and underline set around it stay in
// force, unlike header_off, which resets everything.
const char* const colour_off = "\x1b[39;49m";

// Opening sequences are appended and closing ones put in front, so they nest. Code 22 ends both
// bold and dim; a cell with both merely sends it twice.
void style_cell(text_cell& cell, bool bold, bool dim, bool link) {
    if (bold) {
        cell.on += "\x1b[1m";
        cell.off = "\x1b[22m" + cell.off;
    }
    if (dim) {
        cell.on += "\x1b[2m";
        cell.off = "\x1b[22m" + cell.off;
    }
    if (link) {
        cell.on += "\x1b[4m";
        cell.off = "\x1b[24m" + cell.off;
    }
}

std::vector<text_cell> plain_cells(const std::vector<std::u16string>& cells) {
    std::vector<text_cell> out(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        out[i].text = utf8(cells[i]);
    return out;
}

text_line left_line(const left_row& row, const text_options& o) {
    text_line line;
    line.indent = 2 * std::max(0, row.level - 1);
    line.cells = plain_cells(row.cells);
    if (row.level <= 1 && o.ansi) {
        line.on = header_on;
        line.off = header_off;
    }
    // A line with one cell stays in group -1, so a long title or placeholder does not widen the
    // columns of a table.
    if (line.cells.size() > 1)
        line.group = group_of(row.columns);
    // The mask has 32 bits, and shifting it by 32 or more would be undefined, so cells from index
    // 32 on get no style.
    if (o.ansi)
        for (std::size_t i = 0; i < line.cells.size() && i < 32; ++i)
            style_cell(line.cells[i], false, (row.dim >> i) & 1, false);
    return line;
}

text_line right_line(const right_row& row, int indent, const text_options& o) {
    text_line line;
    // The level adds 0, 2 or 4 spaces to the caller's indent; levels outside 1 to 3 are clamped to
    // that range.
    line.indent = indent + 2 * std::clamp(row.level - 1, 0, 2);
    line.cells = plain_cells(row.cells);
    if (row.level <= 1) {
        // A section title stands out without colours too.
        if (!line.cells.empty())
            line.cells[0].text = "== " + line.cells[0].text + " ==";
        if (o.ansi) {
            line.on = header_on;
            line.off = header_off;
        }
        // Section titles leave here without a group, so they take no part in the column widths,
        // and any badge or row colour on them is ignored.
        return line;
    }
    if (line.cells.size() > 1) {
        line.group = group_of(row.columns);
        // The SMART table's first column is right-aligned and has a width of its own; tying it to
        // the label column would push its numbers out to the longest label of the page.
        line.shares_label = row.columns != right_columns::smart_table;
    }
    if (o.ansi)
        for (std::size_t i = 0; i < line.cells.size() && i < 32; ++i) {
            // An alt_cell of 0 stands for none, so cell 0 cannot be the cycling one.
            const bool link = (i == 1 && row.clickable) ||
                              (row.alt_cell != 0 && i == static_cast<std::size_t>(row.alt_cell));
            style_cell(line.cells[i], (row.bold >> i) & 1, (row.dim >> i) & 1, link);
        }
    if (row.badge && line.cells.size() > 1) {
        text_cell& value = line.cells[1];
        // The mark belongs to the cell and counts in its column's width, so the cells after it
        // still line up.
        value.mark = highlight_mark(*row.badge, o);
        if (o.ansi) {
            value.on = background(*row.badge) + value.on;
            value.off += colour_off;
        }
    }
    if (row.row_colour) {
        // This mark follows the last cell, outside the columns, and so does not affect any width.
        line.mark = highlight_mark(*row.row_colour, o);
        if (o.ansi) {
            line.on = background(*row.row_colour);
            line.off = colour_off;
        }
    }
    return line;
}

void measure(const text_line& line, column_widths& w) {
    if (line.group < 0 || static_cast<std::size_t>(line.group) >= w.groups.size() ||
        line.cells.size() < 2)
        return;
    auto& g = w.groups[static_cast<std::size_t>(line.group)];
    // Rows of one group may differ in length; the widths grow to the longest row and are not cut
    // back by a shorter one.
    if (g.size() < line.cells.size())
        g.resize(line.cells.size(), 0);
    // The last cell is never padded, unless it is right-aligned.
    for (std::size_t i = 0; i < line.cells.size(); ++i) {
        const text_cell& c = line.cells[i];
        const bool last = i + 1 == line.cells.size();
        if (last && alignment(line.group, i) == align::left)
            break;
        // The cap limits the column, not the text: a cell of 60 characters counts as 40 here but
        // is still written in full.
        const std::size_t width = std::min(display_width(c.text) + display_width(c.mark),
                                           widest_column);
        if (i == 0) {
            std::size_t end = static_cast<std::size_t>(line.indent) + width;
            // Cell 0 is recorded by its end, indent included, so rows of different levels can
            // share a column: indent 2 with 10 characters and indent 4 with 8 both end at 12.
            std::size_t& target = line.shares_label ? w.label_end : g[0];
            target = std::max(target, end);
        } else {
            g[i] = std::max(g[i], width);
        }
    }
}

column_widths measure_all(const std::vector<text_line>& lines) {
    column_widths w;
    w.groups.resize(group_count);
    for (const text_line& line : lines)
        measure(line, w);
    return w;
}

void emit(const text_line& line, const column_widths& w, std::string& out) {
    std::string s(static_cast<std::size_t>(line.indent), ' ');
    s += line.on;
    for (std::size_t i = 0; i < line.cells.size(); ++i) {
        const text_cell& c = line.cells[i];
        std::size_t target = 0;
        if (line.group >= 0 && static_cast<std::size_t>(line.group) < w.groups.size()) {
            const auto& g = w.groups[static_cast<std::size_t>(line.group)];
            if (i == 0) {
                const std::size_t end = line.shares_label ? w.label_end : g.empty() ? 0 : g[0];
                // Takes the line's own indent off the shared end: with an end of 20 and an indent
                // of 4, the cell is padded to 16. The comparison comes first because the unsigned
                // subtraction would wrap.
                target = end > static_cast<std::size_t>(line.indent)
                             ? end - static_cast<std::size_t>(line.indent)
                             : 0;
            } else if (i < g.size()) {
                target = g[i];
            }
        }
        const bool last = i + 1 == line.cells.size();
        const std::size_t width = display_width(c.text) + display_width(c.mark);
        // A cell wider than its capped column gets no padding and pushes only the rest of its own
        // line to the right.
        const std::size_t pad = target > width ? target - width : 0;
        if (i > 0)
            s += gap;
        const bool right = alignment(line.group, i) == align::right;
        if (right)
            s.append(pad, ' ');
        // Padding is added outside the cell's sequences, so an underline or badge covers the text
        // and mark alone. An empty cell writes no sequences but still keeps its padding.
        if (!c.text.empty() || !c.mark.empty())
            s += c.on + c.text + c.mark + c.off;
        if (!right && !last)
            s.append(pad, ' ');
    }
    s += line.mark;
    // Empty cells at the end leave padding and gaps behind. They are dropped before the closing
    // sequence is added, since after it the last character would no longer be a space.
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    s += line.off;
    s += '\n';
    out += s;
}

std::vector<text_line> page_lines(const detail_page& page, int indent, const text_options& o) {
    std::vector<text_line> lines;
    lines.reserve(page.rows.size());
    for (const right_row& row : page.rows)
        lines.push_back(right_line(row, indent, o));
    return lines;
}

std::vector<text_line> pane_lines(const left_pane& pane, const text_options& o) {
    std::vector<text_line> lines;
    lines.reserve(pane.rows.size());
    for (const left_row& row : pane.rows)
        lines.push_back(left_line(row, o));
    return lines;
}

} // namespace

std::string colour_text(page_colour c) {
    char buf[12];
    // With alpha 0 the default warning colour rgb(255, 227, 95) reads "#ffe35f"; with alpha 0x80
    // it would read "#80ffe35f".
    if (c >> 24)
        std::snprintf(buf, sizeof buf, "#%08x", static_cast<unsigned>(c));
    else
        std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(c & 0xFFFFFF));
    return buf;
}

std::string terminal_safe(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    char buf[8];
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Zero at the end of the text, so a final 0xC2 byte with nothing after it is copied as it
        // is.
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) { // U+0080 to U+009F
            std::snprintf(buf, sizeof buf, "\\u%04X", next);
            out += buf;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string page_text(const detail_page& page, int indent, const text_options& options) {
    std::string out;
    if (page.rows.empty()) {
        out.append(static_cast<std::size_t>(std::max(0, indent)), ' ');
        out += utf8(empty_page_text);
        out += '\n';
        return out;
    }
    // A negative indent becomes 0, because emit converts the indent to an unsigned count of
    // spaces.
    const std::vector<text_line> lines = page_lines(page, std::max(0, indent), options);
    const column_widths widths = measure_all(lines);
    for (const text_line& line : lines)
        emit(line, widths, out);
    return out;
}

std::string left_pane_text(const left_pane& pane, const text_options& options) {
    std::string out;
    const std::vector<text_line> lines = pane_lines(pane, options);
    const column_widths widths = measure_all(lines);
    for (const text_line& line : lines)
        emit(line, widths, out);
    return out;
}

std::string all_pages_text(const all_pages& all, const text_options& options) {
    std::string out;
    // The pane is measured as a whole before any page is put between its rows, so its columns stay
    // aligned across the pages.
    const std::vector<text_line> lines = pane_lines(all.pane, options);
    const column_widths widths = measure_all(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        emit(lines[i], widths, out);
        // Pages are matched to rows by index. A row past the end of the list, or one with an empty
        // entry, is written alone.
        if (i < all.pages.size() && all.pages[i])
            out += page_text(*all.pages[i], lines[i].indent + 4, options);
    }
    return out;
}

} // namespace qv
