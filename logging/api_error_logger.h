// The two reporters of failed platform calls: api_error_logger writes
// "Function %s() failed with ..." lines into a logger and keeps the last failure;
// diskvol_logger writes the scan passes' indented "%s() failed with ..." lines.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "logging/logger.h"
#include "platform/api_error_cb.h"

namespace qv {

class api_error_logger final : public api_error_cb {
public:
    explicit api_error_logger(logger* log = nullptr, int level = 0);
    ~api_error_logger() override;
    api_error_logger(const api_error_logger&) = delete;
    api_error_logger& operator=(const api_error_logger&) = delete;

    __attribute__((format(printf, 4, 0))) void vreport(const char* function, std::uint32_t code,
                                                       const char* detail_format,
                                                       va_list args) override;

    // Releases the old logger and takes a reference to the new one (the null logger for null).
    void set_logger(logger* log);
    logger* get_logger() const;

    struct failure {
        std::string function;
        std::uint32_t code = 0;
        std::string details;
    };
    failure last_failure() const;
    std::uint32_t last_code() const;

private:
    mutable std::mutex lock;
    logger* log_;
    int level;
    failure last;
};

class indenting_logger;

class diskvol_logger final : public api_error_cb {
public:
    // Holds a reference to `log` (the null logger's indenting wrapper when null).
    explicit diskvol_logger(indenting_logger* log);
    ~diskvol_logger() override;
    diskvol_logger(const diskvol_logger&) = delete;
    diskvol_logger& operator=(const diskvol_logger&) = delete;

    // Logs "%s() failed with %lu\n" (or "0x%08x" above 0x0FFFFFFF) at level 0, two steps
    // deeper than the current indent. The detail is ignored.
    __attribute__((format(printf, 4, 0))) void vreport(const char* function, std::uint32_t code,
                                                       const char* detail_format,
                                                       va_list args) override;

    const std::string& last_function() const { return last_function_; }
    std::uint32_t last_code() const { return last_code_; }

private:
    indenting_logger* log;
    std::string last_function_;
    std::uint32_t last_code_ = 0;
};

} // namespace qv
