// A start-up host that answers every question the quiet way: an administrator, fully
// elevated, no configuration root, no elevation, every message box confirmed, the clocks at 0.
// For tests that need an application object but not start-up's facts.
#pragma once

#include "app/app_host.h"

namespace qv::test {

class quiet_host : public app_host {
public:
    int message_box(std::u16string_view, std::uint32_t) override { return 1; }
    privileges determine_privileges() override { return {true, elevation_full}; }
    os_description describe_os() override { return {}; }
    bool user_config_root(std::u16string&, api_error_cb*) override { return false; }
    bool start_elevated(const std::u16string&, const std::vector<std::u16string>&,
                        std::uint32_t&) override {
        return false;
    }
    std::uint64_t utc_now() override { return 0; }
    std::uint64_t steady_now() override { return 0; }
};

} // namespace qv::test
