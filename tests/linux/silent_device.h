// A stand-in for a device that stops answering: calls wait at the gate until the test opens
// it. The state is shared, so a call the back end abandoned can still finish after the test
// that made it has ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qv::test {

class silent_gate {
public:
    // Blocks until open() (counting the call); returns at once after it.
    void wait() const {
        s->calls.fetch_add(1);
        std::unique_lock<std::mutex> g(s->lock);
        s->changed.wait(g, [&] { return s->open; });
    }
    void open() const {
        std::lock_guard<std::mutex> g(s->lock);
        s->open = true;
        s->changed.notify_all();
    }
    int calls() const { return s->calls.load(); }

private:
    struct state {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        std::atomic<int> calls{0};
    };
    std::shared_ptr<state> s = std::make_shared<state>();
};

} // namespace qv::test
