// What building a feedback body costs: a 16 MiB scan log on disk sent with a tail of 1 MiB,
// and the same 16 MiB sent whole from memory. Each iteration also copies the same bytes with
// memcpy outside the benchmark's clock, so that the ratio of the two throughputs (`of_memcpy`,
// the body's throughput over memcpy's) comes from the same run under the same load.
//
// Goal: the body is built at no less than 25% of memcpy's throughput.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "online/http_exchange.h"
#include "platform/os_text.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::size_t log_size = 16u << 20;
constexpr std::uint32_t tail_size = 1u << 20;

std::string sample_log() {
    std::string log;
    log.reserve(log_size);
    const std::string line = "2027.01.02 13:10:38.179 (UTC+0) 3 IOCTL_STORAGE_QUERY_PROPERTY ok 0x40\r\n";
    while (log.size() + line.size() <= log_size)
        log += line;
    log.resize(log_size, '.');
    return log;
}

// Times one body against memcpy of `bytes` bytes from `from`.
template <class Build>
void run(benchmark::State& state, std::size_t bytes, const char* from, Build build) {
    std::vector<char> target(bytes);
    double body_s = 0, copy_s = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        build();
        const auto t1 = clock_type::now();
        std::memcpy(target.data(), from, bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        const auto t2 = clock_type::now();
        body_s += std::chrono::duration<double>(t1 - t0).count();
        copy_s += std::chrono::duration<double>(t2 - t1).count();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["of_memcpy"] = body_s > 0 ? copy_s / body_s : 0;
}

void BM_log_tail_from_disk(benchmark::State& state) {
    const std::string log = sample_log();
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "qv-online-bench.log";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(log.data(), 1, log.size(), f);
        std::fclose(f);
    }
    const std::u16string wide = qv::from_os_bytes(path.string());
    const qv::form_field fields[] = {{"version", "0.1.0.0"},
                                     {"type", "log report"},
                                     {"log", nullptr, wide.c_str(), tail_size},
                                     {}};
    run(state, tail_size, log.data() + log.size() - tail_size, [&] {
        qv::byte_buffer body;
        if (!qv::build_form_body(fields, body, nullptr) || body.length < tail_size)
            state.SkipWithError("the body was not built");
        benchmark::DoNotOptimize(body.data);
    });
    std::filesystem::remove(path);
}
BENCHMARK(BM_log_tail_from_disk)->Unit(benchmark::kMillisecond);

void BM_whole_log_from_memory(benchmark::State& state) {
    const std::string log = sample_log();
    const qv::form_field fields[] = {
        {"log", nullptr, u"quarvelle.log", 0, reinterpret_cast<const std::uint8_t*>(log.data()),
         static_cast<std::uint32_t>(log.size())},
        {}};
    run(state, log.size(), log.data(), [&] {
        qv::byte_buffer body;
        if (!qv::build_form_body(fields, body, nullptr) || body.length < log.size())
            state.SkipWithError("the body was not built");
        benchmark::DoNotOptimize(body.data);
    });
}
BENCHMARK(BM_whole_log_from_memory)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
