/*
 * Gathers comments, an address and attachments into a feedback_form and uploads it without
 * blocking the window. on_send checks the fields and starts a detached thread on a shared
 * worker_state; meanwhile spin_timer animates the Send button and poll_timer has on_poll look for
 * the finished flag, then close the dialog or offer a retry. The uploader sits in a slot behind a
 * mutex, and the log hook and spinner position are likewise shared by the dialogs of the run. The
 * window is built expanded, collapsed once in the constructor, and from then on follows the
 * contact box through switch_layout.
 */
#include "ui/feedback_dialog.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "ui/message_box.h"
#include "ui/toolkit/animator.h"
#include "ui/toolkit/dialog_template.h"
#include "ui/toolkit/editbox_cue.h"
#include "ui/toolkit/flat_button.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/qt_text.h"

namespace qv {

namespace {

// The uploader of a build without the online services.
class unavailable_uploader final : public feedback_uploader {
public:
    // on_send asks available() first and so does not get here with this uploader; a direct caller
    // still receives a named failure.
    bool upload(const feedback_form&, std::string& failed_call, unsigned long& code) override {
        failed_call = "upload";
        code = 50; // ERROR_NOT_SUPPORTED
        return false;
    }
    bool available() const override { return false; }
};

// Guards the pointer in the slot, not the uploader behind it: callers copy the pointer under the
// lock and use the uploader after releasing it.
std::mutex uploader_lock;
// Created on first use, so a lookup before any set_feedback_uploader call finds the unavailable
// uploader rather than null.
std::shared_ptr<feedback_uploader>& uploader_slot() {
    static std::shared_ptr<feedback_uploader> slot = std::make_shared<unavailable_uploader>();
    return slot;
}

// An empty function means no hook is set, and the View the log button then opens log_path itself.
// No lock guards this slot, so it belongs to one thread.
std::function<void()>& view_log_slot() {
    static std::function<void()> hook;
    return hook;
}

// Shared by every feedback dialog of the run, so a second upload's spinner goes on from where
// the first one's stopped. Only the user-interface thread touches it.
int spinner = 0;
const char* const spinner_texts[4] = {"bq", "dp", "qb", "pd"};

struct kind_row {
    const char16_t* caption;
    const char16_t* hint;
    const char* type;
};

// The type text goes into the form as it stands. An unknown kind has a null hint, which the
// constructor tests before setting the cue.
kind_row row_of(int kind) {
    switch (kind) {
    case 1:
        return {u"Send log for analysis", u"Please provide any details that are relevant...",
                "log report"};
    case 2:
        return {u"Report an issue", u"Please describe the problem...", "bug report"};
    case 3:
        return {u"Feedback", u"Got a comment or a suggesstion? Hesitate not...", "suggestion"};
    default:
        return {u"Feedback", nullptr, "?"};
    }
}

// Positions are in dialog units and describe the expanded layout; the constructor converts them to
// pixels with the font in use. Built once and then shared, so per-dialog changes must not be made
// here.
const dialog_template& feedback_template() {
    static const dialog_template t = [] {
        dialog_template d;
        d.id = 646;
        d.caption = QStringLiteral("Spotted a problem or a bug?");
        d.dlu = QSize(236, 243);
        d.items = {
            {feedback_dialog::id_comments, QRect(7, 7, 222, 156), {}},
            {feedback_dialog::id_attach, QRect(9, 167, 123, 10),
             QStringLiteral(" Attach the hardware scan log ")},
            {feedback_dialog::id_view_log, QRect(173, 167, 53, 10), QStringLiteral("View the log")},
            {feedback_dialog::id_contact, QRect(9, 179, 123, 10),
             QStringLiteral(" Can we contact you if needed?")},
            {feedback_dialog::id_email, QRect(7, 192, 222, 14), {}},
            {feedback_dialog::id_separator, QRect(0, 215, 303, 1), {}},
            {feedback_dialog::id_send, QRect(179, 223, 50, 14), QStringLiteral("Send")},
        };
        return d;
    }();
    return t;
}

// pointSize() is -1 for a font whose size was set in pixels, hence the fallback.
int point_size_of(const QFont& f) {
    return f.pointSize() > 0 ? f.pointSize() : 9;
}

// Anchoring words: the nibbles of the left, right, top and bottom edges; 6 follows the whole
// change.
constexpr std::uint32_t follow_right_bottom = 0x6060;
// The lowest nibble is the left edge. 0x6600 therefore reads left 0, right 0, top 6, bottom 6: the
// control keeps its size and horizontal place and moves with the window's bottom edge.
constexpr std::uint32_t follow_top_bottom = 0x6600;
constexpr std::uint32_t follow_all = 0x6666;
constexpr std::uint32_t follow_right_top_bottom = 0x6660;

std::string utf8(const QString& s) {
    return s.toUtf8().toStdString();
}

} // namespace

void set_feedback_uploader(std::shared_ptr<feedback_uploader> u) {
    const std::lock_guard<std::mutex> hold(uploader_lock);
    // Replacing null here keeps the slot filled at all times. An upload already running holds its
    // own reference to the earlier uploader and finishes with it.
    uploader_slot() = u ? std::move(u) : std::make_shared<unavailable_uploader>();
}

std::shared_ptr<feedback_uploader> current_feedback_uploader() {
    const std::lock_guard<std::mutex> hold(uploader_lock);
    return uploader_slot();
}

void set_view_log_hook(std::function<void()> hook) {
    view_log_slot() = std::move(hook);
}

// What the worker thread owns: its own copy of the fields and of the uploader, so that the
// dialog may close (and go) while an upload runs.
struct feedback_dialog::worker_state {
    feedback_form form;
    std::shared_ptr<feedback_uploader> uploader;
    // The worker stores this last with release order and on_poll loads it with acquire order, so
    // once it reads true, ok, failed_call and code are complete and no longer written.
    std::atomic<bool> done{false};
    bool ok = false; // read only once `done` is seen
    std::string failed_call;
    unsigned long code = 0;
};

feedback_dialog::feedback_dialog(QWidget* owner, int kind, const std::u16string& attachment_path)
    : QDialog(owner ? owner->window() : nullptr), kind_(kind), attachment(attachment_path) {
    version = the_app ? the_app->version_text() : std::string("0.0.0.0");
    if (the_app)
        log_path = the_app->log_path;

    const QFont desktop = message_font();
    const dialog_template& t =
        patch_dlg_template(feedback_template(), desktop.family(), point_size_of(desktop));
    setFont(t.font());
    const dialog_units u = dialog_units_of(font());
    auto rect_of = [&](int id) { return dlu_to_pixels(u, t.item(id)->dlu); };
    auto text_of = [&](int id) { return t.item(id)->text; };

    // A resizable window with a small caption; Escape and the close box end it with 2.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    const kind_row row = row_of(kind);
    setWindowTitle(QString::fromUtf16(row.caption));

    comments_box = new QPlainTextEdit(this);
    comments_box->setObjectName(QStringLiteral("1012"));
    comments_box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the attach box instead of typing a tab character into the comments.
    comments_box->setTabChangesFocus(true);
    comments_box->setGeometry(rect_of(id_comments));
    comments_hint = new xfc_editbox_cue(comments_box);
    if (row.hint)
        comments_hint->set_cue(QString::fromUtf16(row.hint));

    attach_box = new QCheckBox(text_of(id_attach), this);
    attach_box->setObjectName(QStringLiteral("1014"));
    attach_box->setGeometry(rect_of(id_attach));

    view_log_button = new flat_button(this);
    view_log_button->setObjectName(QStringLiteral("1015"));
    view_log_button->setText(text_of(id_view_log));
    view_log_button->setGeometry(rect_of(id_view_log));
    flat_button::colors c;
    c.background = palette().color(QPalette::Window); // the dialog's own colour
    view_log_button->set_colors(c);
    view_log_button->set_text_flags(Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine);
    connect(view_log_button, &flat_button::clicked, this, [this] {
        if (view_log_slot())
            view_log_slot()();
        else if (!log_path.empty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(log_path)));
    });

    contact_box = new QCheckBox(text_of(id_contact), this);
    contact_box->setObjectName(QStringLiteral("1016"));
    contact_box->setGeometry(rect_of(id_contact));

    email_box = new xfc_vc_editbox(this);
    email_box->setObjectName(QStringLiteral("1013"));
    email_box->setGeometry(rect_of(id_email));
    email_hint = new xfc_editbox_cue(email_box);
    email_hint->set_cue(QStringLiteral("Your email address..."));

    separator_line = new xfc_separator(this);
    separator_line->setObjectName(QStringLiteral("1304"));
    const QRect sep = rect_of(id_separator);
    // The height is a fixed two pixels, whatever the template's one unit would convert to.
    separator_line->setGeometry(sep.x(), sep.y(), sep.width(), 2);

    send_button = new QPushButton(text_of(id_send), this);
    send_button->setObjectName(QStringLiteral("1"));
    send_button->setGeometry(rect_of(id_send));
    send_button->setDefault(true); // Enter outside the comments box sends, as OK would
    connect(send_button, &QPushButton::clicked, this, &feedback_dialog::on_send);

    setTabOrder(comments_box, attach_box);
    setTabOrder(attach_box, view_log_button);
    setTabOrder(view_log_button, contact_box);
    setTabOrder(contact_box, email_box);
    setTabOrder(email_box, send_button);

    // The template's layout is the expanded one; the collapsed one hides the e-mail box and
    // lifts what is below it by the distance between the two boxes' bottom edges.
    resize(dlu_to_pixels(u, t.dlu));
    const QRect contact_r = contact_box->geometry(), email_r = email_box->geometry();
    // In template units this is (192 + 14) - (179 + 10) = 17; the value kept is in pixels, since
    // both rectangles are already converted.
    distance = (email_r.y() + email_r.height()) - (contact_r.y() + contact_r.height());
    // is_expanded starts out true, so this call really collapses the window. collapsed is still
    // invalid during it and sets no minimum; the size it leaves behind then becomes the minimum.
    switch_layout(false, false);
    collapsed = size();
    setMinimumSize(collapsed);

    // A log report has to carry the log, so the box is ticked and locked.
    if (kind == 1) {
        attach_box->setChecked(true);
        attach_box->setEnabled(false);
    }
    connect(contact_box, &QCheckBox::toggled, this, &feedback_dialog::on_contact_toggled);

    focus_timer.setSingleShot(true);
    close_timer.setSingleShot(true);
    // The person may have unticked the box or moved elsewhere before the timer fires; the test
    // avoids pulling the focus away from them.
    connect(&focus_timer, &QTimer::timeout, this, [this] {
        if (contact_box->hasFocus() && contact_box->isChecked())
            email_box->setFocus(Qt::OtherFocusReason);
    });
    connect(&spin_timer, &QTimer::timeout, this, &feedback_dialog::on_spin);
    connect(&poll_timer, &QTimer::timeout, this, &feedback_dialog::on_poll);
    // Success ends with the same result code as cancelling, so callers must ask sent() rather than
    // look at the code.
    connect(&close_timer, &QTimer::timeout, this, [this] { done(2); });

    // Centred in the work area of the screen it opens on.
    QScreen* s = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (s) {
        QRect r(QPoint(0, 0), size());
        r.moveCenter(s->availableGeometry().center());
        move(r.topLeft());
    }
    comments_box->setFocus(Qt::OtherFocusReason);
}

feedback_dialog::~feedback_dialog() = default; // a running worker keeps its own state

// Run at the end of switch_layout, once the children stand in their final places, because
// anchoring starts from the positions it finds.
void feedback_dialog::anchor() {
    layout = std::make_unique<xfc_layout>();
    layout->start(this);
    layout->add_window(comments_box, follow_right_bottom);
    layout->add_window(attach_box, follow_top_bottom);
    layout->add_window(view_log_button, follow_all);
    layout->add_window(contact_box, follow_top_bottom);
    layout->add_window(email_box, follow_right_top_bottom); // also while hidden: it keeps its place
    layout->add_window(separator_line, follow_right_top_bottom);
    layout->add_window(send_button, follow_all);
}

// Moves the separator and Send by distance and changes the window's height by the same amount. It
// works from the current geometry, so a window enlarged by hand keeps its extra size: with a
// distance of 30, a height of 500 becomes 530 and later 500 again.
void feedback_dialog::switch_layout(bool expand, bool animated) {
    if (expand == is_expanded)
        return;
    // The anchoring rests while the children move and starts again from where they end up.
    layout.reset();
    const int d = expand ? distance : -distance;
    const QRect sep_from = separator_line->geometry(), send_from = send_button->geometry();
    const QRect sep_to = sep_from.translated(0, d), send_to = send_from.translated(0, d);
    const QSize size_from = size(), size_to = size() + QSize(0, d);
    // The minimum of the expanded layout would stop the window from shrinking, so it drops to the
    // collapsed size before any resize.
    setMinimumSize(collapsed.isValid() ? collapsed : QSize(0, 0));

    // Hidden before the controls below slide up over its place, and shown again only after they
    // have cleared it.
    if (!expand)
        email_box->hide();
    if (animated) {
        const QRect win_from(QPoint(0, 0), size_from), win_to(QPoint(0, 0), size_to);
        animate(350, animation_steps, [&](double t) {
            separator_line->setGeometry(interpolate(sep_from, sep_to, t));
            send_button->setGeometry(interpolate(send_from, send_to, t));
            resize(interpolate(win_from, win_to, t).size());
        });
    }
    // Sets the exact end positions, which is also the whole move when there is no animation.
    separator_line->setGeometry(sep_to);
    send_button->setGeometry(send_to);
    resize(size_to);
    if (expand)
        email_box->show();
    is_expanded = expand;

    anchor();
    // Started from the current size, the anchoring would forbid shrinking back to the
    // template's size after the person made the dialog larger: the smallest is the template's.
    if (collapsed.isValid())
        setMinimumSize(collapsed + QSize(0, expand ? distance : 0));
}

void feedback_dialog::on_contact_toggled(bool ticked) {
    switch_layout(ticked, true);
    if (ticked)
        focus_timer.start(periods.focus_ms);
}

// True from the moment on_send starts a thread until on_poll picks up its result.
bool feedback_dialog::uploading() const {
    return worker != nullptr;
}

void feedback_dialog::on_send() {
    if (worker)
        return;
    feedback_form f;
    f.version = version;
    f.type = row_of(kind_).type;

    const QString text = comments_box->toPlainText();
    // Only a log report may go without comments. Text of nothing but spaces counts as empty, yet
    // accepted text is sent untrimmed.
    if (kind_ != 1 && text.trimmed().isEmpty()) {
        comments_box->setFocus(Qt::OtherFocusReason);
        return;
    }
    f.comments = utf8(text);

    // An address typed earlier is left out of the form when the box is no longer ticked.
    if (contact_box->isChecked()) {
        const QString address = email_box->text();
        if (address.trimmed().isEmpty()) {
            email_box->setFocus(Qt::OtherFocusReason);
            return;
        }
        f.email = utf8(address);
    }
    if (attach_box->isChecked()) {
        f.log = log_path;
        f.bin = attachment;
    }

    std::shared_ptr<feedback_uploader> up = current_feedback_uploader();
    if (!up || !up->available()) {
        message_box(this, upload_unavailable_text, mb_ok | mb_icon_error);
        return;
    }

    // Reached only when an upload really starts, so last_form() is unaffected by a Send that was
    // turned back above.
    form = f;
    auto st = std::make_shared<worker_state>();
    st->form = f;
    st->uploader = std::move(up);
    worker = st;
    // The thread captures the shared state and not the dialog, so it touches no widget and may
    // outlive the window.
    std::thread([st] {
        try {
            st->ok = st->uploader->upload(st->form, st->failed_call, st->code);
        } catch (const std::exception&) {
            st->ok = false; // the failure was reported where it happened, if anywhere
        }
        // Also reached after a caught exception, so that polling comes to an end in that case too.
        st->done.store(true, std::memory_order_release);
    }).detach();

    poll_timer.start(periods.poll_ms);
    // Stays disabled until on_poll reports a failure; after a success it is not enabled again.
    send_button->setEnabled(false);
    spin_timer.start(periods.spin_ms);
}

// Shows the current text and then advances, so position 3 shows "pd" and wraps to 0.
void feedback_dialog::on_spin() {
    send_button->setText(QString::fromLatin1(spinner_texts[spinner]));
    spinner = (spinner + 1) % 4;
}

void feedback_dialog::on_poll() {
    if (!worker || !worker->done.load(std::memory_order_acquire))
        return;
    // Emptying worker first lets on_send accept a new attempt; the local pointer keeps the result
    // alive for the rest of this method.
    const std::shared_ptr<worker_state> st = std::move(worker);
    worker.reset();
    spin_timer.stop();
    poll_timer.stop();

    if (st->ok) {
        sent_flag = true;
        send_button->setText(QStringLiteral("Done"));
        close_timer.start(periods.close_ms);
        return;
    }
    std::string function = st->failed_call;
    unsigned long code = st->code;
    // An uploader that names no call leaves the explanation to the application's log, and the code
    // must then come from the same entry as the name.
    if (function.empty() && the_app) {
        const api_error_logger::failure last = the_app->error_log.last_failure();
        function = last.function;
        code = last.code;
    }
    // A failed_call of "upload" with code 50 reads "Function upload() failed with 50".
    const std::string message = "Regrettably, the upload didn't go through.\nFunction " + function +
                                "() failed with " + std::to_string(code) + "\n";
    send_button->setText(QStringLiteral("Ahem"));
    message_box(this, to_u16(QString::fromStdString(message)), mb_ok | mb_icon_error);
    // The fields are left as they were, so pressing Retry runs on_send again with the same text
    // and a fresh worker_state.
    send_button->setText(QStringLiteral("Retry"));
    send_button->setEnabled(true);
}

// Ends with 2 in place of QDialog's usual 0. An upload in progress is not cancelled.
void feedback_dialog::reject() {
    done(2);
}

int feedback_dialog::spinner_position() {
    return spinner;
}

// Brings any number into 0..3, negatives included: -1 gives (-1 + 4) % 4 = 3, and 5 gives 1.
// on_spin relies on that range to index its texts.
void feedback_dialog::set_spinner_position(int p) {
    spinner = ((p % 4) + 4) % 4;
}

// Returns false as well when the person closes the dialog before on_poll has seen the upload
// succeed.
bool run_feedback_dialog(QWidget* owner, int kind, const std::u16string& attachment_path) {
    feedback_dialog dialog(owner, kind, attachment_path);
    dialog.exec();
    return dialog.sent();
}

} // namespace qv
