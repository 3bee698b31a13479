// The base of the window's own buttons: it tracks the mouse (hovered while inside), may carry
// its own cursor, and paints through an off-screen image by calling draw().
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
    // Draws the whole button into `p` (an image of the button's size).
    virtual void draw(QPainter& p, const QRect& r) = 0;
    // Called when the pointer enters or leaves; repaints by default.
    virtual void hover_changed();

    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    bool hover = false;
    QImage image;
};

} // namespace qv
