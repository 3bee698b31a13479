// The layout answer of real loop devices (an MBR table with an extended partition and two
// logical ones, a GPT table, no table) read field by field and held against what sfdisk says
// of the same disk; the inquiry data and hot-plug answers of fabricated sysfs trees; delivery
// into short buffers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/ioctl_storage.h"
#include "platform/linux/disk_layout.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"
#include "tests/linux/fake_sysfs.h"
#include "tests/linux/loop_device.h"

namespace qv {
namespace {

using bytes = std::vector<std::uint8_t>;

// Reads n bytes, lowest first, by starting at the highest: 34 12 gives 0x12 and then 0x1234. An
// offset past the end is reported and read as 0, so a short answer fails the test instead of
// reading outside the vector.
std::uint64_t le(const bytes& b, std::size_t at, int n) {
    EXPECT_LE(at + n, b.size());
    if (at + n > b.size())
        return 0;
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}
// The field readers go through bytes and offsets instead of casting to the structures, so they
// also check the layout and need no alignment.
std::uint32_t u32(const bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(le(b, at, 4));
}
std::uint64_t u64(const bytes& b, std::size_t at) {
    return le(b, at, 8);
}
std::uint8_t u8(const bytes& b, std::size_t at) {
    return static_cast<std::uint8_t>(le(b, at, 1));
}

// A GUID in storage order as the upper-case text sfdisk prints.
std::string guid_at(const bytes& b, std::size_t at) {
    // The same guard as in le: report, then return something harmless, since ASSERT cannot be used
    // in a function with a result.
    EXPECT_LE(at + 16, b.size());
    if (at + 16 > b.size())
        return "";
    std::uint8_t g[16];
    std::copy(b.begin() + at, b.begin() + at + 16, g);
    return guid_text(g);
}

// One layout entry as the scan reads it.
struct entry {
    // Fields of the other partition style stay zero or empty, because entries_of starts from a
    // zeroed entry and fills only what belongs to the style it finds.
    std::uint32_t style, number;
    std::uint64_t offset, length;
    std::uint8_t rewrite, type, boot, recognized;
    std::uint32_t hidden;
    std::string gpt_type, gpt_id;
    std::uint64_t attributes;
    std::string name;
};

// Turns an answer into entries that the tests can compare by name. The style is read from each
// entry itself and not from the header.
std::vector<entry> entries_of(const bytes& a) {
    std::vector<entry> out;
    const std::uint32_t count = u32(a, 4);
    // The answer must end exactly after its last entry, with no tail and nothing cut off. With no
    // entries it is still a full header.
    EXPECT_EQ(a.size(), drive_layout_entries_offset + count * sizeof(partition_information_ex));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = drive_layout_entries_offset + i * sizeof(partition_information_ex);
        // The MBR and GPT parts share one union, so this offset is the start of either. The GPT
        // partition type comes first in it and is read from here directly.
        const std::size_t x = at + offsetof(partition_information_ex, mbr);
        entry e{};
        e.style = u32(a, at);
        e.offset = u64(a, at + offsetof(partition_information_ex, starting_offset));
        e.length = u64(a, at + offsetof(partition_information_ex, partition_length));
        e.number = u32(a, at + offsetof(partition_information_ex, partition_number));
        e.rewrite = u8(a, at + offsetof(partition_information_ex, rewrite_partition));
        if (e.style == partition_style_mbr) {
            e.type = u8(a, x + offsetof(partition_information_mbr, partition_type));
            e.boot = u8(a, x + offsetof(partition_information_mbr, boot_indicator));
            e.recognized = u8(a, x + offsetof(partition_information_mbr, recognized_partition));
            e.hidden = u32(a, x + offsetof(partition_information_mbr, hidden_sectors));
        } else {
            e.gpt_type = guid_at(a, x);
            e.gpt_id = guid_at(a, x + offsetof(partition_information_gpt, partition_id));
            e.attributes = u64(a, x + offsetof(partition_information_gpt, attributes));
            std::u16string name;
            // A name of full length has no terminating zero, so the count of 36 units has to end
            // the loop as well.
            for (int k = 0; k < 36; ++k) {
                const auto c = static_cast<char16_t>(
                    le(a, x + offsetof(partition_information_gpt, name) + 2 * k, 2));
                if (c == 0)
                    break;
                name.push_back(c);
            }
            // The name is held as UTF-8 because the JSON from sfdisk is UTF-8 and the two are
            // compared directly.
            e.name = to_utf8(name);
        }
        out.push_back(e);
    }
    return out;
}

// A loop device made from an sfdisk script, open read-only as the back end opens disks.
struct open_disk {
    // The order of these members matters: they are destroyed from the last to the first, so the
    // loop device goes before the directory it was made in. The descriptor is closed even earlier,
    // in the destructor body.
    test::scratch_dir dir;
    std::unique_ptr<test::loop_disk> disk;
    int fd = -1;
    std::uint64_t size = 0;
    ~open_disk() {
        if (fd >= 0)
            ::close(fd);
    }
    // Empty on success, else why the test skips.
    std::string make(std::uint64_t bytes, const std::string& script) {
        std::string why;
        disk = test::loop_disk::make(dir.path(), bytes, script, why);
        if (!disk)
            return why;
        fd = ::open(disk->node().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The descriptor is then -1, which the destructor leaves alone.
        if (fd < 0)
            return "cannot open " + disk->node();
        // The back end gets the size as an argument of its own, next to the descriptor, so the
        // test keeps it here.
        size = bytes;
        return "";
    }
    // Asks an independent program about the same device. A failure to run is reported first with
    // its output, as the parse that follows throws on text that is not JSON.
    nlohmann::json sfdisk() const {
        std::string out;
        EXPECT_EQ(test::run_program({"sfdisk", "--json", disk->node()}, &out), 0) << out;
        return nlohmann::json::parse(out)["partitiontable"];
    }
};

// The 64-bit type keeps products such as 64 * mib from being computed in int.
constexpr std::uint64_t mib = 1024 * 1024;

// Primaries 1 (Linux, bootable) and 2 (NTFS), the extended partition 3 with logical
// partitions 5 (Linux) and 6 (FAT32 LBA). The layout is read from the whole disk, so the
// partition lines start with a blank: the loop helper then does not wait for partition nodes,
// which a kernel without partition-table support never makes.
const std::string mbr_script = "label: dos\n"
                               "label-id: 0x6f3b1e2a\n"
                               " start=2048, size=16MiB, type=83, bootable\n"
                               " size=8MiB, type=7\n"
                               " size=+, type=5\n"
                               " size=10MiB, type=83\n"
                               " size=8MiB, type=c\n";

TEST(DiskLayoutLoopTest, MbrWithLogicalPartitionsReadsAsWindowsListsIt) {
    open_disk d;
    // A machine that cannot make loop devices skips the test with the reason instead of failing
    // it.
    if (const std::string why = d.make(64 * mib, mbr_script); !why.empty())
        GTEST_SKIP() << why;
    bytes a;
    ASSERT_EQ(build_drive_layout(d.fd, d.size, a), 0u);
    const nlohmann::json table = d.sfdisk();
    ASSERT_EQ(table["label"], "dos");
    // The comparisons below turn sfdisk's sectors into bytes with a fixed 512, which holds only
    // for this sector size.
    ASSERT_EQ(table["sectorsize"], 512);

    // Three header fields are read by position in this file: the style at 0, the entry count at 4
    // and the MBR signature at 8.
    EXPECT_EQ(u32(a, 0), partition_style_mbr);
    // sfdisk prints the ID with a 0x prefix, which stoul accepts in base 16.
    EXPECT_EQ(u32(a, 8), std::stoul(table["id"].get<std::string>(), nullptr, 16));
    const std::vector<entry> es = entries_of(a);
    // The MBR's four slots, then one group of four per extended boot record.
    ASSERT_EQ(es.size(), 12u);

    // Every partition sfdisk lists is one entry with its offset, length, type and boot flag;
    // numbers count 1, 2, 3, ... over the non-container entries in layout order, 0 for the
    // extended partition.
    const std::vector<std::size_t> slot_of = {0, 1, 2, 4, 8}; // sfdisk's order
    const auto& parts = table["partitions"];
    ASSERT_EQ(parts.size(), slot_of.size());
    // The extended partition gets 0 and is not counted, so the partitions sfdisk calls 5 and 6 are
    // 3 and 4 here.
    const std::uint32_t numbers[] = {1, 2, 0, 3, 4};
    // Only the NTFS and FAT32 types, 7 and c, count as recognized; Linux and the extended
    // partition do not.
    const std::uint8_t recognized[] = {0, 1, 0, 0, 1};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i]["node"].get<std::string>());
        const entry& e = es[slot_of[i]];
        EXPECT_EQ(e.style, partition_style_mbr);
        EXPECT_EQ(e.offset, parts[i]["start"].get<std::uint64_t>() * 512);
        EXPECT_EQ(e.length, parts[i]["size"].get<std::uint64_t>() * 512);
        EXPECT_EQ(e.type, std::stoul(parts[i]["type"].get<std::string>(), nullptr, 16));
        // sfdisk leaves the key out when a partition is not bootable, hence the default.
        EXPECT_EQ(e.boot, parts[i].value("bootable", false) ? 1 : 0);
        EXPECT_EQ(e.number, numbers[i]);
        EXPECT_EQ(e.recognized, recognized[i]);
        EXPECT_EQ(e.rewrite, 0);
    }
    // Hidden sectors: the slot's own first-sector field, relative to its boot record for a
    // logical partition.
    const std::uint64_t ext = parts[2]["start"].get<std::uint64_t>();
    EXPECT_EQ(es[0].hidden, 2048u);
    // The extended partition sits in the MBR itself, so its hidden sectors are its absolute start.
    EXPECT_EQ(es[2].hidden, ext);
    EXPECT_EQ(es[4].hidden, parts[3]["start"].get<std::uint64_t>() - ext); // first record at ext

    // The first record links to the second one, which lies inside the extended partition just
    // before partition 6 and ends where partition 6 ends.
    const entry& link = es[5];
    EXPECT_EQ(link.type, 0x05);
    EXPECT_EQ(link.number, 0u);
    // The link's start counts from the start of the extended partition, not from the start of the
    // disk.
    EXPECT_EQ(link.offset, (ext + link.hidden) * 512);
    const std::uint64_t p6_start = parts[4]["start"].get<std::uint64_t>() * 512;
    const std::uint64_t p6_end = p6_start + parts[4]["size"].get<std::uint64_t>() * 512;
    // The minus one lets the second record begin right at the end of partition 5 but not inside
    // it.
    EXPECT_GT(link.offset, es[4].offset + es[4].length - 1);
    EXPECT_LT(link.offset, p6_start);
    EXPECT_EQ(link.offset + link.length, p6_end);
    // Partition 6 counts from its own boot record, the second one. Measured from the extended
    // partition the value would be too large by link.hidden.
    EXPECT_EQ(es[8].hidden * 512ull, p6_start - link.offset);

    // The unused slots: the fourth of the MBR, the last two of the first record and the last three
    // of the second, whose missing link ends the chain. They must be there as zeroed entries
    // because the layout always has groups of four.
    for (std::size_t i : {3u, 6u, 7u, 9u, 10u, 11u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(es[i].type, 0);
        EXPECT_EQ(es[i].number, 0u);
        EXPECT_EQ(es[i].offset, 0u);
        EXPECT_EQ(es[i].length, 0u);
    }
}

// Bit 0 "RequiredPartition", 2 "LegacyBIOSBootable", bits 48-63 named "GUID:n". Partition
// lines start with a blank, as above.
const std::string gpt_script =
    "label: gpt\n"
    "label-id: 11111111-2222-3333-4444-555555555555\n"
    "first-lba: 2048\n"
    " start=2048, size=8MiB, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, "
    "uuid=0D4F7B21-3A9C-4E58-B6D1-2F7E9A1C3B40, name=\"EFI system partition\", "
    "attrs=\"RequiredPartition\"\n"
    " size=16MiB, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, "
    "uuid=AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE, name=\"Linux data\", "
    "attrs=\"LegacyBIOSBootable GUID:60,63\"\n"
    " size=8MiB, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, "
    "uuid=12345678-9ABC-4DEF-8012-3456789ABCDE, "
    "name=\"Daten \xc3\xbc 0123456789012345678901234567890123\"\n";

// Turns sfdisk's attribute text into the 64-bit field. "LegacyBIOSBootable GUID:60,63" splits at
// the blank and the comma into three words and gives bits 2, 60 and 63. A word that is neither
// known nor a number makes stoul throw, so the test fails instead of dropping an attribute.
std::uint64_t attribute_bits(const std::string& attrs) {
    std::uint64_t bits = 0;
    std::size_t at = 0;
    while (at < attrs.size()) {
        std::size_t end = attrs.find_first_of(" ,", at);
        if (end == std::string::npos)
            end = attrs.size();
        const std::string word = attrs.substr(at, end - at);
        if (word == "RequiredPartition")
            bits |= 1ull;
        else if (word == "NoBlockIOProtocol")
            bits |= 2ull;
        else if (word == "LegacyBIOSBootable")
            bits |= 4ull;
        else if (word.rfind("GUID:", 0) == 0)
            bits |= 1ull << std::stoul(word.substr(5));
        else if (!word.empty())
            bits |= 1ull << std::stoul(word); // the later numbers of "GUID:60,63"
        // After the last word this steps past the end of the text, which ends the loop.
        at = end + 1;
    }
    return bits;
}

TEST(DiskLayoutLoopTest, GptEntriesCarryTypesIdsNamesAndAttributes) {
    open_disk d;
    if (const std::string why = d.make(64 * mib, gpt_script); !why.empty())
        GTEST_SKIP() << why;
    bytes a;
    ASSERT_EQ(build_drive_layout(d.fd, d.size, a), 0u);
    const nlohmann::json table = d.sfdisk();
    ASSERT_EQ(table["label"], "gpt");

    // The GPT part of the header also lies in a union. Its disk ID is the first field, so the ID
    // is read at this offset without adding anything.
    const std::size_t g = offsetof(drive_layout_information_ex, gpt);
    EXPECT_EQ(u32(a, 0), partition_style_gpt);
    EXPECT_EQ(guid_at(a, g), table["id"].get<std::string>());
    const std::uint64_t first = table["firstlba"], last = table["lastlba"];
    EXPECT_EQ(u64(a, g + offsetof(drive_layout_information_gpt, starting_usable_offset)),
              first * 512);
    // lastlba is the last usable sector itself, so the count needs one more: sectors 2048 to 2049
    // would be two.
    EXPECT_EQ(u64(a, g + offsetof(drive_layout_information_gpt, usable_length)),
              (last - first + 1) * 512);
    // The size of the table on disk and not the three partitions in use.
    EXPECT_EQ(u32(a, g + offsetof(drive_layout_information_gpt, max_partition_count)), 128u);

    const std::vector<entry> es = entries_of(a);
    const auto& parts = table["partitions"];
    ASSERT_EQ(es.size(), parts.size());
    for (std::size_t i = 0; i < es.size(); ++i) {
        SCOPED_TRACE(parts[i]["node"].get<std::string>());
        EXPECT_EQ(es[i].style, partition_style_gpt);
        // Unlike on an MBR disk, only used entries appear, so numbers follow the position without
        // gaps.
        EXPECT_EQ(es[i].number, i + 1);
        EXPECT_EQ(es[i].offset, parts[i]["start"].get<std::uint64_t>() * 512);
        EXPECT_EQ(es[i].length, parts[i]["size"].get<std::uint64_t>() * 512);
        EXPECT_EQ(es[i].gpt_type, parts[i]["type"].get<std::string>());
        EXPECT_EQ(es[i].gpt_id, parts[i]["uuid"].get<std::string>());
        EXPECT_EQ(es[i].name, parts[i]["name"].get<std::string>());
        // The third partition has no attributes, and sfdisk then writes no key; the empty default
        // becomes 0.
        EXPECT_EQ(es[i].attributes, attribute_bits(parts[i].value("attrs", "")));
        EXPECT_EQ(es[i].rewrite, 0);
    }
    EXPECT_EQ(es[0].name, "EFI system partition");
    // Checked against plain bits as well, so that a mistake in attribute_bits cannot hide behind
    // an equal one in the answer.
    EXPECT_EQ(es[1].attributes, (1ull << 2) | (1ull << 60) | (1ull << 63));
    // A name filling all 36 units of the entry (sfdisk cuts the longer one it was given);
    // the u with diaeresis is one unit.
    EXPECT_EQ(from_utf8(es[2].name).size(), 36u);
}

// A blank disk has no table and so no entries. An MBR without partitions still shows its four
// empty slots and its signature.
TEST(DiskLayoutLoopTest, DiskWithoutPartitionsAnswersRawOrAnEmptyMbr) {
    struct case_ {
        const char* script;
        std::uint32_t style, count, signature;
    } cases[] = {
        {"", partition_style_raw, 0, 0},
        {"label: dos\nlabel-id: 0x0ac1d5e3\n", partition_style_mbr, 4, 0x0ac1d5e3},
    };
    // Each case makes its own device, which is gone before the next one. A skip leaves the whole
    // test and not just the current case.
    for (const case_& c : cases) {
        SCOPED_TRACE(c.script);
        open_disk d;
        if (const std::string why = d.make(8 * mib, c.script); !why.empty())
            GTEST_SKIP() << why;
        bytes a;
        ASSERT_EQ(build_drive_layout(d.fd, d.size, a), 0u);
        EXPECT_EQ(u32(a, 0), c.style);
        EXPECT_EQ(u32(a, 4), c.count);
        // The raw answer must have a zero here too, so nothing left over from elsewhere can pass
        // for a signature.
        EXPECT_EQ(u32(a, 8), c.signature);
        // entries_of also checks the answer's size, which matters for the raw case, where this
        // loop body never runs.
        for (const entry& e : entries_of(a)) {
            EXPECT_EQ(e.type, 0);
            EXPECT_EQ(e.number, 0u);
        }
    }
}

// An image file partitioned by sfdisk (no loop device: damaged tables are made by patching
// the file), open read-only.
struct image_disk {
    // The directory has to be declared before the path, whose initial value is made from it.
    test::scratch_dir dir;
    std::filesystem::path path = dir.path() / "disk.img";
    int fd = -1;
    ~image_disk() {
        if (fd >= 0)
            ::close(fd);
    }
    // Leaves the file closed; a test calls open_read_only once the table is written. As in
    // open_disk, an empty result means success.
    std::string make(std::uint64_t bytes, const std::string& script) {
        if (!test::have_program("sfdisk"))
            return "sfdisk is not installed";
        test::write_file(path, "");
        // Growing the empty file gives zeros without writing them, so sfdisk finds a blank disk of
        // the wanted size.
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(bytes));
        std::string out;
        // The script goes to sfdisk on its standard input.
        if (test::run_program({"sfdisk", "-q", path.string()}, &out, script) != 0)
            return "sfdisk failed: " + out;
        return "";
    }
    // Writes through a descriptor of its own, so the one under test stays read-only and still sees
    // the new bytes on its next read. It returns nothing, as ASSERT requires; an ASSERT here
    // leaves only this function and not the calling test.
    void patch(std::uint64_t offset, const std::string& b) const {
        const int w = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(w, 0);
        ASSERT_EQ(::pwrite(w, b.data(), b.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(b.size()));
        ::close(w);
    }
    // A failed open leaves -1, and the first build_drive_layout call in the test then reports an
    // error.
    void open_read_only() { fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
};

// The layout is read once intact to learn where the records lie, then again after the last record
// has been made to point at itself. A reader that followed links without remembering them would
// never return.
TEST(DiskLayoutImageTest, ExtendedChainThatLoopsEnds) {
    image_disk d;
    if (const std::string why = d.make(64 * mib, mbr_script); !why.empty())
        GTEST_SKIP() << why;
    d.open_read_only();
    bytes a;
    ASSERT_EQ(build_drive_layout(d.fd, 64 * mib, a), 0u);
    const std::vector<entry> good = entries_of(a);
    ASSERT_EQ(good.size(), 12u);
    // The last record's second slot (446 + 16) made a link to the record itself; its start
    // counts from the extended partition, where the first record lies.
    const std::uint64_t extended = good[4].offset - good[4].hidden * 512ull;
    const std::uint64_t last_record = good[5].offset;
    // Links are stored in sectors, while the entries give bytes.
    const auto rel = static_cast<std::uint32_t>((last_record - extended) / 512);
    std::string link(16, '\0');
    // In a 16-byte partition slot the type is at byte 4, the first sector at 8 and the length in
    // sectors at 12, both lowest byte first. The old cylinder and head fields stay zero.
    link[4] = 0x05;
    for (int k = 0; k < 4; ++k)
        link[8 + k] = static_cast<char>(rel >> (8 * k));
    link[12] = 1;
    // The partition table of a boot record starts at byte 446 and each slot takes 16 bytes, so
    // this overwrites the second slot, where the link belongs.
    d.patch(last_record + 446 + 16, link);

    ASSERT_EQ(build_drive_layout(d.fd, 64 * mib, a), 0u);
    const std::vector<entry> looped = entries_of(a);
    ASSERT_EQ(looped.size(), 12u); // each record once
    // Entry 8 is the last record's first slot and 9 its second, so the patched link is still
    // listed as it stands on the disk. It is only not followed.
    EXPECT_EQ(looped[9].type, 0x05);
    EXPECT_EQ(looped[9].offset, last_record);
    // The partition in the record keeps its number; a second visit would have added entries and
    // counted it again.
    EXPECT_EQ(looped[8].number, 4u);
}

TEST(DiskLayoutImageTest, GptUsableRangeFromTheBackupHeaderWhenThePrimaryIsDamaged) {
    image_disk d;
    if (const std::string why = d.make(64 * mib, gpt_script); !why.empty())
        GTEST_SKIP() << why;
    d.open_read_only();
    bytes a;
    ASSERT_EQ(build_drive_layout(d.fd, 64 * mib, a), 0u);
    // A copy is needed, because the next call fills the same vector anew.
    const bytes intact = a;
    // The primary header is in the second sector, at byte 512, and its checksum takes four bytes
    // from offset 16. Only the checksum is changed: the usable range in that header is still
    // readable but may no longer be relied on.
    d.patch(512 + 16, std::string(4, '\x5A')); // the primary header's CRC no longer matches
    ASSERT_EQ(build_drive_layout(d.fd, 64 * mib, a), 0u);
    ASSERT_EQ(u32(a, 0), partition_style_gpt) << "libblkid reads the backup table";
    const std::size_t g = offsetof(drive_layout_information_ex, gpt);
    // After the 16-byte disk ID come the start of the usable range at 16, its length at 24 and the
    // entry limit at 32. They are compared singly first so that a failure names the field.
    EXPECT_EQ(u64(a, g + 16), u64(intact, g + 16));
    EXPECT_EQ(u64(a, g + 24), u64(intact, g + 24));
    EXPECT_EQ(u32(a, g + 32), 128u);
    // The entries must match as well, so damage to one header leaves no trace in the answer.
    EXPECT_EQ(a, intact);
}

// Three ways to fail before any table is seen, each with its own error code.
TEST(DiskLayoutTest, UnreadableDiskFailsWithoutAnswer) {
    test::scratch_dir dir;
    // The file is empty, so the size handed over with it decides the case: 0 means no medium,
    // while 1 MiB promises data that the first read does not get.
    const std::string empty = (dir.path() / "empty").string();
    test::write_file(empty, "");
    const int fd = ::open(empty.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct case_ {
        int fd;
        std::uint64_t size;
        std::uint32_t error;
    } cases[] = {
        {fd, 0, win_error::not_ready},            // no medium
        {fd, 1 << 20, win_error::io_device},      // the first sector reads short
        {-1, 1 << 20, win_error::invalid_handle}, // EBADF
    };
    for (const case_& c : cases) {
        // The vector starts with old content to show that a failed call clears it and does not
        // leave a former answer standing.
        bytes a = {1, 2, 3};
        EXPECT_EQ(build_drive_layout(c.fd, c.size, a), c.error);
        EXPECT_TRUE(a.empty());
    }
    ::close(fd);
}

// Delivery is all or nothing: one byte too few means no byte is copied and the count is 0.
TEST(DiskLayoutTest, ShortBufferGetsNothing) {
    // A header of 48 bytes and one entry of 144.
    const bytes answer(48 + 144, 0x5A);
    std::vector<std::uint8_t> buffer(answer.size() - 1, 0);
    // Starts at a value no case expects, so the test notices if the count is not written on
    // failure.
    std::uint32_t returned = 99;
    EXPECT_EQ(deliver_whole_answer(answer, buffer, returned), win_error::insufficient_buffer);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), static_cast<long>(buffer.size()));
    // With room to spare the count is the length of the answer and not that of the buffer.
    buffer.assign(answer.size() + 10, 0);
    EXPECT_EQ(deliver_whole_answer(answer, buffer, returned), 0u);
    EXPECT_EQ(returned, answer.size());
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), buffer.begin()));
}

// ---- inquiry data --------------------------------------------------------------------

struct InquiryTreeTest : ::testing::Test {
    test::fake_tree t;
    // Declared after the tree, since it is made from the tree's root.
    system_paths paths{t.root_str()};

    // Builds a SCSI inquiry answer: a five-byte start whose last byte counts what follows it, so
    // 36 bytes give 31 and 96 give 91. The vendor is at 8 and the product at 16, which is why
    // "ATA" is padded to eight characters. Unused text is blank, as the standard wants it.
    static std::string inquiry(const std::string& vendor, std::size_t size) {
        std::string b(size, ' ');
        b[0] = 0;
        b[1] = 0;
        b[2] = 6;
        b[3] = 0x12;
        b[4] = static_cast<char>(size - 5);
        // Replaces as many characters as it inserts, so the size stays as asked.
        b.replace(8, vendor.size(), vendor);
        for (std::size_t i = 36; i < size; ++i)
            b[i] = static_cast<char>(0xA0 + i % 16); // vendor-specific tail, not taken
        return b;
    }
    // Makes one logical unit named host:channel:target:lun, with its folder under the host and a
    // link to it in the bus list. The driver link is what makes a unit count as claimed.
    void unit(const std::string& hctl, const std::string& data, bool driver) {
        const std::string dev = "/sys/devices/pci0000:00/host/" + hctl;
        t.folder(dev);
        test::write_file(t.host(dev + "/inquiry"), data);
        if (driver)
            t.link(dev + "/driver", "../../../../bus/scsi/drivers/sd");
        t.link("/sys/bus/scsi/devices/" + hctl, "../../../devices/pci0000:00/host/" + hctl);
    }
    void SetUp() override {
        t.folder("/sys/bus/scsi/drivers/sd");
        t.attr("/sys/class/scsi_host/host0/this_id", "7");
        // -1 is how a host says that it has no initiator ID; it must come out as 255.
        t.attr("/sys/class/scsi_host/host1/this_id", "-1");
        t.attr("/sys/class/scsi_host/host2/this_id", "-1");
        // Hosts and targets are listed in the same folder as the units, and the search has to pass
        // over them.
        t.folder("/sys/bus/scsi/devices/host0");
        t.folder("/sys/bus/scsi/devices/target0:0:10");
        // Target 10 is made before target 2 and also sorts before it as text, so the expected
        // order only comes from comparing numbers.
        unit("0:0:10:0", inquiry("ATA     Slowdisk", 36), false);
        unit("0:0:2:0", inquiry("ATA     Fastdisk", 96), true);
        unit("1:0:0:3", inquiry("USBDISK", 36), true);
        unit("2:1:3:0", inquiry("SAS", 36), true);
        unit("2:0:300:0", inquiry("FAR", 36), true); // target beyond one byte
    }
};

struct unit_seen {
    std::uint8_t path, target, lun, claimed;
    std::string data;
};

// Walks one bus's chain as the scan does, checking every offset against the answer.
std::vector<unit_seen> chain(const bytes& a, std::size_t bus) {
    std::vector<unit_seen> out;
    // Each bus has an 8-byte record from byte 4 on: the unit count, the initiator ID and, 4 bytes
    // in, the offset of its first unit. For bus 0 that offset is at 8. An offset of 0 means no
    // unit.
    std::uint32_t at = u32(a, 4 + 8 * bus + 4);
    // The limit of ten ends the walk if a wrong offset makes the chain loop.
    while (at != 0 && out.size() < 10) {
        // Readers take the 32-bit fields of a unit in place, so each unit must start on a multiple
        // of four.
        EXPECT_EQ(at % 4, 0u);
        EXPECT_LE(at + 12, a.size());
        if (at + 12 > a.size())
            break;
        unit_seen u{u8(a, at), u8(a, at + 1), u8(a, at + 2), u8(a, at + 3), {}};
        // Every unit has a 12-byte head with the data length at 4 and the next unit's offset at 8,
        // followed by the inquiry bytes. The offsets count from the start of the answer.
        const std::uint32_t n = u32(a, at + 4);
        EXPECT_LE(at + 12 + n, a.size());
        // The end is capped so that a wrong length, reported just above, does not read past the
        // vector.
        u.data.assign(a.begin() + at + 12,
                      a.begin() + std::min<std::size_t>(at + 12 + n, a.size()));
        out.push_back(u);
        at = u32(a, at + 8);
    }
    return out;
}

TEST_F(InquiryTreeTest, OneHostsUnitsInTargetOrderWithTheirInquiryBytes) {
    bytes a;
    ASSERT_EQ(build_scsi_inquiry_data(paths, 0, a), 0u);
    EXPECT_EQ(u8(a, 0), 1); // buses
    EXPECT_EQ(u8(a, 4), 2); // logical units
    EXPECT_EQ(u8(a, 5), 7); // initiator: this_id
    const std::vector<unit_seen> us = chain(a, 0);
    ASSERT_EQ(us.size(), 2u);
    EXPECT_EQ(us[0].target, 2);
    EXPECT_EQ(us[0].claimed, 1);
    // Of the 96 bytes only the standard 36 are passed on, yet byte 4 still says 91, as the data is
    // cut and not rewritten.
    EXPECT_EQ(us[0].data, inquiry("ATA     Fastdisk", 96).substr(0, 36));
    EXPECT_EQ(us[1].target, 10);
    EXPECT_EQ(us[1].claimed, 0);
    EXPECT_EQ(us[1].data, inquiry("ATA     Slowdisk", 36));
    EXPECT_EQ(us[0].path, 0);
    EXPECT_EQ(us[0].lun, 0);

    ASSERT_EQ(build_scsi_inquiry_data(paths, 1, a), 0u);
    EXPECT_EQ(u8(a, 5), 255); // no initiator id
    const std::vector<unit_seen> other = chain(a, 0);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].lun, 3);
    // The seven characters from byte 8 are the vendor text, so the unit's data is its own and not
    // that of host 0.
    EXPECT_EQ(other[0].data.substr(8, 7), "USBDISK");
}

// Host 2 has a unit on channel 1 and one on channel 0 whose target 300 does not fit the one-byte
// field. Cut to a byte it would pass for target 44, so it is left out.
TEST_F(InquiryTreeTest, ChannelsAreBusesAndUnaddressableUnitsAreLeftOut) {
    bytes a;
    ASSERT_EQ(build_scsi_inquiry_data(paths, 2, a), 0u);
    // The bus count is the highest channel plus one. Bus 0 keeps its record although it is empty,
    // because a bus is found by its position.
    EXPECT_EQ(u8(a, 0), 2);
    EXPECT_EQ(u8(a, 4), 0);
    EXPECT_EQ(u32(a, 8), 0u); // bus 0: no chain
    const std::vector<unit_seen> us = chain(a, 1);
    ASSERT_EQ(us.size(), 1u);
    EXPECT_EQ(us[0].path, 1);
    EXPECT_EQ(us[0].target, 3);
}

TEST_F(InquiryTreeTest, MissingHostIsNotAScsiPort) {
    // Old content again, to show that the error clears it.
    bytes a = {1};
    EXPECT_EQ(build_scsi_inquiry_data(paths, 9, a), win_error::invalid_function);
    EXPECT_TRUE(a.empty());
}

// ---- hot-plug ------------------------------------------------------------------------

TEST(HotplugInfoTest, RemovableAndBusDecideTheFlags) {
    // No fabricated tree is used here: the cases differ only in the device's kind, its path text
    // and its removable value.
    const system_paths paths;
    struct case_ {
        const char* what;
        block_kind kind;
        const char* sysfs;
        std::optional<bool> removable;
        // The media flag follows the removable value alone. The device flag is set by a removable
        // value or by a USB path, so a fixed USB disk gives 0 and 1. An unknown value counts as
        // not removable.
        std::uint8_t media_removable, device_hotplug;
    } cases[] = {
        {"internal SATA", block_kind::scsi_disk,
         "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", false, 0, 0},
        {"SATA on an external port", block_kind::scsi_disk,
         "/sys/devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0", true, 1, 1},
        {"USB disk", block_kind::scsi_disk,
         "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0", false,
         0, 1},
        {"USB card reader", block_kind::scsi_disk,
         "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host5/target5:0:0/5:0:0:0", true, 1,
         1},
        {"NVMe, removable unknown", block_kind::nvme,
         "/sys/devices/pci0000:00/0000:01:00.0/nvme/nvme0", std::nullopt, 0, 0},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        block_device dev;
        dev.kind = c.kind;
        dev.sysfs_device = c.sysfs;
        dev.removable = c.removable;
        const std::string b = build_hotplug_info(paths, dev);
        ASSERT_EQ(b.size(), 8u);
        // The answer starts with its own size as a 32-bit number, lowest byte first, so 8 stands
        // in the first byte. The casts keep a plain char from being compared as a negative number.
        EXPECT_EQ(static_cast<std::uint8_t>(b[0]), 8);
        EXPECT_EQ(static_cast<std::uint8_t>(b[4]), c.media_removable);
        // The media hot-plug flag stays 0 in every case, even for the card reader, whose media can
        // be changed.
        EXPECT_EQ(static_cast<std::uint8_t>(b[5]), 0);
        EXPECT_EQ(static_cast<std::uint8_t>(b[6]), c.device_hotplug);
        EXPECT_EQ(static_cast<std::uint8_t>(b[7]), 0);
    }
}

} // namespace
} // namespace qv
