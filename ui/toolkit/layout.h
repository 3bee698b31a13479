// Anchoring of a window's children to its size. Each child has a factor for each of its left,
// right, top and bottom edges (the word's four lowest nibbles, from the lowest): 0 the edge
// stays, 1 a quarter of the change, 2 a third, 3 half, 4 two thirds, 5 three quarters, 6 and
// above the whole change (divisions truncate). The change is measured against the window's
// size when the layout was started, from each child's rectangle at that moment.
//
// Sizing operations. The splitter shares a width change by the side of the window being
// dragged, which Qt does not report, so the layout infers it from each geometry change of the
// window: the left edge moved and the right edge stayed is the left side, the other way round
// the right side, anything else (both edges moved: maximising, restoring, a program's resize)
// is neither. With Ctrl held a left-side change counts as a right-side one. One interactive
// sizing operation is a run of resizes from the same side with no pause longer than
// `sizing_pause_ms` between them; it also ends when the side changes and when the window's
// state changes (minimised, maximised, restored). The pause stands in for the end of the drag
// because the window manager, not the program, sees the mouse button released on the frame.
// A change of the height alone keeps the operation's side. When an operation ends, every
// sizing target is told (end_sizing).
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace qv {

inline constexpr std::uint32_t layout_repaint = 0x10000000; // repaint the child after moving it
inline constexpr std::uint32_t layout_sizing = 0x20000000;  // tell the child before it moves

// Which side of the window a resize came from, as the splitter shares width by it.
enum class sizing_side : std::uint8_t { left, right, other };

// The side of a change of the window's geometry from `before` to `after` (see above).
sizing_side infer_sizing_side(const QRect& before, const QRect& after, bool ctrl);

// The part of a change `d` an edge with factor `f` (0..15) follows; divisions truncate.
int anchored_share(int d, unsigned f);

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
    // A pause of this long between resizes ends a sizing operation.
    static constexpr int sizing_pause_ms = 400;

    xfc_layout();
    // Records the window's size; from now on it is the window's minimum size, and the
    // children follow every resize of the window (none while it is minimised).
    void start(QWidget* window);
    // Asserts that both exist. A child with layout_sizing must be a sizing_target.
    void add_window(QWidget* child, std::uint32_t word);
    // Places every child for the window's current size (also run on each resize), telling
    // sizing targets the side `side` first. Nothing happens while the window is minimised.
    void apply(sizing_side side = sizing_side::other);
    // Ends the current sizing operation now (the pause timer and the events above call it).
    void end_sizing();
    bool sizing() const { return in_operation; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where a child goes for the window's current size.
    QRect place(const QRect& start, std::uint32_t word) const;
    void on_resized();

    struct anchored {
        QPointer<QWidget> child;
        std::uint32_t word;
        QRect start;
    };
    QPointer<QWidget> window;
    QSize start_size;
    QRect last_geometry;
    std::vector<anchored> children;
    QTimer pause;
    bool in_operation = false;
    sizing_side operation_side = sizing_side::other;
};

} // namespace qv
