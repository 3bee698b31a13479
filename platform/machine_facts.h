// Facts about the computer that a scan records: its name, its system version record, and the
// local time with the time-zone bias at the moment of asking; and the local time with the
// biases the scan log's time stamps show.
#pragma once

#include <time.h>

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

// The local time of an instant, in the zone the system is set to at the moment of asking.
struct local_time_reading {
    system_time time;
    std::int32_t bias = 0;          // minutes at that instant, daylight saving included
    std::int32_t standard_bias = 0; // minutes without daylight saving (below)
};

// `at` is a CLOCK_REALTIME reading. The standard bias is the zone's bias in winter, as the
// system of the same place gives it: the greater of its biases in January and July of the
// instant's year, that is its lesser offset from UTC (London and Dublin 0 all year, though
// Dublin's zone data marks its winter as the daylight-saving season; Sydney -600; New York
// 300). A change of the zone while the program runs is followed: a new TZ variable at once,
// a new /etc/localtime within a second.
local_time_reading read_local_time(const timespec& at);

} // namespace qv
