// Stand-in until the feedback dialog lands: replaced by its real definition at link time.
#include "ui/feedback_dialog.h"

namespace qv {

__attribute__((weak)) bool run_feedback_dialog(QWidget*, int, const std::u16string&) {
    return false;
}

} // namespace qv
