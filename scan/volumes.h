// The volume pass's per-volume work: listing every volume the system knows (linked to its
// volume device interface through the NT device name both resolve to), and asking each kept
// volume for its label and file system, free space, mount points, length, the disk extents it
// occupies, NTFS facts and its mount-manager identity. Everything goes to the scan log; failed
// calls are reported through a diskvol_logger made over the same log.
#pragma once

#include <vector>

#include "platform/system_interface.h"
#include "storage/storage_stack.h"

namespace qv {

// Every function here logs into the scan's logger, which must not be null.
class indenting_logger;
class api_error_cb;

// GetVolumeInformation's answer for a volume locked by BitLocker.
inline constexpr std::uint32_t fve_e_locked_volume = 0x80310000u;

// Appends one fresh record per usable volume: one whose volume information can be read, or
// that is locked, or that has no recognised file system. Any other failure of the volume
// information query leaves the volume out. Logs the volume interfaces with their NT device
// names ("*** Duplicate! ***" for a second interface on the same name; the first is kept),
// then every volume with its NT device name and interface. False only when the volume list
// cannot be obtained at all.
bool enum_volumes(system_interface& sys, std::vector<volume_record>& vols, indenting_logger* log);

// Label, serial, flags and file system. False when the volume is to be discarded (a failure
// other than locked or unrecognised); a locked volume sets `locked`, and both keep-worthy
// failures leave has_info false with empty texts and zero numbers.
bool query_volume_info(system_interface& sys, volume_record& vol, indenting_logger* log,
                       api_error_cb* errors);

// Fills `mount_points`, logging "MountPoints:" and the list ("<none>" when empty). False when
// the list cannot be read.
bool query_mount_points(system_interface& sys, volume_record& vol, indenting_logger* log,
                        api_error_cb* errors);

// Everything about one listed volume. False exactly when query_volume_info returned false.
// A volume that cannot be opened keeps its information, free space and mount points and has
// no length, extents or mount-manager data. A single extent on disk 0xFFFFFFFF is dropped;
// `is_ram_disk` is set when all four RAM-disk signs were seen or the NT device name contains
// "Secdisc".
bool query_volume_details(system_interface& sys, volume_record& vol, indenting_logger* log);

} // namespace qv
