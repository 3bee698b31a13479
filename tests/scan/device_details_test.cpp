/*
 * Checks how a drive's details are read, stored in a record and logged, with a scripted system
 * standing where the real device calls would be. Builder functions lay out structures as raw byte
 * answers, and a test queues them per device path and control code before it runs the query.
 * Answers queued for the same code are used up in the order queued, so a test must queue them in
 * the order the query asks. The checks then look at the filled record, the captured log lines, the
 * requests that were sent and the answers nobody asked for. The USB fixture extends the disk
 * fixture with a small device tree, from which the hub's path has to be derived.
 */
#include "scan/device_details.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "logging/api_error_logger.h"
#include "logging/logger.h"
#include "platform/ioctl_ata.h"
#include "platform/ioctl_storage.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"

#include "tests/scan/scripted_system.h"
#include "tests/test_loggers.h"

namespace qv {
namespace {

using test::capture_logger;
using test::scripted_system;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using bytes = std::vector<std::uint8_t>;

// Both the scripted answers and the open errors are keyed by this path, so a record under test
// must carry the same text as its device path. With the escapes resolved it reads
// \\.\PhysicalDrive1.
const std::u16string disk = u"\\\\.\\PhysicalDrive1";

// A captured line is a level digit, one space, then the indented text, so at(2, "X") gives "2",
// three spaces and "X". The caller supplies the newline, because the lines are compared whole.
std::string at(unsigned indent, const std::string& text) {
    return "2 " + std::string(indent, ' ') + text;
}
// Failure lines carry level 0 and sit two columns deeper than the current indentation: failed(0,
// "CreateFile", 5) gives "0", three spaces and "CreateFile() failed with 5" with the newline added
// here.
std::string failed(unsigned indent, const std::string& function, unsigned code) {
    return "0 " + std::string(indent + 2, ' ') + function + "() failed with " +
           std::to_string(code) + "\n";
}

// The optional size cuts a structure down to its fixed header, or pads it with zero bytes when it
// is larger than T. Copying the smaller of the two sizes keeps memcpy inside both the value and
// the vector.
template <class T> bytes raw(const T& value, std::size_t size = sizeof(T)) {
    bytes b(size);
    std::memcpy(b.data(), &value, std::min(size, sizeof(T)));
    return b;
}

// The lines that follow `heading` (the heading included), `count` of them; empty when the
// heading is not in the log.
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& heading,
                                 std::size_t count) {
    // The search wants the whole line, level digit and newline included, and takes the first
    // match. A heading logged twice therefore yields only the lines after its first appearance.
    auto it = std::find(lines.begin(), lines.end(), heading);
    if (it == lines.end())
        return {};
    // Clamping to the lines that are left keeps the end iterator valid when the heading stands
    // near the end of the log. The result is then shorter than count, so a caller must check the
    // size before it indexes.
    const std::size_t left = static_cast<std::size_t>(lines.end() - it);
    return std::vector<std::string>(it, it + static_cast<std::ptrdiff_t>(std::min(left, count)));
}

// A storage device descriptor answer: the fixed part (36 bytes), the raw properties, then
// each present string with its NUL (the last one without, when `last_without_nul`).
struct descriptor_spec {
    // The padding is deliberate: the record is expected to hold trimmed text, while the raw serial
    // has to keep its three leading and two trailing spaces.
    std::string vendor = "ATA     ", product = "Rotor 2000      ", revision = "1.0 ",
                serial = "   S1234  ";
    // Without a serial its offset stays 0, which is how a descriptor says that the field is
    // absent.
    bool has_serial = true;
    std::uint32_t bus = storage_bus::sata;
    bytes raw_props;
    std::uint32_t raw_length = none32; // none: the size of raw_props
    bool last_without_nul = false;
};
// Each offset is the buffer size at the moment its string is appended. With the default strings
// and two raw bytes the vendor starts at 36 + 2 = 38, the product at 38 + 9 = 47, the revision at
// 47 + 17 = 64 and the serial at 64 + 5 = 69, and the answer ends at 69 + 11 = 80 bytes.
bytes device_descriptor(const descriptor_spec& s) {
    storage_device_descriptor d{};
    d.version = 1;
    d.removable_media = 0;
    d.command_queueing = 1;
    d.bus_type = s.bus;
    d.raw_properties_length =
        s.raw_length == none32 ? static_cast<std::uint32_t>(s.raw_props.size()) : s.raw_length;
    // The fixed part is only reserved here. Its offsets and total size are known once the strings
    // are in place, so it is written over the zeros at the end.
    bytes b(storage_device_raw_properties_offset);
    b.insert(b.end(), s.raw_props.begin(), s.raw_props.end());
    // The two arrays run in parallel: entry i of one is the text whose position goes into entry i
    // of the other.
    const std::string* texts[] = {&s.vendor, &s.product, &s.revision, &s.serial};
    std::uint32_t* offsets[] = {&d.vendor_id_offset, &d.product_id_offset,
                                &d.product_revision_offset, &d.serial_number_offset};
    for (int i = 0; i < 4; ++i) {
        if (i == 3 && !s.has_serial)
            continue;
        *offsets[i] = static_cast<std::uint32_t>(b.size());
        b.insert(b.end(), texts[i]->begin(), texts[i]->end());
        // The revision becomes the last string when the serial is left out, and only the last one
        // may lose its NUL. An earlier string without one would run into its neighbour.
        const bool last = i == 3 || (i == 2 && !s.has_serial);
        if (!(last && s.last_without_nul))
            b.push_back(0);
    }
    d.size = static_cast<std::uint32_t>(b.size());
    // The copy stops where the raw properties begin, so the structure's own tail does not
    // overwrite the raw bytes already appended.
    std::memcpy(b.data(), &d, storage_device_raw_properties_offset);
    return b;
}

// The size is not the product of the geometry: 60801 * 255 * 63 * 512 is 500105249280, a little
// below the 500107862016 reported. A disk size calculated from the geometry instead of read from
// the answer would fail the checks.
bytes geometry_answer() {
    disk_geometry_ex g{};
    g.geometry.cylinders = 60801;
    g.geometry.media_type = 12;
    g.geometry.tracks_per_cylinder = 255;
    g.geometry.sectors_per_track = 63;
    g.geometry.bytes_per_sector = 512;
    g.disk_size = 500107862016;
    bytes b = raw(g, disk_geometry_ex_data_offset);
    // Four bytes after the 32-byte fixed part make the answer 36 bytes long and give the log's
    // Data dump something to show.
    b.insert(b.end(), {0x01, 0x02, 0x03, 0x04});
    return b;
}

// The tests share this set of a scripted system, a captured log and a record for the disk path.
// The answers queued in the system are consumed by a run, so a second run within one test has to
// queue its own.
struct details_fixture : ::testing::Test {
    scripted_system sys;
    capture_logger* cap = new capture_logger;
    // Members are initialised in the order of declaration, so cap must stay declared above log,
    // which is built from it.
    indenting_logger* log = new_indenting_logger(cap);
    drive_record dev;

    details_fixture() {
        dev.device_number = 1;
        dev.device_path = disk;
    }
    ~details_fixture() override {
        // The fixture drops one reference on each logger, the wrapping one first. Tests that
        // create their own pair have to release it the same way.
        log->decref();
        cap->decref();
    }
    // Storage property queries share one control code and are told apart only by the id inside the
    // request. The handler therefore checks that id: an answer queued out of turn shows up as a
    // failed expectation instead of being read as another structure. The bytes are captured by
    // copy, as the handler runs long after this function has returned.
    void answer_property(std::uint32_t property, bytes b) {
        sys.on_control(disk, IOCTL_STORAGE_QUERY_PROPERTY,
                       [property, b](const scripted_system::control_call& call,
                                     std::span<std::uint8_t> out, std::uint32_t& returned) {
                           storage_property_query q{};
                           // The request is copied into a zeroed structure, and no further than it
                           // reaches, so a short request shows up as a wrong id or type and not as
                           // a read past its end.
                           std::memcpy(&q, call.in.data(), std::min(call.in.size(), sizeof q));
                           EXPECT_EQ(q.property_id, property);
                           EXPECT_EQ(q.query_type, property_standard_query);
                           // The answer is cut to the caller's buffer and the cut length is
                           // reported, so the returned count never exceeds what was written.
                           const std::size_t n = std::min(b.size(), out.size());
                           std::memcpy(out.data(), b.data(), n);
                           returned = static_cast<std::uint32_t>(n);
                           return 0u;
                       });
    }
    // A refusal uses up one place in the queue, which lets a test skip a property it has no
    // interest in and still reach the next one in line.
    void fail_property() {
        sys.on_control(disk, IOCTL_STORAGE_QUERY_PROPERTY,
                       scripted_system::fail(win_error::invalid_function));
    }
    // The property ids the query sent, in order.
    std::vector<std::uint32_t> properties_asked() const {
        std::vector<std::uint32_t> ids;
        for (const auto& c : sys.calls)
            if (c.code == IOCTL_STORAGE_QUERY_PROPERTY && c.in.size() >= 4) {
                std::uint32_t id;
                std::memcpy(&id, c.in.data(), 4);
                ids.push_back(id);
            }
        return ids;
    }
};

// --- descriptor strings -------------------------------------------------------------------

TEST(descriptor_string, takes_printable_text_up_to_the_nul_or_the_end_of_the_answer) {
    struct string_case {
        bytes answer;
        std::uint32_t offset;
        bool trimmed;
        std::string expected;
    };
    // Four filler bytes put the text at offset 4, because offset 0 means that there is no field.
    // "ABC" then occupies bytes 4 to 6, which makes 7 the first offset past the end.
    const auto text = [](const std::string& s) {
        bytes b(4, 0xEE);
        b.insert(b.end(), s.begin(), s.end());
        return b;
    };
    bytes nul_in_middle = text("AB");
    nul_in_middle.push_back(0);
    nul_in_middle.push_back(0x1F); // past the NUL: not looked at
    // One control character before the NUL makes the whole string empty. The good "A" in front of
    // it is not returned on its own.
    bytes bad_low = text("A");
    bad_low.push_back(0x1F);
    bad_low.push_back(0);
    bytes bad_high = text("A");
    bad_high.push_back(0x80);
    // The first NUL ends the text, so the two after it add nothing. The spaces around the X
    // separate the trimmed result from the untrimmed one.
    bytes nuls = text("  X  ");
    nuls.insert(nuls.end(), {0, 0, 0});
    const string_case cases[] = {
        {text("ABC"), 0, true, ""},    // offset 0: no field
        {text("ABC"), 7, true, ""},    // offset at the end
        {text("ABC"), 99, true, ""},   // offset beyond the end
        {text("ABC"), 4, true, "ABC"}, // no NUL: up to the end
        {nul_in_middle, 4, true, "AB"},
        {bad_low, 4, true, ""},            // 0x1F before the NUL
        {bad_high, 4, false, ""},          // 0x80, also untrimmed
        {text("~\x7F"), 4, true, "~\x7F"}, // 0x7F is still text
        {nuls, 4, true, "X"},
        {nuls, 4, false, "  X  "},
    };
    for (const string_case& c : cases)
        EXPECT_EQ(descriptor_string(c.answer, c.offset, c.trimmed), c.expected)
            << "offset " << c.offset << " expected [" << c.expected << "]";
}

// --- the query in order -------------------------------------------------------------------

TEST_F(details_fixture, sata_disk_fills_the_record_and_logs_every_answer) {
    descriptor_spec spec;
    // The two raw bytes push the strings back from offset 36 to 38, so the strings are found only
    // by their offsets and not at a fixed place.
    spec.raw_props = {0xAA, 0xBB};
    answer_property(storage_property::device, device_descriptor(spec));

    // Two identifiers: an FC name (kept) and a vendor-specific one (logged, not kept).
    bytes ids(storage_device_id_first_offset);
    // The three words are version, size and number of identifiers. The size is left at 0, and both
    // identifiers are still expected in the log.
    const std::uint32_t header[3] = {1, 0, 2};
    std::memcpy(ids.data(), header, sizeof header);
    const auto add_id = [&ids](std::uint32_t type, const bytes& id, bool last) {
        storage_identifier s{};
        s.code_set = 1;
        s.type = type;
        s.identifier_size = static_cast<std::uint16_t>(id.size());
        // The step is counted from the start of this identifier, so it equals the header plus its
        // own bytes. A step of 0 marks the last one.
        s.next_offset =
            last ? 0 : static_cast<std::uint16_t>(storage_identifier_header_size + id.size());
        s.association = 0;
        const bytes h = raw(s, storage_identifier_header_size);
        ids.insert(ids.end(), h.begin(), h.end());
        ids.insert(ids.end(), id.begin(), id.end());
    };
    add_id(storage_id_type::fc_ph_name, {0x50, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, false);
    add_id(storage_id_type::vendor_specific, {'V', 'S'}, true);
    answer_property(storage_property::device_id, ids);

    storage_adapter_descriptor adapter{};
    adapter.maximum_transfer_length = 131072;
    adapter.alignment_mask = 1;
    adapter.bus_type = storage_bus::sata;
    adapter.bus_major_version = 1;
    answer_property(storage_property::adapter, raw(adapter));
    // Version and size take four bytes each, the size being 12, and the flag is the byte at offset
    // 8: 1 here for trim, and 0 in the next answer for the seek penalty.
    answer_property(storage_property::trim, {0, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0});
    answer_property(storage_property::seek_penalty, {0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0});
    sys.on_control(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX,
                   scripted_system::answer(geometry_answer()));
    get_version_in_params version{};
    version.version = 1;
    version.ide_device_map = 1;
    version.capabilities = 7;
    sys.on_control(disk, smart_get_version, scripted_system::answer(raw(version)));

    // MBR: entries 1 and 3 used, 2 and 4 empty.
    bytes layout(drive_layout_entries_offset + 4 * sizeof(partition_information_ex));
    // The log's sizes confirm the layout: a 48-byte header and four entries of 144 bytes make 624,
    // and the two-entry GPT answer further down makes 336.
    drive_layout_information_ex head{};
    head.partition_style = partition_style_mbr;
    head.partition_count = 4;
    // The signature is logged in decimal, so 0x1234 appears as 4660.
    head.mbr.signature = 0x1234;
    std::memcpy(layout.data(), &head, drive_layout_entries_offset);
    for (std::uint32_t i = 0; i < 4; ++i) {
        partition_information_ex p{};
        p.partition_style = partition_style_mbr;
        // Even indexes are the used entries. Index 0 becomes partition 1 at 1048576 with 2048
        // hidden sectors, index 2 becomes partition 3 at 3145728 with 6144. The odd ones keep only
        // their style, so their number and length stay 0.
        if (i % 2 == 0) {
            p.partition_number = i + 1;
            p.starting_offset = 1048576ll * (i + 1);
            p.partition_length = 104857600;
            p.mbr.partition_type = 0x07;
            p.mbr.boot_indicator = i == 0;
            p.mbr.recognized_partition = 1;
            p.mbr.hidden_sectors = 2048u * (i + 1);
        }
        std::memcpy(layout.data() + drive_layout_entries_offset + i * sizeof p, &p, sizeof p);
    }
    sys.on_control(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, scripted_system::answer(layout));
    // After the four-byte length of 8 come port 2, path 0, target 1 and unit 0, one byte each.
    // Port and target differ, so swapping them would be noticed.
    sys.on_control(disk, IOCTL_SCSI_GET_ADDRESS, scripted_system::answer({8, 0, 0, 0, 2, 0, 1, 0}));

    ASSERT_TRUE(query_device_details(sys, dev, 10, true, log));
    // The query must undo each indentation it adds, or whatever the caller logs next would be
    // shifted.
    EXPECT_EQ(log->indent(), 0u);

    EXPECT_TRUE(dev.opened);
    EXPECT_EQ(dev.vendor, "ATA");
    EXPECT_EQ(dev.product, "Rotor 2000");
    EXPECT_EQ(dev.revision, "1.0");
    EXPECT_EQ(dev.serial, "S1234");
    EXPECT_EQ(dev.raw_serial, "   S1234  ");
    EXPECT_EQ(dev.bus_type, storage_bus::sata);
    EXPECT_FALSE(dev.removable_media);
    ASSERT_EQ(dev.identifiers.size(), 1u);
    // The identifier is kept as its eight raw bytes, not as hexadecimal text. The explicit length
    // compares exactly those eight.
    EXPECT_EQ(dev.identifiers[0], std::string("\x50\x01\x02\x03\x04\x05\x06\x07", 8));
    EXPECT_EQ(dev.adapter_bus_type, storage_bus::sata);
    // The two flags have three states: 1 and 0 are answers, and -1 remains when the drive gave
    // none. That is why the 0 below is a real result and not a default.
    EXPECT_EQ(dev.trim_enabled, 1);
    EXPECT_EQ(dev.incurs_seek_penalty, 0);
    EXPECT_TRUE(dev.has_geometry);
    EXPECT_EQ(dev.cylinders, 60801u);
    EXPECT_EQ(dev.tracks_per_cylinder, 255u);
    EXPECT_EQ(dev.sectors_per_track, 63u);
    EXPECT_EQ(dev.bytes_per_sector, 512u);
    EXPECT_EQ(dev.disk_size, 500107862016u);
    EXPECT_EQ(dev.smart_capabilities, 7u);
    // The stored style is one above the value in the answer: MBR is logged as 0 and stored as 1,
    // GPT is logged as 1 and stored as 2. That leaves 0 free for a drive whose layout could not be
    // read.
    EXPECT_EQ(dev.partition_style, 1u);
    // Of the four announced MBR entries only the two used ones reach the record, and they keep
    // their own numbers 1 and 3. The log lists all four.
    ASSERT_EQ(dev.partitions.size(), 2u);
    EXPECT_EQ(dev.partitions[0].number, 1);
    EXPECT_EQ(dev.partitions[0].offset, 1048576u);
    EXPECT_EQ(dev.partitions[0].length, 104857600u);
    EXPECT_EQ(dev.partitions[0].mbr_type, 0x07);
    EXPECT_TRUE(dev.partitions[0].boot);
    EXPECT_EQ(dev.partitions[0].hidden_sectors, 2048u);
    EXPECT_EQ(dev.partitions[0].gpt_attributes, none64); // MBR entry: GPT fields untouched
    EXPECT_EQ(dev.partitions[1].number, 3);
    EXPECT_FALSE(dev.partitions[1].boot);
    EXPECT_TRUE(dev.have_scsi_addr);
    EXPECT_EQ(dev.port, 2);
    EXPECT_EQ(dev.path, 0);
    EXPECT_EQ(dev.target, 1);
    EXPECT_EQ(dev.lun, 0);
    EXPECT_EQ(dev.identify_sources, 0u); // no transport answered
    // This proves that each scripted answer was asked for. Without it a query that was never sent
    // could go unnoticed where its fields match the defaults.
    EXPECT_THAT(sys.unused(), IsEmpty());

    const auto& l = cap->lines;
    // Eighteen lines belong to the device answer and two to the next heading and its version.
    // Running into the next block also catches an extra line at the end of the first.
    EXPECT_THAT(
        section(l, at(0, "IOCTL_STORAGE_QUERY_PROPERTY / StorageDevice\n"), 20),
        ElementsAre(
            at(0, "IOCTL_STORAGE_QUERY_PROPERTY / StorageDevice\n"), at(2, "[80 bytes]\n"),
            at(2, "DeviceType                 0\n"), at(2, "DeviceTypeModifier         0\n"),
            at(2, "RemovableMedia             0\n"), at(2, "CommandQueueing            1\n"),
            at(2, "VendorIdOffset             38\n"), at(2, "ProductIdOffset            47\n"),
            at(2, "ProductRevisionOffset      64\n"), at(2, "SerialNumberOffset         69\n"),
            at(2, "BusType                    11\n"), at(2, "RawPropertiesLength        2\n"),
            at(2, "RawDeviceProperties:\n"),
            at(2, "0000 | AA BB __ __ __ __ __ __  __ __ __ __ __ __ __ __ | ..       "
                  "        |\n"),
            at(2, "Vendor                     [ATA]\n"),
            at(2, "Product                    [Rotor 2000]\n"),
            at(2, "Revsion                    [1.0]\n"),
            at(2, "Serial                     [S1234]\n"),
            at(0, "IOCTL_STORAGE_QUERY_PROPERTY / StorageDeviceIdProperty\n"),
            at(2, "Version                    0x00000001\n")));
    // The wildcards stand for the dump line of each identifier. The eleven lines are the count
    // followed by five lines for each of the two.
    EXPECT_THAT(
        section(l, at(2, "NumberOfIdentifiers        2\n"), 11),
        ElementsAre(at(2, "NumberOfIdentifiers        2\n"),
                    at(2, " 1. CodeSet                1\n"), at(6, "Type                   3\n"),
                    at(6, "Association            0\n"), at(6, "Identifier:\n"), ::testing::_,
                    at(2, " 2. CodeSet                1\n"), at(6, "Type                   0\n"),
                    at(6, "Association            0\n"), at(6, "Identifier:\n"), ::testing::_));
    EXPECT_THAT(
        section(l, at(0, "IOCTL_STORAGE_QUERY_PROPERTY / StorageDeviceTrimProperty\n"), 4),
        ElementsAre(at(0, "IOCTL_STORAGE_QUERY_PROPERTY / StorageDeviceTrimProperty\n"),
                    at(2, "TrimEnabled                1\n"),
                    at(0, "IOCTL_STORAGE_QUERY_PROPERTY / StorageDeviceSeekPenaltyProperty\n"),
                    at(2, "IncursSeekPenalty          0\n")));
    // The section ends with the heading of the next step, which shows that the geometry block has
    // no lines beyond these. Bytes missing from a dump row are drawn as two underscores.
    EXPECT_THAT(
        section(l, at(0, "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX\n"), 11),
        ElementsAre(
            at(0, "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX\n"), at(2, "[36 bytes]\n"),
            at(2, "Geometry.Cylinders         60801\n"), at(2, "Geometry.MediaType         12\n"),
            at(2, "Geometry.TracksPerCylinder 255\n"), at(2, "Geometry.SectorsPerTrack   63\n"),
            at(2, "Geometry.BytesPerSector    512\n"),
            at(2, "DiskSize                   500107862016\n"), at(2, "Data:\n"),
            at(2, "0000 | 01 02 03 04 __ __ __ __  __ __ __ __ __ __ __ __ | ....     "
                  "        |\n"),
            at(0, "SMART_GET_VERSION\n")));
    EXPECT_THAT(
        section(l, at(0, "SMART_GET_VERSION\n"), 7),
        ElementsAre(
            at(0, "SMART_GET_VERSION\n"), at(2, "bVersion                   1\n"),
            at(2, "bRevision                  0\n"), at(2, "bReserved                  0\n"),
            at(2, "bIDEDeviceMap              1\n"), at(2, "fCapabilities              7\n"),
            at(2, "dwReserved                 00000000 00000000 00000000 00000000\n")));
    // Every entry is logged, the empty ones too.
    EXPECT_THAT(
        section(l, at(0, "IOCTL_DISK_GET_DRIVE_LAYOUT_EX\n"), 15),
        ElementsAre(
            at(0, "IOCTL_DISK_GET_DRIVE_LAYOUT_EX\n"), at(2, "[624 bytes]\n"),
            at(2, "PartitionStyle             0\n"), at(2, "PartitionCount             4\n"),
            at(2, "Mbr.Signature              4660\n"), at(2, "PartitionEntries:\n"),
            at(2, " 1. PartitionNumber        1\n"), at(6, "PartitionLength        104857600\n"),
            at(6, "StartingOffset         1048576\n"), at(6, "PartitionStyle         0\n"),
            at(6, "Mbr.PartitionType      0x07\n"), at(6, "Mbr.BootIndicator      1\n"),
            at(6, "Mbr.RecognizedPart.    1\n"), at(6, "Mbr.HiddenSectors      2048\n"),
            at(2, " 2. PartitionNumber        0\n")));
    EXPECT_THAT(l, Contains(at(2, " 4. PartitionNumber        0\n")));
    EXPECT_THAT(section(l, at(0, "IOCTL_SCSI_GET_ADDRESS\n"), 5),
                ElementsAre(at(0, "IOCTL_SCSI_GET_ADDRESS\n"),
                            at(2, "PortNumber                 2\n"),
                            at(2, "PathId                     0\n"),
                            at(2, "TargetId                   1\n"),
                            at(2, "Lun                        0\n")));
    // The steps from failure prediction on, in order (their answers are failures here).
    std::vector<std::string> headings;
    // A step heading is a level 2 line with no indentation, so its third character is not a space.
    // Failure lines start with 0 and drop out, which leaves the bare order of the steps.
    for (const std::string& line : l)
        if (line.rfind("2 ", 0) == 0 && line[2] != ' ')
            headings.push_back(line);
    auto from =
        std::find(headings.begin(), headings.end(), at(0, "IOCTL_STORAGE_PREDICT_FAILURE\n"));
    // If the heading is missing, the iterator is the end and the distance is 0. The fatal check
    // returns before nine entries are taken from that position.
    ASSERT_GE(headings.end() - from, 9);
    EXPECT_THAT(std::vector<std::string>(from, from + 9),
                ElementsAre(at(0, "IOCTL_STORAGE_PREDICT_FAILURE\n"),
                            at(0, "IOCTL_SCSI_GET_ADDRESS\n"),
                            at(0, "IOCTL_SCSI_GET_INQUIRY_DATA\n"),
                            at(0, "IOCTL_STORAGE_GET_HOTPLUG_INFO\n"),
                            at(0, "IOCTL_STORAGE_QUERY_PROPERTY / StorageMiniportProperty\n"),
                            at(0, "SMART_RCV_DRIVE_DATA / ATA_IDENTIFY\n"),
                            at(0, "IOCTL_ATA_PASS_THROUGH / ATA_IDENTIFY\n"),
                            at(0, "IOCTL_SCSI_PASS_THROUGH / ATA_IDENTIFY\n"),
                            at(0, "IOCTL_SCSI_PASS_THROUGH_DIRECT / ATA_IDENTIFY\n")))
        << cap->all();
}

TEST_F(details_fixture, identifier_walk_stops_at_the_answer_end_and_at_a_zero_step) {
    answer_property(storage_property::device, device_descriptor({}));
    // Five announced; the first says no next one, so it is the only one read.
    bytes ids(storage_device_id_first_offset);
    // The count of five is meant to be contradicted by the chain. The only identifier has a step
    // of 0, and that has to end the walk.
    const std::uint32_t header[3] = {1, 0, 5};
    std::memcpy(ids.data(), header, sizeof header);
    storage_identifier s{};
    s.type = storage_id_type::eui64;
    s.identifier_size = 8;
    s.next_offset = 0;
    bytes h = raw(s, storage_identifier_header_size);
    ids.insert(ids.end(), h.begin(), h.end());
    ids.insert(ids.end(), 8, 0x11);
    // A second answer whose only identifier claims more bytes than were returned.
    bytes cut = ids;
    // The identifier now claims 200 bytes where only 8 follow its header. Just the header is
    // overwritten, so the answer keeps its length.
    s.identifier_size = 200;
    h = raw(s, storage_identifier_header_size);
    std::copy(h.begin(), h.end(), cut.begin() + storage_device_id_first_offset);
    answer_property(storage_property::device_id, ids);
    query_device_details(sys, dev, 10, true, log);
    EXPECT_EQ(dev.identifiers, std::vector<std::string>{std::string(8, '\x11')});
    // The structure was zeroed and its code set never filled in, so a second identifier would be
    // listed with code set 0. The forbidden line has to use that value to mean anything.
    EXPECT_THAT(cap->lines, Not(Contains(at(2, " 2. CodeSet                0\n"))));

    // The first run has already put an identifier into the other record, so a fresh one is needed
    // to show that the cut answer adds none.
    drive_record again;
    again.device_path = disk;
    answer_property(storage_property::device, device_descriptor({}));
    answer_property(storage_property::device_id, cut);
    // The first run logged the very line that must be absent now, so the captured lines are
    // dropped before the second run.
    cap->lines.clear();
    query_device_details(sys, again, 10, true, log);
    EXPECT_THAT(again.identifiers, IsEmpty());
    EXPECT_THAT(cap->lines, Not(Contains(at(2, " 1. CodeSet                0\n"))));
}

TEST_F(details_fixture, disk_that_cannot_be_opened_reports_each_attempt) {
    // Opening fails with code 5 each time, and the log shows four attempts. Once they are used up
    // the query returns false and sends no control request.
    sys.open_errors[disk] = win_error::access_denied;
    EXPECT_FALSE(query_device_details(sys, dev, 10, true, log));
    EXPECT_FALSE(dev.opened);
    EXPECT_EQ(dev.open_error, win_error::access_denied);
    EXPECT_FALSE(dev.has_geometry);
    EXPECT_THAT(cap->lines, ElementsAre(failed(0, "CreateFile", 5), failed(0, "CreateFile", 5),
                                        failed(0, "CreateFile", 5), failed(0, "CreateFile", 5)));
    EXPECT_THAT(sys.calls, IsEmpty());
}

TEST_F(details_fixture, announced_raw_properties_past_the_answer_are_not_dumped) {
    descriptor_spec spec;
    spec.raw_props = {0xAA, 0xBB};
    spec.raw_length = 5000; // the answer is far shorter
    answer_property(storage_property::device, device_descriptor(spec));
    query_device_details(sys, dev, 10, true, log);
    // The length is checked against the answer before the dump is made. The strings have offsets
    // of their own, so the vendor is still read after the invalid size.
    EXPECT_THAT(section(cap->lines, at(2, "RawPropertiesLength        5000\n"), 3),
                ElementsAre(at(2, "RawPropertiesLength        5000\n"),
                            at(2, "RawDeviceProperties        INVALID SIZE!\n"),
                            at(2, "Vendor                     [ATA]\n")));
}

TEST_F(details_fixture, descriptor_strings_with_bad_bytes_are_empty) {
    descriptor_spec spec;
    // A bad byte empties only its own field: vendor and serial are lost, while product and
    // revision from the same answer survive. The raw serial goes with the trimmed one, so
    // unprintable text is not kept there either.
    spec.vendor = "AT\x80";
    spec.serial = " S12\x1F";
    spec.revision = "2.0";
    answer_property(storage_property::device, device_descriptor(spec));
    query_device_details(sys, dev, 10, true, log);
    EXPECT_EQ(dev.vendor, "");
    EXPECT_EQ(dev.product, "Rotor 2000");
    EXPECT_EQ(dev.revision, "2.0");
    EXPECT_EQ(dev.serial, "");
    EXPECT_EQ(dev.raw_serial, "");
}

TEST_F(details_fixture, last_string_without_nul_runs_to_the_end_and_absent_serial_stays_empty) {
    descriptor_spec spec;
    // With the serial gone the revision is the last string, and without a NUL it ends exactly
    // where the answer does. Its two leading spaces check that trimming still happens on that
    // path.
    spec.has_serial = false;
    spec.revision = "  R9";
    spec.last_without_nul = true;
    answer_property(storage_property::device, device_descriptor(spec));
    query_device_details(sys, dev, 10, true, log);
    EXPECT_EQ(dev.revision, "R9");
    EXPECT_EQ(dev.serial, "");
    EXPECT_EQ(dev.raw_serial, "");
    EXPECT_THAT(cap->lines, Contains(at(2, "SerialNumberOffset         0\n")));
}

TEST_F(details_fixture, trim_and_seek_penalty_are_asked_only_above_version_index_5) {
    for (std::uint32_t version : {5u, 6u}) {
        // Each round has a system, a logger pair and a record of its own. The text search over the
        // whole log would otherwise find headings left by the other round.
        scripted_system s;
        s.version_index = version;
        capture_logger* c = new capture_logger;
        indenting_logger* l = new_indenting_logger(c);
        drive_record d = dev;
        s.on_control(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX,
                     scripted_system::answer(geometry_answer()));
        query_device_details(s, d, 10, true, l);
        const bool asked = version > 5;
        EXPECT_EQ(c->all().find("StorageDeviceTrimProperty") != std::string::npos, asked);
        EXPECT_EQ(c->all().find("StorageDeviceSeekPenaltyProperty") != std::string::npos, asked);
        EXPECT_EQ(d.trim_enabled, -1); // asked but refused, or not asked
        EXPECT_EQ(d.incurs_seek_penalty, -1);
        std::size_t property_calls = 0;
        for (const auto& call : s.calls)
            property_calls += call.code == IOCTL_STORAGE_QUERY_PROPERTY;
        // Four property queries are sent in either case: device, identifiers, adapter and
        // miniport. Above index 5 trim and seek penalty bring the number to six.
        EXPECT_EQ(property_calls, asked ? 6u : 4u) << "version " << version;
        l->decref();
        c->decref();
    }
}

TEST_F(details_fixture, oversized_trim_answer_does_not_count) {
    answer_property(storage_property::device, device_descriptor({}));
    // The two refusals use up the places of the identifier and adapter queries, so the next
    // handler is the one that meets the trim query.
    fail_property(); // identifiers
    fail_property(); // adapter
    sys.on_control(disk, IOCTL_STORAGE_QUERY_PROPERTY,
                   [](const scripted_system::control_call&, std::span<std::uint8_t> out,
                      std::uint32_t& returned) {
                       // The buffer is filled with ones, so a trim flag read from it would be 1.
                       // The call reports success but a length four bytes beyond the buffer, and
                       // that length alone must be enough to reject the answer.
                       std::fill(out.begin(), out.end(), std::uint8_t(1));
                       returned = static_cast<std::uint32_t>(out.size()) + 4;
                       return 0u;
                   });
    query_device_details(sys, dev, 10, true, log);
    EXPECT_EQ(dev.trim_enabled, -1);
    EXPECT_THAT(
        section(cap->lines, at(0, "IOCTL_STORAGE_QUERY_PROPERTY / StorageDeviceTrimProperty\n"), 2),
        ElementsAre(at(0, "IOCTL_STORAGE_QUERY_PROPERTY / StorageDeviceTrimProperty\n"),
                    failed(0, "DeviceIoControl", win_error::insufficient_buffer)));
}

TEST_F(details_fixture, short_geometry_answer_leaves_the_drive_without_geometry) {
    bytes short_answer = geometry_answer();
    // The first 24 bytes hold the geometry and the disk size would follow, so the cut falls
    // between the two. The answer is refused as a whole: the geometry that did arrive is not used.
    short_answer.resize(24);
    sys.on_control(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, scripted_system::answer(short_answer));
    query_device_details(sys, dev, 10, true, log);
    EXPECT_FALSE(dev.has_geometry);
    EXPECT_EQ(dev.disk_size, none64);
}

TEST_F(details_fixture, gpt_layout_keeps_every_entry_and_failed_layout_is_silent) {
    bytes layout(drive_layout_entries_offset + 2 * sizeof(partition_information_ex));
    drive_layout_information_ex head{};
    head.partition_style = partition_style_gpt;
    // The walk has to be limited by the bytes returned as well as by this count. Two entries fit,
    // so two are expected in the record.
    head.partition_count = 3; // one more than the answer holds
    // The bytes 0 to 15 make the GUID's byte order visible. The first three groups are
    // little-endian numbers and print as 03020100-0504-0706, and the last eight bytes print in the
    // order stored.
    for (int i = 0; i < 16; ++i)
        head.gpt.disk_id[i] = static_cast<std::uint8_t>(i);
    head.gpt.starting_usable_offset = 17408;
    head.gpt.usable_length = 1000000;
    head.gpt.max_partition_count = 128;
    std::memcpy(layout.data(), &head, drive_layout_entries_offset);
    const char16_t* names[] = {u"EFI system partition", u""};
    for (int i = 0; i < 2; ++i) {
        partition_information_ex p{};
        p.partition_style = partition_style_gpt;
        p.partition_number = static_cast<std::uint32_t>(i + 1);
        p.starting_offset = 1048576;
        p.partition_length = 0; // an empty GPT entry is kept all the same
        // This is the lowest byte of the first little-endian group, so 0xC1 shows up as 000000C1.
        // Byte 15, set on the next line, is the last one printed.
        p.gpt.partition_type[0] = static_cast<std::uint8_t>(0xC1 + i);
        p.gpt.partition_id[15] = 0x42;
        p.gpt.attributes = 0x8000000000000001ull;
        std::u16string name = names[i];
        // No NUL is copied, but the structure was zeroed, so one follows the text. For the empty
        // name the very first character is the NUL.
        std::copy(name.begin(), name.end(), p.gpt.name);
        p.gpt.name[35] = u'Z'; // past the NUL: not part of the name
        std::memcpy(layout.data() + drive_layout_entries_offset + i * sizeof p, &p, sizeof p);
    }
    sys.on_control(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, scripted_system::answer(layout));
    query_device_details(sys, dev, 10, true, log);

    EXPECT_EQ(dev.partition_style, 2u);
    ASSERT_EQ(dev.partitions.size(), 2u);
    EXPECT_EQ(dev.partitions[0].gpt_name, u"EFI system partition");
    EXPECT_EQ(dev.partitions[0].gpt_type.data1, 0xC1u);
    EXPECT_EQ(dev.partitions[0].gpt_id.data4[7], 0x42);
    EXPECT_EQ(dev.partitions[0].gpt_attributes, 0x8000000000000001ull);
    EXPECT_EQ(dev.partitions[0].mbr_type, 0xFF); // GPT entry: MBR fields untouched
    EXPECT_EQ(dev.partitions[0].hidden_sectors, none32);
    EXPECT_EQ(dev.partitions[1].number, 2);
    EXPECT_EQ(dev.partitions[1].length, 0u);
    EXPECT_EQ(dev.partitions[1].gpt_name, u"");
    EXPECT_THAT(
        section(cap->lines, at(0, "IOCTL_DISK_GET_DRIVE_LAYOUT_EX\n"), 16),
        ElementsAre(at(0, "IOCTL_DISK_GET_DRIVE_LAYOUT_EX\n"), at(2, "[336 bytes]\n"),
                    at(2, "PartitionStyle             1\n"),
                    at(2, "PartitionCount             3\n"),
                    at(2, "Gpt.DiskId                 03020100-0504-0706-0809-0A0B0C0D0E0F\n"),
                    at(2, "Gpt.StartingUsableOffset   17408\n"),
                    at(2, "Gpt.UsableLength           1000000\n"),
                    at(2, "Gpt.MaxPartitionCount      128\n"), at(2, "PartitionEntries:\n"),
                    at(2, " 1. PartitionNumber        1\n"), at(6, "PartitionLength        0\n"),
                    at(6, "StartingOffset         1048576\n"), at(6, "PartitionStyle         1\n"),
                    at(6, "Gpt.PartitionType      000000C1-0000-0000-0000-000000000000\n"),
                    at(6, "Gpt.PartitionId        00000000-0000-0000-0000-000000000042\n"),
                    at(6, "Gpt.Attributes         8000000000000001\n")));
    EXPECT_THAT(cap->lines, Contains(at(6, "Gpt.Name               [EFI system partition]\n")));

    // Without an answer: no style, no partitions, and no failure line.
    capture_logger* c = new capture_logger;
    // This run uses a system with nothing scripted, where each control request is refused. The
    // fixture's own log is left alone because its layout lines would be found first.
    indenting_logger* l = new_indenting_logger(c);
    scripted_system quiet;
    drive_record d = drive_record{};
    d.device_path = disk;
    query_device_details(quiet, d, 10, true, l);
    EXPECT_EQ(d.partition_style, 0u);
    auto s = section(c->lines, at(0, "IOCTL_DISK_GET_DRIVE_LAYOUT_EX\n"), 2);
    // The size is checked with a fatal assertion because the next line indexes the second entry.
    // That entry is the following step's heading, which leaves no room for a failure line.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1], at(0, "IOCTL_STORAGE_PREDICT_FAILURE\n"));
    l->decref();
    c->decref();
}

// --- IDENTIFY loop ------------------------------------------------------------------------

block512 identify_block(std::uint8_t model_byte) {
    // This builds an IDENTIFY block that passes the checks when the model byte is printable. A
    // test that wants a bad checksum has to change the block afterwards.
    block512 b{};
    const char model[] = "OD1R tanS    ";
    // The model number of an ATA IDENTIFY block starts at word 27, which is byte 54. The NUL of
    // the literal is left out of the copy.
    std::memcpy(b.data() + 54, model, sizeof model - 1);
    b[54] = model_byte;
    // In the ATA standard, 0xA5 in byte 510 says that byte 511 holds a checksum. It has to be set
    // before the sum is taken, since the sum covers it.
    b[510] = 0xA5;
    std::uint8_t sum = 0;
    for (int i = 0; i < 511; ++i)
        sum = static_cast<std::uint8_t>(sum + b[i]);
    // The last byte brings the sum of all 512 to 0 modulo 256. For the model byte 'O' the first
    // 511 bytes add up to 1009, which is 0xF1 in one byte, so 0x0F is stored. Another model byte
    // changes this one too.
    b[511] = static_cast<std::uint8_t>(-sum);
    return b;
}
// The four builders wrap the same block in the reply structure of one transport each. The fields
// around the block stay zero, so no status or error value is reported in them.
bytes kind0_answer(const block512& b) {
    send_cmd_out_params out{};
    std::memcpy(out.buffer, b.data(), b.size());
    return raw(out);
}
bytes kind1_answer(const block512& b) {
    ata_pass_through_buffer out{};
    std::memcpy(out.data, b.data(), b.size());
    return raw(out);
}
bytes kind2_answer(const block512& b) {
    scsi_pass_through_buffer out{};
    std::memcpy(out.data, b.data(), b.size());
    return raw(out);
}
bytes kind3_answer(const block512& b) {
    scsi_pass_through_direct_buffer out{};
    std::memcpy(out.data, b.data(), b.size());
    return raw(out);
}

TEST_F(details_fixture, identify_loop_keeps_the_first_block_and_compares_the_others) {
    const block512 first = identify_block('O');
    const block512 other = identify_block('Q'); // one byte apart
    block512 bad_sum = first;
    // Byte 100 was 0 and becomes 1 while the checksum stays as it was, so the sum of the block is
    // 1 instead of 0.
    bad_sum[100] ^= 1;
    sys.on_control(disk, smart_rcv_drive_data, scripted_system::answer(kind0_answer(first)));
    sys.on_control(disk, ioctl_ata_pass_through, scripted_system::answer(kind1_answer(other)));
    sys.on_control(disk, ioctl_scsi_pass_through, scripted_system::answer(kind2_answer(first)));
    sys.on_control(disk, ioctl_scsi_pass_through_direct,
                   scripted_system::answer(kind3_answer(bad_sum)));
    query_device_details(sys, dev, 10, true, log);

    // The second transport counts as a source although its block differs from the first. Only the
    // direct one is missing, as its block fails the checksum.
    EXPECT_EQ(dev.identify_sources,
              identify_source::ata | identify_source::ata_pt | identify_source::scsi_pt);
    // The first accepted block stays in the record. Later ones are compared with it and do not
    // replace it.
    EXPECT_EQ(dev.identify, first);
    const auto& l = cap->lines;
    EXPECT_THAT(section(l, at(0, "SMART_RCV_DRIVE_DATA / ATA_IDENTIFY\n"), 3),
                ElementsAre(at(0, "SMART_RCV_DRIVE_DATA / ATA_IDENTIFY\n"), at(2, "Raw:\n"),
                            HasSubstr("0000 | ")));
    // A block that differs from the one kept is dumped like the first.
    EXPECT_THAT(section(l, at(0, "IOCTL_ATA_PASS_THROUGH / ATA_IDENTIFY\n"), 3),
                ElementsAre(at(0, "IOCTL_ATA_PASS_THROUGH / ATA_IDENTIFY\n"), at(2, "Raw:\n"),
                            HasSubstr("0000 | ")));
    // The comparison is with the kept block and not with the one just before: this answer equals
    // the first and is reported as the same, although the second transport's block lies between
    // them.
    EXPECT_THAT(section(l, at(0, "IOCTL_SCSI_PASS_THROUGH / ATA_IDENTIFY\n"), 3),
                ElementsAre(at(0, "IOCTL_SCSI_PASS_THROUGH / ATA_IDENTIFY\n"),
                            at(2, "OK, the same\n"),
                            at(0, "IOCTL_SCSI_PASS_THROUGH_DIRECT / ATA_IDENTIFY\n")));
    // Refused by its checksum: the block is dumped after the failure line, 32 lines of it.
    auto refused = section(l, at(0, "IOCTL_SCSI_PASS_THROUGH_DIRECT / ATA_IDENTIFY\n"), 35);
    // The 35 lines are the heading, the failure, 32 dump rows of 16 bytes for the 512-byte block,
    // and one line beyond. The last row therefore has index 33 and offset 0x1F0.
    ASSERT_GE(refused.size(), 35u);
    EXPECT_THAT(refused[1], HasSubstr("VerifyChecksum() failed with"));
    EXPECT_EQ(refused[2].rfind("2   0000 | ", 0), 0u) << refused[2];
    EXPECT_EQ(refused[33].rfind("2   01F0 | ", 0), 0u) << refused[33];
    EXPECT_EQ(refused[34].find("2   0200"), std::string::npos);
}

TEST_F(details_fixture, identify_refused_by_other_checks_is_not_dumped_and_nothing_is_stored) {
    // The checksum is calculated after the model byte is set, so it is correct here and the string
    // check is the one that refuses the block.
    block512 bad_string = identify_block(0x01); // control character in the model
    sys.on_control(disk, smart_rcv_drive_data, scripted_system::answer(kind0_answer(bad_string)));
    sys.on_control(disk, ioctl_ata_pass_through, scripted_system::answer(kind1_answer(block512{})));
    query_device_details(sys, dev, 10, true, log);
    EXPECT_EQ(dev.identify_sources, 0u);
    EXPECT_EQ(dev.identify, block512{});
    const auto& l = cap->lines;
    // The failure of the string check is followed by a dump, as with the checksum. The all-zero
    // block further down gets its failure line and nothing more.
    auto strings = section(l, at(0, "SMART_RCV_DRIVE_DATA / ATA_IDENTIFY\n"), 3);
    ASSERT_EQ(strings.size(), 3u);
    EXPECT_THAT(strings[1], HasSubstr("CheckAtaStrings() failed with"));
    EXPECT_THAT(strings[2], HasSubstr("0000 | "));
    // An all-zero block fails NotAllZeroes: no dump.
    EXPECT_THAT(section(l, at(0, "IOCTL_ATA_PASS_THROUGH / ATA_IDENTIFY\n"), 3),
                ElementsAre(at(0, "IOCTL_ATA_PASS_THROUGH / ATA_IDENTIFY\n"),
                            failed(0, "NotAllZeroes", 1),
                            at(0, "IOCTL_SCSI_PASS_THROUGH / ATA_IDENTIFY\n")));
}

TEST_F(details_fixture, nvme_drive_without_scsi_address_says_so) {
    descriptor_spec spec;
    spec.bus = storage_bus::nvme;
    answer_property(storage_property::device, device_descriptor(spec));
    // No SCSI address was scripted, so that request fails. For an NVMe bus the query then logs a
    // note, and the NVMe section is not started.
    query_device_details(sys, dev, 10, true, log);
    EXPECT_THAT(cap->lines,
                Contains(at(0, "* Looks like an NVMe device, but has no SCSI address\n")));
    EXPECT_THAT(cap->all(), Not(HasSubstr("--- NVMe ---")));
}

// --- SCSI inquiry data --------------------------------------------------------------------

// One bus with two logical units (the second `chain_to` the given offset after it).
bytes inquiry_answer(std::uint32_t last_next) {
    // Four bytes of header, with the number of buses in the first, and one eight-byte bus entry
    // put the first unit at offset 12.
    bytes b(4 + 8);
    b[0] = 1;
    scsi_bus_data bus{};
    bus.number_of_logical_units = 2;
    bus.initiator_bus_id = 7;
    bus.inquiry_data_offset = 12;
    std::memcpy(b.data() + 4, &bus, sizeof bus);
    const auto add_unit = [&b](std::uint8_t target, std::uint32_t next, bytes data) {
        scsi_inquiry_data u{};
        u.path_id = 0;
        u.target_id = target;
        u.lun = 0;
        u.device_claimed = 1;
        u.inquiry_data_length = static_cast<std::uint32_t>(data.size());
        u.next_inquiry_data_offset = next;
        const bytes h = raw(u, scsi_inquiry_data_header_size);
        b.insert(b.end(), h.begin(), h.end());
        b.insert(b.end(), data.begin(), data.end());
    };
    // Offsets count from the start of the whole answer: the first unit at 12 has a 12-byte header
    // and 4 data bytes, so the next one starts at 28. That one takes 12 + 1 bytes, which gives the
    // 41 bytes seen in the log.
    add_unit(0, 12 + 12 + 4, {0x00, 0x00, 0x05, 0x02});
    add_unit(1, last_next, {0x05});
    return b;
}

TEST_F(details_fixture, inquiry_data_lists_buses_and_units_and_ends_a_looping_chain) {
    for (std::uint32_t last_next : {0u, 12u}) { // 12: points back at the first unit
        scripted_system s;
        capture_logger* c = new capture_logger;
        indenting_logger* l = new_indenting_logger(c);
        s.on_control(disk, IOCTL_SCSI_GET_INQUIRY_DATA,
                     scripted_system::answer(inquiry_answer(last_next)));
        sys_handle h = invalid_sys_handle;
        ASSERT_EQ(s.open(disk, 0, 0, 0, h), 0u);
        test::recording_errors errors;
        // With false as the third argument the units are only listed. True would send further
        // commands to each unit, as the probe test does.
        log_scsi_inquiry_data(s, h, false, l, &errors);
        EXPECT_EQ(l->indent(), 0u);
        EXPECT_THAT(errors.failures, IsEmpty());
        const std::vector<std::string> first_part = {
            at(0, "IOCTL_SCSI_GET_INQUIRY_DATA\n"),
            at(2, "[41 bytes]\n"),
            at(2, "NumberOfBuses              1\n"),
            at(2, " 1. InitiatorBusId         7\n"),
            at(6, "InquiryDataOffset      12\n"),
            at(6, "NumberOfLogicalUnits   2\n"),
            at(6, " 1. Path.Target.Lun    0.0.0\n"),
            at(10, "DeviceClaimed      1\n"),
            at(10, "InquiryDataLength  4\n"),
            at(10, "InquiryData:\n"),
            at(10,
               "0000 | 00 00 05 02 __ __ __ __  __ __ __ __ __ __ __ __ | ....             |\n"),
            at(6, " 2. Path.Target.Lun    0.1.0\n"),
        };
        // The fatal size check comes first because the next line takes an iterator that many lines
        // in.
        ASSERT_GE(c->lines.size(), first_part.size());
        EXPECT_EQ(std::vector<std::string>(c->lines.begin(), c->lines.begin() + first_part.size()),
                  first_part);
        // After a chain that ends properly, four more lines belong to the second unit: claimed,
        // length, data heading and one dump row. For the looping chain only an upper limit is set,
        // so the exact place where it is cut is left open.
        if (last_next == 0)
            EXPECT_EQ(c->lines.size(), first_part.size() + 4);
        else
            EXPECT_LT(c->lines.size(), 100u); // the chain is cut, not followed for ever
        l->decref();
        c->decref();
    }
}

// An entry header that ends exactly at the end of the whole answer buffer, with no data
// after it: the listing reads nothing beyond the buffer (found by fuzzing).
TEST_F(details_fixture, inquiry_entry_at_the_very_end_of_the_buffer) {
    // The answer is 65536 bytes and the entry header 12, so the entry starts at 65524 and its last
    // byte is the last of the answer. Its data length and next offset stay 0.
    bytes answer(64 * 1024, 0);
    answer[0] = 1;
    scsi_bus_data bus{};
    bus.number_of_logical_units = 1;
    bus.inquiry_data_offset =
        static_cast<std::uint32_t>(answer.size() - scsi_inquiry_data_header_size);
    std::memcpy(answer.data() + 4, &bus, sizeof bus);
    answer[bus.inquiry_data_offset + 1] = 3; // target
    sys.on_control(disk, IOCTL_SCSI_GET_INQUIRY_DATA, scripted_system::answer(answer));
    sys_handle h = invalid_sys_handle;
    ASSERT_EQ(sys.open(disk, 0, 0, 0, h), 0u);
    log_scsi_inquiry_data(sys, h, false, log, nullptr);
    EXPECT_THAT(cap->lines, Contains(at(6, " 1. Path.Target.Lun    0.3.0\n")));
    EXPECT_EQ(log->indent(), 0u);
}

TEST_F(details_fixture, inquiry_probes_address_each_unit_and_dump_what_came_back) {
    bytes answer = inquiry_answer(0);
    answer[0] = 1;
    sys.on_control(disk, IOCTL_SCSI_GET_INQUIRY_DATA, scripted_system::answer(answer));
    // Unit 0.0.0: IDENTIFY refused, MODE SENSE refused, INQUIRY answered with 36 bytes.
    sys.on_control(disk, ioctl_scsi_pass_through, scripted_system::fail(win_error::not_supported));
    sys.on_control(disk, ioctl_scsi_pass_through, scripted_system::fail(win_error::not_supported));
    scsi_pass_through_buffer reply{};
    std::memset(reply.data, 'i', 36);
    bytes reply_bytes = raw(reply);
    // The answer is cut 36 bytes into the data, so the returned count is what limits the dump.
    // Those 36 bytes fill two rows and leave four bytes, 0x69 for 'i', in the row at 0020.
    reply_bytes.resize(scsi_data_offset + 36);
    sys.on_control(disk, ioctl_scsi_pass_through, scripted_system::answer(reply_bytes));
    sys_handle h = invalid_sys_handle;
    ASSERT_EQ(sys.open(disk, 0, 0, 0, h), 0u);
    test::recording_errors errors;
    log_scsi_inquiry_data(sys, h, true, log, &errors);

    std::vector<scripted_system::control_call> probes;
    for (const auto& call : sys.calls)
        if (call.code == ioctl_scsi_pass_through)
            probes.push_back(call);
    // The second unit has no scripted answers, so its commands fail. It still gets three of them,
    // which shows that a refused command does not stop the ones after it.
    ASSERT_EQ(probes.size(), 6u); // three per unit
    const auto cdb = [](const scripted_system::control_call& call) {
        scsi_pass_through p{};
        // The request begins with the pass-through header, so its front is read back as that
        // structure. The copy is limited to what was sent, and the rest stays zero.
        std::memcpy(&p, call.in.data(), std::min(call.in.size(), sizeof p));
        return p;
    };
    const scsi_pass_through identify = cdb(probes[0]), sense = cdb(probes[1]),
                            inquiry = cdb(probes[2]), second_unit = cdb(probes[3]);
    // 0xA1 is the 12-byte ATA PASS-THROUGH command, which carries the ATA command in byte 9, here
    // 0xEC for IDENTIFY DEVICE. The sector it returns explains the transfer length of 512.
    EXPECT_EQ(identify.cdb[0], 0xA1);
    EXPECT_EQ(identify.cdb_length, 12);
    EXPECT_EQ(identify.cdb[9], 0xEC);
    EXPECT_EQ(identify.data_transfer_length, 512u);
    // 0x1A is the six-byte MODE SENSE and page code 0x3F asks for all pages. Byte 4 is the
    // allocation length and has to agree with the transfer length, 192 here and 36 for INQUIRY.
    EXPECT_EQ(sense.cdb_length, 6);
    EXPECT_EQ(sense.cdb[0], 0x1A);
    EXPECT_EQ(sense.cdb[2], 0x3F);
    EXPECT_EQ(sense.cdb[4], 192);
    EXPECT_EQ(sense.data_transfer_length, 192u);
    EXPECT_EQ(inquiry.cdb[0], 0x12);
    EXPECT_EQ(inquiry.cdb[4], 36);
    EXPECT_EQ(inquiry.data_transfer_length, 36u);
    EXPECT_EQ(identify.target_id, 0);
    // Probes go to the address of the listed unit and not to the disk's own, so the fourth request
    // must already name target 1.
    EXPECT_EQ(second_unit.target_id, 1);

    EXPECT_THAT(section(cap->lines, at(10, "IOCTL_SCSI_PASS_THROUGH / SCSI_INQUIRY\n"), 5),
                ElementsAre(at(10, "IOCTL_SCSI_PASS_THROUGH / SCSI_INQUIRY\n"),
                            HasSubstr("0000 | 69 69"), HasSubstr("0010 | 69"),
                            HasSubstr("0020 | 69 69 69 69 __"),
                            at(6, " 2. Path.Target.Lun    0.1.0\n")));
}

TEST_F(details_fixture, hotplug_and_miniport_facts) {
    // After the four-byte size come one-byte flags in the order in which they are logged.
    // Alternating 1 and 0 shows up a mix-up between neighbours.
    sys.on_control(disk, IOCTL_STORAGE_GET_HOTPLUG_INFO,
                   scripted_system::answer({8, 0, 0, 0, 1, 0, 1, 0}));
    storage_miniport_descriptor m{};
    m.port_driver = 5;
    m.lun_reset_supported = 1;
    answer_property(storage_property::miniport, raw(m));
    sys_handle h = invalid_sys_handle;
    ASSERT_EQ(sys.open(disk, 0, 0, 0, h), 0u);
    log_hotplug_info(sys, h, log, nullptr);
    EXPECT_THAT(
        cap->lines,
        ElementsAre(
            at(0, "IOCTL_STORAGE_GET_HOTPLUG_INFO\n"), at(2, "MediaRemovable             1\n"),
            at(2, "MediaHotplug               0\n"), at(2, "DeviceHotplug              1\n"),
            at(2, "WriteCacheEnableOverride   0\n"),
            at(0, "IOCTL_STORAGE_QUERY_PROPERTY / StorageMiniportProperty\n"),
            at(2, "PortDriver                 5\n"), at(2, "LUNResetSupported          1\n"),
            at(2, "TargetResetSupported       0\n")));
    cap->lines.clear();
    test::recording_errors errors;
    // The scripted answers were used up by the first call, so both requests fail now. Two recorded
    // failures show that the miniport query is still sent after the hotplug one has failed.
    log_hotplug_info(sys, h, log, &errors);
    ASSERT_EQ(errors.failures.size(), 2u);
    EXPECT_EQ(errors.failures[0].function, "DeviceIoControl");
    EXPECT_EQ(errors.failures[1].function, "DeviceIoControl");
}

// --- USB connection -----------------------------------------------------------------------

const std::u16string hub_path =
    u"\\\\?\\USB#ROOT_HUB30#4&2F1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

struct usb_fixture : details_fixture {
    usb_fixture() { setup_tree(); }
    // USB device 20 on port 3 of hub 30.
    void setup_tree() {
        sys.number_properties[{20, device_property::address}] = 3;
        sys.parents[20] = 30;
        sys.device_ids[30] = u"USB\\ROOT_HUB30\\4&2F1";
    }
    // The node information is the first hub query, and its type decides whether the others are
    // sent. Each run uses up one such answer, so a repeated query needs this call again.
    void script_hub(std::uint32_t node_type = usb_node_hub) {
        usb_node_information node{};
        node.node_type = node_type;
        node.hub_information.hub_descriptor.descriptor_length = 9;
        node.hub_information.hub_descriptor.descriptor_type = 0x29;
        node.hub_information.hub_descriptor.number_of_ports = 4;
        node.hub_information.hub_descriptor.hub_characteristics = 0x00A9;
        node.hub_information.hub_descriptor.power_on_to_power_good = 50;
        node.hub_information.hub_is_bus_powered = 0;
        sys.on_control(hub_path, IOCTL_USB_GET_NODE_INFORMATION,
                       scripted_system::answer(raw(node)));
    }
    // The answers for the four queries after the node information are queued here. The two
    // parameters affect only the last one, so the speed tests can vary it while the connection
    // itself stays at high speed.
    void script_rest(std::uint32_t v2_protocols, std::uint32_t v2_flags) {
        usb_hub_information_ex info{};
        info.hub_type = usb_30_hub;
        // Eight ports here against four in the node information let the log show which of the two
        // answers a line came from.
        info.highest_port_number = 8;
        info.hub_descriptor.descriptor_length = 12;
        info.hub_descriptor.descriptor_type = 0x2A;
        info.hub_descriptor.number_of_ports = 8;
        sys.on_control(hub_path, IOCTL_USB_GET_HUB_INFORMATION_EX,
                       scripted_system::answer(raw(info)));
        // The value 3 sets the two lowest bits, which are logged as high-speed capable and high
        // speed.
        sys.on_control(hub_path, IOCTL_USB_GET_HUB_CAPABILITIES_EX,
                       scripted_system::answer({3, 0, 0, 0}));
        usb_node_connection_information_ex conn{};
        conn.connection_index = 3;
        conn.device_descriptor.descriptor_type = 1;
        conn.device_descriptor.bcd_usb = 0x0210;
        conn.device_descriptor.max_packet_size0 = 64;
        conn.device_descriptor.id_vendor = 0x0781;
        conn.device_descriptor.id_product = 0x5583;
        conn.device_descriptor.bcd_device = 0x0100;
        conn.device_descriptor.num_configurations = 1;
        conn.current_configuration_value = 1;
        conn.speed = usb_high_speed;
        conn.device_address = 5;
        conn.number_of_open_pipes = 2;
        conn.connection_status = 1;
        sys.on_control(hub_path, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
                       scripted_system::answer(raw(conn)));
        // The fields are port, structure length, protocols and flags, four 32-bit values and hence
        // the length of 16.
        usb_node_connection_information_ex_v2 v2{3, 16, v2_protocols, v2_flags};
        sys.on_control(hub_path, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2,
                       scripted_system::answer(raw(v2)));
    }
};

TEST_F(usb_fixture, hub_queries_are_logged_and_give_the_port_speeds) {
    script_hub();
    script_rest(usb_protocol_110 | usb_protocol_200 | usb_protocol_300, usb_v2_super_speed_capable);
    usb_connection usb;
    test::recording_errors errors;
    ASSERT_TRUE(query_usb_connection(sys, 20, usb, log, &errors));
    EXPECT_THAT(errors.failures, IsEmpty());
    // The answer's protocol mask is 7 and the stored one 0xE, which is 7 shifted left by one. USB
    // 1.1, 2.0 and 3.0 thus become 2, 4 and 8, the same scale as the speeds below.
    EXPECT_EQ(usb.protocols, 0xEu);
    EXPECT_EQ(usb.max_speed, 8u);     // SuperSpeed capable
    EXPECT_EQ(usb.current_speed, 4u); // running at high speed
    EXPECT_THAT(sys.unused(), IsEmpty());
    EXPECT_EQ(sys.opened.back(), hub_path);

    // The requests name the port; the second one asks about USB 3.0.
    const auto& v2_call = sys.calls.back();
    usb_node_connection_information_ex_v2 sent{};
    std::memcpy(&sent, v2_call.in.data(), sizeof sent);
    EXPECT_EQ(sent.connection_index, 3u);
    EXPECT_EQ(sent.length, 16u);
    // The request has to name the protocol it asks about. In the answer the same field holds the
    // protocols of the port, so only the recorded request can show this value.
    EXPECT_EQ(sent.supported_usb_protocols, usb_protocol_300);

    // This is the complete log in order, so an extra or missing line fails too. Number formats
    // differ by field: bcdUSB 0x0210 is printed in decimal as 528, while vendor and product ids
    // are printed as four hexadecimal digits.
    const std::vector<std::string> expected = {
        at(0, "--- USB connection details ---\n"),
        at(2, "Port on the hub            3\n"),
        at(2, "Hub device ID              USB\\ROOT_HUB30\\4&2F1\n"),
        at(0, "IOCTL_USB_GET_NODE_INFORMATION\n"),
        at(2, "NodeType                   0\n"),
        at(2, "Desc.bLength               9\n"),
        at(2, "Desc.bType                 41\n"),
        at(2, "Desc.bNumberOfPorts        4\n"),
        at(2, "Desc.wHubCharacteristics   00A9\n"),
        at(2, "Desc.bPowerOnToPowerGood   50\n"),
        at(2, "Desc.bHubControlCurrent    0\n"),
        at(2, "HubIsBusPowered            0\n"),
        at(0, "IOCTL_USB_GET_HUB_INFORMATION_EX\n"),
        at(2, "HubType                    3\n"),
        at(2, "HighestPortNumber          8\n"),
        at(2, "Desc.bLength               12\n"),
        at(2, "Desc.bType                 42\n"),
        at(2, "Desc.bNumberOfPorts        8\n"),
        at(2, "Desc.wHubCharacteristics   0000\n"),
        at(2, "Desc.bPowerOnToPowerGood   0\n"),
        at(2, "Desc.bHubControlCurrent    0\n"),
        at(0, "IOCTL_USB_GET_HUB_CAPABILITIES_EX\n"),
        at(2, "HubIsHighSpeedCapable      1\n"),
        at(2, "HubIsHighSpeed             1\n"),
        at(2, "RawFlags                   00000003\n"),
        at(0, "IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX\n"),
        at(2, "ConnectionIndex            3\n"),
        at(2, "Desc.bDescriptorType       1\n"),
        at(2, "Desc.bcdUSB                528\n"),
        at(2, "Desc.bDeviceClass          0\n"),
        at(2, "Desc.bDeviceSubClass       0\n"),
        at(2, "Desc.bDeviceProtocol       0\n"),
        at(2, "Desc.bMaxPacketSize0       64\n"),
        at(2, "Desc.idVendor              0781\n"),
        at(2, "Desc.idProduct             5583\n"),
        at(2, "Desc.bcdDevice             0100\n"),
        at(2, "Desc.iManufacturer         0\n"),
        at(2, "Desc.iProduct              0\n"),
        at(2, "Desc.iSerialNumber         0\n"),
        at(2, "Desc.bNumConfigurations    1\n"),
        at(2, "CurrentConfigurationValue  1\n"),
        at(2, "Speed                      2\n"),
        at(2, "DeviceIsHub                0\n"),
        at(2, "DeviceAddress              0005\n"),
        at(2, "NumberOfOpenPipes          2\n"),
        at(2, "ConnectionStatus           1\n"),
        at(0, "IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2\n"),
        at(2, "ConnectionIndex            3\n"),
        at(2, "SupportedUsbProtocols      00000007\n"),
        at(2, "IsSuperSpeedCapable        1\n"),
        at(2, "IsSuperSpeed               0\n"),
        at(2, "RawFlags                   00000002\n"),
    };
    EXPECT_THAT(cap->lines, ElementsAreArray(expected));
}

TEST_F(usb_fixture, speed_rules_of_the_second_connection_query) {
    struct speed_case {
        std::uint32_t protocols, flags;
        std::uint32_t max_speed, current_speed;
    };
    // Flags win over protocols for the maximum: super speed gives 8, and the full mask 0xF gives
    // 16. Without flags the protocols decide, so 2.0 gives 4, 1.1 gives 2 and none gives 0. The
    // current speed then comes from the earlier connection answer, which is why it stays 4 even
    // where the maximum is 2.
    const speed_case cases[] = {
        {usb_protocol_300, usb_v2_operating_super_speed | usb_v2_super_speed_capable, 8, 8},
        {usb_protocol_300, 0xF, 16, 16},
        {usb_protocol_200, 0, 4, 4}, // max from the protocols
        {usb_protocol_110, 0, 2, 4},
        {0, 0, 0, 4},
    };
    for (const speed_case& c : cases) {
        // Replacing the system drops leftover answers, but the device tree goes with them, so it
        // has to be set up again before the next query.
        sys = scripted_system{};
        setup_tree();
        script_hub();
        script_rest(c.protocols, c.flags);
        usb_connection usb;
        ASSERT_TRUE(query_usb_connection(sys, 20, usb, log, nullptr));
        EXPECT_EQ(usb.max_speed, c.max_speed) << c.protocols << " " << c.flags;
        EXPECT_EQ(usb.current_speed, c.current_speed) << c.protocols << " " << c.flags;
    }
}

TEST_F(usb_fixture, older_systems_skip_the_newer_hub_queries) {
    // At index 7 the extended hub information and the V2 connection query are skipped, while the
    // hub capabilities and the first connection query are still sent.
    sys.version_index = 7;
    script_hub();
    sys.on_control(hub_path, IOCTL_USB_GET_HUB_CAPABILITIES_EX,
                   scripted_system::answer({1, 0, 0, 0}));
    sys.on_control(hub_path, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
                   scripted_system::fail(win_error::gen_failure));
    usb_connection usb;
    // A refused connection query does not make the whole call fail. It returns true and leaves the
    // speeds at their defaults.
    ASSERT_TRUE(query_usb_connection(sys, 20, usb, log, nullptr));
    EXPECT_EQ(usb, usb_connection{});
    EXPECT_THAT(sys.unused(), IsEmpty());
    EXPECT_THAT(section(cap->lines, at(0, "IOCTL_USB_GET_HUB_INFORMATION_EX\n"), 2),
                ElementsAre(at(0, "IOCTL_USB_GET_HUB_INFORMATION_EX\n"), at(2, "Not supported\n")));
    EXPECT_THAT(section(cap->lines, at(0, "IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2\n"), 2),
                ElementsAre(at(0, "IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2\n"),
                            at(2, "Not supported\n")));
    // One index lower the hub capabilities are skipped as well. The node answer is queued again
    // because the first run has used it.
    sys.version_index = 6;
    script_hub();
    cap->lines.clear();
    ASSERT_TRUE(query_usb_connection(sys, 20, usb, log, nullptr));
    EXPECT_THAT(
        section(cap->lines, at(0, "IOCTL_USB_GET_HUB_CAPABILITIES_EX\n"), 2),
        ElementsAre(at(0, "IOCTL_USB_GET_HUB_CAPABILITIES_EX\n"), at(2, "Not supported\n")));
}

TEST_F(usb_fixture, hub_failures_end_the_block_early) {
    // Not a hub.
    script_hub(usb_node_mi_parent);
    usb_connection usb;
    EXPECT_FALSE(query_usb_connection(sys, 20, usb, log, nullptr));
    // The node type is the last line logged: for a node that is not a hub the descriptor fields
    // are not printed and no further hub query follows.
    EXPECT_EQ(cap->lines.back(), at(2, "NodeType                   1\n"));
    EXPECT_THAT(sys.unused(), IsEmpty());

    // The hub cannot be opened.
    sys.open_errors[hub_path] = win_error::access_denied;
    test::recording_errors errors;
    EXPECT_FALSE(query_usb_connection(sys, 20, usb, log, &errors));
    ASSERT_EQ(errors.failures.size(), 1u);
    EXPECT_EQ(errors.failures[0].function, "CreateFile");

    // No port number.
    sys.number_properties.clear();
    errors.failures.clear();
    EXPECT_FALSE(query_usb_connection(sys, 20, usb, log, &errors));
    ASSERT_EQ(errors.failures.size(), 1u);
    EXPECT_EQ(errors.failures[0].function, "CM_Get_Address");
    EXPECT_EQ(errors.failures[0].code, cr_code::no_such_value);
}

TEST_F(usb_fixture, usb_disk_runs_the_hub_queries_and_gets_its_indentation_back) {
    descriptor_spec spec;
    spec.bus = storage_bus::usb;
    answer_property(storage_property::device, device_descriptor(spec));
    // This links the disk to USB device 20 of the scripted tree, where the search for the port and
    // the hub begins.
    dev.parent_devinst = 20;
    script_hub(usb_node_mi_parent); // ends the block with the indentation 2 deeper
    // Starting at 4 separates restoring the caller's indentation from merely setting it back to 0.
    log->inc_indent(4);
    query_device_details(sys, dev, 10, true, log);
    EXPECT_EQ(log->indent(), 4u);
    EXPECT_THAT(cap->lines, Contains(at(4, "--- USB connection details ---\n")));
    // The step after the USB block is logged at the query's own level again.
    EXPECT_THAT(cap->lines, Contains(at(4, "SMART_RCV_DRIVE_DATA / ATA_IDENTIFY\n")));
}

} // namespace
} // namespace qv
