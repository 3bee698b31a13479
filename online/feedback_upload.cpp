#include "online/feedback_upload.h"

#include "logging/api_error_logger.h"
#include "online/http_exchange.h"

namespace qv {

const char* feedback_type_text(int kind) {
    switch (kind) {
    case 1: return "log report";
    case 2: return "bug report";
    case 3: return "suggestion";
    default: return "?";
    }
}

bool upload_feedback(const service_endpoint& service, const feedback_fields& f,
                     api_error_cb* errors) {
    const form_field fields[] = {
        {"version", f.version.c_str()},
        {"type", f.type.c_str()},
        {"comments", f.comments.c_str()},
        {"email", f.email.c_str()},
        {"bin", nullptr, f.bin.c_str()},
        {"log", nullptr, f.log.c_str()},
        {},
    };
    return http_post_form(service_settings(service, "feedback"), fields, nullptr, errors);
}

bool upload_feedback(const feedback_fields& fields, logger* log, std::string& failed_call,
                     unsigned long& code) {
    // A reporter of its own, so that the failure handed back is this upload's even while the
    // scan thread reports into the same log.
    api_error_logger errors(log, 0);
    if (upload_feedback(configured_service(), fields, &errors))
        return true;
    const api_error_logger::failure f = errors.last_failure();
    failed_call = f.function;
    code = f.code;
    return false;
}

} // namespace qv
