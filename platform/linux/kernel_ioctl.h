// The one way the Linux back end issues an ioctl on a device node. Translators take an
// `ioctl_fn` so that the building of requests and the reading of answers are tested without a
// device; the back end hands them `kernel_ioctl`.
#pragma once

#include <functional>

namespace qv {

// Issues `request` with `arg` on `fd`: 0 on success, else the errno (never 0), or for a
// positive return ioctl_positive_return | the value.
using ioctl_fn = std::function<int(int fd, unsigned long request, void* arg)>;

// The one request the back end sends that returns a positive value is NVMe's admin
// pass-through: the NVMe status of a command the controller completed with an error. It is
// handed on above every errno (errno values are far below this bit), its low 16 bits kept.
inline constexpr int ioctl_positive_return = 0x40000000;

// ioctl(2) itself, retried on EINTR.
int kernel_ioctl(int fd, unsigned long request, void* arg);

} // namespace qv
