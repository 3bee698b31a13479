// What a deadline costs a device read: the same small call made directly, through
// call_before_deadline (a worker thread per call) and through device_deadlines (the worker and
// the silent-device lookup). A libblkid probe of a real disk takes 50 us to several ms, so the
// worker's start must stay well below that.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/linux/deadline_call.h"

namespace {

int small_read(int x) {
    benchmark::DoNotOptimize(x);
    return x + 1;
}

void direct(benchmark::State& state) {
    int x = 0;
    for (auto _ : state)
        x = small_read(x);
    benchmark::DoNotOptimize(x);
}
BENCHMARK(direct);

void before_deadline(benchmark::State& state) {
    int x = 0;
    for (auto _ : state)
        x = *qv::call_before_deadline<int>(std::chrono::seconds(5), [x] { return small_read(x); });
    benchmark::DoNotOptimize(x);
}
BENCHMARK(before_deadline)->UseRealTime();

void device_deadline(benchmark::State& state) {
    qv::device_deadlines d;
    d.set_seconds(5);
    const std::string disk = "/dev/sda";
    int x = 0;
    for (auto _ : state)
        x = *d.call<int>(disk, [x] { return small_read(x); });
    benchmark::DoNotOptimize(x);
}
BENCHMARK(device_deadline)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
