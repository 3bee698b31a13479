// How a device control code is made: the CTL_CODE packing of device type, function, transfer
// method and required access, shared by every layout header.
#pragma once

#include <cstdint>

namespace qv::ioctl {

constexpr std::uint32_t ctl_code(std::uint32_t device_type, std::uint32_t function,
                                 std::uint32_t method, std::uint32_t access) {
    return (device_type << 16) | (access << 14) | (function << 2) | method;
}

inline constexpr std::uint32_t method_buffered = 0;
inline constexpr std::uint32_t file_any_access = 0;
inline constexpr std::uint32_t file_read_access = 1;
inline constexpr std::uint32_t file_write_access = 2;

} // namespace qv::ioctl
