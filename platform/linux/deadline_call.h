// Calls that may touch a device, run with a deadline.
//
// A disk that stops answering blocks a read (and libblkid's probe, and statvfs of a file system
// on it) in the kernel for as long as it stays silent; no signal or flag gets the thread back.
// So each such call runs on a worker thread of its own, and the caller waits for it only up to
// the deadline. When the deadline passes the caller goes on with ERROR_SEM_TIMEOUT (121), the
// code of a command that ran out of time, and the worker is abandoned: it finishes (or stays
// blocked) alone. It therefore owns everything it touches: the work is moved into it, its
// answer goes into shared state, and a descriptor it reads is its own duplicate, which it
// closes itself.
//
// device_deadlines adds the memory of a scan: once a call on a device has run out of time, the
// device counts as silent and later calls on it answer 121 at once, so a silent disk costs the
// scan one time-out, not one per query.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

// Runs `work` on a detached worker and waits for it at most `limit`. True when it finished in
// time (everything it wrote is then visible to the caller); false when the deadline passed.
// When no thread can be started the work runs on the caller's thread, without a deadline.
bool run_before_deadline(std::chrono::milliseconds limit, std::function<void()> work);

// The answer of `work()` when it came in time, nullopt when the deadline passed.
template <class R, class F>
std::optional<R> call_before_deadline(std::chrono::milliseconds limit, F work) {
    auto answer = std::make_shared<std::optional<R>>();
    const bool in_time = run_before_deadline(
        limit, [answer, work = std::move(work)]() mutable { *answer = work(); });
    if (!in_time)
        return std::nullopt;
    return std::move(*answer);
}

// The deadline of the device calls of one back end and the devices that have gone silent.
// Devices are named by a key of the caller's choosing (the whole disk's node, so that a
// partition shares the fate of its disk). Safe to use from several threads: a call abandoned
// at its deadline may itself make calls (a read that asks statvfs).
class device_deadlines {
public:
    // The configured hardware time-out; 0 is taken as 1 second (a deadline must leave a
    // healthy device time to answer at all).
    void set_seconds(std::uint32_t seconds) {
        set_limit(std::chrono::seconds(seconds != 0 ? seconds : 1));
    }
    void set_limit(std::chrono::milliseconds l) {
        std::lock_guard<std::mutex> g(lock);
        limit = l;
    }

    // The answer of `work()`, or nullopt when `key` is silent or goes silent in this call.
    // `work` is destroyed unrun when the device is silent.
    template <class R, class F> std::optional<R> call(const std::string& key, F work) {
        if (silent(key))
            return std::nullopt;
        auto answer = std::make_shared<std::optional<R>>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        const bool in_time =
            run_before_deadline(deadline(), [answer, done, work = std::move(work)]() mutable {
                *answer = work();
                done->store(true);
            });
        if (!in_time) {
            went_silent(key, std::move(done));
            return std::nullopt;
        }
        return std::move(*answer);
    }

    bool silent(const std::string& key) const;
    // A new scan: a device whose abandoned call has come back since is asked again; one whose
    // call is still blocked stays silent.
    void new_scan();

private:
    std::chrono::milliseconds deadline() const;
    void went_silent(const std::string& key, std::shared_ptr<const std::atomic<bool>> done);

    mutable std::mutex lock;
    std::chrono::milliseconds limit = std::chrono::seconds(10);
    // Silent devices, each with the flag its abandoned worker sets when it comes back.
    std::map<std::string, std::shared_ptr<const std::atomic<bool>>> silent_devices;
};

} // namespace qv
