#include "ui/toolkit/fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

namespace qv {

QFont message_font() {
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

bool font_is_segoe(const QFont& font) {
    return font.family().left(5).compare(QStringLiteral("Segoe"), Qt::CaseInsensitive) == 0;
}

QFont bold_of(const QFont& font) {
    QFont bold = font;
    bold.setBold(true);
    return bold;
}

int text_height(const QFont& font) {
    // Ascenders, descenders and accents together: a row is never shorter than any text in it.
    return QFontMetrics(font).boundingRect(QStringLiteral(u"j|^_qp\u00a8\u00af")).height();
}

int text_width(const QFont& font, QStringView text) {
    return QFontMetrics(font).horizontalAdvance(text.toString());
}

bool intersects_any_screen(const QRect& r) {
    for (const QScreen* s : QGuiApplication::screens())
        if (s->geometry().intersects(r))
            return true;
    return false;
}

} // namespace qv
