// The program's own message box: an icon, the text, up to three buttons in a band, and an
// optional remembered-answer check box, laid out from its built-in template in the desktop's
// message font.
#pragma once

#include <cstdint>
#include <string_view>

class QWidget;

namespace qv {

// Flags: bits 0-3 buttons (1 OK; 2 OK, Cancel; 3 Yes, No; 4 Yes, No, Cancel); bits 4-7 icon
// (0x10 information, 0x20 question, 0x30 warning, 0x40 error); bits 8-11 default button for
// types 2 to 4; 0x1000 or 0x2000 show the remembered-answer check box (types 1 to 3) and come
// back set only when ticked; 0x10000 to the foreground; 0x20000 own taskbar entry.
inline constexpr int id_ok = 1, id_cancel = 2, id_yes = 6, id_no = 7;

// Runs the box modally; the result is id_ok, id_cancel, id_yes or id_no. `flags` may be null.
int message_box(QWidget* owner, std::u16string_view caption, std::u16string_view text,
                std::uint32_t* flags_in_out);
int message_box(QWidget* owner, std::u16string_view text, std::uint32_t flags);

} // namespace qv
