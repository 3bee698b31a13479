// quarvelle-gallery: screenshots of the main window for each example machine, as PNG files.
//
//   quarvelle-gallery OUTPUT_FOLDER [MACHINE.json ...]
//
// Without machine files it takes every example machine of data/machines. For each machine it
// scans the simulated machine in the real window and writes NAME-window.png (the window after
// the scan, nothing selected, the program's version in the information strip) and, where the
// machine has one, NAME-drive.png (the first drive), NAME-array.png (the first array) and
// NAME-volume.png (the first volume), and NAME-details.png (the first array's or drive's page with
// every section expanded). It runs on whatever Qt platform is chosen: offscreen, or a
// real X server such as Xvfb.
#include <QApplication>
#include <QDir>
#include <QImage>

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
#include "pages/page_model.h"
#include "platform/sim/sim_system.h"
#include "platform/wstring_wtf.h"
#include "storage/storage_stack.h"
#include "ui/device_watch.h"
#include "ui/main_window.h"
#include "ui/main_window_leftpane.h"

namespace {

using namespace qv;

class still_services final : public window_services {
public:
    bool animations() override { return false; }
};

bool save(QWidget& w, const std::filesystem::path& file) {
    QApplication::processEvents();
    const QImage shot = w.grab().toImage();
    if (!shot.save(QString::fromStdString(file.string()), "PNG")) {
        std::fprintf(stderr, "quarvelle-gallery: cannot write %s\n", file.c_str());
        return false;
    }
    std::printf("%s\n", file.c_str());
    return true;
}

// Scans `machine` in a window and writes its pictures; false on any failure.
bool shoot(const std::filesystem::path& machine, const std::filesystem::path& out) {
    std::unique_ptr<sim_system> sim;
    std::string error;
    if (!load_sim_machine(machine.string(), sim, error) || !sim) {
        std::fprintf(stderr, "quarvelle-gallery: %s\n", error.c_str());
        return false;
    }
    app& a = *the_app;
    a.config = app_config{};
    a.config.launches = 2; // not the first launch: no welcome page
    a.config.lr_split = 330;
    a.config.window_where[0] = 40, a.config.window_where[1] = 40;
    a.config.window_where[2] = 1180, a.config.window_where[3] = 760;

    main_window_setup setup;
    setup.system = std::shared_ptr<system_interface>(std::move(sim));
    setup.services = std::make_shared<still_services>();
    setup.manual_timers = true;
    setup.device_source = [] { return std::unique_ptr<device_event_source>(); };
    main_window w(std::move(setup));
    if (!w.initialise())
        return false;
    w.show();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (w.scanning() && std::chrono::steady_clock::now() < limit) {
        w.on_timer(timer_scan_poll);
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (w.scanning()) {
        std::fprintf(stderr, "quarvelle-gallery: the scan of %s did not end\n", machine.c_str());
        return false;
    }
    // Let the busy indicator fade out as it does on screen.
    for (int i = 0; i < 12 && w.timer_active(timer_busy); ++i) {
        w.left()->grab();
        w.on_timer(timer_busy);
    }

    const std::string name = machine.stem().string();
    // The information strip shows with the window's picture.
    w.on_command(cmd_about);
    bool ok = save(w, out / (name + "-window.png"));
    const left_row *drive = nullptr, *array = nullptr, *volume = nullptr;
    for (const left_row& r : w.left()->model().rows) {
        if (r.level < 2 || r.placeholder)
            continue;
        if (!array && r.entry && r.entry->array && !r.member)
            array = &r;
        else if (!drive && r.drive && !r.member && !(r.entry && r.entry->array))
            drive = &r;
        else if (!volume && r.volume)
            volume = &r;
    }
    const std::pair<const left_row*, const char*> pages[] = {
        {drive, "-drive.png"}, {array, "-array.png"}, {volume, "-volume.png"}};
    for (const auto& [row, suffix] : pages) {
        if (!row)
            continue;
        w.left()->select(row);
        ok = save(w, out / (name + suffix)) && ok;
    }
    // The first array's (else drive's) page with every section expanded: the tables, their
    // stripes, badges and row colours.
    if (const left_row* row = array ? array : drive) {
        a.config.details_exp_mask = ~std::uint64_t{0};
        w.left()->select(nullptr);
        w.left()->select(row);
        ok = save(w, out / (name + "-details.png")) && ok;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fputs("usage: quarvelle-gallery OUTPUT_FOLDER [MACHINE.json ...]\n", stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication application(qt_argc, qt_argv);

    const std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    std::vector<std::filesystem::path> machines;
    for (int i = 2; i < argc; ++i)
        machines.emplace_back(argv[i]);
    if (machines.empty())
        for (const auto& e : std::filesystem::directory_iterator(QV_MACHINES))
            if (e.path().extension() == ".json")
                machines.push_back(e.path());
    std::sort(machines.begin(), machines.end());

    // The settings and scan log of the runs live in a folder of their own, removed at the end.
    char folder[] = "/tmp/quarvelle-gallery-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("quarvelle-gallery: mkdtemp");
        return 1;
    }
    linux_host host;
    the_app = new app(host);
    the_app->version = {QV_VERSION_MAJOR, QV_VERSION_MINOR, QV_VERSION_BUILD, QV_VERSION_REVISION};
    build_settings(*the_app);
    the_app->config_dir = from_utf8(std::string(folder) + "/");
    the_app->last_scan_path = the_app->config_dir + u"last-scan.quarvelle";
    the_app->log_path = the_app->config_dir + u"quarvelle.log";
    // settings_path stays empty: the gallery never writes settings.

    bool ok = true;
    for (const auto& m : machines)
        ok = shoot(m, out) && ok;
    std::filesystem::remove_all(folder, ec);
    return ok ? 0 : 1;
}
