// The window start-up runs in the desktop program: the main window on the back end the
// command line chose (this computer, or a simulated machine with --machine=FILE).
#pragma once

#include "app/app_window.h"

namespace qv {

class qt_window : public app_window {
public:
    void run() override;
    // The main window's dialog result of the last run (1 left, 2 ended at start or
    // restarting elevated); 0 when it never opened.
    int result() const { return last_result; }

private:
    int last_result = 0;
};

} // namespace qv
