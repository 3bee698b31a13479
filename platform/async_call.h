// One unit of work on a worker thread of its own, owned jointly by its creator and the worker:
// whichever lets go last destroys it. The creator starts the call, polls is_done without
// blocking, and reads the results only after is_done says so.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace qv {

class async_call {
public:
    async_call() = default;
    async_call(const async_call&) = delete;
    async_call& operator=(const async_call&) = delete;

    // The work. Runs on the worker thread.
    virtual void execute() = 0;

    // Gives back one reference; the release that reaches 0 destroys the call.
    // Asserts "refs > 0".
    void release();

    bool started() const { return thread.joinable() || thread_started; }
    std::int32_t ref_count() const { return refs.load(); }

protected:
    // Asserts "! refs". Destroyed on the worker thread when the creator let go first.
    virtual ~async_call();

private:
    friend void execute(async_call* f);
    friend bool is_done(async_call* f);
    static void run(async_call* f);

    std::thread thread;
    bool thread_started = false;
    std::atomic<bool> finished{false};
    std::atomic<std::int32_t> refs{1};
};

// Starts the call: asserts "f && ! f->thread && f->refs == 1", takes the worker's reference
// and starts the thread. A thread that cannot be started leaves the call unstarted, with the
// worker's reference given back and the last error ERROR_OUTOFMEMORY or the system's code.
void execute(async_call* f);

// True once the work has ended. Never blocks. Asserts "f->thread".
bool is_done(async_call* f);

} // namespace qv
