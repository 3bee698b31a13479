/*
 * Reads a regular file into a string under a byte limit and turns failures into status values and
 * short texts. The reader opens a descriptor, checks type and recorded size on that same
 * descriptor, then reads until the end of the file or one byte past the limit. The recorded size
 * only allows an early refusal and picks the first buffer; the count of bytes really read decides
 * the result.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv {
namespace {

std::string errno_text(int native) {
    char buffer[256];
    // The GNU strerror_r: returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(native, buffer, sizeof buffer);
    return "(errno " + std::to_string(native) + ", " + (text ? text : "?") + ")";
}

// Closes the descriptor on every way out of the reader.
struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::string size_limit_text(std::uint64_t limit) {
    constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    // Only exact multiples get a unit: 16777216 gives "16 MiB", while 1536 leaves a remainder of
    // 512 and gives "1536 bytes".
    if (limit >= gib && limit % gib == 0)
        return std::to_string(limit / gib) + " GiB";
    if (limit >= mib && limit % mib == 0)
        return std::to_string(limit / mib) + " MiB";
    if (limit >= kib && limit % kib == 0)
        return std::to_string(limit / kib) + " KiB";
    return std::to_string(limit) + (limit == 1 ? " byte" : " bytes");
}

std::string file_read_result::reason() const {
    switch (status) {
    case file_read_status::ok: return {};
    case file_read_status::open_failed: return "cannot be read " + errno_text(native_error);
    case file_read_status::not_regular: return "not a regular file";
    case file_read_status::too_big: return "larger than " + size_limit_text(size_limit);
    case file_read_status::read_failed: return "cannot be read " + errno_text(native_error);
    }
    return {};
}

file_read_result read_regular_file(const std::string& path, std::uint64_t size_limit,
                                   std::string& out) {
    file_read_result r;
    r.size_limit = size_limit;
    // Callers pass errno as an argument, so it is read before the descriptor's destructor can call
    // close and change it.
    auto fail = [&r](file_read_status status, const char* function, int native) {
        r.status = status;
        r.function = function;
        r.native_error = native;
        return r;
    };

    descriptor file;
    // O_NONBLOCK: a FIFO without a writer would hold a plain open forever. Regular files
    // ignore the flag.
    do
        file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0)
        return fail(file_read_status::open_failed, "CreateFile", errno);

    struct stat st;
    if (::fstat(file.fd, &st) != 0)
        return fail(file_read_status::read_failed, "GetFileSize", errno);
    if (!S_ISREG(st.st_mode))
        return fail(file_read_status::not_regular, "CreateFile", S_ISDIR(st.st_mode) ? EISDIR : 0);
    const std::uint64_t recorded = static_cast<std::uint64_t>(st.st_size);
    if (recorded > size_limit) {
        r.status = file_read_status::too_big;
        r.size = recorded;
        return r;
    }

    // One byte beyond the limit tells a file that grew past it from one that ends there.
    const std::uint64_t most = size_limit == UINT64_MAX ? size_limit : size_limit + 1;
    std::string bytes;
    // A recorded size of 100 with a limit of 1000 gives 101 bytes: one read can take the whole
    // file and the next still has room to meet its end without growing. A recorded size of 0
    // starts at 64 KiB, or at `most` if that is smaller.
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
        recorded != 0 ? recorded + 1 : std::uint64_t{64} * 1024, most)));
    std::uint64_t got = 0;
    for (;;) {
        // `most` is at least 1, so the buffer is never empty and doubling can grow it. A full
        // buffer never reaches read, so a 0 from read means end of file.
        if (got == bytes.size()) {
            if (got >= most)
                break;
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(got * 2, most)));
        }
        const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(file_read_status::read_failed, "ReadFile", errno);
        }
        if (n == 0)
            break;
        got += static_cast<std::uint64_t>(n);
    }
    r.size = got;
    if (got > size_limit) {
        r.status = file_read_status::too_big;
        return r;
    }
    bytes.resize(static_cast<std::size_t>(got));
    // The caller's string is first touched here, once the limit check has passed.
    out = std::move(bytes);
    return r;
}

} // namespace qv
