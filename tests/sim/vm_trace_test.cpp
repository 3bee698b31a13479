// Scans recorded on real kernels: the storage test VM (QEMU's AHCI, PATA, NVMe, USB, UAS,
// MegaRAID, MPT SAS, LSI and virtio devices, md arrays), scanned by the Linux back end with
// `quarvelle-cli scan --record`. Each trace is replayed through the scan and must log exactly
// its golden file (tests/data/golden/<trace>.log; QV_UPDATE_GOLDEN=1 rewrites it), ask no
// question the kernel was not asked, and hold what the reference readers (lsblk, smartctl,
// nvme) said of the same disks when the trace was made.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim_system.h"
#include "platform/sim/sim_trace_replay.h"
#include "platform/wstring_wtf.h"
#include "tests/golden_scan.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

fs::path trace_file(const std::string& name) {
    return fs::path(QV_TEST_DATA) / "traces" / (name + ".jsonl");
}

fs::path golden_file(const std::string& name) {
    return fs::path(QV_TEST_DATA) / "golden" / (name + ".log");
}

// scripts/vm-scan records with --timeout 120; the time-out is part of every command sent.
constexpr std::uint32_t recorded_timeout = 120;

struct replayed {
    std::unique_ptr<sim_system> sys;
    std::unique_ptr<storage_stack> stack;
    std::string log;
    std::vector<std::string> misses;
};

void replay(const std::string& name, replayed& out) {
    std::string error;
    ASSERT_TRUE(load_sim_trace(trace_file(name).string(), out.sys, error)) << error;
    test::scan_result r = test::scan_with_pinned_clock(*out.sys, recorded_timeout);
    out.stack = std::move(r.stack);
    out.log = std::move(r.log);
    out.misses = static_cast<trace_replay_system&>(*out.sys).misses();
    ASSERT_TRUE(out.stack);
}

// What the reference readers said of one disk of the VM.
struct known_disk {
    const char* serial;
    std::uint64_t bytes;
    const char* model; // as the scan's dump shows it; "" when not checked
    int nvme_warning = -1; // the health log's critical warning; -1: not an NVMe disk
};

struct vm_trace {
    const char* name;
    std::vector<known_disk> disks;
};

const vm_trace traces[] = {
    {"vm-default",
     {{"HSATA0001", 1073741824, "HARNESS SATA HDD"},
      {"HSSD0002", 1342177280, "HARNESS SATA SSD"},
      {"HPATA0001", 805306368, ""},
      {"HNVME0001", 1610612736, "QEMU NVMe Ctrl", 0},
      {"HUSB0001", 536870912, ""},
      {"HUASD001", 671088640, "UAS DISK"},
      {"HMEGASAS01", 2147483648, "MEGASAS DISK"},
      {"HMPTSAS01", 2684354560, "MPTSAS DISK"},
      {"HLSI01", 2952790016, "LSI DISK"}}},
    // The same machine with a GPT and an MBR disk, ext4 and vfat file systems, two of them
    // mounted, and an md raid1 over one partition of each.
    {"vm-volumes",
     {{"HSATA0001", 1073741824, "HARNESS SATA HDD"},
      {"HSSD0002", 1342177280, "HARNESS SATA SSD"},
      {"HNVME0001", 1610612736, "QEMU NVMe Ctrl", 0}}},
    // Two NVMe controllers (one with two namespaces, one reporting a critical warning), a USB 2
    // disk on EHCI, MegaRAID gen 2, virtio SCSI and virtio block, an empty ATAPI drive.
    {"vm-mix",
     {{"HNVME0002", 1879048192, "QEMU NVMe Ctrl", 0},
      {"HNVME0002", 268435456, "QEMU NVMe Ctrl", 0},
      {"HNVMEWARN", 1744830464, "QEMU NVMe Ctrl", 4},
      {"HUSB0002", 402653184, "QEMU HARDDISK"},
      {"HMEGASAS-GEN201", 2415919104, "MEGASAS-GEN2 DIS"},
      {"HVIRTIO-SCSI01", 3221225472, "VIRTIO-SCSI DISK"},
      {"HVIRTIO01", 3489660928, ""}}},
};

class VmTrace : public ::testing::TestWithParam<vm_trace> {};

TEST_P(VmTrace, ReplaysToTheGoldenLog) {
    const vm_trace& t = GetParam();
    replayed r;
    ASSERT_NO_FATAL_FAILURE(replay(t.name, r));
    EXPECT_EQ(r.misses, std::vector<std::string>{}) << "the replay asked what was not recorded";
    test::expect_golden_log(golden_file(t.name), r.log);
}

TEST_P(VmTrace, HoldsWhatTheReferenceReadersSaw) {
    const vm_trace& t = GetParam();
    replayed r;
    ASSERT_NO_FATAL_FAILURE(replay(t.name, r));
    for (const known_disk& k : t.disks) {
        SCOPED_TRACE(k.serial);
        const drive_record* found = nullptr;
        for (const drive_record& d : r.stack->devs)
            if (d.serial == k.serial && d.disk_size == k.bytes)
                found = &d;
        ASSERT_NE(found, nullptr) << "no drive with this serial and size";
        if (*k.model) {
            EXPECT_NE(found->product.find(k.model), std::string::npos) << found->product;
        }
        if (k.nvme_warning >= 0) {
            ASSERT_TRUE(found->has_nvme_smart);
            EXPECT_EQ(found->nvme_smart[0], k.nvme_warning);
        }
    }
}

// The volumes blkid and findmnt saw on the prepared machine, and the md mirror the software
// array tree gave for the ext4 file system on it.
TEST(VmTraceVolumes, FileSystemsMountsAndTheMirror) {
    replayed r;
    ASSERT_NO_FATAL_FAILURE(replay("vm-volumes", r));
    const struct {
        const char16_t* label;
        const char16_t* fs;
        const char16_t* mount; // nullptr: not mounted
    } expected[] = {
        {u"QVGPTEXT4", u"ext4", u"/tmp/qv-mnt-ext4/"},
        {u"QVGPTFAT", u"vfat", u"/tmp/qv-mnt-vfat/"},
        {u"QVMBRFAT", u"vfat", nullptr},
        {u"QVMBREXT4", u"ext4", nullptr},
        {u"QVMDEXT4", u"ext4", nullptr},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(to_utf8(e.label));
        const volume_record* v = nullptr;
        for (const volume_record& x : r.stack->vols)
            if (x.label == e.label)
                v = &x;
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->fs_name, e.fs);
        if (e.mount)
            EXPECT_EQ(v->mount_points, std::vector<std::u16string>{e.mount});
        else
            EXPECT_TRUE(v->mount_points.empty());
        EXPECT_FALSE(v->extents.empty());
    }
    // The mirror's two members lie on the GPT and the MBR disk.
    const volume_record* md = nullptr;
    for (const volume_record& x : r.stack->vols)
        if (x.label == u"QVMDEXT4")
            md = &x;
    ASSERT_NE(md, nullptr);
    ASSERT_EQ(md->extents.size(), 2u);
    EXPECT_NE(md->extents[0].disk, md->extents[1].disk);
    EXPECT_TRUE(md->has_vds);
}

INSTANTIATE_TEST_SUITE_P(Kernels, VmTrace, ::testing::ValuesIn(traces), [](const auto& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (c == '-')
            c = '_';
    return n;
});

} // namespace
} // namespace qv
