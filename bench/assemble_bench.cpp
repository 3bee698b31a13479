// Cost of storage stack assembly as the stack grows. A fixed set of drives (some behind a RAID
// controller) carries P partitions in all, with gaps and a few overlaps, and P volumes: one
// extent inside each partition, every tenth volume also spanning a second drive, and a few
// extents that lie in no partition. The goal: ten times the partitions and volumes cost at most
// twelve times the time.
#include <benchmark/benchmark.h>

#include <string>

#include "storage/storage_stack.h"

namespace qv {
namespace {

constexpr int drive_count = 16;
constexpr std::uint64_t mib = 1ull << 20;

storage_stack make_stack(int partitions) {
    storage_stack s;
    controller_record ctrl;
    ctrl.device_id = u"pci\\ven_1000&dev_0097";
    ctrl.description = "RAID";
    ctrl.raid_interface = raid_interface_csmi;
    for (int i = 0; i < 4; ++i) {
        raid_drive_record r;
        r.number = i;
        r.serial = "PHY" + std::to_string(i);
        ctrl.drives.push_back(r);
    }
    s.ctrls.push_back(ctrl);

    const int per_drive = (partitions + drive_count - 1) / drive_count;
    for (int d = 0; d < drive_count; ++d) {
        drive_record dr;
        dr.device_number = drive_count - 1 - d; // out of order, as enumeration may give them
        dr.serial = d < 4 ? "PHY" + std::to_string(d) : "S" + std::to_string(d);
        if (d < 4)
            dr.parent_id = ctrl.device_id;
        dr.disk_size = static_cast<std::uint64_t>(per_drive) * 2 * mib + mib;
        s.devs.push_back(dr);
    }
    // Partitions of 1 MiB every 2 MiB, listed in reverse; every 50th overlaps its successor.
    std::vector<std::pair<int, std::uint64_t>> where; // (drive number, offset) per partition
    for (int p = 0; p < partitions; ++p) {
        const int d = p % drive_count;
        const int k = p / drive_count;
        partition_record pr;
        pr.number = k + 1;
        pr.offset = static_cast<std::uint64_t>(k) * 2 * mib + mib;
        pr.length = p % 50 == 49 ? 2 * mib + mib / 2 : mib;
        s.devs[static_cast<std::size_t>(d)].partitions.insert(
            s.devs[static_cast<std::size_t>(d)].partitions.begin(), pr);
        where.emplace_back(drive_count - 1 - d, pr.offset);
    }
    for (int v = 0; v < partitions; ++v) {
        volume_record vol;
        vol.name = u"\\\\?\\Volume{" + std::u16string(1, static_cast<char16_t>(u'a' + v % 26)) +
                   u"}\\";
        extent_record e;
        e.disk = static_cast<std::uint32_t>(where[static_cast<std::size_t>(v)].first);
        e.offset = where[static_cast<std::size_t>(v)].second + mib / 4;
        e.length = mib / 2;
        vol.extents.push_back(e);
        if (v % 10 == 0) {
            extent_record other = e;
            other.disk = (e.disk + 1) % drive_count;
            vol.extents.push_back(other);
            vol.has_vds = true;
            vol.vds.type = 12;
        }
        if (v % 97 == 0) {
            extent_record stray = e;
            stray.offset = 0; // before the first partition
            vol.extents.push_back(stray);
        }
        s.vols.push_back(std::move(vol));
    }
    return s;
}

// A fresh stack each time: the scan's case.
void assemble_scan(benchmark::State& state) {
    const int partitions = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        storage_stack s = make_stack(partitions);
        state.ResumeTiming();
        s.assemble(nullptr);
        benchmark::DoNotOptimize(s.vcxs.data());
        state.PauseTiming();
        s = storage_stack{};
        state.ResumeTiming();
    }
    state.SetComplexityN(partitions);
}
BENCHMARK(assemble_scan)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

// An assembled stack assembled again: the snapshot case, where derived data is cleared first.
void assemble_again(benchmark::State& state) {
    const int partitions = static_cast<int>(state.range(0));
    storage_stack s = make_stack(partitions);
    s.assemble(nullptr);
    for (auto _ : state) {
        s.assemble(nullptr);
        benchmark::DoNotOptimize(s.vcxs.data());
    }
    state.SetComplexityN(partitions);
}
BENCHMARK(assemble_again)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

} // namespace
} // namespace qv

BENCHMARK_MAIN();
