// Disks and volumes coming and going, delivered to the window on the user-interface thread's
// event loop. The real source watches the udev monitor and /proc/self/mountinfo through socket
// notifiers; tests hand the window a source of their own and feed it events.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/device_monitor.h"

namespace qv {

class device_event_source {
public:
    virtual ~device_event_source() = default;
    // Starts watching. False when it cannot: `failed_call` names the call and `code` is its
    // error; the window then scans on demand only.
    virtual bool start(std::string& failed_call, std::uint32_t& code) = 0;
    virtual void stop() = 0;
    virtual bool started() const = 0;
    // Called for every event, on the thread that runs the event loop.
    std::function<void(const device_event&)> on_event;
};

// The source on this computer: device_monitor's two descriptors under QSocketNotifiers.
class device_watch final : public QObject, public device_event_source {
    Q_OBJECT
public:
    explicit device_watch(QObject* parent = nullptr);
    ~device_watch() override;

    bool start(std::string& failed_call, std::uint32_t& code) override;
    void stop() override;
    bool started() const override;

private:
    void deliver(const std::vector<device_event>& events);

    device_monitor monitor;
    std::unique_ptr<QSocketNotifier> udev_notifier, mount_notifier;
};

} // namespace qv
