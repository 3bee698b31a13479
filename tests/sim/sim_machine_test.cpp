// The simulated machine: loading machine files, refusing malformed ones with their place, and
// the answers of nodes, opens, storage, volume and hub controls built from the file.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ioctl_storage.h"
#include "platform/ioctl_volume.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_system.h"
#include "platform/system_error.h"
#include "platform/vds.h"
#include "tests/test_support.h"

namespace qv {
namespace {

// Two disks under one controller, a USB hub with a bridge on port 2, three volumes (one
// locked, one unformatted) and a small software-array tree.
const char* const small_machine = R"json({
  "machine": {"computer_name": "BENCH-7", "version_index": 12, "tz_bias": -60,
              "local_time": {"year": 2026, "month": 12, "day": 18, "hour": 13, "minute": 5}},
  "nodes": [
    {"id": "PCI\\VEN_8086&DEV_A102\\3&11583659&0&B8", "description": "SATA AHCI Controller",
     "manufacturer": "Standard SATA AHCI Controller", "class": "SCSIAdapter"},
    {"id": "SCSI\\DISK&VEN_&PROD_HD204UI\\4&1", "parent": "PCI\\VEN_8086&DEV_A102\\3&11583659&0&B8",
     "friendly_name": "HD204UI", "removal_policy": 1},
    {"id": "USB\\ROOT_HUB30\\4&2F0B5A3&0&0", "class": "USB", "description": "USB Root Hub (USB 3.0)"},
    {"id": "USB\\VID_174C&PID_55AA\\MSFT30", "parent": "USB\\ROOT_HUB30\\4&2F0B5A3&0&0",
     "description": "USB Mass Storage Device", "address": 2},
    {"id": "USBSTOR\\DISK&VEN_ASMT\\1", "parent": "USB\\VID_174C&PID_55AA\\MSFT30",
     "removal_policy": 3}
  ],
  "interfaces": {
    "disk": [
      {"path": "\\\\?\\scsi#disk&ven_&prod_hd204ui#4&1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
       "node": "SCSI\\DISK&VEN_&PROD_HD204UI\\4&1"},
      {"detail_error": 122},
      {"path": "\\\\?\\usbstor#disk&ven_asmt#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
       "node": "USBSTOR\\DISK&VEN_ASMT\\1"}
    ],
    "storage_port": {"error": 5},
    "volume": [
      {"path": "\\\\?\\STORAGE#Volume#{aa}#0000000000100000#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}",
       "node": "SCSI\\DISK&VEN_&PROD_HD204UI\\4&1", "dos_device": "\\Device\\HarddiskVolume1"}
    ]
  },
  "disks": [
    {"number": 0, "node": "SCSI\\DISK&VEN_&PROD_HD204UI\\4&1",
     "interface": "\\\\?\\scsi#disk&ven_&prod_hd204ui#4&1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "descriptor": {"vendor": "ATA", "product": "SAMSUNG HD204UI ", "revision": "1AQ10001",
                    "serial": "  S2H7J9BB", "bus_type": 11, "raw_properties": "0102"},
     "identifiers": [{"code_set": 2, "type": 3, "hex": "50024e9002c5a4b1"},
                     {"code_set": 1, "type": 0, "hex": "414243"}],
     "adapter": {"bus_type": 11, "bus_major": 1},
     "trim": false, "seek_penalty": true,
     "geometry": {"cylinders": 243201, "tracks_per_cylinder": 255, "sectors_per_track": 63},
     "layout": {"style": "mbr", "signature": "0x1234abcd", "partitions": [
        {"number": 1, "offset": 1048576, "length": 104857600, "type": 7, "boot": true,
         "hidden_sectors": 2048},
        {"number": 0, "type": 0}]},
     "scsi_address": {"port": 2, "target": 1},
     "controls": {
       "IOCTL_STORAGE_QUERY_PROPERTY/StorageMiniportProperty": {"error": 50},
       "IOCTL_STORAGE_GET_HOTPLUG_INFO": {"returned": 4000},
       "IOCTL_SCSI_GET_INQUIRY_DATA": {"hex": "00"}
     }},
    {"number": 1, "node": "USBSTOR\\DISK&VEN_ASMT\\1", "dos_device": "\\Device\\Harddisk1\\DR7",
     "geometry": {"cylinders": 10, "tracks_per_cylinder": 255, "sectors_per_track": 63,
                  "bytes_per_sector": 4096},
     "layout": {"style": "gpt", "disk_id": "{01234567-89ab-cdef-0123-456789abcdef}",
                "usable_length": 1000, "partitions": [
        {"number": 1, "offset": 17408, "length": 4096,
         "type": "{ebd0a0a2-b9e5-4433-87c0-68b6b72699c7}", "name": "Basic data partition"}]},
     "controls": {"IOCTL_DISK_GET_DRIVE_GEOMETRY_EX": {"truncate": 20}}}
  ],
  "hubs": [
    {"node": "USB\\ROOT_HUB30\\4&2F0B5A3&0&0", "hub_type": 3, "highest_port": 4,
     "descriptor": {"ports": 4, "characteristics": "0x0009"},
     "ports": [{"port": 2, "vendor": "0x174c", "product": "0x55aa", "bcd_usb": "0x300",
                "speed": 3, "protocols": 7, "flags": 3}]}
  ],
  "volumes": [
    {"name": "\\\\?\\Volume{aa}\\", "dos_device": "\\Device\\HarddiskVolume1",
     "label": "System", "file_system": "NTFS", "serial": "0x1c2d3e4f", "fs_flags": "0x3e706ff",
     "free": {"free_for_user": 10, "total_for_user": 100, "total_free": 10},
     "mount_paths": ["C:\\"], "length": 104857600,
     "extents": [{"disk": 0, "offset": 1048576, "length": 104857600},
                 {"disk": 1, "offset": 17408, "length": 4096}],
     "device_name": "\\Device\\HarddiskVolume1", "stable_guid": "{11111111-2222-3333-4444-555555555555}",
     "ntfs": {"serial": "0xfeedface", "total_clusters": 25600, "major": 3, "minor": 1}},
    {"name": "\\\\?\\Volume{bb}\\", "locked": true},
    {"name": "\\\\?\\Volume{cc}\\", "unformatted": true, "mount_error": 1168}
  ],
  "opens": [{"path": "\\\\.\\PhysicalDrive1", "access": "0xC0000000", "error": 5}],
  "vds": {"providers": [{"name": "Microsoft Virtual Disk Service Dynamic Provider",
                         "packs": [{"name": "Pack1", "volumes": [{"name": "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume7",
                                   "plexes": [{"health": 1, "extents": [{"size": 4096}]}]}]}]}]}
})json";

// Parses a machine from text and wraps it in a system. The file name is just the prefix of error
// messages. A parse failure is recorded but not fatal, so the caller still gets a system and its
// later checks run.
std::unique_ptr<sim_system> load(const std::string& text) {
    sim_machine m;
    std::string error;
    EXPECT_TRUE(parse_sim_machine(text, "small.json", m, error)) << error;
    return std::make_unique<sim_system>(std::move(m));
}

// Reads a structure out of an answer at a byte offset. Copying avoids alignment trouble at odd
// offsets, so T must be trivially copyable. A read past the end records a failure and yields a
// zeroed value instead of touching foreign memory.
template <class T> T as(const std::vector<std::uint8_t>& bytes, std::size_t at = 0) {
    T v{};
    EXPECT_LE(at + sizeof(T), bytes.size());
    if (at + sizeof(T) <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof(T));
    return v;
}

// Outcome of one device control. The buffer keeps its full requested size and is not cut to the
// returned count, so tests can also look at bytes beyond what the call claims to have written.
struct call {
    std::uint32_t rc;
    std::uint32_t returned;
    std::vector<std::uint8_t> out;
};

call control(sim_system& s, sys_handle h, std::uint32_t code, std::vector<std::uint8_t> in,
             std::uint32_t out_size = 65536) {
    call c;
    // The 0xEE fill marks bytes that the call did not write. Several tests rely on it, for example
    // to show that a cut answer stops exactly where it should.
    c.out.assign(out_size, 0xEE);
    c.rc = s.device_control(h, code, in.data(), static_cast<std::uint32_t>(in.size()),
                            c.out.data(), out_size, c.returned);
    return c;
}

// Builds the request for a storage property: the property id in the first four bytes and the query
// type in the next four. Type 0 asks for the data, type 1 just whether the property exists.
std::vector<std::uint8_t> property_query(std::uint32_t property, std::uint32_t type = 0) {
    std::vector<std::uint8_t> q(sizeof(storage_property_query), 0);
    std::memcpy(q.data(), &property, 4);
    std::memcpy(q.data() + 4, &type, 4);
    return q;
}

// Opens a path that is expected to exist and returns its handle. The caller closes it when the
// handle count matters. The failure message narrows the path character by character, which suits
// the ASCII paths used here.
sys_handle open_ok(sim_system& s, std::u16string_view path,
                   std::uint32_t access = sys_access::generic_read) {
    sys_handle h = invalid_sys_handle;
    EXPECT_EQ(s.open(path, access, sys_share::read | sys_share::write, sys_open_existing, h), 0u)
        << std::string(path.begin(), path.end());
    return h;
}

// Reads the NUL-terminated string that a descriptor offset points to. It also stops at the end of
// the buffer, so an offset out of range gives an empty string.
std::string narrow(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::string s;
    while (at < b.size() && b[at] != 0) s += static_cast<char>(b[at++]);
    return s;
}

TEST(SimMachine, NodesInterfacesAndProperties) {
    auto s = load(small_machine);
    std::vector<device_interface_entry> disks;
    std::uint32_t error = 99;
    ASSERT_TRUE(s->enum_device_interfaces(device_class::disk, disks, error));
    // The middle entry of the file has just a detail error, yet it is listed with an empty path.
    // Callers must expect such entries in between good ones.
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[1].detail_error, 122u);
    EXPECT_TRUE(disks[1].path.empty());
    EXPECT_EQ(disks[0].node, 2u); // nodes are numbered from 1 in file order

    std::vector<device_interface_entry> ports;
    // An interface class given as an error fails the whole enumeration, unlike the single detail
    // error above.
    EXPECT_FALSE(s->enum_device_interfaces(device_class::storage_port, ports, error));
    EXPECT_EQ(error, 5u);

    std::u16string id;
    EXPECT_EQ(s->get_device_id(disks[0].node, id), cr_code::success);
    EXPECT_EQ(id, u"SCSI\\DISK&VEN_&PROD_HD204UI\\4&1");
    devinst parent = 0, grand = 0;
    ASSERT_EQ(s->get_parent(disks[0].node, parent), cr_code::success);
    // The controller has no parent in the file and is therefore a root. Asking for its parent is
    // answered with its own code and not with a zero node.
    EXPECT_EQ(s->get_parent(parent, grand), cr_code::no_such_devnode);
    // 0 and 99 lie outside the five nodes numbered 1 to 5, so both are invalid handles rather than
    // nodes without an id.
    EXPECT_EQ(s->get_device_id(0, id), cr_code::invalid_devnode);
    EXPECT_EQ(s->get_device_id(99, id), cr_code::invalid_devnode);

    std::u16string text;
    EXPECT_TRUE(s->get_text_property(parent, device_property::manufacturer, text));
    EXPECT_EQ(text, u"Standard SATA AHCI Controller");
    // The controller has a description but no friendly name. The missing property is reported as
    // missing and not replaced by the description.
    EXPECT_FALSE(s->get_text_property(parent, device_property::friendly_name, text));
    std::uint32_t number = 0;
    // Number properties return a configuration-manager code and deliver the value separately. A
    // missing address is thus distinguishable from an address of 0.
    EXPECT_EQ(s->get_number_property(disks[0].node, device_property::removal_policy, number), 0u);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(s->get_number_property(parent, device_property::address, number),
              cr_code::no_such_value);

    EXPECT_EQ(s->system_version_index(), 12u);
    EXPECT_TRUE(s->has_node_properties());
    const machine_facts f = s->machine();
    EXPECT_EQ(f.computer_name, u"BENCH-7");
    // The bias is in minutes and is added to local time to get UTC, so -60 is one hour east of
    // Greenwich.
    EXPECT_EQ(f.tz_bias, -60);
    EXPECT_EQ(f.local_time.minute, 5);
}

TEST(SimMachine, OpensAndNames) {
    auto s = load(small_machine);
    sys_handle h = invalid_sys_handle;
    // The failure rule names one access mask; the next mask of the open sequence succeeds.
    EXPECT_EQ(s->open(u"\\\\.\\PhysicalDrive1", 0xC0000000, 3, sys_open_existing, h), 5u);
    // A failed open must leave the handle invalid, since callers may test the handle alone.
    EXPECT_EQ(h, invalid_sys_handle);
    // The same disk opens with read access because the rule in the file matches the read-write
    // mask. The lower-case spelling also shows that device names are matched without regard to
    // case.
    const sys_handle d1 = open_ok(*s, u"\\\\.\\physicaldrive1");
    const sys_handle iface =
        open_ok(*s, u"\\\\?\\SCSI#DISK&VEN_&PROD_HD204UI#4&1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    // Error 2 is file not found. It covers a disk number that the file does not list and a name
    // with no number at all.
    EXPECT_EQ(s->open(u"\\\\.\\PhysicalDrive2", 0, 3, sys_open_existing, h), 2u);
    EXPECT_EQ(s->open(u"\\\\.\\PhysicalDrive", 0, 3, sys_open_existing, h), 2u);
    // The volume is opened without the trailing backslash that its listed name carries. With the
    // backslash the path would name the root directory on Windows.
    const sys_handle vol = open_ok(*s, u"\\\\?\\Volume{aa}");
    // No interface path for the hub is in the file. It is derived from the node's instance ID with
    // backslashes turned into "#", followed by the hub interface GUID.
    const sys_handle hub =
        open_ok(*s, u"\\\\?\\USB#ROOT_HUB30#4&2F0B5A3&0&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}",
                sys_access::generic_write);
    // Four successful opens are counted. The three failed ones before must not have left a handle
    // behind.
    EXPECT_EQ(s->open_handles(), 4u);

    // The device number answers through the interface path of disk 0.
    const call n = control(*s, iface, IOCTL_STORAGE_GET_DEVICE_NUMBER, {});
    ASSERT_EQ(n.rc, 0u);
    EXPECT_EQ(n.returned, 12u);
    EXPECT_EQ(as<storage_device_number>(n.out).device_number, 0u);
    // 7 is the Windows device type for a disk.
    EXPECT_EQ(as<storage_device_number>(n.out).device_type, 7u);

    for (sys_handle x : {d1, iface, vol, hub}) s->close(x);
    EXPECT_EQ(s->open_handles(), 0u);
    // Starting from 7 shows that a refused call still resets the byte count to 0. The control
    // helper depends on this, because it hands over an uninitialised count.
    std::uint32_t returned = 7;
    EXPECT_EQ(s->device_control(d1, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, nullptr, 0,
                                returned),
              win_error::invalid_handle);
    EXPECT_EQ(returned, 0u);

    std::u16string target;
    // Disk 0 names no DOS device, so the target is made from its number. Disk 1 gives its own and
    // gets DR7 instead of DR1.
    EXPECT_EQ(s->query_dos_device(u"PhysicalDrive0", target), 0u);
    EXPECT_EQ(target, u"\\Device\\Harddisk0\\DR0");
    EXPECT_EQ(s->query_dos_device(u"PhysicalDrive1", target), 0u);
    EXPECT_EQ(target, u"\\Device\\Harddisk1\\DR7");
    // Queries take the name without the leading device prefix and without the closing backslash.
    EXPECT_EQ(s->query_dos_device(u"Volume{aa}", target), 0u);
    EXPECT_EQ(target, u"\\Device\\HarddiskVolume1");
    EXPECT_EQ(s->query_dos_device(
                  u"STORAGE#Volume#{aa}#0000000000100000#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}",
                  target),
              0u);
    EXPECT_EQ(target, u"\\Device\\HarddiskVolume1");
    // Volume bb has no device in the file. The target string still holds the previous answer at
    // this point, so the empty result shows that it is cleared on failure.
    EXPECT_EQ(s->query_dos_device(u"Volume{bb}", target), win_error::file_not_found);
    EXPECT_TRUE(target.empty());
}

TEST(SimMachine, StorageDescriptors) {
    auto s = load(small_machine);
    const sys_handle h = open_ok(*s, u"\\\\.\\PhysicalDrive0");

    const call d = control(*s, h, IOCTL_STORAGE_QUERY_PROPERTY, property_query(storage_property::device));
    ASSERT_EQ(d.rc, 0u);
    const auto desc = as<storage_device_descriptor>(d.out);
    // With enough room, the size announced in the header and the number of bytes returned are the
    // same.
    EXPECT_EQ(desc.size, d.returned);
    EXPECT_EQ(desc.bus_type, 11u);
    EXPECT_EQ(desc.raw_properties_length, 2u);
    // The raw property bytes follow the fixed fields at offset 36. The file gives "0102", so the
    // first one is 1 and the length above is 2.
    EXPECT_EQ(d.out[36], 1);
    EXPECT_EQ(narrow(d.out, desc.vendor_id_offset), "ATA");
    // The trailing space here and the leading ones in the serial number must survive, because real
    // drives pad these fields and callers do their own trimming.
    EXPECT_EQ(narrow(d.out, desc.product_id_offset), "SAMSUNG HD204UI ");
    EXPECT_EQ(narrow(d.out, desc.serial_number_offset), "  S2H7J9BB");
    EXPECT_LT(desc.serial_number_offset, d.returned);

    // A buffer for the header only: cut, with the whole size announced; smaller fails.
    const call head = control(*s, h, IOCTL_STORAGE_QUERY_PROPERTY, property_query(0), 8);
    EXPECT_EQ(head.rc, 0u);
    EXPECT_EQ(head.returned, 8u);
    EXPECT_EQ(as<storage_device_descriptor>(std::vector<std::uint8_t>(d.out.begin(), d.out.begin() + 40)).size,
              desc.size);
    // One byte less than the 8-byte header cannot carry version and size, so this fails, whereas
    // the header-only request above succeeds with a cut answer.
    EXPECT_EQ(control(*s, h, IOCTL_STORAGE_QUERY_PROPERTY, property_query(0), 7).rc,
              win_error::insufficient_buffer);
    // A request too short to name its property.
    EXPECT_EQ(control(*s, h, IOCTL_STORAGE_QUERY_PROPERTY, {0, 0, 0}).rc,
              win_error::invalid_parameter);
    // The exists query: success, no bytes.
    const call exists = control(*s, h, IOCTL_STORAGE_QUERY_PROPERTY, property_query(0, 1));
    EXPECT_EQ(exists.rc, 0u);
    EXPECT_EQ(exists.returned, 0u);

    const call ids = control(*s, h, IOCTL_STORAGE_QUERY_PROPERTY,
                             property_query(storage_property::device_id));
    ASSERT_EQ(ids.rc, 0u);
    EXPECT_EQ(as<storage_device_id_descriptor>(ids.out).number_of_identifiers, 2u);
    // Identifiers form a chain: each has a 16-byte header with its bytes behind it, and
    // next_offset counts from the start of that identifier, not from the start of the descriptor.
    const auto first = as<storage_identifier>(ids.out, storage_device_id_first_offset);
    EXPECT_EQ(first.type, 3u);
    EXPECT_EQ(first.identifier_size, 8u);
    // The identifier bytes start right after the 16-byte header. 0x50 is the first of the eight
    // given in the file.
    EXPECT_EQ(ids.out[storage_device_id_first_offset + 16], 0x50);
    const auto second =
        as<storage_identifier>(ids.out, storage_device_id_first_offset + first.next_offset);
    EXPECT_EQ(second.identifier_size, 3u);
    // The last identifier, header and three bytes, must end within the returned size. Otherwise a
    // caller walking the chain would read bytes that were not delivered.
    EXPECT_LE(storage_device_id_first_offset + first.next_offset + 16 + 3, ids.returned);

    const call trim = control(*s, h, IOCTL_STORAGE_QUERY_PROPERTY, property_query(storage_property::trim));
    ASSERT_EQ(trim.rc, 0u);
    EXPECT_EQ(trim.returned, 12u);
    // A false value in the file is an answer of its own: the query succeeds and says no trim.
    // Leaving the key out would mean that the disk does not answer.
    EXPECT_EQ(as<device_trim_descriptor>(trim.out).trim_enabled, 0);
    const call seek = control(*s, h, IOCTL_STORAGE_QUERY_PROPERTY,
                              property_query(storage_property::seek_penalty));
    EXPECT_EQ(as<device_seek_penalty_descriptor>(seek.out).incurs_seek_penalty, 1);
    const call adapter = control(*s, h, IOCTL_STORAGE_QUERY_PROPERTY,
                                 property_query(storage_property::adapter));
    EXPECT_EQ(as<storage_adapter_descriptor>(adapter.out).bus_type, 11);
    EXPECT_EQ(as<storage_adapter_descriptor>(adapter.out).bus_major_version, 1);

    const call addr = control(*s, h, IOCTL_SCSI_GET_ADDRESS, {});
    ASSERT_EQ(addr.rc, 0u);
    EXPECT_EQ(as<scsi_address>(addr.out).port_number, 2);
    EXPECT_EQ(as<scsi_address>(addr.out).target_id, 1);
    // The address structure is 8 bytes and has no useful partial form, so 7 bytes of room is
    // refused.
    EXPECT_EQ(control(*s, h, IOCTL_SCSI_GET_ADDRESS, {}, 7).rc, win_error::insufficient_buffer);
    s->close(h);
}

TEST(SimMachine, GeometryAndLayouts) {
    auto s = load(small_machine);
    const sys_handle h0 = open_ok(*s, u"\\\\.\\PhysicalDrive0");
    const call g = control(*s, h0, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, {});
    ASSERT_EQ(g.rc, 0u);
    const auto geo = as<disk_geometry_ex>(g.out);
    EXPECT_EQ(geo.geometry.cylinders, 243201);
    EXPECT_EQ(geo.geometry.bytes_per_sector, 512u);
    // The file gives no size, so it is cylinders times tracks times sectors times the default of
    // 512 bytes: 2000396321280. The LL suffix keeps the product from being computed in 32 bits.
    EXPECT_EQ(geo.disk_size, 243201LL * 255 * 63 * 512);
    // More than the fixed geometry and size fields must come back, since partition data follows at
    // this offset.
    EXPECT_GT(g.returned, disk_geometry_ex_data_offset);

    const call l = control(*s, h0, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, {});
    ASSERT_EQ(l.rc, 0u);
    // Entries start at 48 and take 144 bytes each, so two partitions make 336 bytes. The entry of
    // type 0 counts as well.
    EXPECT_EQ(l.returned, drive_layout_entries_offset + 2 * sizeof(partition_information_ex));
    const auto layout = as<drive_layout_information_ex>(l.out);
    EXPECT_EQ(layout.partition_style, partition_style_mbr);
    EXPECT_EQ(layout.partition_count, 2u);
    EXPECT_EQ(layout.mbr.signature, 0x1234abcdu);
    EXPECT_EQ(layout.partition_entry[0].starting_offset, 1048576);
    EXPECT_EQ(layout.partition_entry[0].mbr.partition_type, 7);
    EXPECT_EQ(layout.partition_entry[0].mbr.boot_indicator, 1);
    EXPECT_EQ(layout.partition_entry[0].mbr.hidden_sectors, 2048u);
    // The unused slot keeps its place in the table with type 0. Callers have to skip such entries
    // themselves and cannot rely on the count for the number of real partitions.
    const auto empty = as<partition_information_ex>(l.out, drive_layout_entries_offset + 144);
    EXPECT_EQ(empty.mbr.partition_type, 0);
    // All entries or nothing.
    EXPECT_EQ(control(*s, h0, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, {}, 48 + 144).rc,
              win_error::insufficient_buffer);

    const sys_handle h1 = open_ok(*s, u"\\\\.\\PhysicalDrive1");
    const call gl = control(*s, h1, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, {});
    ASSERT_EQ(gl.rc, 0u);
    const auto gpt = as<partition_information_ex>(gl.out, drive_layout_entries_offset);
    EXPECT_EQ(as<drive_layout_information_ex>(gl.out).gpt.usable_length, 1000);
    EXPECT_EQ(as<drive_layout_information_ex>(gl.out).gpt.disk_id[0], 0x67); // data1 little-endian
    // As with the disk id, the first GUID group is stored low byte first, so ebd0a0a2 begins with
    // a2.
    EXPECT_EQ(gpt.gpt.partition_type[0], 0xa2);
    EXPECT_EQ(std::u16string(gpt.gpt.name), u"Basic data partition");
    // The file cuts this disk's geometry answer to 20 bytes.
    const call cut = control(*s, h1, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, {});
    EXPECT_EQ(cut.rc, 0u);
    EXPECT_EQ(cut.returned, 20u);
    // Byte 20 still has the fill value, so the cut limits what is written and not just the count.
    EXPECT_EQ(cut.out[20], 0xEE);
    // Length of a disk without a "length": its geometry's size.
    const call len = control(*s, h1, IOCTL_DISK_GET_LENGTH_INFO, {});
    // 10 cylinders of 255 by 63 sectors with 4096 bytes each make 658022400. The sector size from
    // the file has to enter the product here.
    EXPECT_EQ(as<std::uint64_t>(len.out), 10ull * 255 * 63 * 4096);
}

TEST(SimMachine, ControlRulesAndUnknownControls) {
    auto s = load(small_machine);
    const sys_handle h0 = open_ok(*s, u"\\\\.\\PhysicalDrive0");
    // A rule on one property leaves the others alone.
    EXPECT_EQ(control(*s, h0, IOCTL_STORAGE_QUERY_PROPERTY,
                      property_query(storage_property::miniport)).rc,
              50u);
    // A lying byte count is capped at the caller's buffer.
    const call hot = control(*s, h0, IOCTL_STORAGE_GET_HOTPLUG_INFO, {}, 0);
    EXPECT_EQ(hot.rc, win_error::invalid_function); // disk 0 has no hot-plug facts
    // A replaced answer.
    const call inq = control(*s, h0, IOCTL_SCSI_GET_INQUIRY_DATA, {}, 16);
    EXPECT_EQ(inq.rc, 0u);
    EXPECT_EQ(inq.returned, 1u);
    EXPECT_EQ(inq.out[0], 0);
    // Nothing answers: no descriptor on disk 1, no target for the pass-through codes.
    const sys_handle h1 = open_ok(*s, u"\\\\.\\PhysicalDrive1");
    EXPECT_EQ(control(*s, h1, IOCTL_STORAGE_QUERY_PROPERTY, property_query(0)).rc,
              win_error::invalid_function);
    // 0x0004D02C is IOCTL_ATA_PASS_THROUGH. Disk 1 has no "target", so there is no simulated drive
    // to carry out the command.
    EXPECT_EQ(control(*s, h1, 0x0004D02C, std::vector<std::uint8_t>(48)).rc,
              win_error::invalid_function);
    EXPECT_EQ(control(*s, h1, 0x12345678, {}).rc, win_error::invalid_function);
    // Null buffers with non-zero sizes are refused, not dereferenced.
    std::uint32_t returned = 0;
    // The size of 12 would be enough for the answer, so the null pointer itself is what gets
    // refused, with its own error code.
    EXPECT_EQ(s->device_control(h1, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, nullptr, 12,
                                returned),
              win_error::noaccess);
}

TEST(SimMachine, ClaimedByteCountIsCappedAtTheBuffer) {
    // This disk does have hot-plug facts, so the claim of 4000 bytes has an answer to apply to.
    // The count comes out as the 64 bytes offered, while the content stays the real one.
    auto s = load(R"({"disks": [{"number": 3, "hotplug": {"device_hotplug": true},
        "controls": {"IOCTL_STORAGE_GET_HOTPLUG_INFO": {"returned": 4000}}}]})");
    const sys_handle h = open_ok(*s, u"\\\\.\\PhysicalDrive3");
    const call c = control(*s, h, IOCTL_STORAGE_GET_HOTPLUG_INFO, {}, 64);
    EXPECT_EQ(c.rc, 0u);
    EXPECT_EQ(c.returned, 64u);
    EXPECT_EQ(as<storage_hotplug_info>(c.out).device_hotplug, 1);
}

TEST(SimMachine, UsbHub) {
    auto s = load(small_machine);
    // The same hub as in the open test, this time with a lower-case path, which must find the same
    // node.
    const sys_handle hub =
        open_ok(*s, u"\\\\?\\usb#root_hub30#4&2f0b5a3&0&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
    const call node = control(*s, hub, IOCTL_USB_GET_NODE_INFORMATION,
                              std::vector<std::uint8_t>(76), 76);
    ASSERT_EQ(node.rc, 0u);
    const auto info = as<usb_node_information>(node.out);
    EXPECT_EQ(info.node_type, usb_node_hub);
    EXPECT_EQ(info.hub_information.hub_descriptor.number_of_ports, 4);
    // The USB structures are packed. The field is copied to a local first because the test macros
    // take their arguments by reference, and a reference cannot be bound to a packed field.
    const std::uint16_t characteristics = info.hub_information.hub_descriptor.hub_characteristics;
    EXPECT_EQ(characteristics, 9);

    std::vector<std::uint8_t> req(sizeof(usb_node_connection_information_ex), 0);
    // The request names the port in its first four bytes, low byte first. Port 2 is the one with
    // the bridge attached.
    req[0] = 2;
    const call conn = control(*s, hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, req,
                              sizeof(usb_node_connection_information_ex));
    ASSERT_EQ(conn.rc, 0u);
    const auto ci = as<usb_node_connection_information_ex>(conn.out);
    const std::uint32_t index = ci.connection_index;
    const std::uint16_t vendor = ci.device_descriptor.id_vendor;
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(vendor, 0x174c);
    EXPECT_EQ(ci.speed, usb_super_speed);
    // An empty port answers with no device; a port beyond the hub is refused.
    req[0] = 3;
    // Port 3 lies within the hub's four ports but is not listed, so the call succeeds with a zero
    // vendor. A caller walking all ports must not take an empty one for an error.
    const std::uint16_t no_vendor =
        as<usb_node_connection_information_ex>(
            control(*s, hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, req, 365).out)
            .device_descriptor.id_vendor;
    EXPECT_EQ(no_vendor, 0);
    // The hub has four ports, so 5 is the first number outside.
    req[0] = 5;
    EXPECT_EQ(control(*s, hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, req, 365).rc,
              win_error::invalid_parameter);
    // Two bytes cannot hold the four-byte port number. The request is refused before a port is
    // looked up.
    EXPECT_EQ(control(*s, hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, {2, 0}, 365).rc,
              win_error::invalid_parameter);

    // The V2 request is 16 bytes: port, structure length, protocols and flags, four bytes each.
    // The length must be filled in by the caller and is checked.
    std::vector<std::uint8_t> v2(16, 0);
    v2[0] = 2;
    v2[4] = 16;
    v2[8] = 4;
    const call c2 = control(*s, hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2, v2, 16);
    ASSERT_EQ(c2.rc, 0u);
    EXPECT_EQ(as<usb_node_connection_information_ex_v2>(c2.out).flags, 3u);
    // The request carried protocol mask 4 and the answer carries 7. The field is used in both
    // directions, so the port's value replaces what was asked.
    EXPECT_EQ(as<usb_node_connection_information_ex_v2>(c2.out).supported_usb_protocols, 7u);
    v2[4] = 12; // a wrong length in the request
    EXPECT_EQ(control(*s, hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2, v2, 16).rc,
              win_error::invalid_parameter);
}

TEST(SimMachine, VolumeQueries) {
    auto s = load(small_machine);
    std::vector<std::u16string> names;
    ASSERT_EQ(s->find_volumes(names), 0u);
    // Volumes come back in file order, including the locked and the unformatted one. Listing a
    // volume says nothing about whether its information can be read.
    EXPECT_THAT(names, testing::ElementsAre(u"\\\\?\\Volume{aa}\\", u"\\\\?\\Volume{bb}\\",
                                            u"\\\\?\\Volume{cc}\\"));
    volume_information vi;
    ASSERT_EQ(s->get_volume_information(u"\\\\?\\Volume{aa}\\", vi), 0u);
    EXPECT_EQ(vi.label, u"System");
    EXPECT_EQ(vi.fs_name, u"NTFS");
    EXPECT_EQ(vi.serial, 0x1c2d3e4fu);
    // The BitLocker error for a locked volume. The unformatted one below gives 1005, unrecognised
    // file system, and an unlisted name gives path not found, so the three cases stay
    // distinguishable.
    EXPECT_EQ(s->get_volume_information(u"\\\\?\\Volume{bb}\\", vi), 0x80310000u);
    EXPECT_EQ(s->get_volume_information(u"\\\\?\\Volume{cc}\\", vi), 1005u);
    EXPECT_EQ(s->get_volume_information(u"\\\\?\\Volume{dd}\\", vi), win_error::path_not_found);
    disk_free_space fs;
    // Free space is found through the mount path here and through the volume name two lines down.
    // Both forms lead to the same volume entries.
    ASSERT_EQ(s->get_disk_free_space(u"C:\\", fs), 0u);
    EXPECT_EQ(fs.total_for_user, 100u);
    EXPECT_EQ(s->get_disk_free_space(u"\\\\?\\Volume{bb}\\", fs), 0x80310000u);
    std::vector<std::u16string> paths;
    ASSERT_EQ(s->get_volume_path_names(u"\\\\?\\Volume{aa}\\", paths), 0u);
    EXPECT_THAT(paths, testing::ElementsAre(u"C:\\"));
    // The mount_error of the file applies to this query alone. The same volume answered 1005 above
    // for its information.
    EXPECT_EQ(s->get_volume_path_names(u"\\\\?\\Volume{cc}\\", paths), 1168u);
    // A locked volume still answers this query. Having no mount paths is a success with an empty
    // list, and the earlier "C:\" must not remain in it.
    ASSERT_EQ(s->get_volume_path_names(u"\\\\?\\Volume{bb}\\", paths), 0u);
    EXPECT_TRUE(paths.empty());

    const sys_handle v = open_ok(*s, u"\\\\?\\Volume{aa}");
    const call ext = control(*s, v, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, {});
    ASSERT_EQ(ext.rc, 0u);
    // An 8-byte header followed by 24-byte extents: two of them make 56 bytes.
    EXPECT_EQ(ext.returned, 8u + 2 * sizeof(disk_extent));
    EXPECT_EQ(as<disk_extent>(ext.out, 8 + 24).disk_number, 1u);
    EXPECT_EQ(as<disk_extent>(ext.out, 8 + 24).starting_offset, 17408u);
    // Room for one extent: the count, ERROR_MORE_DATA.
    const call more = control(*s, v, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, {}, 32);
    EXPECT_EQ(more.rc, win_error::more_data);
    EXPECT_EQ(as<volume_disk_extents>(more.out).number_of_disk_extents, 2u);

    const call name = control(*s, v, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {});
    ASSERT_EQ(name.rc, 0u);
    const std::u16string expect = u"\\Device\\HarddiskVolume1";
    // The length field counts bytes, not characters, and there is no terminator: 23 characters
    // make 46, and the 2-byte field itself brings the total to 48.
    EXPECT_EQ(as<std::uint16_t>(name.out), 2 * expect.size());
    EXPECT_EQ(name.returned, 2 + 2 * expect.size());
    // Four bytes have room for the length and one character. The full length is still given, which
    // is how a caller learns the size for its second call.
    const call short_name = control(*s, v, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, {}, 4);
    EXPECT_EQ(short_name.rc, win_error::more_data);
    EXPECT_EQ(as<std::uint16_t>(short_name.out), 2 * expect.size());

    const call ntfs = control(*s, v, FSCTL_GET_NTFS_VOLUME_DATA, {});
    ASSERT_EQ(ntfs.rc, 0u);
    // The version numbers sit in an extension after the 96 bytes of basic data. It is present
    // because the file gives "major" and "minor".
    EXPECT_EQ(ntfs.returned, 96u + sizeof(ntfs_extended_volume_data));
    EXPECT_EQ(as<ntfs_volume_data_buffer>(ntfs.out).volume_serial_number, 0xfeedfaceu);
    EXPECT_EQ(as<ntfs_extended_volume_data>(ntfs.out, 96).major_version, 3);
    // A buffer for the basic part alone gets just that part, as older callers that do not know the
    // extension would ask for.
    EXPECT_EQ(control(*s, v, FSCTL_GET_NTFS_VOLUME_DATA, {}, 96).returned, 96u);

    const call sg = control(*s, v, IOCTL_MOUNTDEV_QUERY_STABLE_GUID, {});
    EXPECT_EQ(as<mountdev_stable_guid>(sg.out).data1, 0x11111111u);
    // The file has a stable GUID but no unique id. A fact that is left out makes its control
    // unsupported instead of returning an empty answer.
    EXPECT_EQ(control(*s, v, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, {}).rc, win_error::invalid_function);
    const call len = control(*s, v, IOCTL_DISK_GET_LENGTH_INFO, {});
    EXPECT_EQ(as<std::uint64_t>(len.out), 104857600u);

    vds_service vds;
    s->query_vds(vds);
    // The counts are asserted before indexing, since an empty list would otherwise make the next
    // lines read out of range. The later at() calls throw in the same case.
    ASSERT_EQ(vds.providers.size(), 1u);
    ASSERT_EQ(vds.providers[0].packs.size(), 1u);
    const auto& vol = vds.providers[0].packs[0].volumes.at(0);
    EXPECT_EQ(vol.name, std::optional<std::u16string>(u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume7"));
    EXPECT_EQ(vol.plexes.at(0).extents.at(0).size, 4096u);
    // A value missing from the file stays unset rather than becoming an empty string.
    EXPECT_EQ(vds.providers[0].version, std::nullopt);
    // The closing result of the provider enumeration defaults to the code that means no more
    // items, the normal end of such a loop.
    EXPECT_EQ(vds.providers_end, vds_s_false);
}

TEST(SimMachine, DiskInterfacesDerivedFromDisksWhenNotListed) {
    // The disk refers to its node as "a\1" while the node is "A\1", so instance IDs are compared
    // without regard to case. Disk 1 has no interface path and is left out of the derived list.
    auto s = load(R"({"nodes": [{"id": "A\\1"}],
                      "disks": [{"number": 0, "node": "a\\1", "interface": "\\\\?\\a#1#{x}"},
                                {"number": 1}]})");
    std::vector<device_interface_entry> list;
    std::uint32_t error = 0;
    ASSERT_TRUE(s->enum_device_interfaces(device_class::disk, list, error));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, u"\\\\?\\a#1#{x}");
    EXPECT_EQ(list[0].node, 1u);
    std::vector<std::u16string> names;
    // No volumes in the file is a successful, empty enumeration.
    EXPECT_EQ(s->find_volumes(names), 0u);
    EXPECT_TRUE(names.empty());
    // A file without machine facts gets fixed ones, not the host's.
    const machine_facts f = s->machine();
    EXPECT_EQ(f.computer_name, u"SIMULATED");
    // The order is year, month, day of week, day, then the time: Thursday, 1 January 2026, 12:00.
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(f.local_time, (system_time{2026, 1, 4, 1, 12, 0, 0, 0}));
    // 14 is also the highest index a file may give, as the refusal of 15 in the malformed files
    // shows.
    EXPECT_EQ(s->system_version_index(), 14u);
}

TEST(SimMachine, ScsiPortPathsAndControllers) {
    auto s = load(R"({"nodes": [{"id": "PCI\\VEN_9005\\0", "friendly_name": "RAID"}],
        "controllers": [{"path": "\\\\?\\pci#ven_9005#0#{2accfe60-c130-11d2-b082-00a0c91efb8b}",
                         "node": "PCI\\VEN_9005\\0", "scsi_address": {"port": 4}}],
        "disks": [{"number": 0, "scsi_address": {"port": 3, "target": 0}},
                  {"number": 1, "scsi_address": {"port": 3, "target": 1}}]})");
    std::vector<device_interface_entry> ports;
    std::uint32_t error = 0;
    // The list comes from "controllers", because the file has no "interfaces" section.
    ASSERT_TRUE(s->enum_device_interfaces(device_class::storage_port, ports, error));
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].node, 1u);
    const sys_handle ctrl = open_ok(*s, ports[0].path);
    EXPECT_EQ(as<scsi_address>(control(*s, ctrl, IOCTL_SCSI_GET_ADDRESS, {}).out).port_number, 4);
    // "\\.\Scsi3:" reaches the first disk on port 3.
    const sys_handle port3 = open_ok(*s, u"\\\\.\\SCSI3:");
    const call a = control(*s, port3, IOCTL_SCSI_GET_ADDRESS, {});
    EXPECT_EQ(as<scsi_address>(a.out).port_number, 3);
    // Both disks share port 3, so target 0 shows that the first one in the file was taken.
    EXPECT_EQ(as<scsi_address>(a.out).target_id, 0);
    sys_handle h = invalid_sys_handle;
    // Port 4 belongs to the controller alone, and the port name is looked up among the disks. The
    // next line shows that the closing colon is part of the name.
    EXPECT_EQ(s->open(u"\\\\.\\Scsi4:", 0, 3, sys_open_existing, h), win_error::file_not_found);
    EXPECT_EQ(s->open(u"\\\\.\\Scsi3", 0, 3, sys_open_existing, h), win_error::file_not_found);
}

// A SAT IDENTIFY DEVICE in a SCSI pass-through request whose data area lies at 112, after the
// bytes the control counts as returned.
std::vector<std::uint8_t> sat_identify_request() {
    // The buffer holds everything: a 44-byte header, 32 bytes of sense data from 48, and one
    // sector from 112. Fields are written as single low bytes, which works because the rest is
    // zero. The transfer length is the exception, with 2 in its second byte for 512.
    std::vector<std::uint8_t> b(112 + 512, 0);
    b[0] = 44;                // length
    b[6] = 12;                // CDB length
    b[7] = 32;                // sense length
    b[8] = 1;                 // data in
    b[13] = 2;                // 512 bytes
    b[16] = 2;                // time-out
    b[20] = 112;              // data area
    b[24] = 48;               // sense area
    // ATA PASS-THROUGH (12) with PIO data-in, one block counted in the sector count field, and
    // IDENTIFY DEVICE as the command in byte 9.
    const std::uint8_t cdb[] = {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0xA0, 0, 0xEC};
    std::memcpy(b.data() + 28, cdb, sizeof cdb);
    return b;
}

TEST(SimMachine, RulesOnPassThroughKeepTheDataArea) {
    // Two rules on the same drive: one falsifies the count and leaves the data, the other really
    // shortens the answer. The same request goes through both controls so that the results can be
    // compared.
    auto s = load(R"({"disks": [{"number": 0, "target": "ata",
        "identify": {"model": "SIM DISK", "serial": "1"},
        "controls": {"IOCTL_SCSI_PASS_THROUGH_DIRECT": {"returned": 3},
                     "IOCTL_SCSI_PASS_THROUGH": {"truncate": 100}}}]})");
    const sys_handle h = open_ok(*s, u"\\\\.\\PhysicalDrive0");
    for (const std::uint32_t code : {0x0004D014u, 0x0004D004u}) {
        std::vector<std::uint8_t> b = sat_identify_request();
        std::uint32_t returned = 0;
        // The input is the 44-byte header alone and the output is the whole buffer, in the same
        // memory. The data area was zero before, which the checks below rely on.
        ASSERT_EQ(s->device_control(h, code, b.data(), 44, b.data(),
                                    static_cast<std::uint32_t>(b.size()), returned),
                  0u);
        if (code == 0x0004D014u) {
            EXPECT_EQ(returned, 3u);       // the claim
            EXPECT_EQ(b[112], 0x40);       // the data still arrived (word 0 of IDENTIFY)
            // Byte 510 of the sector holds the signature of the integrity word. Finding it shows
            // that the whole sector arrived and not just its beginning.
            EXPECT_EQ(b[112 + 510], 0xA5); // with its signature
        } else {
            EXPECT_LE(returned, 100u);
            // The cut at 100 lies before the data area at 112, so the zero from the request is
            // still there.
            EXPECT_EQ(b[112], 0);          // cut before the data area
            EXPECT_EQ(b[0], 44);           // the request header left in place
        }
    }
}

// A malformed file and the exact message it must give. Both point to string literals, so nothing
// needs to be freed.
struct bad_case {
    const char* text;
    const char* message;
};

TEST(SimMachine, MalformedFilesAreRefusedWithTheirPlace) {
    // A message is the file name, the JSON pointer of the place and the reason. The first text is
    // 11 characters long, so "byte 12" is the position just past its end. A slash inside a key
    // appears as ~1, the pointer escape. The last case, 0x100000000, is one more than 32 bits
    // hold.
    const bad_case cases[] = {
        {"{\"disks\": [", "m.json: byte 12: not valid JSON"},
        {"[]", "m.json: /: expected an object"},
        {R"({"disk": []})", "m.json: /disk: unknown key"},
        {R"({"disks": [{"number": 0}, {"number": 1, "geometry": {"cylinders": "many"}}]})",
         "m.json: /disks/1/geometry/cylinders: expected a number"},
        {R"({"disks": [{"number": 0, "geometry": {"cylinders": -4}}]})",
         "m.json: /disks/0/geometry/cylinders: expected a number of at least 0"},
        {R"({"disks": [{"number": 0, "geometry": {"sylinders": 4}}]})",
         "m.json: /disks/0/geometry/sylinders: unknown key"},
        {R"({"disks": [{"number": 0}, {"number": 0}]})",
         "m.json: /disks/1/number: duplicate device number"},
        {R"({"disks": [{}]})", "m.json: /disks/0: missing \"number\""},
        {R"({"disks": [{"number": 0, "scsi_address": {"port": 256}}]})",
         "m.json: /disks/0/scsi_address/port: number out of range (at most 255)"},
        {R"({"disks": [{"number": 0, "layout": {"style": "apm"}}]})",
         "m.json: /disks/0/layout/style: expected \"mbr\", \"gpt\" or \"raw\""},
        {R"({"disks": [{"number": 0, "layout": {"style": "gpt", "disk_id": "{1234}"}}]})",
         "m.json: /disks/0/layout/disk_id: expected a GUID {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"},
        {R"({"disks": [{"number": 0, "layout": {"style": "gpt", "partitions": [{"id": "{01234567-89ab-cdef-0123-45678-abcdef}"}]}}]})",
         "m.json: /disks/0/layout/partitions/0/id: expected a GUID {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"},
        {R"({"disks": [{"number": 0, "layout": {"style": "mbr", "partitions": [{"name": "x"}]}}]})",
         "m.json: /disks/0/layout/partitions/0/name: unknown key"},
        {R"({"disks": [{"number": 0, "descriptor": {"raw_properties": "abc"}}]})",
         "m.json: /disks/0/descriptor/raw_properties: odd number of hexadecimal digits"},
        {R"({"disks": [{"number": 0, "controls": {"IOCTL_FROB": {"error": 1}}}]})",
         "m.json: /disks/0/controls/IOCTL_FROB: unknown control \"IOCTL_FROB\""},
        {R"({"disks": [{"number": 0, "controls": {"SMART_GET_VERSION/StorageDeviceProperty": {}}}]})",
         "m.json: /disks/0/controls/SMART_GET_VERSION~1StorageDeviceProperty: a property applies only to IOCTL_STORAGE_QUERY_PROPERTY"},
        {R"({"disks": [{"number": 0, "controls": {"0x2d1400": {"eror": 1}}}]})",
         "m.json: /disks/0/controls/0x2d1400/eror: unknown key"},
        {R"({"disks": [{"number": 0, "node": "nowhere"}]})",
         "m.json: /disks/0/node: no node with this instance ID"},
        {R"({"nodes": [{"id": "A"}, {"id": "a"}]})", "m.json: /nodes/1/id: duplicate instance ID"},
        {R"({"nodes": [{"id": "A", "parent": "B"}, {"id": "B", "parent": "A"}]})",
         "m.json: /nodes/0/parent: parent cycle"},
        {R"({"nodes": [{"id": "A", "parent": "C"}]})",
         "m.json: /nodes/0/parent: no node with this instance ID"},
        {R"({"interfaces": {"disk": [{"dos_device": "x"}]}})", "m.json: /interfaces/disk/0: missing \"path\""},
        {R"({"interfaces": {"volume": [{"path": "x", "node": "A"}]}})",
         "m.json: /interfaces/volume/0/node: no node with this instance ID"},
        {R"({"volumes": [{"name": "\\\\?\\Volume{aa}"}]})",
         "m.json: /volumes/0/name: must end with a backslash"},
        {R"({"volumes": [{"name": "\\\\?\\Volume{aa}\\", "locked": true, "unformatted": true}]})",
         "m.json: /volumes/0/unformatted: a volume cannot be both locked and unformatted"},
        {R"({"volumes": [{"name": "\\\\?\\Volume{aa}\\", "ntfs": {"major": 3}}]})",
         "m.json: /volumes/0/ntfs: \"major\" and \"minor\" go together"},
        {R"({"opens": [{"path": "x", "error": 0}]})",
         "m.json: /opens/0/error: expected a non-zero error code"},
        {R"({"machine": {"version_index": 15}})", "m.json: /machine/version_index: expected 1 to 14"},
        {R"({"machine": {"local_time": {"month": 13}}})", "m.json: /machine/local_time: not a valid time"},
        {R"({"hubs": [{"node": "X"}]})", "m.json: /hubs/0/node: no node with this instance ID"},
        {R"({"vds": {"providers": [{"packs": [{"disks": [{"name": 7}]}]}]}})",
         "m.json: /vds/providers/0/packs/0/disks/0/name: expected a string"},
        {R"({"disks": [{"number": 0, "target": 5}]})", "m.json: /disks/0/target: expected a string"},
        {R"({"controllers": [{"scsi_address": {}}]})", "m.json: /controllers/0: missing \"path\""},
        {R"({"disks": [{"number": "0x100000000"}]})",
         "m.json: /disks/0/number: number out of range (at most 4294967295)"},
    };
    for (const auto& c : cases) {
        // A fresh machine per case, so nothing that was parsed before an error can affect the next
        // one.
        sim_machine m;
        std::string error;
        EXPECT_FALSE(parse_sim_machine(c.text, "m.json", m, error)) << c.text;
        // The whole text is compared. Rewording a message or reporting another place first will
        // fail here, so such a change has to be made in this table as well.
        EXPECT_EQ(error, c.message) << c.text;
    }
}

TEST(SimMachine, LoadFromFile) {
    test::scratch_dir dir;
    // The same text as in the other tests, now read from disk. The scratch directory keeps the
    // file apart from the repository.
    test::write_file(dir / "small.json", small_machine);
    std::unique_ptr<sim_system> s;
    std::string error;
    ASSERT_TRUE(load_sim_machine((dir / "small.json").string(), s, error)) << error;
    ASSERT_TRUE(s);
    EXPECT_EQ(s->machine_file().disks.size(), 2u);

    // The pointer still holds the system from the successful load. The null check at the end shows
    // that a failed load clears it, so no caller goes on with the previous machine.
    EXPECT_FALSE(load_sim_machine((dir / "missing.json").string(), s, error));
    EXPECT_EQ(error, (dir / "missing.json").string() +
                         ": cannot be read (errno 2, No such file or directory)");
    EXPECT_FALSE(s);
}

// The example of the format's documentation loads and answers as described there.
TEST(SimMachine, DocumentedExampleLoads) {
    // QV_TEST_DATA is <root>/tests/data (which need not exist): the documentation is beside it.
    const std::string doc = test::read_file(
        std::filesystem::path(QV_TEST_DATA).parent_path().parent_path() / "docs" / "machine-files.md");
    const auto begin = doc.find("```json\n");
    ASSERT_NE(begin, std::string::npos);
    // The search starts 8 characters on, the length of the opening fence with its line break.
    // Otherwise it would find the opening fence again.
    const auto end = doc.find("```", begin + 8);
    ASSERT_NE(end, std::string::npos);
    // Just the text between the fences is parsed. The example is found by being the first json
    // block, so putting another one before it in the document changes what is tested.
    auto s = load(doc.substr(begin + 8, end - begin - 8));
    ASSERT_EQ(s->machine_file().disks.size(), 1u);
    EXPECT_NE(s->machine_file().disks[0].target, nullptr);
    const sys_handle h = open_ok(*s, u"\\\\.\\PhysicalDrive0");
    const call g = control(*s, h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, {});
    // Counted in cylinders of 255 by 63 sectors of 512 bytes, this is 243201 whole ones plus
    // 2612736 bytes. It therefore differs from the size that the small machine derives from the
    // same cylinder count.
    EXPECT_EQ(as<disk_geometry_ex>(g.out).disk_size, 2000398934016);
    std::u16string target;
    EXPECT_EQ(s->query_dos_device(u"Volume{7f0c3e21-0000-0000-0000-100000000000}", target), 0u);
    EXPECT_EQ(target, u"\\Device\\HarddiskVolume2");
}

} // namespace
} // namespace qv
