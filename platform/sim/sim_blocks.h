// The data blocks a simulated drive hands out, built from the fields of a machine file or taken
// as hex: the 512-byte ATA IDENTIFY block, the SMART attribute and threshold pages, the NVMe
// Identify Controller data (4096 bytes) and the NVMe SMART / Health Information log page
// (512 bytes). Also the small JSON readers that the drive and controller objects share, which
// refuse a malformed object with "<JSON pointer>: <what is wrong>".
//
// IDENTIFY object (every key optional):
//   "hex"        1024 hex digits (white space ignored): the block as given; only "words" and
//                "checksum" may accompany it, and the integrity word is left alone unless
//                "checksum" is given
//   "model" (40), "serial" (20), "firmware" (8)   text, stored as ATA strings (byte-swapped
//                per word, space padded)
//   "sectors"    user-addressable sectors (below 2^48), or "capacity" in bytes (divided by
//                the logical sector size): words 60-61 (capped at 0x0FFFFFFF) and 100-103
//   "logical_sector_size"  bytes (512 default); otherwise word 106 = 0x5000, words 117-118
//   "rotation_rate"        word 217: a number or "ssd" (1)
//   "form_factor"          word 168: a code or "5.25", "3.5", "2.5", "1.8", "<1.8"
//   "sata_speeds"          array of "1.5", "3.0", "6.0" (word 76 bits 1-3)
//   "link_speed"           "1.5", "3.0", "6.0", "12.0" or a code (word 77 bits 3:1)
//   "standard"             "ACS-4" ... "ATA-1" (word 80)
//   "udma"                 highest mode 0..6 (also selected), or {"supported": n,
//                          "selected": n | null}
//   "features"             array of names (all on) or object name -> true (on), false
//                          (supported, disabled) or "unsupported"; names: lba48, ncq, smart,
//                          smart_logs, smart_tests, aam, ffc, trim. lba48 is on by default
//                          when a capacity is given.
//   "wwn"                  16 hex digits (word 108 first, each word most significant first)
//   "words"                object "<n>" -> value: raw words 0..254 set last
//   "checksum"             "good" (default), "bad" (byte sum 1), a byte sum 0..255, or "none"
//                          (integrity word 0)
// Built blocks carry word 0 = 0x0040, word 49 = 0x0300 (LBA, DMA) and the signature 0xA5.
//
// SMART object: "attributes": array of {"id", "flags", "current" (100), "worst" (= current),
//   "raw" (number below 2^48 or array of 6 bytes), "threshold" (0; null: no threshold entry)};
//   or "attributes_hex" / "thresholds_hex" (1024 hex digits each); "revision" (16);
//   "attributes_checksum" / "thresholds_checksum" as "checksum" above ("none": byte 511 = 0);
//   "status": "good" (default), "failing", or the returned-registers value (LBA high << 16 |
//   LBA mid << 8 | LBA low) that SMART RETURN STATUS answers.
//
// NVMe identify object: "hex" (8192 digits) or "vid", "ssvid", "serial" (20), "model" (40),
//   "firmware" (8), "ieee" (24-bit OUI), "controller_id", "version", "oacs", "namespaces",
//   "total_capacity", "unallocated_capacity" (bytes); "bytes": "<offset>" -> byte value.
// NVMe health object: "hex" (1024 digits) or "critical_warning", "temperature" (kelvin) or
//   "temperature_celsius", "available_spare", "spare_threshold", "percentage_used", the
//   128-bit counters "data_units_read", "data_units_written", "host_read_commands",
//   "host_write_commands", "controller_busy_time", "power_cycles", "power_on_hours",
//   "unsafe_shutdowns", "media_errors", "error_log_entries" (numbers, or decimal text for
//   values beyond 64 bits), "warning_temperature_time", "critical_temperature_time",
//   "temperature_sensors" (array of up to 8 kelvin values); "bytes" as above.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv {

using sim_block512 = std::array<std::uint8_t, 512>;
using sim_block4096 = std::array<std::uint8_t, 4096>;

// ---- JSON readers ---------------------------------------------------------------------------
// Each reader returns true when the key is absent (the output is left as it is) or holds a
// valid value; otherwise it sets `error` to "<where>/<key>: <what>" and returns false.
// `where` is the JSON pointer of `obj`. Numbers may be given as JSON integers or as text
// "0x..." (hexadecimal) or decimal digits.

// The JSON pointer of `key` inside the object at `where` (escaping "~" and "/").
std::string sim_pointer(std::string_view where, std::string_view key);
std::string sim_pointer(std::string_view where, std::size_t index);

// `error` = "<where>: <what>"; returns false.
bool sim_fail(std::string& error, std::string_view where, std::string_view what);

// `obj` must be an object whose keys are all in `allowed`.
bool sim_check_object(const nlohmann::json& obj, std::string_view where,
                      std::initializer_list<std::string_view> allowed, std::string& error);

// A value (not a key) as an unsigned number no larger than `max`.
bool sim_value_uint(const nlohmann::json& value, std::string_view where, std::uint64_t max,
                    std::uint64_t& out, std::string& error);
bool sim_get_uint(const nlohmann::json& obj, std::string_view key, std::string_view where,
                  std::uint64_t max, std::uint64_t& out, std::string& error);
bool sim_get_u32(const nlohmann::json& obj, std::string_view key, std::string_view where,
                 std::uint32_t& out, std::string& error);
bool sim_get_bool(const nlohmann::json& obj, std::string_view key, std::string_view where,
                  bool& out, std::string& error);
// Text of at most `max_len` bytes (any bytes, copied as UTF-8).
bool sim_get_string(const nlohmann::json& obj, std::string_view key, std::string_view where,
                    std::size_t max_len, std::string& out, std::string& error);
// A value holding hex digits (white space ignored) that make exactly `size` bytes, or any
// number of bytes up to `size` when `exact` is false.
bool sim_value_hex(const nlohmann::json& value, std::string_view where, std::size_t size,
                   bool exact, std::vector<std::uint8_t>& out, std::string& error);

// ---- Byte helpers ---------------------------------------------------------------------------

// Writes `text` as an ATA string: padded with spaces to `length` bytes, then the two bytes of
// every 16-bit word swapped. Text longer than `length` is cut.
void put_ata_string(std::span<std::uint8_t> block, std::size_t offset, std::size_t length,
                    std::string_view text);
// Writes `text` padded with spaces, unswapped (NVMe identify strings).
void put_padded_string(std::span<std::uint8_t> block, std::size_t offset, std::size_t length,
                       std::string_view text);
void put_le(std::span<std::uint8_t> block, std::size_t offset, std::size_t size,
            std::uint64_t value);
// Sets byte 511 so that the 8-bit sum of the 512 bytes is `sum` (0 = a valid checksum).
void set_block_sum(sim_block512& block, std::uint8_t sum);

// A checksum request of a machine file.
struct sim_checksum {
    enum kind_t { good, sum, none } kind = good;
    std::uint8_t value = 0; // the byte sum for `sum`
};
bool sim_get_checksum(const nlohmann::json& obj, std::string_view key, std::string_view where,
                      sim_checksum& out, bool& given, std::string& error);

// ---- Blocks ---------------------------------------------------------------------------------

bool build_identify_block(const nlohmann::json& spec, std::string_view where, sim_block512& out,
                          std::string& error);

// SMART pages and the status a drive answers.
inline constexpr std::uint32_t sim_smart_status_good = 0xC24F00;
inline constexpr std::uint32_t sim_smart_status_failing = 0x2CF400;
struct sim_smart_data {
    sim_block512 attributes{};
    sim_block512 thresholds{};
    std::uint32_t status_registers = sim_smart_status_good;
};
bool build_smart_data(const nlohmann::json& spec, std::string_view where, sim_smart_data& out,
                      std::string& error);

bool build_nvme_identify(const nlohmann::json& spec, std::string_view where, sim_block4096& out,
                         std::string& error);
bool build_nvme_health(const nlohmann::json& spec, std::string_view where, sim_block512& out,
                       std::string& error);

} // namespace qv
