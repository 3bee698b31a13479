#include "ui/qt_window.h"

#include <memory>

#include "app/app.h"
#include "platform/linux/linux_system.h"
#include "platform/os_text.h"
#include "platform/sim/sim_system.h"
#include "platform/wstring_wtf.h"
#include "ui/device_watch.h"
#include "ui/main_window.h"
#include "ui/online_services.h"

namespace qv {

void qt_window::run() {
    app& a = *the_app;
    main_window_setup setup;
    if (!a.machine_path.empty()) {
        std::unique_ptr<sim_system> sim;
        std::string error;
        if (!load_sim_machine(to_os_bytes(a.machine_path), sim, error) || !sim) {
            a.message_box(from_utf8(error), mb_ok_error);
            last_result = 2;
            return;
        }
        setup.system = std::move(sim);
        // A simulated machine has no disks to come and go.
        setup.device_source = [] { return std::unique_ptr<device_event_source>(); };
    } else {
        auto live = std::make_shared<linux_system>();
        // The deadline of every device read, as the drive commands have it.
        live->set_hardware_timeout(a.config.hardware_timeout);
        setup.system = std::move(live);
    }
    setup.updates = online_update_service();
    install_online_feedback();
    main_window w(std::move(setup));
    last_result = w.run();
}

} // namespace qv
