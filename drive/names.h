// Texts for people: byte counts, counters and the names of the small codes the storage stack
// holds (RAID levels and states, software-array states, partition types, USB speeds, drive
// kinds). Every text is wide (UTF-16). A missing value reads "–" (U+2013); a code without a
// name reads "?", where the tables below say so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/storage_stack.h"

namespace qv {

// Styles of format_bytes.
inline constexpr int bytes_style_plain = 0;   // "1,234,567 bytes"
inline constexpr int bytes_style_binary = 1;  // units of 1024: "1.50 KB", "465.76 GB"
inline constexpr int bytes_style_decimal = 2; // units of 1000: "1.50 KB", "500.11 GB"

// A byte count as text. A count of 1 is "1 byte" in every style. Binary and decimal styles
// pick the largest unit of "bytes", "KB", "MB", "GB", "TB", "PB", "EB" the count reaches and
// print the quotient with no decimals when the count is an exact multiple of the unit, else
// with two ("%.2f", so 1048575 in binary style is "1024.00 KB"). `force_decimals` asks for two
// decimals in the binary style even for exact multiples ("2.00 KB"; "512.00 bytes"); the decimal
// style ignores it. Any other style is an assertion failure ("false" in "format_bytes").
std::u16string format_bytes(int style, std::uint64_t bytes, bool force_decimals);

// The decimal digits of `value` with "," before every group of three counted from the right:
// 1234567 gives "1,234,567"; 999 gives "999".
std::u16string grouped_count(std::uint64_t value);

// A 128-bit counter (NVMe health log), given as its halves, counted in units of `unit_size`
// bytes (1 for plain counts). When the high half is non-zero, or low x unit_size does not fit
// in 64 bits, the text is the raw form: 32 lower-case hexadecimal digits, high half first,
// then " (raw)". Otherwise the grouped product; with `with_size` it reads
// "<format_bytes binary, forced decimals>    (<grouped> bytes)" (" byte)" for a product of 1),
// e.g. 2 units of 512000: "1000.00 KB    (1,024,000 bytes)". A unit size of 0 gives a
// product of 0.
std::u16string large_counter_text(std::uint64_t low, std::uint64_t high, std::uint64_t unit_size,
                                  bool with_size);
// The same for the 16 little-endian bytes at `bytes` (as they lie in a health log page).
std::u16string large_counter_text_le(const std::uint8_t* bytes, std::uint64_t unit_size,
                                     bool with_size);

// RAID level code -> the text that follows "RAID ": 16 "0" .. 22 "6", 128 "10", 129 "15",
// 130 "50", 131 "1E"; other codes (1 = no RAID, 255 = other) "?".
std::u16string raid_level_name(std::uint32_t level);
// Array status: 1 "OK" .. 8 "Transforming"; other "?".
std::u16string raid_volume_status_name(std::uint32_t status);
// Member drive status in an array: 1 "OK" .. 7 "Not OK"; other "?".
std::u16string raid_drive_status_name(std::uint32_t status);

// drive_kind() code -> "HDD", "SSD", "NMVe", "SD card", "RAM", "RAID", "MSS", "NET" for 1..8;
// other codes give the empty text.
std::u16string drive_kind_name(int kind);

// USB version codes (usb_connection::protocols bits): 2 "USB 1.1", 4 "USB 2.0", 8 "USB 3.0",
// 16 "USB 3.1"; other "–".
std::u16string usb_version_name(std::uint32_t version);
// The version code of a signalling speed code: 1 and 2 -> 2, 4 -> 4, 8 -> 8, 16 -> 16,
// other -> 0.
std::uint32_t usb_version_of_speed(std::uint32_t speed);
// Signalling speed code: 1 "1.5 Mbps", 2 "12 Mbps", 4 "480 Mbps", 8 "5 Gbps", 16 "10 Gbps";
// other "–".
std::u16string usb_speed_name(std::uint32_t speed);
// Typical throughput by USB version code (4 and 8 known); other "–".
std::u16string usb_performance_text(std::uint32_t version);

// Software-array service codes of a volume (vds_volume_info).
std::u16string vds_volume_type_name(std::uint32_t type);     // 10 "Simple" .. 14; other "?"
std::u16string vds_volume_status_name(std::uint32_t status); // 0 "–", 1 "Online", ...
// Health; `short_form` gives the short texts of codes 5, 6 and 7 ("A mirror is failing").
std::u16string vds_health_name(std::uint32_t health, bool short_form);
std::u16string vds_transition_state_name(std::uint32_t state); // 0 "–", 1 "Stable", ...

// MBR partition type byte -> name; an unnamed type reads "0x%02X\n" (with the line feed).
std::u16string mbr_type_name(std::uint8_t type);

// The short kind text of a left-pane row: "RAID <level>" for a hardware array whose level has
// a name; "USB" plus " 1.1", " 2.0", " 3.0" or " 3.1" by the current speed for a drive on the
// USB bus (bus_type 7); otherwise the drive-kind name: kind 6 for an array, `dev_kind` when the
// entry has a drive, 1 when it has none. `dev_kind` is drive_kind(*si.dev) (the overload below
// computes it; that one needs the storage library linked in).
std::u16string device_type_text(const device_entry& si, int dev_kind);
inline std::u16string device_type_text(const device_entry& si) {
    return device_type_text(si, si.dev ? drive_kind(*si.dev) : drive_kind_hdd);
}

// A controller driver's name for display: "Intel(R) " loses its "(R)", then a final
// " (Media driver)" is dropped.
std::u16string clean_driver_name(std::u16string_view name);

// Volume serial numbers: 32-bit "%04X-%04X" (bits 16-31, bits 0-15); 64-bit
// "%04X-%04X-%08X" (bits 16-31, bits 0-15, bits 32-63).
std::u16string volume_serial_text(std::uint32_t serial);
std::u16string volume_serial_text64(std::uint64_t serial);

} // namespace qv
