// A link-like button: its text in a colour of its state (normal, under the mouse, pressed) on a
// flat background, a hand cursor, no frame.
#pragma once

#include <QColor>

#include "ui/toolkit/custom_button.h"

namespace qv {

class flat_button : public xfc_custom_button {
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
    // The colour the text is drawn in now.
    QColor text_color() const;

    QSize sizeHint() const override;

protected:
    void draw(QPainter& p, const QRect& r) override;

private:
    colors cols;
    int flags = Qt::AlignCenter | Qt::TextSingleLine;
};

} // namespace qv
