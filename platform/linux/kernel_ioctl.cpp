#include "platform/linux/kernel_ioctl.h"

#include <cerrno>
#include <sys/ioctl.h>

namespace qv {

int kernel_ioctl(int fd, unsigned long request, void* arg) {
    for (;;) {
        if (::ioctl(fd, request, arg) == 0) return 0;
        if (errno != EINTR) return errno != 0 ? errno : EIO;
    }
}

} // namespace qv
