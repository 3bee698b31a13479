#include "ui/toolkit/rtf_panel.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolTip>

#include <cmath>
#include <memory>

namespace qv {

xfc_rtf_panel::xfc_rtf_panel(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Links work from mouse and keyboard; nothing is edited and no caret is ever shown.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    setCursorWidth(0);
    viewport()->setCursor(Qt::ArrowCursor);
    connect(this, &QTextBrowser::anchorClicked, this, &xfc_rtf_panel::link_clicked);
}

void xfc_rtf_panel::focusInEvent(QFocusEvent* e) {
    QTextBrowser::focusInEvent(e);
    setCursorWidth(0);
}

void xfc_rtf_panel::mouseMoveEvent(QMouseEvent* e) {
    QTextBrowser::mouseMoveEvent(e);
    // The browser shows a hand over links; the panel keeps the arrow.
    if (viewport()->cursor().shape() != Qt::ArrowCursor)
        viewport()->setCursor(Qt::ArrowCursor);
}

bool xfc_rtf_panel::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        // A link tells where it leads when the pointer rests on it.
        auto* help = static_cast<QHelpEvent*>(e);
        const QString href = anchorAt(help->pos());
        if (href.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), href, viewport());
        return true;
    }
    const bool r = QTextBrowser::viewportEvent(e);
    if (e->type() == QEvent::CursorChange && viewport()->cursor().shape() != Qt::ArrowCursor)
        viewport()->setCursor(Qt::ArrowCursor);
    return r;
}

int xfc_rtf_panel::text_height_at(int width) const {
    ++measured;
    // A copy laid out at that width: the panel's own document keeps its layout. The vertical
    // scroll bar, when the panel has one, takes its share of the width.
    std::unique_ptr<QTextDocument> doc(document()->clone());
    int text_width = width - 2 * frameWidth();
    if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        text_width -= verticalScrollBar()->sizeHint().width();
    doc->setTextWidth(text_width > 1 ? text_width : 1);
    return static_cast<int>(std::ceil(doc->documentLayout()->documentSize().height())) +
           2 * frameWidth();
}

int xfc_rtf_panel::narrowest_width(int full_width) const {
    return narrowest_width_of(full_width, [this](int w) { return text_height_at(w); });
}

QString prep_rich_text(const QString& text, const QString& face, int point_size) {
    QString out = text;
    if (face != QStringLiteral("Segoe UI"))
        out.replace(QStringLiteral("Segoe UI"), face);
    if (point_size != 9 && point_size > 0) {
        static const QRegularExpression size_re(QStringLiteral("font-size:\\s*(\\d+)pt"));
        QString scaled;
        qsizetype last = 0;
        auto it = size_re.globalMatch(out);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const long long half_points = m.captured(1).toLongLong() * 2;
            const long long new_half = half_points * point_size * 2 / 18;
            scaled += out.mid(last, m.capturedStart() - last);
            // Half points back to points: an odd count is a half point.
            scaled += QStringLiteral("font-size:%1pt")
                          .arg(new_half % 2 ? QString::number(new_half / 2.0, 'f', 1)
                                            : QString::number(new_half / 2));
            last = m.capturedEnd();
        }
        scaled += out.mid(last);
        out = scaled;
    }
    return out;
}

} // namespace qv
