// The one way the Linux back end issues an ioctl on a device node. Translators take an
// `ioctl_fn` so that the building of requests and the reading of answers are tested without a
// device; the back end hands them `kernel_ioctl`.
#pragma once

#include <functional>

namespace qv {

// Issues `request` with `arg` on `fd`: 0 on success, else the errno (never 0).
using ioctl_fn = std::function<int(int fd, unsigned long request, void* arg)>;

// ioctl(2) itself, retried on EINTR.
int kernel_ioctl(int fd, unsigned long request, void* arg);

} // namespace qv
