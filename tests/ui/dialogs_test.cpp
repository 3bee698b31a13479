// The message box, the welcome page and the feedback dialog, driven through real widgets on
// the offscreen platform. Modal runs are driven from a timer that finds the modal widget, so
// that no test blocks; a run the test fails to end is ended by the guard and fails the test.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../test_support.h"
#include "ui/feedback_dialog.h"
#include "ui/message_box.h"
#include "ui/message_icons.h"
#include "ui/toolkit/dialog_template.h"
#include "ui/toolkit/editbox_cue.h"
#include "ui/toolkit/flat_button.h"
#include "ui/toolkit/rtf_panel.h"
#include "ui/welcome_page.h"

using namespace qv;

namespace {

// Runs `action` on the modal widget once it is up; two seconds later a box still open is
// ended (and the test fails), so that exec() always returns.
void when_modal(std::function<void(QWidget*)> action) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QElapsedTimer started;
    started.start();
    QObject::connect(poll, &QTimer::timeout, [poll, started, action] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w && started.elapsed() < 5000)
            return;
        poll->stop();
        poll->deleteLater();
        if (!w) {
            ADD_FAILURE() << "no modal widget appeared";
            return;
        }
        QPointer<QWidget> box(w);
        action(w);
        QTimer::singleShot(2000, [box] {
            if (box && box->isVisible()) {
                ADD_FAILURE() << "the modal run did not end";
                if (auto* d = qobject_cast<QDialog*>(box.data()))
                    d->done(-1);
            }
        });
    });
    poll->start();
}

xfc_message_box* as_box(QWidget* w) {
    auto* box = qobject_cast<xfc_message_box*>(w);
    EXPECT_NE(box, nullptr);
    return box;
}

// The shown buttons' texts in order, "-" for a hidden one.
std::string button_texts(const xfc_message_box& box) {
    std::string out;
    for (int id : {mb_id_first, mb_id_second, mb_id_third}) {
        if (!out.empty())
            out += '|';
        const QPushButton* b = box.button(id);
        out += b->isHidden() ? std::string("-") : b->text().toStdString();
    }
    return out;
}

} // namespace

// ---- dialog units and templates ----------------------------------------------------------

TEST(dialog_template, converts_edges_through_the_font_metrics) {
    const dialog_units u{7, 15};
    // Each edge on its own: 12 * 7 / 4 = 21, (12 + 20) * 7 / 4 = 56; 9 * 15 / 8 = 16.875 -> 17,
    // 29 * 15 / 8 = 54.375 -> 54.
    EXPECT_EQ(dlu_to_pixels(u, QRect(12, 9, 20, 20)), QRect(21, 17, 35, 37));
    EXPECT_EQ(dlu_to_pixels(u, QSize(226, 66)), QSize(396, 124));
    // Adjacent controls stay adjacent.
    const QRect a = dlu_to_pixels(u, QRect(3, 3, 5, 5)), b = dlu_to_pixels(u, QRect(8, 3, 5, 5));
    EXPECT_EQ(a.right() + 1, b.left());

    const dialog_units big = dialog_units_of(QFont(QStringLiteral("DejaVu Sans"), 18));
    const dialog_units small = dialog_units_of(QFont(QStringLiteral("DejaVu Sans"), 8));
    EXPECT_GT(big.base_x, small.base_x);
    EXPECT_GT(big.base_y, small.base_y);
    EXPECT_GT(small.base_x, 0);
}

TEST(dialog_template, patched_copies_take_the_font_and_are_cached) {
    dialog_template t;
    t.id = 4711;
    t.face = QStringLiteral("Segoe UI");
    t.point_size = 9;
    t.weight = 700;
    t.italic = true;
    t.set_font = false;
    t.dlu = QSize(100, 50);
    t.items = {{5, QRect(1, 2, 3, 4), QStringLiteral("x")}};

    const dialog_template& p = patch_dlg_template(t, QStringLiteral("DejaVu Sans"), 11);
    EXPECT_EQ(p.face, QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(p.point_size, 11);
    EXPECT_EQ(p.weight, 400);
    EXPECT_FALSE(p.italic);
    EXPECT_TRUE(p.set_font);
    EXPECT_EQ(p.items, t.items);
    EXPECT_EQ(p.dlu, t.dlu);
    // The same request gives the same copy; another size or another template its own.
    EXPECT_EQ(&patch_dlg_template(t, QStringLiteral("DejaVu Sans"), 11), &p);
    EXPECT_NE(&patch_dlg_template(t, QStringLiteral("DejaVu Sans"), 12), &p);
    dialog_template other = t;
    other.dlu = QSize(10, 10); // same id, different template
    EXPECT_EQ(patch_dlg_template(other, QStringLiteral("DejaVu Sans"), 11).dlu, QSize(10, 10));

    dialog_template old_form = t;
    old_form.extended = false;
    EXPECT_EQ(test::failed_assertion(
                  [&] { patch_dlg_template(old_form, QStringLiteral("DejaVu Sans"), 11); }),
              "ex");
}

// ---- message box -------------------------------------------------------------------------

TEST(message_box, buttons_and_cancel_result_by_type) {
    struct row {
        std::uint32_t type;
        const char* buttons;
        int cancel;
    };
    const row rows[] = {
        {1, "-|-|OK", id_ok},
        {2, "-|OK|Cancel", id_cancel},
        {3, "-|&Yes|&No", 0},
        {4, "&Yes|&No|Cancel", id_cancel},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.type);
        xfc_message_box box(nullptr, u"Quarvelle", u"Text", r.type);
        EXPECT_EQ(button_texts(box), r.buttons);
        EXPECT_EQ(box.cancel_result(), r.cancel);
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Quarvelle"));
        // Only Yes and No leaves the box without a close button.
        EXPECT_EQ(bool(box.windowFlags() & Qt::WindowCloseButtonHint), r.cancel != 0);
    }
}

TEST(message_box, each_button_gives_its_result) {
    struct row {
        std::uint32_t type;
        int button;
        int result;
    };
    const row rows[] = {
        {1, mb_id_third, id_ok},   {2, mb_id_second, id_ok},    {2, mb_id_third, id_cancel},
        {3, mb_id_second, id_yes}, {3, mb_id_third, id_no},     {4, mb_id_first, id_yes},
        {4, mb_id_second, id_no},  {4, mb_id_third, id_cancel},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.type << " " << r.button);
        when_modal(
            [&](QWidget* w) { QTest::mouseClick(as_box(w)->button(r.button), Qt::LeftButton); });
        std::uint32_t flags = r.type | mb_icon_question;
        EXPECT_EQ(message_box(nullptr, u"Quarvelle", u"Which one?", &flags), r.result);
        EXPECT_EQ(flags, r.type | mb_icon_question);
    }
}

TEST(message_box, escape_and_the_close_box_give_the_cancel_result) {
    struct row {
        std::uint32_t type;
        int result;
    };
    for (const row& r : {row{1, id_ok}, row{2, id_cancel}, row{4, id_cancel}}) {
        SCOPED_TRACE(r.type);
        when_modal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        EXPECT_EQ(message_box(nullptr, u"Escape", r.type), r.result);
        when_modal([](QWidget* w) { w->close(); });
        EXPECT_EQ(message_box(nullptr, u"Close", r.type), r.result);
    }
}

TEST(message_box, a_yes_no_question_cannot_be_escaped_or_closed) {
    bool still_open_after_escape = false, still_open_after_close = false;
    when_modal([&](QWidget* w) {
        QTest::keyClick(w, Qt::Key_Escape);
        still_open_after_escape = w->isVisible();
        w->close();
        still_open_after_close = w->isVisible();
        QTest::mouseClick(as_box(w)->button(mb_id_third), Qt::LeftButton);
    });
    EXPECT_EQ(message_box(nullptr, u"Really?", 0x23), id_no);
    EXPECT_TRUE(still_open_after_escape);
    EXPECT_TRUE(still_open_after_close);
}

TEST(message_box, default_button_takes_enter) {
    struct row {
        std::uint32_t flags;
        int result;
    };
    const row rows[] = {
        {0x001, id_ok},  {0x002, id_ok},  {0x202, id_cancel}, {0x003, id_yes},    {0x203, id_no},
        {0x303, id_yes}, {0x104, id_yes}, {0x204, id_no},     {0x304, id_cancel},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.flags);
        when_modal([](QWidget* w) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w,
                            Qt::Key_Return);
        });
        EXPECT_EQ(message_box(nullptr, u"Enter", r.flags), r.result);
    }
}

TEST(message_box, remembered_answer_comes_back_only_when_ticked) {
    // Ticked with 0x1000: the second button is disabled, the first answers, the bit returns.
    when_modal([](QWidget* w) {
        xfc_message_box* box = as_box(w);
        ASSERT_FALSE(box->check_box()->isHidden());
        EXPECT_EQ(box->check_box()->text(), QStringLiteral("  &Don't ask again"));
        QTest::mouseClick(box->check_box(), Qt::LeftButton);
        EXPECT_FALSE(box->button(mb_id_third)->isEnabled());
        EXPECT_TRUE(box->button(mb_id_second)->isEnabled());
        QTest::mouseClick(box->button(mb_id_second), Qt::LeftButton);
    });
    std::uint32_t flags = 0x1002;
    EXPECT_EQ(message_box(nullptr, u"Q", u"Go on?", &flags), id_ok);
    EXPECT_EQ(flags, 0x1002u);

    // 0x2000 keeps the second answer; ticking and clearing again gives everything back.
    when_modal([](QWidget* w) {
        xfc_message_box* box = as_box(w);
        QTest::mouseClick(box->check_box(), Qt::LeftButton);
        EXPECT_FALSE(box->button(mb_id_second)->isEnabled());
        EXPECT_EQ(box->result_flags() & 0xF000u, 0x2000u);
        QTest::mouseClick(box->check_box(), Qt::LeftButton);
        EXPECT_TRUE(box->button(mb_id_second)->isEnabled());
        EXPECT_TRUE(box->button(mb_id_third)->isEnabled());
        QTest::mouseClick(box->button(mb_id_second), Qt::LeftButton);
    });
    flags = 0x2003;
    EXPECT_EQ(message_box(nullptr, u"Q", u"Go on?", &flags), id_yes);
    EXPECT_EQ(flags, 0x0003u);

    // Ticked on a one-button box: its only button stays usable.
    when_modal([](QWidget* w) {
        xfc_message_box* box = as_box(w);
        EXPECT_EQ(box->check_box()->text(), QStringLiteral("  &Don't prompt again"));
        QTest::mouseClick(box->check_box(), Qt::LeftButton);
        EXPECT_TRUE(box->button(mb_id_third)->isEnabled());
        QTest::mouseClick(box->button(mb_id_third), Qt::LeftButton);
    });
    flags = 0x2011;
    EXPECT_EQ(message_box(nullptr, u"Q", u"Noted.", &flags), id_ok);
    EXPECT_EQ(flags, 0x2011u);
}

TEST(message_box, check_box_hidden_where_it_cannot_be) {
    struct row {
        std::uint32_t flags;
        std::uint32_t version;
    };
    // Three buttons have no check box text; 0x3000 is neither bit; an old system has none.
    for (const row& r : {row{0x1004, 14}, row{0x3002, 14}, row{0x1002, 3}}) {
        SCOPED_TRACE(r.flags);
        set_message_box_system_version(r.version);
        xfc_message_box box(nullptr, u"Quarvelle", u"Text", r.flags);
        EXPECT_TRUE(box.check_box()->isHidden());
        EXPECT_EQ(box.result_flags() & 0xF000u, 0u);
    }
    set_message_box_system_version(14);
    xfc_message_box shown(nullptr, u"Quarvelle", u"Text", 0x1002);
    EXPECT_FALSE(shown.check_box()->isHidden());
    EXPECT_EQ(shown.result_flags() & 0xF000u, 0u); // not ticked yet
}

TEST(message_box, invalid_button_type_is_an_assertion) {
    for (std::uint32_t flags : {0x40u, 0x45u, 0x0Fu}) {
        SCOPED_TRACE(flags);
        const auto [expr, fn] = test::failed_assertion_at(
            [&] { xfc_message_box box(nullptr, u"Quarvelle", u"Text", flags); });
        EXPECT_EQ(expr, "false");
        EXPECT_EQ(fn, "xfc_message_box::dlg_proc");
    }
}

TEST(message_box, grows_to_fit_its_text_around_its_centre) {
    xfc_message_box short_box(nullptr, u"Quarvelle", u"Snapshot saved", 0x11);
    const QRect t = short_box.template_text_rect();
    EXPECT_TRUE(short_box.text_centred());
    EXPECT_EQ(short_box.text_control()->geometry(), t);
    const QSize base = short_box.size();
    const QPoint third_at = short_box.button(mb_id_third)->pos();

    // One long line wraps at 1.25 times the text control's width.
    const std::u16string words =
        u"This is a rather long message without any line feed in it, so that it has to wrap "
        u"over several lines of the box, which grows to hold all of them in the end.";
    xfc_message_box wide(nullptr, u"Quarvelle", words, 0x41);
    EXPECT_FALSE(wide.text_centred());
    const int dw = wide.width() - base.width(), dh = wide.height() - base.height();
    EXPECT_GT(dw, 0);
    EXPECT_LE(wide.text_control()->width(), t.width() * 5 / 4);
    EXPECT_GT(dh, 0);
    EXPECT_EQ(wide.text_control()->size(), t.size() + QSize(dw, dh));
    EXPECT_EQ(wide.button(mb_id_third)->pos(), third_at + QPoint(dw, dh));
    EXPECT_EQ(wide.check_box()->y(), short_box.check_box()->y() + dh);
    EXPECT_EQ(wide.band()->width(), short_box.band()->width() + dw);
    EXPECT_EQ(wide.band()->y(), short_box.band()->y() + dh);
    // Around the same centre.
    const QPoint c1 = short_box.geometry().center(), c2 = wide.geometry().center();
    EXPECT_LE(std::abs(c1.x() - c2.x()), 1);
    EXPECT_LE(std::abs(c1.y() - c2.y()), 1);

    // Line feeds wrap at three quarters of the screen: a long line stays one line.
    const std::u16string lines =
        u"A first line that is quite a lot longer than the text control is wide.\nA second.";
    xfc_message_box tall(nullptr, u"Quarvelle", lines, 0x41);
    EXPECT_GT(tall.text_control()->width(), t.width() * 5 / 4);
    EXPECT_LE(tall.text_control()->width(),
              QGuiApplication::primaryScreen()->geometry().width() * 3 / 4);
    EXPECT_EQ(tall.text_control()->height(), 2 * QFontMetrics(tall.font()).lineSpacing());
}

TEST(message_box, owner_taskbar_entry_and_icons) {
    QWidget owner;
    owner.show();
    xfc_message_box owned(&owner, u"Quarvelle", u"Owned", 0x11);
    EXPECT_EQ(owned.parentWidget(), &owner);
    // Its own taskbar entry: a window of its own, modal to the whole program.
    xfc_message_box apart(&owner, u"Quarvelle", u"Apart", 0x20011);
    EXPECT_EQ(apart.parentWidget(), nullptr);
    EXPECT_EQ(apart.windowModality(), Qt::ApplicationModal);

    // Bits 4-7 choose the drawn icon; 0x50 and 0 show none.
    struct row {
        std::uint32_t flags;
        message_icon_kind kind;
    };
    for (const row& r :
         {row{0x11, message_icon_kind::information}, row{0x21, message_icon_kind::question},
          row{0x31, message_icon_kind::warning}, row{0x41, message_icon_kind::error},
          row{0x51, message_icon_kind::none}, row{0x01, message_icon_kind::none}}) {
        SCOPED_TRACE(r.flags);
        EXPECT_EQ(message_icon_of_flags(r.flags), r.kind);
        xfc_message_box box(nullptr, u"Quarvelle", u"Icon", r.flags);
        const QPixmap pm = box.icon_control()->pixmap();
        EXPECT_EQ(pm.isNull(), r.kind == message_icon_kind::none);
    }
    // Each icon is told apart by its colour: the error is red, the others are not.
    auto centre_left = [](message_icon_kind k) {
        return message_icon(k, 32, 1.0).toImage().pixelColor(9, 24);
    };
    const QColor err = centre_left(message_icon_kind::error);
    const QColor info = centre_left(message_icon_kind::information);
    const QColor warn = centre_left(message_icon_kind::warning);
    EXPECT_GT(err.red(), err.blue() + 80);
    EXPECT_GT(info.blue(), info.red() + 80);
    EXPECT_GT(warn.green(), warn.blue() + 80);
    // A caller's icon replaces the drawn one, centred where the template's icon square is.
    QPixmap own(16, 16);
    own.fill(Qt::green);
    xfc_message_box custom(nullptr, u"Quarvelle", u"Own icon", 0x41, QIcon(own));
    EXPECT_EQ(custom.icon_control()->pixmap().toImage().pixelColor(8, 8), QColor(Qt::green));
}

TEST(message_box, foreground_flag_activates_the_box) {
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    bool active = false;
    when_modal([&](QWidget* w) {
        (void)QTest::qWaitForWindowActive(w);
        active = w->isActiveWindow();
        QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_EQ(message_box(nullptr, u"Here", 0x10011), id_ok);
    EXPECT_TRUE(active);
}

// ---- toolkit controls of the dialogs -----------------------------------------------------

namespace {

bool has_color(const QImage& img, const QColor& c, const QRect& wanted) {
    const QRect area = wanted & img.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (img.pixelColor(x, y) == c)
                return true;
    return false;
}

} // namespace

TEST(dialog_controls, cue_shows_only_while_the_box_is_empty) {
    const QColor grey(170, 170, 170);
    // A short box: one vertically centred line; a tall one: from the top.
    xfc_vc_editbox line(nullptr);
    line.resize(200, 24);
    xfc_editbox_cue line_cue(&line);
    line_cue.set_cue(QStringLiteral("Your email address..."));
    QImage img = line.grab().toImage();
    EXPECT_TRUE(has_color(img, grey, QRect(7, 0, 60, 24)));
    EXPECT_FALSE(has_color(img, grey, QRect(0, 0, 6, 24))); // 7 pixels in from the left
    line.setText(QStringLiteral("a@b"));
    // (Antialiased text may hold the grey too: look beyond the three letters.)
    EXPECT_FALSE(has_color(line.grab().toImage(), grey, QRect(60, 0, 140, 24)));
    EXPECT_FALSE(line_cue.showing());

    QPlainTextEdit tall;
    tall.resize(200, 120);
    xfc_editbox_cue tall_cue(&tall);
    tall_cue.set_cue(QStringLiteral("Please describe the problem..."));
    tall.show();
    tall.setFocus(); // the hint stays while the box has the focus
    QApplication::processEvents();
    img = tall.viewport()->grab().toImage();
    const int line_height = QFontMetrics(tall.font()).height();
    EXPECT_TRUE(has_color(img, grey, QRect(7, 0, 100, line_height + 2)));
    EXPECT_FALSE(has_color(img, grey, QRect(0, line_height + 4, 200, 40)));
    tall.setPlainText(QStringLiteral("x"));
    EXPECT_FALSE(has_color(tall.viewport()->grab().toImage(), grey, QRect(30, 0, 170, 100)));
}

TEST(dialog_controls, separator_and_flat_button_draw_their_colours) {
    xfc_separator sep(nullptr);
    sep.setGeometry(0, 0, 50, 1); // always two pixels high
    EXPECT_EQ(sep.height(), 2);
    const QImage si = sep.grab().toImage();
    EXPECT_EQ(si.pixelColor(10, 0), sep.dark_color());
    EXPECT_EQ(si.pixelColor(10, 1), QColor(Qt::white));
    const QColor face = QApplication::palette().color(QPalette::Window);
    EXPECT_EQ(sep.dark_color(),
              QColor(face.red() * 8 / 10, face.green() * 8 / 10, face.blue() * 8 / 10));

    flat_button b(nullptr);
    b.setText(QStringLiteral("View the log"));
    b.resize(120, 20);
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(b.text_color(), QColor(15, 116, 209));
    QImage bi = b.grab().toImage();
    EXPECT_EQ(bi.pixelColor(1, 1), QColor(Qt::white));
    EXPECT_TRUE(has_color(bi, QColor(15, 116, 209), bi.rect()));
    flat_button::colors c;
    c.background = QColor(240, 240, 240);
    c.normal = QColor(200, 0, 0);
    b.set_colors(c);
    b.set_text_flags(Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine);
    bi = b.grab().toImage();
    EXPECT_EQ(bi.pixelColor(1, 1), QColor(240, 240, 240));
    // Right-aligned: the left half holds no text.
    EXPECT_FALSE(has_color(bi, QColor(200, 0, 0), QRect(0, 0, 30, 20)));
    EXPECT_TRUE(has_color(bi, QColor(200, 0, 0), QRect(60, 0, 60, 20)));
}

TEST(dialog_controls, narrowest_width_search) {
    // A text of 1000 "pixels" of words, 10 pixels per line: ceil(1000 / w) lines.
    int calls = 0;
    auto measure = [&](int w) {
        ++calls;
        return (1000 + w - 1) / w * 10;
    };
    // At 300 it takes 4 lines, as from 250 on; the search stops within a few pixels above.
    const int w = narrowest_width_of(300, measure);
    EXPECT_GE(w, 250);
    EXPECT_LE(w, 256);
    EXPECT_EQ(measure(w), measure(300));
    EXPECT_LT(calls, 14);
    // A text that fits in one line at 10 pixels keeps the full width.
    EXPECT_EQ(narrowest_width_of(300, [](int) { return 14; }), 300);

    // The panel itself: the width found is no taller than the full width, clearly narrower.
    xfc_rtf_panel panel(nullptr);
    panel.setHtml(QStringLiteral("<p>Short words in a paragraph that wraps over a few lines "
                                 "when the panel is narrow enough, and less when wide.</p>"));
    const int full = 400;
    const int narrow = panel.narrowest_width(full);
    EXPECT_LT(narrow, full);
    EXPECT_LE(panel.text_height_at(narrow), panel.text_height_at(full));
    EXPECT_GT(panel.text_height_at(narrow - 40), panel.text_height_at(full));
}

TEST(dialog_controls, rich_text_adapts_to_the_desktop_font) {
    const QString rich = QStringLiteral("<p style=\"font-family:'Segoe UI'; font-size:9pt\">a<span "
                                        "style=\"font-size:15pt\">b</span></p>");
    // Same face and size: untouched.
    EXPECT_EQ(prep_rich_text(rich, QStringLiteral("Segoe UI"), 9).toStdString(),
              rich.toStdString());
    // 9 pt at 10: 18 half points -> 18 * 10 * 2 / 18 = 20 = 10 pt; 15 pt -> 30 * 20 / 18 = 33
    // half points (integer arithmetic), 16.5 pt; at 8 the 15 pt become 26 half points.
    EXPECT_EQ(prep_rich_text(rich, QStringLiteral("DejaVu Sans"), 10).toStdString(),
              "<p style=\"font-family:'DejaVu Sans'; font-size:10pt\">a<span "
              "style=\"font-size:16.5pt\">b</span></p>");
    EXPECT_EQ(prep_rich_text(rich, QStringLiteral("Segoe UI"), 8).toStdString(),
              "<p style=\"font-family:'Segoe UI'; font-size:8pt\">a<span "
              "style=\"font-size:13pt\">b</span></p>");
}

// ---- welcome page ------------------------------------------------------------------------

namespace {

// The middle of the first link in the panel, in viewport coordinates.
QPoint link_point(xfc_rtf_panel* panel, QString* href) {
    QTextDocument* doc = panel->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.charFormat().isAnchor())
                continue;
            *href = f.charFormat().anchorHref();
            QTextCursor c(doc);
            c.setPosition(f.position() + 2);
            return panel->cursorRect(c).center();
        }
    return QPoint(-1, -1);
}

} // namespace

TEST(welcome_page, next_button_and_fitted_text) {
    QWidget host;
    host.resize(800, 500);
    welcome_page page(&host);
    flat_button* next = page.next_button();
    EXPECT_EQ(next->text(),
              QStringLiteral("Truly fascinating. Now if we can just look at my drives..."));
    QSignalSpy clicked(&page, &welcome_page::next_clicked);
    host.show();
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);

    // The editor holds its whole text, is no wider than the page and is centred in it.
    xfc_rtf_panel* panel = page.panel();
    const QRect er = panel->geometry();
    EXPECT_LE(panel->text_height_at(er.width()), er.height());
    EXPECT_LE(er.width(), page.width() - 2);
    EXPECT_LE(std::abs((er.left() - 1) - (page.width() - 1 - (er.right() + 1))), 1);
    EXPECT_EQ(panel->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The button keeps the template's gap below the editor (10 dialog units) and the page
    // ends the template's 11 units below the button.
    const dialog_units u = dialog_units_of(page.font());
    EXPECT_NEAR(next->y() - (er.y() + er.height()), dlu_y(u, 10), 1);
    EXPECT_NEAR(page.height() - (next->y() + next->height()), dlu_y(u, 11) + 1, 1);
    EXPECT_NEAR(page.width(), dlu_x(u, 198) + 2, 1);

    // Growing: the editor stays centred at its size, the button follows half of the width
    // and three quarters of the height.
    const QSize base = page.size();
    const QRect nr = next->geometry();
    page.resize(base + QSize(200, 100));
    EXPECT_EQ(panel->geometry(), er.translated(100, 50));
    EXPECT_EQ(next->geometry(), nr.translated(100, 75));

    // White, framed in RGB(188, 188, 188).
    const QImage img = page.grab().toImage();
    EXPECT_EQ(img.pixelColor(0, 0), QColor(188, 188, 188));
    EXPECT_EQ(img.pixelColor(img.width() - 1, img.height() / 2), QColor(188, 188, 188));
    EXPECT_EQ(img.pixelColor(2, img.height() - 2), QColor(Qt::white));
}

TEST(welcome_page, text_carries_one_link_that_asks_before_opening) {
    const QString rich = welcome_text();
    EXPECT_EQ(rich.count(QStringLiteral("<a href")), 1);
    EXPECT_TRUE(rich.contains(QStringLiteral("color:#a5a5a5")));
    EXPECT_TRUE(rich.contains(QStringLiteral("font-weight:700;\">Quarvelle")));

    QWidget host;
    host.resize(800, 500);
    welcome_page page(&host);
    std::vector<QUrl> opened;
    page.open_url = [&](const QUrl& u) { opened.push_back(u); };
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    xfc_rtf_panel* panel = page.panel();
    EXPECT_EQ(panel->viewport()->cursor().shape(), Qt::ArrowCursor);
    QString href;
    const QPoint at = link_point(panel, &href);
    ASSERT_GE(at.x(), 0);
    EXPECT_EQ(href, QString::fromLatin1(quarvelle_homepage));
    // Resting on the link shows its address.
    QHelpEvent help(QEvent::ToolTip, at, panel->viewport()->mapToGlobal(at));
    QApplication::sendEvent(panel->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), href);

    for (int answer : {mb_id_third, mb_id_second}) { // No, then Yes
        QString asked;
        when_modal([&](QWidget* w) {
            xfc_message_box* box = as_box(w);
            asked = box->text();
            QTest::mouseClick(box->button(answer), Qt::LeftButton);
        });
        QTest::mouseMove(panel->viewport(), at);
        QTest::mouseClick(panel->viewport(), Qt::LeftButton, {}, at);
        EXPECT_TRUE(asked.contains(QString::fromLatin1(quarvelle_homepage)));
        // The arrow stays over the link.
        EXPECT_EQ(panel->viewport()->cursor().shape(), Qt::ArrowCursor);
    }
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QString::fromLatin1(quarvelle_homepage)));
}

// ---- feedback dialog ---------------------------------------------------------------------

namespace {

// An uploader the test controls: it records each form and, when gated, waits for release().
class fake_uploader final : public feedback_uploader {
public:
    explicit fake_uploader(bool gated = false) : gate(gated) {}

    bool upload(const feedback_form& form, std::string& failed_call, unsigned long& code) override {
        std::unique_lock<std::mutex> hold(lock);
        forms.push_back(form);
        cv.wait(hold, [this] { return !gate; });
        failed_call = fail_call;
        code = fail_code;
        ++finished;
        return succeed;
    }
    void release() {
        const std::lock_guard<std::mutex> hold(lock);
        gate = false;
        cv.notify_all();
    }
    std::vector<feedback_form> sent_forms() {
        const std::lock_guard<std::mutex> hold(lock);
        return forms;
    }
    int finished_count() {
        const std::lock_guard<std::mutex> hold(lock);
        return finished;
    }

    bool succeed = true;
    std::string fail_call;
    unsigned long fail_code = 0;

private:
    std::mutex lock;
    std::condition_variable cv;
    bool gate;
    std::vector<feedback_form> forms;
    int finished = 0;
};

class feedback : public testing::Test {
protected:
    void SetUp() override {
        up = std::make_shared<fake_uploader>();
        set_feedback_uploader(up);
    }
    void TearDown() override { set_feedback_uploader(nullptr); }

    // A shown dialog with short polling so that a test does not wait seconds.
    std::unique_ptr<feedback_dialog> open(int kind) {
        auto d = std::make_unique<feedback_dialog>(nullptr, kind, u"/tmp/scan.quarvelle");
        d->version = "0.1.0.0";
        d->log_path = u"/tmp/quarvelle.log";
        d->periods.poll_ms = 20;
        d->periods.close_ms = 20;
        d->periods.focus_ms = 30;
        d->show();
        d->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(d.get()));
        return d;
    }
    // Sends and waits until the upload's result has been handled.
    static void send_and_wait(feedback_dialog& d) {
        QTest::mouseClick(d.send(), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.uploading(); }, 5000));
    }

    std::shared_ptr<fake_uploader> up;
};

} // namespace

TEST_F(feedback, kinds_give_caption_hint_type_and_attachment) {
    struct row {
        int kind;
        const char* caption;
        const char* hint;
        const char* type;
        bool attach_ticked, attach_enabled;
    };
    const row rows[] = {
        {1, "Send log for analysis", "Please provide any details that are relevant...",
         "log report", true, false},
        {2, "Report an issue", "Please describe the problem...", "bug report", false, true},
        {3, "Feedback", "Got a comment or a suggesstion? Hesitate not...", "suggestion", false,
         true},
        {7, "Feedback", "", "?", false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        auto d = open(r.kind);
        EXPECT_EQ(d->windowTitle().toStdString(), r.caption);
        EXPECT_EQ(d->comments_cue()->cue().toStdString(), r.hint);
        EXPECT_EQ(d->email_cue()->cue().toStdString(), "Your email address...");
        EXPECT_EQ(d->attach()->isChecked(), r.attach_ticked);
        EXPECT_EQ(d->attach()->isEnabled(), r.attach_enabled);
        EXPECT_EQ(d->attach()->text().toStdString(), " Attach the hardware scan log ");
        EXPECT_EQ(d->contact()->text().toStdString(), " Can we contact you if needed?");
        EXPECT_TRUE(d->comments()->hasFocus());
        d->comments()->setPlainText(QStringLiteral("Gr\u00fc\u00dfe\n"));
        send_and_wait(*d);
        const feedback_form f = up->sent_forms().back();
        EXPECT_EQ(f.type, r.type);
        EXPECT_EQ(f.version, "0.1.0.0");
        EXPECT_EQ(f.comments, "Gr\xc3\xbc\xc3\x9f"
                              "e\n"); // UTF-8, as typed
        EXPECT_EQ(f.email, "");
        EXPECT_EQ(f.log, r.attach_ticked ? u"/tmp/quarvelle.log" : u"");
        EXPECT_EQ(f.bin, r.attach_ticked ? u"/tmp/scan.quarvelle" : u"");
        EXPECT_TRUE(d->sent());
    }
    // Ticking the box attaches both files.
    auto d = open(3);
    QTest::mouseClick(d->attach(), Qt::LeftButton);
    d->comments()->setPlainText(QStringLiteral("Idea"));
    send_and_wait(*d);
    EXPECT_EQ(up->sent_forms().back().log, u"/tmp/quarvelle.log");
    EXPECT_EQ(up->sent_forms().back().bin, u"/tmp/scan.quarvelle");
}

TEST_F(feedback, empty_comments_and_address_stop_the_send) {
    // A log report may go without comments.
    auto log_report = open(1);
    send_and_wait(*log_report);
    ASSERT_EQ(up->sent_forms().size(), 1u);
    EXPECT_EQ(up->sent_forms()[0].comments, "");

    // A bug report of white space does not; the focus returns to the comments.
    auto bug = open(2);
    bug->comments()->setPlainText(QStringLiteral("  \n\t "));
    bug->attach()->setFocus();
    QTest::mouseClick(bug->send(), Qt::LeftButton);
    EXPECT_FALSE(bug->uploading());
    EXPECT_TRUE(bug->comments()->hasFocus());
    EXPECT_TRUE(bug->send()->isEnabled());

    // Contact allowed with an address of spaces: the focus goes to the address.
    bug->comments()->setPlainText(QStringLiteral("It broke"));
    QTest::mouseClick(bug->contact(), Qt::LeftButton);
    bug->email()->setText(QStringLiteral("   "));
    QTest::mouseClick(bug->send(), Qt::LeftButton);
    EXPECT_FALSE(bug->uploading());
    EXPECT_TRUE(bug->email()->hasFocus());
    EXPECT_EQ(up->sent_forms().size(), 1u);

    // The address goes as typed, untrimmed; cleared contact sends none whatever the box holds.
    bug->email()->setText(QStringLiteral(" me@example.org "));
    send_and_wait(*bug);
    EXPECT_EQ(up->sent_forms().back().email, " me@example.org ");
    auto again = open(2);
    again->comments()->setPlainText(QStringLiteral("x"));
    QTest::mouseClick(again->contact(), Qt::LeftButton);
    again->email()->setText(QStringLiteral("me@example.org"));
    QTest::mouseClick(again->contact(), Qt::LeftButton);
    send_and_wait(*again);
    EXPECT_EQ(up->sent_forms().back().email, "");
}

TEST_F(feedback, contact_box_shows_and_hides_the_address) {
    auto d = open(2);
    const QSize collapsed = d->size();
    const int dist = d->email_distance();
    EXPECT_GT(dist, 0);
    EXPECT_EQ(d->collapsed_size(), collapsed);
    EXPECT_EQ(d->minimumSize(), collapsed);
    EXPECT_TRUE(d->email()->isHidden());
    const QRect sep = d->separator()->geometry(), send = d->send()->geometry();
    // Collapsed, the separator and Send sit higher by the distance between the two boxes'
    // bottom edges than the template puts them.
    const dialog_units u = dialog_units_of(d->font());
    EXPECT_EQ(sep.y(), dlu_y(u, 215) - dist);
    EXPECT_EQ(dist, dlu_y(u, 206) - dlu_y(u, 189));
    EXPECT_EQ(collapsed.height(), dlu_y(u, 243) - dist);

    QTest::mouseClick(d->contact(), Qt::LeftButton);
    EXPECT_TRUE(d->expanded());
    EXPECT_TRUE(d->email()->isVisible());
    EXPECT_EQ(d->size(), collapsed + QSize(0, dist));
    EXPECT_EQ(d->separator()->geometry(), sep.translated(0, dist));
    EXPECT_EQ(d->send()->geometry(), send.translated(0, dist));
    // After a moment the focus moves from the check box to the address.
    EXPECT_TRUE(d->contact()->hasFocus());
    EXPECT_TRUE(QTest::qWaitFor([&] { return d->email()->hasFocus(); }, 2000));

    // The anchoring resumes from the new places: growing moves Send by the whole change and
    // widens the address.
    const QRect email = d->email()->geometry();
    d->resize(d->size() + QSize(40, 30));
    EXPECT_EQ(d->send()->geometry(), send.translated(40, dist + 30));
    EXPECT_EQ(d->email()->geometry(), email.translated(0, 30).adjusted(0, 0, 40, 0));
    EXPECT_EQ(d->comments()->height(), dlu_y(u, 163) - dlu_y(u, 7) + 30);

    // Clearing it collapses again, keeping what the person made larger; the dialog may shrink
    // back to its collapsed size.
    QTest::mouseClick(d->contact(), Qt::LeftButton);
    EXPECT_FALSE(d->expanded());
    EXPECT_TRUE(d->email()->isHidden());
    EXPECT_EQ(d->size(), collapsed + QSize(40, 30));
    EXPECT_EQ(d->send()->geometry(), send.translated(40, 30));
    EXPECT_EQ(d->minimumSize(), collapsed);
    d->resize(collapsed);
    EXPECT_EQ(d->send()->geometry(), send);
    EXPECT_EQ(d->separator()->geometry(), sep);
}

TEST_F(feedback, spinner_runs_while_sending_and_goes_on_in_the_next_dialog) {
    up = std::make_shared<fake_uploader>(true);
    set_feedback_uploader(up);
    feedback_dialog::set_spinner_position(2);
    auto d = open(2);
    d->periods.poll_ms = 1000; // the real pace: a few spinner frames per poll
    d->comments()->setPlainText(QStringLiteral("Slow"));
    QTest::mouseClick(d->send(), Qt::LeftButton);
    EXPECT_FALSE(d->send()->isEnabled());
    std::vector<std::string> seen;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string t = d->send()->text().toStdString();
            if (t != "Send" && (seen.empty() || seen.back() != t))
                seen.push_back(t);
            return seen.size() >= 5;
        },
        5000));
    EXPECT_EQ(seen, (std::vector<std::string>{"qb", "pd", "bq", "dp", "qb"}));
    up->release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d->uploading(); }, 5000));
    const int stopped_at = feedback_dialog::spinner_position();

    // The next dialog's spinner starts where this one stopped.
    up = std::make_shared<fake_uploader>(true);
    set_feedback_uploader(up);
    auto next = open(2);
    next->comments()->setPlainText(QStringLiteral("Again"));
    QTest::mouseClick(next->send(), Qt::LeftButton);
    static const char* const texts[4] = {"bq", "dp", "qb", "pd"};
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return next->send()->text() != QStringLiteral("Send"); }, 2000));
    EXPECT_EQ(next->send()->text().toStdString(), texts[stopped_at]);
    up->release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !next->uploading(); }, 5000));
}

TEST_F(feedback, success_says_done_and_closes) {
    auto d = open(3);
    QSignalSpy finished(d.get(), &QDialog::finished);
    d->comments()->setPlainText(QStringLiteral("Nice"));
    send_and_wait(*d);
    EXPECT_TRUE(d->sent());
    EXPECT_EQ(d->send()->text(), QStringLiteral("Done"));
    EXPECT_FALSE(d->send()->isEnabled());
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 2);
    EXPECT_FALSE(d->isVisible());
}

TEST_F(feedback, failure_shows_the_failed_call_and_offers_retry) {
    up->succeed = false;
    up->fail_call = "CheckHttpStatusCode";
    up->fail_code = 404;
    auto d = open(2);
    d->comments()->setPlainText(QStringLiteral("Broken"));
    QString shown, button_meanwhile;
    std::uint32_t icon_flags = 0;
    when_modal([&](QWidget* w) {
        xfc_message_box* box = as_box(w);
        shown = box->text();
        icon_flags = box->result_flags();
        button_meanwhile = d->send()->text();
        QTest::mouseClick(box->button(mb_id_third), Qt::LeftButton);
    });
    send_and_wait(*d);
    EXPECT_EQ(shown.toStdString(),
              "Regrettably, the upload didn't go through.\nFunction CheckHttpStatusCode() "
              "failed with 404\n");
    EXPECT_EQ(icon_flags, 0x41u);
    EXPECT_EQ(button_meanwhile.toStdString(), "Ahem");
    EXPECT_EQ(d->send()->text(), QStringLiteral("Retry"));
    EXPECT_TRUE(d->send()->isEnabled());
    EXPECT_FALSE(d->sent());
    EXPECT_EQ(d->comments()->toPlainText(), QStringLiteral("Broken")); // nothing lost

    // Retry sends the same again; this time it goes through.
    up->succeed = true;
    send_and_wait(*d);
    ASSERT_EQ(up->sent_forms().size(), 2u);
    EXPECT_EQ(up->sent_forms()[1].comments, "Broken");
    EXPECT_TRUE(d->sent());
}

TEST_F(feedback, without_an_uploader_a_send_says_it_is_not_available) {
    set_feedback_uploader(nullptr);
    EXPECT_FALSE(current_feedback_uploader()->available());
    auto d = open(2);
    d->comments()->setPlainText(QStringLiteral("Hello"));
    QString shown;
    when_modal([&](QWidget* w) {
        shown = as_box(w)->text();
        QTest::keyClick(w, Qt::Key_Escape);
    });
    QTest::mouseClick(d->send(), Qt::LeftButton);
    EXPECT_EQ(shown.toStdString(), "Uploading is not available in this build.");
    EXPECT_FALSE(d->uploading());
    EXPECT_TRUE(d->send()->isEnabled());
    EXPECT_EQ(d->send()->text(), QStringLiteral("Send"));
    EXPECT_FALSE(d->sent());
}

TEST_F(feedback, closing_while_uploading_leaves_the_worker_its_own_fields) {
    up = std::make_shared<fake_uploader>(true);
    set_feedback_uploader(up);
    auto d = open(2);
    d->comments()->setPlainText(QStringLiteral("Going away"));
    QTest::mouseClick(d->send(), Qt::LeftButton);
    ASSERT_TRUE(d->uploading());
    QSignalSpy finished(d.get(), &QDialog::finished);
    QTest::keyClick(d.get(), Qt::Key_Escape);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 2);
    d.reset(); // the dialog is gone while the upload still runs
    up->release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return up->finished_count() == 1; }, 5000));
    EXPECT_EQ(up->sent_forms()[0].comments, "Going away");
}

TEST_F(feedback, view_the_log_runs_the_hook) {
    int viewed = 0;
    set_view_log_hook([&] { ++viewed; });
    auto d = open(1);
    EXPECT_EQ(d->view_log()->text(), QStringLiteral("View the log"));
    EXPECT_EQ(d->view_log()->text_flags() & Qt::AlignRight, Qt::AlignRight);
    QTest::mouseClick(d->view_log(), Qt::LeftButton);
    EXPECT_EQ(viewed, 1);
    set_view_log_hook(nullptr);
}
