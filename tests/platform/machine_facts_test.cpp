// The local time and the two biases of an instant, in real zones of the system's zone data.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "platform/machine_facts.h"
#include "tests/test_support.h"

namespace qv {
namespace {

// 2024-01-15 and 2024-07-15, 12:00:00.250 UTC.
constexpr timespec january{1705320000, 250000000};
// Half a year after the other instant, so that between them every zone is seen in both of its
// seasons.
constexpr timespec july{1721044800, 250000000};

// Looks where the C library looks: in TZDIR if it is set, otherwise in the usual system folder.
// The check is needed because an unknown zone name gives no error there but is treated like UTC.
bool have_zone(const std::string& zone) {
    const char* dir = std::getenv("TZDIR");
    return std::filesystem::exists(std::filesystem::path(dir ? dir : "/usr/share/zoneinfo") / zone);
}

TEST(local_time, standard_bias_is_the_winter_offset_in_either_hemisphere) {
    test::env_guard tz("TZ");
    const struct {
        const char* zone;
        // A reference, not a copy, because the month check below tells the two instants apart by
        // their address.
        const timespec& at;
        std::uint16_t hour;
        // Minutes to add to local time to get UTC. Sydney in January shows 23:00 with -660, and 23
        // - 11 = 12; New York shows 7:00 with 300, and 7 + 5 = 12.
        std::int32_t bias, standard_bias;
    } cases[] = {
        // Dublin's zone data flags winter as the daylight-saving season (a negative saving).
        {"Europe/Dublin", january, 12, 0, 0},
        {"Europe/Dublin", july, 13, -60, 0},
        {"Europe/London", january, 12, 0, 0},
        {"Europe/London", july, 13, -60, 0},
        {"Australia/Sydney", january, 23, -660, -600},
        {"Australia/Sydney", july, 22, -600, -600},
        {"America/New_York", january, 7, 300, 300},
        {"America/New_York", july, 8, 240, 300},
        {"Asia/Kolkata", july, 17, -330, -330},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        if (!have_zone(c.zone))
            GTEST_SKIP() << "no zone data for " << c.zone;
        setenv("TZ", c.zone, 1);
        const local_time_reading r = read_local_time(c.at);
        EXPECT_EQ(r.time.year, 2024);
        EXPECT_EQ(r.time.month, &c.at == &january ? 1 : 7);
        EXPECT_EQ(r.time.day, 15);
        EXPECT_EQ(r.time.hour, c.hour);
        // India is 5 hours 30 minutes ahead, so 12:00 UTC is 17:30 there; the other zones differ
        // by whole hours.
        EXPECT_EQ(r.time.minute, c.zone == std::string("Asia/Kolkata") ? 30 : 0);
        EXPECT_EQ(r.time.milliseconds, 250);
        EXPECT_EQ(r.bias, c.bias);
        EXPECT_EQ(r.standard_bias, c.standard_bias);
    }
}

TEST(local_time, a_zone_changed_while_running_is_followed) {
    test::env_guard tz("TZ");
    for (const char* zone : {"Europe/Dublin", "Australia/Sydney"})
        if (!have_zone(zone))
            GTEST_SKIP() << "no zone data for " << zone;
    // Nothing but the variable changes between the readings: no tzset() here.
    setenv("TZ", "Europe/Dublin", 1);
    EXPECT_EQ(read_local_time(july).bias, -60);
    setenv("TZ", "Australia/Sydney", 1);
    EXPECT_EQ(read_local_time(july).bias, -600);
    // A rule written out in the variable, which needs no zone data. A positive number means west
    // of Greenwich, so the bias is 5 * 60 = 300.
    setenv("TZ", "XST+5", 1);
    EXPECT_EQ(read_local_time(july).standard_bias, 300);
    // This call takes no instant, but the rule has no daylight saving, so the result is the same
    // on every day of the year.
    EXPECT_EQ(read_machine_facts().tz_bias, 300);
}

} // namespace
} // namespace qv
