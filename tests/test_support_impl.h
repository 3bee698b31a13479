#pragma once

#include <string>

#include "platform/assert.h"

namespace qv::test {

struct assertion_thrown {
    std::string expression;
    std::string function;
};

void throwing_assertion_handler(const qv::assertion_info& info);

template <class Fn> std::string failed_assertion(Fn&& fn) {
    auto previous = qv::set_assertion_handler(&throwing_assertion_handler);
    std::string result;
    try {
        fn();
    } catch (const assertion_thrown& a) {
        result = a.expression;
    }
    qv::set_assertion_handler(previous);
    return result;
}

} // namespace qv::test
