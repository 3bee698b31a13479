// The optional system entry points, environment expansion, and the errno translation with
// its per-thread last error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ext_system_api.h"
#include "platform/system_error.h"
#include "platform/wstring_wtf.h"

namespace qv {
namespace {

// Checks that optional system entry points stay null here and that their users cope, that
// expand_environment replaces %NAME% references, and that errno values become Windows error codes.
// The environment belongs to the whole process, so that test sets the variables it needs and
// removes them at the end. The last error belongs to one thread and keeps the errno it came from,
// which the final test checks from two threads.
TEST(system_api, optional_entries_are_absent_here) {
    resolve_system_api();
    resolve_system_api(); // later calls return at once
    EXPECT_EQ(the_system_api().is_wow64_process, nullptr);
    EXPECT_EQ(the_system_api().get_devnode_property, nullptr);
    // With is_wow64_process null, the answer must be false without a call through the pointer.
    EXPECT_FALSE(is_wow64());
    EXPECT_FALSE(init_com_thread());
}

TEST(expand_environment, replaces_known_references_and_keeps_the_rest) {
    ::setenv("QV_TEST_A", "alpha", 1);
    ::setenv("QV_TEST_E", "caf\xc3\xa9", 1);
    ::setenv("QV_TEST_P", "%QV_TEST_A%", 1);
    ::setenv("QV_TEST_BAD", "\xff", 1);
    ::setenv("QV_TEST_EMPTY", "", 1);
    ::unsetenv("QV_TEST_UNSET");
    // A reference with no usable value stays as written, and its closing percent sign does not
    // open another. In "%QV_TEST_UNSET%QV_TEST_A%" the second sign is used up, so QV_TEST_A is not
    // replaced.
    struct {
        std::u16string in, out;
    } cases[] = {
        {u"%QV_TEST_A%\\x", u"alpha\\x"},
        {u"no references", u"no references"},
        {u"", u""},
        {u"x%QV_TEST_E%y", u"xcaf\u00e9y"},
        {u"%QV_TEST_A%%QV_TEST_A%", u"alphaalpha"},
        {u"[%QV_TEST_EMPTY%]", u"[]"},
        {u"%QV_TEST_P%", u"%QV_TEST_A%"}, // values are not expanded again
        {u"%QV_TEST_UNSET%", u"%QV_TEST_UNSET%"},
        {u"%QV_TEST_UNSET%QV_TEST_A%", u"%QV_TEST_UNSET%QV_TEST_A%"},
        {u"%QV_TEST_BAD%", u"%QV_TEST_BAD%"}, // not text: kept as written
        {u"100%", u"100%"},
        {u"a%QV_TEST_A", u"a%QV_TEST_A"},
        {u"%%", u"%%"},
        {u"50% of %QV_TEST_A%", u"50% of %QV_TEST_A%"}, // "% of " is the name here
        {u"%A=B%", u"%A=B%"},
    };
    for (const auto& c : cases) {
        // A copy, because expand_environment rewrites its argument in place.
        std::u16string text = c.in;
        EXPECT_TRUE(expand_environment(text, nullptr)) << to_utf8(c.in);
        EXPECT_EQ(to_utf8(text), to_utf8(c.out)) << to_utf8(c.in);
    }
    for (const char* name : {"QV_TEST_A", "QV_TEST_E", "QV_TEST_P", "QV_TEST_BAD", "QV_TEST_EMPTY"})
        ::unsetenv(name);
}

TEST(system_error, errno_translation) {
    // Several errno values share one code, such as EACCES, EPERM and EISDIR with 5, so the code
    // alone cannot lead back to the errno. Values without an entry of their own give 31, as -1
    // does.
    struct {
        int native;
        std::uint32_t code;
    } cases[] = {
        {0, 0},         {ENOENT, 2},      {ENOTDIR, 3},       {EMFILE, 4},    {ENFILE, 4},
        {EACCES, 5},    {EPERM, 5},       {EISDIR, 5},        {EBADF, 6},     {ENOMEM, 8},
        {EROFS, 19},    {EEXIST, 183},    {EINVAL, 87},       {EPIPE, 109},   {ENOSPC, 112},
        {EDQUOT, 112},  {ENAMETOOLONG, 206}, {EBUSY, 170},    {EAGAIN, 170},  {ENOTEMPTY, 145},
        {ETIMEDOUT, 1460}, {EIO, 1117},   {ENXIO, 1167},      {ENODEV, 1167}, {ENOTTY, 50},
        {ENOSYS, 50},   {EOPNOTSUPP, 50}, {ECANCELED, 995},   {EINTR, 995},   {ESPIPE, 31},
        {EXDEV, 31},    {-1, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win_error_from_errno(c.native), c.code) << "errno " << c.native;
}

TEST(system_error, last_error_keeps_its_errno_per_thread) {
    set_last_error_from_errno(EACCES);
    EXPECT_EQ(get_last_error(), win_error::access_denied);
    EXPECT_EQ(last_native_error(), EACCES);
    EXPECT_EQ(native_error_suffix(), " (errno 13, Permission denied)");

    // Another thread has a last error of its own.
    std::uint32_t other_code = 99;
    // Both variables start with values the thread must overwrite; a fresh thread reports code 0
    // and no suffix.
    std::string other_suffix = "x";
    std::thread([&] {
        other_code = get_last_error();
        other_suffix = native_error_suffix();
        // Were the last error shared, this would replace EACCES and the check after the join would
        // see code 2.
        set_last_error_from_errno(ENOENT);
    }).join();
    EXPECT_EQ(other_code, 0u);
    EXPECT_EQ(other_suffix, "");
    EXPECT_EQ(get_last_error(), win_error::access_denied);

    // A code set without an errno has no suffix.
    set_last_error(win_error::not_ready);
    EXPECT_EQ(get_last_error(), win_error::not_ready);
    // set_last_error must also drop the EACCES kept earlier, or the suffix would describe an
    // unrelated failure.
    EXPECT_EQ(last_native_error(), 0);
    EXPECT_EQ(native_error_suffix(), "");
}

} // namespace
} // namespace qv
