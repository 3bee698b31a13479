/*
 * Turns failed platform calls into log lines and remembers the latest one. Both reporters take a
 * function name and an error code, store them, choose decimal or hexadecimal by the size of the
 * code and write to a logger on which they hold a reference. In api_error_logger one mutex covers
 * the record, the logger pointer and the writing of the line.
 */
#include "logging/api_error_logger.h"

#include <cstdio>

namespace qv {

namespace {

// The detail format applied to its arguments; empty for a null or empty format.
__attribute__((format(printf, 1, 0))) std::string format_details(const char* format, va_list args) {
    std::string out;
    if (!format || !*format)
        return out;
    char small[256];
    // The first pass uses up the list it is given, so it runs on a copy and leaves args for a
    // second pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n <= 0)
        return out;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
        return out;
    }
    // Lengths from 256 up land here, as the NUL needs one of the 256 bytes. The second pass puts
    // its NUL on the string's own terminator, hence size() + 1.
    out.resize(static_cast<std::size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

logger* hold(logger* log) {
    if (!log)
        return null_logger();
    log->incref();
    return log;
}

} // namespace

// ---- api_error_logger ---------------------------------------------------------------------

api_error_logger::api_error_logger(logger* log, int level) : log_(hold(log)), level(level) {}

api_error_logger::~api_error_logger() { log_->decref(); }

void api_error_logger::vreport(const char* function, std::uint32_t code,
                               const char* detail_format, va_list args) {
    std::lock_guard<std::mutex> guard(lock);
    // The record and the written line are made under one lock so they always agree.
    last.function = function ? function : "";
    last.code = code;
    last.details = format_details(detail_format, args);
    // The failure is already recorded here, so last_failure() works without a real logger; only
    // the line is skipped.
    if (log_ == null_logger())
        return;
    const char* name = last.function.c_str();
    const unsigned long value = code;
    // Code 5 is written as "5", while 0x80070005 becomes "80070005", eight hex digits without a
    // prefix.
    if (code < 0x10000000u) {
        if (last.details.empty())
            log_->log(level, "Function %s() failed with %lu\n", name, value);
        else
            log_->log(level, "Function %s() failed with %lu, %s\n", name, value,
                      last.details.c_str());
    } else {
        if (last.details.empty())
            log_->log(level, "Function %s() failed with %08lx\n", name, value);
        else
            log_->log(level, "Function %s() failed with %08lx, %s\n", name, value,
                      last.details.c_str());
    }
}

void api_error_logger::set_logger(logger* log) {
    // The new reference is taken before the old one is released, so setting the logger already in
    // use cannot drop its last reference.
    logger* held = hold(log);
    logger* old;
    {
        std::lock_guard<std::mutex> guard(lock);
        old = log_;
        log_ = held;
    }
    // Released outside the lock: the last reference may take a file logger down with it.
    old->decref();
}

logger* api_error_logger::get_logger() const {
    std::lock_guard<std::mutex> guard(lock);
    return log_;
}

api_error_logger::failure api_error_logger::last_failure() const {
    std::lock_guard<std::mutex> guard(lock);
    return last;
}

std::uint32_t api_error_logger::last_code() const {
    std::lock_guard<std::mutex> guard(lock);
    return last.code;
}

// ---- diskvol_logger -----------------------------------------------------------------------

diskvol_logger::diskvol_logger(indenting_logger* target)
    : log(target ? target : new_indenting_logger(nullptr)) {
    if (target)
        target->incref();
}

diskvol_logger::~diskvol_logger() { log->decref(); }

void diskvol_logger::vreport(const char* function, std::uint32_t code, const char*, va_list) {
    last_function_ = function ? function : "";
    last_code_ = code;
    const char* name = last_function_.c_str();
    if (code > 0x0FFFFFFFu)
        log_indented(log, 0, 2, "%s() failed with 0x%08x\n", name, static_cast<unsigned>(code));
    else
        log_indented(log, 0, 2, "%s() failed with %lu\n", name, static_cast<unsigned long>(code));
}

} // namespace qv
