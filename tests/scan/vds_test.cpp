// The software-array query over a scripted tree (exact log, items, failures of every call)
// and the matching of its items to volume records.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/logger.h"
#include "platform/vds.h"
#include "scan/vds_query.h"
#include "tests/scan/scripted_system.h"
#include "tests/test_loggers.h"

using namespace qv;

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Puts an indenting logger in front of a capturing one. `cap` must be declared before `log`,
// because the initializer of `log` uses it. The indenting logger holds a reference of its own to
// `cap`, so the destructor gives back two: `log` first, then the fixture's own on `cap`, which
// keeps `cap->lines` readable for the whole test.
struct log_fixture {
    test::capture_logger* cap = new test::capture_logger;
    indenting_logger* log = new_indenting_logger(cap);
    ~log_fixture() {
        log->decref();
        cap->decref();
    }
    // The failure lines, in order.
    std::vector<std::string> failures() const {
        // A captured line starts with its level digit, so a '0' in front picks out the failed
        // calls, while tree details start with '2'.
        std::vector<std::string> out;
        for (const std::string& l : cap->lines)
            if (l[0] == '0')
                out.push_back(l);
        return out;
    }
    // The numbered item headers ("%2u. ..." after the indentation), in order.
    std::vector<std::string> headers() const {
        std::vector<std::string> out;
        for (const std::string& l : cap->lines) {
            // The search starts at 1 to step over the level digit, which would otherwise count as
            // the first non-blank. For L(4, " 2. [P2]") it stops at index 7, on the '2', and ". "
            // follows at 8. A detail such as "Type" stops on a letter and is rejected. The ". "
            // must come right after the first digit, so only item numbers 1 to 9 are recognised.
            const std::size_t at = l.find_first_not_of(' ', 1);
            if (l[0] == '2' && at != std::string::npos && std::isdigit(l[at]) &&
                l.compare(at + 1, 2, ". ") == 0)
                out.push_back(l);
        }
        return out;
    }
};

// Builds a recognisable id by setting `data1` alone. G(0) equals a default guid, which is why
// objects scripted without an id show up as G_text(0).
guid G(std::uint32_t n) {
    guid g;
    g.data1 = n;
    return g;
}

// The text form the log is expected to print for G(n). The number comes out in hexadecimal:
// G_text(20) begins with 00000014. The 36 characters and the terminator fit the 48 byte buffer.
std::string G_text(std::uint32_t n) {
    char b[48];
    std::snprintf(b, sizeof b, "%08X-0000-0000-0000-000000000000", n);
    return b;
}

// A detail line: level 2, `indent` spaces, the text.
std::string L(int indent, const std::string& text) {
    // The newline belongs to the captured line, so it has to be part of the expectation. Item
    // headers bring the padding of their "%2u" in `text`: L(4, " 1. [Pack0]") therefore has five
    // spaces before the 1, on top of the one after the level.
    return "2 " + std::string(static_cast<std::size_t>(indent), ' ') + text + "\n";
}

// Volume records name the same volume without the leading \\?\GLOBALROOT, so matching has to work
// on the tail of this name.
const std::u16string volume7 = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume7";

// One dynamic provider with one pack: a named disk, and a mirrored volume whose second plex
// lies on a disk the pack does not list (a drive missing from the system).
vds_service mirror_tree() {
    vds_service s;
    vds_provider_node& p = s.providers.emplace_back();
    p.id = G(1);
    p.version_id = G(2);
    p.name = u"Dynamic";
    p.type = 1;
    p.flags = 0x10;
    p.stripe_size_flags = 0x20;
    p.rebuild_priority = 7;
    vds_pack_node& pack = p.packs.emplace_back();
    pack.id = G(3);
    pack.name = u"Pack0";
    pack.status = 1;
    vds_disk_node& d = pack.disks.emplace_back();
    d.get_properties = vds_s_properties_incomplete; // still a success
    // This id links the disk to the first plex's extent below. The query looks an extent's disk up
    // by id to find the disk's name.
    d.id = G(10);
    d.status = 1;
    d.health = 1;
    d.device_type = 7;
    d.media_type = 12;
    d.size = 1000204886016ull;
    d.bytes_per_sector = 512;
    d.sectors_per_track = 63;
    d.tracks_per_cylinder = 255;
    d.flags = 0x100;
    d.bus_type = 11;
    d.partition_style = 2;
    d.disk_address = u"Port0";
    // Ends up as the disk name of the item's first extent, and the matching reads drive number 1
    // from its end.
    d.name = u"\\\\?\\PhysicalDrive1";
    d.friendly_name = u"Disk One";
    d.device_path = u"\\\\?\\scsi#disk";
    vds_volume_node& v = pack.volumes.emplace_back();
    v.id = G(20);
    v.type = 13;
    v.status = 1;
    v.health = 1;
    v.transition_state = 1;
    v.size = 4096;
    v.flags = 0x40;
    v.recommended_fs = 2;
    v.name = volume7;
    vds_plex_info& p1 = v.plexes.emplace_back();
    p1.id = G(30);
    p1.type = 1;
    p1.status = 1;
    p1.health = 1;
    p1.transition_state = 1;
    p1.size = 4096;
    p1.number_of_members = 1;
    // The fields are disk id, volume id, plex id, type, offset, size and member index. Volume and
    // plex are the extent's actual owners here, so the log prints no "Volume ID" or "Plex ID" line
    // for it.
    p1.extents.push_back({G(10), G(20), G(30), 1, 1048576, 4096, 0});
    vds_plex_info& p2 = v.plexes.emplace_back();
    p2.id = G(31);
    p2.type = 1;
    p2.status = 2;
    // Differs from the first plex's health on purpose of the checks: the value travels through the
    // item's extent into `plex_health` of the volume record, and 1 and 5 show which plex it came
    // from.
    p2.health = 5;
    p2.transition_state = 1;
    p2.size = 4096;
    p2.stripe_size = 64;
    p2.number_of_members = 1;
    // Lists another volume and plex than its own: shown with "!".
    p2.extents.push_back({G(12), G(21), G(32), 1, 2048, 4096, 0});
    return s;
}

// Compares the complete log, so an additional, absent or reordered line fails the test, and then
// checks what is kept of the tree for the matching: one item with the volume's name, its
// properties and the extents of both plexes in one flat list.
TEST(query_vds, logs_the_tree_and_keeps_one_item_per_volume) {
    test::scripted_system sys;
    log_fixture lf;
    sys.vds = mirror_tree();
    lf.log->inc_indent(6);          // whatever the pass left: the query starts at column 0
    std::vector<vds_item> items(2); // stale items are dropped
    EXPECT_TRUE(query_vds(sys, items, lf.log));
    EXPECT_THAT(
        lf.cap->lines,
        ElementsAre(
            L(0, "Querying VDS..."), L(0, " 1. [Dynamic]"),
            L(4, "ID                           " + G_text(1)),
            L(4, "GuidVersionId                " + G_text(2)),
            L(4, "Version                      [<null>]"), L(4, "Type                         1"),
            L(4, "Flags                        00000010"),
            L(4, "StripeSizeFlags              00000020"), L(4, "RebuildPriority              7"),
            L(4, "Packs:"), L(4, " 1. [Pack0]"), L(8, "ID                       " + G_text(3)),
            L(8, "PackStatus               1"), L(8, "PackFlags                00000000"),
            L(8, "Disks:"), L(8, " 1. ID                   " + G_text(10)),
            L(12, "Status               1"), L(12, "ReserveMode          0"),
            L(12, "Health               1"), L(12, "DeviceType           7"),
            L(12, "MediaType            12"), L(12, "Size                 1000204886016"),
            L(12, "BPS / SPT / TPC      512 / 63 / 255"), L(12, "Flags                00000100"),
            L(12, "BusType              11"), L(12, "PartitionStyle       2"),
            L(12, "DiskAddress          [Port0]"),
            L(12, "Name                 [\\\\?\\PhysicalDrive1]"),
            L(12, "FriendlyName         [Disk One]"), L(12, "AdaptorName          [<null>]"),
            L(12, "DevicePath           [\\\\?\\scsi#disk]"), L(8, "Volumes:"),
            L(8, " 1. [\\\\?\\GLOBALROOT\\Device\\HarddiskVolume7]"),
            L(12, "ID                   " + G_text(20)), L(12, "VolType              13"),
            L(12, "VolStatus            1"), L(12, "VolHealth            1"),
            L(12, "TransitionState      1"), L(12, "Size                 4096"),
            L(12, "Flags                00000040"), L(12, "RecommFileSysType    2"),
            L(12, "Plexes & extents:"), L(12, " 1. ID               " + G_text(30)),
            L(16, "PlexType         1"), L(16, "PlexStatus       1"), L(16, "PlexHealth       1"),
            L(16, "PlexTState       1"), L(16, "PlexSize         4096"),
            L(16, "PlexStripeSize   0"), L(16, "NumberOfMembers  1"), L(16, "Extents          1"),
            L(16, " 1. Disk         " + G_text(10)), L(20, "Type         1"),
            L(20, "Offset       1048576"), L(20, "Size         4096"), L(20, "MemberIndex  0"),
            L(12, " 2. ID               " + G_text(31)), L(16, "PlexType         1"),
            L(16, "PlexStatus       2"), L(16, "PlexHealth       5"), L(16, "PlexTState       1"),
            L(16, "PlexSize         4096"), L(16, "PlexStripeSize   64"),
            L(16, "NumberOfMembers  1"), L(16, "Extents          1"),
            L(16, " 1. Disk         " + G_text(12)), L(20, "Type         1"),
            L(20, "Offset       2048"), L(20, "Size         4096"),
            L(20, "Volume ID  ! " + G_text(21)), L(20, "Plex ID    ! " + G_text(32)),
            L(20, "MemberIndex  0")));
    // The indentation ends at 0, not at the 6 that was set before the call: the query resets it
    // and does not restore it.
    EXPECT_EQ(lf.log->indent(), 0u);

    ASSERT_EQ(items.size(), 1u);
    const vds_item& item = items[0];
    EXPECT_EQ(item.name, volume7);
    EXPECT_EQ(item.info.id, G(20));
    EXPECT_EQ(item.info.type, 13u);
    EXPECT_EQ(item.info.flags, 0x40u);
    EXPECT_EQ(item.info.size, 4096u);
    EXPECT_FALSE(item.used);
    // An item extent holds disk name, size, offset and plex health, with size before offset, the
    // reverse of the tree's order. Disk G(10) is listed in the pack and gives its name; G(12) is
    // not, so the second name stays empty, which the matching takes as a missing drive.
    EXPECT_THAT(item.extents,
                ElementsAre(vds_item_extent{u"\\\\?\\PhysicalDrive1", 4096, 1048576, 1},
                            vds_item_extent{u"", 4096, 2048, 5}));
}

// Feeds the query's real output into the matching, so the two must agree on the item format, above
// all on the empty disk name. The volume record starts with only the extent on drive 1 and gains
// the one on the absent drive.
TEST(query_vds, then_match_adds_the_mirror_plex_on_the_missing_drive) {
    test::scripted_system sys;
    log_fixture lf;
    sys.vds = mirror_tree();
    std::vector<vds_item> items;
    ASSERT_TRUE(query_vds(sys, items, lf.log));
    std::vector<volume_record> vols(1);
    vols[0].dos_device = u"\\Device\\HarddiskVolume7";
    // Drive number, size and offset. All three agree with the item's first extent, whose drive
    // number comes from "PhysicalDrive1".
    vols[0].extents.push_back({1, 4096, 1048576});
    // Drops the lines of the query, so that the next expectation covers the matching alone.
    lf.cap->lines.clear();
    match_vds(vols, items, lf.log);
    EXPECT_THAT(lf.cap->lines, ElementsAre(L(0, "Matching volumes to VDS info..."),
                                           L(2, "Volume 0 matched to VDS item 0"),
                                           L(2, "Matching volume extents..."),
                                           L(4, "VDS extent 0 - matched to extent 0"),
                                           L(4, "VDS extent 1 - on a missing drive, added")));
    // The existing extent stays in place and only receives the health of its plex.
    extent_record present{1, 4096, 1048576};
    present.plex_health = 1;
    // With no disk name there is no drive number to take, so the added extent carries 0xFFFFFFFF
    // along with the size, offset and health from the item.
    extent_record missing{0xFFFFFFFFu, 4096, 2048};
    missing.plex_health = 5;
    EXPECT_THAT(vols[0].extents, ElementsAre(present, missing));
    EXPECT_EQ(vols[0].extents[1].vcx, none32);
    EXPECT_EQ(vols[0].extents[1].flags, 0u);
    EXPECT_TRUE(vols[0].has_vds);
    EXPECT_EQ(vols[0].vds, items[0].info);
    EXPECT_TRUE(items[0].used);
}

// Pairs a call's name as it appears in the log with the member of `vds_service` that scripts its
// result, so one loop can fail each call in turn.
struct service_case {
    const char* name;
    std::uint32_t vds_service::*field;
};

// These three calls come before any provider is visited. Failing any of them makes the query
// return false, unlike failures further down in the tree, which the next test covers.
TEST(query_vds, a_service_that_cannot_be_reached_fails_the_query) {
    const service_case cases[] = {
        {"CoCreateInstance,Loader", &vds_service::create_loader},
        {"IVdsServiceLoader::LoadService", &vds_service::load_service},
        {"IVdsService::QueryProviders", &vds_service::query_providers},
    };
    for (const service_case& c : cases) {
        test::scripted_system sys;
        log_fixture lf;
        sys.vds = mirror_tree();
        // The member access in `c.field` binds tighter than `.*`, so this sets the member of
        // `sys.vds` that the case points to. The rest of the tree is intact and would otherwise
        // yield an item.
        sys.vds.*c.field = 0x80080005;
        // Starts with a stale item, since the list must come back empty on failure too.
        std::vector<vds_item> items(1);
        EXPECT_FALSE(query_vds(sys, items, lf.log)) << c.name;
        EXPECT_THAT(items, IsEmpty()) << c.name;
        // Exactly two lines: the heading and the one failure, with nothing logged from later
        // calls.
        EXPECT_THAT(lf.cap->lines,
                    ElementsAre(L(0, "Querying VDS..."),
                                std::string("0   ") + c.name + "() failed with 0x80080005\n"));
    }
}

// Fails a call at every level of one tree. An object that cannot be read is skipped and its
// siblings are still visited, a failed list costs only that list, and the query as a whole still
// succeeds.
TEST(query_vds, failed_calls_skip_only_their_object) {
    vds_service s;
    // Uses up number 1 without printing a header, so "Basic" is logged as number 2.
    s.providers.emplace_back().query_interface = 0x80004002;
    vds_provider_node& basic = s.providers.emplace_back();
    basic.name = u"Basic";
    basic.packs.emplace_back().get_properties = 0x80042400;
    vds_pack_node& pack2 = basic.packs.emplace_back();
    pack2.name = u"P2";
    pack2.disks.emplace_back().query_interface = 0x80004002;
    pack2.disks.emplace_back().get_properties = 0x80070005;
    pack2.disks.emplace_back().name = u"\\\\?\\PhysicalDrive4";
    // The result of the enumeration call after the last disk. The three disks before it have been
    // handled by then, and the query goes on to the pack's volumes.
    pack2.disks_end = 0x80010108;
    pack2.query_volumes = 0x80042401;
    vds_pack_node& pack3 = basic.packs.emplace_back();
    pack3.name = u"P3";
    // The disk list fails, yet the volumes of the same pack are still read.
    pack3.query_disks = 0x80042402;
    vds_volume_node& v1 = pack3.volumes.emplace_back();
    v1.name = u"V1";
    // The volume's properties were read before this call, so V1 is kept as an item even without
    // plexes.
    v1.query_plexes = 0x80042403;
    // Without properties there is nothing to keep: this volume yields no item, but it takes number
    // 2, so V3 is logged as 3.
    pack3.volumes.emplace_back().get_properties = 0x80042404;
    vds_volume_node& v3 = pack3.volumes.emplace_back();
    v3.name = u"V3";
    v3.plexes.emplace_back().query_interface = 0x80004002;
    vds_plex_info& plex = v3.plexes.emplace_back();
    plex.query_extents = 0x80042405;
    plex.extents.push_back({}); // not delivered: the call that lists it failed
    v3.plexes_end = 0x80042406;
    pack3.volumes_end = 0x80042407;
    vds_provider_node& third = s.providers.emplace_back();
    third.name = u"Hardware";
    // The provider's header is already logged when this call fails, so "Hardware" appears among
    // the headers.
    third.query_sw_provider = 0x80004002;
    // Even an error while listing the providers leaves the result true, and the items collected so
    // far are kept.
    s.providers_end = 0x80070006;

    test::scripted_system sys;
    log_fixture lf;
    sys.vds = s;
    std::vector<vds_item> items;
    EXPECT_TRUE(query_vds(sys, items, lf.log));
    EXPECT_THAT(
        lf.failures(),
        ElementsAre("0   IUnknown::QueryInterface,IVdsProvider() failed with 0x80004002\n",
                    "0       IVdsPack::GetProperties() failed with 0x80042400\n",
                    "0           IUnknown::QueryInterface,IVdsDisk() failed with 0x80004002\n",
                    "0           IVdsDisk::GetProperties() failed with 0x80070005\n",
                    "0           IEnumVdsObject::Next() failed with 0x80010108\n",
                    "0           IVdsPack::QueryVolumes() failed with 0x80042401\n",
                    "0           IVdsPack::QueryDisks() failed with 0x80042402\n",
                    "0               IVdsVolume::QueryPlexes() failed with 0x80042403\n",
                    "0           IVdsVolume::GetProperties() failed with 0x80042404\n",
                    "0               IUnknown::QueryInterface,IID_IVdsVolumePlex() failed "
                    "with 0x80004002\n",
                    "0                   IVdsVolumePlex::QueryExtents() failed with "
                    "0x80042405\n",
                    "0               IEnumVdsObject::Next() failed with 0x80042406\n",
                    "0           IEnumVdsObject::Next() failed with 0x80042407\n",
                    "0       IVdsProvider::QueryInterface,IVdsSwProvider() failed with "
                    "0x80004002\n",
                    "0   IEnumVdsObject::Next() failed with 0x80070006\n"));
    // Counters count every object, also the skipped ones.
    EXPECT_THAT(lf.headers(),
                ElementsAre(L(0, " 2. [Basic]"), L(4, " 2. [P2]"),
                            L(8, " 3. ID                   " + G_text(0)), L(4, " 3. [P3]"),
                            L(8, " 1. [V1]"), L(8, " 3. [V3]"),
                            L(12, " 2. ID               " + G_text(0)), L(0, " 3. [Hardware]")));
    // Every skipped branch has to undo its own indentation; one that did not would leave a value
    // other than 0 here.
    EXPECT_EQ(lf.log->indent(), 0u);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, u"V1");
    EXPECT_EQ(items[1].name, u"V3");
    // V3 has one plex without an interface and one whose extents could not be listed, so the item
    // exists but has no extents.
    EXPECT_THAT(items[1].extents, IsEmpty());
}

// Covers how a volume finds its item and what happens to each kind of item extent. The device name
// must be the whole tail of the item's name, the first such item wins, and an extent must agree in
// drive, offset and size.
TEST(match_vds, whole_device_name_tail_and_every_kind_of_extent) {
    std::vector<vds_item> items(4);
    // Ends in "Volume17", so the tail as long as "\Device\HarddiskVolume7" differs, although both
    // names end in 7.
    items[0].name = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume17";
    items[1].name = u"Volume7"; // shorter than the device name
    items[2].name = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume7";
    items[2].info.id = G(99);
    items[2].info.type = 12;
    items[2].info.size = 1u << 30;
    // Size comes before offset here. Only the second entry finds a partner and only the last is
    // added; the other four are logged and leave the volume's extents alone.
    items[2].extents = {
        {u"\\\\?\\PhysicalDrive3", 512, 4096, 1},      // no such volume extent
        {u"\\\\?\\PhysicalDrive2", 1024, 8192, 2},     // the second volume extent
        {u"\\\\?\\CdRom0", 1024, 8192, 3},             // not a drive name
        {u"\\\\?\\PhysicalDrive", 1024, 8192, 4},      // no number
        {u"\\\\?\\PhysicalDrive99999999999", 1, 1, 4}, // a number past 32 bits
        {u"", 2048, 0, 6},                             // a disk the system does not expose
    };
    items[3].name = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume7"; // a later duplicate
    std::vector<volume_record> vols(3);
    vols[0].name = u"no device name"; // skipped
    vols[1].dos_device = u"\\Device\\HarddiskVolume7";
    // The first extent shares drive and offset with item extent 1 but has size 2048 instead of
    // 1024, so it is passed over. The other two are identical, which shows that the search ends at
    // the first hit.
    vols[1].extents = {{2, 2048, 8192}, {2, 1024, 8192}, {2, 1024, 8192}};
    vols[2].dos_device = u"\\Device\\HarddiskVolume1"; // a head of ...Volume17, not a tail

    log_fixture lf;
    match_vds(vols, items, lf.log);
    EXPECT_THAT(
        lf.cap->lines,
        ElementsAre(L(0, "Matching volumes to VDS info..."), L(2, "Volume 1 matched to VDS item 2"),
                    L(2, "Matching volume extents..."),
                    L(4, "VDS extent 0 - disk 3, offset 4096, size 512 - NO MATCH"),
                    L(4, "VDS extent 1 - matched to extent 1"),
                    L(4, "VDS extent 2 - bad disk name [\\\\?\\CdRom0]"),
                    L(4, "VDS extent 3 - bad disk name [\\\\?\\PhysicalDrive]"),
                    L(4, "VDS extent 4 - bad disk name [\\\\?\\PhysicalDrive99999999999]"),
                    L(4, "VDS extent 5 - on a missing drive, added"),
                    L(2, "Unused VDS item 0, [\\\\?\\GLOBALROOT\\Device\\HarddiskVolume17]"),
                    L(2, "Unused VDS item 1, [Volume7]"),
                    L(2, "Unused VDS item 3, [\\\\?\\GLOBALROOT\\Device\\HarddiskVolume7]")));
    EXPECT_FALSE(vols[0].has_vds);
    EXPECT_FALSE(vols[2].has_vds);
    EXPECT_TRUE(vols[1].has_vds);
    EXPECT_EQ(vols[1].vds.id, G(99));
    EXPECT_EQ(vols[1].vds.type, 12u);
    EXPECT_EQ(vols[1].vds.size, 1u << 30);
    // The three original extents plus the one on the missing drive. Neither the extent without a
    // match nor those with a bad disk name add an entry.
    ASSERT_EQ(vols[1].extents.size(), 4u);
    EXPECT_EQ(vols[1].extents[0].plex_health, 0u);
    EXPECT_EQ(vols[1].extents[1].plex_health, 2u); // only the first of two equal extents
    EXPECT_EQ(vols[1].extents[2].plex_health, 0u);
    // Offset 0 is a valid position, and the entry is still added because the empty disk name alone
    // marks the drive as missing.
    extent_record added{0xFFFFFFFFu, 2048, 0};
    added.plex_health = 6;
    EXPECT_EQ(vols[1].extents[3], added);
    // The same three items that the log lists as unused keep `used` false, including the
    // duplicate, which is not tried for a second match.
    EXPECT_THAT(std::vector<bool>({items[0].used, items[1].used, items[2].used, items[3].used}),
                ElementsAre(false, false, true, false));
}

} // namespace
