// Stand-ins that record what code under test reports: every logged line, and every failure
// reported through an api_error_cb.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "platform/api_error_cb.h"

namespace qv::test {

// Every line it is given, formatted, with its prefix (marker and any time stamp) in front.
// Made with new and released with decref, like every logger.
class capture_logger final : public logger {
public:
    std::vector<std::string> lines;

    __attribute__((format(printf, 3, 0))) void vlog(const char* prefix, const char* format,
                                                    va_list args) override {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, args);
        lines.push_back((prefix ? prefix : "") + text);
    }

    // All lines joined.
    std::string all() const {
        std::string s;
        for (const auto& l : lines)
            s += l;
        return s;
    }
};

struct reported_failure {
    std::string function;
    std::uint32_t code;
    std::string detail;
};

class recording_errors final : public api_error_cb {
public:
    std::vector<reported_failure> failures;

    __attribute__((format(printf, 4, 0))) void vreport(const char* function, std::uint32_t code,
                                                       const char* format,
                                                       va_list args) override {
        std::string detail;
        if (format) {
            va_list copy;
            va_copy(copy, args);
            const int n = std::vsnprintf(nullptr, 0, format, copy);
            va_end(copy);
            detail.assign(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
            std::vsnprintf(detail.data(), detail.size() + 1, format, args);
        }
        failures.push_back({function ? function : "", code, detail});
    }
};

} // namespace qv::test
