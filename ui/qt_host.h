// The system behind start-up in the desktop program: linux_host, with message boxes shown as
// the program's own message box, owned by the main window while it exists.
#pragma once

#include "app/linux_host.h"

namespace qv {

class qt_host : public linux_host {
public:
    int message_box(std::u16string_view text, std::uint32_t flags) override;
};

} // namespace qv
