/*
 * Converts a Celsius reading into one of eight scales and its text, takes readings out of
 * interpreted SMART attributes or an NVMe health log, and rates them against two thresholds. The
 * functions share no state; only temperature_text combines others, from_celsius and
 * temperature_unit_text. Readings stay in Celsius until then, so the rating does not depend on the
 * chosen unit.
 */
#include "drive/temperature.h"

#include <cmath>
#include <cstdio>

#include "drive/smart_database.h"
#include "drive/smart_summary.h"
#include "platform/assert.h"
#include "platform/wstring_wtf.h"

namespace qv {

double from_celsius(std::uint32_t unit, double celsius) {
    const double c = celsius;
    switch (unit) {
    case 1:
        return c;
    case 2:
        return c * 9 / 5 + 32;
    case 3:
        return c + 273.15;
    case 4:
        return (c + 273.15) * 9 / 5;
    case 5:
        // Delisle runs downward: 100 °C gives 0 and 0 °C gives 150.
        return (100 - c) * 3 * 0.5;
    case 6:
        return c * 33 / 100;
    case 7:
        return c * 4 / 5;
    case 8:
        return c * 21 / 40 + 7.5;
    default:
        QV_ASSERT_AT(false, "false", "from_celsius");
        return c;
    }
}

const char* temperature_unit_text(std::uint32_t unit) {
    static const char* const texts[] = {"°C", "°F", "K", "°R", "°De", "°N", "°Ré", "°Rø"};
    if (unit < temperature_unit_first || unit > temperature_unit_last)
        return "?";
    return texts[unit - temperature_unit_first];
}

std::u16string temperature_text(std::uint32_t unit, double celsius) {
    // std::round takes halves away from zero (printf's own rounding takes them to even);
    // adding 0.0 turns a negative zero into "0".
    double value = std::round(from_celsius(unit, celsius)) + 0.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.0f %s", value, temperature_unit_text(unit));
    return from_utf8(text);
}

std::optional<int> smart_temperature(const std::vector<smart_attribute>& list) {
    constexpr std::int32_t unit_celsius = 2;
    for (const smart_attribute& attr : list) {
        if (attr.id() != 190 && attr.id() != 194)
            continue;
        if (!attr.database_entry || attr.database_entry->unit != unit_celsius)
            continue;
        // Raw 0x002D001E reads as 30. A value outside the range does not end the search, so 194
        // can still answer after 190 fails.
        unsigned low = static_cast<unsigned>(attr.raw & 0xFFFF);
        if (low >= 1 && low <= 128)
            return static_cast<int>(low);
    }
    return std::nullopt;
}

std::uint8_t nvme_temperature(const block512& health_log) {
    unsigned kelvin = health_log[1] | (health_log[2] << 8);
    return static_cast<std::uint8_t>(kelvin - 273u);
}

std::optional<int> nvme_celsius(const block512& health_log) {
    const int kelvin = health_log[1] | (health_log[2] << 8);
    if (kelvin == 0 || kelvin == 273)
        return std::nullopt;
    return kelvin - 273;
}

temperature_level rate_temperature(std::int64_t celsius, std::uint32_t warn, std::uint32_t crit) {
    // Critical is tested first, so it wins even when `crit` is below `warn`. The casts keep a
    // negative reading below unsigned thresholds.
    if (celsius >= static_cast<std::int64_t>(crit))
        return temperature_level::critical;
    if (celsius >= static_cast<std::int64_t>(warn))
        return temperature_level::warning;
    return temperature_level::normal;
}

} // namespace qv
