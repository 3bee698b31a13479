// Throughput of the snapshot format on a file just under the loader's 16 MiB limit: parsing,
// parsing followed by assembly (what loading a snapshot costs), and serialising, each in bytes
// of snapshot per second, next to memcpy of the same buffer in the same run.
//
// The stack is what a large machine's scan leaves: drives with full data blocks and GPT
// partitions, and for every partition a volume with one extent and a mount point. It is
// assembled before it is written, as the program writes its last scan.
//
// Loading a snapshot of 2,500 such drives with one partition each (parse and assembly) is also timed against memcpy of
// the same bytes in the same run: goal at least 15% of memcpy's speed (`of_memcpy` >= 0.15).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "storage/storage_stack.h"

namespace {

constexpr std::size_t size_limit = 16u << 20;
constexpr int partitions_per_drive = 8;

template <std::size_t N> void fill(std::array<std::uint8_t, N>& b, unsigned seed) {
    for (std::size_t i = 0; i < N; ++i)
        b[i] = static_cast<std::uint8_t>(i * 31 + seed);
}

void add_drive(qv::storage_stack& s, int n, int partitions = partitions_per_drive) {
    qv::drive_record& d = s.devs.emplace_back();
    d.device_number = n;
    d.friendly_name = "ATA Example SSD 1TB " + std::to_string(n);
    d.device_path = u"/dev/sd" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26));
    d.interface_path = u"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    d.device_id = u"scsi\\disk&ven_ata&prod_example_ssd\\" + std::u16string(1, u'0' + n % 10);
    d.parent_id = u"pci\\ven_8086&dev_a352&subsys_86941043&rev_10\\3&11583659&0&b8";
    d.vendor = "ATA";
    d.product = "Example SSD 1TB";
    d.revision = "1B6Q";
    d.serial = "S3Z1NB0K" + std::to_string(100000 + n);
    d.raw_serial = "      " + d.serial;
    d.bus_type = 11;
    d.identifiers = {"naa.5002538e40a1b2c3"};
    d.opened = d.has_geometry = true;
    d.cylinders = 121601;
    d.tracks_per_cylinder = 255;
    d.sectors_per_track = 63;
    d.bytes_per_sector = 512;
    d.disk_size = 1000204886016ull;
    d.partition_style = 2;
    d.trim_enabled = 1;
    d.incurs_seek_penalty = 0;
    d.identify_sources = qv::identify_source::ata_pt;
    d.smart_sources = qv::identify_source::ata_pt;
    fill(d.identify, n);
    fill(d.smart.attributes, n + 1);
    fill(d.smart.thresholds, n + 2);
    fill(d.nvme_identify, n + 3);
    fill(d.nvme_smart, n + 4);
    fill(d.vendor_smart, n + 5);

    const std::uint64_t part_length = 100ull << 30;
    for (int p = 0; p < partitions; ++p) {
        qv::partition_record& r = d.partitions.emplace_back();
        r.number = p + 1;
        r.offset = (1ull << 20) + p * part_length;
        r.length = part_length;
        r.hidden_sectors = 0;
        r.gpt_type = {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
        r.gpt_id = {static_cast<std::uint32_t>(n * 64 + p), 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
        r.gpt_attributes = 0;
        r.gpt_name = u"Basic data partition";

        qv::volume_record& v = s.vols.emplace_back();
        v.name = u"\\\\?\\Volume{6a3b1f2e-0000-0000-0000-" + std::u16string(12, u'0' + p) + u"}\\";
        v.dos_device = u"/dev/sda" + std::u16string(1, static_cast<char16_t>(u'1' + p));
        v.symlink = u"/sys/devices/virtual/block/sda" + std::u16string(1, u'1' + p);
        v.has_info = true;
        v.label = u"Data";
        v.fs_name = u"ext4";
        v.serial = 0x1234ABCDu + p;
        v.fs_flags = 0x3E700FF;
        v.extents.push_back({static_cast<std::uint32_t>(n), r.length - (1u << 20), r.offset});
        v.length = r.length;
        v.total_free = v.free_for_user = r.length / 2;
        v.total_for_user = r.length;
        v.mount_points = {u"/mnt/disk" + std::u16string(1, u'0' + n % 10) + u"/part" +
                          std::u16string(1, u'0' + p)};
    }
}

std::size_t serialized_size(const qv::storage_stack& s) {
    std::string out;
    s.serialize(out);
    return out.size();
}

// The snapshot bytes: as many drives as fit under the limit.
const std::string& snapshot() {
    static const std::string bytes = [] {
        qv::storage_stack one;
        add_drive(one, 0);
        one.assemble(nullptr); // space entries and free extents count too
        const std::size_t empty = serialized_size(qv::storage_stack());
        const std::size_t per_drive = serialized_size(one) - empty + 64; // longer texts later
        const int drives = static_cast<int>((size_limit - empty) / per_drive);

        qv::storage_stack s;
        for (int n = 0; n < drives; ++n)
            add_drive(s, n);
        s.assemble(nullptr);
        std::string out;
        s.serialize(out);
        return out;
    }();
    return bytes;
}

// The bytes of a snapshot of `drives` drives with one partition and volume each, assembled.
std::string snapshot_of(int drives) {
    qv::storage_stack s;
    for (int n = 0; n < drives; ++n)
        add_drive(s, n, 1);
    s.assemble(nullptr);
    std::string out;
    s.serialize(out);
    return out;
}

void report(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_memcpy(benchmark::State& state) {
    const std::string& src = snapshot();
    std::vector<char> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    report(state, src.size());
}
BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond);

void BM_parse(benchmark::State& state) {
    const std::string& bytes = snapshot();
    for (auto _ : state) {
        qv::storage_stack s;
        if (!s.parse(bytes))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(s.devs.data());
        state.PauseTiming(); // freeing the stack is not part of loading it
        s = qv::storage_stack();
        state.ResumeTiming();
    }
    report(state, bytes.size());
}
BENCHMARK(BM_parse)->Unit(benchmark::kMillisecond);

void BM_parse_assemble(benchmark::State& state) {
    const std::string& bytes = snapshot();
    for (auto _ : state) {
        qv::storage_stack s;
        if (!s.parse(bytes))
            state.SkipWithError("parse failed");
        s.assemble(nullptr);
        benchmark::DoNotOptimize(s.items.data());
        state.PauseTiming();
        s = qv::storage_stack();
        state.ResumeTiming();
    }
    report(state, bytes.size());
}
BENCHMARK(BM_parse_assemble)->Unit(benchmark::kMillisecond);

// Each iteration times one load and one memcpy of the same bytes (the copy outside the
// benchmark's own clock), so that `of_memcpy`, memcpy's time over the load's, compares the two
// under the same load of the machine.
void BM_load_2500_drives(benchmark::State& state) {
    static const std::string bytes = snapshot_of(2500);
    std::vector<char> dst(bytes.size());
    using clock = std::chrono::steady_clock;
    std::vector<double> load_times, copy_times;
    for (auto _ : state) {
        const auto start = clock::now();
        qv::storage_stack s;
        if (!s.parse(bytes))
            state.SkipWithError("parse failed");
        s.assemble(nullptr);
        benchmark::DoNotOptimize(s.items.data());
        const auto loaded = clock::now();
        state.PauseTiming();
        s = qv::storage_stack();
        const auto copy_start = clock::now();
        std::memcpy(dst.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        copy_times.push_back(std::chrono::duration<double>(clock::now() - copy_start).count());
        load_times.push_back(std::chrono::duration<double>(loaded - start).count());
        state.ResumeTiming();
    }
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2),
                         v.end());
        return v[v.size() / 2];
    };
    report(state, bytes.size());
    if (!load_times.empty())
        state.counters["of_memcpy"] = median(copy_times) / median(load_times);
}
BENCHMARK(BM_load_2500_drives)->Unit(benchmark::kMillisecond);

void BM_serialize(benchmark::State& state) {
    qv::storage_stack s;
    if (!s.parse(snapshot()))
        state.SkipWithError("parse failed");
    s.assemble(nullptr);
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out; // a new buffer each time, as when the program writes a file
        s.serialize(out);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, size);
}
BENCHMARK(BM_serialize)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
