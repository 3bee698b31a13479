// How long `quarvelle-cli scan` waits for its scan job, and what it says when the job takes
// longer. Every device read of the back end ends at the hardware time-out, and a device query
// sends a few dozen commands at most, so a scan far past (time-out x commands x objects) is
// stuck in a call nothing bounds: the command then names what the scan was busy with and gives
// up instead of waiting as long as the device stays silent.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace qv {

class async_call;

struct scan_wait_limit {
    std::chrono::milliseconds floor{};      // the machine's reading and the enumerations
    std::chrono::milliseconds per_object{}; // each device, controller and volume announced
    // 60 s, and 32 time-outs for each object; a time-out of 0 counts as 1 s.
    static scan_wait_limit for_timeout(std::uint32_t hardware_timeout);
};

// What a scan job is busy with, as its progress announces it: written on the job's thread,
// read on the waiting one.
class scan_progress {
public:
    void scanning(const char* pass, std::uint32_t number, std::u16string_view path);
    std::uint32_t objects() const;
    // "device 2: \\.\PhysicalDrive1"; before the first object "the start of the scan".
    std::string busy_with() const;

private:
    mutable std::mutex lock;
    std::uint32_t announced = 0;
    std::string current;
};

// Waits for the started `job` until it is done (true) or until floor + per_object x the
// objects announced so far have passed (false, with "the scan did not end in time: still
// busy with ..." on `err`). The job is not released.
bool wait_for_scan(async_call* job, const scan_progress& progress, const scan_wait_limit& limit,
                   std::FILE* err);

} // namespace qv
