// Layout states of a window's children and animated transitions between them: state 0 is
// what init records; further states are copies with changed rectangles, visibility and size.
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
    void set_child(int state, QWidget* child, const QRect& r, bool visible);
    void set_size(int state, const QSize& size);
    // Asserts "curr != -1" and "new_state < states.size()". Children visible now and hidden in
    // the target are hidden (faded out when `fade`); moved children and the window's size go
    // through the animator's frames; children that become visible are shown (faded in) at the
    // end.
    void transform(int new_state, int duration_ms, int steps, bool fade = false);
    int current() const { return curr; }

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
    QPointer<QWidget> window;
    std::vector<state> states;
    int curr = -1;
};

// Fades a visible child out (hidden at the end) or a hidden child in, through an overlay with
// an image of it blended step by step. Only for child widgets (asserted).
void fade_out(QWidget* child, int duration_ms, int steps);
void fade_in(QWidget* child, int duration_ms, int steps);

} // namespace qv
