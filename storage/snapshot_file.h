// Reading a snapshot file from disk into a storage stack, with the checks and messages a
// person sees when a file is not a snapshot, comes from a newer version, or is damaged.
#pragma once

#include <string>
#include <string_view>

#include "storage/storage_stack.h"

namespace qv {

class logger;

// Logs "Loading %s\n", reads at most 16 MiB, checks the magic and parses. On success logs
// "Snapshot loaded\n" and replaces `out` by the parsed stack, which the caller then assembles.
// On failure `message` holds the text to show, it is logged, and `out` is unchanged.
bool load_snapshot(std::u16string_view path, logger* log, storage_stack& out,
                   std::string& message);

inline constexpr const char* snapshot_read_failed =
    "Failed to read the contents of specified snapshot.";
inline constexpr const char* snapshot_not_a_snapshot =
    "This doesn't look like a valid Quarvelle snapshot file.";
inline constexpr const char* snapshot_too_new =
    "This snapshot was created with a newer version of Quarvelle.";
inline constexpr const char* snapshot_parse_failed = "Failed to parse snapshot data.";

} // namespace qv
