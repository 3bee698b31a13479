// Drive temperatures: held as whole degrees Celsius, shown in one of eight scales the user
// picks, and rated against the user's warning and critical thresholds. The unit code and the
// thresholds come from the caller (the settings block), never from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/storage_stack.h"

namespace qv {

struct smart_attribute;

// Unit codes: 1 Celsius, 2 Fahrenheit, 3 Kelvin, 4 Rankine, 5 Delisle, 6 Newton, 7 Réaumur,
// 8 Rømer.
inline constexpr std::uint32_t temperature_unit_first = 1;
inline constexpr std::uint32_t temperature_unit_last = 8;

// The value of `celsius` degrees Celsius in the scale of `unit`, in double precision. Any
// other unit code is an assertion failure ("false" in "from_celsius").
double from_celsius(std::uint32_t unit, double celsius);

// The unit's text as UTF-8: "°C", "°F", "K", "°R", "°De", "°N", "°Ré", "°Rø"; "?" for a code
// outside 1..8.
const char* temperature_unit_text(std::uint32_t unit);

// "<value> <unit text>" with the converted value rounded to a whole number, halves away from
// zero (33 °C in Delisle is 100.5 and reads "101 °De"); a value that rounds to zero reads "0",
// never "-0". A unit code outside 1..8 fails the assertion of from_celsius.
std::u16string temperature_text(std::uint32_t unit, double celsius);

// The drive's temperature from its interpreted SMART attributes (ascending ids): the first
// attribute 190 or 194 that the database describes in degrees Celsius (unit 2) and whose raw
// value's low 16 bits lie in 1..128 gives those 16 bits. The higher raw bytes (minimum,
// maximum) are ignored. None when no attribute qualifies.
std::optional<int> smart_temperature(const std::vector<smart_attribute>& list);

// An NVMe drive's temperature from its SMART / health log page: the composite temperature
// (bytes 1-2, little-endian kelvin) minus 273, kept as an unsigned 8-bit number, so that
// -17 to 238 degrees Celsius come out right (byte 1 minus 17, modulo 256).
std::uint8_t nvme_temperature(const block512& health_log);

// The same temperature for people, in degrees Celsius: none when the log reports 0 K (no
// reading) or 273 K (a reading of 0, which drives use for none too); below 0 its real value.
std::optional<int> nvme_celsius(const block512& health_log);

enum class temperature_level { normal, warning, critical };

// Critical at or above `crit`, else warning at or above `warn`, else normal.
temperature_level rate_temperature(std::int64_t celsius, std::uint32_t warn, std::uint32_t crit);

} // namespace qv
