// Golden scan logs of the example machines in data/machines: each machine is scanned whole,
// through the scan job, into a logger chain with a pinned clock, and the log must equal
// tests/data/golden/<machine>.log line for line. With QV_UPDATE_GOLDEN=1 in the environment the
// golden files are rewritten instead (scripts/update-golden does that). The snapshot of every
// scan must read back and dump exactly as the scan logged its stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "platform/sim/sim_system.h"
#include "scan/storage_scan.h"
#include "storage/storage_stack.h"
#include "tests/test_loggers.h"
#include "tests/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

const char* const machine_names[] = {"workstation", "raid-server", "storage-pool",
                                     "odd-machine", "linux-desktop"};

fs::path machine_file(const std::string& name) {
    // Lexically, so that the path works before tests/data exists.
    return (fs::path(QV_TEST_DATA) / ".." / ".." / "data" / "machines" / (name + ".json"))
        .lexically_normal();
}

fs::path golden_file(const std::string& name) {
    return fs::path(QV_TEST_DATA) / "golden" / (name + ".log");
}

bool updating_golden() {
    const char* v = std::getenv("QV_UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

// Every stamp reads Monday 2026-03-02 09:30:00.000, UTC+1.
time_logger::clock_reading pinned_clock() { return {2026, 3, 2, 9, 30, 0, 0, -60}; }

class pinned_time {
public:
    pinned_time() { time_logger::set_clock(pinned_clock); }
    ~pinned_time() { time_logger::set_clock(nullptr); }
};

// A capture logger behind a time logger: what a scan log file would hold.
class log_capture {
public:
    log_capture() : cap(new test::capture_logger), chain(new_time_logger(cap)) {}
    ~log_capture() {
        chain->decref();
        cap->decref();
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    logger* log() const { return chain; }
    const std::vector<std::string>& lines() const { return cap->lines; }
    std::string text() const { return cap->all(); }

private:
    test::capture_logger* cap;
    logger* chain;
};

struct scanned {
    std::unique_ptr<sim_system> sys;
    std::unique_ptr<storage_stack> stack;
    std::vector<std::string> lines; // each with its stamp and its "\n"
    std::string text;
};

// Loads the machine and runs the scan job's body on this thread.
void scan_machine(const std::string& name, scanned& out) {
    std::string error;
    ASSERT_TRUE(load_sim_machine(machine_file(name).string(), out.sys, error)) << error;
    pinned_time clock;
    log_capture capture;
    storage_scan* job = storage_scan::create(*out.sys);
    job->set_log(capture.log());
    job->execute();
    out.stack = job->take_stack();
    job->release();
    out.lines = capture.lines();
    out.text = capture.text();
    ASSERT_TRUE(out.stack);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// "" when equal, else where they first differ.
std::string first_difference(const std::string& expected, const std::string& actual) {
    if (expected == actual)
        return "";
    const auto e = split_lines(expected), a = split_lines(actual);
    for (std::size_t i = 0; i < std::max(e.size(), a.size()); ++i) {
        const std::string* el = i < e.size() ? &e[i] : nullptr;
        const std::string* al = i < a.size() ? &a[i] : nullptr;
        if (el && al && *el == *al)
            continue;
        std::ostringstream s;
        s << "line " << i + 1 << "\n  golden: " << (el ? *el : "<end of file>")
          << "\n  scan:   " << (al ? *al : "<end of log>");
        return s.str();
    }
    return "the logs differ only in their line ends";
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class GoldenScan : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenScan, LogMatchesGoldenFile) {
    const std::string name = GetParam();
    scanned s;
    ASSERT_NO_FATAL_FAILURE(scan_machine(name, s));
    EXPECT_EQ(s.sys->open_handles(), 0u) << "the scan left handles open";
    const fs::path golden = golden_file(name);
    if (updating_golden()) {
        fs::create_directories(golden.parent_path());
        test::write_file(golden, s.text);
        std::printf("updated %s\n", fs::weakly_canonical(golden).string().c_str());
        return;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run scripts/update-golden";
    const std::string diff = first_difference(read_text(golden), s.text);
    if (!diff.empty())
        ADD_FAILURE() << name << ": the scan log differs from " << golden.string() << " at " << diff
                      << "\n(scripts/update-golden rewrites the golden files)";
}

// The stack a scan hands over survives its snapshot: read back and assembled, it dumps the
// very lines the scan logged after its last "---".
TEST_P(GoldenScan, SnapshotDumpsAsTheScanLogged) {
    scanned s;
    ASSERT_NO_FATAL_FAILURE(scan_machine(GetParam(), s));
    std::size_t last_rule = s.lines.size();
    for (std::size_t i = 0; i < s.lines.size(); ++i)
        if (s.lines[i].size() >= 6 && s.lines[i].compare(s.lines[i].size() - 6, 6, "2 ---\n") == 0)
            last_rule = i;
    ASSERT_LT(last_rule, s.lines.size());
    const std::vector<std::string> logged(s.lines.begin() + static_cast<std::ptrdiff_t>(last_rule) + 1,
                                          s.lines.end());
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.front().find("Storage stack:"), std::string::npos) << logged.front();

    std::string bytes;
    s.stack->serialize(bytes);
    storage_stack back;
    ASSERT_TRUE(back.parse(bytes));
    back.assemble(nullptr);
    pinned_time clock;
    log_capture capture;
    back.dump(capture.log());
    EXPECT_EQ(capture.lines(), logged);
}

INSTANTIATE_TEST_SUITE_P(Machines, GoldenScan, ::testing::ValuesIn(machine_names),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

// What a person who knows these machines expects to find in their stacks, so that a golden
// file regenerated over a broken scan does not go unnoticed.
const drive_record* drive_with_serial(const storage_stack& st, const std::string& serial) {
    for (const auto& d : st.devs)
        if (d.serial == serial)
            return &d;
    return nullptr;
}

const volume_record* volume_labelled(const storage_stack& st, const std::u16string& label) {
    for (const auto& v : st.vols)
        if (v.label == label)
            return &v;
    return nullptr;
}

TEST(GoldenMachines, WorkstationHoldsItsDrivesAndVolumes) {
    scanned s;
    ASSERT_NO_FATAL_FAILURE(scan_machine("workstation", s));
    const storage_stack& st = *s.stack;
    // The card reader's empty CompactFlash slot has no geometry and is dropped.
    EXPECT_EQ(st.devs.size(), 5u);
    const drive_record* hdd = drive_with_serial(st, "ZFN1K2QX");
    ASSERT_TRUE(hdd);
    EXPECT_EQ(hdd->product, "ST4000DM004-2U9104");
    EXPECT_EQ(hdd->disk_size, 4000787030016u);
    EXPECT_NE(hdd->identify_sources, 0u);
    const drive_record* ssd = drive_with_serial(st, "S626NJ0R418233A");
    ASSERT_TRUE(ssd);
    EXPECT_TRUE(is_ssd(*ssd));
    const drive_record* nvme = drive_with_serial(st, "22047A801234");
    ASSERT_TRUE(nvme);
    EXPECT_TRUE(is_nvme(*nvme));
    EXPECT_TRUE(nvme->has_nvme_identify && nvme->has_nvme_smart);
    // Behind the USB bridge: the serial comes from the disk's own IDENTIFY data, not from
    // the bridge's descriptor.
    const drive_record* usb = drive_with_serial(st, "Y8RFT2KHT");
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->bus_type, 7u);
    EXPECT_EQ(usb->usb.current_speed, 8u);
    const volume_record* ram = volume_labelled(st, u"RAMDISK");
    ASSERT_TRUE(ram);
    EXPECT_TRUE(ram->is_ram_disk);
    EXPECT_TRUE(ram->extents.empty());
    const volume_record* data = volume_labelled(st, u"Data");
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->has_ntfs_data);
}

TEST(GoldenMachines, RaidServerKeepsBothControllers) {
    scanned s;
    ASSERT_NO_FATAL_FAILURE(scan_machine("raid-server", s));
    const storage_stack& st = *s.stack;
    ASSERT_EQ(st.ctrls.size(), 2u);
    const controller_record* csmi = nullptr;
    const controller_record* ciss = nullptr;
    for (const auto& c : st.ctrls)
        (c.raid_interface == raid_interface_csmi ? csmi : ciss) = &c;
    ASSERT_TRUE(csmi && ciss);
    EXPECT_EQ(csmi->volumes.size(), 2u);
    // Four members, a spare and the pass-through disk; the optical drive's phy (no array, no
    // IDENTIFY) is discarded.
    EXPECT_EQ(csmi->drives.size(), 6u);
    EXPECT_EQ(ciss->raid_interface, raid_interface_ciss);
    EXPECT_EQ(ciss->volumes.size(), 2u);
    EXPECT_FALSE(ciss->drives.empty());
    EXPECT_NE(s.text.find("Bogus entry for already seen phy - IGNORED"), std::string::npos);
    EXPECT_NE(s.text.find("Querying PHY-less RAID drives..."), std::string::npos);
    EXPECT_NE(s.text.find("Matched to                   5 via IDENTIFY"), std::string::npos);
}

TEST(GoldenMachines, StoragePoolMatchesSoftwareArrays) {
    scanned s;
    ASSERT_NO_FATAL_FAILURE(scan_machine("storage-pool", s));
    const storage_stack& st = *s.stack;
    int with_vds = 0, missing_extents = 0;
    for (const auto& v : st.vols) {
        with_vds += v.has_vds;
        for (const auto& e : v.extents)
            missing_extents += e.disk == 0xFFFFFFFFu;
    }
    // The two basic volumes and the mirrored, spanned and striped ones; the mirror gains the
    // extent of its plex on the missing disk.
    EXPECT_EQ(with_vds, 5);
    EXPECT_EQ(missing_extents, 1);
    EXPECT_NE(s.text.find("- on a missing drive, added"), std::string::npos);
    // The simple volume that lived on the missing disk has no volume of the system's.
    EXPECT_NE(s.text.find("Unused VDS item 5, "), std::string::npos);
}

TEST(GoldenMachines, OddMachineDropsAndKeepsWhatItShould) {
    scanned s;
    ASSERT_NO_FATAL_FAILURE(scan_machine("odd-machine", s));
    const storage_stack& st = *s.stack;
    for (const auto& d : st.devs) {
        EXPECT_TRUE(d.has_geometry);
        EXPECT_EQ(d.device_id.find(u"acronisvbus"), std::u16string::npos);
    }
    EXPECT_NE(s.text.find("** Acronis virtual disk -- ignored"), std::string::npos);
    EXPECT_NE(s.text.find("** No geometry information -- ignored"), std::string::npos);
    EXPECT_NE(s.text.find("*** Duplicate! ***"), std::string::npos);
    bool locked = false, unformatted = false;
    for (const auto& v : st.vols) {
        locked |= v.locked && !v.has_info;
        unformatted |= !v.locked && !v.has_info && v.fs_name.empty();
    }
    EXPECT_TRUE(locked);
    EXPECT_TRUE(unformatted);
}

} // namespace
} // namespace qv
