// Fonts and screens for the window.
#include "ui/toolkit/fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace qv {

QFont message_font() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // A desktop may give its font in pixels; the window works in points (what templates and
    // the people's settings name), as pixels * 72 / the screen's vertical resolution.
    if (f.pointSize() <= 0 && f.pixelSize() > 0) {
        const QScreen* s = QGuiApplication::primaryScreen();
        const int dpi = s ? static_cast<int>(s->logicalDotsPerInchY()) : 96;
        f.setPointSize(std::max(1, f.pixelSize() * 72 / (dpi > 0 ? dpi : 96)));
    }
    return f;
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
