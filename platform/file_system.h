// The file-system functions the program calls. Each takes its path through to_long_path and
// then to the native form; failures go to the given api_error_cb (which may be null) with the
// program's codes and, where the native call failed, its errno in the detail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/api_error_cb.h"

namespace qv {

namespace file_attribute {
inline constexpr std::uint32_t readonly = 0x01;
inline constexpr std::uint32_t hidden = 0x02;
inline constexpr std::uint32_t directory = 0x10;
inline constexpr std::uint32_t normal = 0x80;
inline constexpr std::uint32_t invalid = 0xFFFFFFFF;
} // namespace file_attribute

// The native (POSIX) path for a program path, in the bytes to_os_bytes gives, or false with
// the last error set when the path has no meaning here (drive letters, UNC and long-path forms
// on Linux: error 3, ERROR_PATH_NOT_FOUND).
bool native_path(std::u16string_view path, std::string& out);

// Attributes in the Windows bit layout (directory 0x10, read-only 0x01, normal 0x80). False and
// 0 when the query fails; the last error tells why.
bool get_attributes(std::u16string_view path, std::uint32_t& attributes);
// Applies the read-only bit (the only one with a POSIX meaning: the owner's write permission).
bool set_attributes(std::u16string_view path, std::uint32_t attributes);

bool file_exists(std::u16string_view path);   // attributes read, directory bit clear
bool folder_exists(std::u16string_view path); // attributes read, directory bit set
// The name itself is a symbolic link (whether or not its target exists).
bool is_symbolic_link(std::u16string_view path);
// True only when the system says nothing has this name: no file, folder, FIFO or link (a
// dangling link is something). A name that cannot be checked is not "nothing".
bool nothing_at(std::u16string_view path);

// Creates the folder and every missing parent. Reports "GetPathType" (a path that does not
// parse, or a drive or UNC path, which names nothing here) or "CreateDirectory" (also when a
// file stands where a folder should be).
bool create_folder_tree(std::u16string_view path, api_error_cb* errors);

// Deletes a file, clearing its read-only bit first. A symbolic link is deleted itself; its
// target is neither changed nor deleted. A file missing from the start is reported through
// "GetFileAttributes" (callers test file_exists first); one that vanishes before the deletion
// itself is success. Reports "GetFileAttributes" or "DeleteFile".
bool delete_file(std::u16string_view path, api_error_cb* errors);

// Replaces `to` by `from` in one step (MoveFileEx with replace-existing).
bool move_file_replace(std::u16string_view from, std::u16string_view to, api_error_cb* errors);

// The system's temporary folder ($TMPDIR, else /tmp) with a trailing separator, created if
// missing.
bool temp_folder(std::u16string& out);

// The program file's own full path. Reports "GetModuleFileName".
bool program_path(std::u16string& out, api_error_cb* errors);

} // namespace qv
