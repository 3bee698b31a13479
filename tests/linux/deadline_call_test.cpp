// Calls with a deadline: an answer in time comes back, a call that never answers is abandoned
// at the deadline, and a device that went silent is not waited for again in the same scan.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/linux/deadline_call.h"
#include "tests/linux/silent_device.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(DeadlineCall, AnswerInTimeComesBack) {
    EXPECT_EQ(call_before_deadline<int>(5s, [] { return 42; }), 42);
    device_deadlines d;
    d.set_limit(5s);
    EXPECT_EQ(d.call<std::string>("/dev/sda", [] { return std::string("table"); }), "table");
    EXPECT_FALSE(d.silent("/dev/sda"));
}

TEST(DeadlineCall, CallThatNeverAnswersIsAbandonedAndItsDeviceStaysSilent) {
    test::silent_gate gate;
    device_deadlines d;
    d.set_limit(100ms);
    const auto never_answers = [gate] {
        gate.wait();
        return 1;
    };
    EXPECT_EQ(d.call<int>("/dev/sda", never_answers), std::nullopt);
    EXPECT_TRUE(d.silent("/dev/sda"));
    // Later reads of the silent device are not even started; other devices still answer.
    EXPECT_EQ(d.call<int>("/dev/sda", never_answers), std::nullopt);
    EXPECT_EQ(gate.calls(), 1);
    EXPECT_EQ(d.call<int>("/dev/sdb", [] { return 2; }), 2);
    // A new scan asks again only once the abandoned call has come back.
    d.new_scan();
    EXPECT_TRUE(d.silent("/dev/sda"));
    gate.open();
    for (int i = 0; i < 500 && d.silent("/dev/sda"); ++i) {
        std::this_thread::sleep_for(10ms);
        d.new_scan();
    }
    EXPECT_FALSE(d.silent("/dev/sda"));
    EXPECT_EQ(d.call<int>("/dev/sda", [] { return 3; }), 3);
}

TEST(DeadlineCall, AbandonedWorkFinishingLateTouchesOnlyItsOwnState) {
    test::silent_gate gate;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        std::string caller_text = "gone when the work finishes";
        EXPECT_FALSE(run_before_deadline(50ms, [gate, finished, copy = caller_text] {
            gate.wait();
            finished->store(!copy.empty());
        }));
    }
    gate.open(); // under the sanitizers a use of freed memory shows here
    for (int i = 0; i < 500 && !finished->load(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(finished->load());
}

TEST(DeadlineCall, ZeroSecondsStillGivesTheDeviceTimeToAnswer) {
    device_deadlines d;
    d.set_seconds(0);
    const auto slow_answer = [] {
        std::this_thread::sleep_for(50ms);
        return 7;
    };
    EXPECT_EQ(d.call<int>("/dev/sda", slow_answer), 7);
}

} // namespace
} // namespace qv
