#include "platform/ref_counted.h"

#include "platform/assert.h"

namespace qv {

void ref_counted::incref() {
    QV_ASSERT_AT(refs.load(std::memory_order_relaxed) > 0, "refs > 0", "ref_counted::incref");
    refs.fetch_add(1, std::memory_order_relaxed);
}

void ref_counted::decref() {
    QV_ASSERT_AT(refs.load(std::memory_order_relaxed) > 0, "refs > 0", "ref_counted::decref");
    // acq_rel: the deleting thread must see every write made under the other references.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

ref_counted::~ref_counted() {
    QV_ASSERT_AT(refs.load(std::memory_order_relaxed) == 0, "refs == 0",
                 "ref_counted::~ref_counted");
}

} // namespace qv
