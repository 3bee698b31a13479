// The storage stack's lookups through cross-references, the mounted-letter mask, the drive
// classification tests, the defaults of new records and stamping.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/machine_facts.h"
#include "storage/storage_stack.h"
#include "tests/test_support.h"

using namespace qv;

namespace {

// Holds one captured assertion failure. The defaulted comparison needs both strings to match, so a
// value-initialised failed_at{} stands for "nothing failed".
struct failed_at {
    std::string expression;
    std::string function;
    bool operator==(const failed_at&) const = default;
};

// Lets gtest print a mismatch as readable text. It must stay in the same namespace as failed_at so
// that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const failed_at& f) {
    return os << "[" << f.expression << "] in [" << f.function << "]";
}

// The expression text and function of the assertion `fn` failed; empty when none failed.
failed_at assertion_of(const std::function<void()>& fn) {
    auto [expression, function] = test::failed_assertion_at(fn);
    return {expression, function};
}

// Two drives (the second with two partitions), two volumes, and cross-references that are
// complete, partly unset and out of range.
struct lookup_fixture : ::testing::Test {
    // gtest builds a new fixture object for each test, so a change one test makes here does not
    // reach the next.
    storage_stack s;
    // Each enumerator is the position of its row in s.vcxs, so the two lists must keep the same
    // order. For example volume_too_big is 4 and picks the fifth row, {1, 1, none32, 2, 0}.
    enum : std::uint32_t {
        complete,         // drive 1, partition 1, volume 1
        no_volume,        // drive 1, partition 0, vol all ones
        no_drive,         // dev all ones
        no_partition,     // par all ones
        volume_too_big,   // vol 2
        drive_too_big,    // dev 2
        partition_too_big // drive 1, par 2
    };
    void SetUp() override {
        // Drives, volumes and the partitions of drive 1 all have two entries, which makes 2 the
        // first index out of range for each. Drive 0 keeps no partitions.
        s.devs.resize(2);
        s.devs[1].partitions.resize(2);
        // The number 7 differs from the position 1, so a lookup that matched par against partition
        // numbers instead of positions would miss this record.
        s.devs[1].partitions[1].number = 7;
        s.vols.resize(2);
        s.vols[1].label = u"data";
        // In each row the first value is the drive index, the second the partition index and the
        // fourth the volume index. none32 marks an unset link, which the lookups treat differently
        // from an index that is merely too large.
        s.vcxs = {
            {1, 1, none32, 1, 0},  {1, 0, none32, none32, 0}, {none32, 0, none32, 0, 0},
            {1, none32, none32, 0, 0}, {1, 1, none32, 2, 0},  {2, 0, none32, 0, 0},
            {1, 2, none32, 0, 0},
        };
    }
};

TEST_F(lookup_fixture, all_ones_gives_none_without_asserting) {
    // The inner checks run under the throwing handler. An unexpected assertion would leave the
    // lambda at once, and the outer comparison would then show which one it was.
    EXPECT_EQ(assertion_of([&] {
                  EXPECT_EQ(s.get_vcx(none32), nullptr);
                  EXPECT_EQ(s.get_vcxs_vol(none32), nullptr);
                  EXPECT_EQ(s.get_vcxs_par(none32), nullptr);
                  EXPECT_EQ(s.get_vcxs_dev(none32), nullptr);
                  EXPECT_EQ(s.get_vcxs_vol(no_volume), nullptr);
                  // This row has par 0 but no drive, so an unset drive alone is enough to give no
                  // partition.
                  EXPECT_EQ(s.get_vcxs_par(no_drive), nullptr);
                  EXPECT_EQ(s.get_vcxs_par(no_partition), nullptr);
              }),
              failed_at{});
}

TEST_F(lookup_fixture, complete_reference_reaches_its_records) {
    // The checks compare addresses, so a lookup has to return the stack's own record; an equal
    // copy would fail.
    EXPECT_EQ(s.get_vcx(complete), &s.vcxs[complete]);
    EXPECT_EQ(s.get_vcxs_vol(complete), &s.vols[1]);
    EXPECT_EQ(s.get_vcxs_par(complete), &s.devs[1].partitions[1]);
    EXPECT_EQ(s.get_vcxs_dev(complete), &s.devs[1]);
    // An unset partition does not stop the drive lookup, which depends on dev alone.
    EXPECT_EQ(s.get_vcxs_dev(no_partition), &s.devs[1]);
}

TEST_F(lookup_fixture, out_of_range_indexes_assert_with_their_texts) {
    // This is 7 for the seven rows above, the smallest index that is outside the table.
    const std::uint32_t past_end = static_cast<std::uint32_t>(s.vcxs.size());
    struct row {
        std::function<void()> call;
        failed_at expected;
    };
    // The expected strings are the literal assertion text and function name, so rewording a
    // condition or renaming a method means changing its row. An index past the table is reported
    // from get_vcx even when get_vcxs_vol was called. In the last row an unset drive asserts in
    // get_vcxs_dev, because none32 is not below 2, whereas get_vcxs_par returns null for the same
    // reference.
    const row rows[] = {
        {[&] { s.get_vcx(past_end); }, {"vcx_index < vcxs.size()", "storage_stack::get_vcx"}},
        {[&] { s.get_vcxs_vol(past_end); },
         {"vcx_index < vcxs.size()", "storage_stack::get_vcx"}},
        {[&] { s.get_vcxs_vol(volume_too_big); },
         {"vcx->vol < vols.size()", "storage_stack::get_vcxs_vol"}},
        {[&] { s.get_vcxs_par(drive_too_big); },
         {"vcx->dev < devs.size()", "storage_stack::get_vcxs_par"}},
        {[&] { s.get_vcxs_par(partition_too_big); },
         {"vcx->par < dev.partitions.size()", "storage_stack::get_vcxs_par"}},
        {[&] { s.get_vcxs_dev(drive_too_big); },
         {"vcx->dev < devs.size()", "storage_stack::get_vcxs_dev"}},
        {[&] { s.get_vcxs_dev(no_drive); },
         {"vcx->dev < devs.size()", "storage_stack::get_vcxs_dev"}},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(assertion_of(rows[i].call), rows[i].expected) << "row " << i;
}

// A mount point counts when it is exactly an ASCII letter, a colon and a backslash. The letter
// sets bit (letter - 'A') whatever its case, so E gives bit 4 and Z gives bit 25.
TEST(mounted_letters, only_drive_roots_set_their_letter_bit) {
    struct row {
        std::vector<std::vector<std::u16string>> volumes;
        std::uint32_t mask;
    };
    const row rows[] = {
        {{{u"E:\\", u"D:\\Mount\\"}}, 1u << 4},
        {{{u"e:\\"}}, 1u << 4},
        {{{u"a:\\"}, {u"Z:\\"}, {u"C:\\", u"c:\\"}}, (1u << 0) | (1u << 25) | (1u << 2)},
        {{{u"C:"}, {u"C"}, {u""}}, 0},
        {{{u"C:/"}, {u"1:\\"}, {u"@:\\"}, {u"[:\\"}, {u"\u00c9:\\"}}, 0},
        {{{u"\\\\?\\Volume{0}\\"}, {u"C:\\Users\\"}}, 0},
        {{}, 0},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // A new stack for each row keeps the volumes of earlier rows out of the mask.
        storage_stack s;
        for (const auto& mounts : rows[i].volumes)
            s.vols.emplace_back().mount_points = mounts;
        EXPECT_EQ(s.mounted_letters(), rows[i].mask) << "row " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Drive classification.

drive_record with(const std::function<void(drive_record&)>& set) {
    // Starting from a default record means that a row states only the fields that matter to it,
    // and everything else keeps its unset value.
    drive_record d;
    set(d);
    return d;
}

// IDENTIFY data consists of 16-bit words stored low byte first. Word 217 therefore starts at byte
// 434, and the bytes 1, 0 read as the value 1.
void mark_solid_state(block512& identify) {
    identify[217 * 2] = 1; // nominal media rotation rate: non-rotating
    identify[217 * 2 + 1] = 0;
}

TEST(drive_tests, solid_state) {
    struct row {
        const char* what;
        drive_record d;
        bool ssd;
    };
    // Each way of being solid state is tried alone, next to near misses. TRIM counts only together
    // with a seek penalty known to be 0; the default -1 means unknown and is not enough.
    const row rows[] = {
        {"new record", {}, false},
        {"NVMe bus", with([](drive_record& d) { d.bus_type = 17; }), true},
        {"TRIM without seek penalty", with([](drive_record& d) {
             d.trim_enabled = 1;
             d.incurs_seek_penalty = 0;
         }),
         true},
        {"TRIM, seek penalty unknown", with([](drive_record& d) { d.trim_enabled = 1; }), false},
        {"TRIM with seek penalty", with([](drive_record& d) {
             d.trim_enabled = 1;
             d.incurs_seek_penalty = 1;
         }),
         false},
        {"no TRIM, no seek penalty", with([](drive_record& d) {
             d.trim_enabled = 0;
             d.incurs_seek_penalty = 0;
         }),
         false},
        {"IDENTIFY says non-rotating", with([](drive_record& d) {
             // The block is believed only when a source is recorded for it. The next row holds the
             // same bytes without a source and is not an SSD.
             d.identify_sources = identify_source::ata_pt;
             mark_solid_state(d.identify);
         }),
         true},
        {"non-rotating block but no IDENTIFY source",
         with([](drive_record& d) { mark_solid_state(d.identify); }), false},
        {"ADATA SP", with([](drive_record& d) {
             // The product is lower case here and still matches, while the vendor in the next row
             // must have the exact case.
             d.vendor = "ADATA";
             d.product = "sp900";
         }),
         true},
        {"vendor compared exactly", with([](drive_record& d) {
             d.vendor = "adata";
             d.product = "SP900";
         }),
         false},
        {"ADATA, other product", with([](drive_record& d) {
             // A single S is shorter than the SP being looked for, so a partial match must not
             // count.
             d.vendor = "ADATA";
             d.product = "S";
         }),
         false},
    };
    for (const row& r : rows)
        EXPECT_EQ(is_ssd(r.d), r.ssd) << r.what;
}

TEST(drive_tests, nvme_and_ram_drive) {
    struct row {
        const char* what;
        drive_record d;
        bool nvme, ram;
    };
    // Every row checks both answers, so a sign of one kind is also shown not to trigger the other.
    // The RAM disk names are compared whole but without regard to case: "ramdiskve" matches, while
    // a trailing space or an extra 2 does not.
    const row rows[] = {
        {"new record", {}, false, false},
        {"NVMe bus", with([](drive_record& d) { d.bus_type = 17; }), true, false},
        {"NVMe identify", with([](drive_record& d) { d.has_nvme_identify = true; }), true, false},
        {"interface path", with([](drive_record& d) {
             // Here the name follows an underscore, as in Ven_NVMe. In the next row nvme0n1
             // follows a slash and the path alone does not make the drive NVMe.
             d.interface_path = u"/sys/devices/pci0000:00/SCSI#Disk&Ven_NVMe&Prod_X";
         }),
         true, false},
        {"path without underscore",
         with([](drive_record& d) { d.interface_path = u"/sys/block/nvme0n1"; }), false, false},
        {"vendor", with([](drive_record& d) { d.vendor = "NVMe"; }), true, false},
        {"product", with([](drive_record& d) { d.product = "Fast nvme SSD"; }), true, false},
        {"RAM disk instance", with([](drive_record& d) {
             d.device_id = u"scsi\\disk&ven_dataram_ramdisk&prod_x\\1";
         }),
         false, true},
        {"friendly name", with([](drive_record& d) { d.friendly_name = "ramdiskve"; }), false,
         true},
        {"friendly name with a space",
         with([](drive_record& d) { d.friendly_name = "RAMDiskVE "; }), false, false},
        {"product", with([](drive_record& d) { d.product = "RamDisk"; }), false, true},
        {"longer product", with([](drive_record& d) { d.product = "RAMDISK2"; }), false, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(is_nvme(r.d), r.nvme) << r.what;
        EXPECT_EQ(is_ram_drive(r.d), r.ram) << r.what;
    }
}

// Several rows satisfy more than one test on purpose, so they pin the order in which drive_kind
// tries them. Moving a test up or down there can change the answers here.
TEST(drive_tests, kind_first_match_wins) {
    struct row {
        const char* what;
        drive_record d;
        int kind;
    };
    // A record that matches nothing ends up as a hard disk, which is why the new record and the
    // near misses expect drive_kind_hdd.
    const row rows[] = {
        {"new record", {}, drive_kind_hdd},
        {"LOGICAL Volume without IDENTIFY",
         with([](drive_record& d) { d.product = "LOGICAL Volume"; }), drive_kind_array},
        {"logical volume on the NVMe bus", with([](drive_record& d) {
             // The product name wins over the bus: bus type 17 alone would give drive_kind_nvme.
             d.product = "logical volume";
             d.bus_type = 17;
         }),
         drive_kind_array},
        {"Logical volume with IDENTIFY", with([](drive_record& d) {
             // A recorded IDENTIFY source rules out the array answer, and with no other sign
             // present the drive falls through to hard disk.
             d.product = "Logical volume";
             d.identify_sources = identify_source::ata;
         }),
         drive_kind_hdd},
        {"storage space", with([](drive_record& d) { d.product = "Storage SPACE"; }),
         drive_kind_storage_space},
        {"RAM disk before memory card", with([](drive_record& d) {
             d.product = "RAMDISK";
             d.bus_type = 12;
         }),
         drive_kind_ram_disk},
        {"SD bus", with([](drive_record& d) { d.bus_type = 12; }), drive_kind_memory_card},
        {"SD Card", with([](drive_record& d) { d.friendly_name = "SD Card"; }),
         drive_kind_memory_card},
        {"SDHC Card", with([](drive_record& d) { d.friendly_name = "SDHC Card"; }),
         drive_kind_memory_card},
        {"sd card compared exactly", with([](drive_record& d) { d.friendly_name = "sd card"; }),
         drive_kind_hdd},
        {"NVMe bus with TRIM", with([](drive_record& d) {
             // These fields satisfy both the NVMe and the SSD test, and the more specific NVMe
             // answer must come first. The next row drops the bus and becomes a plain SSD.
             d.bus_type = 17;
             d.trim_enabled = 1;
             d.incurs_seek_penalty = 0;
         }),
         drive_kind_nvme},
        {"TRIM", with([](drive_record& d) {
             d.trim_enabled = 1;
             d.incurs_seek_penalty = 0;
         }),
         drive_kind_ssd},
    };
    for (const row& r : rows)
        EXPECT_EQ(drive_kind(r.d), r.kind) << r.what;
}

// ---------------------------------------------------------------------------------------------

TEST(new_records, defaults) {
    const drive_record d;
    EXPECT_EQ(d.device_number, -1);
    EXPECT_EQ(d.parent_devinst, none32);
    // The value -1 is a third state beside 0 and 1. The classification relies on it to tell "not
    // known" from "no".
    EXPECT_EQ(d.trim_enabled, -1);
    EXPECT_EQ(d.incurs_seek_penalty, -1);
    // Cylinders start at 0, unlike the other geometry fields, which start at all ones.
    EXPECT_EQ(d.cylinders, 0u);
    EXPECT_EQ(d.tracks_per_cylinder, none32);
    EXPECT_EQ(d.sectors_per_track, none32);
    EXPECT_EQ(d.bytes_per_sector, none32);
    EXPECT_EQ(d.disk_size, none64);
    EXPECT_EQ(d.lun, 0xFF);
    EXPECT_EQ(d.target, 0xFF);
    EXPECT_EQ(d.path, 0xFF);
    EXPECT_EQ(d.port, 0xFF);
    EXPECT_FALSE(d.opened || d.has_geometry || d.has_vendor_smart || d.have_scsi_addr ||
                 d.has_nvme_identify || d.has_nvme_smart || d.removable_media);
    EXPECT_EQ(d.removal_policy, 0u);
    EXPECT_EQ(d.identify, block512{});
    EXPECT_EQ(d.nvme_identify, block4096{});
    EXPECT_EQ(d.smart, smart_record{});

    const partition_record p;
    EXPECT_EQ(p.number, -1);
    // All ones keeps an unset length or offset distinct from a real value of 0.
    EXPECT_EQ(p.length, none64);
    EXPECT_EQ(p.offset, none64);
    EXPECT_EQ(p.mbr_type, 0xFF);
    EXPECT_FALSE(p.boot);
    EXPECT_EQ(p.hidden_sectors, none32);
    EXPECT_TRUE(p.gpt_type.is_zero() && p.gpt_id.is_zero());
    EXPECT_EQ(p.gpt_attributes, none64);
    EXPECT_EQ(p.flags, 0u);

    // References start unset rather than at 0, since 0 would name the first cross-reference of the
    // stack.
    EXPECT_EQ(partition_extent{}.vcx, none32);
    const extent_record e;
    EXPECT_EQ(e.vcx, none32);
    EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(e.plex_health, 0u);

    const volume_record v;
    EXPECT_EQ(v.vcx, none32);
    EXPECT_EQ(v.length, none64);
    EXPECT_EQ(v.total_free, none64);
    EXPECT_EQ(v.free_for_user, none64);
    EXPECT_EQ(v.total_for_user, none64);

    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ((vcx{}), (vcx{none32, none32, none32, none32, none32}));

    // A member drive is numbered by the controller; until then no array's list can name it.
    const raid_drive_record m;
    EXPECT_EQ(m.number, -1);
    EXPECT_EQ(m.status, 0u);
    EXPECT_EQ(m.capacity, 0u);
    EXPECT_EQ(m.link_rate, 0u);
    EXPECT_FALSE(m.has_identify || m.has_smart);
    EXPECT_TRUE(m.model.empty() && m.serial.empty() && m.firmware.empty() && m.address.empty() &&
                m.oem_attributes.empty());

    const storage_stack s;
    EXPECT_EQ(s.scan_time, system_time{});
    EXPECT_TRUE(s.devs.empty() && s.ctrls.empty() && s.items.empty() && s.vols.empty() &&
                s.vcxs.empty() && s.computer_name.empty());
}

// The first three fields are written low byte first and the last eight bytes keep their order. So
// 0x01020304 becomes 4, 3, 2, 1 and 0x0506 becomes 6, 5.
TEST(guid_record, bytes_are_in_storage_order) {
    const guid g{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    std::uint8_t b[16];
    g.bytes(b);
    const std::uint8_t expected[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_TRUE(std::equal(b, b + 16, expected));
    EXPECT_FALSE(g.is_zero());
    EXPECT_TRUE(guid{}.is_zero());
}

// same_stored skips the two parent fields set first, while == compares them too. The change to
// extra_text then shows that an ordinary field still counts.
TEST(drive_record_compare, same_stored_ignores_only_scan_only_fields) {
    drive_record a, b;
    b.parent_devinst = 42;
    b.parent_description = u"PCI Express Root Port";
    EXPECT_TRUE(a.same_stored(b));
    EXPECT_FALSE(a == b);
    b.extra_text = u"x";
    EXPECT_FALSE(a.same_stored(b));
}

TEST(stamp, copies_the_machine_facts_and_bounds_the_texts) {
    machine_facts f;
    // The name has 22 characters and only the first 15 are expected in the stack.
    f.computer_name = u"A-VERY-LONG-HOSTNAME-1";
    f.local_time = {2024, 5, 3, 17, 9, 8, 7, 654};
    f.tz_bias = -120;
    f.os_version.major = 6;
    f.os_version.minor = 8;
    f.os_version.build = 12;
    // With 200 characters this is longer than the 127 that stamp keeps.
    f.os_version.service_pack = std::u16string(200, u'x');
    f.os_version.product_type = 1;

    storage_stack s;
    stamp(s, f);
    EXPECT_EQ(s.computer_name, u"A-VERY-LONG-HOS");
    EXPECT_EQ(s.scan_time, f.local_time);
    EXPECT_EQ(s.tz_bias, -120);
    EXPECT_EQ(s.os_version.major, 6u);
    EXPECT_EQ(s.os_version.build, 12u);
    EXPECT_EQ(s.os_version.product_type, 1);
    EXPECT_EQ(s.os_version.service_pack, std::u16string(127, u'x'));

    // Stamping the same stack again with a shorter name must replace the old one completely,
    // leaving no tail of it behind.
    machine_facts short_name;
    short_name.computer_name = u"box";
    stamp(s, short_name);
    EXPECT_EQ(s.computer_name, u"box");
}

} // namespace
