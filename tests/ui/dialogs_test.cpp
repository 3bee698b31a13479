// The message box, the welcome page and the feedback dialog, driven through real widgets on
// the offscreen platform. Modal runs are driven from a timer that finds the modal widget, so
// that no test blocks; a run the test fails to end is ended by the guard and fails the test.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../test_support.h"
#include "ui/message_box.h"
#include "ui/toolkit/dialog_template.h"

using namespace qv;

namespace {

// Runs `action` on the modal widget once it is up; two seconds later a box still open is
// ended (and the test fails), so that exec() always returns.
void when_modal(std::function<void(QWidget*)> action) {
    auto* started = new QElapsedTimer;
    started->start();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [action, started, poll] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) {
            if (started->elapsed() > 5000) {
                delete started;
                ADD_FAILURE() << "no modal widget appeared";
                return;
            }
            QTimer::singleShot(10, *poll);
            return;
        }
        delete started;
        QPointer<QWidget> box(w);
        action(w);
        QTimer::singleShot(2000, [box] {
            if (box && box->isVisible()) {
                ADD_FAILURE() << "the modal run did not end";
                if (auto* d = qobject_cast<QDialog*>(box.data()))
                    d->done(-1);
            }
        });
    };
    QTimer::singleShot(0, *poll);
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
    EXPECT_EQ(test::failed_assertion([&] {
                  patch_dlg_template(old_form, QStringLiteral("DejaVu Sans"), 11);
              }),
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
        {1, mb_id_third, id_ok},     {2, mb_id_second, id_ok},  {2, mb_id_third, id_cancel},
        {3, mb_id_second, id_yes},   {3, mb_id_third, id_no},   {4, mb_id_first, id_yes},
        {4, mb_id_second, id_no},    {4, mb_id_third, id_cancel},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.type << " " << r.button);
        when_modal([&](QWidget* w) {
            QTest::mouseClick(as_box(w)->button(r.button), Qt::LeftButton);
        });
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
        {0x001, id_ok},    {0x002, id_ok},     {0x202, id_cancel}, {0x003, id_yes},
        {0x203, id_no},    {0x303, id_yes},    {0x104, id_yes},    {0x204, id_no},
        {0x304, id_cancel},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.flags);
        when_modal([](QWidget* w) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Return); });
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
