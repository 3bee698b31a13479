// What the desktop window costs on screen:
//
// - start to the first painted main window on the example workstation: a process started that
//   makes the application, loads the machine, makes and initialises the window (its scan
//   started), shows it and reports its first paint; beside it in each iteration a process that
//   does the same with a minimal Qt window of the same size: `median_ms`, `minimal_median_ms`
//   and their ratio `of_minimal`. Goal: at most 1.5. The minimal window draws no text and so
//   never loads a font; the same window with one line of text is timed too (`text_median_ms`,
//   `of_text`). The same inside one running process,
//   where the application already exists, is timed too (`in_process`).
// - the right pane refilled with the page of a drive with 30 SMART attributes and 20
//   partitions, and repainted. Goal: median under one 16 ms frame (aim 4 ms).
// - one scroll step of the left pane of 256 drives, repainted: the frame time's median.
//
// Runs on Qt's offscreen platform unless a display is set.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QWidget>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/linux_host.h"
#include "bench/bench_stacks.h"
#include "pages/drive_page.h"
#include "platform/sim/sim_system.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"
#include "ui/device_watch.h"
#include "ui/main_window.h"
#include "ui/main_window_leftpane.h"
#include "ui/main_window_rightpane.h"
#include "ui/toolkit/fonts.h"

namespace {

using clock_type = std::chrono::steady_clock;

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Sees the first paint of a widget.
class paint_watch final : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Shows `w` and runs the event loop until it has been painted (false after 10 s).
bool show_and_paint(QWidget& w) {
    paint_watch watch;
    w.installEventFilter(&watch);
    w.show();
    const auto limit = clock_type::now() + std::chrono::seconds(10);
    while (!watch.painted && clock_type::now() < limit)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    w.removeEventFilter(&watch);
    return watch.painted;
}

class still_services final : public qv::window_services {
public:
    bool animations() override { return false; }
};

// The program as the parent started it: "main" or "minimal". Prints "painted" once the window
// has been painted and ends without tearing anything down.
int run_child(const std::string& kind) {
    int qt_argc = 1;
    char name[] = "window_bench";
    char* qt_argv[] = {name, nullptr};
    QApplication application(qt_argc, qt_argv);
    if (kind == "minimal" || kind == "text") {
        // "text": the same window with one line of text, which loads the fonts as any window
        // with text must.
        QLabel w(kind == "text" ? QStringLiteral("Quarvelle") : QString());
        w.resize(1147, 640); // about the main window's size at start
        if (!show_and_paint(w))
            return 1;
        std::puts("painted");
        std::fflush(stdout);
        _exit(0);
    }
    char folder[] = "/tmp/quarvelle-window-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    qv::linux_host host;
    qv::the_app = new qv::app(host);
    qv::build_settings(*qv::the_app);
    qv::the_app->config_dir = qv::from_utf8(std::string(folder) + "/");
    qv::the_app->config.launches = 2;
    std::unique_ptr<qv::sim_system> sim;
    std::string error;
    if (!qv::load_sim_machine(std::string(QV_MACHINES) + "/workstation.json", sim, error))
        return 1;
    qv::main_window_setup setup;
    setup.system = std::shared_ptr<qv::system_interface>(std::move(sim));
    setup.device_source = [] { return std::unique_ptr<qv::device_event_source>(); };
    auto* w = new qv::main_window(std::move(setup));
    if (!w->initialise() || !show_and_paint(*w))
        return 1;
    std::puts("painted");
    std::fflush(stdout);
    std::filesystem::remove_all(folder);
    _exit(0);
}

// Starts this program as a child of `kind` and gives the milliseconds until it said "painted"
// (negative on failure).
double child_start_ms(const std::string& kind) {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = "/proc/self/exe", flag = "--child=" + kind;
    char* argv[] = {self.data(), flag.data(), nullptr};
    pid_t pid = 0;
    const auto start = clock_type::now();
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    std::string said;
    char buf[64];
    ssize_t n = 0;
    while (said.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
        said.append(buf, static_cast<std::size_t>(n));
    const double ms = ms_since(start);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return said.rfind("painted", 0) == 0 ? ms : -1;
}

void BM_start_to_first_paint_workstation(benchmark::State& state) {
    std::vector<double> window_ms, minimal_ms, text_ms;
    for (auto _ : state) {
        const double w = child_start_ms("main");
        state.PauseTiming();
        const double m = child_start_ms("minimal");
        const double t = child_start_ms("text");
        state.ResumeTiming();
        if (w < 0 || m < 0 || t < 0) {
            state.SkipWithError("a child did not paint");
            return;
        }
        window_ms.push_back(w);
        minimal_ms.push_back(m);
        text_ms.push_back(t);
    }
    const double w = median(window_ms), m = median(minimal_ms), t = median(text_ms);
    state.counters["median_ms"] = w;
    state.counters["minimal_median_ms"] = m;
    state.counters["of_minimal"] = m > 0 ? w / m : 0;
    state.counters["text_median_ms"] = t;
    state.counters["of_text"] = t > 0 ? w / t : 0;
}
BENCHMARK(BM_start_to_first_paint_workstation)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_first_paint_in_process(benchmark::State& state) {
    std::vector<double> window_ms, minimal_ms;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<qv::sim_system> sim;
        std::string error;
        if (!qv::load_sim_machine(std::string(QV_MACHINES) + "/workstation.json", sim, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        qv::the_app->config.launches = 2;
        qv::main_window_setup setup;
        setup.system = std::shared_ptr<qv::system_interface>(std::move(sim));
        setup.services = std::make_shared<still_services>();
        setup.manual_timers = true;
        setup.device_source = [] { return std::unique_ptr<qv::device_event_source>(); };
        state.ResumeTiming();

        const auto start = clock_type::now();
        auto w = std::make_unique<qv::main_window>(std::move(setup));
        if (!w->initialise() || !show_and_paint(*w)) {
            state.SkipWithError("the window did not paint");
            return;
        }
        window_ms.push_back(ms_since(start));

        state.PauseTiming();
        const QSize size = w->size();
        while (w->scanning()) {
            w->on_timer(qv::timer_scan_poll);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        w.reset();
        const auto minimal_start = clock_type::now();
        {
            QWidget minimal;
            minimal.resize(size);
            if (!show_and_paint(minimal)) {
                state.SkipWithError("the minimal window did not paint");
                return;
            }
            minimal_ms.push_back(ms_since(minimal_start));
        }
        QApplication::processEvents();
        state.ResumeTiming();
    }
    const double w = median(window_ms), m = median(minimal_ms);
    state.counters["median_ms"] = w;
    state.counters["minimal_median_ms"] = m;
    state.counters["of_minimal"] = m > 0 ? w / m : 0;
}
BENCHMARK(BM_first_paint_in_process)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_right_pane_refill_30_attributes_20_partitions(benchmark::State& state) {
    qv::storage_stack stack;
    qv::bench_stacks::add_drive(stack, 0, 20);
    stack.assemble(nullptr);
    if (stack.items.empty() || !stack.items[0].dev) {
        state.SkipWithError("no device entry");
        return;
    }
    qv::detail_page page;
    qv::build_device_entry_page(stack, stack.items[0], qv::page_settings{}, page);
    qv::rightpane pane(nullptr, qv::message_font());
    pane.resize(840, 720);
    if (!show_and_paint(pane)) {
        state.SkipWithError("the pane did not paint");
        return;
    }
    std::vector<double> frame_ms;
    for (auto _ : state) {
        state.PauseTiming();
        qv::detail_page copy = page;
        state.ResumeTiming();
        const auto start = clock_type::now();
        pane.show_page(std::move(copy));
        pane.viewport()->repaint();
        frame_ms.push_back(ms_since(start));
    }
    state.counters["median_ms"] = median(frame_ms);
    state.counters["rows"] = static_cast<double>(page.rows.size());
}
BENCHMARK(BM_right_pane_refill_30_attributes_20_partitions)->Unit(benchmark::kMicrosecond);

void BM_left_pane_scroll_256_drives(benchmark::State& state) {
    qv::storage_stack stack;
    for (int n = 0; n < 256; ++n)
        qv::bench_stacks::add_drive(stack, n, 1);
    stack.assemble(nullptr);
    qv::leftpane pane(nullptr, qv::message_font());
    pane.resize(330, 720);
    pane.fill(stack, qv::selection_memory{}, false);
    if (!show_and_paint(pane)) {
        state.SkipWithError("the pane did not paint");
        return;
    }
    QScrollBar* bar = pane.verticalScrollBar();
    if (bar->maximum() <= 0) {
        state.SkipWithError("the pane does not scroll");
        return;
    }
    const int step = std::max(1, bar->singleStep() * 3); // one notch of the wheel
    std::vector<double> frame_ms;
    for (auto _ : state) {
        const auto start = clock_type::now();
        const int next = bar->value() + step;
        bar->setValue(next > bar->maximum() ? 0 : next);
        pane.viewport()->repaint();
        frame_ms.push_back(ms_since(start));
    }
    state.counters["median_ms"] = median(frame_ms);
    state.counters["rows"] = static_cast<double>(pane.model().rows.size());
}
BENCHMARK(BM_left_pane_scroll_256_drives)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 2 && std::string(argv[1]).rfind("--child=", 0) == 0)
        return run_child(std::string(argv[1]).substr(8));
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication application(qt_argc, qt_argv);

    // The application object the window reads; its settings are never written.
    char folder[] = "/tmp/quarvelle-window-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    qv::linux_host host;
    qv::the_app = new qv::app(host);
    qv::build_settings(*qv::the_app);
    qv::the_app->config_dir = qv::from_utf8(std::string(folder) + "/");
    qv::the_app->last_scan_path = qv::the_app->config_dir + u"last-scan.quarvelle";

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
