// A whole scan of a simulated machine of N drives, SATA and NVMe alternating (see
// make_machine), writing its log through the time stamp into the log file; side by side with
// the file logger alone writing the same lines. The scan's own work should stay small beside
// its log, and the cost per drive flat from 25 to 2,500 drives.
//
// The scan's own cost, with the null logger, per drive from 25 to 10,000 drives: goal flat
// within 15%. The same with nine drives in ten answering no geometry (the device pass drops
// them), which must stay flat as well.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "logging/file_logger.h"
#include "logging/logger.h"
#include <nlohmann/json.hpp>

#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_system.h"
#include "platform/wstring_wtf.h"
#include "scan/storage_scan.h"
#include "storage/storage_stack.h"

namespace {

using namespace qv;

// N drives on two controllers, even numbers SATA disks that answer all four ATA transports
// (IDENTIFY and SMART pages with three attributes), odd numbers NVMe drives answering the
// miniport's Identify and health log; each with descriptors and one MBR partition, and with
// geometry but for the first `without_geometry` drives of every ten.
std::unique_ptr<sim_system> make_machine(std::uint32_t drives, std::uint32_t without_geometry = 0) {
    using nlohmann::json;
    const std::string sata = "PCI\\VEN_8086&DEV_A352\\3&1&0&B8";
    const std::string nvme_ctrl = "PCI\\VEN_144D&DEV_A808\\4&2&0&00";
    json nodes = json::array({{{"id", sata}, {"description", "Standard SATA AHCI Controller"}},
                              {{"id", nvme_ctrl}, {"description", "Standard NVM Express Controller"}}});
    json disks = json::array();
    char buf[128];
    for (std::uint32_t i = 0; i < drives; ++i) {
        const bool nvme = i % 2 == 1;
        std::snprintf(buf, sizeof buf, "SCSI\\DISK&VEN_&PROD_BENCH\\4&%x&0&000000", i);
        const std::string node = buf;
        nodes.push_back({{"id", node},
                         {"parent", nvme ? nvme_ctrl : sata},
                         {"friendly_name", "BENCH DRIVE " + std::to_string(i)},
                         {"removal_policy", 1}});
        std::snprintf(buf, sizeof buf, "S%08u", i);
        const std::string serial = buf;
        const std::uint32_t bus = nvme ? 17 : 11;
        json d = {
            {"number", i},
            {"node", node},
            {"interface", "\\\\?\\scsi#disk&prod_bench#" + std::to_string(i) +
                              "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
            {"descriptor", {{"product", std::string(nvme ? "BENCH NVME " : "BENCH SSD ") +
                                            std::to_string(i)},
                            {"revision", "1.0"},
                            {"serial", serial},
                            {"bus_type", bus}}},
            {"adapter", {{"bus_type", bus}}},
            {"trim", true},
            {"seek_penalty", false},
            {"layout", {{"style", "mbr"}, {"signature", 0x1234 + i},
                        {"partitions", json::array({{{"number", 1}, {"offset", 1048576},
                                                     {"length", 512109142016ull}, {"type", 7},
                                                     {"hidden_sectors", 2048}}})}}},
            {"scsi_address", {{"port", i % 256}, {"target", i / 256}}}};
        if (i % 10 >= without_geometry)
            d["geometry"] = {{"cylinders", 62260}, {"tracks_per_cylinder", 255},
                             {"sectors_per_track", 63}, {"disk_size", 512110190592ull}};
        if (nvme) {
            d["target"] = "nvme";
            d["nvme"] = {{"identify", {{"vid", 0x144d}, {"serial", serial},
                                       {"model", "BENCH NVME 512GB"}, {"firmware", "1B2QEXM7"},
                                       {"total_capacity", 512110190592ull}}},
                         {"health", {{"temperature_celsius", 38}, {"available_spare", 100},
                                     {"spare_threshold", 10}, {"power_on_hours", 1234},
                                     {"power_cycles", 99}}}};
        } else {
            d["target"] = "ata";
            d["identify"] = {{"model", "BENCH SSD 512GB"}, {"serial", serial}, {"firmware", "1.0"},
                             {"capacity", 512110190592ull}, {"features", {"smart", "trim"}}};
            d["smart"] = {{"attributes",
                           json::array({{{"id", 5}, {"flags", "0x0033"}, {"current", 100},
                                         {"raw", 0}, {"threshold", 10}},
                                        {{"id", 9}, {"flags", "0x0032"}, {"current", 99},
                                         {"raw", 1234}, {"threshold", 0}},
                                        {{"id", 194}, {"flags", "0x0022"}, {"current", 62},
                                         {"raw", 38}, {"threshold", 0}}})}};
        }
        disks.push_back(std::move(d));
    }
    const json file = {{"machine", {{"computer_name", "BENCH"}}}, {"nodes", nodes}, {"disks", disks}};
    sim_machine m;
    std::string error;
    if (!parse_sim_machine(file.dump(), "bench.json", m, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    return std::make_unique<sim_system>(std::move(m));
}

// Keeps the lines as the file logger receives them (indentation included), for the
// logging-only run.
class line_capture final : public logger {
public:
    void vlog(const char*, const char* format, va_list args) override {
        char buf[2048];
        std::vsnprintf(buf, sizeof buf, format, args);
        lines.emplace_back(buf);
    }
    std::vector<std::string> lines;
};

std::filesystem::path log_path(const char* name) {
    return std::filesystem::temp_directory_path() / name;
}

logger* new_log_chain(const std::filesystem::path& path) {
    auto* file = new the_file_logger(from_utf8(path.string()));
    logger* log = new_time_logger(file);
    file->decref();
    return log;
}

void scan_into_file(benchmark::State& state) {
    const auto drives = static_cast<std::uint32_t>(state.range(0));
    const auto sys = make_machine(drives);
    const auto path = log_path("qv_scan_bench_scan.log");
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(path);
        logger* log = new_log_chain(path);
        storage_stack stack;
        state.ResumeTiming();
        run_storage_scan(*sys, stack, 30, true, log, nullptr);
        log->decref();
        benchmark::DoNotOptimize(stack.devs.data());
        state.PauseTiming();
        bytes = std::filesystem::file_size(path);
        state.ResumeTiming();
    }
    std::filesystem::remove(path);
    state.counters["log_bytes"] = static_cast<double>(bytes);
    state.counters["per_drive"] = benchmark::Counter(
        static_cast<double>(drives), benchmark::Counter::kIsIterationInvariantRate |
                                         benchmark::Counter::kInvert);
}

void log_only_into_file(benchmark::State& state) {
    const auto drives = static_cast<std::uint32_t>(state.range(0));
    auto* capture = new line_capture;
    {
        const auto sys = make_machine(drives);
        storage_stack stack;
        run_storage_scan(*sys, stack, 30, true, capture, nullptr);
    }
    const auto path = log_path("qv_scan_bench_log.log");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(path);
        logger* log = new_log_chain(path);
        state.ResumeTiming();
        for (const auto& line : capture->lines)
            log->log(2, "%s", line.c_str());
        log->decref();
    }
    std::filesystem::remove(path);
    state.counters["lines"] = static_cast<double>(capture->lines.size());
    state.counters["per_drive"] = benchmark::Counter(
        static_cast<double>(drives), benchmark::Counter::kIsIterationInvariantRate |
                                         benchmark::Counter::kInvert);
    capture->decref();
}

// Machines are built once per shape: a run of a benchmark function is repeated while the
// library settles the iteration count, and 10,000 drives take a while to build.
sim_system& cached_machine(std::uint32_t drives, std::uint32_t without_geometry) {
    static std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<sim_system>> made;
    auto& m = made[{drives, without_geometry}];
    if (!m)
        m = make_machine(drives, without_geometry);
    return *m;
}

// The scan alone: every log line goes to the null logger.
void scan_null_log(benchmark::State& state) {
    const auto drives = static_cast<std::uint32_t>(state.range(0));
    const auto without_geometry = static_cast<std::uint32_t>(state.range(1));
    sim_system& sys = cached_machine(drives, without_geometry);
    std::size_t kept = 0;
    for (auto _ : state) {
        auto stack = std::make_unique<storage_stack>();
        run_storage_scan(sys, *stack, 30, true, null_logger(), nullptr);
        kept = stack->devs.size();
        benchmark::DoNotOptimize(stack->devs.data());
        state.PauseTiming(); // freeing the stack is not part of the scan
        stack.reset();
        state.ResumeTiming();
    }
    state.counters["kept"] = static_cast<double>(kept);
    state.counters["per_drive"] = benchmark::Counter(
        static_cast<double>(drives), benchmark::Counter::kIsIterationInvariantRate |
                                         benchmark::Counter::kInvert);
}

BENCHMARK(scan_null_log)
    ->ArgNames({"drives", "no_geometry_in_10"})
    ->ArgsProduct({{25, 100, 400, 1600, 2500, 10000}, {0, 9}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(scan_into_file)->Arg(25)->Arg(256)->Arg(2500)->Unit(benchmark::kMillisecond);
BENCHMARK(log_only_into_file)->Arg(25)->Arg(256)->Arg(2500)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
