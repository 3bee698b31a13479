// async_call with real worker threads: shared ownership in both release orders, polling
// without blocking, misuse assertions, and exceptions escaping the work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <new>
#include <stdexcept>
#include <thread>

#include "platform/async_call.h"
#include "platform/crash_hooks.h"
#include "tests/test_support.h"

namespace qv {
namespace {

// What the test thread watches from outside the call.
struct observer {
    std::latch entered{1};   // the worker has begun execute
    std::latch go{1};        // the test lets execute finish
    std::latch destroyed{1}; // the destructor has run
    std::thread::id worker;
    std::thread::id destroyed_on;
    std::atomic<bool> alive{true};
};

class held_call final : public async_call {
public:
    explicit held_call(observer& o) : o(o) {}
    void execute() override {
        o.worker = std::this_thread::get_id();
        o.entered.count_down();
        o.go.wait();
        result = 42;
    }
    int result = 0;

private:
    ~held_call() override {
        o.destroyed_on = std::this_thread::get_id();
        o.alive = false;
        o.destroyed.count_down();
    }
    observer& o;
};

template <class Pred> void poll_until(Pred pred) {
    while (!pred())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(async_call, creator_releases_last_and_destroys_it) {
    observer o;
    auto* call = new held_call(o);
    EXPECT_FALSE(call->started());
    EXPECT_EQ(call->ref_count(), 1);

    execute(call);
    EXPECT_TRUE(call->started());
    EXPECT_EQ(call->ref_count(), 2);
    o.entered.wait();
    // The worker is held inside execute: the poll answers at once.
    EXPECT_FALSE(is_done(call));
    EXPECT_FALSE(is_done(call));

    o.go.count_down();
    poll_until([&] { return is_done(call); });
    EXPECT_EQ(call->result, 42);
    poll_until([&] { return call->ref_count() == 1; }); // the worker has let go
    EXPECT_TRUE(o.alive);

    call->release();
    EXPECT_FALSE(o.alive);
    EXPECT_EQ(o.destroyed_on, std::this_thread::get_id());
}

TEST(async_call, creator_releasing_first_leaves_destruction_to_the_worker) {
    observer o;
    auto* call = new held_call(o);
    execute(call);
    o.entered.wait();
    call->release();
    EXPECT_TRUE(o.alive); // the worker still holds its reference

    o.go.count_down();
    o.destroyed.wait();
    EXPECT_EQ(o.destroyed_on, o.worker);
    EXPECT_NE(o.destroyed_on, std::this_thread::get_id());
}

TEST(async_call, misuse_asserts) {
    observer o;
    auto* call = new held_call(o);
    EXPECT_EQ(test::failed_assertion([&] { is_done(call); }), "f->thread");
    EXPECT_EQ(test::failed_assertion([&] { execute(nullptr); }),
              "f && ! f->thread && f->refs == 1");

    execute(call);
    EXPECT_EQ(test::failed_assertion([&] { execute(call); }),
              "f && ! f->thread && f->refs == 1");
    EXPECT_EQ(call->ref_count(), 2); // the second start took nothing
    o.go.count_down();
    call->release();
    o.destroyed.wait();
}

// Worker threads run the installed per-thread set-up before the work.
std::atomic<int> installs{0};
void count_install() { installs.fetch_add(1); }

class plain_call final : public async_call {
public:
    void execute() override { ran_after_install = installs.load() > 0; }
    std::atomic<bool> ran_after_install{false};

private:
    ~plain_call() override = default;
};

TEST(async_call, worker_installs_crash_handlers_first) {
    crash_hooks hooks;
    hooks.install_thread_handlers = &count_install;
    set_crash_hooks(hooks);
    installs = 0;
    auto* call = new plain_call;
    execute(call);
    poll_until([&] { return is_done(call); });
    EXPECT_TRUE(call->ran_after_install);
    EXPECT_EQ(installs.load(), 1);
    call->release();
    set_crash_hooks(crash_hooks{});
}

template <class E> class throwing_call final : public async_call {
public:
    void execute() override { throw E(); }

private:
    ~throwing_call() override = default;
};

struct runtime_failure : std::runtime_error {
    runtime_failure() : std::runtime_error("boom") {}
};

void run_to_end(async_call* call) {
    execute(call);
    poll_until([&] { return is_done(call); }); // never true: the process ends first
}

TEST(async_call_death, escaping_exceptions_end_the_process) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_to_end(new throwing_call<std::bad_alloc>), testing::ExitedWithCode(1),
                "Fatal error: bad_alloc");
    EXPECT_EXIT(run_to_end(new throwing_call<runtime_failure>), testing::ExitedWithCode(1),
                "Fatal error: std::exception");
}

} // namespace
} // namespace qv
