// Owner-drawn buttons: hover tracking and drawing through an off-screen image.
#include "ui/toolkit/custom_button.h"

#include <QEnterEvent>
#include <QPainter>

namespace qv {

xfc_custom_button::xfc_custom_button(QWidget* parent) : QAbstractButton(parent) {}

void xfc_custom_button::hover_changed() {
    update();
}

void xfc_custom_button::set_hover(bool now) {
    if (hover == now)
        return;
    hover = now;
    hover_changed();
}

void xfc_custom_button::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0)
        return;
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    // The image is kept between paints and made again only when the size changes.
    if (image.size() != pixels || image.devicePixelRatio() != dpr) {
        image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
    }
    image.fill(Qt::transparent);
    {
        QPainter ip(&image);
        draw(ip, QRect(QPoint(0, 0), size()));
    }
    QPainter p(this);
    p.drawImage(QPoint(0, 0), image);
}

void xfc_custom_button::enterEvent(QEnterEvent* e) {
    QAbstractButton::enterEvent(e);
    set_hover(true);
}

void xfc_custom_button::leaveEvent(QEvent* e) {
    QAbstractButton::leaveEvent(e);
    set_hover(false);
}

void xfc_custom_button::hideEvent(QHideEvent* e) {
    // A hidden button is not under the pointer; it must not come back showing a hover.
    QAbstractButton::hideEvent(e);
    set_hover(false);
}

} // namespace qv
