#include "ui/welcome_page.h"

#include <QDesktopServices>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

#include "ui/message_box.h"
#include "ui/toolkit/dialog_template.h"
#include "ui/toolkit/flat_button.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/qt_text.h"
#include "ui/toolkit/rtf_panel.h"

namespace qv {

namespace {

constexpr int id_editor = 1010, id_next = 1011;

const dialog_template& page_template() {
    static const dialog_template t = [] {
        dialog_template d;
        d.id = 103;
        d.dlu = QSize(198, 158);
        d.items = {
            {id_editor, QRect(0, 0, 198, 123), {}},
            {id_next, QRect(0, 133, 198, 14), QStringLiteral("Next")},
        };
        return d;
    }();
    return t;
}

int point_size_of(const QFont& f) {
    return f.pointSize() > 0 ? f.pointSize() : 9;
}

} // namespace

QString welcome_text() {
    return QStringLiteral(
               "<html><body style=\"font-family:'Segoe UI'; font-size:9pt;\">"
               "<p style=\"margin:0;\"><span style=\"font-size:15pt; font-weight:700;\">"
               "Quarvelle</span></p>"
               "<p style=\"margin:0 0 8px 0; color:#a5a5a5;\">"
               "Drives, arrays and their health at a glance</p>"
               "<p style=\"margin:0 0 6px 0;\">Quarvelle looks at the storage hardware of this "
               "computer: the drives and the controllers and arrays behind them, their "
               "partitions and volumes, and the health each drive reports about itself.</p>"
               "<p style=\"margin:0 0 6px 0;\">It only reads. Every query it makes goes into a "
               "scan log you can open from the menu, and a scan can be kept as a snapshot and "
               "looked at later, on this computer or another one.</p>"
               "<p style=\"margin:0;\">News, help and the latest version are on "
               "<a href=\"%1\">the Quarvelle web page</a>.</p>"
               "</body></html>")
        .arg(QString::fromLatin1(quarvelle_homepage));
}

welcome_page::welcome_page(QWidget* parent) : QWidget(parent) {
    open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    // The template in the desktop's message font.
    const QFont desktop = message_font();
    const dialog_template& t =
        patch_dlg_template(page_template(), desktop.family(), point_size_of(desktop));
    setFont(t.font());
    const dialog_units u = dialog_units_of(font());
    // The client area is the page less a one-pixel frame on every side; the frame comes on
    // top of the template's size, so that a control as wide as the template fits inside it.
    auto rect_of = [&](int id) { return dlu_to_pixels(u, t.item(id)->dlu).translated(1, 1); };
    const QSize page = dlu_to_pixels(u, t.dlu) + QSize(2, 2);

    editor = new xfc_rtf_panel(this);
    editor->setObjectName(QStringLiteral("1010"));
    QPalette ep = editor->palette();
    ep.setColor(QPalette::Base, Qt::white);
    ep.setColor(QPalette::Text, QColor(34, 34, 34));
    editor->setPalette(ep);
    editor->setGeometry(rect_of(id_editor));
    editor->setHtml(prep_rich_text(welcome_text(), desktop.family(), point_size_of(desktop)));
    connect(editor, &xfc_rtf_panel::link_clicked, this, &welcome_page::on_link);

    button = new flat_button(this);
    button->setObjectName(QStringLiteral("1011"));
    button->setGeometry(rect_of(id_next));
    button->setText(QStringLiteral("Truly fascinating. Now if we can just look at my drives..."));
    connect(button, &flat_button::clicked, this, &welcome_page::next_clicked);

    // Fit the editor to its text: as tall as the text at the full width, then as narrow as
    // it can be without getting taller, around the same centre.
    QRect er = editor->geometry();
    const int full = er.width();
    const int height = editor->text_height_at(full);
    const int width = std::min(full, editor->narrowest_width(full));
    const int dh = height - er.height();
    er = QRect(er.left() + (full - width) / 2, er.top(), width, height);
    editor->setGeometry(er);
    button->move(button->pos() + QPoint(0, dh));

    base_size = page + QSize(0, dh);
    base_editor = er;
    base_button = button->geometry();
    resize(base_size);
}

void welcome_page::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The editor keeps its size and stays centred (every edge follows half of the growth);
    // the button follows half of the width's growth and three quarters of the height's.
    const int gw = width() - base_size.width(), gh = height() - base_size.height();
    editor->setGeometry(base_editor.translated(gw / 2, gh / 2));
    button->setGeometry(base_button.translated(gw / 2, gh * 3 / 4));
}

void welcome_page::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor(188, 188, 188));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void welcome_page::on_link(const QUrl& url) {
    const QString text =
        QStringLiteral("Open this page in your web browser?\n\n%1").arg(url.toString());
    if (message_box(window(), to_u16(text), mb_yes_no | mb_icon_question) == id_yes && open_url)
        open_url(url);
}

} // namespace qv
