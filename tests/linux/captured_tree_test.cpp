// The Linux back end over a system tree captured from a real kernel: every sysfs, procfs and
// device file a root scan of the storage test VM read (QUARVELLE_CAPTURE), kept in
// tests/data/sysfs/<name>/. Scanned again with every kernel command refused, it shows what the
// sysfs side of the translation makes of the kernel's own files: the disks, their numbers,
// nodes, IDs and descriptors, SCSI addresses, hosts and USB hubs. The log must equal
// tests/data/golden/<name>.log (QV_UPDATE_GOLDEN=1 rewrites it), and the disks must carry what
// lsblk said of them when the tree was captured.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
    std::vector<known_disk> disks;
};

const captured_tree trees[] = {
    {"vm-default-tree",
     {{"sata", "HSATA0001", 1073741824},
      {"sata-ssd", "HSSD0002", 1342177280},
      {"ide", "HPATA0001", 805306368},
      {"nvme", "HNVME0001", 1610612736},
      {"usb", "HUSB0001", 536870912},
      {"uas", "HUASD001", 671088640},
      {"megasas", "HMEGASAS01", 2147483648},
      {"mptsas", "HMPTSAS01", 2684354560},
      {"lsi", "HLSI01", 2952790016}}},
};

// Every ioctl and SG_IO refused as for a process without the right to send them.
linux_kernel_calls refusing_calls() {
    linux_kernel_calls calls;
    calls.ioctl = [](int, unsigned long, void*) { return EACCES; };
    calls.nvme_ioctl = [](int, unsigned long, void*) { return EACCES; };
    calls.sg = [](int, sg_io_hdr&) { return EACCES; };
    return calls;
}

struct scanned {
    std::unique_ptr<storage_stack> stack;
    std::string log;
    std::size_t open_handles = 0;
};

// A copy of the captured tree with the empty folders git does not keep (a driver's folder
// that a `driver` link names, an empty `holders`) made again from the list beside it.
void restore_tree(const std::string& name, const fs::path& to) {
    const fs::path from = fs::path(QV_TEST_DATA) / "sysfs" / name;
    ASSERT_TRUE(fs::is_directory(from)) << from;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::ifstream list(fs::path(QV_TEST_DATA) / "sysfs" / (name + ".empty-folders"));
    ASSERT_TRUE(list) << name << ".empty-folders is missing";
    for (std::string line; std::getline(list, line);)
        if (!line.empty())
            fs::create_directories(to / line);
}

void scan_tree(const std::string& name, scanned& out) {
    test::scratch_dir copy;
    const fs::path root = copy.path() / "root";
    ASSERT_NO_FATAL_FAILURE(restore_tree(name, root));
    linux_system sys(system_paths(root.string()), refusing_calls());
    test::scan_result r = test::scan_with_pinned_clock(sys, 30);
    out.stack = std::move(r.stack);
    out.log = std::move(r.log);
    out.open_handles = sys.open_handles();
    ASSERT_TRUE(out.stack);
}

class CapturedTree : public ::testing::TestWithParam<captured_tree> {};

TEST_P(CapturedTree, ScansToTheGoldenLog) {
    const captured_tree& t = GetParam();
    scanned s;
    ASSERT_NO_FATAL_FAILURE(scan_tree(t.name, s));
    EXPECT_EQ(s.open_handles, 0u);
    test::expect_golden_log(fs::path(QV_TEST_DATA) / "golden" / (std::string(t.name) + ".log"),
                            s.log);
}

TEST_P(CapturedTree, DisksCarryWhatLsblkSaw) {
    const captured_tree& t = GetParam();
    scanned s;
    ASSERT_NO_FATAL_FAILURE(scan_tree(t.name, s));
    for (const known_disk& k : t.disks) {
        SCOPED_TRACE(k.name);
        const drive_record* found = nullptr;
        for (const drive_record& d : s.stack->devs)
            if (d.serial == k.serial)
                found = &d;
        ASSERT_NE(found, nullptr) << "no drive with serial " << k.serial;
        EXPECT_EQ(found->disk_size, k.bytes);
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
