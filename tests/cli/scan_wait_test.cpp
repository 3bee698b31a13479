// The command line's wait for its scan job: it ends with the job, or at the limit, naming what
// the scan was still busy with, while the job goes on without it.
#include "cli/scan_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "logging/logger.h"
#include "platform/ioctl_storage.h"
#include "scan/storage_scan.h"
#include "tests/linux/silent_device.h"
#include "tests/scan/scripted_system.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// One disk; reading the machine or opening the disk for its details can be made to hang.
class hanging_system final : public test::scripted_system {
public:
    explicit hanging_system(bool hang_at_start) : hang_at_start(hang_at_start) {
        interfaces[device_class::disk] = {{u"/sys/block/vda", 1, 0}};
        device_ids[1] = u"VIRTIO\\DISK\\vda";
        storage_device_number n{};
        n.device_type = 7;
        n.device_number = 3;
        const auto* b = reinterpret_cast<const std::uint8_t*>(&n);
        on_control(u"/sys/block/vda", IOCTL_STORAGE_GET_DEVICE_NUMBER,
                   answer(std::vector<std::uint8_t>(b, b + sizeof n)));
    }
    machine_facts machine() override {
        if (hang_at_start)
            gate.wait();
        return scripted_system::machine();
    }
    std::uint32_t open(std::u16string_view path, std::uint32_t access, std::uint32_t share,
                       std::uint32_t disposition, sys_handle& out) override {
        if (!hang_at_start && path == u"\\\\.\\PhysicalDrive3")
            gate.wait();
        return scripted_system::open(path, access, share, disposition, out);
    }

    test::silent_gate gate;

private:
    bool hang_at_start;
};

struct waited {
    bool done;
    std::string err;
};

// Runs a job on `sys` and waits for it with a short limit; the job is then let go and finished.
waited wait_on(hanging_system& sys, scan_wait_limit limit) {
    storage_scan* job = storage_scan::create(sys);
    auto progress = std::make_shared<scan_progress>();
    job->progress = [progress](const char* pass, std::uint32_t n, std::u16string_view path) {
        progress->scanning(pass, n, path);
    };
    std::FILE* err = std::tmpfile();
    execute(job);
    EXPECT_TRUE(job->started());
    waited w{wait_for_scan(job, *progress, limit, err), {}};
    sys.gate.open();
    while (!is_done(job)) // the system must outlive the worker
        std::this_thread::sleep_for(1ms);
    job->release();
    std::rewind(err);
    char buf[512] = {};
    w.err = std::fgets(buf, sizeof buf, err) ? buf : "";
    std::fclose(err);
    return w;
}

TEST(ScanWait, EndsWithTheJob) {
    hanging_system sys(true);
    sys.gate.open();
    const waited w = wait_on(sys, {10s, 10s});
    EXPECT_TRUE(w.done);
    EXPECT_EQ(w.err, "");
}

TEST(ScanWait, GivesUpAtTheLimitNamingWhatTheScanWasBusyWith) {
    {
        hanging_system sys(true);
        const waited w = wait_on(sys, {50ms, 50ms});
        EXPECT_FALSE(w.done);
        EXPECT_EQ(w.err, "the scan did not end in time: still busy with the start of the scan\n");
    }
    {
        hanging_system sys(false);
        const waited w = wait_on(sys, {50ms, 50ms});
        EXPECT_FALSE(w.done);
        EXPECT_EQ(
            w.err,
            "the scan did not end in time: still busy with device 1: \\\\.\\PhysicalDrive3\n");
    }
}

TEST(ScanWait, LimitGrowsWithTheTimeOut) {
    EXPECT_EQ(scan_wait_limit::for_timeout(5).per_object, 160s);
    EXPECT_EQ(scan_wait_limit::for_timeout(0).per_object, 32s);
    EXPECT_EQ(scan_wait_limit::for_timeout(30).floor, 60s);
}

} // namespace
} // namespace qv
