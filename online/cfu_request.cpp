/*
 * Posts the program's version to the update service on a worker thread and turns the reply into a
 * version, a download address and texts for a window. start copies the version and launches
 * execute, which stores reply and ok. is_done reads them once the worker has ended, so they carry
 * no lock of their own. describe_update_check then turns the parsed result, or the last failure,
 * into display text and log lines.
 */
#include "online/cfu_request.h"

#include <chrono>
#include <thread>

#include "online/http_exchange.h"
#include "platform/assert.h"
#include "platform/system_error.h"

namespace qv {

namespace {

// A steady clock is not moved by changes to the system time, so the difference of two readings
// cannot go negative.
std::uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Text made only of white space gives an empty view. The set includes the carriage return, so
// values from CR LF lines come out without it.
std::string_view trim(std::string_view s) {
    const char* space = " \t\v\n\f\r";
    const std::size_t a = s.find_first_not_of(space);
    if (a == std::string_view::npos)
        return {};
    const std::size_t b = s.find_last_not_of(space);
    return s.substr(a, b - a + 1);
}

} // namespace

cfu_request::cfu_request() : service(configured_service()) {}

void cfu_request::start(const std::string& version_text) {
    QV_ASSERT_AT(!started() && !start_failed, "! thread", "cfu_request::start");
    // Copied before the thread exists, because execute reads it from the worker.
    version = version_text;
    qv::execute(this);
    if (!started()) {
        start_failed = true;
        errors.report("CreateThread", get_last_error(), nullptr);
    }
}

void cfu_request::execute() {
    // The empty entry ends the field list.
    const form_field fields[] = {{"ver", version.c_str()}, {}};
    const exchange_settings settings = service_settings(service, "latest");
    byte_buffer answer;
    answer.reserve(8192);
    started_ms = now_ms();
    if (http_post_form(settings, fields, &answer, &errors)) {
        reply.assign(reinterpret_cast<const char*>(answer.data)); // up to the first NUL
        ok = true;
    } else {
        reply.clear();
        ok = false;
    }
    // An exchange that took 300 ms sleeps another 1,700 with the default minimum; one that took
    // longer than the minimum does not sleep.
    const std::uint64_t spent = now_ms() - started_ms;
    if (spent < min_duration_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(min_duration_ms - spent));
}

bool cfu_request::is_done(bool& result, version_quad& latest, std::string& landing) {
    if (start_failed) {
        result = false;
        return true;
    }
    // The worker writes ok and reply, so they are not touched before it has finished.
    if (!qv::is_done(this))
        return false;
    result = ok ? parse_update_info(reply, latest, landing, &errors) : false;
    return true;
}

bool parse_update_info(std::string_view reply, version_quad& latest, std::string& landing,
                       api_error_cb* errors) {
    if (errors)
        errors->report("ParseUpdateInfo", 1, nullptr);
    latest = {};
    landing.clear();
    if (reply.substr(0, 5) == "<pre>")
        reply.remove_prefix(5);
    for (;;) {
        const std::size_t end = reply.find('\n');
        const std::string_view line = reply.substr(0, end);
        // Splitting at the first colon keeps a landing address whole although it contains colons
        // itself.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return false;
        const std::string_view key = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (key == "Version")
            read_version(value, latest);
        else if (key == "Landing")
            landing = std::string(value);
        if (end == std::string_view::npos)
            break;
        reply.remove_prefix(end + 1);
    }
    return !latest.is_zero() && !landing.empty();
}

void update_check_outcome::log_to(logger* log) const {
    std::string_view rest = log_text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string line(rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1));
        // Passed as an argument, not as the format, so a percent sign in the text is printed as it
        // stands.
        log->log(2, "%s", line.c_str());
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
}

update_check_outcome describe_update_check(bool result, const version_quad& latest,
                                           const std::string& landing, const version_quad& own,
                                           const api_error_logger::failure& failure) {
    update_check_outcome o;
    if (result) {
        o.log_text = "Update check completed\n  Latest version = [" + full_version_text(latest) + "]\n";
        // Only a strictly greater version counts as newer; a program ahead of the service is told
        // it is at the latest release.
        if (compare_versions(latest, own) > 0) {
            o.info_text = "Newer version is available  |  Visit the download page";
            o.info_action = 1;
            o.download_page = landing;
        } else {
            o.info_text = "You are at the latest release.";
        }
    } else {
        o.log_text = "Update check failed.\n  " + failure.function + "() failed with " +
                     std::to_string(failure.code) + "\n";
        o.info_text = "Regrettably, an attempt to check for updates has failed.";
    }
    return o;
}

} // namespace qv
