// What the crash path costs from the failure to the crash text written: a child process (this
// program, started again with --crash-child) installs the crash reporter and writes through a
// null pointer; the reporter's question, asked right after the crash text is written, tells the
// time since the failure, which is the benchmark's manual time. The median of the runs
// (`--benchmark_repetitions`) is the figure.
//
// Goal: under 50 ms.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "online/crash_reporter.h"

extern char** environ;

namespace {

std::int64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

volatile std::int64_t failed_at = 0;
volatile int* volatile nowhere = nullptr;
const char* out_path = nullptr;

bool tell_time() {
    const std::int64_t spent = now_ns() - failed_at;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(spent));
    const int fd = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        ssize_t ignored = ::write(fd, text, static_cast<std::size_t>(n));
        (void)ignored;
        ::close(fd);
    }
    return false;
}

int crash_child(const char* out) {
    out_path = out;
    qv::crash_reporter_setup setup;
    setup.version = {0, 1, 0, 0};
    setup.os_name = "bench";
    qv::install_crash_reporter(setup);
    qv::set_crash_question(&tell_time);
    failed_at = now_ns();
    *nowhere = 1;
    return 3;
}

void BM_crash_to_text_written(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv-crash-bench";
    std::filesystem::create_directories(dir);
    const std::string out = (dir / "spent.txt").string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "QUARVELLE_SERVICE_URL=", 22) != 0)
            env.push_back(*e);
    env.push_back("TMPDIR=" + dir.string());
    // A service (never reached: the answer is no) so that the question is asked.
    env.push_back("QUARVELLE_SERVICE_URL=https://127.0.0.1:9");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", flag = "--crash-child", target = out;
    char* argv[] = {self.data(), flag.data(), target.data(), nullptr};
    for (auto _ : state) {
        std::filesystem::remove(out);
        pid_t pid = -1;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) {
            state.SkipWithError("the child could not be started");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        FILE* f = std::fopen(out.c_str(), "r");
        long long ns = -1;
        if (f) {
            if (std::fscanf(f, "%lld", &ns) != 1)
                ns = -1;
            std::fclose(f);
        }
        if (ns < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 1) {
            state.SkipWithError("the child did not report its crash");
            break;
        }
        state.SetIterationTime(double(ns) / 1e9);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_crash_to_text_written)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--crash-child") == 0)
        return crash_child(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
