/*
 * Builds crash report text by appending to a buffer the caller owns. Every character goes through
 * the fixed_text::put overload that takes a length, so cutting and termination are decided in one
 * place and the formatters need no length checks. They keep no state of their own, which makes the
 * order of calls the order of the text. civil_time yields the system_time form that the header
 * formatter takes.
 */
#include "online/crash_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace qv {

void fixed_text::put(const char* s) { put(s, s ? std::strlen(s) : 0); }

// Keeps len at cap - 1 or less, leaving a byte for the NUL. A capacity of 0 must return first,
// because cap - 1 would wrap to a huge room. With cap 8 and len 5, room is 2, so "abc" is stored
// as "ab".
void fixed_text::put(const char* s, std::size_t n) {
    if (!cap)
        return;
    const std::size_t room = cap - 1 - len;
    const std::size_t take = n < room ? n : room;
    std::memcpy(p + len, s, take);
    len += take;
    p[len] = 0;
}

void fixed_text::put(char c) { put(&c, 1); }

void fixed_text::put_dec(std::uint64_t v) {
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are written back in reverse. The do loop runs once even for
    // 0, giving "0", and the largest 64-bit value needs 20 digits.
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        put(digits[--n]);
}

void fixed_text::put_signed(std::int64_t v) {
    if (v < 0) {
        put('-');
        // Adding 1 before negating keeps the smallest int64 from overflowing: -5 becomes 4, then 5
        // once unsigned.
        put_dec(static_cast<std::uint64_t>(-(v + 1)) + 1);
    } else {
        put_dec(static_cast<std::uint64_t>(v));
    }
}

void fixed_text::put_hex(std::uint64_t v, bool upper, int digits) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char out[16];
    int n = 0;
    do {
        out[n++] = set[v & 15];
        v >>= 4;
    } while (v);
    // Padding is added after the digits because the array is reversed on output; 0x2f with digits
    // 4 gives "002f". The bound of 16 is the array size and also the most a 64-bit value can need.
    while (n < digits && n < 16)
        out[n++] = '0';
    while (n)
        put(out[--n]);
}

void fixed_text::put_aligned(const char* s, std::size_t width) {
    std::size_t n = s ? std::strlen(s) : 0;
    if (n > width)
        n = width;
    for (std::size_t i = n; i < width; ++i)
        put(' ');
    put(s, n);
}

void format_module_text(fixed_text& out, const crash_module& m, std::uint64_t anchor) {
    if (!m.known) {
        out.put("? (");
        out.put_dec(m.error);
        out.put(") / ");
        out.put_hex(anchor);
        return;
    }
    out.put('[');
    out.put_hex(anchor - m.base);
    out.put("] [");
    out.put_hex(m.base);
    out.put(" - ");
    out.put_hex(m.base + m.size);
    out.put("] ");
}

void format_frame_text(fixed_text& out, const std::uint64_t* frames, unsigned count,
                       const crash_module& m) {
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t a = frames[i];
        // The end is exclusive. With base 0x1000 and size 0x200, 0x1010 prints as "{10} " while
        // 0x1200 prints as "1200 ".
        if (m.known && a >= m.base && a < m.base + m.size) {
            out.put('{');
            out.put_hex(a - m.base);
            out.put("} ");
        } else {
            out.put_hex(a);
            out.put(' ');
        }
    }
}

namespace {

// The number in kB after "key:" in a status text, in bytes.
bool status_value(const char* text, std::size_t length, const char* key, std::uint64_t& out) {
    const std::size_t k = std::strlen(key);
    for (std::size_t i = 0; i + k < length; ++i) {
        // A key counts only at the start of a line and directly before a colon, so a longer name
        // that begins with it doesn't match. The loop bound keeps text[i + k] inside the text.
        if ((i == 0 || text[i - 1] == '\n') && std::memcmp(text + i, key, k) == 0 && text[i + k] == ':') {
            std::size_t j = i + k + 1;
            while (j < length && (text[j] == ' ' || text[j] == '\t'))
                ++j;
            if (j >= length || text[j] < '0' || text[j] > '9')
                return false;
            std::uint64_t v = 0;
            while (j < length && text[j] >= '0' && text[j] <= '9')
                v = v * 10 + std::uint64_t(text[j++] - '0');
            out = v * 1024;
            return true;
        }
    }
    return false;
}

} // namespace

bool format_memory_status(fixed_text& out, const char* status, std::size_t length) {
    std::uint64_t rss = 0, hwm = 0, size = 0, peak = 0;
    // All four values are read before anything is written, so a false return leaves out untouched
    // and the caller can put its error text there instead.
    if (!status_value(status, length, "VmRSS", rss) || !status_value(status, length, "VmHWM", hwm) ||
        !status_value(status, length, "VmSize", size) || !status_value(status, length, "VmPeak", peak))
        return false;
    out.put_dec(rss);
    out.put(" ( ");
    out.put_dec(hwm);
    out.put(' ');
    out.put_dec(size);
    out.put(' ');
    out.put_dec(peak);
    out.put(" )");
    return true;
}

void format_memory_text(fixed_text& out, const char* path) {
    char text[4096];
    std::size_t length = 0;
    int error = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
    } else {
        for (;;) {
            const ssize_t n = ::read(fd, text + length, sizeof text - 1 - length);
            // A signal can interrupt the read before any data arrives; that is retried, not
            // reported as an error.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = errno;
            if (n <= 0)
                break;
            length += static_cast<std::size_t>(n);
            // Stops at 4095 bytes. Without this the next read would ask for 0 bytes; the lines
            // wanted must therefore lie within that first part.
            if (length == sizeof text - 1)
                break;
        }
        ::close(fd);
    }
    if (!error && format_memory_status(out, text, length))
        return;
    out.put("[error ");
    // With no errno the file was read but a line was missing or had no number, and
    // invalid_function stands for that case.
    out.put_dec(error ? win_error_from_errno(error) : win_error::invalid_function);
    out.put(']');
}

void format_crash_header(fixed_text& out, const system_time& t, std::int32_t standard_bias) {
    auto two = [&](unsigned v) {
        out.put(char('0' + v / 10 % 10));
        out.put(char('0' + v % 10));
    };
    unsigned y = t.year;
    out.put(char('0' + y / 1000 % 10));
    out.put(char('0' + y / 100 % 10));
    two(y % 100);
    out.put('.');
    two(t.month);
    out.put('.');
    two(t.day);
    out.put(' ');
    two(t.hour);
    out.put(':');
    two(t.minute);
    out.put(':');
    two(t.second);
    out.put('.');
    out.put(char('0' + t.milliseconds / 100 % 10));
    two(t.milliseconds % 100);
    out.put(" (UTC");
    // The bias is what is added to local time to get UTC, so its sign flips: -330 gives +5 and 300
    // gives -5. A bias of 30 truncates to 0 and shows as "+0".
    const std::int32_t hours = -standard_bias / 60; // truncated toward zero
    out.put(hours < 0 ? '-' : '+');
    out.put_dec(static_cast<std::uint64_t>(hours < 0 ? -std::int64_t(hours) : hours));
    out.put(")\r\n        -- crash/assert --\r\n");
}

void format_crash_row(fixed_text& out, const char* name, const char* value) {
    out.put_aligned(name, 15);
    out.put(" : ");
    out.put(value ? value : "(null)");
    out.put("\r\n");
}

system_time civil_time(std::int64_t seconds, std::uint32_t milliseconds) {
    // Days to civil date (Howard Hinnant's algorithm).
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 second becomes day -1
    // with rest 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Counts from 0000-03-01, so that a leap day falls at the end of its year. Day 0 becomes
    // 719468: era 4, yoe 369, doy 306, mp 10, hence 1 January, and the year gets 1 added back for
    // January and February, giving 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    system_time t;
    t.year = static_cast<std::uint16_t>(y);
    t.month = static_cast<std::uint16_t>(m);
    t.day = static_cast<std::uint16_t>(d);
    // Sunday is 0. Day 0 gives 11 % 7 = 4, a Thursday; adding 11 also keeps the sum positive for
    // negative remainders, so day -1 gives 3.
    t.day_of_week = static_cast<std::uint16_t>(((seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400) % 7 + 11) % 7);
    t.hour = static_cast<std::uint16_t>(rest / 3600);
    t.minute = static_cast<std::uint16_t>(rest / 60 % 60);
    t.second = static_cast<std::uint16_t>(rest % 60);
    t.milliseconds = static_cast<std::uint16_t>(milliseconds);
    return t;
}

} // namespace qv
