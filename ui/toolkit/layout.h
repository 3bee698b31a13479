// Anchoring of a window's children to its size. Each child has a factor for each of its left,
// right, top and bottom edges (the word's four lowest nibbles, from the lowest): 0 the edge
// stays, 1 a quarter of the change, 2 a third, 3 half, 4 two thirds, 5 three quarters, 6 and
// above the whole change (divisions truncate). The change is measured against the window's
// size when the layout was started, from each child's rectangle at that moment.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace qv {

inline constexpr std::uint32_t layout_repaint = 0x10000000; // repaint the child after moving it
inline constexpr std::uint32_t layout_sizing = 0x20000000;  // tell the child before it moves

// Which side of the window a resize came from, as the splitter shares width by it.
enum class sizing_side : std::uint8_t { left, right, other };

// A child that wants to know its new rectangle before it is moved (layout_sizing).
class sizing_target {
public:
    virtual ~sizing_target() = default;
    virtual void on_sizing(const QRect& new_rect, sizing_side side) = 0;
    // The window's interactive sizing ended (amounts remembered during it are forgotten).
    virtual void end_sizing() {}
};

class xfc_layout : public QObject {
    Q_OBJECT
public:
    // Records the window's size; from now on it is the window's minimum size, and the
    // children follow every resize of the window (none while it is minimised).
    void start(QWidget* window);
    // Asserts that both exist. A child with layout_sizing must be a sizing_target.
    void add_window(QWidget* child, std::uint32_t word);
    // Places every child for the window's current size (also run on each resize).
    void apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct anchored {
        QPointer<QWidget> child;
        std::uint32_t word;
        QRect start;
    };
    QPointer<QWidget> window;
    QSize start_size;
    QRect last_geometry;
    std::vector<anchored> children;
};

} // namespace qv
