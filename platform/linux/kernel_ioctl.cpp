/*
 * Folds the outcomes of ioctl(2) into one int, so that a positive device status can't pass for an
 * errno.
 */
#include "platform/linux/kernel_ioctl.h"

#include <cerrno>
#include <sys/ioctl.h>

namespace qv {

int kernel_ioctl(int fd, unsigned long request, void* arg) {
    for (;;) {
        const int r = ::ioctl(fd, request, arg);
        if (r == 0) return 0;
        if (r > 0) return ioctl_positive_return | (r & 0xFFFF);
        if (errno != EINTR) return errno != 0 ? errno : EIO;
    }
}

} // namespace qv
