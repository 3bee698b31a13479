// The update check as the main window drives it: a request started once, polled by a timer
// until it has finished, then read for its answer. The online services provide the real
// request; until they are configured the default one fails at once and says why.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qv {

class update_request {
public:
    virtual ~update_request() = default;
    // Starts the check for a program of `version` ("%lu.%lu.%lu.%lu"). Never blocks.
    virtual void start(const std::string& version) = 0;
    // True once the check has ended, successfully or not. Never blocks.
    virtual bool done() const = 0;

    // After done():
    virtual bool succeeded() const = 0;
    // On success: the latest release ("1.2.3.4") and the page it is downloaded from.
    virtual std::string latest_version() const = 0;
    virtual std::string download_page() const = 0;
    // On failure: the call that failed and its error code.
    virtual std::string failed_call() const = 0;
    virtual std::uint32_t error_code() const = 0;
};

// Makes the requests the window starts; replaced by the online services once they exist.
class update_service {
public:
    virtual ~update_service() = default;
    virtual std::unique_ptr<update_request> new_request() = 0;
};

// The service used when none is configured: every request ends at once, failed in the call
// "no service configured" with code 0.
std::shared_ptr<update_service> unconfigured_update_service();

} // namespace qv
