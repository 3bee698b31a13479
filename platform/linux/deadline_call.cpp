#include "platform/linux/deadline_call.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv {

namespace {

// Shared by the waiting caller and the worker; whichever lets go last frees it.
struct completion {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
};

} // namespace

bool run_before_deadline(std::chrono::milliseconds limit, std::function<void()> work) {
    auto state = std::make_shared<completion>();
    // Held apart from the thread's own copy, so that the work is still here when no thread
    // can be started.
    auto job = std::make_shared<std::function<void()>>(std::move(work));
    try {
        std::thread([state, job] {
            (*job)();
            std::lock_guard<std::mutex> g(state->lock);
            state->done = true;
            state->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        (*job)();
        return true;
    }
    std::unique_lock<std::mutex> g(state->lock);
    return state->changed.wait_for(g, limit, [&] { return state->done; });
}

bool device_deadlines::silent(const std::string& key) const {
    std::lock_guard<std::mutex> g(lock);
    return silent_devices.count(key) != 0;
}

void device_deadlines::new_scan() {
    std::lock_guard<std::mutex> g(lock);
    for (auto it = silent_devices.begin(); it != silent_devices.end();)
        it = it->second->load() ? silent_devices.erase(it) : std::next(it);
}

std::chrono::milliseconds device_deadlines::deadline() const {
    std::lock_guard<std::mutex> g(lock);
    return limit;
}

void device_deadlines::went_silent(const std::string& key,
                                   std::shared_ptr<const std::atomic<bool>> done) {
    std::lock_guard<std::mutex> g(lock);
    silent_devices[key] = std::move(done);
}

} // namespace qv
