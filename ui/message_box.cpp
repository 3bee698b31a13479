#include "ui/message_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>

#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include "platform/assert.h"
#include "ui/message_icons.h"
#include "ui/toolkit/dialog_template.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/qt_text.h"

namespace qv {

namespace {

std::atomic<std::uint32_t> system_version{14};

// The built-in template: 226 x 66 dialog units, controls as the ids above.
const dialog_template& box_template() {
    static const dialog_template t = [] {
        dialog_template d;
        d.id = 1;
        d.dlu = QSize(226, 66);
        d.items = {
            {mb_id_icon, QRect(12, 9, 20, 20), {}},     {mb_id_text, QRect(44, 11, 168, 16), {}},
            {mb_id_band, QRect(0, 36, 227, 30), {}},    {mb_id_first, QRect(54, 45, 50, 14), {}},
            {mb_id_second, QRect(110, 45, 50, 14), {}}, {mb_id_third, QRect(166, 45, 50, 14), {}},
            {mb_id_check, QRect(10, 45, 84, 14), {}},
        };
        return d;
    }();
    return t;
}

int point_size_of(const QFont& f) {
    if (f.pointSize() > 0)
        return f.pointSize();
    if (f.pixelSize() > 0) // a pixel-sized desktop font: back to points at the screen's dpi
        return std::max(1, qRound(f.pixelSize() * 72.0 / 96.0));
    return 9;
}

constexpr int text_flags = Qt::TextWordWrap | Qt::TextExpandTabs | Qt::AlignLeft;

// The static text: drawn with the same flags it is measured with, so what fits when measured
// fits when drawn.
class message_text : public QWidget {
public:
    message_text(const QString& text, QWidget* parent) : QWidget(parent), text(text) {}
    bool centred = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), text_flags | (centred ? Qt::AlignVCenter : Qt::AlignTop), text);
    }

private:
    QString text;
};

struct type_row {
    const char16_t* texts[3]; // 1175, 1173, 1174; null when hidden
    int results[3];
    int cancel;
    const char16_t* check_text;
};

// Buttons by type 1..4.
const type_row type_rows[4] = {
    {{nullptr, nullptr, u"OK"}, {0, 0, id_ok}, id_ok, u"  &Don't prompt again"},
    {{nullptr, u"OK", u"Cancel"}, {0, id_ok, id_cancel}, id_cancel, u"  &Don't ask again"},
    {{nullptr, u"&Yes", u"&No"}, {0, id_yes, id_no}, 0, u"  &Don't ask again"},
    {{u"&Yes", u"&No", u"Cancel"}, {id_yes, id_no, id_cancel}, id_cancel, nullptr},
};

} // namespace

void set_message_box_system_version(std::uint32_t index) {
    system_version.store(index);
}

xfc_message_box::xfc_message_box(QWidget* owner, std::u16string_view caption,
                                 std::u16string_view text_in, std::uint32_t flags_in,
                                 const QIcon& icon)
    // An own taskbar entry means a window of its own, not one owned by `owner`.
    : QDialog((flags_in & mb_own_taskbar_entry) || !owner ? nullptr : owner->window()),
      flags(flags_in) {
    const unsigned type = flags & 0xFu;
    if (type < 1 || type > 4)
        QV_ASSERT_AT(false, "false", "xfc_message_box::dlg_proc");
    const type_row& row = type_rows[type - 1];

    // The template's font becomes the desktop's message font.
    const QFont desktop = message_font();
    const dialog_template& t =
        patch_dlg_template(box_template(), desktop.family(), point_size_of(desktop));
    QFont font = t.font();
    setFont(font);
    const dialog_units u = dialog_units_of(font);
    auto rect_of = [&](int id) { return dlu_to_pixels(u, t.item(id)->dlu); };

    setWindowTitle(to_qstring(caption));
    Qt::WindowFlags wf =
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (row.cancel != 0)
        wf |= Qt::WindowCloseButtonHint; // Yes and No: the close box is greyed
    setWindowFlags(wf);
    if (!parentWidget())
        setWindowModality(Qt::ApplicationModal);

    // The box, the icon and the text are on white; the band and the check box on the dialog
    // colour (Qt's window colour stands for the button face).
    const QColor face = QApplication::palette().color(QPalette::Window);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    band_ctl = new QWidget(this);
    band_ctl->setObjectName(QStringLiteral("1172"));
    QPalette band_palette = band_ctl->palette();
    band_palette.setColor(QPalette::Window, face);
    band_ctl->setPalette(band_palette);
    band_ctl->setAutoFillBackground(true);
    band_ctl->setGeometry(rect_of(mb_id_band));

    icon_ctl = new QLabel(this);
    icon_ctl->setObjectName(QStringLiteral("1170"));
    const QRect icon_rect = rect_of(mb_id_icon);
    const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    const int side = icon_size > 0 ? icon_size : 32;
    QPixmap pm;
    if (!icon.isNull())
        pm = icon.pixmap(QSize(side, side), devicePixelRatioF());
    else
        pm = message_icon(message_icon_of_flags(flags), side, devicePixelRatioF());
    if (!pm.isNull()) {
        icon_ctl->setPixmap(pm);
        // The icon takes its own size, centred where the template's square was.
        QRect r(0, 0, side, side);
        r.moveCenter(icon_rect.center());
        icon_ctl->setGeometry(r);
    } else {
        icon_ctl->setGeometry(icon_rect);
    }

    const QString qtext = to_qstring(text_in);
    message = qtext;
    auto* text_widget = new message_text(qtext, this);
    text_ctl = text_widget;
    text_ctl->setObjectName(QStringLiteral("1171"));
    text_template_rect = rect_of(mb_id_text);
    text_ctl->setGeometry(text_template_rect);
    text_ctl->setAccessibleName(qtext);

    static const int ids[3] = {mb_id_first, mb_id_second, mb_id_third};
    std::vector<QPushButton*> shown;
    for (int i = 0; i < 3; ++i) {
        buttons[i] = new QPushButton(this);
        buttons[i]->setObjectName(QString::number(ids[i]));
        buttons[i]->setGeometry(rect_of(ids[i]));
        buttons[i]->setAutoDefault(false);
        results[i] = row.results[i];
        if (row.texts[i]) {
            buttons[i]->setText(QString::fromUtf16(row.texts[i]));
            const int result = results[i];
            connect(buttons[i], &QPushButton::clicked, this, [this, result] { done(result); });
            shown.push_back(buttons[i]);
        } else {
            buttons[i]->hide();
        }
    }
    cancel_id = row.cancel;

    // The default button: bits 8-11 count the shown buttons from 1; none or one past the
    // last falls back to the first, as a box always has one.
    QPushButton* def = shown.front();
    const unsigned which = (flags >> 8) & 0xFu;
    if (type >= 2 && which >= 1 && which <= shown.size())
        def = shown[which - 1];
    def->setDefault(true);
    def->setFocus(Qt::OtherFocusReason);

    check = new QCheckBox(this);
    check->setObjectName(QStringLiteral("1169"));
    check->setGeometry(rect_of(mb_id_check));
    QPalette check_palette = check->palette();
    check_palette.setColor(QPalette::Window, face);
    check->setPalette(check_palette);
    check->setFocusPolicy(Qt::StrongFocus);

    // The remembered-answer bits leave the flags; they come back only when ticked.
    if (type == 4)
        flags &= ~0xF000u;
    const std::uint32_t ask = flags & 0xF000u;
    flags &= ~0xF000u;
    if ((ask == mb_remember_first || ask == mb_remember_second) && system_version.load() >= 4) {
        QV_ASSERT_AT(row.check_text != nullptr, "always_str", "xfc_message_box::dlg_proc");
        remembered = ask;
        check->setText(QString::fromUtf16(row.check_text));
        connect(check, &QCheckBox::toggled, this, &xfc_message_box::on_check_toggled);
    } else {
        check->hide();
    }

    fit_text(qtext);
    place_on_screen(owner);
    // Tab order follows the band: check box, then the buttons left to right.
    setTabOrder(check, buttons[0]);
    setTabOrder(buttons[0], buttons[1]);
    setTabOrder(buttons[1], buttons[2]);
}

void xfc_message_box::fit_text(const QString& text) {
    const QFontMetrics fm(text_ctl->font());
    const QRect cr = text_ctl->geometry();
    int wrap;
    if (text.contains(QLatin1Char('\n'))) {
        QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        wrap = s ? s->geometry().width() * 3 / 4 : cr.width() * 5 / 4;
    } else {
        wrap = cr.width() * 5 / 4;
    }
    const QRect m =
        fm.boundingRect(QRect(0, 0, wrap, INT_MAX / 4), text_flags | Qt::AlignTop, text);
    static_cast<message_text*>(text_ctl)->centred = m.height() < cr.height();

    const int dw = std::max(0, m.width() - cr.width());
    const int dh = std::max(0, m.height() - cr.height());
    QSize box = dlu_to_pixels(dialog_units_of(font()), box_template().dlu);
    if (dw || dh) {
        box += QSize(dw, dh);
        for (QPushButton* b : buttons)
            b->move(b->pos() + QPoint(dw, dh));
        check->move(check->pos() + QPoint(0, dh));
        band_ctl->setGeometry(band_ctl->geometry().translated(0, dh).adjusted(0, 0, dw, 0));
        text_ctl->resize(cr.width() + dw, cr.height() + dh);
    }
    setFixedSize(box);
}

void xfc_message_box::place_on_screen(QWidget* owner) {
    // Centred in the work area of the owner's screen (the primary one without an owner); a
    // box grown for its text grows around that same centre.
    QScreen* s = owner ? owner->screen() : nullptr;
    if (!s)
        s = QGuiApplication::primaryScreen();
    if (!s)
        return;
    QRect r(QPoint(0, 0), size());
    r.moveCenter(s->availableGeometry().center());
    move(r.topLeft());
}

void xfc_message_box::on_check_toggled(bool ticked) {
    std::vector<QPushButton*> shown;
    for (QPushButton* b : buttons)
        if (!b->isHidden())
            shown.push_back(b);
    if (ticked) {
        // Only the remembered answer stays pressable. A box with one button keeps it: there
        // is nothing else to answer with.
        if (shown.size() > 1) {
            shown[remembered == mb_remember_first ? 1 : 0]->setEnabled(false);
            if (shown.size() > 2)
                shown[2]->setEnabled(false);
        }
        flags = (flags & ~0xF000u) | remembered;
    } else {
        for (QPushButton* b : shown)
            b->setEnabled(true);
        flags &= ~0xF000u;
    }
}

QPushButton* xfc_message_box::button(int id) const {
    switch (id) {
    case mb_id_first:
        return buttons[0];
    case mb_id_second:
        return buttons[1];
    case mb_id_third:
        return buttons[2];
    default:
        return nullptr;
    }
}

bool xfc_message_box::text_centred() const {
    return static_cast<const message_text*>(text_ctl)->centred;
}

std::uint32_t xfc_message_box::result_flags() const {
    return flags;
}

void xfc_message_box::reject() {
    // Escape and the close box; a Yes/No question must be answered.
    if (cancel_id != 0)
        done(cancel_id);
}

void xfc_message_box::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (flags & mb_foreground) {
        raise();
        activateWindow();
        for (QPushButton* b : buttons)
            if (b->isDefault())
                b->setFocus(Qt::ActiveWindowFocusReason);
    }
}

int xfc_message_box::run() {
    const int r = exec();
    if (r == id_ok || r == id_cancel || r == id_yes || r == id_no)
        return r;
    // Ended from outside (its owner went away): the answer that does nothing.
    return cancel_id != 0 ? cancel_id : id_no;
}

int message_box(QWidget* owner, std::u16string_view caption, std::u16string_view text,
                std::uint32_t* flags_in_out, const QIcon& icon) {
    xfc_message_box box(owner, caption, text, flags_in_out ? *flags_in_out : mb_ok, icon);
    const int r = box.run();
    if (flags_in_out)
        *flags_in_out = box.result_flags();
    return r;
}

int message_box(QWidget* owner, std::u16string_view caption, std::u16string_view text,
                std::uint32_t* flags_in_out) {
    return message_box(owner, caption, text, flags_in_out, QIcon());
}

int message_box(QWidget* owner, std::u16string_view text, std::uint32_t flags) {
    return message_box(owner, message_box_caption, text, &flags, QIcon());
}

} // namespace qv
