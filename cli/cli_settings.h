// The settings quarvelle-cli works with: those of the configuration folder named with
// `-c FOLDER` (temperature unit and thresholds for the views and the exit status, the hardware
// time-out and "conf.enforce_smart_crc" for a scan), else the defaults, never this user's own
// folder, so that what a command prints depends on its input and its command line alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "pages/page_model.h"

namespace qv {

struct cli_settings {
    page_settings pages;
    std::uint32_t hardware_timeout = 30;
    bool enforce_smart_crc = true; // the scan job's own default without a folder
};

// Reads the settings of `folder` (none: the defaults). False, with the reason on `err`, when
// the folder does not exist or is no folder; a folder without settings gives the defaults, and
// a settings file that cannot be read gives them with the reason on `err`.
bool read_cli_settings(const std::optional<std::string>& folder, cli_settings& out, std::FILE* err);

} // namespace qv
