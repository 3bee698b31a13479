/*
 * Paints the information strip and its close box, and holds the strip's message and fade level.
 * The setters store a value and ask for a repaint; draw then works out the whole look from the
 * message, the fade level and the hover state, so no layout is kept between paints.
 */
#include "ui/main_window_info.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/toolkit/fonts.h"

namespace qv {

QColor faded(const QColor& background, const QColor& full, double level) {
    level = std::clamp(level, 0.0, 1.0);
    // Rounds to the nearest value: from 255 towards 51 at level 0.5 gives 153.
    auto mix = [level](int b, int f) { return static_cast<int>(std::lround(b + (f - b) * level)); };
    return QColor(mix(background.red(), full.red()), mix(background.green(), full.green()),
                  mix(background.blue(), full.blue()));
}

info_panel::info_panel(QWidget* parent) : xfc_custom_button(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void info_panel::set_message(const QString& t) {
    text = t;
    update();
}

void info_panel::set_fade(double level) {
    fade_level = std::clamp(level, 0.0, 1.0);
    update();
}

void info_panel::draw(QPainter& p, const QRect& r) {
    p.fillRect(r, info_background);
    p.setPen(info_border);
    // The outline reaches one pixel past a rectangle's width and height, so it is shrunk to keep
    // the right and bottom edges inside r.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    if (text.isEmpty())
        return;
    p.setFont(font());
    const QRect inside = r.adjusted(1, 1, -1, -1);
    const int flags = Qt::TextSingleLine | Qt::AlignVCenter;
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    if (bar < 0) {
        p.setPen(faded(info_background, info_text, fade_level));
        p.drawText(inside, flags | Qt::AlignHCenter, text);
        return;
    }
    const int centre = r.left() + r.width() / 2;
    // In a strip 401 wide from 0 the centre is 200: this part covers 1 to 199, the link 200 to
    // 399.
    const QRect before(inside.left(), inside.top(), centre - inside.left(), inside.height());
    const QRect after(centre, inside.top(), inside.right() + 1 - centre, inside.height());
    p.setPen(faded(info_background, info_text, fade_level));
    p.drawText(before, flags | Qt::AlignRight, text.left(bar + 1));
    p.setPen(faded(info_background, hovered() ? info_link_hover : info_link, fade_level));
    p.drawText(after, flags | Qt::AlignLeft, text.mid(bar + 1));
}

info_close::info_close(QWidget* parent) : xfc_custom_button(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void info_close::draw(QPainter& p, const QRect& r) {
    p.fillRect(r, info_background);
    p.setFont(font());
    p.setPen(hovered() ? QColor(Qt::black) : info_close_colour);
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("\u00D7"));
}

} // namespace qv
