// The documented JSON view: every example machine is scanned, saved as a snapshot, read back
// and turned into the view; a hand-made stack adds a failing SATA drive and NVMe drives with
// warnings and counters beyond 64 bits. The keys scripts rely on, nulls for what is unknown,
// the string forms of large counters, and that docs/json.md lists every key the output has
// (and no key it never has).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "cli/json_view.h"
#include "cli/stack_json.h"
#include "platform/sim/sim_system.h"
#include "tests/golden_scan.h"
#include "tests/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::testing::HasSubstr;

// Goes two levels up from the test data directory to reach the root of the repository. The path is
// tidied as text only, without touching the disk, so a file that does not exist shows up only when
// it is read.
fs::path repo_file(const std::string& relative) {
    return (fs::path(QV_TEST_DATA) / ".." / ".." / relative).lexically_normal();
}

// A machine's scan as `show` sees it: saved as a snapshot, read back and assembled.
std::unique_ptr<storage_stack> machine_stack(const std::string& name) {
    // Failures are recorded with ADD_FAILURE and a null result, because GoogleTest's ASSERT macros
    // work only in functions that return void. Callers must check the pointer before they use it.
    std::unique_ptr<sim_system> sys;
    std::string error;
    if (!load_sim_machine(repo_file("data/machines/" + name + ".json").string(), sys, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    // With the clock pinned, the scan time is the same on each run and can be compared as exact
    // text, as the workstation row does.
    test::scan_result scan = test::scan_with_pinned_clock(*sys, 30);
    std::string bytes;
    scan.stack->serialize(bytes);
    auto stack = std::make_unique<storage_stack>();
    if (!stack->parse(bytes)) {
        ADD_FAILURE() << name << ": the snapshot does not read back";
        return nullptr;
    }
    // Done after parse(), on the stack that was read back, so the view depends on what the
    // snapshot kept and not on what the scan still had in memory.
    stack->assemble(nullptr);
    return stack;
}

// ---- a hand-made stack with drives in trouble ------------------------------------------------

void put_word(block512& b, std::size_t word, std::uint16_t value) {
    b[2 * word] = static_cast<std::uint8_t>(value);
    b[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Sets the last byte so that the 512 bytes add up to 0 modulo 256, the checksum ATA uses for SMART
// sectors. If the first 511 add up to 0x30, byte 511 becomes 0xD0. It must run after the last
// change to the block, since any later write spoils the sum.
void seal(block512& b) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 511; ++i)
        sum = static_cast<std::uint8_t>(sum + b[i]);
    b[511] = static_cast<std::uint8_t>(-sum);
}

// One SMART attribute as a test writes it, in the order id, value, worst, threshold, raw, flags.
// In the sectors this is spread out: smart_of() puts the threshold into a block of its own, and
// only six bytes of `raw` are kept.
struct attr {
    std::uint8_t id, current, worst, threshold;
    std::uint64_t raw;
    std::uint16_t flags;
};

// Builds the attribute sector and the threshold sector side by side from one list, so that both
// hold the same ids in the same places. The ATA table has room for 30 entries, which is the most
// `attrs` may hold.
smart_record smart_of(std::initializer_list<attr> attrs, std::uint32_t health) {
    smart_record s;
    put_word(s.attributes, 0, 0x10);
    put_word(s.thresholds, 0, 0x10);
    std::size_t k = 0;
    for (const attr& a : attrs) {
        // Entries are 12 bytes long and start after the 2-byte revision word: the first is at byte
        // 2, the second at 14, the third at 26.
        const std::size_t o = 2 + 12 * k++;
        s.attributes[o] = a.id;
        s.attributes[o + 1] = static_cast<std::uint8_t>(a.flags);
        s.attributes[o + 2] = static_cast<std::uint8_t>(a.flags >> 8);
        s.attributes[o + 3] = a.current;
        s.attributes[o + 4] = a.worst;
        // The raw value is 48 bits, low byte first. 20123 is 0x4E9B, so the first byte is 0x9B,
        // the second 0x4E and the other four are 0.
        for (int i = 0; i < 6; ++i)
            s.attributes[o + 5 + i] = static_cast<std::uint8_t>(a.raw >> (8 * i));
        s.thresholds[o] = a.id;
        s.thresholds[o + 1] = a.threshold;
    }
    // Only now are both blocks complete; sealing them before the loop would leave checksums that
    // no longer match.
    seal(s.attributes);
    seal(s.thresholds);
    s.health = health;
    return s;
}

// Writes a 128-bit little-endian counter as the NVMe log has them: `low` in the first 8 bytes,
// `high` in the next 8. The full 16 bytes are written even when `high` is left out, so `offset`
// can be at most 496.
void put_le(block512& b, std::size_t offset, std::uint64_t low, std::uint64_t high = 0) {
    for (int i = 0; i < 8; ++i) {
        b[offset + i] = static_cast<std::uint8_t>(low >> (8 * i));
        b[offset + 8 + i] = static_cast<std::uint8_t>(high >> (8 * i));
    }
}

// Drive 0: a SATA disk whose SMART status says it is failing, with a pre-fail attribute below
// its threshold. Drive 1: an NVMe drive with spare, reliability and temperature warnings, no
// temperature reading and counters beyond 64 bits. Drive 2: what the scan could not open, with
// nothing known. Nothing has a scan time.
std::unique_ptr<storage_stack> troubled_stack() {
    auto s = std::make_unique<storage_stack>();
    s->computer_name = u"TROUBLE";

    drive_record ata;
    ata.device_number = 0;
    ata.device_path = u"\\\\.\\PhysicalDrive0";
    ata.dos_device = u"/dev/sda";
    ata.opened = true;
    ata.vendor = "ATA";
    ata.product = "ST2000DM008-2FR102";
    ata.revision = "0001";
    ata.serial = "ZFL0FAIL";
    ata.bus_type = 11;
    ata.disk_size = 2000398934016ull;
    ata.bytes_per_sector = 512;
    ata.smart_sources = identify_source::ata;
    // Only attribute 5 is below its threshold (3 against 10); the others have a threshold of 0.
    // The 3 after the list is the status of a drive that reports itself failing, and it comes back
    // as the health code in the view.
    ata.smart = smart_of({{5, 3, 3, 10, 4088, 0x33},
                          {9, 90, 90, 0, 20123, 0x32},
                          {12, 99, 99, 0, 77, 0x32},
                          {194, 44, 30, 0, 44, 0x22}},
                         3);
    ata.partition_style = 1;
    partition_record p;
    p.number = 1;
    p.offset = 1048576;
    p.length = none64; // the layout gave no length
    p.mbr_type = 0x83;
    ata.partitions.push_back(p);
    s->devs.push_back(ata);

    drive_record nvme;
    nvme.device_number = 1;
    nvme.device_path = u"\\\\.\\PhysicalDrive1";
    nvme.opened = true;
    nvme.product = "WDC WDS100T3B0C-00PXH0";
    // The literal is split because a hex escape takes in as many hex digits as follow it: joined,
    // the 22047A809999 would be read as part of \xFF. The space at the end is there to be trimmed
    // by the view.
    nvme.serial = "\xFF"
                  "22047A809999 "; // a byte that is not UTF-8
    nvme.bus_type = 17;
    nvme.has_nvme_smart = true;
    // A reference, so the writes below land in the drive itself. They have to come before the
    // push_back, which stores a copy.
    block512& log = nvme.nvme_smart;
    log[0] = 0x07;                             // spare, temperature, reliability
    log[1] = 0;                                // 0 K: no reading
    log[3] = 4;                                // available spare
    log[4] = 10;                               // spare threshold
    log[5] = 120;                              // lifetime used
    put_le(log, 32, 0xFFFFFFFFFFFFFFFFull, 1); // data units read: 2^65 - 1
    put_le(log, 48, 0x0020000000000001ull);    // data units written: 2^53 + 1
    put_le(log, 128, 43210);                   // power-on hours
    put_le(log, 160, 17);                      // media errors
    s->devs.push_back(nvme);

    // The device number is left at its default, so the view has to tell "no number" from drive 0.
    drive_record closed;
    closed.device_path = u"\\\\.\\PhysicalDrive2";
    closed.open_error = 5;
    s->devs.push_back(closed);

    volume_record v;
    v.name = u"\\\\?\\sda1\\";
    v.dos_device = u"/dev/sda1";
    v.has_info = true;
    v.fs_name = u"ext4";
    v.length = 1000;
    v.mount_points = {u"/"};
    // The extent names drive 0 and the offset of its only partition but gives none32 as the
    // partition number. The view is still expected to report partition 1.
    v.extents.push_back({0, 1000, 1048576, none32, 0, 0});
    s->vols.push_back(v);
    s->assemble(nullptr);
    return s;
}

ordered_json view_of(const storage_stack& s) {
    return interpreted_json(s, page_settings{}, "x");
}

// ---- walking the output ----------------------------------------------------------------------

// Calls `fn(path, key, value)` for every key of every object, paths as docs/json.md names them.
void walk(
    const ordered_json& j, const std::string& path,
    const std::function<void(const std::string&, const std::string&, const ordered_json&)>& fn) {
    // The path names the object that holds the key, with "." for the root, and `fn` sees a key
    // before anything inside its value. An array adds "[]" instead of an index, so its elements
    // share one path: the name inside a drive's health is reported as ("drives[].health", "name").
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            fn(path, it.key(), it.value());
            walk(it.value(), path == "." ? it.key() : path + "." + it.key(), fn);
        }
    } else if (j.is_array()) {
        for (const auto& e : j)
            walk(e, path + "[]", fn);
    }
}

// Every value of the view but those under "raw".
void walk_view(const ordered_json& j,
               const std::function<void(const std::string&, const ordered_json&)>& fn) {
    walk(j, ".", [&](const std::string& path, const std::string& key, const ordered_json& v) {
        // Leaves out only the top-level "raw" and what lies under it, where the recorded
        // placeholders are meant to stay. The "raw" object of a SMART attribute has a longer path,
        // matches none of the three tests and is still visited.
        if (path == "raw" || path.starts_with("raw.") || (path == "." && key == "raw"))
            return;
        fn(path + "/" + key, v);
    });
}

void expect_no_placeholders(const ordered_json& j, const std::string& name) {
    walk_view(j, [&](const std::string& where, const ordered_json& v) {
        // Catches the 32-bit and 64-bit all-ones values, which the stack uses for "unknown" and
        // the view must turn into null. A null is neither a number nor a string, so it passes.
        if (v.is_number_unsigned()) {
            EXPECT_NE(v.get<std::uint64_t>(), 0xFFFFFFFFull) << name << " " << where;
            EXPECT_NE(v.get<std::uint64_t>(), 0xFFFFFFFFFFFFFFFFull) << name << " " << where;
        }
        if (v.is_string()) {
            // These three bytes are the en dash in UTF-8, which the human view prints for a
            // missing value; here that has to be null.
            EXPECT_EQ(v.get<std::string>().find("\xE2\x80\x93"), std::string::npos)
                << name << " " << where << " holds a dash: " << v;
            EXPECT_FALSE(v.get<std::string>().empty()) << name << " " << where;
        }
    });
}

// Every key path of `j`: documented section -> keys.
using key_map = std::map<std::string, std::set<std::string>>;

// Adds to `keys` without clearing it, so calls for several views build up one union. It uses
// walk() and not walk_view(), so the keys under "raw" are collected and need documenting too.
void collect_keys(const ordered_json& j, key_map& keys) {
    walk(j, ".", [&](const std::string& path, const std::string& key, const ordered_json&) {
        keys[path].insert(key);
    });
}

// docs/json.md: a "### `path`, `path`" heading opens a section; each "| `key`, `key` | ..."
// row under it documents keys of all its paths.
key_map documented_keys() {
    const std::string doc = test::read_file(repo_file("docs/json.md"));
    key_map keys;
    std::vector<std::string> current;
    const std::regex tick("`([^`]+)`");
    std::size_t start = 0;
    while (start < doc.size()) {
        std::size_t end = doc.find('\n', start);
        if (end == std::string::npos)
            end = doc.size();
        const std::string line = doc.substr(start, end - start);
        start = end + 1;
        // A heading of any level ends the section before it, but only one of level three opens a
        // new one. Tables under other headings are therefore ignored, as `current` is empty there.
        if (line.starts_with("#")) {
            current.clear();
            if (line.starts_with("### "))
                for (std::sregex_iterator it(line.begin(), line.end(), tick), e; it != e; ++it)
                    current.push_back((*it)[1]);
            continue;
        }
        if (!line.starts_with("| `") || current.empty())
            continue;
        // Keeps the first cell only, so that names in backticks in a description are not taken for
        // keys. From "| `id`, `name` | see `table` |" it keeps "| `id`, `name`", which gives id
        // and name. The search starts at 2 to be past the opening bar.
        const std::string first = line.substr(0, line.find(" |", 2));
        for (std::sregex_iterator it(first.begin(), first.end(), tick), e; it != e; ++it)
            for (const std::string& path : current)
                keys[path].insert((*it)[1]);
    }
    return keys;
}

// ---- the example machines --------------------------------------------------------------------

struct machine_case {
    const char* name;
    std::size_t drives, arrays, volumes;
    std::function<void(const ordered_json&)> check;
};

// GoogleTest finds this by its name and the argument's type and uses it to print the parameter,
// which would otherwise appear as raw bytes.
void PrintTo(const machine_case& c, std::ostream* os) {
    *os << c.name;
}

// Returns a reference into `j`, which must outlive it. If nothing matches, the failure is recorded
// and a static null is returned, so that there is something to refer to. A drive whose number is
// null matches no `n`.
const ordered_json& drive_numbered(const ordered_json& j, int n) {
    for (const auto& d : j["drives"])
        if (d["device_number"] == n)
            return d;
    static const ordered_json none;
    ADD_FAILURE() << "no drive " << n;
    return none;
}

// Compares the whole mount point as the view writes it, with the trailing separator: "/home/" is
// found, "/home" is not. The first volume that has it is returned.
const ordered_json& volume_mounted_at(const ordered_json& j, const std::string& path) {
    for (const auto& v : j["volumes"])
        for (const auto& m : v["mount_points"])
            if (m == path)
                return v;
    static const ordered_json none;
    ADD_FAILURE() << "nothing mounted at " << path;
    return none;
}

const machine_case machines[] = {
    {"workstation", 5, 0, 8,
     [](const ordered_json& j) {
         const auto& hdd = drive_numbered(j, 0);
         EXPECT_EQ(hdd["model_name"], "ST4000DM004-2U9104");
         EXPECT_EQ(hdd["serial_number"], "ZFN1K2QX");
         EXPECT_EQ(hdd["kind"], (ordered_json{{"code", 1}, {"name", "HDD"}}));
         EXPECT_EQ(hdd["bus"]["name"], "SATA");
         EXPECT_EQ(hdd["user_capacity"]["bytes"], 4000787030016ull);
         EXPECT_EQ(hdd["smart_status"]["passed"], true);
         EXPECT_EQ(hdd["temperature"]["current"], 36);
         EXPECT_EQ(hdd["temperature"]["level"], "normal");
         EXPECT_EQ(hdd["power_on_time"]["hours"], 10872);
         const auto& data = hdd["partition_table"]["partitions"][2];
         EXPECT_EQ(data["type"]["name"], "Basic data");
         EXPECT_EQ(data["file_system"], "NTFS");
         EXPECT_EQ(data["mount_points"], ordered_json::array({"D:\\"}));
         // The NVMe log as the page shows it: 23,456,789 units of 512,000 bytes.
         const auto& log = drive_numbered(j, 2)["nvme_smart_health_information_log"];
         EXPECT_EQ(log["temperature"], 41);
         // The byte count is given twice, as a number and as a string of digits, since readers
         // that keep numbers as doubles lose exactness above 2^53.
         EXPECT_EQ(log["data_read_bytes"], 12009875968000ull);
         EXPECT_EQ(log["data_read_bytes_s"], "12009875968000");
         EXPECT_EQ(log["power_on_hours"], 3120);
         EXPECT_EQ(drive_numbered(j, 2)["kind"]["name"], "NVMe");
         // The portable disk's bridge reports no SMART: unknown, not OK.
         EXPECT_TRUE(drive_numbered(j, 4)["smart_status"]["passed"].is_null());
         EXPECT_TRUE(drive_numbered(j, 4)["temperature"]["current"].is_null());
         EXPECT_TRUE(drive_numbered(j, 4)["health"]["name"].is_null());
         EXPECT_EQ(j["scan_time"], "2026-03-02T09:30:00.000+01:00");
     }},
    {"raid-server", 5, 4, 5,
     [](const ordered_json& j) {
         const auto& rebuilding = j["arrays"][3];
         EXPECT_EQ(rebuilding["level"]["name"], "RAID 5");
         EXPECT_EQ(rebuilding["status"], (ordered_json{{"code", 6}, {"name", "Rebuilding"}}));
         EXPECT_EQ(rebuilding["health"]["name"], "Not OK");
         EXPECT_THAT(rebuilding["health"]["reasons"].dump(),
                     HasSubstr("Member drive WFK1A5T70000K9338CD2: Failed"));
         EXPECT_EQ(rebuilding["members"][2]["status"]["name"], "Failed");
         // `controller` is an index into the top-level list of controllers, and a member's `drive`
         // an index into that controller's own drives. Following both must lead to the same serial
         // number as the health reason names.
         const auto& ctrl = j["controllers"][rebuilding["controller"].get<std::size_t>()];
         const auto& failed = ctrl["drives"][rebuilding["members"][2]["drive"].get<std::size_t>()];
         EXPECT_EQ(failed["serial_number"], "WFK1A5T70000K9338CD2");
         EXPECT_EQ(j["arrays"][0]["health"]["name"], "OK");
         // The link is checked from both ends: the drive gives the index of its array, and that
         // array gives the device number of the drive.
         EXPECT_EQ(drive_numbered(j, 3)["array"], 3);
         EXPECT_EQ(j["arrays"][3]["device_number"], 3);
     }},
    {"storage-pool", 4, 0, 5,
     [](const ordered_json& j) {
         const auto& photos = volume_mounted_at(j, "M:\\");
         EXPECT_EQ(photos["software_array"]["type"]["name"], "Mirrored / RAID 1");
         EXPECT_EQ(photos["software_array"]["health"],
                   (ordered_json{{"code", 6}, {"name", "At least one mirror has Failed"}}));
     }},
    {"odd-machine", 3, 0, 4,
     [](const ordered_json& j) {
         const auto& locked = volume_mounted_at(j, "E:\\");
         // While the volume is locked its contents are not known, so file system, free space and
         // serial must be null and not empty or zero.
         EXPECT_EQ(locked["locked"], true);
         EXPECT_TRUE(locked["file_system"].is_null());
         EXPECT_TRUE(locked["free_bytes"].is_null());
         EXPECT_TRUE(locked["serial"].is_null());
     }},
    {"linux-desktop", 6, 0, 6,
     [](const ordered_json& j) {
         EXPECT_EQ(j["computer_name"], "lin-desk");
         const auto& nvme = drive_numbered(j, 0);
         EXPECT_EQ(nvme["device"], "/dev/nvme0n1");
         EXPECT_EQ(nvme["name"], "\\\\.\\PhysicalDrive0");
         EXPECT_EQ(nvme["vendor"], "Samsung");
         EXPECT_EQ(nvme["nvme_smart_health_information_log"]["unsafe_shutdowns"], 57);
         const auto& parts = nvme["partition_table"]["partitions"];
         EXPECT_EQ(parts[1]["type"]["name"], "EFI System");
         EXPECT_EQ(parts[1]["file_system"], "vfat");
         EXPECT_EQ(parts[1]["mount_points"], ordered_json::array({"/boot/efi/"}));
         EXPECT_EQ(parts[2]["file_system"], "ext4");
         EXPECT_EQ(parts[2]["label"], "root");
         EXPECT_EQ(parts[3]["type"]["name"], "Linux swap");
         EXPECT_TRUE(parts[3]["file_system"].is_null());
         EXPECT_EQ(parts[4]["type"]["name"], "Linux LUKS");
         EXPECT_EQ(volume_mounted_at(j, "/")["device"], "/dev/nvme0n1p2");
         EXPECT_EQ(volume_mounted_at(j, "/home/")["device"], "/dev/dm-0");
         const auto& srv = volume_mounted_at(j, "/srv/");
         EXPECT_EQ(srv["software_array"]["type"]["code"], 13);
         // An ASSERT, because the next lines read the second extent. In a lambda it leaves only
         // the lambda, not the test that called it.
         ASSERT_EQ(srv["extents"].size(), 2u);
         EXPECT_EQ(srv["extents"][1]["device_number"], 2);
         EXPECT_EQ(srv["extents"][1]["partition_number"], 1);
     }},
};

class JsonViewOfMachine : public ::testing::TestWithParam<machine_case> {};

TEST_P(JsonViewOfMachine, HoldsTheDocumentedViewAndTheRawLists) {
    const machine_case& c = GetParam();
    const auto stack = machine_stack(c.name);
    ASSERT_TRUE(stack);
    const ordered_json j = interpreted_json(*stack, page_settings{}, "snap.quarvelle");
    // Works because ordered_json keeps keys in the order they were added; a plain json object
    // would sort them. A script can thus meet the format version before anything else.
    EXPECT_EQ(j.begin().key(), "json_format_version");
    EXPECT_EQ(j["json_format_version"], ordered_json::array({1, 0}));
    EXPECT_EQ(j["source"], "snap.quarvelle");
    EXPECT_EQ(j["drives"].size(), c.drives);
    EXPECT_EQ(j["arrays"].size(), c.arrays);
    EXPECT_EQ(j["volumes"].size(), c.volumes);
    for (const auto& d : j["drives"]) {
        const std::string name = d["name"].dump();
        // What scripts read first is there on every drive, a value or null.
        for (const char* key : {"model_name", "serial_number", "firmware_version", "smart_status",
                                "health", "temperature", "power_on_time", "user_capacity"})
            EXPECT_TRUE(d.contains(key)) << name << " lacks " << key;
        EXPECT_TRUE(d["health"]["reasons"].is_array()) << name;
        EXPECT_TRUE(d["temperature"]["current"].is_null() ||
                    d["temperature"]["current"].is_number_integer())
            << name;
    }
    expect_no_placeholders(j, c.name);
    // The raw lists are the stack dump of earlier versions, key for key.
    EXPECT_EQ(j["raw"].dump(), stack_to_json(*stack).dump());
    c.check(j);
}

// The names of parameterised tests may hold only letters, digits and underscores, so "raid-server"
// becomes "raid_server".
INSTANTIATE_TEST_SUITE_P(Machines, JsonViewOfMachine, ::testing::ValuesIn(machines),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

// ---- drives in trouble -----------------------------------------------------------------------

TEST(json_view, a_failing_drive_says_why) {
    const auto s = troubled_stack();
    const ordered_json j = view_of(*s);
    const auto& d = j["drives"][0];
    EXPECT_EQ(d["health"]["code"], 3);
    EXPECT_EQ(d["health"]["name"], "Failing");
    EXPECT_EQ(d["smart_status"]["passed"], false);
    const auto& reasons = d["health"]["reasons"];
    // One reason is the drive's own status, the other attribute 5. The temperature of 44 °C is
    // past its warning level but is no reason for the health. The ASSERT guards the two lookups
    // that follow.
    ASSERT_EQ(reasons.size(), 2u) << reasons;
    EXPECT_THAT(reasons[0].get<std::string>(), HasSubstr("failing"));
    EXPECT_THAT(reasons[1].get<std::string>(), HasSubstr("attribute 5 "));
    EXPECT_THAT(reasons[1].get<std::string>(), HasSubstr("value 3 is below its threshold 10"));
    const auto& a5 = d["ata_smart_attributes"]["table"][0];
    EXPECT_EQ(a5["id"], 5);
    EXPECT_EQ(a5["failing"], true);
    EXPECT_EQ(a5["thresh"], 10);
    EXPECT_EQ(a5["flags"]["prefailure"], true);
    EXPECT_EQ(a5["raw"]["value"], 4088);
    EXPECT_EQ(d["ata_smart_attributes"]["table"][1]["failing"], false);
    // 44 °C is past the default warning threshold of 42.
    EXPECT_EQ(d["temperature"]["current"], 44);
    EXPECT_EQ(d["temperature"]["level"], "warning");
    EXPECT_EQ(d["power_on_time"]["hours"], 20123);
    EXPECT_EQ(d["partition_table"]["style"]["name"], "MBR");
    // Assembly adds the space before the partition.
    const auto& parts = d["partition_table"]["partitions"];
    // The stack was given a single partition, starting at 1048576. The bytes before it become an
    // entry of their own, which comes first and has neither number nor type.
    ASSERT_EQ(parts.size(), 2u) << parts;
    EXPECT_EQ(parts[0]["unpartitioned_space"], true);
    EXPECT_TRUE(parts[0]["number"].is_null());
    EXPECT_TRUE(parts[0]["type"].is_null());
    const auto& p = parts[1];
    EXPECT_EQ(p["number"], 1);
    EXPECT_EQ(p["type"], (ordered_json{{"code", 0x83}, {"name", "Linux"}}));
    EXPECT_TRUE(p["size_bytes"].is_null());
    EXPECT_TRUE(p["guid"].is_null());

    // The thresholds come from the settings given.
    page_settings hot;
    // The drive and its 44 °C stay the same; only the limits move. With 40 as the critical one the
    // level goes from warning to critical, so it is worked out when the view is made and not
    // stored in the stack.
    hot.temperature_warn = 30;
    hot.temperature_crit = 40;
    const ordered_json h = interpreted_json(*s, hot, "x");
    EXPECT_EQ(h["drives"][0]["temperature"]["level"], "critical");
    EXPECT_EQ(h["drives"][0]["temperature"]["critical_threshold_celsius"], 40);
}

TEST(json_view, nvme_warnings_and_counters_beyond_64_bits) {
    const auto s = troubled_stack();
    const ordered_json j = view_of(*s);
    const auto& d = j["drives"][1];
    EXPECT_EQ(d["health"]["name"], "Not OK");
    EXPECT_EQ(d["smart_status"]["passed"], false);
    // A serial number that is not UTF-8 is kept, shown with a replacement character.
    EXPECT_EQ(d["serial_number"].dump(-1, ' ', false, ordered_json::error_handler_t::replace),
              "\"\xEF\xBF\xBD"
              "22047A809999\"");
    const auto& log = d["nvme_smart_health_information_log"];
    EXPECT_EQ(log["critical_warning"], 7);
    // The page's texts; the temperature bit shows as the temperature's level instead.
    EXPECT_EQ(
        log["warnings"],
        ordered_json::array({"Available spare space is below the threshold",
                             "Degreded NVM subsystem reliabilty due to internal or media errors"}));
    // Two reasons for three warning bits: the temperature bit is left out here as well.
    EXPECT_EQ(d["health"]["reasons"].size(), 2u);
    EXPECT_TRUE(log["temperature"].is_null());
    EXPECT_TRUE(d["temperature"]["current"].is_null());
    // There is no reading to compare with a threshold, so this level comes from the drive's own
    // temperature bit.
    EXPECT_EQ(d["temperature"]["level"], "critical");
    EXPECT_EQ(log["available_spare"], 4);
    // The log may report more than 100 percent of the rated life, and the view passes the value on
    // uncapped.
    EXPECT_EQ(log["percentage_used"], 120);

    // 2^65 - 1 units: no 64-bit number, the digits exact; in bytes times 512,000.
    EXPECT_TRUE(log["data_units_read"].is_null());
    EXPECT_EQ(log["data_units_read_s"], "36893488147419103231");
    EXPECT_TRUE(log["data_read_bytes"].is_null());
    // 36893488147419103231 × 512,000, exact to the last digit, which calls for arithmetic wider
    // than 64 bits.
    EXPECT_EQ(log["data_read_bytes_s"], "18889465931478580854272000");
    // 2^53 + 1 fits in 64 bits but not in a double: the number is exact, so is the text.
    EXPECT_EQ(log["data_units_written"].get<std::uint64_t>(), 9007199254740993ull);
    EXPECT_EQ(log["data_units_written_s"], "9007199254740993");
    // 9007199254740993 × 512,000 is past 2^64, so the byte count has only its text form although
    // the unit count it comes from fits in a number.
    EXPECT_EQ(log["data_written_bytes_s"], "4611686018427388416000");
    EXPECT_TRUE(log["data_written_bytes"].is_null());
    EXPECT_EQ(log["power_on_hours"], 43210);
    EXPECT_EQ(log["power_on_hours_s"], "43210");
    EXPECT_EQ(d["power_on_time"]["hours"], 43210);
    EXPECT_EQ(log["media_errors"], 17);
    // This counter was not set, but the log it belongs to was read: zero is a value here, not an
    // unknown.
    EXPECT_EQ(log["unsafe_shutdowns_s"], "0");
}

TEST(json_view, unknown_is_null) {
    const auto s = troubled_stack();
    const ordered_json j = view_of(*s);
    // This stack holds placeholders in the partition's length and the extent's partition number,
    // so the check has something to find if one gets through.
    expect_no_placeholders(j, "troubled");
    EXPECT_TRUE(j["scan_time"].is_null());
    const auto& closed = j["drives"][2];
    EXPECT_TRUE(closed["device_number"].is_null());
    EXPECT_EQ(closed["opened"], false);
    EXPECT_EQ(closed["open_error"], 5);
    for (const char* key : {"device", "vendor", "model_name", "serial_number", "firmware_version",
                            "logical_block_size", "ata_smart_attributes",
                            "nvme_smart_health_information_log", "array"})
        EXPECT_TRUE(closed[key].is_null()) << key;
    EXPECT_TRUE(closed["user_capacity"]["bytes"].is_null());
    EXPECT_TRUE(closed["smart_status"]["passed"].is_null());
    // The shape stays the same for a drive nothing is known about: code 0, a null name and an
    // empty list, so a script can go through the reasons without a test for null.
    EXPECT_EQ(closed["health"],
              (ordered_json{{"code", 0}, {"name", nullptr}, {"reasons", ordered_json::array()}}));
    EXPECT_TRUE(closed["partition_table"]["style"].is_null());
    const auto& v = j["volumes"][0];
    EXPECT_TRUE(v["free_bytes"].is_null());
    EXPECT_TRUE(v["label"].is_null());
    // The volume's information was read, so its serial counts as known even at zero. Compare the
    // locked volume of odd-machine, whose serial is null.
    EXPECT_EQ(v["serial"], "0000-0000");
    EXPECT_EQ(v["extents"][0]["partition_number"], 1);
    // The raw lists keep the recorded placeholders.
    EXPECT_EQ(j["raw"]["vols"][0]["total_free"], 0xFFFFFFFFFFFFFFFFull);
}

TEST(json_view, scan_time_carries_the_offset_from_utc) {
    storage_stack s;
    struct row {
        // Minutes to add to local time to get UTC, so its sign is the opposite of the printed
        // offset: -60 gives +01:00 and 330, which is 5 × 60 + 30, gives -05:30.
        std::int32_t bias;
        const char* text;
    };
    for (const row& r :
         {row{-60, "2026-12-05T18:09:30.007+01:00"}, row{0, "2026-12-05T18:09:30.007+00:00"},
          row{330, "2026-12-05T18:09:30.007-05:30"}}) {
        s.scan_time = {2026, 12, 6, 5, 18, 9, 30, 7};
        s.tz_bias = r.bias;
        EXPECT_EQ(view_of(s)["scan_time"], r.text);
    }
    // A month that does not exist must give null for the whole time, not a malformed string.
    s.scan_time.month = 13;
    EXPECT_TRUE(view_of(s)["scan_time"].is_null());
}

// ---- the documentation -----------------------------------------------------------------------

TEST(json_view, docs_name_every_key_the_output_has) {
    key_map seen;
    // The union over the machines is needed because some keys appear only where the hardware has
    // them, such as those of arrays and controllers. The troubled stack is added after them.
    for (const machine_case& c : machines) {
        const auto stack = machine_stack(c.name);
        ASSERT_TRUE(stack);
        collect_keys(interpreted_json(*stack, page_settings{}, c.name), seen);
    }
    collect_keys(view_of(*troubled_stack()), seen);

    const key_map documented = documented_keys();
    ASSERT_FALSE(documented.empty());
    for (const auto& [path, keys] : seen) {
        const auto it = documented.find(path);
        // An ASSERT, since `it` is used in the loop below and must not be the end iterator.
        ASSERT_NE(it, documented.end()) << "docs/json.md has no section `" << path << "`";
        for (const std::string& key : keys)
            EXPECT_TRUE(it->second.contains(key))
                << "docs/json.md does not document `" << key << "` of `" << path << "`";
    }
    // And documents nothing the output never has.
    for (const auto& [path, keys] : documented) {
        // The same comparison the other way round: a path or key that stands in the documentation
        // has to turn up in at least one of the collected views. Documenting a new key therefore
        // needs an example that outputs it.
        const auto it = seen.find(path);
        ASSERT_NE(it, seen.end()) << "docs/json.md documents `" << path << "`, never output";
        for (const std::string& key : keys)
            EXPECT_TRUE(it->second.contains(key))
                << "docs/json.md documents `" << key << "` of `" << path << "`, never output";
    }
}

} // namespace
} // namespace qv
