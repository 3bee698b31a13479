/*
 * Keeps count of what a scan announces and bounds the wait for it. The job's thread calls scanning
 * for each object, while wait_for_scan polls on its own thread and reads the count under the same
 * mutex. Each new object thus extends the time allowed.
 */
#include "cli/scan_wait.h"

#include <algorithm>
#include <thread>

#include "platform/async_call.h"
#include "platform/wstring_wtf.h"

namespace qv {

scan_wait_limit scan_wait_limit::for_timeout(std::uint32_t hardware_timeout) {
    // A time-out of 30 gives 960 s for each object; the max keeps 0 from allowing an object no
    // time at all.
    const std::chrono::milliseconds timeout = std::chrono::seconds(std::max(hardware_timeout, 1u));
    return {std::chrono::seconds(60), timeout * 32};
}

void scan_progress::scanning(const char* pass, std::uint32_t number, std::u16string_view path) {
    std::string text = std::string(pass) + " " + std::to_string(number) + ": " + to_utf8(path);
    std::lock_guard<std::mutex> g(lock);
    ++announced;
    current = std::move(text);
}

std::uint32_t scan_progress::objects() const {
    std::lock_guard<std::mutex> g(lock);
    return announced;
}

std::string scan_progress::busy_with() const {
    std::lock_guard<std::mutex> g(lock);
    return announced == 0 ? "the start of the scan" : current;
}

bool wait_for_scan(async_call* job, const scan_progress& progress, const scan_wait_limit& limit,
                   std::FILE* err) {
    const auto start = std::chrono::steady_clock::now();
    while (!is_done(job)) {
        // Worked out anew in each round because the count grows: a time-out of 30 and two objects
        // allow 60 + 2 x 960 = 1980 s.
        const auto allowed = limit.floor + limit.per_object * progress.objects();
        if (std::chrono::steady_clock::now() - start > allowed) {
            std::fprintf(err, "the scan did not end in time: still busy with %s\n",
                         progress.busy_with().c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace qv
