// The update check's reply parser on arbitrary service answers:
// - it never fails to record "ParseUpdateInfo" code 1 first;
// - a successful parse has a version other than 0.0.0.0 and a download page without white
//   space at either end, and the same reply parses the same way again;
// - a reply with "<pre>" in front parses as the reply itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logging/api_error_logger.h"
#include "online/cfu_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    qv::api_error_logger errors;
    qv::version_quad latest;
    std::string landing;
    const bool ok = qv::parse_update_info(reply, latest, landing, &errors);
    if (errors.last_failure().function != "ParseUpdateInfo" || errors.last_code() != 1)
        std::abort();
    if (ok) {
        if (latest.is_zero() || landing.empty())
            std::abort();
        const char* space = " \t\v\n\f\r";
        if (landing.find_first_of(space) == 0 || landing.find_last_of(space) == landing.size() - 1)
            std::abort();
    }
    qv::version_quad again;
    std::string landing_again;
    if (qv::parse_update_info(reply, again, landing_again, nullptr) != ok || !(again == latest) ||
        landing_again != landing)
        std::abort();
    if (reply.compare(0, 5, "<pre>") != 0) {
        qv::version_quad pre;
        std::string pre_landing;
        if (qv::parse_update_info("<pre>" + reply, pre, pre_landing, nullptr) != ok ||
            !(pre == latest) || pre_landing != landing)
            std::abort();
    }
    return 0;
}
