// A read-only rich text panel: no caret, the arrow cursor everywhere (links too), link clicks
// reported, a link's address as its tooltip. It measures its text's height at a width and finds the narrowest width at which
// the text is no taller than at the full width.
#pragma once

#include <QTextBrowser>

namespace qv {

class xfc_rtf_panel : public QTextBrowser {
    Q_OBJECT
public:
    explicit xfc_rtf_panel(QWidget* parent);

    // The text's height in pixels when the panel is `width` pixels wide.
    int text_height_at(int width) const;
    // The narrowest panel width at which the text is no taller than at `full_width`.
    int narrowest_width(int full_width) const;
    // How often text_height_at ran (what the search costs).
    int measurements() const { return measured; }

signals:
    // A link was clicked (or activated from the keyboard).
    void link_clicked(const QUrl& url);

protected:
    void focusInEvent(QFocusEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    mutable int measured = 0;
};

// Adapts rich text written for "Segoe UI" at 9 points to `face` at `point_size`: every
// "Segoe UI" becomes the face, and every font size given in points ("font-size:Npt") is
// scaled as half points are, N * 2 -> (N * 2 * size * 2) / 18 in integers.
QString prep_rich_text(const QString& text, const QString& face, int point_size);

// The narrowest-width search over any measure: `height_at(w)` is the text's height at width w.
template <class Measure> int narrowest_width_of(int full_width, Measure&& height_at) {
    const int full_height = height_at(full_width);
    int lo = 10, hi = full_width;
    int lo_height = height_at(lo);
    if (lo_height <= full_height)
        return full_width;
    while (hi - lo > 3) {
        const int m = (lo + hi) / 2;
        const int h = height_at(m);
        if (h == full_height) {
            hi = m;
        } else if (h > lo_height || h < full_height) {
            break;
        } else {
            lo = m;
            lo_height = h;
        }
    }
    return hi + 2;
}

} // namespace qv
