// Layout states of a window's children and animated transitions between them: state 0 is
// what init records; further states are copies with changed rectangles, visibility and size.
//
// Fades lay an overlay (object name "SfcFadeOverlay") over the child with an image of it and
// blend that image over what lies beneath, step by step through the animator's frames. The
// child itself is hidden while the overlay stands for it: from the first frame of a fade-out
// (so that what shows through is what will be there afterwards) and until the last frame of a
// fade-in. The overlay lets the mouse through and is gone when the fade returns.
#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <vector>

namespace qv {

class xfm_window {
public:
    // Records every child's rectangle and visibility and the window's size as state 0. Asserts
    // "curr == -1" (not initialised twice).
    void init(QWidget* window);
    // A copy of state `from`; returns its index.
    int add_state(int from = 0);
    // Asserts that `child` was recorded by init and that the state exists.
    void set_child(int state, QWidget* child, const QRect& r, bool visible);
    void set_size(int state, const QSize& size);
    // Asserts "curr != -1" and "new_state < states.size()". Children visible now and hidden in
    // the target are hidden (faded out when `fade`); moved children and the window's size go
    // through the animator's frames; children that become visible are shown (faded in) at the
    // end. Each of the three phases that has something to do takes `duration_ms`. Movements
    // start from where the children and the window are now, which is the current state's
    // place unless something else has moved them since.
    void transform(int new_state, int duration_ms, int steps, bool fade = false);
    int current() const { return curr; }
    int count() const { return static_cast<int>(states.size()); }

private:
    struct child_state {
        QPointer<QWidget> child;
        QRect rect;
        bool visible = false;
    };
    struct state {
        std::vector<child_state> children;
        QSize size;
    };
    child_state& entry(int state, QWidget* child);

    QPointer<QWidget> window;
    std::vector<state> states;
    int curr = -1;
};

// Fades a visible child out (hidden at the end) or a hidden child in, through an overlay with
// an image of it blended step by step. Only for child widgets (asserted).
void fade_out(QWidget* child, int duration_ms, int steps);
void fade_in(QWidget* child, int duration_ms, int steps);
// The same for several children at once (they fade together, in one animation).
void fade_out(const std::vector<QWidget*>& children, int duration_ms, int steps);
void fade_in(const std::vector<QWidget*>& children, int duration_ms, int steps);

} // namespace qv
