// Fonts and screens as the window code asks for them: the desktop's message font (Qt's general
// font stands for the system's non-client metrics), a font's bold variant, the height of text in
// a font, and whether a rectangle lies on any screen.
#pragma once

#include <QFont>
#include <QRect>
#include <QStringView>

namespace qv {

// The desktop's message font: its face and point size (a size the desktop gives in pixels is
// turned into points as pixels * 72 / the primary screen's vertical resolution, truncated).
QFont message_font();
// True when the face name begins with "Segoe" (first five characters, any case).
bool font_is_segoe(const QFont& font);
QFont bold_of(const QFont& font);
// The height of "j|^_qp¨¯" in `font`: what rows and lines are sized by.
int text_height(const QFont& font);
int text_width(const QFont& font, QStringView text);
// True when `r` intersects the geometry of at least one screen.
bool intersects_any_screen(const QRect& r);

} // namespace qv
