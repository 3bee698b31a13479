// The feedback dialog: a log report (kind 1), a bug report (2) or a suggestion (3), with the
// comments, the e-mail address and the scan log and scan attached, sent through an uploader.
#pragma once

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace qv {

class flat_button;
class xfc_editbox_cue;
class xfc_layout;
class xfc_separator;
class xfc_vc_editbox;

// What the dialog hands to the upload: narrow texts but the two paths.
struct feedback_form {
    std::string version; // the program's version
    std::string type;    // "log report", "bug report", "suggestion" or "?"
    std::string comments;
    std::string email;  // empty unless the person may be contacted
    std::u16string bin; // the snapshot attached, empty when none
    std::u16string log; // the scan log attached, empty when none
};

// The upload, run on a worker thread the dialog starts and polls once a second.
class feedback_uploader {
public:
    virtual ~feedback_uploader() = default;
    // Blocking; true when the service took the report. On failure `failed_call` and `code`
    // name the step that failed (shown to the person). Left empty, the dialog shows the
    // application's last recorded failure instead.
    virtual bool upload(const feedback_form& form, std::string& failed_call,
                        unsigned long& code) = 0;
    // False for a build without uploading: Send then says so and starts nothing.
    virtual bool available() const { return true; }
};

// The uploader the dialogs use; until the online services exist it reports that uploading
// is not available. Replaced by the program at start (and by tests); null restores that one.
void set_feedback_uploader(std::shared_ptr<feedback_uploader> u);
std::shared_ptr<feedback_uploader> current_feedback_uploader();

// What "View the log" does: the window's log-viewing action. Without one the scan log is
// handed to the desktop to open.
void set_view_log_hook(std::function<void()> hook);

// What Send says when the build has no uploader.
inline constexpr std::u16string_view upload_unavailable_text =
    u"Uploading is not available in this build.";

// Runs the dialog modally; true when the upload succeeded (the sent flag).
bool run_feedback_dialog(QWidget* owner, int kind, const std::u16string& attachment_path);

// The dialog itself; run_feedback_dialog runs one. Public so that tests can look inside.
class feedback_dialog : public QDialog {
    Q_OBJECT
public:
    // Control ids of template 646.
    static constexpr int id_comments = 1012, id_attach = 1014, id_view_log = 1015,
                         id_contact = 1016, id_email = 1013, id_separator = 1304, id_send = 1;

    // `version` and `log_path` come from the application object when there is one.
    feedback_dialog(QWidget* owner, int kind, const std::u16string& attachment_path);
    ~feedback_dialog() override;

    // The program's version ("%lu.%lu.%lu.%lu") and the scan log's path.
    std::string version;
    std::u16string log_path;

    // The timers' periods: focus to the e-mail box, spinner, polling, closing after success.
    struct timing {
        int focus_ms = 650, spin_ms = 100, poll_ms = 1000, close_ms = 1000;
    } periods;

    bool sent() const { return sent_flag; }
    int kind() const { return kind_; }
    bool expanded() const { return is_expanded; }
    bool uploading() const;
    // The fields of the last Send that started an upload.
    const feedback_form& last_form() const { return form; }

    QPlainTextEdit* comments() const { return comments_box; }
    xfc_editbox_cue* comments_cue() const { return comments_hint; }
    QCheckBox* attach() const { return attach_box; }
    flat_button* view_log() const { return view_log_button; }
    QCheckBox* contact() const { return contact_box; }
    xfc_vc_editbox* email() const { return email_box; }
    xfc_editbox_cue* email_cue() const { return email_hint; }
    xfc_separator* separator() const { return separator_line; }
    QPushButton* send() const { return send_button; }
    // The dialog's size with the e-mail box hidden (its minimum) and the distance it grows by
    // when the box shows.
    QSize collapsed_size() const { return collapsed; }
    int email_distance() const { return distance; }

    // Where the spinner of every feedback dialog of the run stands (0..3).
    static int spinner_position();
    static void set_spinner_position(int p);

protected:
    void reject() override;

private:
    struct worker_state;

    void on_contact_toggled(bool ticked);
    void on_send();
    void on_spin();
    void on_poll();
    void anchor();
    void switch_layout(bool expand, bool animated);

    int kind_ = 0;
    std::u16string attachment;
    feedback_form form;
    bool sent_flag = false;
    bool is_expanded = true;
    QSize collapsed;
    int distance = 0;

    QPlainTextEdit* comments_box = nullptr;
    xfc_editbox_cue* comments_hint = nullptr;
    QCheckBox* attach_box = nullptr;
    flat_button* view_log_button = nullptr;
    QCheckBox* contact_box = nullptr;
    xfc_vc_editbox* email_box = nullptr;
    xfc_editbox_cue* email_hint = nullptr;
    xfc_separator* separator_line = nullptr;
    QPushButton* send_button = nullptr;

    std::unique_ptr<xfc_layout> layout;
    std::shared_ptr<worker_state> worker;
    QTimer focus_timer, spin_timer, poll_timer, close_timer;
};

} // namespace qv
