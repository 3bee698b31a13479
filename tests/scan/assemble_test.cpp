/*
 * Checks how storage_stack::assemble turns raw lists of drives, controllers and volumes into a
 * linked stack. Small builders make the records, a test calls assemble, and the result is read
 * back as plain tuples and positions, because device entries hold pointers into the stack's own
 * lists. The expected values depend on the order assembly gives those lists: drives by number,
 * partitions by offset, volumes by first extent and then by name. The tests go from the partition
 * walk through volume cross-references and RAID matching to idempotence, where a second assembly
 * must change nothing. match_raid_drive, update_drive_info, get_nvme_string and
 * sort_drives_by_number are also called directly.
 */
#include "scan/storage_stack_assemble.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "logging/logger.h"
#include "storage/storage_stack.h"

#include "tests/test_loggers.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Formats every line it is given (prefix + text) into `lines`.
using test::capture_logger;

// A capturing logger whose count must be back at 1 (assembly released its reference).
struct captured {
    // This struct owns one reference to the logger and gives it up in its destructor.
    capture_logger* cap = new capture_logger;
    ~captured() {
        // The check runs when the object leaves scope, so anything a test wraps around the logger
        // has to be released before the test body ends.
        EXPECT_EQ(cap->ref_count(), 1);
        cap->decref();
    }
    const std::vector<std::string>& lines() const { return cap->lines; }
};

std::u16string device_path(int n) {
    std::string s = "\\\\.\\PhysicalDrive" + std::to_string(n);
    // Copying char by char into UTF-16 is enough because the path is plain ASCII.
    return std::u16string(s.begin(), s.end());
}

// The drive has a known size and no partitions. Both bus types start out equal; tests that need a
// disk presented by a RAID adapter change adapter_bus_type to 8 and leave bus_type alone.
drive_record drive(int number, std::uint64_t size, std::string serial = {}) {
    drive_record d;
    d.device_number = number;
    d.device_path = device_path(number);
    d.disk_size = size;
    d.has_geometry = true;
    d.serial = std::move(serial);
    d.bus_type = 11;
    d.adapter_bus_type = 11;
    return d;
}

// Flags and extents keep their defaults because assembly derives them. In these tests number 0
// stands for an extended container, and -1 in the results marks a space entry that assembly added.
partition_record part(int number, std::uint64_t offset, std::uint64_t length) {
    partition_record p;
    p.number = number;
    p.offset = offset;
    p.length = length;
    return p;
}

// The disk is a device number, not a position in the stack's drive list, so it stays valid when
// assembly sorts the drives. none32 stands for a drive that is missing from the system.
extent_record ext(std::uint32_t disk, std::uint64_t offset, std::uint64_t length) {
    extent_record e;
    e.disk = disk;
    e.offset = offset;
    e.length = length;
    return e;
}

// has_vds stays at its default, so a volume built here keeps its extents in the given order unless
// the test also fills in vds.
volume_record vol(const char16_t* name, std::vector<extent_record> extents) {
    volume_record v;
    v.name = name;
    v.extents = std::move(extents);
    return v;
}

// An ATA text field: characters swapped in each 16-bit word, padded with spaces.
void put_ata_string(block512& block, std::size_t offset, std::size_t length,
                    std::string_view text) {
    std::string padded(text);
    // resize pads a short text and cuts a long one, so exactly length bytes are written. The
    // length has to be even, since the loop handles two characters at a time: "FW1" in an 8-byte
    // field is stored as "WF 1" followed by four spaces.
    padded.resize(length, ' ');
    for (std::size_t i = 0; i < length; i += 2) {
        block[offset + i] = static_cast<std::uint8_t>(padded[i + 1]);
        block[offset + i + 1] = static_cast<std::uint8_t>(padded[i]);
    }
}

block512 identify_block(std::string_view model, std::string_view serial,
                        std::string_view firmware) {
    // Bytes outside the three text fields stay zero. The model field starts at 54 and is 40 bytes
    // long, so the last text byte is 93, inside the 94 bytes that match_raid_drive compares.
    block512 b{};
    put_ata_string(b, 20, 20, serial);
    put_ata_string(b, 46, 8, firmware);
    put_ata_string(b, 54, 40, model);
    return b;
}

using span_row = std::tuple<int, std::uint64_t, std::uint64_t, std::uint32_t>;

// (number, offset, length, flags) of every partition record.
std::vector<span_row> spans(const drive_record& d) {
    // Reads the partition list as it stands, so after assembly the rows include the space entries,
    // in walk order.
    std::vector<span_row> out;
    for (const partition_record& p : d.partitions)
        out.emplace_back(p.number, p.offset, p.length, p.flags);
    return out;
}

using extent_row = std::tuple<std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t>;

// (offset, length, vcx, flags) of every partition extent.
std::vector<extent_row> extents(const partition_record& p) {
    // The flags here belong to the part, where 1 means that it starts before the parts ahead of it
    // have ended. They are separate from the flags of the partition and of the volume extent.
    std::vector<extent_row> out;
    for (const partition_extent& e : p.extents)
        out.emplace_back(e.offset, e.length, e.vcx, e.flags);
    return out;
}

// Device entries as positions in the stack's lists: (dev, ctrl, array, [(ctrl, drive)...]),
// -1 for none.
struct entry_row {
    // A null pointer in the device entry stays -1 here, so a missing controller can be told from
    // controller 0.
    int dev = -1, ctrl = -1, array = -1;
    std::vector<std::pair<int, int>> phy;
    bool operator==(const entry_row&) const = default;
};

// Replacing pointers by positions makes entries comparable between two stacks, or between two
// assemblies of one stack, where the addresses may differ while the meaning is the same.
std::vector<entry_row> entry_rows(const storage_stack& s) {
    std::vector<entry_row> out;
    for (const device_entry& e : s.items) {
        entry_row r;
        if (e.dev)
            r.dev = static_cast<int>(e.dev - s.devs.data());
        if (e.ctrl) {
            r.ctrl = static_cast<int>(e.ctrl - s.ctrls.data());
            // The array is counted from the start of its controller's own volume list, so its
            // position has a meaning only together with ctrl.
            if (e.array)
                r.array = static_cast<int>(e.array - e.ctrl->volumes.data());
        }
        for (const raid_drive_record* m : e.raid_phy) {
            // A member pointer does not say which controller owns it, so the owner is found by
            // testing the address against the drive list of each controller. The pair stays (-1,
            // -1) if no list holds the address, which then fails the comparison in the test.
            std::pair<int, int> where{-1, -1};
            for (std::size_t c = 0; c < s.ctrls.size(); ++c) {
                const auto& drives = s.ctrls[c].drives;
                if (m >= drives.data() && m < drives.data() + drives.size())
                    where = {static_cast<int>(c), static_cast<int>(m - drives.data())};
            }
            r.phy.push_back(where);
        }
        out.push_back(r);
    }
    return out;
}

// The invariants an assembled stack promises: every cross-reference names existing elements,
// and every back-link (volume, volume extent, partition extent) is all ones or names a
// cross-reference that points back at it.
void expect_consistent(const storage_stack& s) {
    for (std::size_t k = 0; k < s.vcxs.size(); ++k) {
        const vcx& x = s.vcxs[k];
        // Each index is asserted before the next line uses it as a subscript. A failed ASSERT
        // leaves this helper only; the calling test goes on.
        ASSERT_LT(x.dev, s.devs.size());
        ASSERT_LT(x.par, s.devs[x.dev].partitions.size());
        ASSERT_LT(x.par_ext, s.devs[x.dev].partitions[x.par].extents.size());
        ASSERT_LT(x.vol, s.vols.size());
        ASSERT_LT(x.vol_ext, s.vols[x.vol].extents.size());
        const extent_record& e = s.vols[x.vol].extents[x.vol_ext];
        const partition_extent& pe = s.devs[x.dev].partitions[x.par].extents[x.par_ext];
        // A cross-reference joins two descriptions of the same stretch of disk, so both sides must
        // agree on offset and length.
        EXPECT_EQ(pe.offset, e.offset);
        EXPECT_EQ(pe.length, e.length);
    }
    for (std::size_t v = 0; v < s.vols.size(); ++v) {
        const volume_record& vol = s.vols[v];
        // A volume without any cross-reference keeps none32. Otherwise the link may name any
        // cross-reference of this volume; which one it should be is checked in
        // overlapping_extents_and_volumes_on_two_drives.
        if (vol.vcx != none32) {
            ASSERT_LT(vol.vcx, s.vcxs.size());
            EXPECT_EQ(s.vcxs[vol.vcx].vol, v);
        }
        for (std::size_t e = 0; e < vol.extents.size(); ++e)
            if (vol.extents[e].vcx != none32) {
                // The link of a volume extent is stricter than that of the volume: it has to name
                // the cross-reference made for exactly this extent.
                ASSERT_LT(vol.extents[e].vcx, s.vcxs.size());
                EXPECT_EQ(s.vcxs[vol.extents[e].vcx].vol, v);
                EXPECT_EQ(s.vcxs[vol.extents[e].vcx].vol_ext, e);
            }
    }
    for (std::size_t d = 0; d < s.devs.size(); ++d)
        for (std::size_t p = 0; p < s.devs[d].partitions.size(); ++p)
            for (std::size_t x = 0; x < s.devs[d].partitions[p].extents.size(); ++x) {
                // Free space has no link, and neither has a volume part that repeats an equal part
                // before it.
                const std::uint32_t k = s.devs[d].partitions[p].extents[x].vcx;
                if (k == none32)
                    continue;
                ASSERT_LT(k, s.vcxs.size());
                // Several volume extents can share one partition extent, which has room for a
                // single back-link. The volume fields are therefore taken from the cross-reference
                // itself, and the comparison really tests the drive, partition and part positions.
                EXPECT_EQ(s.vcxs[k], (vcx{static_cast<std::uint32_t>(d),
                                          static_cast<std::uint32_t>(p),
                                          static_cast<std::uint32_t>(x), s.vcxs[k].vol,
                                          s.vcxs[k].vol_ext}));
            }
}

// ---- partition walk -------------------------------------------------------------------------

TEST(assemble_partitions, space_entries_and_flags) {
    // The all-ones value serves as a damaged length and also as the last offset at which a free
    // part may end.
    const std::uint64_t big = 0xFFFFFFFFFFFFFFFFull;
    // Each row gives a disk size, the raw partition table and the expected (number, offset,
    // length, flags) list. Flag 1 marks an entry that starts before the walk's current position,
    // flag 2 one that ends past the disk. In the overlap row, partition 1 ends at 500 and
    // partition 2 starts at 400, so it gets 1. In the row that starts beyond the disk, the space
    // entry runs up to the partition at 1200 and not to the disk's end at 1000.
    const struct {
        const char* name;
        std::uint64_t size;
        std::vector<partition_record> in;
        std::vector<span_row> out;
    } cases[] = {
        {"gaps before, between and after",
         1000,
         {part(1, 100, 200), part(2, 400, 200)},
         {{-1, 0, 100, 0}, {1, 100, 200, 0}, {-1, 300, 100, 0}, {2, 400, 200, 0},
          {-1, 600, 400, 0}}},
        {"adjacent partitions",
         1000,
         {part(1, 100, 200), part(2, 300, 300)},
         {{-1, 0, 100, 0}, {1, 100, 200, 0}, {2, 300, 300, 0}, {-1, 600, 400, 0}}},
        {"no partitions: the whole disk is space", 1000, {}, {{-1, 0, 1000, 0}}},
        {"table out of order, overlap",
         1000,
         {part(2, 400, 400), part(1, 0, 500)},
         {{1, 0, 500, 0}, {2, 400, 400, 1}, {-1, 800, 200, 0}}},
        {"ends beyond the disk",
         1000,
         {part(1, 0, 600), part(2, 600, 600)},
         {{1, 0, 600, 0}, {2, 600, 600, 2}}},
        {"starts beyond the disk",
         1000,
         {part(1, 1200, 100)},
         {{-1, 0, 1200, 0}, {1, 1200, 100, 2}}},
        // An extended container and the logical partitions inside it: the walk goes on from
        // each logical partition's end, so the gap between logicals is a space entry, and a
        // logical partition that ends inside the disk is never marked as ending past it.
        {"logical partitions inside a container",
         1000,
         {part(0, 100, 900), part(5, 110, 190), part(6, 310, 690)},
         {{-1, 0, 100, 0}, {0, 100, 900, 0}, {5, 110, 190, 1}, {-1, 300, 10, 0},
          {6, 310, 690, 0}}},
        {"overlapping partition ending inside the disk",
         1000,
         {part(1, 0, 900), part(2, 100, 800)},
         {{1, 0, 900, 0}, {2, 100, 800, 1}, {-1, 900, 100, 0}}},
        // Damaged data: a length of all ones runs past 2^64.
        {"length all ones", 1000, {part(1, 10, big)}, {{-1, 0, 10, 0}, {1, 10, big, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage_stack s;
        s.devs.push_back(drive(0, c.size));
        s.devs[0].partitions = c.in;
        s.assemble(nullptr);
        EXPECT_THAT(spans(s.devs[0]), ElementsAreArray(c.out));
        // Without volumes every entry is one free-space extent spanning it (clamped at the
        // last offset for an end past 2^64).
        for (const partition_record& p : s.devs[0].partitions) {
            // For offset 10 and a length of all ones the sum would wrap, so the length is cut to
            // all ones minus 10, which puts the end at the last offset.
            const std::uint64_t length = p.length > big - p.offset ? big - p.offset : p.length;
            EXPECT_THAT(extents(p), ElementsAre(extent_row{p.offset, length, none32, 0}));
        }
        // Cross-references come from volume extents, so a stack without volumes has none, however
        // damaged its partition table is.
        EXPECT_THAT(s.vcxs, IsEmpty());
    }
}

// ---- volume extents and cross-references ----------------------------------------------------

TEST(assemble_volumes, extent_inside_partition_is_cross_referenced) {
    storage_stack s;
    s.devs.push_back(drive(0, 1000));
    // The partition fills the disk, so the walk adds no space entries and the partition stays at
    // position 0.
    s.devs[0].partitions = {part(1, 0, 1000)};
    s.vols.push_back(vol(u"\\\\?\\Volume{a}\\", {ext(0, 200, 300)}));
    s.assemble(nullptr);

    ASSERT_EQ(s.devs[0].partitions.size(), 1u);
    // The volume extent covers 200 to 500 and cuts the partition into three parts: free space from
    // 0 to 200, the volume part, and free space from 500 to 1000. Only the middle part has a
    // back-link.
    EXPECT_THAT(extents(s.devs[0].partitions[0]),
                ElementsAre(extent_row{0, 200, none32, 0}, extent_row{200, 300, 0, 0},
                            extent_row{500, 500, none32, 0}));
    // The fields are drive, partition, part, volume and volume extent. The part is 1 because the
    // free space before the volume takes position 0.
    EXPECT_THAT(s.vcxs, ElementsAre(vcx{0, 0, 1, 0, 0}));
    EXPECT_EQ(s.vols[0].vcx, 0u);
    EXPECT_EQ(s.vols[0].extents[0].vcx, 0u);
    // A zero flag means that some partition holds the whole extent.
    EXPECT_EQ(s.vols[0].extents[0].flags, 0u);
    expect_consistent(s);
}

// A volume on a logical partition belongs to that partition, not to the extended container
// listed before it that also spans it; a container alone holds no volume.
TEST(assemble_volumes, extended_container_never_takes_a_volume) {
    // The three type bytes are run through the same layout because each of them has to be
    // recognised as a container.
    for (const std::uint8_t container_type : {0x05, 0x0F, 0x85}) {
        SCOPED_TRACE(int(container_type));
        storage_stack s;
        s.devs.push_back(drive(0, 1000));
        partition_record extended = part(0, 100, 900);
        extended.mbr_type = container_type;
        partition_record logical = part(5, 200, 300);
        logical.mbr_type = 0x83;
        // The container covers 100 to 1000 and the logical partition 200 to 500. The walk goes on
        // from 500, so a space entry from 500 to 1000 follows, and the second volume at 600 to 700
        // lies inside both that entry and the container.
        s.devs[0].partitions = {part(1, 0, 100), extended, logical};
        s.vols.push_back(vol(u"logical", {ext(0, 200, 300)}));
        // Both volumes start on drive 0, at 200 and 600, so sorting by first extent keeps them at
        // positions 0 and 1, which the checks below rely on.
        s.vols.push_back(vol(u"in the gap", {ext(0, 600, 100)}));
        s.assemble(nullptr);

        const auto& parts = s.devs[0].partitions;
        // The logical partition is looked up by its number so that the check does not depend on
        // how many space entries the walk put in front of it.
        const auto logical_at = std::find_if(parts.begin(), parts.end(),
                                             [](const partition_record& p) { return p.number == 5; });
        ASSERT_NE(logical_at, parts.end());
        EXPECT_THAT(extents(*logical_at), ElementsAre(extent_row{200, 300, 0, 0}));
        EXPECT_EQ(s.vols[0].extents[0].flags, 0u);
        // Space inside the container that no logical partition covers holds no volume.
        EXPECT_EQ(s.vols[1].extents[0].flags, 1u);
        for (const partition_record& p : parts) {
            if (p.number == 0) {
                // The container has to stay one undivided free part even though both volumes lie
                // within its range.
                EXPECT_THAT(extents(p), ElementsAre(extent_row{p.offset, p.length, none32, 0}));
            }
        }
        expect_consistent(s);
    }
}

TEST(assemble_volumes, extents_without_a_containing_partition) {
    // The drive has partitions at 0 to 500 and 500 to 1000, followed by a space entry from 1000 to
    // 2000. The straddling extent, 400 to 600, is covered by the two partitions together but by
    // neither alone, and that does not count as contained. The extent at 1100 lies in the space
    // entry without being equal to it, so it gets no cross-reference either.
    const struct {
        const char* name;
        extent_record e;
    } cases[] = {
        {"past the partitions", ext(0, 1500, 100)},
        {"straddling two partitions", ext(0, 400, 200)},
        {"in a space entry", ext(0, 1100, 50)},
        {"drive missing from the system", ext(none32, 0, 100)},
        {"no drive with that number", ext(7, 0, 100)},
        {"end past 2^64", ext(0, 10, 0xFFFFFFFFFFFFFFF0ull)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage_stack s;
        s.devs.push_back(drive(0, 2000));
        s.devs[0].partitions = {part(1, 0, 500), part(2, 500, 500)};
        s.vols.push_back(vol(u"v", {c.e}));
        s.assemble(nullptr);
        // An extent without a home is flagged and left unlinked, and the partitions must look as
        // if the volume were not there: each stays a single free part.
        EXPECT_EQ(s.vols[0].extents[0].flags, 1u);
        EXPECT_EQ(s.vols[0].extents[0].vcx, none32);
        EXPECT_EQ(s.vols[0].vcx, none32);
        EXPECT_THAT(s.vcxs, IsEmpty());
        for (const partition_record& p : s.devs[0].partitions)
            EXPECT_THAT(extents(p), ElementsAre(extent_row{p.offset, p.length, none32, 0}));
    }
}

// An extent that no partition contains but that covers exactly a stretch of unpartitioned
// space is flagged and still cross-referenced to that space entry's free part.
TEST(assemble_volumes, extent_equal_to_a_space_entry) {
    storage_stack s;
    s.devs.push_back(drive(0, 2000));
    // The gap between the partitions runs from 500 to 1500, which gives a space entry of offset
    // 500 and length 1000, the same numbers as the volume extent.
    s.devs[0].partitions = {part(1, 0, 500), part(2, 1500, 500)};
    s.vols.push_back(vol(u"v", {ext(0, 500, 1000)}));
    s.assemble(nullptr);
    EXPECT_THAT(spans(s.devs[0]),
                ElementsAre(span_row{1, 0, 500, 0}, span_row{-1, 500, 1000, 0},
                            span_row{2, 1500, 500, 0}));
    // The flag and the link answer different questions. The flag says that no partition contains
    // the extent, while the link is made wherever a part has the same offset and length, so a
    // flagged extent may still have a cross-reference.
    EXPECT_EQ(s.vols[0].extents[0].flags, 1u);
    // Partition position 1 is the space entry, and its single part is part 0.
    EXPECT_THAT(s.vcxs, ElementsAre(vcx{0, 1, 0, 0, 0}));
    EXPECT_THAT(extents(s.devs[0].partitions[1]), ElementsAre(extent_row{500, 1000, 0, 0}));
    expect_consistent(s);
}

// Several volumes claiming the same stretch (damaged data): each refers to the first part
// with its offset and length, and parts of one partition are ordered by offset, then length.
TEST(assemble_volumes, duplicate_extents_refer_to_the_first_equal_part) {
    storage_stack s;
    s.devs.push_back(drive(0, 1000));
    s.devs[0].partitions = {part(1, 0, 1000)};
    // All three volumes start at offset 100 of drive 0 and differ at most in length, so their
    // order is settled by name.
    s.vols = {vol(u"a", {ext(0, 100, 300)}), vol(u"b", {ext(0, 100, 200)}),
              vol(u"c", {ext(0, 100, 300)})};
    s.assemble(nullptr);
    std::vector<std::u16string> names;
    for (const volume_record& v : s.vols)
        names.push_back(v.name);
    // The order is asserted first because the volume positions in the cross-references below mean
    // nothing without it.
    ASSERT_THAT(names, ElementsAre(u"a", u"b", u"c"));
    // After sorting, b's part of length 200 comes before the two of length 300, which start at 100
    // while b's part runs to 300 and so get flag 1. Volumes a and c both refer to part 2, whose
    // back-link ends up naming the later cross-reference, 2. The equal part 3 stays unlinked. Free
    // space resumes at 400, where the longest part ends.
    EXPECT_THAT(extents(s.devs[0].partitions[0]),
                ElementsAre(extent_row{0, 100, none32, 0}, extent_row{100, 200, 1, 0},
                            extent_row{100, 300, 2, 1}, extent_row{100, 300, none32, 1},
                            extent_row{400, 600, none32, 0}));
    EXPECT_THAT(s.vcxs,
                ElementsAre(vcx{0, 0, 2, 0, 0}, vcx{0, 0, 1, 1, 0}, vcx{0, 0, 2, 2, 0}));
}

TEST(assemble_volumes, overlapping_extents_and_volumes_on_two_drives) {
    storage_stack s;
    // The drives are added in the wrong order on purpose: after assembly drive 0 stands at
    // position 0, and the cross-references have to use the sorted positions.
    s.devs.push_back(drive(1, 1000));
    s.devs.push_back(drive(0, 1000));
    s.devs[0].partitions = {part(1, 0, 1000)}; // drive 1
    s.devs[1].partitions = {part(1, 0, 1000)}; // drive 0
    // Spans drive 0 [100, 300) and drive 1 [0, 400); a second volume overlaps the first on
    // drive 0 (damaged or stale data).
    s.vols.push_back(vol(u"a", {ext(0, 100, 200), ext(1, 0, 400)}));
    s.vols.push_back(vol(u"b", {ext(0, 200, 200)}));
    s.assemble(nullptr);

    // The partition checks below index the drives by position, so the sort is confirmed first.
    ASSERT_EQ(s.devs[0].device_number, 0);
    // Volume a covers 100 to 300 and volume b covers 200 to 400. Part b starts before a has ended
    // and gets flag 1, and the free space continues from 400, the furthest end reached so far.
    EXPECT_THAT(extents(s.devs[0].partitions[0]),
                ElementsAre(extent_row{0, 100, none32, 0}, extent_row{100, 200, 0, 0},
                            extent_row{200, 200, 2, 1}, extent_row{400, 600, none32, 0}));
    EXPECT_THAT(extents(s.devs[1].partitions[0]),
                ElementsAre(extent_row{0, 400, 1, 0}, extent_row{400, 600, none32, 0}));
    // Cross-references are listed in volume order and then extent order, not in disk order, which
    // is why the entry for drive 1 stands between the two for drive 0.
    EXPECT_THAT(s.vcxs,
                ElementsAre(vcx{0, 0, 1, 0, 0}, vcx{1, 0, 0, 0, 1}, vcx{0, 0, 2, 1, 0}));
    EXPECT_EQ(s.vols[0].vcx, 1u); // the last cross-reference of the volume
    EXPECT_EQ(s.vols[1].vcx, 2u);
    expect_consistent(s);
}

TEST(assemble_volumes, volume_and_extent_order) {
    storage_stack s;
    s.devs.push_back(drive(0, 1000));
    s.devs.push_back(drive(1, 1000));
    // The extents start with drive 1, so only sorting them can put the one on drive 0 first. The
    // volume type counts only when has_vds is set, hence the two assignments that follow.
    volume_record striped = vol(u"striped", {ext(1, 0, 100), ext(0, 600, 100)});
    striped.has_vds = true;
    striped.vds.type = 12;
    volume_record spanned = vol(u"spanned", {ext(1, 500, 100), ext(0, 800, 100)});
    spanned.has_vds = true;
    spanned.vds.type = 11;
    // The two volumes without extents are given as b, a, so their expected order shows that the
    // name breaks the tie, and that volumes without extents come last.
    s.vols = {vol(u"b", {}), vol(u"a", {}), vol(u"plain", {ext(1, 200, 10), ext(0, 300, 10)}),
              std::move(striped), std::move(spanned), vol(u"first", {ext(0, 100, 10)})};
    s.assemble(nullptr);

    std::vector<std::u16string> names;
    for (const volume_record& v : s.vols)
        names.push_back(v.name);
    // Ordered by first extent (after the striped volume's extents were sorted), then by name.
    EXPECT_THAT(names, ElementsAre(u"first", u"striped", u"plain", u"spanned", u"a", u"b"));
    // Lists the disk and offset of the extents in stored order, to show whether assembly
    // rearranged them.
    auto keys = [](const volume_record& v) {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
        for (const extent_record& e : v.extents)
            out.emplace_back(e.disk, e.offset);
        return out;
    };
    // This is the check that proves the striped extents were sorted, since the volume would hold
    // second place with (1, 0) as well as with (0, 600). For the others the name order already
    // tells: a sorted plain volume would start at (0, 300) and come before striped, and a sorted
    // spanned one would start at (0, 800) and come before plain.
    EXPECT_THAT(keys(s.vols[1]), ElementsAre(std::pair{0u, 600ull}, std::pair{1u, 0ull}));
    EXPECT_THAT(keys(s.vols[2]), ElementsAre(std::pair{1u, 200ull}, std::pair{0u, 300ull}));
    EXPECT_THAT(keys(s.vols[3]), ElementsAre(std::pair{1u, 500ull}, std::pair{0u, 800ull}));
}

// ---- device entries and RAID ----------------------------------------------------------------

controller_record controller(const char16_t* id, const char* description,
                             std::uint32_t interface) {
    // A drive belongs to the controller whose device_id equals its parent_id. The interface
    // decides how logical disks are paired with arrays: by position for CSMI, by identifier for
    // CISS.
    controller_record c;
    c.device_id = id;
    c.description = description;
    c.raid_interface = interface;
    return c;
}

// The number is the one the controller gives the drive, and it may repeat or differ from the
// position in the list. The record has no IDENTIFY or SMART data until a test sets the matching
// has_ flag.
raid_drive_record phy(std::int32_t number, std::string serial) {
    raid_drive_record r;
    r.number = number;
    r.serial = std::move(serial);
    return r;
}

TEST(assemble_drives, log_and_data_merged_from_the_controller) {
    storage_stack s;
    controller_record c = controller(u"pci\\ven_9005", "RAID ctl", raid_interface_csmi);
    c.drives = {phy(0, "OTHER"), phy(1, "SER1")};
    c.drives[1].has_identify = true;
    // The serial in this block, WD-123, differs from the record's SER1 on purpose. The match has
    // to come from SER1, and the later change of the drive's serial shows that the block was
    // copied and then read.
    c.drives[1].identify = identify_block("MODEL X", "WD-123", "FW1");
    c.drives[1].has_smart = true;
    c.drives[1].smart.attributes[2] = 9;
    c.drives[1].smart.health = 1;
    s.ctrls.push_back(c);

    // Behind the controller, presented as a RAID disk, matched by serial.
    drive_record d0 = drive(0, 1000, "SER1");
    d0.parent_id = u"pci\\ven_9005";
    d0.adapter_bus_type = 8;
    d0.product = "old";
    // Behind the controller with IDENTIFY data of its own that matches nothing.
    drive_record d1 = drive(1, 1000, "LOST");
    // This drive has a controller but no partner on it. Its own thresholds and health are filled
    // in so that the test can see them survive when the attribute page is replaced.
    d1.parent_id = u"pci\\ven_9005";
    d1.identify_sources = identify_source::ata;
    d1.identify = identify_block("LOST", "LOST", "1");
    d1.has_vendor_smart = true;
    d1.vendor_smart[2] = 5;
    d1.smart.thresholds[2] = 5;
    d1.smart.health = 3;
    // On a plain adapter.
    drive_record d2 = drive(2, 1000, "PLAIN");
    d2.parent_id = u"pci\\ven_8086";
    // The drives go in with their numbers descending, while the log and the entries below are
    // expected in ascending order.
    s.devs = {d2, d1, d0};

    captured log;
    s.assemble(log.cap);
    // The digit at the start of a line is the logged prefix: 0 for the drive that was not found, 2
    // for the rest. The order shows the steps for each drive: match, copy IDENTIFY, update the
    // texts, then copy SMART. The serial line still shows SER1 because it is written before the
    // update.
    EXPECT_THAT(log.lines(),
                ElementsAre("2 Building the storage stack...\n",
                            "2  1. \\\\.\\PhysicalDrive0\n",
                            "2     Serial                       [SER1]\n",
                            "2     Bus types                    11 8\n",
                            "2     Storage controller           RAID ctl\n",
                            "2     Matched to                   1 via serial\n",
                            "2     Cloned IDENTIFY from PHY info\n",
                            "2     Updating drive info from its ATA/IDENTIFY block...\n",
                            "2       Product                    [old] -> [MODEL X]\n",
                            "2       Serial                     [SER1] -> [WD-123]\n",
                            "2       Revision                   [] -> [FW1]\n",
                            "2     Cloned SMART data from PHY info\n",
                            "2  2. \\\\.\\PhysicalDrive1\n",
                            "2     Serial                       [LOST]\n",
                            "2     Bus types                    11 11\n",
                            "2     Storage controller           RAID ctl\n",
                            "0     NOT FOUND on the controller drive list!\n",
                            "2     Cloned SMART attributes from HealthRaw data\n",
                            "2  3. \\\\.\\PhysicalDrive2\n",
                            "2     Serial                       [PLAIN]\n",
                            "2     Bus types                    11 11\n",
                            "2     Storage controller           -\n"));

    // Drive entries in device-number order, then the controller drive no disk claimed.
    EXPECT_THAT(entry_rows(s), ElementsAre(entry_row{0, 0, -1, {{0, 1}}}, entry_row{1, 0, -1, {}},
                                           entry_row{2, -1, -1, {}},
                                           entry_row{-1, 0, -1, {{0, 0}}}));
    const drive_record& m = s.devs[0];
    // The source fields record where data came from, so copied data can be told from data the
    // drive supplied itself.
    EXPECT_EQ(m.identify_sources, identify_source::ctrl);
    EXPECT_EQ(m.identify, s.ctrls[0].drives[1].identify);
    EXPECT_EQ(m.smart_sources, identify_source::ctrl);
    EXPECT_EQ(m.smart, s.ctrls[0].drives[1].smart);
    EXPECT_EQ(m.product, "MODEL X");
    EXPECT_EQ(m.serial, "WD-123");
    EXPECT_EQ(m.revision, "FW1");
    // The failure-prediction table replaces only the attribute page.
    const drive_record& lost = s.devs[1];
    EXPECT_EQ(lost.smart_sources, identify_source::os);
    // vendor_smart holds attributes alone, so copying it must not clear the thresholds or the
    // health value, which were set before assembly.
    EXPECT_EQ(lost.smart.attributes, lost.vendor_smart);
    EXPECT_EQ(lost.smart.thresholds[2], 5);
    EXPECT_EQ(lost.smart.health, 3u);
    // Without a matching controller record or failure-prediction data, no SMART source is
    // recorded.
    EXPECT_EQ(s.devs[2].smart_sources, 0u);
}

TEST(assemble_drives, csmi_logical_disks_take_arrays_by_position) {
    storage_stack s;
    controller_record c = controller(u"ctl", "CSMI", raid_interface_csmi);
    // The three records are all used by the two arrays, so no controller drive is left over for an
    // entry of its own.
    c.drives = {phy(0, "A"), phy(1, "B"), phy(2, "C")};
    raid_volume_record a0, a1;
    a0.number = 10;
    a0.drives = {0};
    a1.number = 11;
    // The members are listed in descending order to show that an entry keeps the array's order:
    // the log names C before B, and the positions are 2, then 1.
    a1.drives = {2, 1};
    c.volumes = {a0, a1};
    s.ctrls.push_back(c);
    // Sorted, the numbers are 2, 5 and 9. Drive 2 takes the first array, #10, and drive 5 the
    // second, #11. Drive 9 finds no array left, so it falls back to matching by serial, where its
    // empty serial equals none of A, B and C.
    for (int n : {5, 2, 9}) {
        drive_record d = drive(n, 1000);
        d.parent_id = u"ctl";
        d.adapter_bus_type = 8;
        d.has_vendor_smart = true; // an array's disk never takes it
        s.devs.push_back(d);
    }
    captured log;
    s.assemble(log.cap);
    EXPECT_THAT(log.lines(),
                ElementsAre("2 Building the storage stack...\n",
                            "2  1. \\\\.\\PhysicalDrive2\n", "2     Serial                       []\n",
                            "2     Bus types                    11 8\n",
                            "2     Storage controller           CSMI\n",
                            "2     RAID volume                  #10\n", "2      1. [A]\n",
                            "2  2. \\\\.\\PhysicalDrive5\n", "2     Serial                       []\n",
                            "2     Bus types                    11 8\n",
                            "2     Storage controller           CSMI\n",
                            "2     RAID volume                  #11\n", "2      1. [C]\n",
                            "2      2. [B]\n", "2  3. \\\\.\\PhysicalDrive9\n",
                            "2     Serial                       []\n",
                            "2     Bus types                    11 8\n",
                            "2     Storage controller           CSMI\n",
                            "2     RAID volume                  -\n",
                            "0     NOT FOUND on the controller drive list!\n",
                            "2     Cloned SMART attributes from HealthRaw data\n"));
    EXPECT_THAT(entry_rows(s), ElementsAre(entry_row{0, 0, 0, {{0, 0}}},
                                           entry_row{1, 0, 1, {{0, 2}, {0, 1}}},
                                           entry_row{2, 0, -1, {}}));
    // The two array disks stay without a SMART source although they carry failure-prediction data.
    // Drive 9 has no array and does take it.
    EXPECT_EQ(s.devs[0].smart_sources, 0u);
    EXPECT_EQ(s.devs[1].smart_sources, 0u);
    EXPECT_EQ(s.devs[2].smart_sources, identify_source::os);
}

TEST(assemble_drives, ciss_array_members_and_spares_each_once) {
    storage_stack s;
    controller_record c = controller(u"ctl", "CISS", raid_interface_ciss);
    // Numbers and positions differ here, since number 1 is at position 0, and number 3 occurs
    // twice. That shows that members are looked up by number and that the first record with the
    // number wins.
    c.drives = {phy(1, "one"), phy(2, "two"), phy(3, "three"), phy(3, "three again")};
    raid_volume_record a0, a1;
    a0.number = 0;
    // The explicit length of 5 keeps the NUL inside the string. The identifier is therefore not
    // equal to "ID-B", and this array has to be passed over although it comes first.
    a0.page83_id = std::string("ID-B\0", 5);
    a1.number = 1;
    a1.page83_id = "ID-B";
    a1.drives = {3, 1};
    a1.spares = {1, 7}; // 1 is a member already, 7 is not on the controller's list
    c.volumes = {a0, a1};
    s.ctrls.push_back(c);
    drive_record d = drive(0, 1000);
    d.parent_id = u"ctl";
    d.adapter_bus_type = 8;
    // One equal identifier is enough, and it need not be the first in the list.
    d.identifiers = {"xx", "ID-B"};
    s.devs.push_back(d);

    captured log;
    s.assemble(log.cap);
    // Only the tail of the log matters here: the chosen array and its two members. Spare 1 is not
    // listed a second time and spare 7 is dropped without a line.
    EXPECT_THAT(std::vector<std::string>(log.lines().end() - 3, log.lines().end()),
                ElementsAre("2     RAID volume                  #1\n", "2      1. [three]\n",
                            "2      2. [one]\n"));
    // The first record of each number; the unplaced ones become entries of their own.
    EXPECT_THAT(entry_rows(s), ElementsAre(entry_row{0, 0, 1, {{0, 2}, {0, 0}}},
                                           entry_row{-1, 0, -1, {{0, 1}}},
                                           entry_row{-1, 0, -1, {{0, 3}}}));
}

TEST(assemble_drives, drive_matched_twice_is_listed_in_both_entries) {
    storage_stack s;
    controller_record c = controller(u"ctl", "CSMI", raid_interface_csmi);
    // A single controller drive shares its serial with two system drives. Neither system drive has
    // IDENTIFY or SMART data to copy, so the log ends with the result of the match.
    c.drives = {phy(0, "SAME")};
    s.ctrls.push_back(c);
    for (int n : {0, 1}) {
        drive_record d = drive(n, 1000, "SAME");
        d.parent_id = u"ctl";
        s.devs.push_back(d);
    }
    captured log;
    s.assemble(log.cap);
    // The first match is silent; the warning comes once, when the second drive claims a record
    // that is already taken. The claim still stands, so both entries list the record.
    EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), "0     WTH #1\n"), 1);
    EXPECT_EQ(log.lines().back(), "0     WTH #1\n");
    EXPECT_THAT(entry_rows(s),
                ElementsAre(entry_row{0, 0, -1, {{0, 0}}}, entry_row{1, 0, -1, {{0, 0}}}));
}

TEST(match_raid_drive, first_record_passing_either_test) {
    // The second block differs from the first only at byte 100, beyond the compared range, and
    // must still count as equal. The third differs in model and serial, within the range.
    const block512 mine = identify_block("MODEL", "S-D", "F");
    block512 same_prefix = mine;
    same_prefix[100] = 0x55; // past the 94 compared bytes
    const block512 other = identify_block("OTHER", "S-X", "F");
    struct rec {
        bool has_identify;
        block512 identify;
        std::string serial;
    };
    // The records are tried in order, and each one gets both tests before the next is looked at:
    // IDENTIFY first, if both sides have it, then the serial. In the second row, record 0
    // therefore wins by serial although record 1 holds an identical block. In the last row, record
    // 1 holds an equal block, but has_identify is false, so it does not count.
    const struct {
        const char* name;
        std::uint32_t sources;
        std::string serial;
        std::vector<rec> records;
        // Position of the expected record, or -1 when the result should be null.
        int want;
        std::vector<std::string> lines;
    } cases[] = {
        {"IDENTIFY of the second record",
         1,
         "S-D",
         {{true, other, "x"}, {true, same_prefix, "y"}},
         1,
         {"2 Matched to                   1 via IDENTIFY\n"}},
        {"serial of an earlier record wins over IDENTIFY of a later one",
         1,
         "S-D",
         {{false, {}, "S-D"}, {true, mine, "y"}},
         0,
         {"2 Matched to                   0 via serial\n"}},
        {"IDENTIFY is tried before the serial of the same record",
         1,
         "S-D",
         {{true, mine, "S-D"}},
         0,
         {"2 Matched to                   0 via IDENTIFY\n"}},
        {"a drive without IDENTIFY data compares serials only",
         0,
         "S-D",
         {{true, mine, "x"}, {true, other, "S-D"}},
         1,
         {"2 Matched to                   1 via serial\n"}},
        {"two empty serials are equal", 0, "", {{false, {}, ""}}, 0,
         {"2 Matched to                   0 via serial\n"}},
        {"nothing matches", 1, "S-D", {{true, other, "x"}, {false, mine, "y"}}, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drive_record d = drive(0, 1000, c.serial);
        d.identify_sources = c.sources;
        // The block is filled in even when sources is 0, so the fourth row shows that the source
        // field, not the content, decides whether IDENTIFY is compared.
        d.identify = mine;
        controller_record ctrl;
        for (const rec& r : c.records) {
            raid_drive_record p = phy(0, r.serial);
            p.has_identify = r.has_identify;
            p.identify = r.identify;
            ctrl.drives.push_back(p);
        }
        captured log;
        const raid_drive_record* got = match_raid_drive(d, ctrl, log.cap);
        // The result points into ctrl.drives, which is complete by now. Adding a record after the
        // call could move the list and leave the pointer dangling.
        EXPECT_EQ(got, c.want < 0 ? nullptr : &ctrl.drives[static_cast<std::size_t>(c.want)]);
        EXPECT_EQ(log.lines(), c.lines);
        // The logger is optional, and leaving it out must not change which record is found.
        EXPECT_EQ(match_raid_drive(d, ctrl, nullptr), got);
    }
}

// ---- update_drive_info and get_nvme_string -----------------------------------------------

void put(block4096& b, std::size_t offset, std::string_view text) {
    // Copies the bytes without a terminator or a bounds check, so offset plus text size has to
    // stay within the 4096-byte block.
    std::memcpy(b.data() + offset, text.data(), text.size());
}

TEST(update_drive_info, ata_block_replaces_changed_texts) {
    drive_record d = drive(0, 1000, "WD-123");
    d.product = "WDC WD10";
    d.revision = "OLD";
    d.identify_sources = identify_source::ata_pt;
    // The firmware field holds nothing but spaces and trims to an empty text, which must not
    // overwrite the known revision. The serial equals the current one, so it must not be logged as
    // a change.
    d.identify = identify_block("WDC WD10EZEX", "WD-123", "");
    d.has_nvme_identify = true; // the ATA block comes first
    put(d.nvme_identify, 24, "NVME MODEL");

    captured cap;
    indenting_logger* log = new_indenting_logger(cap.cap);
    EXPECT_TRUE(update_drive_info(d, log));
    // update_drive_info indents the lines that list changes, and it has to restore the level
    // before it returns, or the caller's later lines would be shifted.
    EXPECT_EQ(log->indent(), 0u);
    // The wrapper is released before cap is destroyed, as the captured destructor expects its
    // logger's count back at 1.
    log->decref();
    // Equal serial and empty firmware leave their fields alone.
    EXPECT_THAT(cap.lines(),
                ElementsAre("2 Updating drive info from its ATA/IDENTIFY block...\n",
                            "2   Product                    [WDC WD10] -> [WDC WD10EZEX]\n"));
    EXPECT_EQ(d.product, "WDC WD10EZEX");
    EXPECT_EQ(d.serial, "WD-123");
    EXPECT_EQ(d.revision, "OLD");
}

TEST(update_drive_info, nvme_identify_and_no_source) {
    drive_record d = drive(0, 1000, "");
    d.product = "nvme";
    d.has_nvme_identify = true;
    // The serial fills its field at bytes 4 to 23 exactly: two spaces, fourteen characters and
    // four spaces. Both ends have to be trimmed, and the read must stop before the model, which
    // starts at byte 24 with nothing in between.
    put(d.nvme_identify, 4, "  S4EWNX0R123456    ");
    put(d.nvme_identify, 24, "Samsung SSD 970 EVO 1TB");
    put(d.nvme_identify, 64, "2B2QEXE7");
    captured cap;
    indenting_logger* log = new_indenting_logger(cap.cap);
    EXPECT_TRUE(update_drive_info(d, log));
    EXPECT_THAT(cap.lines(),
                ElementsAre("2 Updating drive info from its NVMe/IDENTIFY block...\n",
                            "2   Product                    [nvme] -> [Samsung SSD 970 EVO 1TB]\n",
                            "2   Serial                     [] -> [S4EWNX0R123456]\n",
                            "2   Revision                   [] -> [2B2QEXE7]\n"));

    drive_record none = drive(1, 1000, "keep");
    // The logger is used again for a drive that has neither kind of block. The call returns false,
    // and the line count of 4 from the first call must not grow.
    EXPECT_FALSE(update_drive_info(none, log));
    EXPECT_EQ(cap.lines().size(), 4u);
    EXPECT_EQ(none.serial, "keep");
    log->decref();
}

TEST(get_nvme_string, trims_spaces_and_trailing_nuls) {
    using namespace std::string_literals;
    // The s suffix keeps the full length of each literal; an ordinary C string would end at its
    // first NUL. Trailing NULs and spaces are removed at the end, but only spaces at the front, so
    // "  ABC  " followed by four NULs gives "ABC" while a leading NUL stays.
    const struct {
        std::string field, want;
    } cases[] = {
        {"  ABC  \0\0\0\0"s, "ABC"},
        {"A   "s, "A"},
        {std::string(20, ' '), ""},
        {std::string(8, '\0'), ""},
        {"\0ABC "s, "\0ABC"s}, // a leading NUL is not skipped
        {"A\0B\0"s, "A\0B"s},  // inner bytes are kept
        {"ab cd"s, "ab cd"},
        {""s, ""},
    };
    for (const auto& c : cases) {
        // The field is passed with its length, since a fixed-width field need not end in a NUL.
        EXPECT_EQ(get_nvme_string(reinterpret_cast<const std::uint8_t*>(c.field.data()),
                                  c.field.size()),
                  c.want);
    }
}

// ---- idempotence ------------------------------------------------------------------------------

// A stack with a bit of everything: RAID matching and cloning, arrays, inaccessible drives,
// gaps, overlaps, volumes in and out of partitions.
storage_stack rich_stack() {
    storage_stack s;
    controller_record c = controller(u"ctl", "CSMI", raid_interface_csmi);
    c.drives = {phy(0, "SER1"), phy(1, "M1"), phy(2, "M2"), phy(3, "LONE")};
    // Copying this block changes the drive's serial from SER1 to SER1-ID, which no longer equals
    // the record's serial. A second assembly can find the record again only through the copied
    // IDENTIFY data.
    c.drives[0].has_identify = true;
    c.drives[0].identify = identify_block("CLONED", "SER1-ID", "FW");
    c.drives[0].has_smart = true;
    c.drives[0].smart.attributes[2] = 9;
    raid_volume_record a;
    a.number = 4;
    a.drives = {2, 1};
    c.volumes = {a};
    s.ctrls.push_back(c);

    drive_record d0 = drive(3, 10000, "SER1");
    d0.parent_id = u"ctl";
    d0.adapter_bus_type = 8;
    // In offset order these cover 100 to 4100, 4000 to 6000 and 5000 to 8000, so both later
    // partitions overlap the one before. Space is left at 0 to 100 and 8000 to 10000.
    d0.partitions = {part(2, 5000, 3000), part(1, 100, 4000), part(3, 4000, 2000)};
    drive_record d1 = drive(1, 8000);
    d1.parent_id = u"ctl";
    d1.adapter_bus_type = 8;
    // The partition ends at 9000 on a disk of 8000, so it is marked as ending past the disk, yet
    // it still contains volume x at 8500.
    d1.partitions = {part(1, 0, 9000)};
    drive_record d2 = drive(0, 5000, "P");
    d2.has_vendor_smart = true;
    d2.vendor_smart[2] = 1;
    d2.partitions = {part(1, 1000, 1000)};
    s.devs = {d0, d1, d2};

    volume_record striped = vol(u"s", {ext(3, 6000, 500), ext(0, 1100, 100)});
    striped.has_vds = true;
    striped.vds.type = 12;
    // The two extents of c overlap, covering 200 to 1200 and 1000 to 1300 of drive 3. Volume y
    // lies in the gap from 2000 to 5000 on drive 0, so it is flagged and gets no cross-reference.
    s.vols = {vol(u"z", {}), vol(u"c", {ext(3, 200, 1000), ext(3, 1000, 300)}),
              std::move(striped), vol(u"gone", {ext(none32, 0, 10)}),
              vol(u"x", {ext(1, 8500, 100)}), vol(u"y", {ext(0, 3000, 10)})};
    return s;
}

struct derived_state {
    std::vector<entry_row> items;
    std::vector<vcx> vcxs;
    std::vector<drive_record> devs;
    std::vector<volume_record> vols;
    std::vector<std::string> log;
};

// Takes full copies of the lists, so the result stays as it was when the same stack is assembled
// again. The device entries are stored as positions because their pointers would follow the live
// stack.
derived_state capture_state(const storage_stack& s, std::vector<std::string> log = {}) {
    return {entry_rows(s), s.vcxs, s.devs, s.vols, std::move(log)};
}

void expect_same(const derived_state& a, const derived_state& b) {
    EXPECT_EQ(a.items, b.items);
    EXPECT_EQ(a.vcxs, b.vcxs);
    EXPECT_EQ(a.devs, b.devs);
    EXPECT_EQ(a.vols, b.vols);
}

TEST(assemble_idempotence, twice_and_from_a_snapshot) {
    storage_stack s = rich_stack();
    s.assemble(nullptr);
    expect_consistent(s);
    const derived_state first = capture_state(s);
    ASSERT_FALSE(first.vcxs.empty());
    // The drives are 0, 1 and 3, with drive 1 holding the array of records 2 and 1, and drive 3
    // matched to record 0. Record 3, LONE, is claimed by no disk and makes the fourth entry.
    ASSERT_EQ(first.items.size(), 4u); // three drives, one inaccessible controller drive

    // The lists now hold space entries, parts, flags and links from the first run. Assembly has to
    // rebuild them instead of adding to them, or the partition lists would grow with each call.
    s.assemble(nullptr);
    expect_same(capture_state(s), first);

    // What a 0xCAFE0008 snapshot carries: the raw lists as they stand after assembly, with the
    // partition extents, space entries, flags and back-links already in them.
    storage_stack copy;
    // Only the three raw lists are copied. The cross-references and device entries must be
    // rebuilt, and copied entries would still point into s.
    copy.devs = s.devs;
    copy.ctrls = s.ctrls;
    copy.vols = s.vols;
    copy.assemble(nullptr);
    expect_same(capture_state(copy), first);

    // And through the snapshot format itself.
    std::string bytes;
    s.serialize(bytes);
    storage_stack parsed;
    // The drives are compared with same_stored below, which is a test of the stored fields, while
    // the other lists have to be fully equal.
    ASSERT_TRUE(parsed.parse(bytes));
    parsed.assemble(nullptr);
    EXPECT_EQ(entry_rows(parsed), first.items);
    EXPECT_EQ(parsed.vcxs, first.vcxs);
    EXPECT_EQ(parsed.vols, first.vols);
    ASSERT_EQ(parsed.devs.size(), first.devs.size());
    for (std::size_t i = 0; i < parsed.devs.size(); ++i)
        EXPECT_TRUE(parsed.devs[i].same_stored(first.devs[i])) << i;
}

// Random stacks, extreme offsets and lengths included, checked against the plain definitions:
// an extent is flagged exactly when no partition contains it, each cross-reference names the
// first partition extent (partitions, then parts, in order) with the extent's offset and
// length, the parts of every entry tile it in order, and a second assembly changes nothing.
TEST(assemble_random, matches_the_definitions_and_is_idempotent) {
    std::uint64_t seed = 0x2545F4914F6CDD1Dull;
    // A xorshift generator with a fixed seed, so a failing round comes back with the same build.
    // It returns 0 to n - 1, and n must not be 0. The seed must not be zero either, because shifts
    // and XORs would keep it at zero for good.
    auto next = [&seed](std::uint64_t n) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed % n;
    };
    // The list is short so that equal, touching and overlapping ranges come up often. The last
    // three values push sums past 64 bits: 0x8000000000000000 added to itself is 2^64, which wraps
    // to 0.
    const std::uint64_t values[] = {0, 1, 100, 200, 300, 450, 500, 700, 1000, 1200,
                                    0x8000000000000000ull, none64 - 5, none64};
    auto value = [&] { return values[next(std::size(values))]; };

    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        storage_stack s;
        const std::size_t drives = next(4);
        for (std::size_t i = 0; i < drives; ++i) {
            // Numbers run from -1 to 2 and may repeat, so a stack can hold two drives with the
            // same number or one with a negative number.
            drive_record d = drive(static_cast<int>(next(3)) - (next(5) == 0 ? 1 : 0),
                                   next(4) == 0 ? value() : 1000);
            // k counts down from at most 4 to 1, so no raw partition has the number -1, which
            // would make it look like a space entry.
            for (std::size_t k = next(5); k > 0; --k)
                d.partitions.push_back(part(static_cast<int>(k), value(), value()));
            s.devs.push_back(d);
        }
        for (std::size_t i = next(5); i > 0; --i) {
            volume_record v = vol(i % 2 ? u"odd" : u"even", {});
            for (std::size_t k = next(4); k > 0; --k) {
                // The number may belong to no drive in the stack, which tests the unmatched case
                // as well as none32.
                const std::uint32_t disk = next(6) == 0 ? none32 : static_cast<std::uint32_t>(next(3));
                v.extents.push_back(ext(disk, value(), value()));
            }
            v.has_vds = next(2) == 0;
            v.vds.type = next(2) == 0 ? 11 : 12;
            s.vols.push_back(v);
        }

        s.assemble(nullptr);
        expect_consistent(s);

        // (offset, length) of every volume extent: the parts that are not free space.
        std::set<std::pair<std::uint64_t, std::uint64_t>> volume_parts;
        // The set ignores which drive an extent is on, so a free part may be taken for a volume
        // part by chance. That can only skip a check on free parts, never cause a wrong failure
        // there.
        for (const volume_record& v : s.vols)
            for (const extent_record& x : v.extents)
                volume_parts.emplace(x.offset, x.length);
        auto is_volume_part = [&](const partition_extent& pe) {
            return volume_parts.contains({pe.offset, pe.length});
        };
        for (const drive_record& d : s.devs)
            for (std::size_t p = 0; p < d.partitions.size(); ++p) {
                const partition_record& part_rec = d.partitions[p];
                if (p > 0) {
                    EXPECT_LE(d.partitions[p - 1].offset, part_rec.offset);
                }
                // The parts start at the entry's offset and follow one another in order; an
                // entry with no room for free space holds volume parts only.
                if (part_rec.length == 0 || part_rec.offset == none64) {
                    for (const partition_extent& pe : part_rec.extents)
                        EXPECT_TRUE(is_volume_part(pe));
                    continue;
                }
                // Any other entry has at least one part, either a volume part or free space, and
                // the first has to begin where the entry begins.
                ASSERT_FALSE(part_rec.extents.empty());
                EXPECT_EQ(part_rec.extents.front().offset, part_rec.offset);
                for (std::size_t x = 1; x < part_rec.extents.size(); ++x) {
                    const partition_extent& a = part_rec.extents[x - 1];
                    const partition_extent& b = part_rec.extents[x];
                    // Equal neighbours are allowed, because duplicate volume extents leave equal
                    // parts side by side.
                    EXPECT_TRUE(a.offset < b.offset ||
                                (a.offset == b.offset && a.length <= b.length));
                }
                for (const partition_extent& pe : part_rec.extents) {
                    EXPECT_GE(pe.offset, part_rec.offset);
                    if (!is_volume_part(pe)) { // free space never runs past the last offset
                        EXPECT_LE(pe.length, none64 - pe.offset);
                    }
                }
            }

        for (std::size_t v = 0; v < s.vols.size(); ++v)
            for (std::size_t e = 0; e < s.vols[v].extents.size(); ++e) {
                const extent_record& x = s.vols[v].extents[e];
                const drive_record* owner = nullptr;
                std::uint32_t owner_index = 0;
                // The first drive with the number is the owner if several share it. The cast turns
                // -1 into all ones, so a drive numbered -1 owns the extents whose disk is none32.
                for (std::size_t i = 0; i < s.devs.size() && !owner; ++i)
                    if (static_cast<std::uint32_t>(s.devs[i].device_number) == x.disk) {
                        owner = &s.devs[i];
                        owner_index = static_cast<std::uint32_t>(i);
                    }
                bool contained = false;
                // A drive field of none32 means that no part matched and no cross-reference is
                // expected.
                vcx want{none32, none32, none32, none32, none32};
                if (owner) {
                    // Space entries are left out, as they do not count as partitions. The ends are
                    // added in 128 bits because a 64-bit sum could wrap to a small number and make
                    // a range that runs past 2^64 look contained.
                    for (const partition_record& p : owner->partitions)
                        if (p.number != -1 && p.offset <= x.offset &&
                            static_cast<unsigned __int128>(x.offset) + x.length <=
                                static_cast<unsigned __int128>(p.offset) + p.length)
                            contained = true;
                    // The inner break leaves only the loop over parts, so the outer condition has
                    // to stop the search as well; otherwise a later partition would replace the
                    // first match. Space entries are searched too, since an extent may equal one
                    // of their parts.
                    for (std::size_t p = 0; p < owner->partitions.size() && want.dev == none32;
                         ++p)
                        for (std::size_t k = 0; k < owner->partitions[p].extents.size(); ++k) {
                            const partition_extent& pe = owner->partitions[p].extents[k];
                            if (pe.offset == x.offset && pe.length == x.length) {
                                want = {owner_index, static_cast<std::uint32_t>(p),
                                        static_cast<std::uint32_t>(k),
                                        static_cast<std::uint32_t>(v),
                                        static_cast<std::uint32_t>(e)};
                                break;
                            }
                        }
                }
                // Only the lowest bit states whether a partition contains the extent, so other
                // bits are masked off.
                EXPECT_EQ(x.flags & 1, contained ? 0u : 1u);
                // The volume and extent positions identify a cross-reference, so the search shows
                // both a missing one and one that should not exist.
                const auto found = std::find_if(s.vcxs.begin(), s.vcxs.end(), [&](const vcx& c) {
                    return c.vol == v && c.vol_ext == e;
                });
                if (want.dev == none32)
                    EXPECT_EQ(found, s.vcxs.end());
                else if (found == s.vcxs.end())
                    ADD_FAILURE() << "no cross-reference for volume " << v << " extent " << e;
                else
                    EXPECT_EQ(*found, want);
            }

        // The state is copied before the second call because assemble changes the stack in place.
        const derived_state first = capture_state(s);
        s.assemble(nullptr);
        expect_same(capture_state(s), first);
    }
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// Device numbers compare unsigned (a negative number sorts last), equal numbers keep their
// order, and every record moves whole, whatever the cycles of the permutation.
TEST(sort_drives_by_number, stable_and_whole_records) {
    // The lists cover no records, one, sorted, reversed, pairs that swap, two cycles of three,
    // repeated numbers and negative ones. For 4, 1, 4, 0, 1, 4 the records must come from
    // positions 3, 1, 4, 0, 2, 5, with equal numbers in their first order.
    const std::vector<std::vector<int>> orders = {
        {}, {5}, {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2, 5, 4},
        {2, 0, 1, 5, 3, 4}, {4, 1, 4, 0, 1, 4}, {-1, 7, 0, -1, 3},
    };
    for (const auto& numbers : orders) {
        std::vector<drive_record> devs;
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            drive_record& d = devs.emplace_back();
            d.device_number = numbers[i];
            // The original position is stored in both the serial and the first IDENTIFY byte, so a
            // record whose fields were mixed with another's during the move would show up.
            d.serial = "S" + std::to_string(i);
            d.identify[0] = static_cast<std::uint8_t>(i);
        }
        // The expected order is worked out separately with std::stable_sort on unsigned numbers.
        // For -1, 7, 0, -1, 3 it gives 0, 3, 7 and then both -1 records in their first order.
        std::vector<std::pair<std::uint32_t, std::size_t>> want;
        for (std::size_t i = 0; i < numbers.size(); ++i)
            want.emplace_back(static_cast<std::uint32_t>(numbers[i]), i);
        std::stable_sort(want.begin(), want.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        sort_drives_by_number(devs);
        ASSERT_EQ(devs.size(), numbers.size());
        for (std::size_t i = 0; i < devs.size(); ++i) {
            const std::size_t from = want[i].second;
            EXPECT_EQ(devs[i].device_number, numbers[from]);
            EXPECT_EQ(devs[i].serial, "S" + std::to_string(from));
            EXPECT_EQ(devs[i].identify[0], from);
        }
    }
}

} // namespace
} // namespace qv
