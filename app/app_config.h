// The settings block of the application object: every persisted setting (with its default)
// and the few that are not stored.
#pragma once

#include <cstdint>

namespace qv {

struct rgb_color {
    std::uint8_t red, green, blue;
};

struct app_config {
    // Persisted, in registration order (which is also the order in the file).
    std::uint32_t revision = 0;
    std::int32_t window_where[4] = {0, 0, 0, 0}; // left, top, width, height
    std::uint32_t window_state = 0;               // bit 1 maximised, bit 0 minimised
    std::uint32_t lr_split = 0;                   // left pane width; 0 = not set
    std::uint64_t details_exp_mask = 0;           // bit n-1: details section n expanded
    std::uint32_t messages_shown = 0;             // bit 0: log request shown or log sent
    std::uint32_t launches = 0;
    std::uint64_t uptime = 0; // whole seconds the main window has been open
    bool monitor_devices = true;
    bool auto_rescan = true;
    std::uint32_t temperature_unit = 1; // 1 to 8
    std::uint32_t temperature_warn = 42;
    std::uint32_t temperature_crit = 50;
    std::uint32_t hardware_timeout = 30; // seconds per drive command, at most 300
    bool enforce_smart_crc = false;
    bool add_file_association = true;

    // Not stored.
    std::uint32_t changes = 0; // changes not yet saved
    rgb_color warn_color = {255, 227, 95};
    rgb_color crit_color = {255, 165, 178};
};

inline constexpr std::uint32_t max_hardware_timeout = 300;

} // namespace qv
