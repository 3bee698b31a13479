// The update check: a request on a worker thread of its own that posts the program's version
// ("ver") to the service's "latest" and reads back "Version: ..." and "Landing: ..." lines. The
// main window makes one, starts it, polls is_done from a timer and releases it; a check that
// is released early finishes quietly in the background. Every check takes at least two
// seconds, so that the window's "Checking for updates..." is seen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "logging/api_error_logger.h"
#include "logging/logger.h"
#include "online/service_config.h"
#include "online/version_text.h"
#include "platform/async_call.h"

namespace qv {

class cfu_request final : public async_call {
public:
    // One reference, the creator's; no thread yet. The service is the configured one unless a
    // caller sets `service` before start.
    cfu_request();

    // Asserts "! thread". Keeps the version text, takes the thread's reference and starts the
    // worker. A thread that cannot be started leaves the request failed with "CreateThread".
    void start(const std::string& version_text);

    // False while the worker runs (never waits). Then true, with `result` false when the
    // exchange failed and otherwise the outcome of parsing the reply. Asserts "thread".
    bool is_done(bool& result, version_quad& latest, std::string& landing);

    // The last failure of the exchange or the parse, for the window's log line.
    api_error_logger::failure last_failure() const { return errors.last_failure(); }

    service_endpoint service;
    std::uint32_t min_duration_ms = 2000; // every check takes at least this long

protected:
    ~cfu_request() override = default;

private:
    void execute() override;

    std::uint64_t started_ms = 0;
    bool ok = false;
    bool start_failed = false;
    std::string version;
    std::string reply;
    api_error_logger errors; // no logger: only the last failure is kept
};

// Reads the service's answer: an optional "<pre>", then lines of "key: value" split at line
// feeds; "Version" is read as a version, "Landing" is the download page, other keys are
// ignored, and a line without ":" ends the parse with false. First records "ParseUpdateInfo"
// code 1 in `errors` (it stays the last failure when the parse fails). True when a version
// other than 0.0.0.0 and a non-empty address were found.
bool parse_update_info(std::string_view reply, version_quad& latest, std::string& landing,
                       api_error_cb* errors);

// What the main window does with a finished check: the information strip's text and action
// (0 none, 1 open the download page) and the log lines (level 2).
struct update_check_outcome {
    std::string info_text;
    int info_action = 0;
    std::string download_page; // kept for action 1
    std::string log_text;      // one or two lines, each ending in "\n"

    void log_to(logger* log) const; // writes log_text at level 2, line by line
};
update_check_outcome describe_update_check(bool result, const version_quad& latest,
                                           const std::string& landing, const version_quad& own,
                                           const api_error_logger::failure& failure);

inline constexpr const char* update_checking_text = "Checking for updates...";

} // namespace qv
