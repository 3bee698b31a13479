// Assembly of a storage stack: from the raw lists a scan (or a snapshot) leaves behind, the
// device entries, the space entries and partition extents of every drive, and the
// cross-references between volume extents and partition extents. storage_stack::assemble
// itself is declared with the stack (storage/storage_stack.h); the helpers it shares with the
// device query live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/storage_stack.h"

namespace qv {

class logger;
class indenting_logger;

// The RAID drive record of `ctrl` that corresponds to the drive `d`, or null. Records are
// tried in `drives` order; for each, the first 94 bytes of IDENTIFY data are compared first
// (when both sides have IDENTIFY data), then the serial texts byte for byte (two empty serials
// are equal). Logs "Matched to ... via IDENTIFY|serial" at level 2 on a match; `log` may be
// null.
raid_drive_record* match_raid_drive(const drive_record& d, controller_record& ctrl, logger* log);

// Replaces d's product, serial and revision by the model, serial and firmware of its ATA
// IDENTIFY block (when identify_sources is not 0) or else of its NVMe identify data, each only
// when the new text is not empty and differs; every change is logged. Returns whether either
// source was present (false means nothing was logged or changed). `log` may be null.
bool update_drive_info(drive_record& d, indenting_logger* log);

// Orders drives by device number (compared unsigned), keeping the order of equal numbers. The
// order is worked out on small keys and each record is moved at most once (a drive record holds
// some 7 KB of data blocks); a list already in order is left untouched.
void sort_drives_by_number(std::vector<drive_record>& devs);

// A text field of NVMe identify data: the `length` bytes with leading spaces and trailing
// spaces and NULs dropped. No byte swapping; a leading NUL is kept (and, with it, whatever
// follows up to the trailing padding).
std::string get_nvme_string(const std::uint8_t* bytes, std::size_t length);

} // namespace qv
