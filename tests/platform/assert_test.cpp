// The assertion facility and the reference counts that rely on it.
#include <gtest/gtest.h>

#include "platform/assert.h"
#include "platform/ref_counted.h"
#include "tests/test_support.h"

using namespace qv;

namespace {

struct counted : ref_counted {
    static inline int destroyed = 0;
    ~counted() override { ++destroyed; }
};

TEST(assertion, default_handler_names_expression_function_and_line_then_aborts) {
    EXPECT_DEATH(QV_ASSERT_AT(1 + 1 == 3, "refs > 0", "ref_counted::incref"),
                 "Assertion failed: refs > 0, in ref_counted::incref "
                 "\\(tests/platform/assert_test.cpp:[0-9]+\\)");
}

TEST(assertion, installed_handler_sees_the_facts) {
    EXPECT_EQ(test::failed_assertion([] { QV_ASSERT(2 < 1); }), "2 < 1");
    EXPECT_EQ(test::failed_assertion([] { QV_ASSERT(1 < 2); }), "");
}

TEST(ref_counted_object, last_release_deletes_and_misuse_asserts) {
    counted::destroyed = 0;
    auto* c = new counted;
    c->incref();
    EXPECT_EQ(c->ref_count(), 2);
    c->decref();
    EXPECT_EQ(counted::destroyed, 0);
    c->decref();
    EXPECT_EQ(counted::destroyed, 1);

    // A count that has dropped to zero is misuse; an object kept alive by a static is the
    // only way to see one without freed memory.
    struct kept : ref_counted {
        kept() { mark_static_released(); }
        ~kept() override = default;
    };
    static kept* k = new kept;
    EXPECT_EQ(test::failed_assertion([] { k->incref(); }), "refs > 0");
    EXPECT_EQ(test::failed_assertion([] { k->decref(); }), "refs > 0");
}

TEST(ref_counted_object, ref_ptr_shares_and_adopts) {
    counted::destroyed = 0;
    {
        auto a = ref_ptr<counted>::adopt(new counted);
        auto b = a;
        EXPECT_EQ(a->ref_count(), 2);
        auto c = ref_ptr<counted>::share(a.get());
        EXPECT_EQ(a->ref_count(), 3);
    }
    EXPECT_EQ(counted::destroyed, 1);
}

} // namespace
