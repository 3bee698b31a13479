// Filling the whole left pane of a 256-drive stack, next to loading (parsing and assembling)
// the snapshot of the same stack in the same run. Goal: the fill under 5 ms.
//
// The stack: 240 plain drives, four hardware arrays of four members each behind one
// controller, and two volumes per drive (one with a drive letter or a folder mount, each with
// one extent, every tenth spanning a second drive).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pages/left_pane.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"

namespace {

constexpr int drive_count = 256;
constexpr int array_count = 4;
constexpr int members_per_array = 4;

std::u16string text(const std::string& s) { return qv::from_utf8(s); }

std::string snapshot_bytes() {
    qv::storage_stack s;
    qv::controller_record ctrl;
    ctrl.device_id = u"pci\\ven_1000&dev_0097\\0";
    ctrl.raid_interface = qv::raid_interface_csmi;
    for (int a = 0; a < array_count; ++a) {
        qv::raid_volume_record v;
        v.number = static_cast<std::uint32_t>(a);
        v.level = 17;
        v.capacity = 2000398934016ull;
        v.page83_id = "6" + std::to_string(a);
        for (int m = 0; m < members_per_array; ++m) {
            qv::raid_drive_record r;
            r.number = a * members_per_array + m;
            r.serial = "  ZC" + std::to_string(1000 + r.number) + "  ";
            r.capacity = 1000204886016ull;
            v.drives.push_back(static_cast<std::uint32_t>(r.number));
            ctrl.drives.push_back(r);
        }
        ctrl.volumes.push_back(v);
    }
    s.ctrls.push_back(ctrl);
    for (int n = 0; n < drive_count; ++n) {
        qv::drive_record& d = s.devs.emplace_back();
        d.device_number = n;
        d.device_path = text("\\\\.\\PhysicalDrive" + std::to_string(n));
        d.interface_path = text("/sys/block/sd" + std::to_string(n));
        d.serial = "S" + std::to_string(100000 + n);
        d.bus_type = n < array_count ? 8 : (n % 7 == 0 ? 7 : 11);
        d.usb.current_speed = 8;
        d.incurs_seek_penalty = n % 2;
        d.has_geometry = true;
        d.disk_size = 1000204886016ull + static_cast<std::uint64_t>(n) * 4096;
        if (n < array_count) {
            d.parent_id = ctrl.device_id;
            d.identifiers = {"6" + std::to_string(n)};
        }
        for (int p = 0; p < 2; ++p) {
            qv::volume_record& v = s.vols.emplace_back();
            v.name = text("\\\\?\\Volume{" + std::to_string(n * 2 + p) + "}\\");
            v.label = u"Data";
            v.serial = 0x1234ABCDu + static_cast<std::uint32_t>(n);
            v.length = 500102443008ull;
            v.extents.push_back({static_cast<std::uint32_t>(n), v.length, 1ull << 20});
            if (n % 10 == 0)
                v.extents.push_back({static_cast<std::uint32_t>((n + 1) % drive_count), 1u << 30, 0});
            if (p == 0)
                v.mount_points = {text(std::string(1, static_cast<char>('C' + n % 24)) + ":\\")};
            else
                v.mount_points = {text("/mnt/disk" + std::to_string(n))};
        }
    }
    s.assemble(nullptr);
    std::string out;
    s.serialize(out);
    return out;
}

double median(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Each iteration times one fill and, outside the benchmark's own clock, one load of the same
// snapshot, so that `of_load` (the fill's median time over the load's) compares the two under
// the same load of the machine.
void BM_left_pane_256_drives(benchmark::State& state) {
    static const std::string bytes = snapshot_bytes();
    qv::storage_stack shown;
    if (!shown.parse(bytes))
        state.SkipWithError("parse failed");
    shown.assemble(nullptr);
    using clock = std::chrono::steady_clock;
    std::vector<double> fill_times, load_times;
    std::size_t rows = 0;
    const qv::selection_memory memory{4, u"\\\\?\\Volume{511}\\"};
    for (auto _ : state) {
        const auto start = clock::now();
        qv::left_pane pane = qv::fill_left_pane(shown, memory, false);
        benchmark::DoNotOptimize(pane.rows.data());
        fill_times.push_back(std::chrono::duration<double>(clock::now() - start).count());
        rows = pane.rows.size();
        state.PauseTiming();
        pane = qv::left_pane();
        const auto load_start = clock::now();
        qv::storage_stack loaded;
        if (!loaded.parse(bytes))
            state.SkipWithError("parse failed");
        loaded.assemble(nullptr);
        benchmark::DoNotOptimize(loaded.items.data());
        load_times.push_back(std::chrono::duration<double>(clock::now() - load_start).count());
        loaded = qv::storage_stack();
        state.ResumeTiming();
    }
    if (fill_times.empty())
        return;
    const double fill = median(fill_times), load = median(load_times);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["fill_median_ms"] = fill * 1e3;
    state.counters["load_median_ms"] = load * 1e3;
    state.counters["of_load"] = fill / load;
}
BENCHMARK(BM_left_pane_256_drives)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
