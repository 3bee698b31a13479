// The one door to the operating system for the hardware scan. It is shaped after the calls the
// scan makes, because the scan log and the snapshot format are written in those terms: device
// interfaces by class with their device nodes, node properties, opening a path with an access
// mask, device controls that take request bytes and fill an answer buffer, the name query,
// the volume queries, the software-array tree, and the machine's facts.
//
// Every call answers in the program's code space (the Windows codes of system_error.h; device
// node calls answer configuration-manager codes, 0 = success). Back ends: the real one of the
// platform, the simulated machine of platform/sim/, and the recorder that wraps either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine_facts.h"

namespace qv {

using sys_handle = std::int64_t;
inline constexpr sys_handle invalid_sys_handle = -1;

// A device node; 0 is never a valid node.
using devinst = std::uint32_t;

// The device interface classes the scan enumerates.
enum class device_class : std::uint32_t {
    disk = 1,         // GUID_DEVINTERFACE_DISK
    volume = 2,       // GUID_DEVINTERFACE_VOLUME
    storage_port = 3, // GUID_DEVINTERFACE_STORAGEPORT
};

// One member of an interface enumeration. A member whose detail could not be read carries the
// error and no path (the scan reports it and goes on).
struct device_interface_entry {
    std::u16string path; // the interface path (on Linux the sysfs path)
    devinst node = 0;
    std::uint32_t detail_error = 0; // non-zero: the interface detail query failed with it
};

// Node properties. Text properties are read as UTF-16; number properties as 32 bits.
enum class device_property : std::uint32_t {
    friendly_name = 1,
    description = 2,
    removal_policy = 3, // number
    manufacturer = 4,
    driver = 5,
    location_info = 6,
    class_name = 7,
    address = 8, // number: the node's address on its bus (a USB device's port on its hub)
};

// Access masks and sharing of open(); the values are the Windows ones the scan log prints.
namespace sys_access {
inline constexpr std::uint32_t generic_read = 0x80000000;
inline constexpr std::uint32_t generic_write = 0x40000000;
inline constexpr std::uint32_t read_data = 0x0001;       // FILE_READ_DATA
inline constexpr std::uint32_t read_attributes = 0x0080; // FILE_READ_ATTRIBUTES
} // namespace sys_access
namespace sys_share {
inline constexpr std::uint32_t read = 1;
inline constexpr std::uint32_t write = 2;
} // namespace sys_share
inline constexpr std::uint32_t sys_open_existing = 3;

// What GetVolumeInformation answers for a volume root.
struct volume_information {
    std::u16string label;
    std::uint32_t serial = 0;
    std::uint32_t max_component_length = 0;
    std::uint32_t fs_flags = 0;
    std::u16string fs_name;
};

struct disk_free_space {
    std::uint64_t free_for_user = 0;
    std::uint64_t total_for_user = 0;
    std::uint64_t total_free = 0;
};

struct vds_service; // the software-array tree, platform/vds.h

class system_interface {
public:
    virtual ~system_interface() = default;

    // --- device nodes -------------------------------------------------------------------
    // The present interfaces of a class, in the system's order. False, with `error`, when the
    // set cannot be obtained.
    virtual bool enum_device_interfaces(device_class cls, std::vector<device_interface_entry>& out,
                                        std::uint32_t& error) = 0;
    // The node's instance ID (as the system spells it; callers lower-case). CR code.
    virtual std::uint32_t get_device_id(devinst node, std::u16string& id) = 0;
    // The parent node. CR code (a node without a parent answers CR_NO_SUCH_DEVNODE, 13).
    virtual std::uint32_t get_parent(devinst node, devinst& parent) = 0;
    // A text property; false when the node does not have it.
    virtual bool get_text_property(devinst node, device_property property,
                                   std::u16string& value) = 0;
    // A number property; CR code (CR_NO_SUCH_VALUE, 37, when absent).
    virtual std::uint32_t get_number_property(devinst node, device_property property,
                                              std::uint32_t& value) = 0;
    // Whether the optional node property query (manufacturer, driver, location, class of a
    // parent) is offered.
    virtual bool has_node_properties() = 0;
    // The system version index the optional queries are gated on (1..14; 14 offers them all).
    virtual std::uint32_t system_version_index() = 0;

    // --- files and device controls ------------------------------------------------------
    // Opens a path ("\\.\PhysicalDrive0", an interface path, a volume name without its
    // trailing separator, ...). Returns 0 and a handle, or the error.
    virtual std::uint32_t open(std::u16string_view path, std::uint32_t access, std::uint32_t share,
                               std::uint32_t disposition, sys_handle& out) = 0;
    virtual void close(sys_handle h) = 0;
    // Sends control `code` with the request bytes; the answer is written into `out` (at most
    // `out_size` bytes) and its length into `returned`. Returns 0 or the error. Requests that
    // carry a time-out are bounded by it; the answer for a command that ran out of time is
    // ERROR_SEM_TIMEOUT (121).
    virtual std::uint32_t device_control(sys_handle h, std::uint32_t code, const void* in,
                                         std::uint32_t in_size, void* out, std::uint32_t out_size,
                                         std::uint32_t& returned) = 0;
    // The first target of an MS-DOS device name ("PhysicalDrive0" -> "\Device\Harddisk0\DR0").
    virtual std::uint32_t query_dos_device(std::u16string_view name, std::u16string& target) = 0;

    // --- volumes ------------------------------------------------------------------------
    // Every volume name ("\\?\Volume{...}\" on Windows), in the system's order. Returns 0, or
    // the error of the first look-up.
    virtual std::uint32_t find_volumes(std::vector<std::u16string>& names) = 0;
    virtual std::uint32_t get_volume_information(std::u16string_view root,
                                                 volume_information& out) = 0;
    virtual std::uint32_t get_disk_free_space(std::u16string_view root, disk_free_space& out) = 0;
    virtual std::uint32_t get_volume_path_names(std::u16string_view name,
                                                std::vector<std::u16string>& paths) = 0;

    // --- software arrays ----------------------------------------------------------------
    // The tree providers -> packs -> disks and volumes -> plexes -> extents, with the outcome
    // of every call in it.
    virtual void query_vds(vds_service& out) = 0;

    // --- the machine --------------------------------------------------------------------
    virtual machine_facts machine() = 0;
};

// Configuration-manager codes the scan meets.
namespace cr_code {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t invalid_devnode = 5;
inline constexpr std::uint32_t no_such_devnode = 13;
inline constexpr std::uint32_t no_such_value = 37;
inline constexpr std::uint32_t buffer_small = 26;
} // namespace cr_code

} // namespace qv
