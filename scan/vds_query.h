// The software-array part of the scan: listing every software provider's packs, disks,
// volumes, plexes and extents from the system's tree (logging all of it), keeping one item per
// software volume, and tying the scanned volume records to those items. An item's extents
// that lie on a disk the system does not expose are added to the volume as extents on disk
// 0xFFFFFFFF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system_interface.h"
#include "storage/storage_stack.h"

namespace qv {

// Every function here logs into the scan's logger, which must not be null.
class indenting_logger;

struct vds_item_extent {
    std::u16string disk_name; // the disk's name within its pack; empty when it had none
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint32_t plex_health = 0; // the health of the plex the extent belongs to
    bool operator==(const vds_item_extent&) const = default;
};

// One software volume.
struct vds_item {
    std::u16string name;                  // empty when the service gave none
    vds_volume_info info;                 // id, type, status, health, transition state, flags, size
    std::vector<vds_item_extent> extents; // plex order, then extent order
    bool used = false;                    // set by match_vds
    bool operator==(const vds_item&) const = default;
};

// Clears `items`, then fills one item per software volume. False (with `items` empty) when
// the service or its providers could not be enumerated; failures further down lose only the
// object concerned. Every failed call is reported under its interface method's name.
bool query_vds(system_interface& sys, std::vector<vds_item>& items, indenting_logger* log);

// For each volume with an NT device name, the first item whose name ends with that whole name
// (case-sensitive) is the volume's: its facts are copied into `vds`, the plex health of each
// item extent goes to the volume extent with the same disk, offset and length, and extents on
// unnamed disks are appended with disk 0xFFFFFFFF. Items no volume took are logged.
void match_vds(std::vector<volume_record>& vols, std::vector<vds_item>& items,
               indenting_logger* log);

} // namespace qv
