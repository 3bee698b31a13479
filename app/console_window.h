// The window of the headless program: instead of opening a desktop window it prints what
// start-up established (folders, the scan log so far, the launch count) and returns.
#pragma once

#include <cstdio>

#include "app/app_window.h"

namespace qv {

class console_window : public app_window {
public:
    explicit console_window(std::FILE* out = stdout) : out(out) {}
    void run() override;

private:
    std::FILE* out;
};

} // namespace qv
