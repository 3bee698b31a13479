/*
 * Turns activity on the monitor's two descriptors into on_event calls: start() opens the monitor
 * and sets a notifier on each descriptor it has, a firing notifier reads the pending events, and
 * deliver() hands them on in order.
 */
#include "ui/device_watch.h"

namespace qv {

device_watch::device_watch(QObject* parent) : QObject(parent) {}

device_watch::~device_watch() {
    stop();
}

bool device_watch::start(std::string& failed_call, std::uint32_t& code) {
    // A repeated start reports success and keeps the notifiers already in place.
    if (monitor.started())
        return true;
    if (!monitor.start(failed_call, code))
        return false;
    // A negative descriptor gets no notifier, and start() still succeeds.
    if (monitor.udev_fd() >= 0) {
        udev_notifier = std::make_unique<QSocketNotifier>(monitor.udev_fd(), QSocketNotifier::Read);
        connect(udev_notifier.get(), &QSocketNotifier::activated, this,
                [this] { deliver(monitor.read_udev_events()); });
    }
    // The kernel marks /proc/self/mountinfo with an exceptional condition (POLLPRI) whenever
    // the mount table changes.
    if (monitor.mountinfo_fd() >= 0) {
        mount_notifier =
            std::make_unique<QSocketNotifier>(monitor.mountinfo_fd(), QSocketNotifier::Exception);
        connect(mount_notifier.get(), &QSocketNotifier::activated, this,
                [this] { deliver(monitor.read_mount_events()); });
    }
    return true;
}

void device_watch::stop() {
    // The notifiers go before the descriptors they watch.
    udev_notifier.reset();
    mount_notifier.reset();
    monitor.stop();
}

bool device_watch::started() const {
    return monitor.started();
}

void device_watch::deliver(const std::vector<device_event>& events) {
    // With no handler set, events already read are dropped.
    for (const device_event& e : events)
        if (on_event)
            on_event(e);
}

} // namespace qv
