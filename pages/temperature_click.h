// A click on a clickable temperature value cycles the unit every temperature is shown in.
#pragma once

#include <cstdint>

#include "pages/page_model.h"

namespace qv {

// The unit after a click and whether the settings are written at once.
struct temperature_click {
    std::uint32_t unit = 1;
    // True when the cycle wrapped back to Celsius: the settings are saved at once. Otherwise
    // the new unit only counts as a change and goes out with the next periodic save.
    bool save_now = false;
};

// The unit after a click from `unit`. Plain clicks toggle Celsius and Fahrenheit; with Ctrl
// held, or once the unit is beyond Fahrenheit, the click walks all eight units. Past the
// highest unit of the walk (or from a code outside 1..8) the unit returns to 1.
temperature_click next_temperature_unit(std::uint32_t unit, bool ctrl);

// Whether a click on `row`'s clickable value cycles the temperature unit: the "Temperature"
// rows, and the "Physical drives" row of an array, whose value is clickable only when it
// lists the members' temperatures.
bool click_cycles_temperature(const right_row& row);

} // namespace qv
