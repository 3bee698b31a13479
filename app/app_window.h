// The window the main function runs once start-up is done. The desktop window is one; headless
// front ends and tests hand in their own.
#pragma once

namespace qv {

class app_window {
public:
    virtual ~app_window() = default;
    // Runs until the user closes the window; reads and writes the_app.
    virtual void run() = 0;
};

} // namespace qv
