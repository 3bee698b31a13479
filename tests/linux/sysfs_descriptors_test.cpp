// Property answers built from fabricated sysfs trees: the bytes at the offsets the device scan
// reads, for a SATA disk with VPD pages, an NVMe namespace, a USB disk, an mmc card and a zram
// device, and what missing attributes and short buffers leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ioctl_storage.h"
#include "platform/linux/sysfs_descriptors.h"
#include "platform/system_error.h"
#include "tests/linux/fake_sysfs.h"

namespace qv {
namespace {

using test::fake_tree;

// Reads a little-endian integer of the given width. EXPECT_LE only records a failure and carries
// on, so the explicit bounds test after it is what keeps a short answer from being read past its
// end; the caller then gets 0.
std::uint64_t le(const std::string& b, std::size_t at, int bytes) {
    EXPECT_LE(at + bytes, b.size());
    if (at + bytes > b.size())
        return 0;
    // Starts at the highest byte and shifts down to the lowest, so 3c 00 00 00 gives 60. The cast
    // to an unsigned byte matters where char is signed: 0x80 would otherwise sign-extend and set
    // all the upper bits.
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}
std::uint32_t u32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(le(b, at, 4));
}

// The NUL-terminated string at a descriptor offset field, "<none>" for offset 0.
std::string str_at(const std::string& b, std::size_t field) {
    // The field holds an offset from the start of the answer, not the text itself. Offset 0 stands
    // for an absent string, which a test must be able to tell from an empty one.
    const std::uint32_t off = u32(b, field);
    if (off == 0)
        return "<none>";
    EXPECT_LT(off, b.size());
    // The string ends at the first NUL at or after its offset, so leading blanks stay visible to
    // the comparison.
    const std::size_t nul = b.find('\0', off);
    EXPECT_NE(nul, std::string::npos) << "string not terminated";
    return b.substr(off, nul - off);
}

// Writes raw bytes under the fake root, creating the parent folder first. Callers build the pages
// with an explicit length because they contain NUL bytes, which would end a plain literal early.
void binary(const fake_tree& t, const std::string& system_path, const std::string& bytes) {
    t.folder(system_path.substr(0, system_path.rfind('/')));
    test::write_file(t.host(system_path), bytes);
}

// These four locate fields that hold string offsets and are meant for str_at; bus_f below locates
// a plain value and is read with u32.
constexpr std::size_t vendor_f = offsetof(storage_device_descriptor, vendor_id_offset);
constexpr std::size_t product_f = offsetof(storage_device_descriptor, product_id_offset);
constexpr std::size_t revision_f = offsetof(storage_device_descriptor, product_revision_offset);
constexpr std::size_t serial_f = offsetof(storage_device_descriptor, serial_number_offset);
constexpr std::size_t bus_f = offsetof(storage_device_descriptor, bus_type);

// The ata1 component matters: the bus type follows from the path, as the ataN case in
// ScsiBusTypeByPath shows.
const std::string sata_dev = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";

// A fully described SATA disk, rebuilt for each test, so a test may overwrite or delete attributes
// freely. Members are initialised in declaration order, and paths takes its root from t, so t has
// to stay first.
struct SysfsSataDiskTest : ::testing::Test {
    fake_tree t;
    system_paths paths{t.root_str()};
    block_device dev;

    void SetUp() override {
        t.attr(sata_dev + "/vendor", "ATA     ");
        t.attr(sata_dev + "/model", "Fastdisk SSD 870");
        t.attr(sata_dev + "/rev", "1B6Q");
        t.attr(sata_dev + "/type", "0");
        t.attr(sata_dev + "/queue_depth", "32");
        // A decoy: this value may surface only when page 0x80 cannot be used.
        t.attr(sata_dev + "/serial", "WRONG");
        // Page 0x80: header, then a serial padded with leading blanks as drives send it.
        binary(t, sata_dev + "/vpd_pg80", std::string("\0\x80\0\x0c", 4) + "  S5Y1NJ0R12");
        t.attr("/sys/block/sda/queue/max_hw_sectors_kb", "32767");
        t.attr("/sys/block/sda/queue/max_segments", "168");
        t.attr("/sys/block/sda/queue/dma_alignment", "511");
        t.attr("/sys/block/sda/queue/discard_max_bytes", "2147450880");
        dev.name = "sda";
        dev.kind = block_kind::scsi_disk;
        dev.sysfs_device = sata_dev;
        // Counted in 512-byte units; the capacity is 1953525168 * 512 = 1000204886016 bytes.
        dev.size_sectors = 1953525168;
        dev.logical_block_size = 512;
        dev.rotational = false;
        dev.removable = false;
    }
};

TEST_F(SysfsSataDiskTest, DeviceDescriptorStringsBusAndSize) {
    const std::string d = build_storage_device_descriptor(paths, dev);
    // The size field has to agree with the bytes really returned, strings included.
    EXPECT_EQ(u32(d, offsetof(storage_device_descriptor, size)), d.size());
    EXPECT_EQ(str_at(d, vendor_f), "ATA"); // the attribute's trailing blanks are not kept
    EXPECT_EQ(str_at(d, product_f), "Fastdisk SSD 870");
    EXPECT_EQ(str_at(d, revision_f), "1B6Q");
    EXPECT_EQ(str_at(d, serial_f), "  S5Y1NJ0R12"); // from the VPD page, untrimmed
    EXPECT_EQ(u32(d, bus_f), storage_bus::sata);
    EXPECT_EQ(d[offsetof(storage_device_descriptor, removable_media)], 0);
    EXPECT_EQ(d[offsetof(storage_device_descriptor, command_queueing)], 1);
    EXPECT_EQ(u32(d, offsetof(storage_device_descriptor, raw_properties_length)), 0u);
    // Strings follow the fixed part and stay inside the answer.
    EXPECT_GE(u32(d, vendor_f), sizeof(storage_device_descriptor));
}

TEST_F(SysfsSataDiskTest, SerialFallsBackToAttributeWithoutOrWithBrokenPage) {
    // The second byte is the page code. With 0x83 there the page is rejected as a whole, so its
    // "xx" must not come out as the serial.
    binary(t, sata_dev + "/vpd_pg80", std::string("\0\x83\0\x02xx", 6)); // wrong page code
    EXPECT_EQ(str_at(build_storage_device_descriptor(paths, dev), serial_f), "WRONG");
    // With the page gone and the attribute gone too, no source is left, and the answer must carry
    // offset 0 rather than an empty string.
    std::filesystem::remove(t.host(sata_dev + "/vpd_pg80"));
    std::filesystem::remove(t.host(sata_dev + "/serial"));
    EXPECT_EQ(str_at(build_storage_device_descriptor(paths, dev), serial_f), "<none>");
}

// Packs a page 0x83 from four descriptors, three good and one cut short, then walks the answer
// entry by entry. In the page, the first byte's low nibble is the code set; the second byte's low
// nibble is the type and its bits 4-5 the association. So 0x61 0x94 gives code set 1, type 4,
// association 1.
TEST_F(SysfsSataDiskTest, IdentifiersFromPage83) {
    std::string page = std::string("\0\x83\0\x00", 4);
    // NAA, binary, device association, 8 bytes.
    page += std::string("\x01\x03\x00\x08", 4) + std::string("\x50\x02\x53\x8d\x42\x12\x34\x56", 8);
    // T10 vendor id, ASCII, 5 bytes (entry padded to 4 in the answer).
    page += std::string("\x02\x01\x00\x05", 4) + "ATA X";
    // Target port association (01b) with a SAS protocol nibble, relative port, 4 bytes.
    page += std::string("\x61\x94\x00\x04\x00\x00\x00\x01", 8);
    // A descriptor announcing more bytes than the page holds ends the list.
    page += std::string("\x01\x03\x00\x10\x01\x02", 6);
    // The length excludes the 4-byte header and can be filled in only once all entries are
    // appended: 4 + 12 + 9 + 8 + 6 = 39 bytes, so 35 is stored. It fits the low byte of the
    // big-endian length, and the high byte stays 0.
    page[3] = static_cast<char>(page.size() - 4);
    binary(t, sata_dev + "/vpd_pg83", page);

    const std::string d = build_device_id_descriptor(paths, dev);
    EXPECT_EQ(u32(d, offsetof(storage_device_id_descriptor, size)), d.size());
    // The fourth descriptor announces 16 bytes but has 2, so it is dropped while the three before
    // it survive. The check is fatal because the walk below relies on three entries being there.
    ASSERT_EQ(u32(d, offsetof(storage_device_id_descriptor, number_of_identifiers)), 3u);
    std::size_t at = storage_device_id_first_offset;
    struct expected { std::uint32_t code_set, type, association; std::string bytes; };
    const expected want[] = {
        {1, 3, 0, std::string("\x50\x02\x53\x8d\x42\x12\x34\x56", 8)},
        {2, 1, 0, "ATA X"},
        {1, 4, 1, std::string("\0\0\0\x01", 4)},
    };
    for (const expected& w : want) {
        // Adds the entry's offset to any failure message, since the same checks run for each
        // entry.
        SCOPED_TRACE(at);
        EXPECT_EQ(u32(d, at + offsetof(storage_identifier, code_set)), w.code_set);
        EXPECT_EQ(u32(d, at + offsetof(storage_identifier, type)), w.type);
        EXPECT_EQ(u32(d, at + offsetof(storage_identifier, association)), w.association);
        const auto size = le(d, at + offsetof(storage_identifier, identifier_size), 2);
        // Compares the unpadded length: "ATA X" must report 5, with the padding showing only in
        // next_offset.
        ASSERT_EQ(size, w.bytes.size());
        EXPECT_EQ(d.substr(at + storage_identifier_header_size, size), w.bytes);
        // The distance is relative to the current entry, not to the start of the answer. It has to
        // cover header and identifier and keep the following entry on a 4-byte boundary.
        const auto next = le(d, at + offsetof(storage_identifier, next_offset), 2);
        EXPECT_EQ(next % 4, 0u);
        EXPECT_GE(next, storage_identifier_header_size + size);
        at += next;
    }
    // The last entry's next_offset also leads to its padded end, so the walk must land exactly on
    // the end of the answer, with nothing left over from the broken descriptor.
    EXPECT_EQ(at, d.size());
}

TEST_F(SysfsSataDiskTest, AdapterTrimSeekPenaltyGeometry) {
    const std::string a = build_adapter_descriptor(paths, dev);
    ASSERT_EQ(a.size(), sizeof(storage_adapter_descriptor));
    EXPECT_EQ(u32(a, offsetof(storage_adapter_descriptor, size)), a.size());
    // The attribute is in KiB and the field in bytes: 32767 * 1024 = 33553408.
    EXPECT_EQ(u32(a, offsetof(storage_adapter_descriptor, maximum_transfer_length)), 32767u * 1024);
    EXPECT_EQ(u32(a, offsetof(storage_adapter_descriptor, maximum_physical_pages)), 168u);
    EXPECT_EQ(u32(a, offsetof(storage_adapter_descriptor, alignment_mask)), 511u);
    // The same SATA bus as in the device descriptor, but here the field is read as a single byte.
    EXPECT_EQ(a[offsetof(storage_adapter_descriptor, bus_type)], 11);

    const auto trim = build_trim_descriptor(paths, dev);
    ASSERT_TRUE(trim);
    // Two 32-bit fields, the flag byte at offset 8, and padding up to 12 bytes.
    ASSERT_EQ(trim->size(), 12u);
    EXPECT_EQ((*trim)[offsetof(device_trim_descriptor, trim_enabled)], 1);
    const auto seek = build_seek_penalty_descriptor(dev);
    ASSERT_TRUE(seek);
    ASSERT_EQ(seek->size(), 12u);
    EXPECT_EQ((*seek)[offsetof(device_seek_penalty_descriptor, incurs_seek_penalty)], 0);

    const auto g = build_drive_geometry_ex(dev);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->size(), disk_geometry_ex_data_offset);
    // Needs the 8-byte read, as the product is far beyond 32 bits. The disk_geometry offsets below
    // are used directly because that structure sits at the start of the extended one.
    EXPECT_EQ(le(*g, offsetof(disk_geometry_ex, disk_size), 8), 1953525168ull * 512);
    // A cylinder is 255 * 63 = 16065 sectors. The division rounds down, leaving 5103 sectors
    // outside the last full cylinder.
    EXPECT_EQ(le(*g, offsetof(disk_geometry, cylinders), 8), 121601u); // 1953525168 / 16065
    EXPECT_EQ(u32(*g, offsetof(disk_geometry, media_type)), media_type_fixed);
    EXPECT_EQ(u32(*g, offsetof(disk_geometry, tracks_per_cylinder)), 255u);
    EXPECT_EQ(u32(*g, offsetof(disk_geometry, sectors_per_track)), 63u);
    EXPECT_EQ(u32(*g, offsetof(disk_geometry, bytes_per_sector)), 512u);

    // The two flags have different sources: trim is read from sysfs on each call, so the file is
    // rewritten, while the seek penalty comes from the record alone, so the field is changed.
    t.attr("/sys/block/sda/queue/discard_max_bytes", "0");
    dev.rotational = true;
    EXPECT_EQ((*build_trim_descriptor(paths, dev))[8], 0);
    EXPECT_EQ((*build_seek_penalty_descriptor(dev))[8], 1);
}

// An NVMe device keeps its strings under other names than a SCSI disk: the revision comes from
// firmware_rev, and there is no vendor attribute, which leaves that offset at 0.
TEST(SysfsDescriptorsTest, NvmeNamespaceReadsItsController) {
    fake_tree t;
    const system_paths paths{t.root_str()};
    const std::string ctrl = "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
    t.attr(ctrl + "/model", "Quickstor NV2 1TB");
    t.attr(ctrl + "/firmware_rev", "3B2QGXA7");
    t.attr(ctrl + "/serial", "S4EWNX0R123456");
    block_device dev;
    dev.name = "nvme0n1";
    dev.kind = block_kind::nvme;
    dev.sysfs_device = ctrl;
    const std::string d = build_storage_device_descriptor(paths, dev);
    EXPECT_EQ(str_at(d, vendor_f), "<none>");
    EXPECT_EQ(str_at(d, product_f), "Quickstor NV2 1TB");
    EXPECT_EQ(str_at(d, revision_f), "3B2QGXA7");
    EXPECT_EQ(str_at(d, serial_f), "S4EWNX0R123456");
    EXPECT_EQ(u32(d, bus_f), storage_bus::nvme);
    // Without a page 0x83 the answer is still a valid descriptor that ends where the first
    // identifier would begin, with a count of 0.
    const std::string ids = build_device_id_descriptor(paths, dev);
    EXPECT_EQ(ids.size(), storage_device_id_first_offset);
    EXPECT_EQ(u32(ids, offsetof(storage_device_id_descriptor, number_of_identifiers)), 0u);
}

TEST(SysfsDescriptorsTest, UsbDiskIsUsbAndRemovable) {
    fake_tree t;
    const system_paths paths{t.root_str()};
    const std::string d_path =
        "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
    t.attr(d_path + "/vendor", "Generic");
    t.attr(d_path + "/model", "Flash Disk");
    block_device dev;
    dev.name = "sdb";
    dev.sysfs_device = d_path;
    dev.removable = true;
    // Still 512-byte units although the logical block is 4096 bytes, so the capacity is 15728640 *
    // 512 = 8053063680 bytes.
    dev.size_sectors = 15728640;
    dev.logical_block_size = 4096;
    const std::string d = build_storage_device_descriptor(paths, dev);
    EXPECT_EQ(u32(d, bus_f), storage_bus::usb);
    EXPECT_EQ(d[offsetof(storage_device_descriptor, removable_media)], 1);
    EXPECT_EQ(str_at(d, revision_f), "<none>");
    EXPECT_EQ(str_at(d, serial_f), "<none>");
    const auto g = build_drive_geometry_ex(dev);
    ASSERT_TRUE(g);
    EXPECT_EQ(u32(*g, offsetof(disk_geometry, media_type)), media_type_removable);
    EXPECT_EQ(u32(*g, offsetof(disk_geometry, bytes_per_sector)), 4096u);
    // The sector count must be converted to bytes before dividing by the cylinder size in
    // 4096-byte blocks: 8053063680 / 65802240 gives 122. Dividing the raw count by 16065 would
    // give eight times too many.
    EXPECT_EQ(le(*g, offsetof(disk_geometry, cylinders), 8), 15728640ull * 512 / (16065 * 4096));

    // A bridge without a unit serial page reports the USB device's serial; the interface
    // folder ("2-1:1.0") is passed over, the device folder ("2-1") gives it.
    t.attr("/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/serial", "HUSB0001");
    // The hub above the device has a serial as well; the search has to stop at the nearest device
    // folder and not climb on to this one.
    t.attr("/sys/devices/pci0000:00/0000:00:14.0/usb2/serial", "0000:00:14.0");
    EXPECT_EQ(str_at(build_storage_device_descriptor(paths, dev), serial_f), "HUSB0001");
    // The unit's own serial comes first.
    t.attr(d_path + "/vpd_pg80", std::string("\x00\x80\x00\x04UNIT", 8));
    EXPECT_EQ(str_at(build_storage_device_descriptor(paths, dev), serial_f), "UNIT");
}

TEST(SysfsDescriptorsTest, MmcCardBusByCardType) {
    fake_tree t;
    const system_paths paths{t.root_str()};
    const std::string card = "/sys/devices/pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:0001";
    t.attr(card + "/name", "SD32G");
    t.attr(card + "/fwrev", "0x0");
    t.attr(card + "/serial", "0x1234abcd");
    block_device dev;
    dev.name = "mmcblk0";
    dev.kind = block_kind::mmc;
    dev.sysfs_device = card;
    // Both passes use the same card folder and rewrite only its type, so a difference in bus can
    // come only from that attribute. The serial and revision are expected as the text stands,
    // without converting the hex.
    for (const auto& [type, bus] : {std::pair{"SD", storage_bus::sd},
                                    std::pair{"MMC", storage_bus::mmc}}) {
        t.attr(card + "/type", type);
        const std::string d = build_storage_device_descriptor(paths, dev);
        EXPECT_EQ(u32(d, bus_f), bus) << type;
        EXPECT_EQ(str_at(d, product_f), "SD32G");
        EXPECT_EQ(str_at(d, revision_f), "0x0");
        EXPECT_EQ(str_at(d, serial_f), "0x1234abcd");
    }
}

TEST(SysfsDescriptorsTest, ZramWithNothingButASize) {
    fake_tree t;
    const system_paths paths{t.root_str()};
    t.folder("/sys/devices/virtual/block/zram0");
    // The link resolves to a folder with no queue attributes, so each value that depends on them
    // must fall back.
    t.link("/sys/block/zram0", "../devices/virtual/block/zram0");
    block_device dev;
    dev.name = "zram0";
    dev.kind = block_kind::zram;
    dev.sysfs_device = "/sys/devices/virtual/block/zram0";
    dev.size_sectors = 8388608;
    const std::string d = build_storage_device_descriptor(paths, dev);
    // With no strings to append, the answer is exactly the fixed part.
    EXPECT_EQ(d.size(), sizeof(storage_device_descriptor));
    EXPECT_EQ(u32(d, offsetof(storage_device_descriptor, size)), d.size());
    for (std::size_t f : {vendor_f, product_f, revision_f, serial_f})
        EXPECT_EQ(u32(d, f), 0u) << f;
    EXPECT_EQ(u32(d, bus_f), storage_bus::virtual_bus);
    const std::string a = build_adapter_descriptor(paths, dev);
    EXPECT_EQ(u32(a, offsetof(storage_adapter_descriptor, maximum_transfer_length)), 0u);
    EXPECT_EQ(a[offsetof(storage_adapter_descriptor, bus_type)], 14);
    // A missing discard attribute yields no answer at all, unlike an attribute of "0", which
    // yields a descriptor with the flag cleared. The seek penalty likewise has no answer while
    // rotational is unset.
    EXPECT_FALSE(build_trim_descriptor(paths, dev));
    EXPECT_FALSE(build_seek_penalty_descriptor(dev));
    const auto g = build_drive_geometry_ex(dev); // no block size: 512
    ASSERT_TRUE(g);
    EXPECT_EQ(u32(*g, offsetof(disk_geometry, bytes_per_sector)), 512u);
    // 8388608 * 512 is 4294967296, exactly 2^32, so a size computed or stored in 32 bits would
    // show up as 0.
    EXPECT_EQ(le(*g, offsetof(disk_geometry_ex, disk_size), 8), 8388608ull * 512);

    dev.size_sectors = 0; // no medium
    EXPECT_FALSE(build_drive_geometry_ex(dev));
    // An unknown size is a separate state from a size of zero; both must give no geometry.
    dev.size_sectors.reset();
    EXPECT_FALSE(build_drive_geometry_ex(dev));
}

TEST(SysfsDescriptorsTest, ScsiBusTypeByPath) {
    fake_tree t;
    const system_paths paths{t.root_str()};
    // No files are created for these paths, so the path text alone has to decide: 10 for a SAS end
    // device, 14 behind virtio, 11 below an ataN folder, and 1 for a plain SCSI host.
    const struct {
        const char* path;
        std::uint32_t bus;
    } cases[] = {
        {"/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0/host2/port-2:0/end_device-2:0/"
         "target2:0:0/2:0:0:0", 10},
        {"/sys/devices/pci0000:00/0000:00:04.0/virtio1/host0/target0:0:0/0:0:0:0", 14},
        {"/sys/devices/pci0000:00/0000:00:10.0/host3/target3:0:1/3:0:1:0", 1},
        {"/sys/devices/platform/usbcore/host3/target3:0:1/3:0:1:0", 1}, // "usbcore" is no usbN
        {"/sys/devices/pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0", 11},
    };
    for (const auto& c : cases) {
        block_device dev;
        dev.name = "sdc";
        dev.sysfs_device = c.path;
        EXPECT_EQ(sysfs_bus_type(paths, dev), c.bus) << c.path;
    }
}

// Through the enumeration: the record's sysfs path and the /sys/block queue folder as the
// kernel links them; a page 0x80 announcing more bytes than it holds gives what it holds.
TEST(SysfsDescriptorsTest, EnumeratedDiskReadsThroughItsLinks) {
    fake_tree t;
    const system_paths paths{t.root_str()};
    const std::string disk = sata_dev + "/block/sda";
    t.attr(disk + "/dev", "8:0");
    t.attr(disk + "/size", "1000215216");
    t.attr(disk + "/removable", "0");
    t.attr(disk + "/queue/rotational", "1");
    t.attr(disk + "/queue/logical_block_size", "512");
    t.attr(disk + "/queue/max_hw_sectors_kb", "1024");
    t.attr(disk + "/queue/discard_max_bytes", "0");
    // Relative to the disk's own folder: three steps up from block/sda reach target0:0:0, and
    // 0:0:0:0 below it is the SCSI device again.
    t.link(disk + "/device", "../../../0:0:0:0");
    // substr(4) drops "/sys", so the target reads "../devices/...", which resolves from
    // /sys/block.
    t.link("/sys/block/sda", ".." + disk.substr(4));
    t.attr(sata_dev + "/model", "Spinner 500");
    // Announces 0x40 = 64 bytes but carries 5; the serial must be cut to those 5 instead of the
    // page being rejected.
    binary(t, sata_dev + "/vpd_pg80", std::string("\0\x80\0\x40", 4) + "WD-12");

    std::vector<block_device> devs;
    int error = 0;
    // Fatal, like the count check after it, because the rest of the test indexes devs[0].
    ASSERT_TRUE(enumerate_block_devices(paths, devs, error));
    ASSERT_EQ(devs.size(), 1u);
    // The record must hold the resolved device folder, not the link, since the attributes and the
    // bus type are looked up from this path.
    ASSERT_EQ(devs[0].sysfs_device, sata_dev);
    const std::string d = build_storage_device_descriptor(paths, devs[0]);
    EXPECT_EQ(str_at(d, product_f), "Spinner 500");
    EXPECT_EQ(str_at(d, serial_f), "WD-12");
    EXPECT_EQ(u32(d, bus_f), storage_bus::sata);
    // Found through /sys/block/sda/queue, so this also proves that the /sys/block link resolves.
    EXPECT_EQ(u32(build_adapter_descriptor(paths, devs[0]),
                  offsetof(storage_adapter_descriptor, maximum_transfer_length)),
              1024u * 1024);
    EXPECT_EQ((*build_trim_descriptor(paths, devs[0]))[8], 0);
    EXPECT_EQ((*build_seek_penalty_descriptor(devs[0]))[8], 1);
    EXPECT_TRUE(build_drive_geometry_ex(devs[0]));
}

// A buffer that holds at least the minimum gets a truncated answer and success; one below it gets
// an error and no bytes. The caller can thus ask with a header-sized buffer, read the full size,
// and ask again.
TEST(SysfsDescriptorsTest, AnswersFitTheCallersBuffer) {
    std::string answer(60, 'x');
    answer.replace(4, 4, std::string("\x3c\0\0\0", 4)); // size 60
    // A nonzero start value, so that the check for 0 proves that success clears the error.
    std::uint32_t error = 99;
    auto cut = fit_answer(answer, 8, descriptor_header_size, error);
    ASSERT_TRUE(cut);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(*cut, answer.substr(0, 8));
    EXPECT_EQ(u32(*cut, 4), 60u); // still the whole size
    // A larger buffer gets the answer as it is, without padding up to 4096.
    cut = fit_answer(answer, 4096, descriptor_header_size, error);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, answer);
    // One byte short of the 8-byte header, so not even the size field could be delivered whole.
    EXPECT_FALSE(fit_answer(answer, 7, descriptor_header_size, error));
    EXPECT_EQ(error, win_error::insufficient_buffer);
    // The minimum depends on the kind of answer: 31 bytes would be plenty for a descriptor header
    // but is too little for the drive geometry.
    EXPECT_FALSE(fit_answer(answer, 31, drive_geometry_ex_minimum, error));
}

} // namespace
} // namespace qv
