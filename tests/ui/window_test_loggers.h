// A logger for the window's tests: the scan job logs from its own thread while the test reads
// what was logged, so every line goes in and out under a lock.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "logging/logger.h"

namespace qv::test {

class locked_logger final : public logger {
public:
    __attribute__((format(printf, 3, 0))) void vlog(const char* prefix, const char* format,
                                                    va_list args) override {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, args);
        const std::lock_guard<std::mutex> hold(lock);
        kept.push_back((prefix ? prefix : "") + text);
    }

    // Whether some line holds `text` (each line has its level marker in front).
    bool has(const std::string& text) const {
        const std::lock_guard<std::mutex> hold(lock);
        return std::any_of(kept.begin(), kept.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // How many lines are exactly `line`.
    long count(const std::string& line) const {
        const std::lock_guard<std::mutex> hold(lock);
        return static_cast<long>(std::count(kept.begin(), kept.end(), line));
    }

private:
    mutable std::mutex lock;
    std::vector<std::string> kept;
};

} // namespace qv::test
