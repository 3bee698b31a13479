#include "logging/file_logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/assert.h"
#include "platform/os_text.h"
#include "platform/safe_file.h"
#include "platform/wstring_wtf.h"

namespace qv {

namespace {

constexpr char byte_order_mark[] = "\xEF\xBB\xBF";

// Opens the log for appending, creating it when it does not exist; a file this call created
// gets the byte-order mark. A link, FIFO or second name planted under the log's name is
// refused (open_for_append). -1 when the file cannot be opened.
int open_log(const std::string& path) {
    bool created = false;
    const int fd = open_for_append(path.c_str(), created);
    // Should the mark fail, the text that follows fails the same way and stays pending.
    if (fd >= 0 && created)
        write_all(fd, byte_order_mark, 3);
    return fd;
}

} // namespace

the_file_logger::the_file_logger(std::u16string_view log_path)
    : base(log_path),
      // One byte more than the capacity: room for the terminating NUL of vsnprintf.
      pending(new char[pending_capacity + 1]),
      // Every byte of pending may be a line feed that becomes CR LF.
      out(new char[2 * pending_capacity]) {
    static constexpr std::u16string_view suffix = u".log";
    if (base.size() >= suffix.size() &&
        std::u16string_view(base).substr(base.size() - suffix.size()) == suffix)
        base.resize(base.size() - suffix.size());
}

the_file_logger::~the_file_logger() {
    if (fd >= 0)
        ::close(fd);
}

std::size_t the_file_logger::pending_size() const {
    std::lock_guard<std::mutex> guard(lock);
    return pending_used;
}

void the_file_logger::append(const char* text, std::size_t length) {
    const std::size_t room = pending_capacity - pending_used;
    if (length > room)
        length = room;
    std::memcpy(pending.get() + pending_used, text, length);
    pending_used += length;
}

void the_file_logger::vlog(const char* prefix, const char* format, va_list args) {
    std::lock_guard<std::mutex> guard(lock);
    if (pending_used + low_water > pending_capacity)
        flush_it(true);
    if (prefix)
        append(prefix, std::strlen(prefix));
    if (format) {
        // Formatted in place into the free space; a text that does not fit is dropped whole
        // and only the prefix stays.
        const std::size_t room = pending_capacity - pending_used;
        const int n = std::vsnprintf(pending.get() + pending_used, room + 1, format, args);
        if (n > 0 && static_cast<std::size_t>(n) <= room)
            pending_used += static_cast<std::size_t>(n);
    }
    flush_it(false);
}

void the_file_logger::flush() {
    std::lock_guard<std::mutex> guard(lock);
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void the_file_logger::flush_it(bool force) {
    if (pending_used == 0)
        return;
    if (fd < 0) {
        fd = open_log(to_os_bytes(file_path()));
        if (fd < 0) {
            if (force) {
                pending_used = 0;
                append(dropped_open, std::strlen(dropped_open));
            }
            return;
        }
    }

    // LF -> CR LF into the second buffer.
    const char* src = pending.get();
    const char* const end = src + pending_used;
    char* dst = out.get();
    std::size_t line_feeds = 0;
    while (src < end) {
        const void* lf = std::memchr(src, '\n', static_cast<std::size_t>(end - src));
        const char* stop = lf ? static_cast<const char*>(lf) : end;
        std::memcpy(dst, src, static_cast<std::size_t>(stop - src));
        dst += stop - src;
        src = stop;
        if (lf) {
            *dst++ = '\r';
            *dst++ = '\n';
            ++src;
            ++line_feeds;
        }
    }
    const std::size_t len = static_cast<std::size_t>(dst - out.get());
    QV_ASSERT_AT(len == pending_used + line_feeds, "len == pending.size()",
                 "the_file_logger::flush_it");

    // The file is open for appending: the one write lands at its end, behind whatever another
    // process wrote since.
    const std::size_t written = write_all(fd, out.get(), len);
    if (written == len) {
        pending_used = 0;
        return;
    }
    if (force) {
        pending_used = 0;
        append(dropped_write, std::strlen(dropped_write));
        return;
    }
    // Keep what did not reach the file for the next attempt; what did is not written twice.
    // A stop between CR and LF keeps that line feed.
    std::size_t consumed = 0, produced = 0;
    while (consumed < pending_used) {
        const std::size_t step = pending[consumed] == '\n' ? 2 : 1;
        if (produced + step > written)
            break;
        produced += step;
        ++consumed;
    }
    std::memmove(pending.get(), pending.get() + consumed, pending_used - consumed);
    pending_used -= consumed;
}

} // namespace qv
