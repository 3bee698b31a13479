// The information strip at the bottom of the main window and its close box. A message may hold
// one "|": the text up to and including it ends at the strip's centre, the rest is a link that
// starts there; without one the text is centred.
#pragma once

#include <QColor>
#include <QString>

#include "ui/toolkit/custom_button.h"

namespace qv {

inline const QColor info_border{188, 188, 188};
inline const QColor info_background{255, 255, 255};
inline const QColor info_text{51, 51, 51};
inline const QColor info_link{15, 115, 209};
inline const QColor info_link_hover{75, 150, 221};
inline const QColor info_close_colour{153, 153, 153};

class info_panel final : public xfc_custom_button {
    Q_OBJECT
public:
    explicit info_panel(QWidget* parent);
    void set_message(const QString& text);
    const QString& message() const { return text; }
    // How strongly the text shows: 0 (background colour) to 1 (full colours).
    void set_fade(double level);
    double fade() const { return fade_level; }

protected:
    void draw(QPainter& p, const QRect& r) override;

private:
    QString text;
    double fade_level = 1.0;
};

class info_close final : public xfc_custom_button {
    Q_OBJECT
public:
    explicit info_close(QWidget* parent);

protected:
    void draw(QPainter& p, const QRect& r) override;
};

// `full` blended over `background` by `level` (0..1).
QColor faded(const QColor& background, const QColor& full, double level);

} // namespace qv
