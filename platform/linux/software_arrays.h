// The machine's software arrays, md and device-mapper, as the software-array tree the scan
// walks (platform/vds.h): providers -> packs -> disks and volumes -> plexes -> extents.
//
// Providers: one for md ("Linux md software RAID") when the disk list holds an mdN, one for
// device-mapper ("Linux device-mapper") when it holds a dm-N. Each is a software provider
// (type 1) with no version for md and the driver version the table query answered for dm.
//
// Packs: one per array that has members (md: the md/dev-* folders; dm: the slaves folder).
// The pack's name is the kernel name (md0) or the dm name (vg0-root); its ID comes from the
// array's UUID (udev's MD_UUID, or dm/uuid) and otherwise from the kernel name.
//
// Disks: the whole disks the members lie on. A member that is itself a whole md or dm device
// is followed down through its own slaves (a partition of one lies on that device). A
// disk is named "\\?\PhysicalDriveN" with N its device number from `disks` (the number the
// scan's disk records and volume extents carry), device path its sysfs interface path,
// bytes per sector from the queue, a synthesised 255 heads / 63 sectors geometry, partition
// style from udev's ID_PART_TABLE_TYPE. A member whose disk is not in `disks` is a disk with
// no name whose properties answer "incomplete"; an md slot with no member is a "Missing" disk
// (status 6, no name), so its extent is added to the volume as lying on a missing drive.
//
// Volumes: one per array, named by `software_volume_name` ("/dev/md0": the device path the
// volume pass gives the block device as its NT-style device name, so the scan's matching
// ties them), size from `size`, read-only flag from `ro`.
//   md  raid1   mirror (13); one simple plex per slot, health from that member's state
//       raid0   striped (12); one plex, stripe size md/chunk_size
//       linear  spanned (11); one plex
//       raid4/5/6 parity (14); one plex with the chunk size
//       raid10  mirror (13) over one striped plex (12) with the chunk size
//   dm  the table of DM_TABLE_STATUS on /dev/mapper/control: linear over one device simple
//       (10), over several spanned (11); striped (12, chunk from the table); mirror (13, one
//       plex per leg); raid as its raid level; crypt and any other target simple (10).
// Extents are the member partitions (or whole disks) with their start and length on the
// disk in bytes, the same ranges the volume pass reports for the volume, in member order
// (md slot order; dm table order, then any slave the table does not name).
//
// Health (VDS codes): member state in_sync 1 (healthy), faulty 8 (failed, plex status 5),
// spare in a slot 2 (rebuilding), write_error, want_replacement or blocked 4 (failing), no
// member in a slot 8 (failed, plex status 3 no media). A redundant volume with a failed
// member but data left is 6 (failed redundancy), one being rebuilt 2, one with a failing
// member 5, one beyond its redundancy 8 (status 5); raid0 and linear fail (8) with any member.
// array_state inactive or clear makes the volume offline (4, health 0), broken failed (5, 8);
// sync_action reshape makes its transition restriping (5). dm: linear, striped, crypt and the
// others are healthy while the table is live; mirror and raid legs have health 0 (unknown):
// their status line is not read.
//
// Failures are recorded as call outcomes in the tree, never thrown: an md/level that cannot
// be read fails the volume's properties; a member folder that cannot be listed fails the
// pack's disk and the volume's plex queries; a member state that cannot be read fails that
// plex's properties; a dm table that cannot be read (control node missing or refused, the
// ioctl refused) ends the volume's plex enumeration with the code after the one plex built
// from the slaves alone (type 0, unknown), so the volume and its extents are still there.
// Codes are win_error codes from the errno.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/block_devices.h"
#include "platform/linux/kernel_ioctl.h"
#include "platform/linux/system_paths.h"
#include "platform/vds.h"

namespace qv {

// The software-array volume name of block device `name` ("md0" -> "/dev/md0").
std::u16string software_volume_name(std::string_view name);

// Fills `out` (cleared first) from the md and dm devices of `disks` (as enumerate_block_devices
// gave them). The control node /dev/mapper/control is opened read-only for the dm tables and
// closed again; only DM_TABLE_STATUS is sent.
void build_software_array_tree(const system_paths& paths, const std::vector<block_device>& disks,
                               vds_service& out, const ioctl_fn& ioctl = kernel_ioctl);

// One target line of a dm table.
struct dm_target_line {
    std::uint64_t start = 0, length = 0; // in 512-byte sectors
    std::string type;                    // "linear", "striped", "crypt", ...
    std::string params;                  // "8:1 2048"
};

// Reads the live table of the dm device major:minor through the control node `control_fd`
// with DM_TABLE_STATUS (growing the buffer while the kernel says it is full, up to 1 MiB).
// 0, or the win_error code of the failure; `version` gets the driver's "4.48.0".
std::uint32_t read_dm_table(int control_fd, std::uint32_t major, std::uint32_t minor,
                            const ioctl_fn& ioctl, std::vector<dm_target_line>& targets,
                            std::string& version);

} // namespace qv
