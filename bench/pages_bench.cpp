// What building the pages costs: the page of one drive with 30 SMART attributes and 20
// partitions (each with a volume), and the whole left pane of a stack of 256 such drives with
// one partition each. Each iteration also parses the snapshot of the same stack outside the
// benchmark's clock, so that the medians of both (`median_ms`, `parse_median_ms`) and their
// ratio (`of_parse`, page time over parse time) come from the same run under the same load.
//
// Goals: a drive page well under one 16 ms frame (aim 1 ms); the left pane of 256 drives under
// 5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pages/all_pages.h"
#include "pages/drive_page.h"
#include "pages/left_pane.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"
#include "bench/bench_stacks.h"

namespace {

using clock_type = std::chrono::steady_clock;
using qv::bench_stacks::add_drive;

std::string serialized(const qv::storage_stack& s) {
    std::string out;
    s.serialize(out);
    return out;
}

// Takes a copy because `nth_element` reorders it. An even count yields the upper of the two middle
// values: 4, 1, 3, 2 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Times `build` on the benchmark's clock and a parse of `bytes` beside it, per iteration.
template <class Build>
void time_against_parse(benchmark::State& state, const std::string& bytes, Build&& build) {
    std::vector<double> build_ms, parse_ms;
    for (auto _ : state) {
        const auto start = clock_type::now();
        build();
        build_ms.push_back(
            std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
        // Stops only the benchmark's clock; `clock_type` runs on and times the parse.
        state.PauseTiming();
        const auto parse_start = clock_type::now();
        {
            // The inner scope destroys the parsed stack before timing resumes. As its time is
            // recorded first, the teardown counts in neither figure.
            qv::storage_stack parsed;
            if (!parsed.parse(bytes))
                state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(parsed.devs.data());
            parse_ms.push_back(
                std::chrono::duration<double, std::milli>(clock_type::now() - parse_start)
                    .count());
        }
        state.ResumeTiming();
    }
    const double b = median(build_ms), p = median(parse_ms);
    state.counters["median_ms"] = b;
    state.counters["parse_median_ms"] = p;
    // The guard avoids a division by zero when no parse was timed.
    state.counters["of_parse"] = p > 0 ? b / p : 0;
}

void BM_drive_page_30_attributes_20_partitions(benchmark::State& state) {
    qv::storage_stack stack;
    add_drive(stack, 0, 20);
    stack.assemble(nullptr);
    // Checked up front because the timed lambda uses the first entry unchecked as a device entry.
    if (stack.items.empty() || stack.items[0].dev == nullptr) {
        state.SkipWithError("no device entry");
        return;
    }
    const std::string bytes = serialized(stack);
    const qv::page_settings settings;
    qv::detail_page page;
    // `page` lives outside the lambda, so its rows can still be counted after the last iteration.
    time_against_parse(state, bytes, [&] {
        qv::build_device_entry_page(stack, stack.items[0], settings, page);
        benchmark::DoNotOptimize(page.rows.data());
    });
    state.counters["rows"] = static_cast<double>(page.rows.size());
}
BENCHMARK(BM_drive_page_30_attributes_20_partitions)->Unit(benchmark::kMicrosecond);

void BM_left_pane_256_drives(benchmark::State& state) {
    qv::storage_stack stack;
    for (int n = 0; n < 256; ++n)
        add_drive(stack, n, 1);
    stack.assemble(nullptr);
    const std::string bytes = serialized(stack);
    std::size_t rows = 0;
    time_against_parse(state, bytes, [&] {
        // The pane is local to the lambda, so freeing it is part of the measured time, and its row
        // count must be copied out before it goes.
        qv::left_pane pane = qv::fill_left_pane(stack, qv::selection_memory{}, false);
        rows = pane.rows.size();
        benchmark::DoNotOptimize(pane.rows.data());
    });
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_left_pane_256_drives)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
