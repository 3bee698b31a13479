// The panes as terminal text, on small hand-built models: columns, indentation, highlights
// named after values, and colours that change nothing but escape sequences.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pages/page_text.h"

using namespace qv;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string without_escapes(const std::string& s) {
    return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), "");
}

left_row left(int level, std::vector<std::u16string> cells, left_columns columns,
              std::uint32_t dim = 0) {
    left_row r;
    r.level = level;
    r.cells = std::move(cells);
    r.columns = columns;
    r.dim = dim;
    return r;
}

left_pane sample_pane() {
    left_pane p;
    p.rows.push_back(left(1, {u"Storage devices"}, left_columns::none));
    p.rows.push_back(left(2, {u"/dev/sda", u"SATA", u"931.51 GB"}, left_columns::drives));
    p.rows.push_back(left(2, {u"/dev/md0", u"RAID 1", u"1.82 TB"}, left_columns::drives));
    p.rows.push_back(left(3, {u"WD-1", u"1.82 TB"}, left_columns::member_drives));
    p.rows.push_back(left(1, {u"Logical volumes"}, left_columns::none));
    p.rows.push_back(
        left(2, {u"Drive", u"C:", u"Drive 0", u"99.50 GB"}, left_columns::volumes, 1));
    p.rows.push_back(left(2, {u"Mount", u"/srv/data", u"–", u"–"}, left_columns::volumes, 1));
    return p;
}

// A drive page: label and value rows with a nested table, highlights, a SMART row.
detail_page sample_page() {
    detail_page page;
    page_builder b(page);
    b.add_section(u"General information");
    b.add_row(u"Model", u"Disk One");
    b.row(b.add_row(u"Temperature", u"51 °C")).badge = page_settings{}.crit_colour;
    b.last().clickable = true;
    b.row(b.add_row(u"Health", u"Not OK")).badge = page_settings{}.warn_colour;
    b.row(b.add_row(u"Odd", u"x")).badge = rgb(1, 2, 3);
    b.add_row(u"Physical drives", u"Not OK", 5);
    const std::size_t head = b.add_subrow(u"Serial", u"Status in array");
    b.row(head).columns = right_columns::member_table;
    b.row(head).cells.push_back(u"SMART health");
    b.row(head).bold = 0b111;
    const std::size_t m = b.add_subrow(u"WD-1", u"Failed");
    b.row(m).columns = right_columns::member_table;
    b.row(m).cells.push_back(u"OK");
    b.row(m).row_colour = page_settings{}.crit_colour;
    b.add_section(u"Health");
    b.add_row(u"SMART data", u"1 attribute", 3);
    const std::size_t a = b.add_subrow(u"9", u"09");
    right_row& attr = b.row(a);
    attr.columns = right_columns::smart_table;
    attr.cells.push_back(u"Power-on hours");
    attr.row_colour = 0x40000000u | rgb(255, 0, 0);
    attr.dim = 0b10;
    attr.alt_cell = 2;
    return page;
}

// Where the text of `cell` starts on `line`, counted in display columns.
std::size_t column_of(const std::string& line, const std::string& cell) {
    const std::size_t at = line.find(cell);
    EXPECT_NE(at, std::string::npos) << cell << " is not on: " << line;
    std::size_t n = 0;
    for (std::size_t i = 0; i < at; ++i)
        n += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    return n;
}

} // namespace

TEST(left_pane_text, indents_by_level_and_lines_cells_up_per_column_set) {
    const std::vector<std::string> got = lines_of(left_pane_text(sample_pane(), {}));
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0], "Storage devices");
    EXPECT_EQ(got[1], "  /dev/sda  SATA    931.51 GB");
    EXPECT_EQ(got[2], "  /dev/md0  RAID 1    1.82 TB");
    EXPECT_EQ(got[3], "    WD-1  1.82 TB");
    EXPECT_EQ(got[4], "Logical volumes");
    // Sizes are right-aligned; a dash counts as one column.
    EXPECT_EQ(got[5], "  Drive  C:         Drive 0  99.50 GB");
    EXPECT_EQ(got[6], "  Mount  /srv/data  –               –");
}

TEST(page_text, values_line_up_across_levels_and_highlights_are_named) {
    const std::string text = page_text(sample_page(), 4, {});
    const std::vector<std::string> got = lines_of(text);
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got[0], "    == General information ==");
    EXPECT_EQ(got[2], "      Temperature      51 °C [critical]");
    EXPECT_EQ(got[3], "      Health           Not OK [warning]");
    EXPECT_EQ(got[4], "      Odd              x [#010203]");
    // The second cells of label rows and of the member table start in the same column.
    const std::size_t value_column = column_of(got[1], "Disk One");
    EXPECT_EQ(column_of(got[6], "Status in array"), value_column);
    EXPECT_EQ(column_of(got[7], "Failed"), value_column);
    EXPECT_EQ(column_of(got[7], "OK"), column_of(got[6], "SMART health"));
    EXPECT_EQ(got[7].substr(got[7].size() - 11), " [critical]");
    // The SMART table keeps its own columns; a row colour with alpha shows it whole.
    EXPECT_EQ(got[10], "        9  09  Power-on hours [#40ff0000]");
    for (const std::string& line : got)
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing blank: [" << line << "]";
}

TEST(page_text, a_page_without_rows_shows_the_empty_text) {
    EXPECT_EQ(page_text(detail_page{}, 2, {}), "  Pick an item on the left\n");
}

TEST(page_text, a_long_cell_does_not_widen_its_column_past_a_terminal_width) {
    detail_page page;
    page_builder b(page);
    b.add_row(std::u16string(120, u'x'), u"long");
    b.add_row(u"Short", u"value");
    const std::vector<std::string> got = lines_of(page_text(page, 0, {}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "  " + std::string(120, 'x') + "  long");
    EXPECT_EQ(column_of(got[1], "value"), 2u + 40u + 2u);
}

TEST(page_text, colours_add_only_escape_sequences) {
    text_options colour;
    colour.ansi = true;
    EXPECT_EQ(without_escapes(page_text(sample_page(), 4, colour)),
              page_text(sample_page(), 4, {}));
    EXPECT_EQ(without_escapes(left_pane_text(sample_pane(), colour)),
              left_pane_text(sample_pane(), {}));
    EXPECT_EQ(page_text(sample_page(), 4, {}).find('\x1b'), std::string::npos);
}

TEST(page_text, colours_show_badges_row_colours_dim_and_links) {
    text_options colour;
    colour.ansi = true;
    const std::vector<std::string> got = lines_of(page_text(sample_page(), 0, colour));
    ASSERT_EQ(got.size(), 11u);
    // The critical badge behind the clickable temperature, underlined as a link.
    EXPECT_NE(got[2].find("\x1b[30;48;2;255;165;178m\x1b[4m51 °C [critical]\x1b[24m\x1b[39;49m"),
              std::string::npos)
        << got[2];
    // A member row in the critical colour from the line's start; bold header cells.
    EXPECT_EQ(got[7].rfind("    \x1b[30;48;2;255;165;178m", 0), 0u) << got[7];
    EXPECT_NE(got[6].find("\x1b[1mSerial\x1b[22m"), std::string::npos) << got[6];
    // Red at alpha 0x40 over the white page; the dim raw cell; the cycling cell a link.
    EXPECT_NE(got[10].find("\x1b[30;48;2;255;191;191m"), std::string::npos) << got[10];
    EXPECT_NE(got[10].find("\x1b[2m09\x1b[22m"), std::string::npos) << got[10];
    EXPECT_NE(got[10].find("\x1b[4mPower-on hours\x1b[24m"), std::string::npos) << got[10];
    // Dim first cells of the volumes in the left pane.
    const std::vector<std::string> pane = lines_of(left_pane_text(sample_pane(), colour));
    EXPECT_NE(pane[5].find("\x1b[2mDrive\x1b[22m"), std::string::npos) << pane[5];
    EXPECT_EQ(pane[5].find("\x1b[2mC:"), std::string::npos) << pane[5];
}

TEST(all_pages_text, prints_each_page_under_its_row) {
    all_pages all;
    all.pane = sample_pane();
    all.pages.resize(all.pane.rows.size());
    detail_page drive;
    page_builder(drive).add_row(u"Model", u"Disk One");
    all.pages[1] = drive;
    all.pages[3] = detail_page{};
    const std::vector<std::string> got = lines_of(all_pages_text(all, {}));
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0], "Storage devices");
    EXPECT_EQ(got[1], "  /dev/sda  SATA    931.51 GB");
    EXPECT_EQ(got[2], "        Model  Disk One");
    EXPECT_EQ(got[3], "  /dev/md0  RAID 1    1.82 TB");
    EXPECT_EQ(got[4], "    WD-1  1.82 TB");
    EXPECT_EQ(got[5], "        Pick an item on the left");
    EXPECT_EQ(got[6], "Logical volumes");
}

TEST(page_text, control_characters_in_cells_keep_one_line_per_row) {
    struct {
        std::string in, shown;
    } cases[] = {
        {"0x83\n", "0x83\\x0A"},                  // the MBR name of an unknown type
        {"\x1b[31mred", "\\x1B[31mred"},          // no escape sequence reaches the terminal
        {"tab\there\x7f", "tab\\x09here\\x7F"},
        {"\xC2\x9B" "2J", "\\u009B2J"},           // the one-character introducer
        {"51 °C – 1,024", "51 °C – 1,024"},       // texts of the pages pass as they are
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal_safe(c.in), c.shown) << c.in;

    detail_page page;
    page_builder b(page);
    b.add_subrow(u"Partition 2", u"0x83\n");
    b.add_subrow(u"Model", u"\x1b]0;title\x07");
    EXPECT_EQ(page_text(page, 0, {}),
              "    Partition 2  0x83\\x0A\n    Model        \\x1B]0;title\\x07\n");
}

TEST(page_text, colours_are_six_digits_when_opaque_else_eight) {
    EXPECT_EQ(colour_text(rgb(0, 0x0a, 0xff)), "#000aff");
    EXPECT_EQ(colour_text(0x01000000u | rgb(1, 2, 3)), "#01010203");
    EXPECT_EQ(colour_text(0xff000000u), "#ff000000");
}
