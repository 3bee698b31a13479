// The program's own message box: an icon, the text, up to three buttons in a band, and an
// optional remembered-answer check box, laid out from its built-in template in the desktop's
// message font.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QRect>
#include <QString>

#include <cstdint>
#include <string_view>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace qv {

// Flags: bits 0-3 buttons (1 OK; 2 OK, Cancel; 3 Yes, No; 4 Yes, No, Cancel); bits 4-7 icon
// (0x10 information, 0x20 question, 0x30 warning, 0x40 error); bits 8-11 default button for
// types 2 to 4; 0x1000 or 0x2000 show the remembered-answer check box (types 1 to 3) and come
// back set only when ticked; 0x10000 to the foreground; 0x20000 own taskbar entry.
inline constexpr int id_ok = 1, id_cancel = 2, id_yes = 6, id_no = 7;

inline constexpr std::uint32_t mb_ok = 0x1, mb_ok_cancel = 0x2, mb_yes_no = 0x3,
                               mb_yes_no_cancel = 0x4;
inline constexpr std::uint32_t mb_icon_information = 0x10, mb_icon_question = 0x20,
                               mb_icon_warning = 0x30, mb_icon_error = 0x40;
inline constexpr std::uint32_t mb_default_first = 0x100, mb_default_second = 0x200,
                               mb_default_third = 0x300;
inline constexpr std::uint32_t mb_remember_first = 0x1000, mb_remember_second = 0x2000;
inline constexpr std::uint32_t mb_foreground = 0x10000, mb_own_taskbar_entry = 0x20000;

// The caption the program's questions and errors carry.
inline constexpr std::u16string_view message_box_caption = u"Quarvelle";

// Runs the box modally; the result is id_ok, id_cancel, id_yes or id_no. `flags` may be null
// (one OK button, no icon).
int message_box(QWidget* owner, std::u16string_view caption, std::u16string_view text,
                std::uint32_t* flags_in_out);
int message_box(QWidget* owner, std::u16string_view text, std::uint32_t flags);
// The same with an icon of the caller's instead of the one bits 4-7 choose.
int message_box(QWidget* owner, std::u16string_view caption, std::u16string_view text,
                std::uint32_t* flags_in_out, const QIcon& icon);

// The system version index the remembered-answer check box depends on: below 4 it is never
// shown. The desktop window sets it from the system interface at start (default 14).
void set_message_box_system_version(std::uint32_t index);

// Control ids of the box's template.
inline constexpr int mb_id_icon = 1170, mb_id_text = 1171, mb_id_band = 1172, mb_id_first = 1175,
                     mb_id_second = 1173, mb_id_third = 1174, mb_id_check = 1169;

// The box itself; message_box() runs one. Public so that callers and tests can look inside.
class xfc_message_box : public QDialog {
    Q_OBJECT
public:
    // Asserts a button type of 1 to 4 ("false" in xfc_message_box::dlg_proc).
    xfc_message_box(QWidget* owner, std::u16string_view caption, std::u16string_view text,
                    std::uint32_t flags, const QIcon& icon = QIcon());

    // Runs modally: id_ok, id_cancel, id_yes or id_no.
    int run();
    // The flags as they come back: bits 12-15 hold the remembered bit only while ticked.
    std::uint32_t result_flags() const;

    // The button with template id 1175, 1173 or 1174 (each exists; hidden when unused).
    QPushButton* button(int id) const;
    const QString& text() const { return message; }
    QCheckBox* check_box() const { return check; }
    QWidget* text_control() const { return text_ctl; }
    QWidget* band() const { return band_ctl; }
    QLabel* icon_control() const { return icon_ctl; }
    // True when the text fits one line and is vertically centred beside the icon.
    bool text_centred() const;
    // What Escape and the close box give; 0 when they do nothing (Yes and No only).
    int cancel_result() const { return cancel_id; }
    // The text control's rectangle as the template gives it in the message font (before the
    // text was fitted): what the fitting grows from.
    QRect template_text_rect() const { return text_template_rect; }

protected:
    void reject() override;
    void showEvent(QShowEvent* e) override;

private:
    void on_check_toggled(bool ticked);
    void fit_text(const QString& text);
    void place_on_screen(QWidget* owner);

    QPushButton* buttons[3] = {}; // 1175, 1173, 1174
    int results[3] = {};
    QCheckBox* check = nullptr;
    QWidget* text_ctl = nullptr;
    QWidget* band_ctl = nullptr;
    QLabel* icon_ctl = nullptr;
    QRect text_template_rect;
    QString message;
    std::uint32_t flags = 0;
    std::uint32_t remembered = 0; // 0x1000, 0x2000 or 0
    int cancel_id = 0;
};

} // namespace qv
