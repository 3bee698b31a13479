/*
 * Moves a storage stack between a file and memory, leaving the byte layout to storage_stack's
 * parse and serialize and keeping here only the size, magic and version checks.
 */
#include "storage/snapshot_file.h"

#include "ini/ini_file.h"
#include "logging/logger.h"
#include "platform/os_text.h"
#include "platform/safe_file.h"
#include "platform/wstring_wtf.h"

namespace qv {

bool load_snapshot(std::u16string_view path, logger* log, storage_stack& out,
                   std::string& message, std::uint64_t size_limit) {
    if (!log)
        log = null_logger();
    log->log(3, "Loading %s\n", to_display_utf8(path).c_str());

    auto fail = [&](const char* text) {
        message = text;
        log->log(3, "%s\n", text);
        return false;
    };

    std::string bytes;
    // A file under four bytes counts as a failed read, so the four indexes below stay in bounds.
    if (!read_entire_file(path, bytes, size_limit, log) || bytes.size() < 4)
        return fail(snapshot_read_failed);

    // The first byte is the most significant: CA FE 00 08 gives 0xCAFE0008 on a host of either
    // byte order.
    const std::uint32_t magic = (std::uint32_t(std::uint8_t(bytes[0])) << 24) |
                                (std::uint32_t(std::uint8_t(bytes[1])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[2])) << 8) |
                                std::uint32_t(std::uint8_t(bytes[3]));
    if ((magic >> 16) != 0xCAFE)
        return fail(snapshot_not_a_snapshot);
    // The upper halves are equal by now, so this compares version numbers alone; older versions go
    // on to parse.
    if (magic > snapshot_version)
        return fail(snapshot_too_new);

    // Parsing into a local stack keeps `out` untouched when the data is damaged.
    storage_stack parsed;
    if (!parsed.parse(bytes))
        return fail(snapshot_parse_failed);
    log->log(3, "Snapshot loaded\n");
    out = std::move(parsed);
    message.clear();
    return true;
}

bool save_snapshot(std::u16string_view path, const storage_stack& stack, api_error_cb* errors) {
    std::string bytes;
    stack.serialize(bytes);
    return replace_file(path, bytes, errors);
}

} // namespace qv
