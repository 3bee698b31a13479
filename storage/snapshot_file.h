// Snapshot files on disk: reading one into a storage stack, with the checks and messages a
// person sees when a file is not a snapshot, comes from a newer version, or is damaged; and
// writing one, which replaces the file whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ini/ini_file.h"
#include "storage/storage_stack.h"

#include "platform/api_error_cb.h"

namespace qv {

class logger;

// Serialises the stack and replaces the file at `path` by the bytes: a temporary file beside
// it, flushed and renamed over it, so that a full disk or an interrupted run leaves the
// previous snapshot whole. For the last-scan file, "Save snapshot..." and the command line's
// --snapshot. Failures are reported through `errors` (may be null).
bool save_snapshot(std::u16string_view path, const storage_stack& stack, api_error_cb* errors);

// Logs "Loading %s\n", reads at most `size_limit` bytes (the window's 16 MiB unless the caller
// says otherwise), checks the magic and parses. On success logs "Snapshot loaded\n" and
// replaces `out` by the parsed stack, which the caller then assembles. On failure `message`
// holds the text to show, it is logged, and `out` is unchanged; a file that is not a regular
// file (a FIFO, a device) is refused at once as a failed read.
bool load_snapshot(std::u16string_view path, logger* log, storage_stack& out,
                   std::string& message, std::uint64_t size_limit = snapshot_size_limit);

// What the command line reads a snapshot back with. A scan's snapshot has no size limit of its
// own (a drive record alone takes 6.7 KB, so some 2,500 drives pass the window's 16 MiB); this
// one holds about 150,000 drives, and the memory it takes stays bounded.
inline constexpr std::uint64_t snapshot_read_back_limit = std::uint64_t{1} << 30;

inline constexpr const char* snapshot_read_failed =
    "Failed to read the contents of specified snapshot.";
inline constexpr const char* snapshot_not_a_snapshot =
    "This doesn't look like a valid Quarvelle snapshot file.";
inline constexpr const char* snapshot_too_new =
    "This snapshot was created with a newer version of Quarvelle.";
inline constexpr const char* snapshot_parse_failed = "Failed to parse snapshot data.";

} // namespace qv
