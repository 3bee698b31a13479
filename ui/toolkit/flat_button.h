// A link-like button: its text in a colour of its state (normal, under the mouse, pressed) on a
// flat background, a hand cursor, no frame.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>

namespace qv {

class flat_button : public QAbstractButton {
    Q_OBJECT
public:
    explicit flat_button(QWidget* parent);

    struct colors {
        QColor background{255, 255, 255};
        QColor normal{15, 116, 209};
        QColor hover{1, 121, 255};
        QColor pressed{15, 116, 209};
    };
    void set_colors(const colors& c);
    const colors& get_colors() const { return cols; }
    // Qt::Alignment and Qt::TextFlag bits; centred on both axes, single line by default.
    void set_text_flags(int flags);
    int text_flags() const { return flags; }
    bool hovered() const { return hover; }
    // The colour the text is drawn in now.
    QColor text_color() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    colors cols;
    int flags = Qt::AlignCenter | Qt::TextSingleLine;
    bool hover = false;
    QImage image; // drawn here first, then copied: no flicker on hover changes
};

} // namespace qv
