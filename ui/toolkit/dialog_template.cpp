/*
 * Converts sizes given in dialog units to pixels through a font's metrics, and hands out copies of
 * a template with another font. dialog_units_of measures a font, and its result feeds the
 * conversions, which share one rounding helper. The template copies sit in a cache local to
 * patch_dlg_template, behind a mutex.
 */
#include "ui/toolkit/dialog_template.h"

#include <QFontMetrics>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/assert.h"

namespace qv {

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int mul_div(int a, int b, int c) {
    // The product is formed in 64 bits so it cannot overflow, and half the divisor is added away
    // from zero because integer division truncates: -6 * 1 / 4 becomes (-6 - 2) / 4 = -2. The
    // divisor must be positive.
    const long long p = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

} // namespace

dialog_units dialog_units_of(const QFont& font) {
    const QFontMetrics fm(font);
    const int letters = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    dialog_units u;
    // Letters 390 pixels wide in total give 390 / 26 = 15, then (15 + 1) / 2 = 8.
    u.base_x = (letters / 26 + 1) / 2;
    u.base_y = fm.height();
    if (u.base_x < 1)
        u.base_x = 1;
    if (u.base_y < 1)
        u.base_y = 1;
    return u;
}

int dlu_x(const dialog_units& u, int x) {
    return mul_div(x, u.base_x, 4);
}

int dlu_y(const dialog_units& u, int y) {
    return mul_div(y, u.base_y, 8);
}

QRect dlu_to_pixels(const dialog_units& u, const QRect& dlu) {
    // With base_x 7, x 10 and width 41 give edges 18 and 89, so 71 pixels. Converting the width
    // alone would give 72 and overlap a neighbour that starts at 51 units, pixel 89.
    const int left = dlu_x(u, dlu.x()), right = dlu_x(u, dlu.x() + dlu.width());
    const int top = dlu_y(u, dlu.y()), bottom = dlu_y(u, dlu.y() + dlu.height());
    return QRect(left, top, right - left, bottom - top);
}

QSize dlu_to_pixels(const dialog_units& u, const QSize& dlu) {
    return QSize(dlu_x(u, dlu.width()), dlu_y(u, dlu.height()));
}

QFont dialog_template::font() const {
    QFont f(face);
    f.setPointSize(point_size > 0 ? point_size : 9);
    // Win32 weights run 100..900 like CSS; Qt 6 takes the same numbers.
    f.setWeight(static_cast<QFont::Weight>(weight > 0 ? weight : 400));
    f.setItalic(italic);
    return f;
}

// The first match wins if ids repeat. The pointer goes into items, so changing that vector can
// invalidate it.
const dialog_item* dialog_template::item(int item_id) const {
    for (const dialog_item& i : items)
        if (i.id == item_id)
            return &i;
    return nullptr;
}

const dialog_template& patch_dlg_template(const dialog_template& t, const QString& face,
                                          int point_size) {
    QV_ASSERT_AT(t.extended, "ex", "patch_dlg_template");

    // Entries are looked up by the template's id, face and size and then compared with the
    // original in full: two different templates sharing an id never share a copy.
    struct entry {
        dialog_template original;
        dialog_template patched;
    };
    using key = std::tuple<int, QString, int>;
    static std::mutex lock;
    static std::map<key, std::vector<std::unique_ptr<entry>>> cache;

    // Held over both the search and the insertion, so two threads asking for the same copy cannot
    // each add one.
    const std::lock_guard<std::mutex> hold(lock);
    auto& bucket = cache[key(t.id, face, point_size)];
    for (const auto& e : bucket)
        if (e->original == t)
            return e->patched;

    auto e = std::make_unique<entry>();
    e->original = t;
    e->patched = t;
    e->patched.face = face;
    e->patched.point_size = point_size;
    e->patched.weight = 400;
    e->patched.italic = false;
    e->patched.charset = 1;
    e->patched.set_font = true;
    // Entries are held by pointer because the bucket may move its elements as it grows, while
    // references already returned must stay valid.
    bucket.push_back(std::move(e));
    return bucket.back()->patched;
}

} // namespace qv
