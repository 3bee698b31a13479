// Whole-file reads and writes (settings, redirect files, snapshots) and the redirect rules
// that can move the configuration folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class logger;

// Reads the file whole if its size is at most `size_limit`; a larger file logs
// "File [%s] is too big, %llu bytes\n" at level 0 and fails. Open, size and read failures are
// reported through an api_error_logger over `log` (the null logger when null).
bool read_entire_file(std::u16string_view path, std::string& out, std::uint64_t size_limit,
                      logger* log);

// Writes the bytes to a new file beside `path` (created exclusively under an unpredictable
// name), flushes it to disk and renames it over `path`, so a failed write never damages the
// previous file and a link planted in the folder is never written through. Failures are
// reported as for reading.
bool write_entire_file(std::u16string_view path, std::string_view bytes, logger* log);

// Checks the folder and follows "redirect.ini" files from it: each one's first line names the
// next folder (environment references expanded). On success `folder` is the final folder,
// ending in its separator. Failures are logged to `log` with the reasons.
bool follow_redirects(std::u16string& folder, logger* log);

inline constexpr std::uint64_t settings_size_limit = 65536;
inline constexpr std::uint64_t redirect_size_limit = 8192;
inline constexpr std::uint64_t snapshot_size_limit = 16u * 1024 * 1024;

} // namespace qv
