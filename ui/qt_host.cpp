#include "ui/qt_host.h"

#include <QApplication>

#include "ui/main_window.h"
#include "ui/message_box.h"

namespace qv {

int qt_host::message_box(std::u16string_view text, std::uint32_t flags) {
    // Without an application object there is nothing to show a box with.
    if (!qApp)
        return linux_host::message_box(text, flags);
    return qv::message_box(main_window::current(), text, flags);
}

} // namespace qv
