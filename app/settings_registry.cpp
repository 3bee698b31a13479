// The sixteen persisted settings: their keys, bindings, written forms and limits.
#include <memory>

#include "app/app.h"
#include "ini/ini_file.h"
#include "platform/file_system.h"
#include "platform/os_text.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

template <class T> void add_common(ini_settings& s, const char* key, T& field, int format = 0) {
    auto item = std::make_unique<ini_common>(field);
    item->format = format;
    s.add(key, std::move(item));
}

} // namespace

void build_settings(app& a) { register_settings(a.settings, a.config); }

void register_settings(ini_settings& s, app_config& c) {
    add_common(s, "_revision", c.revision);
    s.add("ui.window.where", std::make_unique<ini_rect>(c.window_where));
    add_common(s, "ui.window.state", c.window_state);
    add_common(s, "ui.window.lr_split", c.lr_split);
    add_common(s, "ui.details.exp_mask", c.details_exp_mask, INI_F_hex);
    add_common(s, "ui.messages.shown", c.messages_shown, INI_F_hex);
    add_common(s, "stats.launches", c.launches);
    add_common(s, "stats.uptime", c.uptime);
    add_common(s, "conf.scan.monitor_devices", c.monitor_devices);
    add_common(s, "conf.scan.auto_rescan", c.auto_rescan);
    add_common(s, "conf.temperature.unit", c.temperature_unit);
    add_common(s, "conf.temperature.threshold.warn", c.temperature_warn);
    add_common(s, "conf.temperature.threshold.crit", c.temperature_crit);
    add_common(s, "conf.hardware_timeout", c.hardware_timeout);
    add_common(s, "conf.enforce_smart_crc", c.enforce_smart_crc);
    add_common(s, "conf.misc.add_file_association", c.add_file_association);
}

bool load_settings(app& a) {
    if (a.settings_path.empty())
        return false;
    // Only a name that holds nothing gets a file made from the defaults.
    if (nothing_at(a.settings_path))
        return true;
    std::string text;
    if (!read_entire_file(a.settings_path, text, settings_size_limit, a.log)) {
        // Whatever stands there (a file this user may not read, one over the limit, a folder)
        // is the person's own: this run keeps the defaults and never saves over it.
        a.settings_file_kept = true;
        a.log->log(0, "Settings file [%s] could not be read; it is left as it is and the "
                      "settings of this run are not saved\n",
                   to_display_utf8(a.settings_path).c_str());
        return false;
    }
    a.settings.parse(text);
    apply_settings_limits(a.config);
    return true;
}

void apply_settings_limits(app_config& c) {
    if (c.temperature_unit < 1 || c.temperature_unit > 8)
        c.temperature_unit = 1;
    if (c.hardware_timeout > max_hardware_timeout)
        c.hardware_timeout = max_hardware_timeout;
}

} // namespace qv
