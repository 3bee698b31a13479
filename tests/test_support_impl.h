#pragma once

#include <string>
#include <utility>

#include "platform/assert.h"

namespace qv::test {

struct assertion_thrown {
    std::string expression;
    std::string function;
};

void throwing_assertion_handler(const qv::assertion_info& info);

// Runs `fn` and returns the expression text and function name of the assertion it failed, both
// empty when it failed none.
template <class Fn> std::pair<std::string, std::string> failed_assertion_at(Fn&& fn) {
    auto previous = qv::set_assertion_handler(&throwing_assertion_handler);
    std::pair<std::string, std::string> result;
    try {
        fn();
    } catch (const assertion_thrown& a) {
        result = {a.expression, a.function};
    }
    qv::set_assertion_handler(previous);
    return result;
}

template <class Fn> std::string failed_assertion(Fn&& fn) {
    return failed_assertion_at(std::forward<Fn>(fn)).first;
}

} // namespace qv::test
