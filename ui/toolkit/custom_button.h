// The base of the window's own buttons: it tracks the mouse (hovered while inside, told when
// the pointer leaves or the button is hidden), may carry its own cursor (QWidget::setCursor),
// and paints through an off-screen image of its size by calling draw(); the image is then
// copied onto the button in one piece, so a button never shows half of a repaint. Clicks come
// as QAbstractButton::clicked.
#pragma once

#include <QAbstractButton>
#include <QImage>

namespace qv {

class xfc_custom_button : public QAbstractButton {
    Q_OBJECT
public:
    explicit xfc_custom_button(QWidget* parent);
    bool hovered() const { return hover; }

protected:
    // Draws the whole button into `p` (an image of the button's size, cleared to transparent,
    // so what a button leaves undrawn shows its parent). `r` is the button's rectangle at 0,0.
    virtual void draw(QPainter& p, const QRect& r) = 0;
    // Called when the pointer enters or leaves; repaints by default.
    virtual void hover_changed();

    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void set_hover(bool now);

    bool hover = false;
    QImage image;
};

} // namespace qv
