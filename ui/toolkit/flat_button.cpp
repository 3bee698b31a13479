/*
 * Draws a frameless text button, choosing its colour from the button's state at paint time, so the
 * setters just store a value and request a repaint.
 */
#include "ui/toolkit/flat_button.h"

#include <QPainter>

namespace qv {

flat_button::flat_button(QWidget* parent) : xfc_custom_button(parent) {
    setCursor(Qt::PointingHandCursor);
}

void flat_button::set_colors(const colors& c) {
    cols = c;
    update();
}

void flat_button::set_text_flags(int f) {
    flags = f;
    update();
}

QColor flat_button::text_color() const {
    // Pressed is tested first, so it wins while the mouse is also over the button.
    if (isDown())
        return cols.pressed;
    return hovered() ? cols.hover : cols.normal;
}

QSize flat_button::sizeHint() const {
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(text()) + 8, fm.height() + 4);
}

void flat_button::draw(QPainter& p, const QRect& r) {
    p.fillRect(r, cols.background);
    p.setFont(font());
    p.setPen(isEnabled() ? text_color() : palette().color(QPalette::Disabled, QPalette::Text));
    p.drawText(r, flags, text());
}

} // namespace qv
