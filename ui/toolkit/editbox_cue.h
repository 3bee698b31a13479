// Edit boxes of the dialogs: a grey hint (cue) in an empty box, the single-line box whose text
// is vertically centred, and the etched separator line.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractScrollArea;

namespace qv {

// Draws a hint over an empty edit box after the box has painted itself, also while the box
// has the focus: RGB(170, 170, 170) in the box's font, 7 pixels in from the left; in a box at
// least 41 pixels high from the top plus 1 pixel, otherwise on one vertically centred line.
// Works for QLineEdit and for the scrolling text editors (QPlainTextEdit, QTextEdit).
class xfc_editbox_cue : public QObject {
    Q_OBJECT
public:
    // Attaches to `edit` (and is owned by it).
    explicit xfc_editbox_cue(QWidget* edit);
    void set_cue(const QString& text);
    const QString& cue() const { return text; }
    // True when the box is empty, i.e. the hint shows.
    bool showing() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* surface() const;
    bool empty() const;

    QPointer<QWidget> edit;
    QString text;
    bool painting = false;
};

// A single-line edit box whose text is vertically centred and raised by 1 pixel, with 4 pixels
// of margin left and right; disabled or read-only it shows the button-face colour.
class xfc_vc_editbox : public QLineEdit {
    Q_OBJECT
public:
    explicit xfc_vc_editbox(QWidget* parent);

protected:
    void changeEvent(QEvent* e) override;

private:
    void apply_colours();
};

// An etched horizontal line, always 2 pixels high: the button-face colour darkened by a fifth,
// a white line below it.
class xfc_separator : public QWidget {
    Q_OBJECT
public:
    explicit xfc_separator(QWidget* parent);
    QColor dark_color() const;

protected:
    void paintEvent(QPaintEvent* e) override;
};

} // namespace qv
