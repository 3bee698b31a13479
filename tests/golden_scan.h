// A whole scan as a golden-file test runs it: the scan job's body on this thread, into a time
// logger with a pinned clock (every stamp reads 2026-03-02 09:30:00.000, UTC+1), and the
// comparison of its log with a golden file, which QV_UPDATE_GOLDEN=1 rewrites instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "logging/logger.h"
#include "platform/system_interface.h"
#include "scan/storage_scan.h"
#include "storage/storage_stack.h"
#include "tests/test_loggers.h"
#include "tests/test_support.h"

namespace qv::test {

struct scan_result {
    std::unique_ptr<storage_stack> stack;
    std::string log; // each line with its stamp
};

inline scan_result scan_with_pinned_clock(system_interface& sys, std::uint32_t hardware_timeout) {
    time_logger::set_clock([] { return time_logger::clock_reading{2026, 3, 2, 9, 30, 0, 0, -60}; });
    auto* capture = new capture_logger;
    logger* chain = new_time_logger(capture);
    storage_scan* job = storage_scan::create(sys);
    job->set_log(chain);
    job->hardware_timeout = hardware_timeout;
    job->execute();
    scan_result r;
    r.stack = job->take_stack();
    job->release();
    chain->decref();
    time_logger::set_clock(nullptr);
    r.log = capture->all();
    capture->decref();
    return r;
}

// Fails the test when `log` differs from the golden file; with QV_UPDATE_GOLDEN=1 writes it.
inline void expect_golden_log(const std::filesystem::path& golden, const std::string& log) {
    const char* update = std::getenv("QV_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        write_file(golden, log);
        std::printf("updated %s\n", golden.string().c_str());
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(golden))
        << golden << " is missing; run scripts/update-golden";
    EXPECT_TRUE(read_file(golden) == log) << "the scan log differs from " << golden.string()
                                   << " (scripts/update-golden rewrites it)";
}

} // namespace qv::test
