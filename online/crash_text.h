// The crash reporter's texts, formatted without the heap, locks or stdio so that a signal
// handler may make them: a writer into a fixed buffer, the crash text's header and rows, and
// the module, frame and memory texts of a report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/machine_facts.h"

namespace qv {

// Writes into a fixed buffer; whatever does not fit is cut, and the text is always followed
// by a NUL.
class fixed_text {
public:
    fixed_text(char* buffer, std::size_t capacity) : p(buffer), cap(capacity) {
        if (cap)
            p[0] = 0;
    }
    void put(const char* s);
    void put(const char* s, std::size_t n);
    void put(char c);
    void put_dec(std::uint64_t v);
    void put_signed(std::int64_t v);
    // Lower or upper case, at least `digits` digits (leading zeros).
    void put_hex(std::uint64_t v, bool upper = false, int digits = 1);
    // `s` right-aligned in `width` columns and cut after `width` characters ("%15.15s").
    void put_aligned(const char* s, std::size_t width);
    const char* c_str() const { return p; }
    std::size_t size() const { return len; }

private:
    char* p;
    std::size_t cap;
    std::size_t len = 0;
};

// The program's own module: where it is loaded and how large it is.
struct crash_module {
    bool known = false;
    std::uint32_t error = 0; // why it is not known, in the program's code space
    std::uint64_t base = 0;
    std::uint64_t size = 0;
};

// "[%x] [%x - %x] " of the distance from the base to `anchor` (a fixed function of the
// program, so that the first number names the build), the base and the end; when the module
// is not known "? (%lu) / %x" of the error and the anchor.
void format_module_text(fixed_text& out, const crash_module& m, std::uint64_t anchor);

// "{%x} " for a frame inside the module (its distance from the base), "%x " for any other.
void format_frame_text(fixed_text& out, const std::uint64_t* frames, unsigned count,
                       const crash_module& m);

// "%u ( %u %u %u )" of the resident size, its peak, the mapped size and its peak, in bytes,
// from a /proc/PID/status text; false when a line is missing.
bool format_memory_status(fixed_text& out, const char* status, std::size_t length);
// The same from the file at `path`; "[error %lu]" when it cannot be read.
void format_memory_text(fixed_text& out, const char* path = "/proc/self/status");

// "%04u.%02u.%02u %02u:%02u:%02u.%03u (UTC%+d)\r\n        -- crash/assert --\r\n" with the
// local time and the offset in whole hours of the standard bias (UTC = local + bias, minutes).
void format_crash_header(fixed_text& out, const system_time& local, std::int32_t standard_bias);

// "%15.15s : %s\r\n"; a row without a value shows "(null)".
void format_crash_row(fixed_text& out, const char* name, const char* value);

// The calendar time of `seconds` since 1970-01-01 (proleptic Gregorian), with milliseconds.
system_time civil_time(std::int64_t seconds, std::uint32_t milliseconds);

} // namespace qv
