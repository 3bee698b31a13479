/*
 * Connects the stored settings with the pages that show temperatures and details. A folder's file
 * can be read through a temporary registry without touching the running application's settings,
 * while a click changes those settings directly.
 */
#include "app/page_settings_file.h"

#include <string>

#include "app/app.h"
#include "ini/ini_file.h"
#include "ini/ini_settings.h"
#include "pages/temperature_click.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace qv {

page_settings page_settings_of(const app_config& config, bool message_font_is_segoe) {
    page_settings s;
    s.temperature_unit = config.temperature_unit;
    s.temperature_warn = config.temperature_warn;
    s.temperature_crit = config.temperature_crit;
    s.details_exp_mask = config.details_exp_mask;
    s.warn_colour = rgb(config.warn_color.red, config.warn_color.green, config.warn_color.blue);
    s.crit_colour = rgb(config.crit_color.red, config.crit_color.green, config.crit_color.blue);
    s.message_font_is_segoe = message_font_is_segoe;
    return s;
}

page_settings read_page_settings(std::u16string_view config_folder, bool message_font_is_segoe,
                                 logger* log) {
    // Declared before the registry, whose items are bound to its fields, so it outlives them;
    // whatever parsing does not set keeps its default.
    app_config config;
    ini_settings registry;
    register_settings(registry, config);
    const std::u16string path = with_backslash(config_folder) + u"settings.ini";
    std::string text;
    if (!config_folder.empty() && !nothing_at(path) &&
        read_entire_file(path, text, settings_size_limit, log)) {
        registry.parse(text);
        apply_settings_limits(config);
    }
    return page_settings_of(config, message_font_is_segoe);
}

std::uint32_t apply_temperature_click(app& a, bool ctrl) {
    const temperature_click click = next_temperature_unit(a.config.temperature_unit, ctrl);
    a.config.temperature_unit = click.unit;
    // Counted before the save because a successful save_settings resets the count to zero;
    // otherwise the change stays pending.
    ++a.config.changes;
    if (click.save_now)
        a.save_settings();
    return click.unit;
}

bool font_face_is_segoe(std::u16string_view face) {
    static constexpr std::u16string_view segoe = u"segoe";
    // Guards the indexing below, so "Sego" is refused here while "SEGOE UI" passes; only the
    // letters A to Z are folded to lower case.
    if (face.size() < segoe.size())
        return false;
    for (std::size_t i = 0; i < segoe.size(); ++i) {
        char16_t c = face[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != segoe[i])
            return false;
    }
    return true;
}

} // namespace qv
