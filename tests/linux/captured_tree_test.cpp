// The Linux back end over a machine captured from a real kernel: every sysfs, procfs and
// device file a root scan of the storage test VM read (QUARVELLE_CAPTURE), kept in
// tests/data/sysfs/<name>/, and the kernel's answers to every ioctl, SG_IO and NVMe command
// of that scan (--kernel-trace), tests/data/traces/<name>.kernel.jsonl.
//  - With the kernel's answers replayed, the whole back end (translation included) must write
//    exactly the log the scan wrote in the VM: tests/data/golden/<trace>.log, the same file
//    the system-level trace of that scan replays to.
//  - With every kernel command refused, the sysfs side alone must write
//    tests/data/golden/<name>-refused.log, and the disks must still carry what lsblk said.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/kernel_trace.h"
#include "platform/linux/linux_system.h"
#include "tests/golden_scan.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct known_disk {
    const char* name; // as the VM named it
    const char* serial;
    std::uint64_t bytes;
};

struct captured_tree {
    const char* name;
    const char* golden; // the log the scan wrote in the VM
    std::vector<known_disk> disks;
};

const captured_tree trees[] = {
    {"vm-default-tree", "vm-default",
     {{"sata", "HSATA0001", 1073741824},
      {"sata-ssd", "HSSD0002", 1342177280},
      {"ide", "HPATA0001", 805306368},
      {"nvme", "HNVME0001", 1610612736},
      {"usb", "HUSB0001", 536870912},
      {"uas", "HUASD001", 671088640},
      {"megasas", "HMEGASAS01", 2147483648},
      {"mptsas", "HMPTSAS01", 2684354560},
      {"lsi", "HLSI01", 2952790016}}},
    {"vm-mix-tree", "vm-mix",
     {{"nvme-2ns", "HNVME0002", 1879048192},
      {"nvme-2ns", "HNVME0002", 268435456},
      {"nvme-warn", "HNVMEWARN", 1744830464},
      {"usb2", "HUSB0002", 402653184},
      {"megasas-gen2", "HMEGASAS-GEN201", 2415919104},
      {"virtio-scsi", "HVIRTIO-SCSI01", 3221225472},
      {"virtio-blk", "HVIRTIO01", 3489660928}}},
};

// Every ioctl and SG_IO refused as for a process without the right to send them.
linux_kernel_calls refusing_calls() {
    linux_kernel_calls calls;
    calls.ioctl = [](int, unsigned long, void*) { return EACCES; };
    calls.sg = [](int, sg_io_hdr&) { return EACCES; };
    return calls;
}

struct scanned {
    std::unique_ptr<storage_stack> stack;
    std::string log;
    std::size_t open_handles = 0;
    std::vector<std::string> misses; // kernel commands the record did not hold
};

// A copy of the captured tree with the empty folders git does not keep (a driver's folder
// that a `driver` link names, an empty `holders`) made again from the list beside it, and each
// captured disk node made as long as sysfs says the disk is (sparse: it reads as zeros, as the
// VM's blank disks did).
void restore_tree(const std::string& name, const fs::path& to) {
    const fs::path from = fs::path(QV_TEST_DATA) / "sysfs" / name;
    ASSERT_TRUE(fs::is_directory(from)) << from;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::ifstream list(fs::path(QV_TEST_DATA) / "sysfs" / (name + ".empty-folders"));
    ASSERT_TRUE(list) << name << ".empty-folders is missing";
    for (std::string line; std::getline(list, line);)
        if (!line.empty())
            fs::create_directories(to / line);
    const system_paths tree(to.string());
    int error = 0;
    const auto disks = tree.list_directory("/sys/block", error);
    for (const auto& node : fs::directory_iterator(to / "dev")) {
        if (!node.is_regular_file())
            continue;
        const std::string name = node.path().filename().string();
        std::optional<std::uint64_t> sectors = tree.read_number("/sys/block/" + name + "/size");
        for (std::size_t i = 0; !sectors && disks && i < disks->size(); ++i)
            sectors = tree.read_number("/sys/block/" + (*disks)[i] + "/" + name + "/size");
        if (sectors)
            fs::resize_file(node.path(), *sectors * 512);
    }
}

void scan_tree(const std::string& name, bool with_kernel_answers, scanned& out) {
    test::scratch_dir copy;
    const fs::path root = copy.path() / "root";
    ASSERT_NO_FATAL_FAILURE(restore_tree(name, root));
    std::unique_ptr<kernel_trace_replay> kernel;
    linux_kernel_calls calls = refusing_calls();
    if (with_kernel_answers) {
        std::string error;
        const fs::path trace = fs::path(QV_TEST_DATA) / "traces" / (name + ".kernel.jsonl");
        ASSERT_TRUE(load_kernel_trace(trace.string(), root.string(), kernel, error)) << error;
        calls = kernel->calls();
    }
    // scripts/vm-scan scans with --timeout 120, which every command carries.
    linux_system sys(system_paths(root.string()), calls);
    sys.set_hardware_timeout(120);
    test::scan_result r = test::scan_with_pinned_clock(sys, 120);
    out.stack = std::move(r.stack);
    out.log = std::move(r.log);
    out.open_handles = sys.open_handles();
    if (kernel)
        out.misses = kernel->misses();
    ASSERT_TRUE(out.stack);
}

class CapturedTree : public ::testing::TestWithParam<captured_tree> {};

TEST_P(CapturedTree, WithTheKernelsAnswersWritesTheLogOfTheVm) {
    const captured_tree& t = GetParam();
    scanned s;
    ASSERT_NO_FATAL_FAILURE(scan_tree(t.name, true, s));
    EXPECT_EQ(s.open_handles, 0u);
    EXPECT_EQ(s.misses, std::vector<std::string>{}) << "a command the VM was not sent";
    // Never rewritten from here: the golden file is the VM's own log (the trace replay of
    // the same scan writes it).
    const std::string vm =
        test::read_file(fs::path(QV_TEST_DATA) / "golden" / (std::string(t.golden) + ".log"));
    ASSERT_FALSE(vm.empty());
    EXPECT_TRUE(vm == s.log) << "the back end's log differs from the VM's";
}

TEST_P(CapturedTree, WithEveryCommandRefusedScansToTheGoldenLog) {
    const captured_tree& t = GetParam();
    scanned s;
    ASSERT_NO_FATAL_FAILURE(scan_tree(t.name, false, s));
    EXPECT_EQ(s.open_handles, 0u);
    test::expect_golden_log(
        fs::path(QV_TEST_DATA) / "golden" / (std::string(t.name) + "-refused.log"), s.log);
}

TEST_P(CapturedTree, DisksCarryWhatLsblkSaw) {
    const captured_tree& t = GetParam();
    scanned s;
    ASSERT_NO_FATAL_FAILURE(scan_tree(t.name, false, s));
    for (const known_disk& k : t.disks) {
        SCOPED_TRACE(k.name);
        const drive_record* found = nullptr;
        for (const drive_record& d : s.stack->devs)
            if (d.serial == k.serial && d.disk_size == k.bytes)
                found = &d;
        ASSERT_NE(found, nullptr) << "no drive with serial " << k.serial << " and its size";
        // Every command was refused: nothing but sysfs stands behind these facts.
        EXPECT_EQ(found->identify_sources, 0u);
        EXPECT_FALSE(found->has_nvme_identify);
    }
    // The refusals are in the log, each with the code of EACCES.
    EXPECT_NE(s.log.find("DeviceIoControl() failed with 5"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kernels, CapturedTree, ::testing::ValuesIn(trees), [](const auto& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (c == '-')
            c = '_';
    return n;
});

} // namespace
} // namespace qv
