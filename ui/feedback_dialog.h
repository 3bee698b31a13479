// The feedback dialog: a log report (kind 1), a bug report (2) or a suggestion (3), with the
// comments, the e-mail address and the scan log and scan attached, sent through an uploader.
#pragma once

#include <memory>
#include <string>

class QWidget;

namespace qv {

// What the dialog hands to the upload: narrow texts but the two paths.
struct feedback_form {
    std::string version;  // the program's version
    std::string type;     // "log report", "bug report", "suggestion" or "?"
    std::string comments;
    std::string email;    // empty unless the person may be contacted
    std::u16string bin;   // the snapshot attached, empty when none
    std::u16string log;   // the scan log attached, empty when none
};

// The upload, run on a worker thread the dialog starts and polls once a second.
class feedback_uploader {
public:
    virtual ~feedback_uploader() = default;
    // Blocking; true when the service took the report. On failure `failed_call` and `code`
    // name the step that failed (shown to the person).
    virtual bool upload(const feedback_form& form, std::string& failed_call,
                        unsigned long& code) = 0;
};

// The uploader the dialogs use; until the online services exist it reports that uploading
// is not available. Replaced by the program at start (and by tests).
void set_feedback_uploader(std::shared_ptr<feedback_uploader> u);
std::shared_ptr<feedback_uploader> current_feedback_uploader();

// Runs the dialog modally; true when the upload succeeded (the sent flag).
bool run_feedback_dialog(QWidget* owner, int kind, const std::u16string& attachment_path);

} // namespace qv
