// The scripted stand-in itself: handlers are consumed in order per path and code, and the
// leftovers are reported.
#include <gtest/gtest.h>

#include "tests/scan/scripted_system.h"

using namespace qv;

// Queues two handlers for code 7 and one for code 9, then sends code 7 three times through one
// handle: the first answer is cut to the 2-byte buffer, the second gives its scripted error, and
// the third finds an empty queue, which leaves only the code 9 handler to be reported.
TEST(scripted_system, answers_in_order_and_reports_leftovers) {
    test::scripted_system sys;
    sys.on_control(u"\\\\.\\PhysicalDrive0", 7, test::scripted_system::answer({1, 2, 3}));
    sys.on_control(u"\\\\.\\PhysicalDrive0", 7, test::scripted_system::fail(5));
    sys.on_control(u"\\\\.\\PhysicalDrive0", 9, test::scripted_system::fail(1));
    sys_handle h = invalid_sys_handle;
    ASSERT_EQ(sys.open(u"\\\\.\\PhysicalDrive0", 0, 3, 3, h), 0u);
    std::uint8_t out[2] = {};
    std::uint32_t returned = 99;
    EXPECT_EQ(sys.device_control(h, 7, nullptr, 0, out, 2, returned), 0u);
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(sys.device_control(h, 7, nullptr, 0, out, 2, returned), 5u);
    EXPECT_EQ(sys.device_control(h, 7, nullptr, 0, out, 2, returned), win_error::invalid_function);
    ASSERT_EQ(sys.unused().size(), 1u);
    EXPECT_EQ(sys.calls.size(), 3u);
}
