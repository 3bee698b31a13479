// The logger chain every part writes to. A line is: time stamp (time_logger), a marker chosen
// by level from "0123 ?-", one space, indentation (indenting_logger), then the printf-style
// text. Nothing is filtered by level. Levels in use: 0 failures, 2 scan details, 3 start-up
// facts and events, 4 the version banner.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/ref_counted.h"

namespace qv {

class logger : public ref_counted {
public:
    // Builds the prefix (marker and one space) and hands the line to vlog.
    void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void vlog_level(int level, const char* format, va_list args);

    // What each logger does with a line. `prefix` is everything in front of the text.
    virtual void vlog(const char* prefix, const char* format, va_list args) = 0;

    // The marker character for a level: '0'..'3', ' ' for 4, '?' for 5 and up, '-' below 0.
    static char marker(int level);
};

// Does nothing; one shared instance whose reference counting does nothing.
class a_null_logger final : public logger {
public:
    void incref() override {}
    void decref() override {}
    void vlog(const char*, const char*, va_list) override {}
    static a_null_logger* instance();

private:
    a_null_logger() = default;
    ~a_null_logger() override;
};

inline logger* null_logger() { return a_null_logger::instance(); }

// Puts "%04u.%02u.%02u %02u:%02u:%02u.%03u (UTC%+d) " (local time, standard-time bias in whole
// hours) in front of the prefix and passes the line on.
class time_logger final : public logger {
public:
    void vlog(const char* prefix, const char* format, va_list args) override;
    logger* next_logger() const { return next; }

    // The clock the stamps come from; tests replace it to pin the time.
    struct clock_reading {
        unsigned year, month, day, hour, minute, second, millisecond;
        int bias_minutes; // Windows sense: UTC = local + bias (so UTC+2 is -120)
    };
    using clock_fn = clock_reading (*)();
    static void set_clock(clock_fn fn); // null restores the system clock
    static clock_reading system_clock();
    // Writes the 32-or-so-character stamp ending in a space; returns its length.
    static int format_stamp(const clock_reading& c, char* out, std::size_t size);

private:
    friend logger* new_time_logger(logger* next);
    explicit time_logger(logger* next) : next(next) {}
    ~time_logger() override;
    logger* next;
};

// Asserts "next", takes a reference to it, returns a new time_logger with count 1.
logger* new_time_logger(logger* next);

// Puts `indent` spaces in front of the format. The indent is one number shared by all users.
class indenting_logger final : public logger {
public:
    void vlog(const char* prefix, const char* format, va_list args) override;
    void inc_indent(std::uint32_t n);
    void dec_indent(std::uint32_t n); // asserts "diff <= indent"
    // Back to an absolute level, whatever the indentation is now (an item that failed
    // halfway may have left it deeper).
    void set_indent(std::uint32_t level);
    std::uint32_t indent() const { return indent_.load(); }
    logger* next_logger() const { return next; }

private:
    friend indenting_logger* new_indenting_logger(logger* next);
    explicit indenting_logger(logger* next) : next(next) {}
    ~indenting_logger() override;
    std::atomic<std::uint32_t> indent_{0};
    logger* next;
};

// Takes a reference to `next`, or uses the null logger when it is null; indent starts at 0.
indenting_logger* new_indenting_logger(logger* next);

// Logs one line `extra` steps deeper than the logger's current indent.
void log_indented(indenting_logger* log, int level, std::uint32_t extra, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// One level-2 line per 16 bytes: "%04X | " offset, 16 "%02X " (or "__ ") with an extra space
// after the eighth, "| ", 16 printable characters (full stop otherwise, space past the end),
// " |".
void hex_dump(logger* log, const void* bytes, std::size_t length);

} // namespace qv
