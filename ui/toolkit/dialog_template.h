// Dialog templates: a dialog's size and its controls' rectangles in dialog units, turned into
// pixels through the dialog font's metrics (a horizontal unit is a quarter of the font's
// average character width, a vertical one an eighth of its height). patch_dlg_template gives
// a copy whose font is the desktop's message font; copies are cached for the program's life.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

namespace qv {

struct dialog_units {
    int base_x = 0; // average character width in pixels
    int base_y = 0; // character height in pixels
};
// The average width is that of the 52 Latin letters, rounded as the classic dialog manager
// rounds it ((width / 26 + 1) / 2); the height is the font's line height.
dialog_units dialog_units_of(const QFont& font);
// Each edge is converted on its own (x * base_x / 4, y * base_y / 8, rounded to nearest), so
// adjacent controls stay adjacent in pixels.
QRect dlu_to_pixels(const dialog_units& u, const QRect& dlu);
QSize dlu_to_pixels(const dialog_units& u, const QSize& dlu);
int dlu_x(const dialog_units& u, int x);
int dlu_y(const dialog_units& u, int y);

struct dialog_item {
    int id = 0;
    QRect dlu; // position and size in dialog units
    QString text;

    bool operator==(const dialog_item&) const = default;
};

struct dialog_template {
    int id = 0;
    bool extended = true;
    bool set_font = true; // DS_SETFONT
    QString caption;
    QString face = QStringLiteral("Segoe UI");
    int point_size = 9;
    int weight = 400;
    bool italic = false;
    int charset = 1; // DEFAULT_CHARSET
    QSize dlu;
    std::vector<dialog_item> items;

    QFont font() const;
    // The item with `id`, or null.
    const dialog_item* item(int id) const;

    bool operator==(const dialog_template&) const = default;
};

// A copy of `t` (asserts "ex": an extended template) with the font replaced by `face` at
// `point_size`, weight 400, not italic, and DS_SETFONT set. Cached per template, face and size
// under a lock; the reference stays valid for the program's life.
const dialog_template& patch_dlg_template(const dialog_template& t, const QString& face,
                                          int point_size);

} // namespace qv
