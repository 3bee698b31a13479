// The program's one code space: the Windows system error codes that reports and checks use,
// whatever the platform. Native errors (errno) are translated here; the native value is kept
// as the thread's last native error so reports can name it in their detail text.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

namespace win_error {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t invalid_function = 1;
inline constexpr std::uint32_t file_not_found = 2;
inline constexpr std::uint32_t path_not_found = 3;
inline constexpr std::uint32_t too_many_open_files = 4;
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t invalid_handle = 6;
inline constexpr std::uint32_t not_enough_memory = 8;
inline constexpr std::uint32_t outofmemory = 14;
inline constexpr std::uint32_t write_protect = 19;
inline constexpr std::uint32_t not_ready = 21;
inline constexpr std::uint32_t crc = 23;
inline constexpr std::uint32_t gen_failure = 31;
inline constexpr std::uint32_t sharing_violation = 32;
inline constexpr std::uint32_t handle_eof = 38;
inline constexpr std::uint32_t not_supported = 50;
inline constexpr std::uint32_t dev_not_exist = 55;
inline constexpr std::uint32_t file_exists = 80;
inline constexpr std::uint32_t invalid_parameter = 87;
inline constexpr std::uint32_t broken_pipe = 109;
inline constexpr std::uint32_t disk_full = 112;
inline constexpr std::uint32_t sem_timeout = 121;
inline constexpr std::uint32_t insufficient_buffer = 122;
inline constexpr std::uint32_t invalid_name = 123;
inline constexpr std::uint32_t dir_not_empty = 145;
inline constexpr std::uint32_t busy = 170;
inline constexpr std::uint32_t already_exists = 183;
inline constexpr std::uint32_t filename_exced_range = 206;
inline constexpr std::uint32_t more_data = 234;
inline constexpr std::uint32_t no_more_items = 259;
inline constexpr std::uint32_t directory = 267;
inline constexpr std::uint32_t operation_aborted = 995;
inline constexpr std::uint32_t io_pending = 997;
inline constexpr std::uint32_t noaccess = 998;
inline constexpr std::uint32_t unrecognized_volume = 1005;
inline constexpr std::uint32_t io_device = 1117;
inline constexpr std::uint32_t device_not_connected = 1167;
inline constexpr std::uint32_t not_found = 1168;
inline constexpr std::uint32_t cancelled = 1223;
inline constexpr std::uint32_t privilege_not_held = 1314;
inline constexpr std::uint32_t no_such_logon_session = 1312;
inline constexpr std::uint32_t timeout = 1460;
inline constexpr std::uint32_t not_a_reparse_point = 4390;
// The program's own code for a failure that is not a system error.
inline constexpr std::uint32_t program_failure = 12345;
// The program's own code for a size mismatch of an HTTP reply.
inline constexpr std::uint32_t reply_size_mismatch = 11111;
} // namespace win_error

// Windows code for an errno value; unknown values give ERROR_GEN_FAILURE (31).
std::uint32_t win_error_from_errno(int native);

// The calling thread's last error, as GetLastError would give it.
std::uint32_t get_last_error();
// `native` is the errno behind the code, when there is one.
void set_last_error(std::uint32_t code, int native = 0);

// Sets the last error from errno (translated) and remembers errno itself.
void set_last_error_from_errno(int native);

// The errno behind the last error, or 0 when the last error was set without one.
int last_native_error();

// " (errno 13, Permission denied)" for the last native error, or "" when there is none.
std::string native_error_suffix();

} // namespace qv
