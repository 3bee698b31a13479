#include "ui/toolkit/flat_button.h"

#include <QEnterEvent>
#include <QPainter>

namespace qv {

flat_button::flat_button(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_OpaquePaintEvent);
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
    if (isDown())
        return cols.pressed;
    return hover ? cols.hover : cols.normal;
}

QSize flat_button::sizeHint() const {
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(text()) + 8, fm.height() + 4);
}

void flat_button::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    const QSize px = size() * dpr;
    if (image.size() != px) {
        image = QImage(px, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
    }
    {
        QPainter p(&image);
        p.fillRect(rect(), cols.background);
        p.setFont(font());
        p.setPen(isEnabled() ? text_color() : palette().color(QPalette::Disabled, QPalette::Text));
        p.drawText(rect(), flags, text());
    }
    QPainter(this).drawImage(0, 0, image);
}

void flat_button::enterEvent(QEnterEvent* e) {
    QAbstractButton::enterEvent(e);
    hover = true;
    update();
}

void flat_button::leaveEvent(QEvent* e) {
    QAbstractButton::leaveEvent(e);
    hover = false;
    update();
}

} // namespace qv
