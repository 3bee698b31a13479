/*
 * Turns the icon bits of a message box's flags into a kind and paints that kind with vector
 * shapes. The pixmap is made in device pixels, and the painter is scaled to it, so the drawing
 * helpers can use fixed coordinates at every size. Each helper sets the pens and brushes it needs
 * and leaves them set.
 */
#include "ui/message_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace qv {

message_icon_kind message_icon_of_flags(unsigned flags) {
    // The mask drops the button, default and other bits: 0x10023 leaves 0x20, a question. Values
    // such as 0 or 0x50 end at none.
    switch (flags & 0xF0u) {
    case 0x10:
        return message_icon_kind::information;
    case 0x20:
        return message_icon_kind::question;
    case 0x30:
        return message_icon_kind::warning;
    case 0x40:
        return message_icon_kind::error;
    default:
        return message_icon_kind::none;
    }
}

namespace {

// Drawn on a 32 x 32 grid and scaled: round badges for information, question and error, a
// rounded triangle for the warning, each with a white (or dark) glyph.
void draw_badge(QPainter& p, const QColor& top, const QColor& bottom) {
    QLinearGradient g(0, 1, 0, 31);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    // The pen straddles the edge, so the circle reaches from 1 to 31 and is not clipped by the
    // grid.
    p.setPen(QPen(bottom.darker(115), 1.0));
    p.setBrush(g);
    p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
}

void draw_information(QPainter& p) {
    draw_badge(p, QColor(74, 151, 232), QColor(21, 96, 189));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(13.6, 6.8, 4.8, 4.8));
    p.drawRoundedRect(QRectF(13.8, 13.5, 4.4, 12.5), 1.2, 1.2);
}

void draw_question(QPainter& p) {
    draw_badge(p, QColor(74, 151, 232), QColor(21, 96, 189));
    QPainterPath hook;
    hook.moveTo(11.2, 12.6);
    hook.cubicTo(11.2, 8.4, 14.0, 6.8, 16.2, 6.8);
    hook.cubicTo(19.0, 6.8, 21.2, 8.8, 21.2, 11.6);
    // The round cap adds 1.8 below 19.6, ending at 21.4 and leaving one unit above the dot at
    // 22.4.
    hook.cubicTo(21.2, 15.4, 16.2, 15.6, 16.2, 19.6);
    p.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(hook);
    // With the wide pen still set, the dot would grow by 1.8 all round and run into the hook.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(13.9, 22.4, 4.6, 4.6));
}

void draw_warning(QPainter& p) {
    QPainterPath tri;
    tri.moveTo(16, 2.5);
    tri.lineTo(30.5, 28.5);
    tri.lineTo(1.5, 28.5);
    tri.closeSubpath();
    QLinearGradient g(0, 2, 0, 29);
    g.setColorAt(0, QColor(255, 218, 72));
    g.setColorAt(1, QColor(240, 176, 8));
    p.setPen(QPen(QColor(196, 138, 0), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(g);
    p.drawPath(tri);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(34, 34, 34));
    p.drawRoundedRect(QRectF(14.2, 10.0, 3.6, 10.5), 1.2, 1.2);
    p.drawEllipse(QRectF(14.0, 22.0, 4.0, 4.0));
}

void draw_error(QPainter& p) {
    draw_badge(p, QColor(240, 88, 78), QColor(196, 30, 30));
    p.setPen(QPen(Qt::white, 3.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11, 11), QPointF(21, 21));
    p.drawLine(QPointF(21, 11), QPointF(11, 21));
}

} // namespace

QPixmap message_icon(message_icon_kind kind, int size, qreal device_pixel_ratio) {
    if (kind == message_icon_kind::none || size <= 0)
        return QPixmap();
    // A ratio of zero or less counts as 1. Size 32 at 1.5 gives 48 pixels and a painter scale of
    // 1.5.
    const qreal dpr = device_pixel_ratio > 0 ? device_pixel_ratio : 1.0;
    const int side = qRound(size * dpr);
    QPixmap pm(side, side);
    // A new pixmap's contents are undefined, so the area around the shape must be cleared.
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(side / 32.0, side / 32.0);
        switch (kind) {
        case message_icon_kind::information:
            draw_information(p);
            break;
        case message_icon_kind::question:
            draw_question(p);
            break;
        case message_icon_kind::warning:
            draw_warning(p);
            break;
        case message_icon_kind::error:
            draw_error(p);
            break;
        case message_icon_kind::none:
            break;
        }
    }
    // Set after painting: a painter opened on a pixmap that already had the ratio would apply it
    // on top of the scale above.
    pm.setDevicePixelRatio(dpr);
    return pm;
}

} // namespace qv
