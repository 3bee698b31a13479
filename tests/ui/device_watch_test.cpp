// The real device source under the window: the mountinfo watch's events reach the window through
// the event loop, and a file system mounted while the window is idle starts a scan. Needs root
// (it mounts a tmpfs); skipped otherwise.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/app.h"
#include "platform/sim/sim_system.h"
#include "platform/wstring_wtf.h"
#include "tests/quiet_host.h"
#include "tests/test_support.h"
#include "tests/ui/window_test_loggers.h"
#include "ui/device_watch.h"
#include "ui/main_window.h"

using namespace qv;

namespace {

using test::quiet_host;

// Switches animations off and leaves every other window service at its inherited behaviour.
class still_services final : public window_services {
public:
    bool animations() override { return false; }
};

// Detaches the mount when a failed assertion leaves the test early. It is declared after the
// scratch folder, so it runs first and the folder's removal finds no mounted file system inside.
struct unmount_at_end {
    std::string path;
    bool mounted = false;
    ~unmount_at_end() {
        if (mounted)
            ::umount2(path.c_str(), MNT_DETACH);
    }
};

TEST(device_watch, a_mount_while_idle_reaches_the_window_and_starts_a_scan) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    test::scratch_dir dir;
    // The log is searched for this exact path, and mountinfo lists resolved paths, so symbolic
    // links must be gone from it.
    const std::filesystem::path point = std::filesystem::canonical(dir.path()) / "stick";
    std::filesystem::create_directory(point);

    quiet_host host;
    delete the_app;
    the_app = new app(host);
    build_settings(*the_app);
    the_app->config.launches = 2;
    the_app->last_scan_path = dir.u16_slash() + u"last-scan.quarvelle";
    auto* log = new test::locked_logger();
    the_app->set_log(log);
    // From here on the pointer relies on the reference held by the_app, so the log may be read
    // only until the_app is deleted.
    log->decref();

    std::unique_ptr<sim_system> sim;
    std::string error;
    ASSERT_TRUE(load_sim_machine(std::string(QV_MACHINES) + "/odd-machine.json", sim, error));
    main_window_setup setup;
    setup.system = std::shared_ptr<system_interface>(std::move(sim));
    setup.services = std::make_shared<still_services>();
    // No device source given: the window watches udev and mountinfo itself.
    auto w = std::make_unique<main_window>(std::move(setup));
    ASSERT_TRUE(w->initialise());
    ASSERT_TRUE(w->monitoring());
    // The opening scan has to end first, or its completion could pass for the one the mount
    // starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->scanning(); }, 60000));

    unmount_at_end guard{point.string()};
    // Even root may be refused, as in a container without the needed capability.
    if (::mount("tmpfs", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "mounting is not permitted here: " << std::strerror(errno);
    guard.mounted = true;

    auto logged = [&](const std::string& text) { return log->has(text); };
    auto scans = [&] { return log->count("2 Scan completed\n"); };
    // Taken before the event loop runs again, so the arrival's scan is not yet counted.
    const auto before = scans();
    EXPECT_TRUE(QTest::qWaitFor([&] { return logged("  " + point.string() + "\n"); }, 10000));
    EXPECT_TRUE(logged("Volume(s) arrived - 00000000\n"));
    // The arrival started a scan of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return scans() > before && !w->scanning(); }, 60000));

    // A new baseline: if before was 1 and the arrival added one scan, this is 2 and the departure
    // must bring 3.
    const auto mounted = scans();
    ASSERT_EQ(::umount(point.c_str()), 0) << std::strerror(errno);
    guard.mounted = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return logged("Volume(s) departed - 00000000\n"); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return scans() > mounted && !w->scanning(); }, 60000));

    // The window goes before the_app, so that its closing line can still be read from the log.
    w.reset();
    EXPECT_TRUE(logged("Stopped device monitoring\n"));
    delete the_app;
    the_app = nullptr;
}

} // namespace
