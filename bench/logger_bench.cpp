// The cost of one scan-log line through the program's chain (indenting -> time -> file), next
// to a plain loop that writes the same bytes (a stamp, the marker, CR LF) with one write(2) per
// line. The chain adds the seek to the end, the LF -> CR LF pass and its decorators; it should
// keep at least 60% of the plain loop's rate.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "logging/file_logger.h"
#include "logging/logger.h"
#include "platform/wstring_wtf.h"

namespace {

// A scratch folder under /tmp for the duration of one benchmark run.
struct bench_dir {
    std::string path;
    bench_dir() {
        char tmpl[] = "/tmp/qv-logger-bench-XXXXXX";
        if (mkdtemp(tmpl))
            path = tmpl;
    }
    ~bench_dir() {
        if (!path.empty())
            ::rmdir(path.c_str());
    }
};

// A typical hex-dump line of an IDENTIFY block.
constexpr const char* hex_line = "0020 | 20 20 20 20 57 44 43 20  57 44 53 31 30 30 54 32 | "
                                 "    WDC WDS100T2";

void chain_lines(benchmark::State& state) {
    bench_dir dir;
    if (dir.path.empty()) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string file = dir.path + "/chain.log";
    auto* sink = new qv::the_file_logger(qv::from_utf8(file));
    qv::logger* time = qv::new_time_logger(sink);
    qv::indenting_logger* log = qv::new_indenting_logger(time);
    sink->decref();
    time->decref();
    log->inc_indent(4);

    std::size_t i = 0;
    for (auto _ : state) {
        switch (i++ % 3) {
        case 0:
            log->log(2, "IOCTL_STORAGE_QUERY_PROPERTY [StorageDeviceProperty]\n");
            break;
        case 1:
            log->log(2, "%s |\n", hex_line);
            break;
        default:
            qv::log_indented(log, 0, 2, "%s() failed with %lu\n", "DeviceIoControl", 1117ul);
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    log->decref();
    ::unlink(file.c_str());
}

// The same bytes, made with snprintf and written with one write(2) each.
void plain_loop(benchmark::State& state) {
    bench_dir dir;
    if (dir.path.empty()) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string file = dir.path + "/plain.log";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        state.SkipWithError("open failed");
        return;
    }
    ssize_t ignored = ::write(fd, "\xEF\xBB\xBF", 3);

    timespec start{};
    clock_gettime(CLOCK_REALTIME, &start);
    tm t{};
    localtime_r(&start.tv_sec, &t);
    char line[256];
    std::size_t i = 0;
    for (auto _ : state) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        int n = std::snprintf(line, sizeof line, "%04u.%02u.%02u %02u:%02u:%02u.%03u (UTC%+d) ",
                              t.tm_year + 1900u, t.tm_mon + 1u, unsigned(t.tm_mday),
                              unsigned(t.tm_hour), unsigned(t.tm_min), unsigned(t.tm_sec),
                              unsigned(now.tv_nsec / 1000000), 2);
        switch (i++ % 3) {
        case 0:
            n += std::snprintf(line + n, sizeof line - n,
                               "2     IOCTL_STORAGE_QUERY_PROPERTY [StorageDeviceProperty]\r\n");
            break;
        case 1:
            n += std::snprintf(line + n, sizeof line - n, "2     %s |\r\n", hex_line);
            break;
        default:
            n += std::snprintf(line + n, sizeof line - n, "0       %s() failed with %lu\r\n",
                               "DeviceIoControl", 1117ul);
            break;
        }
        ignored = ::write(fd, line, static_cast<std::size_t>(n));
    }
    (void)ignored;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    ::close(fd);
    ::unlink(file.c_str());
}

} // namespace

BENCHMARK(chain_lines);
BENCHMARK(plain_loop);

BENCHMARK_MAIN();
