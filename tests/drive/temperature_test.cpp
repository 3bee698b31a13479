/*
 * Checks the path from raw drive data to a displayed temperature. Celsius is read from a SMART
 * attribute list or an NVMe health log, converted to one of eight units, rounded to whole degrees
 * for the text, and rated against a warning and a critical limit. Each function is tested
 * separately with a table of inputs and expected values. The SMART tests build bare attribute
 * records, without any pages.
 */
#include "drive/temperature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drive/smart_database.h"
#include "drive/smart_summary.h"
#include "platform/wstring_wtf.h"
#include "tests/test_support.h"

namespace qv {
namespace {

struct text_case {
    std::uint32_t unit;
    double celsius;
    const char* text;
};

TEST(temperature_text, every_unit_rounds_halves_away_from_zero) {
    // Unit 5 runs backwards as (100 - c) * 1.5, so 35 gives 97.5 and is shown as 98. A tie moves
    // away from zero on both sides: 100.5 becomes 101 and -4.5 becomes -5.
    const text_case cases[] = {
        {1, 35, "35 °C"},   {2, 35, "95 °F"},   {3, 35, "308 K"}, {4, 35, "555 °R"}, // 554.67
        {5, 35, "98 °De"},                                                           // 97.5
        {6, 35, "12 °N"},                                                            // 11.55
        {7, 35, "28 °Ré"},  {8, 35, "26 °Rø"},                                       // 25.875
        {5, 33, "101 °De"}, // 100.5: printf alone would give 100
        {6, 50, "17 °N"},   // 16.5
        {5, 103, "-5 °De"}, // -4.5
        {1, -7, "-7 °C"},   {2, -40, "-40 °F"}, {2, -18, "0 °F"}, // -0.4 must not read "-0"
        {8, -15, "0 °Rø"},                                        // -0.375
        {3, -273, "0 K"},                                         // 0.15
        {1, 0, "0 °C"},
    };
    // The expected texts are UTF-8 literals, so the result is converted before the comparison.
    for (const text_case& c : cases)
        EXPECT_EQ(to_utf8(temperature_text(c.unit, c.celsius)), c.text)
            << "unit " << c.unit << ", " << c.celsius;
}

TEST(from_celsius, formulas) {
    // These values are not rounded. Units 2, 4, 5 and 8 have two points each, which fixes both the
    // factor and the offset of a linear formula. The tolerance covers values such as 273.15 that
    // binary doubles cannot hold exactly.
    const struct {
        std::uint32_t unit;
        double celsius, value;
    } cases[] = {
        {1, 21.5, 21.5}, {2, 100, 212},   {2, -40, -40}, {3, 0, 273.15},
        {4, 35, 554.67}, {4, -273.15, 0}, {5, 100, 0},   {5, 0, 150},
        {6, 100, 33},    {7, 100, 80},    {8, 0, 7.5},   {8, 100, 60},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(from_celsius(c.unit, c.celsius), c.value, 1e-9)
            << "unit " << c.unit << ", " << c.celsius;
}

TEST(from_celsius, unknown_unit_is_a_programming_error) {
    // Valid units are 1 to 8, so 0 and 9 are the nearest values outside. The helper returns the
    // text of the condition that failed, here a plain false.
    EXPECT_EQ(test::failed_assertion([] { (void)from_celsius(0, 35); }), "false");
    EXPECT_EQ(test::failed_assertion([] { (void)from_celsius(9, 35); }), "false");
    EXPECT_EQ(test::failed_assertion([] { (void)temperature_text(9, 35); }), "false");
    // Looking up the unit's text does not assert; an unknown unit gives a question mark.
    EXPECT_STREQ(temperature_unit_text(9), "?");
    EXPECT_STREQ(temperature_unit_text(0), "?");
    EXPECT_STREQ(temperature_unit_text(1), "°C");
    EXPECT_STREQ(temperature_unit_text(8), "°Rø");
}

// A summary record with just what the temperature rule reads.
smart_attribute attribute(std::uint8_t id, std::uint64_t raw, const smart_db_entry* entry) {
    smart_attribute a;
    // The id is the first byte of the copied page entry.
    a.entry[0] = id;
    a.raw = raw;
    // Only the pointer is stored, so the database entry must outlive the attribute. The test below
    // keeps its entries as locals for that reason.
    a.database_entry = entry;
    return a;
}

TEST(smart_temperature, first_plausible_celsius_attribute_190_or_194) {
    const smart_db_entry celsius190{190, "Airflow temperature", 4, 2};
    const smart_db_entry celsius194{194, "Temperature", 4, 2};
    const smart_db_entry celsius231{231, "Temperature", 4, 2};
    // Same id as celsius194, but the last field is 0 instead of 2, so the value does not count as
    // Celsius.
    const smart_db_entry plain194{194, "Something else", 4, 0};

    struct case_t {
        const char* what;
        std::vector<smart_attribute> list;
        std::optional<int> expected;
    };
    // Only the low part of the raw value is used: 0x2D0028 gives 0x28 = 40, and 0x10000 gives 0.
    // The accepted range is 1 to 128. An attribute outside it does not end the search; the next
    // one is tried, and without a match the result is empty.
    const case_t cases[] = {
        {"high bytes ignored", {attribute(194, 0x0000002D0028ull, &celsius194)}, 40},
        {"190 of zero skipped",
         {attribute(190, 0x10000, &celsius190), attribute(194, 35, &celsius194)},
         35},
        {"190 above 128 skipped",
         {attribute(190, 129, &celsius190), attribute(194, 36, &celsius194)},
         36},
        {"190 first when plausible",
         {attribute(190, 30, &celsius190), attribute(194, 40, &celsius194)},
         30},
        {"128 is the limit", {attribute(190, 128, &celsius190)}, 128},
        {"1 is the floor", {attribute(194, 1, &celsius194)}, 1},
        {"other unit", {attribute(194, 40, &plain194)}, std::nullopt},
        {"no database entry", {attribute(194, 40, nullptr)}, std::nullopt},
        {"other id", {attribute(231, 40, &celsius231)}, std::nullopt},
        {"nothing plausible",
         {attribute(190, 0, &celsius190), attribute(194, 200, &celsius194)},
         std::nullopt},
        {"empty list", {}, std::nullopt},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(smart_temperature(c.list), c.expected) << c.what;
}

TEST(nvme_temperature, kelvin_minus_273_as_eight_bits) {
    // The result wraps at 256: 256 - 273 = -17 becomes 239, and 0 - 273 = -273 becomes 239 as
    // well. Readings below 273 K therefore do not come out negative.
    const std::pair<unsigned, unsigned> cases[] = {
        {308, 35}, {273, 0}, {511, 238}, {256, 239}, {0, 239},
    };
    for (const auto& [kelvin, celsius] : cases) {
        block512 log{};
        log[0] = 0xFF; // critical warnings: not part of the temperature
        // The Kelvin value takes bytes 1 and 2, low byte first: 308 is 0x0134, stored as 34 01.
        log[1] = static_cast<std::uint8_t>(kelvin & 0xFF);
        log[2] = static_cast<std::uint8_t>(kelvin >> 8);
        // Non-zero, so reading more than two bytes would change the result.
        log[3] = 0x64;
        EXPECT_EQ(nvme_temperature(log), celsius) << kelvin;
    }
}

TEST(rate_temperature, thresholds_are_inclusive) {
    const struct {
        // Signed 64 bits hold negative readings as well as the whole range of the unsigned limits.
        // Compared as unsigned, -1 would exceed a limit of 0; as signed 32 bits, a limit of
        // 0xFFFFFFFF would become -1 and 100 would exceed it.
        std::int64_t celsius;
        std::uint32_t warn, crit;
        temperature_level level;
    } cases[] = {
        {41, 42, 50, temperature_level::normal},
        {42, 42, 50, temperature_level::warning},
        {49, 42, 50, temperature_level::warning},
        {50, 42, 50, temperature_level::critical},
        {90, 42, 50, temperature_level::critical},
        {-5, 42, 50, temperature_level::normal},
        {-1, 0, 50, temperature_level::normal}, // no unsigned wrap-around
        {100, 0xFFFFFFFFu, 0xFFFFFFFFu, temperature_level::normal},
        {55, 60, 50, temperature_level::critical}, // critical wins when both apply
        {0, 0, 50, temperature_level::warning},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rate_temperature(c.celsius, c.warn, c.crit), c.level)
            << c.celsius << " against " << c.warn << "/" << c.crit;
}

} // namespace
} // namespace qv
