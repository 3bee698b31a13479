// The feedback and log upload: a log report, a bug report or a suggestion, with the comments,
// the e-mail address and the scan log and scan attached, posted to the service's "feedback".
// Blocking; the feedback dialog runs it on a worker thread of its own and polls it.
#pragma once

#include <string>

#include "logging/logger.h"
#include "online/service_config.h"
#include "platform/api_error_cb.h"

namespace qv {

// Prepared before the worker starts and only read by it.
struct feedback_fields {
    std::string version;  // "%lu.%lu.%lu.%lu"
    std::string type;     // feedback_type_text
    std::string comments; // as typed, UTF-8
    std::string email;    // as typed, UTF-8; empty unless the person may be contacted
    std::u16string bin;   // the snapshot or last-scan file; empty when nothing is attached
    std::u16string log;   // the scan log; empty when nothing is attached
};

// "log report" (kind 1), "bug report" (2), "suggestion" (3), "?" for any other kind.
const char* feedback_type_text(int kind);

// Posts the form "version", "type", "comments", "email" (always, also when empty), then the
// files "bin" and "log" (whole; a path that is empty or cannot be opened is left out) to
// `service`, reading no reply. Every failure is one report through `errors`. True when the
// service answered 200.
bool upload_feedback(const service_endpoint& service, const feedback_fields& fields,
                     api_error_cb* errors);

// The same to the configured service, with failures written to `log` as "Function %s() failed
// with %lu" lines (level 0) and the failed step's name and code handed back for the person.
// What the feedback dialog's uploader calls.
bool upload_feedback(const feedback_fields& fields, logger* log, std::string& failed_call,
                     unsigned long& code);

} // namespace qv
