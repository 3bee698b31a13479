#include "pages/temperature_click.h"

#include "drive/temperature.h"

namespace qv {

temperature_click next_temperature_unit(std::uint32_t unit, bool ctrl) {
    const std::uint32_t highest = (ctrl || unit > 2) ? temperature_unit_last : 2;
    // Compared before adding, so that no code, however large, wraps around to a small one.
    if (unit >= highest)
        return {temperature_unit_first, true};
    return {unit + 1, false}; // a code of 0 steps to 1 like any other
}

bool click_cycles_temperature(const right_row& row) {
    if (row.cells.empty() || !row.clickable)
        return false;
    return row.cells[0] == u"Temperature" || row.cells[0] == u"Physical drives";
}

} // namespace qv
