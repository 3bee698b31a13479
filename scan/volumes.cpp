// The volume enumeration and the per-volume details query.
//
// Answers of the device controls are read through the layouts of platform/ioctl_volume.h,
// always bounded by the byte count the system returned: an answer shorter than its fixed
// part counts as a failed control, and lists and names inside an answer are cut to what came
// back.
#include "scan/volumes.h"

#include <cinttypes>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "logging/api_error_logger.h"
#include "logging/logger.h"
#include "platform/assert.h"
#include "platform/ioctl_volume.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

// Lists the system's volumes as records, then on request fills one record with file system facts,
// free space, mount points, length, disk extents and NTFS data, logging along the way.
// enum_volumes maps NT device names to interface paths first, so that each volume found afterwards
// can be given its path by its device name. query_volume_details takes such a record, relying on
// its name and dos_device, and gives up only if the basic volume information cannot be had; later
// failures are reported and leave gaps. The device controls go through one volume_device with one
// shared buffer, so an answer has to be read before the next control is sent. Two of the queries
// also count signs of a RAM disk, and their sum goes into is_ram_disk.
constexpr std::u16string_view win32_prefix = u"\\\\?\\";

// QueryDosDevice takes a device name without the "\\?\" prefix of a path.
std::u16string_view without_prefix(std::u16string_view path) {
    // A path shorter than the prefix is harmless, because substr cuts to the available length and
    // the comparison just fails. The result is a view into the caller's string, which must outlive
    // it.
    if (path.substr(0, win32_prefix.size()) == win32_prefix)
        path.remove_prefix(win32_prefix.size());
    return path;
}

// Volume names end in a backslash that QueryDosDevice does not accept and that would make
// CreateFile open the root directory instead of the volume. At most one is removed, and the result
// is a view into the argument.
std::u16string_view without_trailing_backslash(std::u16string_view name) {
    if (!name.empty() && name.back() == u'\\')
        name.remove_suffix(1);
    return name;
}

// Copying through memcpy keeps the read valid at offsets that are not aligned for T. Nothing is
// bounds-checked here: the caller must already know that offset plus sizeof(T) lies within the
// answer, usually through the min_size given to volume_device::control.
template <typename T> T read_at(const std::uint8_t* bytes, std::size_t offset) {
    T v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

// A UTF-16 name of `length_bytes` bytes at `offset` of an answer of `returned` bytes, cut to
// what came back.
std::u16string name_at(const std::uint8_t* bytes, std::size_t offset, std::size_t length_bytes,
                       std::size_t returned) {
    // An offset at or past the end gives zero available bytes instead of a wrapped subtraction.
    // Halving then drops an odd last byte: with a stated length of 10 bytes but 7 available, the
    // name gets 3 characters.
    const std::size_t available = returned > offset ? returned - offset : 0;
    const std::size_t chars = std::min(length_bytes, available) / 2;
    std::u16string name(chars, u'\0');
    std::memcpy(name.data(), bytes + offset, chars * 2);
    return name;
}

// "\Device\" followed by one hexadecimal number of at most eight digits and nothing else: the
// device name a known RAM-disk driver gives its volumes.
bool is_hex_device_name(std::u16string_view name) {
    constexpr std::u16string_view device = u"\\Device\\";
    // The prefix comparison is case-sensitive, although the digits may be in either case.
    // "\Device\1a2B" passes, while "\Device\HarddiskVolume3" fails at its first letter after the
    // prefix.
    if (name.substr(0, device.size()) != device)
        return false;
    const std::u16string_view digits = name.substr(device.size());
    // The bare prefix with nothing after it is refused here, since the loop below would accept an
    // empty digit string.
    if (digits.empty() || digits.size() > 8)
        return false;
    for (char16_t c : digits)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// Reads exactly 16 bytes, so the caller must have checked that the answer holds that many. The
// local copy gives guid_text an array independent of the answer buffer.
std::string guid_bytes_text(const std::uint8_t* bytes) {
    std::uint8_t g[16];
    std::memcpy(g, bytes, 16);
    return guid_text(g);
}

// One device control into the shared answer buffer. Failures, and answers shorter than
// `min_size`, are reported as "DeviceIoControl" with the path and code; false then.
class volume_device {
public:
    // The handle is borrowed: this class does not close it, so the creator must do so after the
    // last control. The system interface is held by reference and must outlive the object; errors
    // may be null, which silences the reports.
    volume_device(system_interface& sys, sys_handle h, std::string path, api_error_cb* errors)
        : sys(sys), h(h), path(std::move(path)), errors(errors), buffer(answer_size) {}

    static constexpr std::uint32_t answer_size = 64 * 1024;

    // Sends the code without input and leaves the answer in data() and size() until the next call
    // overwrites both. After success, size() lies between min_size and answer_size, which is what
    // lets the callers read fixed fields without further checks.
    bool control(std::uint32_t code, std::size_t min_size, std::uint32_t& error) {
        returned = 0;
        error = sys.device_control(h, code, nullptr, 0, buffer.data(), answer_size, returned);
        // This has to be tested before the answer is used, because size() bounds the later reads;
        // a count above the buffer's size would let them run past its end.
        if (error == 0 && returned > answer_size)
            error =
                win_error::invalid_parameter; // a back end that claims more than it had room for
        // The code is made up here for a call that succeeded but returned too little, so callers
        // have a single failure path. With a min_size of 8 and 4 bytes returned, the control fails
        // with insufficient_buffer.
        if (error == 0 && returned < min_size)
            error = win_error::insufficient_buffer;
        if (error != 0) {
            // A failed control exposes no partial answer: size() becomes 0 even if the system had
            // returned some bytes.
            returned = 0;
            if (errors)
                errors->report("DeviceIoControl", error, "%s 0x%08x", path.c_str(), code);
            return false;
        }
        return true;
    }
    // For callers that need only success or failure; the error code has already been reported by
    // the other overload.
    bool control(std::uint32_t code, std::size_t min_size) {
        std::uint32_t error = 0;
        return control(code, min_size, error);
    }

    const std::uint8_t* data() const { return buffer.data(); }
    std::uint32_t size() const { return returned; }

private:
    system_interface& sys;
    sys_handle h;
    std::string path;
    api_error_cb* errors;
    std::vector<std::uint8_t> buffer;
    std::uint32_t returned = 0;
};

// A failure stores none64, the mark for "not determined", which query_volume_details looks for
// when deciding whether to estimate the length from other facts.
void query_length(volume_device& dev, volume_record& vol, indenting_logger* log) {
    log->log(2, "IOCTL_DISK_GET_LENGTH_INFO\n");
    if (!dev.control(IOCTL_DISK_GET_LENGTH_INFO, sizeof(get_length_information))) {
        vol.length = none64;
        return;
    }
    vol.length = read_at<std::uint64_t>(dev.data(), offsetof(get_length_information, length));
    log_indented(log, 2, 2, "Length (Size)              %" PRIu64 "\n", vol.length);
}

// Returns the number of RAM-disk signs seen (0 or 1).
int query_extents(volume_device& dev, volume_record& vol, indenting_logger* log) {
    log->log(2, "IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS\n");
    // Only the header is demanded, so an answer with no extents, or with fewer than its count
    // claims, still succeeds and is cut below.
    if (!dev.control(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, volume_disk_extents_header_size))
        return 0;
    const std::uint8_t* p = dev.data();
    const std::uint32_t count =
        read_at<std::uint32_t>(p, offsetof(volume_disk_extents, number_of_disk_extents));
    // The subtraction cannot wrap because control guaranteed at least the header. The division
    // counts whole entries only: with a stated count of 3 and room for two and a half, the loop
    // reads 2.
    const std::size_t fit = (dev.size() - volume_disk_extents_header_size) / sizeof(disk_extent);
    log->inc_indent(2);
    log->log(2, "Extents:\n");
    // Cleared after the control succeeded, so a repeated query replaces the earlier extents
    // instead of adding to them.
    vol.extents.clear();
    for (std::size_t i = 0; i < count && i < fit; ++i) {
        const std::size_t at = volume_disk_extents_header_size + i * sizeof(disk_extent);
        extent_record e;
        e.disk = read_at<std::uint32_t>(p, at + offsetof(disk_extent, disk_number));
        e.offset = read_at<std::uint64_t>(p, at + offsetof(disk_extent, starting_offset));
        e.length = read_at<std::uint64_t>(p, at + offsetof(disk_extent, extent_length));
        vol.extents.push_back(e);
        log->log(2, "%2u. DiskNumber             %u\n", static_cast<unsigned>(i + 1), e.disk);
        log_indented(log, 2, 4, "StartingOffset         %" PRIu64 "\n", e.offset);
        log_indented(log, 2, 4, "ExtentLength           %" PRIu64 "\n", e.length);
    }
    int signs = 0;
    // A lone extent on disk none32 points at no real disk. Dropping it keeps its length out of the
    // size estimate in query_volume_details, which then sees a sum of 0 and may use the free space
    // figures; the returned sign keeps the observation.
    if (vol.extents.size() == 1 && vol.extents[0].disk == none32) {
        log->log(2, "Dummy extent set, ignored (SoftPerfect RamDisk?)\n");
        vol.extents.clear();
        signs = 1;
    }
    log->dec_indent(2);
    return signs;
}

// The file system control fails on volumes that are not NTFS, and has_ntfs_data is then not set
// here. Only the base structure is required; the extended block behind it is optional and is
// checked separately against the returned size.
void query_ntfs_data(volume_device& dev, volume_record& vol, indenting_logger* log) {
    log->log(2, "FSCTL_GET_NTFS_VOLUME_DATA\n");
    if (!dev.control(FSCTL_GET_NTFS_VOLUME_DATA, sizeof(ntfs_volume_data_buffer)))
        return;
    ntfs_volume_data_buffer b;
    std::memcpy(&b, dev.data(), sizeof b);
    ntfs_volume_data& d = vol.ntfs_data;
    vol.has_ntfs_data = true;
    d.volume_serial = b.volume_serial_number;
    d.sectors = b.number_sectors;
    d.clusters = b.total_clusters;
    d.free_clusters = b.free_clusters;
    d.reserved_clusters = b.total_reserved;
    d.bytes_per_sector = b.bytes_per_sector;
    d.bytes_per_cluster = b.bytes_per_cluster;
    d.bytes_per_record_segment = b.bytes_per_file_record_segment;
    d.clusters_per_record_segment = b.clusters_per_file_record_segment;
    d.mft_valid_data_length = b.mft_valid_data_length;
    d.mft_start = b.mft_start_lcn;
    d.mft2_start = b.mft2_start_lcn;
    d.mft_zone_start = b.mft_zone_start;
    d.mft_zone_end = b.mft_zone_end;

    // The extended block counts as present only when its byte count and both version words
    // came back.
    const bool has_ext =
        dev.size() >= ntfs_extended_volume_data_offset + ntfs_extended_version_size;
    std::uint32_t ext_bytes = 0;
    std::uint16_t major = 0, minor = 0;
    if (has_ext) {
        const std::uint8_t* x = dev.data() + ntfs_extended_volume_data_offset;
        ext_bytes = read_at<std::uint32_t>(x, offsetof(ntfs_extended_volume_data, byte_count));
        major = read_at<std::uint16_t>(x, offsetof(ntfs_extended_volume_data, major_version));
        minor = read_at<std::uint16_t>(x, offsetof(ntfs_extended_volume_data, minor_version));
        // The block's own byte count must also cover the version words before they are stored. If
        // it is too small, the raw values still appear in the log below but the record's version
        // is not touched.
        if (ext_bytes >= ntfs_extended_version_size) {
            d.major_version = major;
            d.minor_version = minor;
        }
    }

    log->inc_indent(2);
    // The returned size is logged because it shows whether the extended block came along with the
    // base structure.
    log->log(2, "[%u bytes]\n", dev.size());
    log->log(2, "VolumeSerialNumber         %016" PRIX64 "\n", d.volume_serial);
    log->log(2, "NumberSectors              %" PRIu64 "\n", d.sectors);
    log->log(2, "TotalClusters              %" PRIu64 "\n", d.clusters);
    log->log(2, "FreeClusters               %" PRIu64 "\n", d.free_clusters);
    log->log(2, "TotalReserved              %" PRIu64 "\n", d.reserved_clusters);
    log->log(2, "BytesPerSector             %u\n", d.bytes_per_sector);
    log->log(2, "BytesPerCluster            %u\n", d.bytes_per_cluster);
    log->log(2, "BytesPerFileRecordSegment  %u\n", d.bytes_per_record_segment);
    log->log(2, "ClustersPerFileRecordSeg.  %u\n", d.clusters_per_record_segment);
    log->log(2, "MftValidDataLength         %" PRIu64 "\n", d.mft_valid_data_length);
    log->log(2, "MftStartLcn                %" PRIu64 "\n", d.mft_start);
    log->log(2, "Mft2StartLcn               %" PRIu64 "\n", d.mft2_start);
    log->log(2, "MftZoneStart               %" PRIu64 "\n", d.mft_zone_start);
    log->log(2, "MftZoneEnd                 %" PRIu64 "\n", d.mft_zone_end);
    if (has_ext) {
        log->log(2, "Ext.ByteCount              %u\n", ext_bytes);
        log->log(2, "Ext.MajorVersion           %hu\n", major);
        log->log(2, "Ext.MinorVersion           %hu\n", minor);
    }
    log->dec_indent(2);
}

// Returns the number of RAM-disk signs seen.
int query_mount_manager(volume_device& dev, indenting_logger* log) {
    int signs = 0;

    log->log(2, "IOCTL_MOUNTDEV_QUERY_DEVICE_NAME\n");
    // The minimum is the offset of the name, so an empty name is a valid answer. The length field
    // counts bytes, not characters, and name_at cuts it to what came back.
    if (dev.control(IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, offsetof(mountdev_name, name))) {
        const std::uint16_t length =
            read_at<std::uint16_t>(dev.data(), offsetof(mountdev_name, name_length));
        const std::u16string name =
            name_at(dev.data(), offsetof(mountdev_name, name), length, dev.size());
        if (is_hex_device_name(name))
            ++signs;
        log_indented(log, 2, 2, "NameLength                 %hu bytes\n", length);
        log_indented(log, 2, 2, "Name                       [%s]\n", to_utf8(name).c_str());
    }

    log->log(2, "IOCTL_MOUNTDEV_QUERY_UNIQUE_ID\n");
    if (dev.control(IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, offsetof(mountdev_unique_id, unique_id))) {
        const std::uint16_t length =
            read_at<std::uint16_t>(dev.data(), offsetof(mountdev_unique_id, unique_id_length));
        // The sign rests on the stated length, not on the bytes that arrived: a stated 64 counts
        // even when the dump below is cut short.
        if (length == 64)
            ++signs;
        const std::size_t at = offsetof(mountdev_unique_id, unique_id);
        // The control's minimum size equals this offset, so the subtraction cannot wrap. If 64
        // bytes are stated but 40 follow the offset, 40 are dumped.
        const std::size_t shown = std::min<std::size_t>(length, dev.size() - at);
        log->inc_indent(2);
        log->log(2, "UniqueIdLength             %hu\n", length);
        log->log(2, "UniqueID:\n");
        hex_dump(log, dev.data() + at, shown);
        log->dec_indent(2);
    }

    log->log(2, "IOCTL_MOUNTDEV_QUERY_STABLE_GUID\n");
    std::uint32_t error = 0;
    // The overload with the error code is needed because the reason for the failure matters:
    // not_supported is a sign, while any other error, including an answer that is too short, is
    // not.
    if (dev.control(IOCTL_MOUNTDEV_QUERY_STABLE_GUID, sizeof(mountdev_stable_guid), error))
        log_indented(log, 2, 2, "StableGuid                 %s\n",
                     guid_bytes_text(dev.data()).c_str());
    else if (error == win_error::not_supported)
        ++signs;

    log->log(2, "IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME\n");
    // This answer is only logged and adds no sign, so the function returns at most 3: for the
    // device name, the unique id length and the unsupported stable GUID.
    if (dev.control(IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME,
                    offsetof(mountdev_suggested_link_name, name))) {
        const std::uint8_t flag = dev.data()[offsetof(mountdev_suggested_link_name,
                                                      use_only_if_there_are_no_other_links)];
        const std::uint16_t length =
            read_at<std::uint16_t>(dev.data(), offsetof(mountdev_suggested_link_name, name_length));
        const std::u16string name =
            name_at(dev.data(), offsetof(mountdev_suggested_link_name, name), length, dev.size());
        log_indented(log, 2, 2, "UseOnlyIfThereAreNo...     %u\n", static_cast<unsigned>(flag));
        log_indented(log, 2, 2, "NameLength                 %hu bytes\n", length);
        log_indented(log, 2, 2, "Name                       [%s]\n", to_utf8(name).c_str());
    }
    return signs;
}

} // namespace

// Appends to vols without clearing it. False means the volume search itself failed, in which case
// vols is untouched; problems with single interfaces or volumes are reported and the loop goes on.
bool enum_volumes(system_interface& sys, std::vector<volume_record>& vols, indenting_logger* log) {
    QV_ASSERT(log);
    diskvol_logger errors(log);
    log->log(2, "Enumerating volume paths...\n");

    // NT device name -> volume interface path; the first interface on a name is kept.
    std::map<std::u16string, std::u16string> symlinks;
    std::vector<device_interface_entry> interfaces;
    std::uint32_t error = 0;
    // A failure here costs only the symlinks: the map stays empty and the volumes are still
    // enumerated below.
    if (!sys.enum_device_interfaces(device_class::volume, interfaces, error)) {
        errors.report("SetupDiGetClassDevs", error, nullptr);
    } else {
        for (std::size_t i = 0; i < interfaces.size(); ++i) {
            const device_interface_entry& entry = interfaces[i];
            const unsigned counter = static_cast<unsigned>(i + 1);
            if (entry.detail_error != 0) {
                // The reported index counts from 0, while the counter in the log lines counts from
                // 1, so the third interface is 2 here and 3 there.
                errors.report("SetupDiGetDeviceInterfaceDetail", entry.detail_error, "%u",
                              static_cast<unsigned>(i));
                continue;
            }
            const std::string path8 = to_utf8(entry.path);
            std::u16string target;
            const std::uint32_t e = sys.query_dos_device(without_prefix(entry.path), target);
            if (e != 0) {
                log->log(2, "%2u. %s\n", counter, path8.c_str());
                errors.report("QueryDosDevice", e, "%s", path8.c_str());
                continue;
            }
            log->log(2, "%2u. %s -> %s\n", counter, path8.c_str(), to_utf8(target).c_str());
            // emplace leaves an existing entry alone, so a second interface on the same device
            // name is logged but does not replace the first path.
            if (!symlinks.emplace(target, entry.path).second)
                log_indented(log, 2, 4, "*** Duplicate! ***\n");
        }
    }

    log->log(2, "---\n");
    log->log(2, "Enumerating disk volumes...\n");
    std::vector<std::u16string> names;
    error = sys.find_volumes(names);
    if (error != 0) {
        errors.report("FindFirstVolume", error, nullptr);
        return false;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        volume_record vol;
        vol.name = names[i];
        const std::string name8 = to_utf8(vol.name);
        log->log(2, "%2u. %s\n", static_cast<unsigned>(i + 1), name8.c_str());
        log->inc_indent(4);

        // A view into vol.name, so it must not be used after the record is moved into vols further
        // down.
        const std::u16string_view device = without_trailing_backslash(vol.name);
        std::u16string target;
        if (const std::uint32_t e = sys.query_dos_device(without_prefix(device), target); e == 0) {
            vol.dos_device = target;
            log->log(2, "DosDeviceName                %s\n", to_utf8(target).c_str());
        } else {
            errors.report("QueryDosDevice", e, "%s", name8.c_str());
        }
        // A failed QueryDosDevice leaves the name empty and there is nothing to look up. Otherwise
        // the map needs an exact, case-sensitive match with the name found for an interface.
        if (!vol.dos_device.empty()) {
            if (auto it = symlinks.find(vol.dos_device); it != symlinks.end()) {
                vol.symlink = it->second;
                log->log(2, "VolumeSymlink                %s\n", to_utf8(vol.symlink).c_str());
            } else {
                log->log(2, "VolumeSymlink                ?\n");
            }
        }

        // Only the flags are wanted here; the details query reads the rest.
        volume_information info;
        // The name is passed with its trailing backslash, which GetVolumeInformation requires,
        // unlike the device query above.
        const std::uint32_t e = sys.get_volume_information(vol.name, info);
        if (e == 0)
            vol.fs_flags = info.fs_flags;
        // Locked volumes and those without a recognized file system are kept, with fs_flags not
        // filled in, because their extents and length can still be queried. Any other error drops
        // the volume from the result. The move is harmless to the report below, which uses name8
        // and runs only when nothing was moved.
        if (e == 0 || e == fve_e_locked_volume || e == win_error::unrecognized_volume)
            vols.push_back(std::move(vol));
        else
            errors.report("GetVolumeInformation", e, "%s", name8.c_str());
        // Balances the inc_indent at the top of the loop body; an early continue added in between
        // would leave all later log lines shifted.
        log->dec_indent(4);
    }
    return true;
}

// True does not mean that the facts were read: a locked or unrecognized volume also gives true,
// with has_info false and the facts cleared. On any other error it returns false and, apart from
// locked, leaves the record as it was.
bool query_volume_info(system_interface& sys, volume_record& vol, indenting_logger* log,
                       api_error_cb* errors) {
    QV_ASSERT(log);
    vol.locked = false;
    volume_information info;
    const std::uint32_t e = sys.get_volume_information(vol.name, info);
    if (e == 0) {
        vol.label = info.label;
        vol.fs_name = info.fs_name;
        vol.serial = info.serial;
        vol.fs_flags = info.fs_flags;
        vol.has_info = true;
        log->log(2, "Name                         [%s]\n", to_utf8(vol.label).c_str());
        // The serial is printed as two 16-bit halves, the way Windows shows it: 0x1234ABCD becomes
        // 1234-ABCD.
        log->log(2, "Serial                       %04X-%04X\n", vol.serial >> 16,
                 vol.serial & 0xFFFFu);
        log->log(2, "Flags                        0x%08x\n", vol.fs_flags);
        log->log(2, "FileSystem                   [%s]\n", to_utf8(vol.fs_name).c_str());
        return true;
    }
    if (errors)
        errors->report("GetVolumeInformation", e, "%s", to_utf8(vol.name).c_str());
    if (e == fve_e_locked_volume)
        vol.locked = true;
    if (e != fve_e_locked_volume && e != win_error::unrecognized_volume)
        return false;
    // Wipes what an earlier query may have stored, so a volume that has since been locked does not
    // keep its old label, serial and file system name.
    vol.has_info = false;
    vol.label.clear();
    vol.serial = 0;
    vol.fs_flags = 0;
    vol.fs_name.clear();
    return true;
}

// The list is cleared before the call, so it is empty after a failure; only the return value tells
// that apart from a volume that has no mount points.
bool query_mount_points(system_interface& sys, volume_record& vol, indenting_logger* log,
                        api_error_cb* errors) {
    QV_ASSERT(log);
    log->log(2, "MountPoints:\n");
    vol.mount_points.clear();
    std::vector<std::u16string> paths;
    if (const std::uint32_t e = sys.get_volume_path_names(vol.name, paths); e != 0) {
        if (errors)
            errors->report("GetVolumePathNamesForVolumeName", e, "%s", to_utf8(vol.name).c_str());
        return false;
    }
    log->inc_indent(2);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        vol.mount_points.push_back(paths[i]);
        log->log(2, "%2u. %s\n", static_cast<unsigned>(i + 1), to_utf8(paths[i]).c_str());
    }
    if (paths.empty())
        log->log(2, "<none>\n");
    log->dec_indent(2);
    return true;
}

// Returns false only when query_volume_info does. Every step after that is optional: its failure
// is reported and the function still returns true, so callers must expect none64 and missing data.
bool query_volume_details(system_interface& sys, volume_record& vol, indenting_logger* log) {
    QV_ASSERT(log);
    diskvol_logger errors(log);
    if (!query_volume_info(sys, vol, log, &errors))
        return false;

    disk_free_space space;
    const std::uint32_t space_error = sys.get_disk_free_space(vol.name, space);
    if (space_error == 0) {
        vol.free_for_user = space.free_for_user;
        vol.total_for_user = space.total_for_user;
        vol.total_free = space.total_free;
        log->log(2, "FreeDiskSpace                %" PRIu64 "\n", vol.total_free);
        log->log(2, "FreeDiskSpaceForUser         %" PRIu64 "\n", vol.free_for_user);
        log->log(2, "TotalDiskSpaceForUser        %" PRIu64 "\n", vol.total_for_user);
    } else {
        errors.report("GetDiskFreeSpaceEx", space_error, "%s", to_utf8(vol.name).c_str());
        // All three figures are set together, so a record never mixes new values with those of an
        // earlier query.
        vol.total_free = vol.free_for_user = vol.total_for_user = none64;
    }

    // The result is ignored on purpose of the flow here: a failure has been reported and the
    // remaining queries do not depend on the mount points.
    query_mount_points(sys, vol, log, &errors);

    int signs = 0;
    const std::u16string path(without_trailing_backslash(vol.name));
    sys_handle h = invalid_sys_handle;
    // Write sharing is requested because a mounted volume is normally in use by others, and the
    // open would be refused without it.
    std::uint32_t e = sys.open(path, sys_access::generic_read, sys_share::read | sys_share::write,
                               sys_open_existing, h);
    if (e != 0) {
        errors.report("CreateFile", e, "read");
        // Opening a volume for reading usually takes administrator rights. A handle with attribute
        // access alone still serves controls that need no read access, so some facts can be had;
        // the others fail one by one and are reported.
        e = sys.open(path, sys_access::read_attributes, sys_share::read | sys_share::write,
                     sys_open_existing, h);
        if (e != 0)
            errors.report("CreateFile", e, "read_attributes");
    }
    if (e == 0) {
        volume_device dev(sys, h, to_utf8(path), &errors);
        query_length(dev, vol, log);
        signs += query_extents(dev, vol, log);
        query_ntfs_data(dev, vol, log);
        signs += query_mount_manager(dev, log);

        // Runs after query_length and query_extents because it needs the results of both. The
        // extent lengths are preferred: two of 100 and 200 bytes give 300.
        if (vol.length == none64) {
            // A sum that wraps past 64 bits is no size: it saturates to "not determined".
            std::uint64_t sum = 0;
            for (const extent_record& x : vol.extents)
                sum = x.length > none64 - sum ? none64 : sum + x.length;
            std::uint64_t estimate = sum == none64 ? 0 : sum;
            // Equal free figures are taken to mean that no quota narrows the user's view, so the
            // user's total can stand for the volume's size. With 50 bytes free in total but 20 for
            // the user, no estimate is made and the length stays none64.
            if (estimate == 0 && space_error == 0 && vol.total_free == vol.free_for_user)
                estimate = vol.total_for_user;
            if (estimate != 0 && estimate != none64) {
                log->log(2, "EstimatedSize                %" PRIu64 "\n", estimate);
                vol.length = estimate;
            }
        }
        // The handle is closed only after the last control, since dev keeps using it without
        // owning it.
        sys.close(h);
    }

    // All four signs are required: the dummy extent from query_extents and the three from
    // query_mount_manager. A volume showing three is not marked, and one that could not be opened
    // has none, which leaves only the name test on the dos_device that enum_volumes stored.
    vol.is_ram_disk = signs == 4 || vol.dos_device.find(u"Secdisc") != std::u16string::npos;
    return true;
}

} // namespace qv
