// The settings the detail pages read (temperature unit and thresholds, expanded sections),
// taken from a configuration folder's settings file by the program's own settings registry.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/app_config.h"
#include "pages/page_model.h"

namespace qv {

class app;
class logger;

// The page settings of `config`; the two highlight colours come from its non-stored block.
page_settings page_settings_of(const app_config& config, bool message_font_is_segoe);

// The page settings stored in "settings.ini" in `config_folder` (with or without its final
// separator), read and limited exactly as at start-up. A missing, unreadable or oversized file
// gives the defaults (read failures go to `log`, which may be null); a malformed value keeps
// its default while the other keys still load.
page_settings read_page_settings(std::u16string_view config_folder, bool message_font_is_segoe,
                                 logger* log);

// A click on a temperature value: the unit in `a`'s settings moves on (next_temperature_unit),
// counting one change; when it wrapped back to Celsius the settings are saved at once, else
// the periodic save writes them. Returns the new unit.
std::uint32_t apply_temperature_click(app& a, bool ctrl);

// Whether a font face counts as the "Segoe" family for the choice markers of the volume page:
// its first five characters are "Segoe" in any case.
bool font_face_is_segoe(std::u16string_view face);

} // namespace qv
