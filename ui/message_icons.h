// The message box's four icons, drawn by the program: information, question, warning, error.
#pragma once

#include <QPixmap>

namespace qv {

enum class message_icon_kind { none, information, question, warning, error };

// The icon kind of a message box's flags (bits 4-7: 0x10, 0x20, 0x30, 0x40; otherwise none).
message_icon_kind message_icon_of_flags(unsigned flags);
// The icon `size` logical pixels square, sharp at `device_pixel_ratio`; null for none.
QPixmap message_icon(message_icon_kind kind, int size, qreal device_pixel_ratio);

} // namespace qv
