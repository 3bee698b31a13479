/*
 * Builds log lines by passing a prefix, a format and its arguments down a chain of loggers. The
 * level becomes a two-character prefix, time_logger puts a time stamp in front of that prefix, and
 * indenting_logger puts spaces in front of the format, so a line reads stamp, level, indent, text.
 * The arguments travel through untouched for the end of the chain to format. Each wrapper gives up
 * its reference to the next logger when destroyed.
 */
#include "logging/logger.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/assert.h"
#include "platform/machine_facts.h"

namespace qv {

// ---- logger -------------------------------------------------------------------------------

char logger::marker(int level) {
    // Levels 0 to 3 show their digit and level 4 a blank; anything higher gives '?' and a negative
    // level '-'.
    static constexpr char markers[] = "0123 ?-";
    if (level < 0)
        return markers[6];
    if (level >= 5)
        return markers[5];
    return markers[level];
}

void logger::vlog_level(int level, const char* format, va_list args) {
    // The prefix lives on this stack frame, so a logger that needs it after vlog returns must copy
    // it.
    const char prefix[3] = {marker(level), ' ', '\0'};
    vlog(prefix, format, args);
}

void logger::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog_level(level, format, args);
    va_end(args);
}

// ---- a_null_logger ------------------------------------------------------------------------

a_null_logger* a_null_logger::instance() {
    // Built once in static storage and never destroyed: loggers may be used from other
    // statics' destructors and from threads still running at exit.
    alignas(a_null_logger) static unsigned char storage[sizeof(a_null_logger)];
    // The language runs this initializer once even when several threads arrive together, and a
    // plain pointer has no destructor to run at exit.
    static a_null_logger* const the_instance = new (storage) a_null_logger();
    return the_instance;
}

a_null_logger::~a_null_logger() {
    // Never reached in the program; kept consistent with ref_counted's rule all the same.
    mark_static_released();
}

// ---- time_logger --------------------------------------------------------------------------

namespace {

std::atomic<time_logger::clock_fn> clock_override{nullptr};

} // namespace

// The release store pairs with the acquire load in vlog, so what was set up before the call is
// visible to the clock function. Null brings back the system clock.
void time_logger::set_clock(clock_fn fn) { clock_override.store(fn, std::memory_order_release); }

time_logger::clock_reading time_logger::system_clock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const local_time_reading local = read_local_time(now);
    const system_time& t = local.time;
    // The stamp shows the zone's standard offset whatever the season.
    return {t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds,
            local.standard_bias};
}

namespace {

// Fills the field from its right end, so 7 in width 3 gives "007". Digits beyond the width are
// lost, 1234 giving "234", which is why format_stamp checks the ranges first.
char* put_digits(char* p, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

} // namespace

int time_logger::format_stamp(const clock_reading& c, char* out, std::size_t size) {
    if (size == 0)
        return 0;
    // Whole hours, truncated toward zero: a bias of -330 (UTC+5:30) prints as UTC+5.
    const int hours = c.bias_minutes / -60;
    // Every line carries a stamp, so the usual case is formatted by hand; the result is the
    // same as that of the format below.
    if (size >= 48 && c.year <= 9999 && c.month <= 99 && c.day <= 99 && c.hour <= 99 &&
        c.minute <= 99 && c.second <= 99 && c.millisecond <= 999 && hours > -1000 &&
        hours < 1000) {
        // The longest stamp made here is 34 characters, 23 for date and time and 11 for a zone
        // such as " (UTC-123) ", so 48 bytes hold it with its NUL.
        char* p = out;
        p = put_digits(p, c.year, 4);
        *p++ = '.';
        p = put_digits(p, c.month, 2);
        *p++ = '.';
        p = put_digits(p, c.day, 2);
        *p++ = ' ';
        p = put_digits(p, c.hour, 2);
        *p++ = ':';
        p = put_digits(p, c.minute, 2);
        *p++ = ':';
        p = put_digits(p, c.second, 2);
        *p++ = '.';
        p = put_digits(p, c.millisecond, 3);
        std::memcpy(p, " (UTC", 5);
        p += 5;
        *p++ = hours < 0 ? '-' : '+';
        const unsigned magnitude = static_cast<unsigned>(hours < 0 ? -hours : hours);
        p = put_digits(p, magnitude, magnitude >= 100 ? 3 : magnitude >= 10 ? 2 : 1);
        *p++ = ')';
        *p++ = ' ';
        *p = '\0';
        return static_cast<int>(p - out);
    }
    const int n = std::snprintf(out, size, "%04u.%02u.%02u %02u:%02u:%02u.%03u (UTC%+d) ", c.year,
                                c.month, c.day, c.hour, c.minute, c.second, c.millisecond, hours);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    // snprintf returns the length the full text would have had; a cut stamp reports size - 1, the
    // characters really in the buffer.
    return static_cast<std::size_t>(n) < size ? n : static_cast<int>(size - 1);
}

void time_logger::vlog(const char* prefix, const char* format, va_list args) {
    const clock_fn fn = clock_override.load(std::memory_order_acquire);
    const clock_reading c = fn ? fn() : system_clock();
    if (!prefix)
        prefix = "";
    char line_prefix[128];
    const int n = format_stamp(c, line_prefix, sizeof line_prefix);
    const std::size_t prefix_length = std::strlen(prefix);
    // The strict comparison leaves a byte for the NUL, which the copy of prefix_length + 1 bytes
    // brings along. Longer prefixes go through a heap string instead of being cut.
    if (n + prefix_length < sizeof line_prefix) {
        std::memcpy(line_prefix + n, prefix, prefix_length + 1);
        next->vlog(line_prefix, format, args);
    } else {
        std::string joined(line_prefix, static_cast<std::size_t>(n));
        joined.append(prefix, prefix_length);
        next->vlog(joined.c_str(), format, args);
    }
}

time_logger::~time_logger() { next->decref(); }

logger* new_time_logger(logger* next) {
    QV_ASSERT_AT(next, "next", "new_time_logger");
    next->incref();
    return new time_logger(next);
}

// ---- indenting_logger ---------------------------------------------------------------------

void indenting_logger::vlog(const char* prefix, const char* format, va_list args) {
    const std::uint32_t n = indent_.load(std::memory_order_relaxed);
    if (n == 0 || !format) {
        next->vlog(prefix, format, args);
        return;
    }
    // The spaces go into the format and not the prefix, so stamp and level stay in their columns.
    // They hold no conversions, so the arguments still match. Only the start of the text is
    // indented, not what follows a line feed inside it.
    const std::size_t format_length = std::strlen(format);
    char indented[512];
    if (n + format_length < sizeof indented) {
        std::memset(indented, ' ', n);
        std::memcpy(indented + n, format, format_length + 1);
        next->vlog(prefix, indented, args);
    } else {
        std::string joined(n, ' ');
        joined.append(format, format_length);
        next->vlog(prefix, joined.c_str(), args);
    }
}

void indenting_logger::inc_indent(std::uint32_t n) {
    indent_.fetch_add(n, std::memory_order_relaxed);
}

void indenting_logger::dec_indent(std::uint32_t n) {
    // The indent is unsigned: taking off more than was added would wrap to a huge number of
    // spaces.
    QV_ASSERT_AT(n <= indent_.load(std::memory_order_relaxed), "diff <= indent",
                 "indenting_logger::dec_indent");
    indent_.fetch_sub(n, std::memory_order_relaxed);
}

void indenting_logger::set_indent(std::uint32_t level) {
    // Moves by the difference, so going from 6 to 2 passes through dec_indent with 4.
    const std::uint32_t now = indent();
    if (now > level)
        dec_indent(now - level);
    else if (now < level)
        inc_indent(level - now);
}

indenting_logger::~indenting_logger() { next->decref(); }

indenting_logger* new_indenting_logger(logger* next) {
    if (next)
        next->incref();
    else
        next = null_logger();
    return new indenting_logger(next);
}

void log_indented(indenting_logger* log, int level, std::uint32_t extra, const char* format,
                  ...) {
    QV_ASSERT(log);
    // The extra indent is put on the logger itself for this one line and taken off by the same
    // amount, so an indent of 4 with extra 2 writes six spaces and ends at 4 again.
    log->inc_indent(extra);
    va_list args;
    va_start(args, format);
    log->vlog_level(level, format, args);
    va_end(args);
    log->dec_indent(extra);
}

// ---- hex dump -----------------------------------------------------------------------------

void hex_dump(logger* log, const void* bytes, std::size_t length) {
    static constexpr char digits[] = "0123456789ABCDEF";
    QV_ASSERT(log);
    const auto* data = static_cast<const unsigned char*>(bytes);
    // Offset (up to 16 digits), 16 x 3 + 1 hex columns, "| ", 16 characters.
    char line[128];
    // Twenty bytes give two rows, at 0000 and 0010; the second shows four bytes and pads the other
    // twelve with "__" so the text column stays aligned. A length of zero writes nothing.
    for (std::size_t i = 0; i < length; i += 16) {
        int n = std::snprintf(line, sizeof line, "%04zX | ", i);
        char* p = line + n;
        for (std::size_t k = 0; k < 16; ++k) {
            if (i + k < length) {
                *p++ = digits[data[i + k] >> 4];
                *p++ = digits[data[i + k] & 15];
            } else {
                *p++ = '_';
                *p++ = '_';
            }
            *p++ = ' ';
            if (k == 7)
                *p++ = ' ';
        }
        *p++ = '|';
        *p++ = ' ';
        for (std::size_t k = 0; k < 16; ++k) {
            if (i + k < length) {
                const unsigned char b = data[i + k];
                *p++ = b >= 32 && b <= 126 ? static_cast<char>(b) : '.';
            } else {
                *p++ = ' ';
            }
        }
        *p = '\0';
        // The row is passed as an argument because its text column may contain a percent sign.
        log->log(2, "%s |\n", line);
    }
}

} // namespace qv
