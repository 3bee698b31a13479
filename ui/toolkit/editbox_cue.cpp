/*
 * Draws a hint over empty edit boxes, and implements a line edit with raised text and an etched
 * separator. The hint object filters the events of the widget that really paints: it lets the box
 * paint, then adds the hint if the box is empty, and text changes request a repaint. The line edit
 * and the separator work without it and read the application palette.
 */
#include "ui/toolkit/editbox_cue.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextEdit>

namespace qv {

xfc_editbox_cue::xfc_editbox_cue(QWidget* e) : QObject(e), edit(e) {
    surface()->installEventFilter(this);
    // The hint comes and goes with the text.
    if (auto* line = qobject_cast<QLineEdit*>(e))
        connect(line, &QLineEdit::textChanged, surface(), qOverload<>(&QWidget::update));
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(e))
        connect(plain, &QPlainTextEdit::textChanged, surface(), qOverload<>(&QWidget::update));
    else if (auto* rich = qobject_cast<QTextEdit*>(e))
        connect(rich, &QTextEdit::textChanged, surface(), qOverload<>(&QWidget::update));
}

// A scrolling editor paints its contents on its viewport, so the filter and the updates must go
// there and not to the editor itself. Returns null once the box is gone.
QWidget* xfc_editbox_cue::surface() const {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(edit.data()))
        return area->viewport();
    return edit.data();
}

void xfc_editbox_cue::set_cue(const QString& t) {
    text = t;
    if (edit)
        surface()->update();
}

// A widget of another kind counts as not empty, so it gets no hint.
bool xfc_editbox_cue::empty() const {
    if (auto* line = qobject_cast<QLineEdit*>(edit.data()))
        return line->text().isEmpty();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(edit.data()))
        return plain->document()->isEmpty();
    if (auto* rich = qobject_cast<QTextEdit*>(edit.data()))
        return rich->document()->isEmpty();
    return false;
}

bool xfc_editbox_cue::showing() const {
    return edit && !text.isEmpty() && empty();
}

// sendEvent below passes through this filter again. The painting flag makes that inner call return
// false, so the event reaches the box instead of recursing without end.
bool xfc_editbox_cue::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint || painting || !edit || watched != surface())
        return false;
    // Let the box paint itself first, then draw the hint over it.
    painting = true;
    QCoreApplication::sendEvent(watched, event);
    painting = false;
    if (showing()) {
        QWidget* s = surface();
        // Opened after the box's own painting has finished, since a widget may have one active
        // painter at a time.
        QPainter p(s);
        p.setFont(edit->font());
        p.setPen(QColor(170, 170, 170));
        // The box's own client area: inside the frame for a line edit, the viewport otherwise.
        QRect r = s->rect();
        if (auto* line = qobject_cast<QLineEdit*>(edit.data())) {
            const int frame = line->hasFrame() ? 2 : 0;
            r.adjust(frame, frame, -frame, -frame);
        }
        // Counted from inside the frame, so in a framed line edit the hint starts 2 + 7 = 9 pixels
        // from the widget's edge.
        const QRect inner = r.adjusted(7, 0, 0, 0);
        if (edit->height() >= 41)
            p.drawText(inner.adjusted(0, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                       text);
        else
            p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    // The box has already handled this event through sendEvent. Returning false would deliver it
    // again, and the box would paint over the hint.
    return true;
}

xfc_vc_editbox::xfc_vc_editbox(QWidget* parent) : QLineEdit(parent) {
    // A single line centred vertically; the bottom margin lifts its centre by a pixel.
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextMargins(4, 0, 4, 2);
    apply_colours();
}

// setPalette in apply_colours raises a palette change, which is not among the types tested here,
// so the call does not loop.
void xfc_vc_editbox::changeEvent(QEvent* e) {
    QLineEdit::changeEvent(e);
    if (e->type() == QEvent::EnabledChange || e->type() == QEvent::ReadOnlyChange ||
        e->type() == QEvent::StyleChange)
        apply_colours();
}

void xfc_vc_editbox::apply_colours() {
    QPalette p = palette();
    const QPalette app = QApplication::palette();
    // Without a colour group, setColor sets the role for the active, inactive and disabled groups
    // alike, so the choice made here also holds while the box is disabled.
    p.setColor(QPalette::Base, isEnabled() && !isReadOnly() ? app.color(QPalette::Base)
                                                            : app.color(QPalette::Window));
    setPalette(p);
}

xfc_separator::xfc_separator(QWidget* parent) : QWidget(parent) {
    setFixedHeight(2);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor xfc_separator::dark_color() const {
    const QColor face = QApplication::palette().color(QPalette::Window);
    // Integer arithmetic, truncating: a channel of 240 gives 240 * 8 / 10 = 192.
    return QColor(face.red() * 8 / 10, face.green() * 8 / 10, face.blue() * 8 / 10);
}

void xfc_separator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), dark_color());
    p.fillRect(QRect(0, 1, width(), 1), Qt::white);
}

} // namespace qv
