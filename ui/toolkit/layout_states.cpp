// Layout states, their animated transitions, and fading children in and out.
#include "ui/toolkit/layout_states.h"

#include <QImage>
#include <QPainter>

#include <memory>

#include "platform/assert.h"
#include "ui/toolkit/animator.h"

namespace qv {
namespace {

// Stands for a fading child: its image drawn with the current strength over what is beneath.
class fade_overlay final : public QWidget {
public:
    // The overlay is a sibling of the child with the same geometry, so the child can be hidden or
    // shown without affecting it. The image is grabbed once, so changes to the child during the
    // fade do not appear.
    fade_overlay(QWidget* child, double start_opacity)
        : QWidget(child->parentWidget()), image(child->grab().toImage()),
          opacity(start_opacity) {
        setObjectName(QStringLiteral("SfcFadeOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(child->geometry());
        stack_above(child);
        show();
    }
    void set_opacity(double o) {
        opacity = o;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(opacity);
        p.drawImage(QPoint(0, 0), image);
    }

private:
    // Just above the child, so that siblings that covered the child still cover the fade.
    void stack_above(QWidget* child) {
        // Qt keeps child widgets in stacking order, bottom first, so the first sibling widget
        // after the child is the one directly above it. With siblings A, child, B the overlay goes
        // under B; if nothing follows the child, it is raised to the top.
        const QObjectList& siblings = parentWidget()->children();
        bool after = false;
        for (QObject* o : siblings) {
            if (o == child) {
                after = true;
                continue;
            }
            auto* w = qobject_cast<QWidget*>(o);
            if (after && w && w != this && !w->isWindow()) {
                stackUnder(w);
                return;
            }
        }
        raise();
    }

    QImage image;
    double opacity;
};

void check_fade_child(QWidget* child, const char* function) {
    // Only a child widget has a parent to blend over (a window of its own has none).
    QV_ASSERT_AT(child && child->parentWidget() && !child->isWindow(),
                 "child.get_style() & (0x40000000L | 0x0400L)", function);
}

// Each child is replaced on screen by an overlay during the animation. The overlays are destroyed
// when this function returns, which is after the children of a fade-in have been shown.
void fade(const std::vector<QWidget*>& children, bool in, int duration_ms, int steps) {
    std::vector<std::unique_ptr<fade_overlay>> overlays;
    for (QWidget* c : children) {
        overlays.push_back(std::make_unique<fade_overlay>(c, in ? 0.0 : 1.0));
        // Hidden after its overlay is in place, since the overlay's image has to stand in for it
        // from here on.
        if (!in)
            c->hide();
    }
    // The callback uses local variables by reference, so it must not be called after animate
    // returns. At p = 0.25 a fade-out draws at 0.75 and a fade-in at 0.25.
    animate(duration_ms, steps, [&](double p) {
        for (auto& o : overlays)
            o->set_opacity(in ? p : 1.0 - p);
    });
    // The child takes its place again before the overlay goes, so nothing flickers between.
    if (in)
        for (QWidget* c : children)
            c->show();
}

} // namespace

// The whole list is checked before any overlay is made, so a bad entry is reported before any
// child has changed. isHidden asks about the child's own state, not whether its parent is on
// screen.
void fade_out(const std::vector<QWidget*>& children, int duration_ms, int steps) {
    for (QWidget* c : children) {
        check_fade_child(c, "fade_out");
        QV_ASSERT_AT(!c->isHidden(), "child.is_visible()", "fade_out");
    }
    if (!children.empty())
        fade(children, false, duration_ms, steps);
}

void fade_in(const std::vector<QWidget*>& children, int duration_ms, int steps) {
    for (QWidget* c : children) {
        check_fade_child(c, "fade_in");
        QV_ASSERT_AT(c->isHidden(), "!child.is_visible()", "fade_in");
    }
    // An empty list returns at once instead of running an animation with nothing to show;
    // transform passes such lists.
    if (!children.empty())
        fade(children, true, duration_ms, steps);
}

void fade_out(QWidget* child, int duration_ms, int steps) {
    fade_out(std::vector<QWidget*>{child}, duration_ms, steps);
}

void fade_in(QWidget* child, int duration_ms, int steps) {
    fade_in(std::vector<QWidget*>{child}, duration_ms, steps);
}

// Records the window as it stands as state 0. A curr of -1 means not initialised, so a second call
// asserts.
void xfm_window::init(QWidget* w) {
    QV_ASSERT_AT(curr == -1, "curr == -1", "xfm_window::init");
    QV_ASSERT_AT(w != nullptr, "hwnd", "xfm_window::init");
    window = w;
    state s;
    s.size = w->size();
    // Just direct children that are not windows are recorded. A child created later has no entry,
    // and set_child asserts on it.
    for (QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!c->isWindow())
            s.children.push_back({c, c->geometry(), !c->isHidden()});
    states.push_back(std::move(s));
    curr = 0;
}

// The new state starts as a full copy of `from`, so the caller sets just what differs. Returns its
// index: 1 when state 0 was the only one.
int xfm_window::add_state(int from) {
    QV_ASSERT_AT(from >= 0 && from < count(), "from < states.size()", "xfm_window::add_state");
    states.push_back(states[static_cast<std::size_t>(from)]);
    return count() - 1;
}

xfm_window::child_state& xfm_window::entry(int s, QWidget* child) {
    QV_ASSERT_AT(s >= 0 && s < count(), "state < states.size()", "xfm_window::set_child");
    for (child_state& c : states[static_cast<std::size_t>(s)].children)
        if (c.child == child)
            return c;
    // Reached when the child has no entry. There is no reference to return here, so
    // assertion_failed must not come back.
    assertion_failed("child is recorded", __FILE__, "xfm_window::set_child", __LINE__);
}

// Changes the record alone; widgets move at the next transform, even if `s` is the current state.
void xfm_window::set_child(int s, QWidget* child, const QRect& r, bool visible) {
    child_state& c = entry(s, child);
    c.rect = r;
    c.visible = visible;
}

void xfm_window::set_size(int s, const QSize& size) {
    QV_ASSERT_AT(s >= 0 && s < count(), "state < states.size()", "xfm_window::set_size");
    states[static_cast<std::size_t>(s)].size = size;
}

// Brings the window to a recorded state in three phases: hide, move, show. Each phase compares the
// target with the widgets' actual state, not with the previous record, so it also works when
// something was moved or hidden in between. With fading, each phase that has work gets the full
// duration_ms, so 200 can mean up to 600 in all.
void xfm_window::transform(int new_state, int duration_ms, int steps, bool fade_children) {
    QV_ASSERT_AT(curr != -1, "curr != -1", "xfm_window::transform");
    QV_ASSERT_AT(new_state >= 0 && new_state < count(), "new_state < states.size()",
                 "xfm_window::transform");
    const state& to = states[static_cast<std::size_t>(new_state)];

    // 1. Hidden (or faded out) first, so that nothing moves through a child that goes.
    std::vector<QWidget*> going;
    for (const child_state& c : to.children)
        if (c.child && !c.child->isHidden() && !c.visible)
            going.push_back(c.child);
    if (fade_children)
        fade_out(going, duration_ms, steps);
    else
        for (QWidget* c : going)
            c->hide();

    // 2. Movements, together with the window's size, through one animation.
    struct move {
        QWidget* child;
        QRect from, to;
    };
    std::vector<move> moves;
    for (const child_state& c : to.children) {
        if (!c.child || c.child->geometry() == c.rect)
            continue;
        // This includes the children hidden in step 1 and those about to be shown in step 3, which
        // therefore appear already in place.
        if (c.child->isHidden())
            c.child->setGeometry(c.rect); // no one sees it move
        else
            moves.push_back({c.child, c.child->geometry(), c.rect});
    }
    // Both rectangles start at the origin because just their sizes matter; the window's position
    // is left alone.
    const QRect size_from(QPoint(0, 0), window ? window->size() : QSize());
    const QRect size_to(QPoint(0, 0), to.size);
    // A state with an invalid size leaves the window's size as it is.
    const bool resize = window && to.size.isValid() && size_from != size_to;
    if (!moves.empty() || resize) {
        animate(duration_ms, steps, [&](double p) {
            // The window and its children take their steps in the same callback, so they stay in
            // step with each other.
            if (resize)
                window->resize(interpolate(size_from, size_to, p).size());
            for (const move& m : moves)
                m.child->setGeometry(interpolate(m.from, m.to, p));
        });
    }

    // 3. Children that come are shown (or faded in) where they belong, at the end.
    std::vector<QWidget*> coming;
    for (const child_state& c : to.children)
        if (c.child && c.child->isHidden() && c.visible)
            coming.push_back(c.child);
    if (fade_children)
        fade_in(coming, duration_ms, steps);
    else
        for (QWidget* c : coming)
            c->show();
    // Set last, so during the animations curr still names the state being left.
    curr = new_state;
}

} // namespace qv
