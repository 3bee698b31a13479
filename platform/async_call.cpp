#include "platform/async_call.h"

#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/assert.h"
#include "platform/crash_hooks.h"
#include "platform/system_error.h"

namespace qv {

void async_call::release() {
    QV_ASSERT_AT(refs.load(std::memory_order_relaxed) > 0, "refs > 0", "async_call::release");
    // acq_rel: whichever side deletes must see everything the other side wrote before letting
    // go (the worker's results, the creator's `thread`).
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

async_call::~async_call() {
    QV_ASSERT_AT(refs.load(std::memory_order_relaxed) == 0, "! refs", "async_call::~async_call");
    if (thread.joinable()) {
        // On the worker itself (the creator let go first) the thread cannot wait for itself;
        // it is about to end anyway. Elsewhere the worker has given back its reference and has
        // at most its return left to run.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

void async_call::run(async_call* f) {
    install_thread_crash_handlers();
    try {
        f->execute();
        f->finished.store(true, std::memory_order_release);
        f->release();
    } catch (const std::bad_alloc&) {
        report_fatal_exception("bad_alloc");
    } catch (const std::exception&) {
        report_fatal_exception("std::exception");
    }
}

void execute(async_call* f) {
    QV_ASSERT_AT(f && !f->started() && f->refs.load(std::memory_order_relaxed) == 1,
                 "f && ! f->thread && f->refs == 1", "execute");
    // Nobody else knows the call yet: the worker's reference needs no ordering.
    f->refs.fetch_add(1, std::memory_order_relaxed);
    try {
        // The worker may run to its end before the assignment below: its release then only
        // takes the count back to the creator's reference, so the call stays alive.
        f->thread = std::thread(&async_call::run, f);
        f->thread_started = true;
    } catch (const std::system_error&) {
        f->refs.fetch_sub(1, std::memory_order_relaxed);
        set_last_error(win_error::outofmemory);
    } catch (const std::bad_alloc&) {
        f->refs.fetch_sub(1, std::memory_order_relaxed);
        set_last_error(win_error::outofmemory);
    }
}

bool is_done(async_call* f) {
    QV_ASSERT_AT(f && f->started(), "f->thread", "is_done");
    return f->finished.load(std::memory_order_acquire);
}

} // namespace qv
