// The pages as JSON: the documented shape on a small hand-built model.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/pages_json.h"

using namespace qv;
using json = nlohmann::ordered_json;

// Sets nearly every field of a row to a value other than its default, so a field that is dropped
// or swapped shows up in the comparison.
TEST(pages_json, has_the_documented_shape) {
    all_pages all;
    left_row header;
    header.cells = {u"Storage devices"};
    left_row drive;
    drive.level = 2;
    drive.cells = {u"/dev/sda", u"SATA", u"931.51 GB"};
    drive.columns = left_columns::drives;
    drive.dim = 1;
    all.pane.rows = {header, drive};
    detail_page page;
    page_builder b(page);
    b.add_section(u"Health");
    const std::size_t t = b.add_row(u"Temperature", u"51 °C", 7);
    // 165 is 0xA5 and 178 is 0xB2, hence "#ffa5b2" in the expected text.
    b.row(t).badge = rgb(255, 165, 178);
    b.row(t).clickable = true;
    const std::size_t a = b.add_subrow(u"194", u"C2");
    b.row(a).section = 9; // only level 2 rows carry their section number
    b.row(a).bold = 2;
    b.row(a).dim = 4;
    // The top byte is not zero here, so the colour is written with eight digits, "#40ff0000",
    // instead of six.
    b.row(a).row_colour = 0x40000000u | rgb(255, 0, 0);
    b.row(a).alt_cell = 1;
    b.row(a).alternatives = {u"first", u"second – 1,024", u"third"};
    // The list is written starting from the alternative shown: with index 1 it becomes second,
    // third, first.
    b.row(a).alt_shown = 1;
    // Pages match the left pane's rows by position; the heading's missing page becomes null.
    all.pages = {std::nullopt, page};

    const json want = json::parse(R"({
      "left_pane": [
        {"level": 1, "cells": ["Storage devices"], "dim": 0, "page": null},
        {"level": 2, "cells": ["/dev/sda", "SATA", "931.51 GB"], "dim": 1, "page": [
          {"level": 1, "cells": ["Health"], "section": 0, "bold": 0, "dim": 0, "badge": null,
           "row_colour": null, "clickable": false, "alt_cell": 0, "alternatives": []},
          {"level": 2, "cells": ["Temperature", "51 °C"], "section": 7, "bold": 0, "dim": 0,
           "badge": "#ffa5b2", "row_colour": null, "clickable": true, "alt_cell": 0,
           "alternatives": []},
          {"level": 3, "cells": ["194", "C2"], "section": 0, "bold": 2, "dim": 4,
           "badge": null, "row_colour": "#40ff0000", "clickable": false, "alt_cell": 1,
           "alternatives": ["second – 1,024", "third", "first"]}
        ]}
      ],
      "empty_page": "Pick an item on the left"
    })");
    EXPECT_EQ(pages_to_json(all), want) << pages_to_json(all).dump(1);
}

TEST(pages_json, an_unpaired_surrogate_dumps_as_a_replacement_character) {
    right_row row;
    // Half of a surrogate pair has no valid UTF-8 form. It is built from a number because a string
    // literal may not name it.
    row.cells = {std::u16string(1, char16_t(0xD800)) + u"x"};
    // By default, dump throws on invalid UTF-8; the replace handler writes U+FFFD instead, the
    // bytes EF BF BD, and keeps the "x" after it.
    const std::string text =
        page_row_json(row).dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_NE(text.find("\xEF\xBF\xBDx"), std::string::npos) << text;
}
