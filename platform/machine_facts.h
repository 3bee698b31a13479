// Facts about the computer that a scan records: its name, its system version record, and the
// local time with the time-zone bias at the moment of asking.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

struct system_time {
    std::uint16_t year = 0, month = 0, day_of_week = 0, day = 0;
    std::uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
    bool operator==(const system_time&) const = default;
};

// The system version record as snapshots store it. On Linux: the kernel release's first three
// numbers as major, minor and build, platform id 0, and the distribution's name as the
// service-pack text.
struct os_version_info {
    std::uint32_t major = 0, minor = 0, build = 0, platform_id = 0;
    std::u16string service_pack; // at most 127 code units
    std::uint16_t service_pack_major = 0, service_pack_minor = 0, suite_mask = 0;
    std::uint8_t product_type = 0, reserved = 0;
    bool operator==(const os_version_info&) const = default;
};

struct machine_facts {
    std::u16string computer_name; // at most 15 characters; empty when it cannot be read
    os_version_info os_version;
    system_time local_time;
    std::int32_t tz_bias = 0; // minutes; UTC = local time + bias
};

// This computer's facts, now.
machine_facts read_machine_facts();

} // namespace qv
