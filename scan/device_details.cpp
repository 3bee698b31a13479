/*
 * Gathers what Windows reports about one disk into its drive_record and logs the answers on the
 * way. query_device_details opens the device and runs the queries in a fixed order; several share
 * one 64 KB buffer, so each copies out what it needs before the next overwrites it. Once the
 * device is open, a failed query does not stop the ones after it. Some steps depend on fields set
 * by earlier ones: the USB query on the bus type, the NVMe read on the SCSI address. The functions
 * outside the unnamed namespaces can also be called on their own.
 */
#include "scan/device_details.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "logging/api_error_logger.h"
#include "logging/logger.h"
#include "platform/assert.h"
#include "platform/guid.h"
#include "platform/ioctl_ata.h"
#include "platform/ioctl_storage.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"
#include "scan/ata_ioctl.h"
#include "scan/ata_regs.h"
#include "scan/ata_regs_scsi_sat.h"
#include "scan/nvme_query.h"
#include "scan/smart_read.h"
#include "scan/storage_stack_assemble.h"

namespace qv {

namespace {

// The one buffer the large answers (descriptors, geometry, layout, inquiry data) go into.
constexpr std::uint32_t big_buffer_size = 64 * 1024;

using bytes = std::vector<std::uint8_t>;

// A copy of the layout `T` at `offset`. The caller has checked that the fields it reads lie in
// the answer; a layout whose trailing part (a one-byte data array, padding) runs past the end
// of the buffer gets zeros there instead of bytes from beyond it.
template <class T> T read_at(const bytes& buf, std::size_t offset) {
    // The value starts zeroed and the copy is cut at the end of the buffer. At offset 65530 of a
    // 65536-byte buffer, 6 bytes are copied and the rest stay zero; at or past the end, the whole
    // value is zero.
    T value{};
    if (offset < buf.size())
        std::memcpy(&value, buf.data() + offset, std::min(sizeof value, buf.size() - offset));
    return value;
}

// The first three GUID fields are stored little-endian and are built byte by byte, so the result
// does not depend on alignment or host byte order. Bytes 78 56 34 12 give data1 0x12345678. The
// last eight bytes are a plain sequence and are copied in order.
guid guid_from_bytes(const std::uint8_t (&b)[16]) {
    guid g;
    g.data1 = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
              std::uint32_t(b[3]) << 24;
    g.data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    g.data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
    std::memcpy(g.data4, b + 8, 8);
    return g;
}

// Sends a standard query for `property` into `out`. 0 when the call succeeded and the answer
// fits the buffer; `returned` is then the answer's length.
std::uint32_t query_property(system_interface& sys, sys_handle h, std::uint32_t property, void* out,
                             std::uint32_t out_size, std::uint32_t& returned) {
    storage_property_query query{};
    query.property_id = property;
    query.query_type = property_standard_query;
    // The output is cleared because callers pass the same buffer for one query after another.
    // Without this, a short answer would be followed by remains of the previous one, and read_at
    // would take them for fields.
    std::memset(out, 0, out_size);
    returned = 0;
    std::uint32_t e = sys.device_control(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out,
                                         out_size, returned);
    // Callers use the returned count as a bound for reading the buffer, so a count larger than the
    // buffer is turned into an error here. After a 0 result, they can rely on it being at most
    // out_size.
    if (e == 0 && returned > out_size)
        e = win_error::insufficient_buffer;
    return e;
}

// --- storage descriptors ------------------------------------------------------------------

void query_device_descriptor(system_interface& sys, sys_handle h, drive_record& dev,
                             indenting_logger* log, api_error_cb& errors, bytes& buf) {
    log->log(2, "IOCTL_STORAGE_QUERY_PROPERTY / StorageDevice\n");
    std::uint32_t returned = 0;
    const std::uint32_t e =
        query_property(sys, h, storage_property::device, buf.data(), big_buffer_size, returned);
    if (e != 0) {
        errors.report("DeviceIoControl", e, "StorageDeviceProperty");
        return;
    }
    const auto d = read_at<storage_device_descriptor>(buf, 0);
    // The string offsets count from the start of the descriptor. The span ends at the bytes
    // returned, not at the end of the buffer, so an offset beyond the answer gives an empty
    // string.
    const std::span<const std::uint8_t> answer(buf.data(), returned);
    dev.vendor = descriptor_string(answer, d.vendor_id_offset, true);
    dev.product = descriptor_string(answer, d.product_id_offset, true);
    dev.revision = descriptor_string(answer, d.product_revision_offset, true);
    // Offset 0 means that the device gave no serial number, and both fields then keep what they
    // held. The raw copy keeps the leading and trailing spaces that the other one loses.
    if (d.serial_number_offset != 0) {
        dev.serial = descriptor_string(answer, d.serial_number_offset, true);
        dev.raw_serial = descriptor_string(answer, d.serial_number_offset, false);
    }
    // query_device_details tests this field later to decide whether the USB connection is queried,
    // so this query has to run before that test.
    dev.bus_type = d.bus_type;
    dev.removable_media = d.removable_media != 0;

    log->inc_indent(2);
    log->log(2, "[%u bytes]\n", returned);
    log->log(2, "DeviceType                 %u\n", d.device_type);
    log->log(2, "DeviceTypeModifier         %u\n", d.device_type_modifier);
    log->log(2, "RemovableMedia             %u\n", d.removable_media);
    log->log(2, "CommandQueueing            %u\n", d.command_queueing);
    log->log(2, "VendorIdOffset             %u\n", d.vendor_id_offset);
    log->log(2, "ProductIdOffset            %u\n", d.product_id_offset);
    log->log(2, "ProductRevisionOffset      %u\n", d.product_revision_offset);
    log->log(2, "SerialNumberOffset         %u\n", d.serial_number_offset);
    log->log(2, "BusType                    %u\n", d.bus_type);
    log->log(2, "RawPropertiesLength        %u\n", d.raw_properties_length);
    if (d.raw_properties_length != 0) {
        // The sum is formed in 64 bits because the length comes from the answer: 0xFFFFFFFF plus
        // the offset would wrap in 32 bits and pass the check. Only a block that lies wholly
        // inside the returned bytes is dumped.
        if (std::uint64_t(returned) <
            storage_device_raw_properties_offset + std::uint64_t(d.raw_properties_length)) {
            log->log(2, "RawDeviceProperties        INVALID SIZE!\n");
        } else {
            log->log(2, "RawDeviceProperties:\n");
            hex_dump(log, buf.data() + storage_device_raw_properties_offset,
                     d.raw_properties_length);
        }
    }
    log->log(2, "Vendor                     [%s]\n", dev.vendor.c_str());
    log->log(2, "Product                    [%s]\n", dev.product.c_str());
    log->log(2, "Revsion                    [%s]\n", dev.revision.c_str());
    log->log(2, "Serial                     [%s]\n", dev.serial.c_str());
    log->dec_indent(2);
}

// Walks the chain of identifiers in the answer. The announced count is only an upper limit: the
// walk also ends when an identifier does not fit the returned bytes or when a step is zero.
// Identifiers found before that point stay in the record.
void query_device_ids(system_interface& sys, sys_handle h, drive_record& dev, indenting_logger* log,
                      api_error_cb& errors, bytes& buf) {
    log->log(2, "IOCTL_STORAGE_QUERY_PROPERTY / StorageDeviceIdProperty\n");
    std::uint32_t returned = 0;
    const std::uint32_t e =
        query_property(sys, h, storage_property::device_id, buf.data(), big_buffer_size, returned);
    if (e != 0) {
        errors.report("DeviceIoControl", e, "StorageDeviceIdProperty");
        return;
    }
    const auto d = read_at<storage_device_id_descriptor>(buf, 0);
    log->inc_indent(2);
    log->log(2, "Version                    0x%08x\n", d.version);
    log->log(2, "NumberOfIdentifiers        %u\n", d.number_of_identifiers);
    std::size_t offset = storage_device_id_first_offset;
    for (std::uint32_t i = 0; i < d.number_of_identifiers; ++i) {
        // The header is checked before it is read, and the data only afterwards, because the data
        // size comes from the header. For a 16-byte header at offset 12 with 20 identifier bytes,
        // the answer must hold at least 48 bytes.
        if (offset + storage_identifier_header_size > returned)
            break;
        const auto id = read_at<storage_identifier>(buf, offset);
        const std::size_t data = offset + storage_identifier_header_size;
        if (data + id.identifier_size > returned)
            break;
        // Only these four kinds are kept in the record; the others are just logged. The bytes are
        // stored with their explicit length, so an identifier that is binary or contains zero
        // bytes is kept whole. New entries are added behind those already in the list.
        if (id.type == storage_id_type::vendor_id || id.type == storage_id_type::eui64 ||
            id.type == storage_id_type::fc_ph_name || id.type == storage_id_type::scsi_name_string)
            dev.identifiers.emplace_back(reinterpret_cast<const char*>(buf.data() + data),
                                         id.identifier_size);
        log->log(2, "%2u. CodeSet                %u\n", i + 1, id.code_set);
        log->inc_indent(4);
        log->log(2, "Type                   %u\n", id.type);
        log->log(2, "Association            %u\n", id.association);
        log->log(2, "Identifier:\n");
        hex_dump(log, buf.data() + data, id.identifier_size);
        log->dec_indent(4);
        // A zero step would visit the same identifier again for every one announced.
        if (id.next_offset == 0)
            break;
        // The step counts from the start of the current identifier, not from the start of the
        // answer.
        offset += id.next_offset;
    }
    log->dec_indent(2);
}

// The adapter's bus type goes into a field of its own and does not replace the device's, since the
// two can differ. On failure the field keeps its former value.
void query_adapter(system_interface& sys, sys_handle h, drive_record& dev, indenting_logger* log,
                   api_error_cb& errors, bytes& buf) {
    log->log(2, "IOCTL_STORAGE_QUERY_PROPERTY / StorageAdapter\n");
    std::uint32_t returned = 0;
    const std::uint32_t e =
        query_property(sys, h, storage_property::adapter, buf.data(), big_buffer_size, returned);
    if (e != 0) {
        errors.report("DeviceIoControl", e, "StorageAdapterProperty");
        return;
    }
    const auto a = read_at<storage_adapter_descriptor>(buf, 0);
    dev.adapter_bus_type = a.bus_type;
    log->inc_indent(2);
    log->log(2, "MaximumTransferLength      %u\n", a.maximum_transfer_length);
    log->log(2, "AlignmentMask              %u\n", a.alignment_mask);
    log->log(2, "AdapterUsesPio             %u\n", a.adapter_uses_pio);
    log->log(2, "AdapterScansDown           %u\n", a.adapter_scans_down);
    log->log(2, "CommandQueueing            %u\n", a.command_queueing);
    log->log(2, "AcceleratedTransfer        %u\n", a.accelerated_transfer);
    log->log(2, "BusType                    %u\n", a.bus_type);
    log->log(2, "BusMajorVersion            %u\n", a.bus_major_version);
    log->log(2, "BusMinorVersion            %u\n", a.bus_minor_version);
    log->dec_indent(2);
}

// The two questions are independent: a device that refuses the first is still asked the second.
// The answers are small and fixed in size, so they go into local structures instead of the shared
// buffer. A refused question leaves its field in the record unchanged.
void query_trim_and_seek_penalty(system_interface& sys, sys_handle h, drive_record& dev,
                                 indenting_logger* log, api_error_cb& errors) {
    std::uint32_t returned = 0;
    log->log(2, "IOCTL_STORAGE_QUERY_PROPERTY / StorageDeviceTrimProperty\n");
    device_trim_descriptor trim{};
    if (const std::uint32_t e =
            query_property(sys, h, storage_property::trim, &trim, sizeof trim, returned);
        e != 0) {
        errors.report("DeviceIoControl", e, "StorageDeviceTrimProperty");
    } else {
        dev.trim_enabled = trim.trim_enabled;
        log_indented(log, 2, 2, "TrimEnabled                %u\n", trim.trim_enabled);
    }
    log->log(2, "IOCTL_STORAGE_QUERY_PROPERTY / StorageDeviceSeekPenaltyProperty\n");
    device_seek_penalty_descriptor seek{};
    if (const std::uint32_t e =
            query_property(sys, h, storage_property::seek_penalty, &seek, sizeof seek, returned);
        e != 0) {
        errors.report("DeviceIoControl", e, "StorageDeviceSeekPenaltyProperty");
    } else {
        dev.incurs_seek_penalty = seek.incurs_seek_penalty;
        log_indented(log, 2, 2, "IncursSeekPenalty          %u\n", seek.incurs_seek_penalty);
    }
}

// --- geometry, SMART version, layout, address ---------------------------------------------

void query_geometry(system_interface& sys, sys_handle h, drive_record& dev, indenting_logger* log,
                    api_error_cb& errors, bytes& buf) {
    log->log(2, "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX\n");
    // The flag is dropped before the call and set only after a complete answer, so size and
    // geometry fields left from an earlier query cannot pass for current ones.
    dev.has_geometry = false;
    // This request does not go through query_property, so the shared buffer is cleared here and
    // the returned length is checked below by hand.
    std::fill(buf.begin(), buf.end(), 0);
    std::uint32_t returned = 0;
    std::uint32_t e = sys.device_control(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0,
                                         buf.data(), big_buffer_size, returned);
    // Without the whole geometry and disk size the drive would be kept with a made-up size.
    if (e == 0 && (returned > big_buffer_size || returned < disk_geometry_ex_data_offset))
        e = win_error::insufficient_buffer;
    if (e != 0) {
        errors.report("DeviceIoControl", e, "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX");
        return;
    }
    const auto g = read_at<disk_geometry_ex>(buf, 0);
    dev.has_geometry = true;
    dev.disk_size = static_cast<std::uint64_t>(g.disk_size);
    dev.cylinders = static_cast<std::uint64_t>(g.geometry.cylinders);
    dev.tracks_per_cylinder = g.geometry.tracks_per_cylinder;
    dev.sectors_per_track = g.geometry.sectors_per_track;
    dev.bytes_per_sector = g.geometry.bytes_per_sector;
    log->inc_indent(2);
    log->log(2, "[%u bytes]\n", returned);
    log->log(2, "Geometry.Cylinders         %llu\n",
             static_cast<unsigned long long>(dev.cylinders));
    log->log(2, "Geometry.MediaType         %u\n", g.geometry.media_type);
    log->log(2, "Geometry.TracksPerCylinder %u\n", g.geometry.tracks_per_cylinder);
    log->log(2, "Geometry.SectorsPerTrack   %u\n", g.geometry.sectors_per_track);
    log->log(2, "Geometry.BytesPerSector    %u\n", g.geometry.bytes_per_sector);
    log->log(2, "DiskSize                   %llu\n",
             static_cast<unsigned long long>(dev.disk_size));
    log->log(2, "Data:\n");
    // The dump covers what follows the fixed part of the answer. The subtraction cannot wrap,
    // because an answer shorter than that part was turned into an error above.
    hex_dump(log, buf.data() + disk_geometry_ex_data_offset,
             returned - disk_geometry_ex_data_offset);
    log->dec_indent(2);
}

// The capabilities are set to 0 first, so after a failed request the record shows none instead of
// those from an earlier query. The request has no input; the zeroed structure only receives the
// answer.
void query_smart_version(system_interface& sys, sys_handle h, drive_record& dev,
                         indenting_logger* log, api_error_cb& errors) {
    log->log(2, "SMART_GET_VERSION\n");
    dev.smart_capabilities = 0;
    get_version_in_params v{};
    std::uint32_t returned = 0;
    if (const std::uint32_t e =
            sys.device_control(h, smart_get_version, nullptr, 0, &v, sizeof v, returned);
        e != 0) {
        errors.report("DeviceIoControl", e, "SMART_GET_VERSION");
        return;
    }
    dev.smart_capabilities = v.capabilities;
    log->inc_indent(2);
    log->log(2, "bVersion                   %u\n", v.version);
    log->log(2, "bRevision                  %u\n", v.revision);
    log->log(2, "bReserved                  %u\n", v.reserved);
    log->log(2, "bIDEDeviceMap              %u\n", v.ide_device_map);
    log->log(2, "fCapabilities              %u\n", v.capabilities);
    log->log(2, "dwReserved                 %08x %08x %08x %08x\n", v.reserved2[0], v.reserved2[1],
             v.reserved2[2], v.reserved2[3]);
    log->dec_indent(2);
}

std::string guid_string(const std::uint8_t (&b)[16]) {
    return guid_text(b);
}

// Reads the partition table in two passes. The first copies the entries out of the buffer and adds
// the used ones to the record; the second logs every copied entry, including unused MBR slots. New
// partitions are added behind those already in the record, while the partition style is reset
// first.
void query_layout(system_interface& sys, sys_handle h, drive_record& dev, indenting_logger* log,
                  bytes& buf) {
    log->log(2, "IOCTL_DISK_GET_DRIVE_LAYOUT_EX\n");
    dev.partition_style = 0;
    std::fill(buf.begin(), buf.end(), 0);
    std::uint32_t returned = 0;
    const std::uint32_t e = sys.device_control(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0,
                                               buf.data(), big_buffer_size, returned);
    // A failed (or headless) layout answer is silent: many devices have no layout at all.
    if (e != 0 || returned > big_buffer_size || returned < drive_layout_entries_offset)
        return;
    const auto layout = read_at<drive_layout_information_ex>(buf, 0);
    // The style is stored one higher so that 0 can mean that no layout was read. Windows numbers
    // MBR 0 and GPT 1, which are therefore kept as 1 and 2.
    dev.partition_style = layout.partition_style + 1;
    const bool mbr_layout = layout.partition_style == partition_style_mbr;
    // Counts the entries that lie wholly inside the returned bytes. With the 48-byte header and
    // 144-byte entries of the Windows layout, 624 bytes hold (624 - 48) / 144 = 4. The division
    // rounds down, so a cut-off last entry is not counted. The early return above keeps the
    // subtraction from wrapping.
    const std::uint32_t fitting = static_cast<std::uint32_t>(
        (returned - drive_layout_entries_offset) / sizeof(partition_information_ex));
    // The announced count is not used alone, because a larger number than the answer holds would
    // send the loop past the returned bytes.
    const std::uint32_t count = std::min(layout.partition_count, fitting);

    std::vector<partition_information_ex> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto p = read_at<partition_information_ex>(
            buf, drive_layout_entries_offset + i * sizeof(partition_information_ex));
        entries.push_back(p);
        // An MBR layout also lists its empty table slots, which have type 0. They are skipped for
        // the record but are already in entries, so the log still shows them. The test needs the
        // disk's style, since in a GPT entry the same bytes belong to another union member.
        if (mbr_layout && p.mbr.partition_type == 0)
            continue;
        partition_record r;
        r.number = static_cast<std::int32_t>(p.partition_number);
        r.offset = static_cast<std::uint64_t>(p.starting_offset);
        r.length = static_cast<std::uint64_t>(p.partition_length);
        // The entry's own style selects the union member to read. An entry of neither style keeps
        // only its number, offset and length.
        if (p.partition_style == partition_style_mbr) {
            r.mbr_type = p.mbr.partition_type;
            r.boot = p.mbr.boot_indicator != 0;
            r.hidden_sectors = p.mbr.hidden_sectors;
        } else if (p.partition_style == partition_style_gpt) {
            r.gpt_type = guid_from_bytes(p.gpt.partition_type);
            r.gpt_id = guid_from_bytes(p.gpt.partition_id);
            r.gpt_attributes = p.gpt.attributes;
            const char16_t* name = p.gpt.name;
            // The name field has 36 UTF-16 units, and a name that fills it has no terminator. The
            // search is therefore bounded by the field: a 5-unit name stops at its zero, a 36-unit
            // name is taken whole.
            r.gpt_name.assign(name, std::find(name, name + 36, u'\0'));
        }
        dev.partitions.push_back(std::move(r));
    }

    log->inc_indent(2);
    log->log(2, "[%u bytes]\n", returned);
    log->log(2, "PartitionStyle             %u\n", layout.partition_style);
    log->log(2, "PartitionCount             %u\n", layout.partition_count);
    if (layout.partition_style == partition_style_gpt) {
        log->log(2, "Gpt.DiskId                 %s\n", guid_string(layout.gpt.disk_id).c_str());
        log->log(2, "Gpt.StartingUsableOffset   %llu\n",
                 static_cast<unsigned long long>(layout.gpt.starting_usable_offset));
        log->log(2, "Gpt.UsableLength           %llu\n",
                 static_cast<unsigned long long>(layout.gpt.usable_length));
        log->log(2, "Gpt.MaxPartitionCount      %u\n", layout.gpt.max_partition_count);
    } else if (mbr_layout) {
        log->log(2, "Mbr.Signature              %u\n", layout.mbr.signature);
    }
    log->log(2, "PartitionEntries:\n");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const partition_information_ex& p = entries[i];
        log->log(2, "%2u. PartitionNumber        %u\n", static_cast<unsigned>(i + 1),
                 p.partition_number);
        log->inc_indent(4);
        log->log(2, "PartitionLength        %llu\n",
                 static_cast<unsigned long long>(p.partition_length));
        log->log(2, "StartingOffset         %llu\n",
                 static_cast<unsigned long long>(p.starting_offset));
        log->log(2, "PartitionStyle         %u\n", p.partition_style);
        if (p.partition_style == partition_style_mbr) {
            log->log(2, "Mbr.PartitionType      0x%02x\n", p.mbr.partition_type);
            log->log(2, "Mbr.BootIndicator      %u\n", p.mbr.boot_indicator);
            log->log(2, "Mbr.RecognizedPart.    %u\n", p.mbr.recognized_partition);
            log->log(2, "Mbr.HiddenSectors      %u\n", p.mbr.hidden_sectors);
        } else if (p.partition_style == partition_style_gpt) {
            const char16_t* name = p.gpt.name;
            const std::u16string stored(name, std::find(name, name + 36, u'\0'));
            log->log(2, "Gpt.PartitionType      %s\n", guid_string(p.gpt.partition_type).c_str());
            log->log(2, "Gpt.PartitionId        %s\n", guid_string(p.gpt.partition_id).c_str());
            log->log(2, "Gpt.Attributes         %016llx\n",
                     static_cast<unsigned long long>(p.gpt.attributes));
            log->log(2, "Gpt.Name               [%s]\n", to_utf8(stored).c_str());
        }
        log->dec_indent(4);
    }
    log->dec_indent(2);
}

// The address fields and have_scsi_addr are set together, and only from a complete answer.
// read_nvme tests that flag, so this query must come before it. On failure the record is left as
// it was.
void query_scsi_address(system_interface& sys, sys_handle h, drive_record& dev,
                        indenting_logger* log, api_error_cb& errors) {
    log->log(2, "IOCTL_SCSI_GET_ADDRESS\n");
    scsi_address a{};
    std::uint32_t returned = 0;
    std::uint32_t e =
        sys.device_control(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof a, returned);
    // A partial answer would address the drive as port 0, path 0, target 0, LUN 0.
    if (e == 0 && returned < sizeof a)
        e = win_error::insufficient_buffer;
    if (e != 0) {
        errors.report("DeviceIoControl", e, "IOCTL_SCSI_GET_ADDRESS");
        return;
    }
    dev.have_scsi_addr = true;
    dev.port = a.port_number;
    dev.path = a.path_id;
    dev.target = a.target_id;
    dev.lun = a.lun;
    log->inc_indent(2);
    log->log(2, "PortNumber                 %u\n", a.port_number);
    log->log(2, "PathId                     %u\n", a.path_id);
    log->log(2, "TargetId                   %u\n", a.target_id);
    log->log(2, "Lun                        %u\n", a.lun);
    log->dec_indent(2);
}

// --- IDENTIFY and NVMe --------------------------------------------------------------------

void read_identify(system_interface& sys, sys_handle h, drive_record& dev,
                   std::uint32_t hardware_timeout, indenting_logger* log, diskvol_logger& errors) {
    // Tries each ATA transport in turn and does not stop at the first success, so that the record
    // shows all the ways that work. The first block read is the one kept; later ones only add
    // their bit to identify_sources.
    for (unsigned kind = 0; kind < ata_transport_count; ++kind) {
        // The block is new and zeroed for each transport, so data from one attempt cannot appear
        // in the comparison or dump of the next.
        block512 block{};
        log->log(2, "%s / ATA_IDENTIFY\n", ata_transport_name(kind));
        if (get_ata_identify(sys, h, block, kind, &errors, hardware_timeout)) {
            // A repeated block is logged as one line instead of another dump. The test for an
            // earlier source is needed because, before the first success, dev.identify holds
            // nothing to compare with.
            if (dev.identify_sources != 0 && block == dev.identify) {
                log_indented(log, 2, 2, "OK, the same\n");
            } else {
                log->inc_indent(2);
                log->log(2, "Raw:\n");
                hex_dump(log, block.data(), block.size());
                log->dec_indent(2);
            }
            // This test must come before the bit is set below; afterwards identify_sources is no
            // longer 0 and the first block would not be stored. With transports 1 and 2 working,
            // the block of 1 is kept and both bits are set.
            if (dev.identify_sources == 0)
                dev.identify = block;
            dev.identify_sources |= ata_transport_bit(kind);
        } else if (errors.last_function() == "VerifyChecksum" ||
                   errors.last_function() == "CheckAtaStrings") {
            // These two failures concern the content of a block and not its transfer, so the block
            // is dumped to show what was rejected. The name of the last reported function is what
            // tells them apart from other failures.
            log->inc_indent(2);
            hex_dump(log, block.data(), block.size());
            log->dec_indent(2);
        }
    }
}

// Works from the record instead of the open handle: fetch_nvme_info is given the record, and the
// SCSI address found earlier is a condition for calling it. Without an address the drive is
// skipped with a log line, not an error report.
void read_nvme(system_interface& sys, drive_record& dev, std::uint32_t hardware_timeout,
               indenting_logger* log, diskvol_logger& errors) {
    if (!is_nvme(dev))
        return;
    if (!dev.have_scsi_addr) {
        log->log(2, "* Looks like an NVMe device, but has no SCSI address\n");
        return;
    }
    log->log(2, "--- NVMe ---\n");
    fetch_nvme_info(sys, dev, hardware_timeout, &errors);
    if (dev.has_nvme_identify) {
        log->log(2, "Identify block:\n");
        log->inc_indent(2);
        // Only the first 512 bytes of the identify data are logged, while the SMART page below is
        // dumped in full.
        hex_dump(log, dev.nvme_identify.data(), 512);
        log->dec_indent(2);
    }
    if (dev.has_nvme_smart) {
        log->log(2, "Log page / SMART:\n");
        log->inc_indent(2);
        hex_dump(log, dev.nvme_smart.data(), dev.nvme_smart.size());
        log->dec_indent(2);
    }
}

// --- SCSI probes --------------------------------------------------------------------------

void run_probe(system_interface& sys, sys_handle h, const scsi_inquiry_data& unit,
               const char* heading, const std::uint8_t* cdb, std::uint8_t cdb_length,
               std::uint32_t data_length, indenting_logger* log, api_error_cb* errors) {
    log->log(2, "%s", heading);
    // The request is zeroed, then addressed to the listed unit, which need not be the disk behind
    // the handle. The command is copied without a length check, so cdb_length must fit the
    // header's command array.
    scsi_pass_through_buffer request{};
    request.header.path_id = unit.path_id;
    request.header.target_id = unit.target_id;
    request.header.lun = unit.lun;
    request.header.cdb_length = cdb_length;
    request.header.data_in = scsi_data_direction::in;
    request.header.data_transfer_length = data_length;
    std::memcpy(request.header.cdb, cdb, cdb_length);
    if (scsi_passthrough_command(sys, h, request, errors))
        hex_dump(log, request.data,
                 std::min<std::size_t>(request.header.data_transfer_length, sizeof request.data));
}

// Sends three harmless-to-repeat data-in commands to one unit, only for the log; nothing goes into
// a drive_record. Each result stands alone, so a failed probe does not keep the next from being
// sent.
void run_probes(system_interface& sys, sys_handle h, const scsi_inquiry_data& unit,
                indenting_logger* log, api_error_cb* errors) {
    // The length goes in as the room available and is then used as the length of the command that
    // was built. If the registers cannot be expressed as a SCSI command, this probe is left out.
    std::uint8_t identify[16] = {};
    std::uint32_t identify_length = sizeof identify;
    if (ata_regs_to_scsi_passthrough_cdb(ata_identify_regs, sat_direction::data_in, identify_length,
                                         identify))
        run_probe(sys, h, unit, "IOCTL_SCSI_PASS_THROUGH / IDENTIFY\n", identify,
                  static_cast<std::uint8_t>(identify_length), 512, log, errors);
    // MODE SENSE(6) with page code 0x3F asks for all pages. Byte 4 is the allocation length, so it
    // must agree with the 192 passed as data length below.
    const std::uint8_t mode_sense[6] = {0x1A, 0, 0x3F, 0, 192, 0};
    run_probe(sys, h, unit, "IOCTL_SCSI_PASS_THROUGH / SCSI_SENSE\n", mode_sense, 6, 192, log,
              errors);
    // A standard INQUIRY. The 36 in byte 4 is again the allocation length and must match the data
    // length of the call.
    const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    run_probe(sys, h, unit, "IOCTL_SCSI_PASS_THROUGH / SCSI_INQUIRY\n", inquiry, 6, 36, log,
              errors);
}

} // namespace

// Takes the text from the offset up to the first zero byte or the end of the answer, so a missing
// terminator is harmless. The whole string is given up, not shortened, if it contains a byte that
// is not accepted.
std::string descriptor_string(std::span<const std::uint8_t> answer, std::uint32_t offset,
                              bool trimmed) {
    // Offset 0 stands for a string the device did not supply. An offset at or beyond the end, such
    // as 0xFFFFFFFF, gives the same empty result.
    if (offset == 0 || offset >= answer.size())
        return {};
    const auto begin = answer.begin() + offset;
    const auto end = std::find(begin, answer.end(), std::uint8_t(0));
    std::string text;
    for (auto it = begin; it != end; ++it) {
        // Bytes from 0x20 to 0x7F are accepted. A single one outside that range, as in 41 42 01
        // 43, makes the result empty instead of AB.
        if (*it < 0x20 || *it > 0x7F)
            return {};
        text.push_back(static_cast<char>(*it));
    }
    // Spaces are removed at both ends but kept inside, so two spaces, AB 12 and three spaces
    // become AB 12. A string of spaces only becomes empty, and the second search then finds
    // nothing to erase.
    if (trimmed) {
        const auto space = [](char c) { return c == ' '; };
        while (!text.empty() && space(text.back()))
            text.pop_back();
        const auto first = std::find_if_not(text.begin(), text.end(), space);
        text.erase(text.begin(), first);
    }
    return text;
}

// Lists the units on the adapter by following one chain of entries per bus, and sends the probes
// to each unit if asked. It allocates its own buffer, so it does not disturb one held by the
// caller. The log is required, while errors may be null.
void log_scsi_inquiry_data(system_interface& sys, sys_handle device, bool with_probes,
                           indenting_logger* log, api_error_cb* errors) {
    QV_ASSERT(log);
    log->log(2, "IOCTL_SCSI_GET_INQUIRY_DATA\n");
    bytes buf(big_buffer_size, 0);
    std::uint32_t returned = 0;
    const std::uint32_t e = sys.device_control(device, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0,
                                               buf.data(), big_buffer_size, returned);
    if (e != 0) {
        if (errors)
            errors->report("DeviceIoControl", e, "IOCTL_SCSI_GET_INQUIRY_DATA");
        return;
    }
    // The driver's count is cut to the buffer size, and all checks below use this value. The log
    // line still shows the count as it was returned.
    const std::size_t size = std::min<std::size_t>(returned, big_buffer_size);
    // The bus count is the first byte of the answer. An empty answer has no such byte and is
    // treated as having no buses.
    const unsigned buses = size > 0 ? buf[0] : 0;
    log->inc_indent(2);
    log->log(2, "[%u bytes]\n", returned);
    log->log(2, "NumberOfBuses              %u\n", buses);
    // Each entry takes at least its header, so more entries than this (over all buses) means
    // the chains loop or overlap; and no listing dumps more bytes than the answer holds. Both
    // keep a lying answer from making the log endless.
    std::size_t entries_left = size / scsi_inquiry_data_header_size;
    std::size_t dump_left = size;
    for (unsigned b = 0; b < buses; ++b) {
        // The bus records stand one after another behind the fixed header, so record b starts b
        // record sizes further on. The loop ends at the first one that does not fit, even if more
        // buses were announced.
        const std::size_t at = scsi_adapter_bus_data_offset + b * sizeof(scsi_bus_data);
        if (at + sizeof(scsi_bus_data) > size)
            break;
        const auto bus = read_at<scsi_bus_data>(buf, at);
        log->log(2, "%2u. InitiatorBusId         %u\n", b + 1, bus.initiator_bus_id);
        log->inc_indent(4);
        log->log(2, "InquiryDataOffset      %u\n", bus.inquiry_data_offset);
        log->log(2, "NumberOfLogicalUnits   %u\n", bus.number_of_logical_units);
        std::size_t offset = bus.inquiry_data_offset;
        // Offset 0 ends the chain, also for a bus without units; the announced unit count is only
        // logged. n starts again at 1 for each bus, but entries_left runs on: an answer of 240
        // bytes with 12-byte headers allows 20 entries over all buses.
        for (unsigned n = 1; offset != 0 && entries_left > 0; ++n, --entries_left) {
            if (offset + scsi_inquiry_data_header_size > size)
                break;
            const auto unit = read_at<scsi_inquiry_data>(buf, offset);
            const std::size_t data = offset + scsi_inquiry_data_header_size;
            log->log(2, "%2u. Path.Target.Lun    %u.%u.%u\n", n, unit.path_id, unit.target_id,
                     unit.lun);
            log->inc_indent(4);
            log->log(2, "DeviceClaimed      %u\n", unit.device_claimed);
            log->log(2, "InquiryDataLength  %u\n", unit.inquiry_data_length);
            log->log(2, "InquiryData:\n");
            // Takes the smallest of the announced length, the bytes left in the answer and the
            // remaining dump allowance: 500, 100 and 60 give 60. The second term cannot wrap,
            // because the header was found to fit above.
            const std::size_t dumped =
                std::min({std::size_t{unit.inquiry_data_length}, size - data, dump_left});
            hex_dump(log, buf.data() + data, dumped);
            dump_left -= dumped;
            if (with_probes)
                run_probes(sys, device, unit, log, errors);
            log->dec_indent(4);
            // This offset counts from the start of the answer, unlike the step between device
            // identifiers, so it replaces the old value and is not added to it.
            offset = unit.next_inquiry_data_offset;
        }
        log->dec_indent(4);
    }
    log->dec_indent(2);
}

// Logs two independent answers and stores neither; if the first request fails, the second is still
// sent.
void log_hotplug_info(system_interface& sys, sys_handle device, indenting_logger* log,
                      api_error_cb* errors) {
    QV_ASSERT(log);
    // A null callback is replaced by one that ignores reports, so the code below can report
    // without testing the pointer each time.
    a_null_api_error_cb no_errors;
    api_error_cb& err = errors ? *errors : no_errors;
    std::uint32_t returned = 0;

    log->log(2, "IOCTL_STORAGE_GET_HOTPLUG_INFO\n");
    storage_hotplug_info hotplug{};
    if (const std::uint32_t e = sys.device_control(device, IOCTL_STORAGE_GET_HOTPLUG_INFO, nullptr,
                                                   0, &hotplug, sizeof hotplug, returned);
        e != 0) {
        err.report("DeviceIoControl", e, "IOCTL_STORAGE_GET_HOTPLUG_INFO");
    } else {
        log->inc_indent(2);
        log->log(2, "MediaRemovable             %u\n", hotplug.media_removable);
        log->log(2, "MediaHotplug               %u\n", hotplug.media_hotplug);
        log->log(2, "DeviceHotplug              %u\n", hotplug.device_hotplug);
        log->log(2, "WriteCacheEnableOverride   %u\n", hotplug.write_cache_enable_override);
        log->dec_indent(2);
    }

    log->log(2, "IOCTL_STORAGE_QUERY_PROPERTY / StorageMiniportProperty\n");
    storage_miniport_descriptor miniport{};
    if (const std::uint32_t e = query_property(sys, device, storage_property::miniport, &miniport,
                                               sizeof miniport, returned);
        e != 0) {
        err.report("DeviceIoControl", e, "StorageMiniportProperty");
    } else {
        log->inc_indent(2);
        log->log(2, "PortDriver                 %u\n", miniport.port_driver);
        log->log(2, "LUNResetSupported          %u\n", miniport.lun_reset_supported);
        log->log(2, "TargetResetSupported       %u\n", miniport.target_reset_supported);
        log->dec_indent(2);
    }
}

namespace {

// The first six fields of a USB 2.0 or 3.0 hub descriptor.
void log_hub_descriptor(indenting_logger* log, const usb_hub_descriptor& d) {
    log->log(2, "Desc.bLength               %u\n", d.descriptor_length);
    log->log(2, "Desc.bType                 %u\n", d.descriptor_type);
    log->log(2, "Desc.bNumberOfPorts        %u\n", d.number_of_ports);
    log->log(2, "Desc.wHubCharacteristics   %04X\n", unsigned(d.hub_characteristics));
    log->log(2, "Desc.bPowerOnToPowerGood   %u\n", d.power_on_to_power_good);
    log->log(2, "Desc.bHubControlCurrent    %u\n", d.hub_control_current);
}

} // namespace

// Finds the hub above the given device node, opens it and asks about the port the device hangs on.
// Errors up to the hub capabilities end the query with false; errors in the two connection
// requests are only reported, so true does not mean that the speeds were found. Some early returns
// leave the log indented, so a caller that goes on logging must restore the level, as
// query_device_details does.
bool query_usb_connection(system_interface& sys, devinst parent, usb_connection& usb,
                          indenting_logger* log, api_error_cb* errors) {
    QV_ASSERT(log);
    a_null_api_error_cb no_errors;
    api_error_cb& err = errors ? *errors : no_errors;

    log->log(2, "--- USB connection details ---\n");
    log->inc_indent(2);
    std::uint32_t port = 0;
    // For a USB device, the address property is its port number on the hub. It is needed below as
    // the connection index, so nothing can be asked about the connection without it.
    if (const std::uint32_t cr = sys.get_number_property(parent, device_property::address, port);
        cr != cr_code::success) {
        err.report("CM_Get_Address", cr, nullptr);
        return false;
    }
    log->log(2, "Port on the hub            %u\n", port);

    devinst hub = 0;
    if (const std::uint32_t cr = sys.get_parent(parent, hub); cr != cr_code::success) {
        err.report("CM_Get_Parent", cr, nullptr);
        return false;
    }
    std::u16string hub_id;
    if (const std::uint32_t cr = sys.get_device_id(hub, hub_id); cr != cr_code::success) {
        err.report("CM_Get_Device_ID", cr, nullptr);
        return false;
    }
    // Builds the hub's interface path from its device ID. The ID USB\ROOT_HUB30\4&1 becomes
    // \\?\USB#ROOT_HUB30#4&1# followed by the interface class. The replacement starts at character
    // 4 because the backslashes of the prefix must stay.
    std::u16string hub_path = u"\\\\?\\" + hub_id;
    std::replace(hub_path.begin() + 4, hub_path.end(), u'\\', u'#');
    hub_path += u"#";
    hub_path += usb_hub_interface_class;
    log->log(2, "Hub device ID              %s\n", to_utf8(hub_id).c_str());

    sys_handle h = invalid_sys_handle;
    if (const std::uint32_t e =
            sys.open(hub_path, sys_access::generic_write, sys_share::write, sys_open_existing, h);
        e != 0) {
        err.report("CreateFile", e, "%s", to_utf8(hub_path).c_str());
        return false;
    }
    // This takes back the indentation from the top of the function; the failures above return
    // before reaching it. From here on the hub handle is open, so each return has to close it
    // first.
    log->dec_indent(2);
    const std::uint32_t version = sys.system_version_index();
    std::uint32_t returned = 0;

    log->log(2, "IOCTL_USB_GET_NODE_INFORMATION\n");
    usb_node_information node{};
    if (const std::uint32_t e = sys.device_control(h, IOCTL_USB_GET_NODE_INFORMATION, &node,
                                                   sizeof node, &node, sizeof node, returned);
        e != 0) {
        err.report("DeviceIoControl", e, "%08x", IOCTL_USB_GET_NODE_INFORMATION);
        sys.close(h);
        return false;
    }
    log->inc_indent(2);
    log->log(2, "NodeType                   %u\n", node.node_type);
    // A node that is not a hub has no hub descriptor to show and no ports to ask about. This ends
    // the query with false but without an error report.
    if (node.node_type != usb_node_hub) {
        sys.close(h);
        return false;
    }
    log_hub_descriptor(log, node.hub_information.hub_descriptor);
    log->log(2, "HubIsBusPowered            %u\n", node.hub_information.hub_is_bus_powered);
    log->dec_indent(2);

    log->log(2, "IOCTL_USB_GET_HUB_INFORMATION_EX\n");
    // On a system that is too old for a request, the log says so and the query goes on, whereas a
    // request that is sent and fails ends it.
    if (version > 8) {
        usb_hub_information_ex info{};
        if (const std::uint32_t e = sys.device_control(h, IOCTL_USB_GET_HUB_INFORMATION_EX, &info,
                                                       sizeof info, &info, sizeof info, returned);
            e != 0) {
            err.report("DeviceIoControl", e, "%08x", IOCTL_USB_GET_HUB_INFORMATION_EX);
            sys.close(h);
            return false;
        }
        log->inc_indent(2);
        log->log(2, "HubType                    %u\n", info.hub_type);
        log->log(2, "HighestPortNumber          %u\n", unsigned(info.highest_port_number));
        // The descriptor is logged only for hub types numbered above the root hub; for a root hub,
        // the type and port count are all that is shown.
        if (info.hub_type > usb_root_hub)
            log_hub_descriptor(log, info.hub_descriptor);
        log->dec_indent(2);
    } else {
        log_indented(log, 2, 2, "Not supported\n");
    }

    log->log(2, "IOCTL_USB_GET_HUB_CAPABILITIES_EX\n");
    if (version >= 7) {
        usb_hub_capabilities_ex caps{};
        if (const std::uint32_t e = sys.device_control(h, IOCTL_USB_GET_HUB_CAPABILITIES_EX, &caps,
                                                       sizeof caps, &caps, sizeof caps, returned);
            e != 0) {
            err.report("DeviceIoControl", e, "%08x", IOCTL_USB_GET_HUB_CAPABILITIES_EX);
            sys.close(h);
            return false;
        }
        log->inc_indent(2);
        log->log(2, "HubIsHighSpeedCapable      %u\n", caps.capability_flags & 1u);
        log->log(2, "HubIsHighSpeed             %u\n", (caps.capability_flags >> 1) & 1u);
        log->log(2, "RawFlags                   %08X\n", caps.capability_flags);
        log->dec_indent(2);
    } else {
        log_indented(log, 2, 2, "Not supported\n");
    }

    log->log(2, "IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX\n");
    usb_node_connection_information_ex conn{};
    // The request structure carries the port number in and the answer out, so the index must be
    // set before the call.
    conn.connection_index = port;
    if (const std::uint32_t e =
            sys.device_control(h, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, &conn, sizeof conn,
                               &conn, sizeof conn, returned);
        e != 0) {
        err.report("DeviceIoControl", e, "%08x %u", IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
                   port);
    } else {
        const usb_device_descriptor& d = conn.device_descriptor;
        // The speed is taken only if the descriptor names a vendor and a product. Otherwise
        // current_speed keeps its value, although the answer is still logged.
        if (d.id_vendor != 0 && d.id_product != 0) {
            // Speeds are kept as doubling codes, from 1 for low to 8 for super speed; the newer
            // request below adds 16 for super speed plus. An unknown speed changes nothing.
            switch (conn.speed) {
            case usb_low_speed:
                usb.current_speed = 1;
                break;
            case usb_full_speed:
                usb.current_speed = 2;
                break;
            case usb_high_speed:
                usb.current_speed = 4;
                break;
            case usb_super_speed:
                usb.current_speed = 8;
                break;
            default:
                break;
            }
        }
        log->inc_indent(2);
        log->log(2, "ConnectionIndex            %u\n", conn.connection_index);
        log->log(2, "Desc.bDescriptorType       %u\n", d.descriptor_type);
        log->log(2, "Desc.bcdUSB                %u\n", unsigned(d.bcd_usb));
        log->log(2, "Desc.bDeviceClass          %u\n", d.device_class);
        log->log(2, "Desc.bDeviceSubClass       %u\n", d.device_sub_class);
        log->log(2, "Desc.bDeviceProtocol       %u\n", d.device_protocol);
        log->log(2, "Desc.bMaxPacketSize0       %u\n", d.max_packet_size0);
        log->log(2, "Desc.idVendor              %04x\n", unsigned(d.id_vendor));
        log->log(2, "Desc.idProduct             %04x\n", unsigned(d.id_product));
        log->log(2, "Desc.bcdDevice             %04x\n", unsigned(d.bcd_device));
        log->log(2, "Desc.iManufacturer         %u\n", d.i_manufacturer);
        log->log(2, "Desc.iProduct              %u\n", d.i_product);
        log->log(2, "Desc.iSerialNumber         %u\n", d.i_serial_number);
        log->log(2, "Desc.bNumConfigurations    %u\n", d.num_configurations);
        log->log(2, "CurrentConfigurationValue  %u\n", conn.current_configuration_value);
        log->log(2, "Speed                      %u\n", conn.speed);
        log->log(2, "DeviceIsHub                %u\n", conn.device_is_hub);
        log->log(2, "DeviceAddress              %04X\n", unsigned(conn.device_address));
        log->log(2, "NumberOfOpenPipes          %u\n", unsigned(conn.number_of_open_pipes));
        log->log(2, "ConnectionStatus           %u\n", unsigned(conn.connection_status));
        log->dec_indent(2);
    }

    log->log(2, "IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2\n");
    if (version > 8) {
        usb_node_connection_information_ex_v2 v2{};
        // These three fields are input: the port, the size of the structure and the protocols the
        // caller knows. The same structure then returns the port's own protocols and the flags,
        // which replace the input.
        v2.connection_index = port;
        v2.length = sizeof v2;
        v2.supported_usb_protocols = usb_protocol_300;
        if (const std::uint32_t e =
                sys.device_control(h, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2, &v2,
                                   sizeof v2, &v2, sizeof v2, returned);
            e != 0) {
            err.report("DeviceIoControl", e, "%08x %u",
                       IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2, port);
        } else {
            // This answer overrides the speed found above, since the older request cannot tell
            // super speed plus from super speed: an 8 becomes 16. The higher flag is tested first,
            // so it wins when both are set. Without either flag, the earlier value stays.
            if (v2.flags & usb_v2_operating_super_speed_plus)
                usb.current_speed = 16;
            else if (v2.flags & usb_v2_operating_super_speed)
                usb.current_speed = 8;
            if (v2.flags & usb_v2_super_speed_plus_capable)
                usb.max_speed = 16;
            else if (v2.flags & usb_v2_super_speed_capable)
                usb.max_speed = 8;
            // The bits match the speed codes: 0x2 for USB 1.1 and full speed, 0x4 for 2.0 and high
            // speed, 0x8 for 3.0 and super speed. A port with 1.1 and 2.0 gets 0x6.
            if (v2.supported_usb_protocols & usb_protocol_110)
                usb.protocols |= 0x2;
            if (v2.supported_usb_protocols & usb_protocol_200)
                usb.protocols |= 0x4;
            if (v2.supported_usb_protocols & usb_protocol_300)
                usb.protocols |= 0x8;
            log->inc_indent(2);
            log->log(2, "ConnectionIndex            %u\n", v2.connection_index);
            log->log(2, "SupportedUsbProtocols      %08X\n", v2.supported_usb_protocols);
            log->log(2, "IsSuperSpeedCapable        %u\n", (v2.flags >> 1) & 1u);
            log->log(2, "IsSuperSpeed               %u\n", v2.flags & 1u);
            log->log(2, "RawFlags                   %08X\n", v2.flags);
            log->dec_indent(2);
        }
    } else {
        log_indented(log, 2, 2, "Not supported\n");
    }

    // If no capability flag gave a maximum, it follows from the newest protocol the port supports,
    // so protocols 0x6 give 4. If the protocols are unknown too, it stays 0. The test relies on
    // the caller passing a structure whose max_speed starts at 0.
    if (usb.max_speed == 0) {
        if (usb.protocols & 0x8)
            usb.max_speed = 8;
        else if (usb.protocols & 0x4)
            usb.max_speed = 4;
        else if (usb.protocols & 0x2)
            usb.max_speed = 2;
    }
    sys.close(h);
    return true;
}

// Returns false only if the device cannot be opened. After that, the result is true however many
// queries fail, so a caller must look at the single fields and flags to see what was found.
bool query_device_details(system_interface& sys, drive_record& dev, std::uint32_t hardware_timeout,
                          bool enforce_smart_crc, indenting_logger* log) {
    QV_ASSERT(log);
    diskvol_logger errors(log);

    // 1. Open with the widest access the disk grants.
    struct attempt {
        std::uint32_t access;
        const char* name;
    };
    // The order matters, because the first access that is granted is used for all the queries.
    // Narrower rights still serve requests that need little access, so a drive that refuses
    // reading and writing can be described in part.
    static constexpr attempt attempts[] = {
        {sys_access::generic_read | sys_access::generic_write, "read | write"},
        {sys_access::generic_read, "read"},
        {sys_access::read_data | sys_access::read_attributes, "read_data | read_attributes"},
        {sys_access::read_attributes, "read_attributes"},
    };
    dev.opened = false;
    dev.open_error = 0;
    sys_handle h = invalid_sys_handle;
    std::uint32_t open_error = 0;
    for (const attempt& a : attempts) {
        open_error = sys.open(dev.device_path, a.access, sys_share::read | sys_share::write,
                              sys_open_existing, h);
        if (open_error == 0)
            break;
        // Each refused attempt is reported, even if a later one succeeds. The record keeps an
        // error only if all four fail, and then it is that of the last and narrowest attempt.
        errors.report("CreateFile", open_error, "%s", a.name);
    }
    if (open_error != 0) {
        dev.open_error = open_error;
        return false;
    }
    dev.opened = true;

    // One buffer serves the descriptor, geometry and layout queries in turn. They all pass
    // big_buffer_size as its length, so it must not be made smaller than that.
    bytes buf(big_buffer_size, 0);
    query_device_descriptor(sys, h, dev, log, errors, buf); // 2
    query_device_ids(sys, h, dev, log, errors, buf);        // 3
    query_adapter(sys, h, dev, log, errors, buf);           // 4
    if (sys.system_version_index() > 5)                     // 5
        query_trim_and_seek_penalty(sys, h, dev, log, errors);
    query_geometry(sys, h, dev, log, errors, buf);                        // 6
    query_smart_version(sys, h, dev, log, errors);                        // 7
    query_layout(sys, h, dev, log, buf);                                  // 8
    read_failure_prediction(sys, h, dev, enforce_smart_crc, log, errors); // 9
    query_scsi_address(sys, h, dev, log, errors);                         // 10
    // The units are only listed here; with false, no probe commands are sent to them.
    log_scsi_inquiry_data(sys, h, false, log, &errors);                   // 11
    log_hotplug_info(sys, h, log, &errors);
    if (dev.bus_type == storage_bus::usb) { // 12
        // The USB query can return early with the log still indented, so the level is saved here
        // and set again afterwards. Without this, the lines of all later steps would be shifted.
        const std::uint32_t level = log->indent();
        // Starts from an empty result, since the query fills only what it learns and derives the
        // maximum speed only while that is still 0.
        dev.usb = usb_connection{};
        query_usb_connection(sys, dev.parent_devinst, dev.usb, log, &errors);
        log->set_indent(level);
    }
    read_identify(sys, h, dev, hardware_timeout, log, errors);                      // 13
    read_smart_data(sys, h, dev, hardware_timeout, enforce_smart_crc, log, errors); // 14
    read_nvme(sys, dev, hardware_timeout, log, errors);                             // 15
    sys.close(h);                                                                   // 16
    // Runs last because it works on the collected record; it needs no handle, so the device is
    // already closed.
    update_drive_info(dev, log);                                                    // 17
    return true;
}

} // namespace qv
